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

namespace {

// Far beyond any queue a test fills: 255 bytes, a few interrupts each.
constexpr unsigned long DrainLimit = 4'000'000;

CardMessage makeMessage(bool host, std::initializer_list<uint8_t> bytes) {
    CardMessage m;
    m.host = host;
    m.bytes = bytes;
    return m;
}

}  // namespace

CardMessage midiMessage(std::initializer_list<uint8_t> bytes) { return makeMessage(false, bytes); }
CardMessage hostMessage(std::initializer_list<uint8_t> bytes) { return makeMessage(true, bytes); }

void PrintTo(const CardMessage& message, std::ostream* out) {
    *out << (message.host ? "host{" : "midi{");
    for (size_t i = 0; i < message.bytes.size(); ++i) {
        *out << (i ? " " : "") << "0x" << std::hex << std::setw(2) << std::setfill('0')
             << unsigned(message.bytes[i]) << std::dec;
    }
    *out << "}";
}

CardMessages withStatus(const CardMessages& messages, uint8_t kind) {
    CardMessages out;
    for (const CardMessage& m : messages) {
        if (!m.host && !m.bytes.empty() && (m.bytes[0] & 0xF0) == (kind & 0xF0)) out.push_back(m);
    }
    return out;
}

CardMessages controllers(const CardMessages& messages, uint8_t number) {
    CardMessages out;
    for (const CardMessage& m : withStatus(messages, 0xB0)) {
        if (m.bytes.size() >= 2 && m.bytes[1] == number) out.push_back(m);
    }
    return out;
}

CardMessages hostCommands(const CardMessages& messages, uint8_t command) {
    CardMessages out;
    for (const CardMessage& m : messages) {
        if (m.host && !m.bytes.empty() && m.bytes[0] == command) out.push_back(m);
    }
    return out;
}

CardMessage volumeWrite(uint16_t value) {
    return hostMessage({VolumeWrite, uint8_t(value & 0x7F), uint8_t((value >> 7) & 0x7F)});
}

void PlaybackFixture::SetUp() {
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
        if (channelStates != nullptr && currentSong != nullptr) finishSong();
        removeTimer();
    }
    if (card_) card_->setTrace(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

void PlaybackFixture::load(const modules::Bytes& file, const std::string& name) {
    modules::writeModuleFile(directory_ + "/" + name, file);
    fileName_ = name;
    cardInfo.usedMemory = 0;
    const uint16_t format = detectModuleFormat(fileName_.c_str());
    if (format == 1) {
        ASSERT_EQ(loadXmFile(fileName_.c_str()), 0) << "the XM loader refused " << name;
    } else if (format == 4 || format == 6 || format == 8) {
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
    uint8_t result = 1;
    for (unsigned i = 0; i < n; ++i) result = tick();
    return result;
}

uint8_t PlaybackFixture::nextRow() {
    uint8_t result = 1;
    // A row of speed 0 runs 65,535 ticks; no test waits that long.
    for (unsigned i = 0; ticksLeft != 0 && i < 1000; ++i) result = tick();
    if (ticksLeft == 0) result = tick();
    return result;
}

CardMessages PlaybackFixture::flushNow() {
    take();
    flushVoices();
    drain();
    return take();
}

void PlaybackFixture::drain() {
    unsigned long waited = 0;
    while (outputQueue.writeIndex != outputQueue.readIndex && previousTimerHandler != nullptr) {
        idle();
        if (++waited == DrainLimit) {
            ADD_FAILURE() << "the output queue does not drain";
            return;
        }
    }
}

void PlaybackFixture::parseTrace() {
    std::string line;
    while (std::getline(trace_, line)) {
        unsigned long long clock = 0;
        char direction = 0;
        unsigned offset = 0, value = 0;
        if (std::sscanf(line.c_str(), "%llu %c+%u %x", &clock, &direction, &offset, &value) != 4) continue;
        if (direction != 'w' || (offset != MidiDataPort && offset != HostDataPort)) continue;
        const bool host = offset == HostDataPort;
        long& open = host ? hostOpen_ : midiOpen_;
        const uint8_t byte = uint8_t(value);
        // Status and command bytes have bit 7 set; data bytes never do.
        if ((byte & 0x80) || open < 0) {
            CardMessage m;
            m.host = host;
            m.clock = clock;
            pending_.push_back(m);
            open = long(pending_.size()) - 1;
        }
        pending_[size_t(open)].bytes.push_back(byte);
    }
    trace_.clear();  // getline stopped at the end; later lines are read next time
}

CardMessages PlaybackFixture::take() {
    parseTrace();
    CardMessages out;
    out.swap(pending_);
    midiOpen_ = -1;
    hostOpen_ = -1;
    return out;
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

uint8_t PlaybackFixture::character(uint8_t column, uint8_t row) const {
    return textMemory()[row * 160u + column * 2u];
}

uint8_t PlaybackFixture::attribute(uint8_t column, uint8_t row) const {
    return textMemory()[row * 160u + column * 2u + 1];
}

std::string PlaybackFixture::text(uint8_t column, uint8_t row, uint8_t count) const {
    std::string out;
    for (uint8_t i = 0; i < count; ++i) {
        const uint8_t c = character(uint8_t(column + i), row);
        out += c == 0 ? ' ' : char(c);
    }
    return out;
}

uint64_t PlaybackFixture::interrupts() { return pc::timerInterruptCount(); }
