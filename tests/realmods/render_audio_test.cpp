// Whole songs rendered to WAV: the demo and some real modules give audio that
// is neither silent nor clipped and lasts exactly as long as the run's virtual
// time; the same run twice gives the same bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/session.h"
#include "pc/machine.h"
#include "support/module_cache.h"
#include "support/audio_file.h"

namespace fs = std::filesystem;

namespace {

// The process id in the directory name keeps test processes that run at the same time apart. Each
// test starts by creating the directory and ends by removing it with its WAV files.
class RenderAudio : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("orlo-render-audio-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Renders the file to WAV in virtual time; returns the run's result.
    host::SessionResult render(const fs::path& module, const std::string& wavName,
                               std::vector<host::ScriptedKey> keys = {}) {
        host::SessionOptions options;
        // The module's folder becomes the machine's root, so the argument is the bare file name.
        options.machine.rootDirectory = module.parent_path().string();
        options.arguments = {module.filename().string()};
        options.wavFile = (dir_ / wavName).string();
        // 1800 virtual seconds in clock units, multiplied in 64 bits. The Esc bounds a song that
        // would otherwise go on.
        options.escClock = uint64_t(1800) * pc::ClockRate;
        options.keys = std::move(keys);
        host::SessionHooks hooks;
        hooks.console = [](const std::string&) {};
        return host::runSession(options, hooks);
    }

    // A failed ASSERT leaves only this function, so a caller that loops over several modules still
    // goes on to the next one.
    void expectMusic(const fs::path& module) {
        SCOPED_TRACE(module.filename().string());
        const host::SessionResult result = render(module, "song.wav");
        ASSERT_TRUE(result.ran);
        EXPECT_EQ(result.exitCode, 0);
        const AudioFile wav = readAudioFile((dir_ / "song.wav").string());
        ASSERT_EQ(wav.rate, 44100);
        ASSERT_EQ(wav.channels, 2);
        // Left and right samples alternate, so two of them make one frame.
        const uint64_t frames = wav.samples.size() / 2;
        // Clock units to frames: an endClock of 3 * ClockRate gives 132300.
        const uint64_t expected = result.endClock * 44100 / pc::ClockRate;
        // The values are unsigned, so the smaller is taken from the larger to avoid wrapping. One
        // frame of difference is allowed for rounding.
        EXPECT_LE(frames > expected ? frames - expected : expected - frames, 1u)
            << "the audio lasts as long as the run";

        double energy = 0;
        uint64_t clipped = 0;
        for (int16_t s : wav.samples) {
            energy += double(s) * s;
            if (s == INT16_MAX || s == INT16_MIN) ++clipped;
        }
        const double rms = std::sqrt(energy / double(wav.samples.size()));
        EXPECT_GT(rms, 100.0) << "not silent";
        // Fewer than one sample in 10,000 may sit at full scale: a minute of stereo has 5,292,000
        // samples, so 529 pass and 530 fail.
        EXPECT_LT(double(clipped), 1e-4 * double(wav.samples.size())) << "not clipped";
    }

    fs::path dir_;
};

TEST_F(RenderAudio, DemoModuleSoundsForTheWholeRun) {
    expectMusic(fs::path(ORLO_SOURCE_DIR) / "demo" / "demo.mod");
}

TEST_F(RenderAudio, RealModulesSoundForTheWholeRun) {
    const std::string& cache = modules::realModuleCache();
    if (cache.empty()) GTEST_SKIP() << "real modules not available: tools/fetch-modules.sh could not fetch them";
    // One module from each of five packages, three MOD and two XM.
    for (const char* file : {"ironseed-data/GAME.MOD", "freedroid-data/android-commando_hiscore.mod",
                             "tecnoballz-data/area1-game2.mod", "bomberclone-data/mario_is_a_weenie.xm",
                             "heroes-sound-tracks/intro.xm"})
        expectMusic(fs::path(cache) / file);
}

TEST_F(RenderAudio, SameRunTwiceGivesTheSameBytes) {
    const fs::path demo = fs::path(ORLO_SOURCE_DIR) / "demo" / "demo.mod";
    // Times count from the start of the run. The keys change the state in mid-song, so the
    // comparison covers more than undisturbed playing; the last one is the Esc that ends it.
    const std::vector<host::ScriptedKey> keys = {
        {uint64_t(pc::ClockRate) * 2, 'p', 0x19},
        {uint64_t(pc::ClockRate) * 3, 0, 59},  // F1 mutes channel 1
        {uint64_t(pc::ClockRate) * 4, 0, 77},  // cursor right
        {uint64_t(pc::ClockRate) * 6, 27, 1},
    };
    render(demo, "first.wav", keys);
    render(demo, "second.wav", keys);
    auto bytes = [&](const char* name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string first = bytes("first.wav");
    // 5 s of 16-bit stereo take 882,000 bytes. This also keeps two empty or missing files from
    // passing as equal.
    EXPECT_GT(first.size(), 5u * 44100 * 4) << "the run lasts until the Esc at 6 s";
    EXPECT_EQ(first, bytes("second.wav"));
}

}  // namespace
