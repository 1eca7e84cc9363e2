// The fetched XM files (tools/fetch-modules.sh) in the enhanced mode: their
// first two minutes play without an abort, every message reaches the card
// whole, and the card ends where the player believes each channel is.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "enhanced_fixture.h"
#include "maui/inspect.h"
#include "support/module_cache.h"

namespace {

namespace fs = std::filesystem;

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class EnhancedRealModules : public enhanced::EnhancedTest {};

TEST_F(EnhancedRealModules, PlayWithWholeMessages) {
    // Without a module cache the test is skipped, but a cache that holds no XM file is a failure
    // further down.
    if (modules::realModuleCache().empty()) GTEST_SKIP() << "real modules not available";
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(modules::realModuleCache())) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (entry.is_regular_file() && extension == ".xm") files.push_back(entry.path());
    }
    // Directory iteration has no specified order; sorting makes each run play the files in the
    // same sequence.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());

    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::ifstream in(file, std::ios::binary);
        const modules::Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The mode is set before loading, the same order startEnhanced uses for songs built in
        // memory.
        enhancedMode = 1;
        load(bytes, "SONG.XM");
        start();
        // Drops the set-up's traffic, so the bytes examined below belong to the ticks alone.
        maui::clearTraffic(card());
        // About two minutes at the usual tempo; a song that ends sooner stops there.
        for (unsigned k = 0; k < 6000 && tick() != 0; ++k) {
        }
        // Messages may still be queued after the last tick; they must reach the card before its
        // state is compared with the player's.
        drain();
        const maui::CardView& view = maui::inspect(card());
        const std::vector<uint8_t>& midi = view.midiBytes;
        size_t i = 0;
        while (i < midi.size()) {
            ASSERT_TRUE(midi[i] & 0x80) << "byte " << i << " is not a status byte";
            // A program change has one data byte; the walk takes all other messages to have two. A
            // wrong length would misplace every later status byte, hence the ASSERTs, which end
            // the test at once.
            const size_t length = (midi[i] & 0xF0) == 0xC0 ? 2 : 3;
            ASSERT_LE(i + length, midi.size());
            for (size_t d = 1; d < length; ++d) {
                ASSERT_FALSE(midi[i + d] & 0x80) << "message at " << i << " torn";
            }
            i += length;
        }
        // MIDI has 16 channels, so a module with more is compared only on the first 16.
        const uint16_t channels = std::min<uint16_t>(currentSong->channelCount, 16);
        for (uint8_t c = 0; c < channels; ++c) {
            // 0xFF does not fit in a 7-bit controller value, so it cannot match anything the card
            // holds and the channel is passed over.
            if (channel(c).sentVolume != 0xFF) {
                EXPECT_EQ(view.channels[c].controllers[7], channel(c).sentVolume) << int(c);
            }
            if (channel(c).sentBend != NoneSent) {
                EXPECT_EQ(view.channels[c].bend, channel(c).sentBend) << int(c);
            }
        }
        for (const maui::HostCommandRecord& command : view.hostCommands) EXPECT_TRUE(command.complete);
        finishSong();
        take();
    }
}

}  // namespace
