/*
 * Drives the player's own set-up, loaders and sequencer against a virtual machine and card, and
 * turns the card's trace into messages a test can compare. A load has to come before start() or
 * play(), because both use the file name it stores. Queued output leaves while the machine idles,
 * so the stepping methods follow their sequencer call with drain(). take() empties the shared
 * trace, so a later look sees only newer traffic.
 */
#include "support/playback_fixture.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iomanip>

#include "card/card.h"
#include "driver/driver.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "screen/screen.h"
#include "song/song.h"
#include "transport/transport.h"
#include "support/screen_cells.h"

namespace {

// Far beyond any queue a test fills: 255 bytes, a few interrupts each.
constexpr unsigned long DrainLimit = 4'000'000;

}  // namespace

CardMessage volumeWrite(uint16_t value) {
    // The low seven bits go first: 0x2000 becomes the data bytes 0x00 and 0x40. Bits above the
    // fourteenth are dropped.
    return hostMessage({VolumeWrite, uint8_t(value & 0x7F), uint8_t((value >> 7) & 0x7F)});
}

void PlaybackFixture::SetUp() {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/orlo-playback-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    directory_ = made;

    pc::Settings settings;
    settings.rows50 = true;
    settings.rootDirectory = directory_;
    pc::powerOn(settings);
    pc::setConsoleSink([this](const std::string& text) { console_ += text; });

    maui::Settings cardSettings;
    cardSettings.base = CardBase;
    card_ = std::make_unique<maui::Card>(cardSettings);
    // Attached before cardSetup, so the set-up traffic is recorded too; the take() at the end of
    // SetUp discards it.
    card_->setTrace(&trace_);

    // The program's start-up, as far as playing needs it; the card is where
    // detection would have found it.
    resetProgramState();
    screenRows = 50;
    bytesPerRow = 160;
    restoreScrambledTexts();
    drawScreenFrame();
    cardInfo.PortBase = CardBase;
    midiReset();
    readFreeMemory();
    cardSetup();
    installTimer();
    take();
}

void PlaybackFixture::TearDown() {
    // A test that ended inside the abort path has the timer removed already.
    if (previousTimerHandler != nullptr) {
        // After play() the song is already released, so finishSong runs only while its records
        // still exist.
        if (channelStates != nullptr && currentSong != nullptr) finishSong();
        removeTimer();
    }
    // trace_ is declared after card_ and is destroyed first, so the card must let go of the stream
    // here.
    if (card_) card_->setTrace(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

void PlaybackFixture::load(const modules::Bytes& file, const std::string& name) {
    modules::writeModuleFile(directory_ + "/" + name, file);
    fileName_ = name;
    // A second load in the same test starts its card memory count from zero again.
    cardInfo.usedMemory = 0;
    const uint16_t format = detectModuleFormat(fileName_.c_str());
    // Any nonzero format not matched by the first three branches goes to the MOD loader, which
    // also receives the format value. A failed assertion leaves only load(), skipping the drain
    // and take below; the calling test carries on.
    if (format == 1) {
        ASSERT_EQ(loadXmFile(fileName_.c_str()), 0) << "the XM loader refused " << name;
    } else if (format == S3mForm) {
        loadS3mFile(fileName_.c_str());
    } else if (format == ItForm) {
        loadItFile(fileName_.c_str());
    } else if (format != 0) {
        loadModFile(fileName_.c_str(), format);
    } else {
        FAIL() << name << " is not a playable module (format " << format << ")";
    }
    drain();
    take();
}

void PlaybackFixture::loadMod(const modules::ModModule& module, const std::string& name) {
    load(modules::buildMod(module), name);
}

void PlaybackFixture::loadXm(const modules::XmModule& module, const std::string& name) {
    load(modules::buildXm(module), name);
}

void PlaybackFixture::loadIt(const modules::ItModule& module, const std::string& name) {
    load(modules::buildIt(module), name);
}

void PlaybackFixture::loadS3m(const modules::S3mModule& module, const std::string& name) {
    load(modules::buildS3m(module), name);
}

void PlaybackFixture::start() {
    prepareSong(fileName_.c_str());
    drain();
}

uint8_t PlaybackFixture::tick() {
    while (uint16_t(tickCount) < tickThreshold) idle();
    const uint8_t result = sequencerTick();
    drain();
    return result;
}

uint8_t PlaybackFixture::ticks(unsigned n) {
    // With n of 0 no tick runs and the result is 1.
    uint8_t result = 1;
    for (unsigned i = 0; i < n; ++i) result = tick();
    return result;
}

uint8_t PlaybackFixture::nextRow() {
    uint8_t result = 1;
    // A row of speed 0 runs 65,535 ticks; no test waits that long.
    for (unsigned i = 0; ticksLeft != 0 && i < 1000; ++i) result = tick();
    // With ticksLeft at 0 on entry the loop above is skipped and only this tick runs. If the loop
    // stopped at its limit instead, no row tick runs and the last result is returned.
    if (ticksLeft == 0) result = tick();
    return result;
}

CardMessages PlaybackFixture::flushNow() {
    // Earlier traffic is thrown away, so a test that wants it must call take() first.
    take();
    flushVoices();
    drain();
    return take();
}

void PlaybackFixture::drain() {
    unsigned long waited = 0;
    // A null previousTimerHandler means the timer is removed and nothing would empty the queue, so
    // waiting stops at once.
    while (outputQueue.writeIndex != outputQueue.readIndex && previousTimerHandler != nullptr) {
        idle();
        if (++waited == DrainLimit) {
            ADD_FAILURE() << "the output queue does not drain";
            return;
        }
    }
}

CardMessages PlaybackFixture::take() {
    const std::string text = trace_.str();
    trace_.str("");
    return cardMessages(parseCardTrace(text));
}

std::vector<uint8_t> PlaybackFixture::takeMidiBytes() {
    std::vector<uint8_t> bytes;
    for (const CardMessage& m : take()) {
        if (!m.host) bytes.insert(bytes.end(), m.bytes.begin(), m.bytes.end());
    }
    return bytes;
}

uint8_t PlaybackFixture::play() {
    return playSong(fileName_.c_str());
}

uint8_t PlaybackFixture::character(uint8_t column, uint8_t row) const { return charAt(column, row); }

uint8_t PlaybackFixture::attribute(uint8_t column, uint8_t row) const { return attrAt(column, row); }

std::string PlaybackFixture::text(uint8_t column, uint8_t row, uint8_t count) const {
    return shownTextAt(column, row, count);
}

uint64_t PlaybackFixture::interrupts() { return pc::timerInterruptCount(); }
