// The card's inner state, shared by its parts: ports, host interface, MIDI,
// voices and the mixer.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "maui/inspect.h"
#include "maui/maui.h"
#include "pc/machine.h"

namespace maui {

struct Faults {
    bool mpuFirstReset = false;
    bool mpuDead = false;
    std::array<bool, 256> silent{};
    std::array<int, 256> error{};  // error code to answer with, -1 for none
    uint32_t slowReads = 0;
    Faults() { error.fill(-1); }
};
// Adds the fault a text names; false (and nothing added) for an unknown text.
bool addFault(const std::string& text, Faults& faults);
// Unknown texts are skipped (the front ends check them with validFault).
Faults parseFaults(const std::vector<std::string>& texts);

// A sample's frames as the card's memory holds them: signed 8-bit, or
// 16-bit low byte first; the mixer converts each frame it reads. While the
// sample is defined the bytes are its own (SampleView::data); a sample
// dropped while voices still play it hands them over to the wave, which
// keeps them for as long as those voices live.
struct Wave {
    const uint8_t* bytes = nullptr;
    uint32_t count = 0;
    bool eightBit = false;
    std::vector<uint8_t> kept;
    // A short loop of the data as floats, repeated (see mixShortLoop). The
    // mixer renders a few dozen frames at a time, far fewer than the copy
    // holds, so it is kept here; a write to the bytes empties it.
    mutable std::vector<float> loopCopy;
    mutable int64_t loopCopyStart = 0;
    mutable uint64_t loopCopyLength = 0;  // 0: nothing kept

    float at(int64_t j) const {
        if (eightBit) return float(int8_t(bytes[j])) / 128.0f;
        return float(int16_t(uint16_t(bytes[2 * j] | (bytes[2 * j + 1] << 8)))) / 32768.0f;
    }
};

struct Voice {
    bool active = false;
    bool released = false;
    uint8_t channel = 0;
    uint8_t key = 0;
    uint8_t velocity = 0;
    uint16_t sample = 0;  // the sample the patch names (maybe an alias)
    uint16_t source = 0;  // the sample whose data it plays
    uint64_t serial = 0;  // start order, for stealing the oldest

    std::shared_ptr<const Wave> wave;
    // Positions in frames with 32 fraction bits.
    uint64_t position = 0;
    uint64_t step = 0;
    bool backward = false;  // ping-pong loop on its way back
    uint64_t loopStart = 0;
    uint64_t loopEnd = 0;
    uint64_t stop = 0;       // first position past the end of a voice without a loop
    int64_t loopStartFrame = 0;  // the loop in whole frames, for neighbour look-up
    int64_t loopEndFrame = 0;
    bool loop = false;
    bool pingPong = false;

    int32_t pitchOffset = 0;
    uint8_t bendRange = 0;
    float levelGain = 1;  // patch level x layer level

    // Gains: current, target, per-frame change while a ramp runs.
    float gainLeft = 0, gainRight = 0;
    float targetLeft = 0, targetRight = 0;
    float deltaLeft = 0, deltaRight = 0;
    uint32_t rampFrames = 0;
};

struct Card::Impl : pc::PortDevice {
    explicit Impl(const Settings& settings);
    ~Impl() override;

    uint8_t readByte(uint16_t port) override;
    void writeByte(uint16_t port, uint8_t value) override;
    uint16_t readWord(uint16_t port) override;
    void writeWord(uint16_t port, uint16_t value) override;
    bool writeWordRun(uint16_t port, const uint16_t* words, size_t count) override;

    void traceAccess(char direction, uint16_t offset, unsigned value, int digits);
    void traceAccessAt(uint64_t clock, char direction, uint16_t offset, unsigned value, int digits);

    // ---- MPU-401 (mpu.cpp)
    uint8_t mpuStatus();
    uint8_t mpuReadData();
    void mpuCommand(uint8_t command);
    void mpuWriteData(uint8_t value);

    // ---- Host interface (host.cpp)
    uint8_t hostStatus();
    uint8_t hostReadData();
    void hostWriteData(uint8_t value);
    void blockWord(uint16_t offset, uint16_t word);
    void finishCommand();
    void answer(const std::vector<uint8_t>& reply);
    void fail(uint8_t code);
    HostCommandRecord& current() { return settings.trafficLog ? view.hostCommands[currentRecord] : unlogged; }

    // ---- Card objects (objects.cpp): each returns 0 or an error code.
    uint8_t execute(uint8_t command, const std::vector<uint8_t>& data, std::vector<uint8_t>& reply);
    uint8_t writeSampleHeader(const std::vector<uint8_t>& data);
    uint8_t writeSampleAlias(const std::vector<uint8_t>& data);
    uint8_t eraseSample(uint16_t number);
    uint8_t writePatch(const std::vector<uint8_t>& data);
    uint8_t writeProgram(const std::vector<uint8_t>& data);
    void fillWords(const uint16_t* words, size_t count);
    void dropSample(uint16_t number);

    // ---- MIDI (midi.cpp)
    void midiByte(uint8_t value);
    void channelMessage(uint8_t status, uint8_t first, uint8_t second);
    void controller(uint8_t channel, uint8_t number, uint8_t value);

    // ---- Voices (voices.cpp)
    void noteOn(uint8_t channel, uint8_t key, uint8_t velocity);
    void noteOff(uint8_t channel, uint8_t key);
    void releaseChannel(uint8_t channel);
    void releaseSample(uint16_t number);
    void release(Voice& voice);
    void updatePitch(Voice& voice);
    void updateGain(Voice& voice, bool ramp);
    void updateChannel(uint8_t channel, bool pitch, bool gain);
    void updateAllGains();
    Voice& allocateVoice();

    // ---- Mixer (mixer.cpp)
    // Audio up to the last write is made only when the card's state is
    // about to change (or when asked for): the frames are the same as if
    // every write rendered up to its own clock.
    void catchUp() { renderTo(writeClock); }
    void renderTo(uint64_t clock);
    void renderFrames(size_t count);  // at most one chunk: renderTo splits longer spans
    void renderVoice(Voice& voice, float* left, float* right, size_t count);

    Settings settings;
    Faults faults;
    CardView view;
    std::ostream* trace = nullptr;
    std::function<void(const int16_t*, size_t)> sink;

    // MPU
    std::deque<uint8_t> mpuOut;
    uint8_t mpuLatch = 0;
    bool firstResetSeen = false;

    // Host interface
    std::deque<uint8_t> reply;
    uint8_t replyLatch = 0;
    bool commandOpen = false;
    uint8_t command = 0;
    size_t dataNeeded = 0;
    std::vector<uint8_t> data;
    size_t currentRecord = 0;
    HostCommandRecord unlogged;  // the command under way when no traffic is logged
    bool volumeWaiting = false;  // VolumeWrite with one byte, a second may follow
    uint32_t volumeWaitReads = 0;
    uint32_t slowLeft = 0;
    bool blockOpen = false;
    std::vector<uint16_t> blockWords;
    int fillSample = -1;  // the sample whose header was written last
    uint32_t fillByte = 0;
    std::array<std::shared_ptr<Wave>, SampleSlots> waves;

    // MIDI parser
    uint8_t runningStatus = 0;
    uint8_t midiData[2] = {0, 0};
    uint8_t midiCount = 0;
    uint8_t systemBytesLeft = 0;
    bool inSysEx = false;

    // Voices
    static constexpr size_t VoiceSlots = 2 * MaxVoices;  // room for fading voices
    std::array<Voice, VoiceSlots> voices;
    uint64_t nextSerial = 1;

    // Audio
    uint64_t writeClock = 0;  // the clock of the last write, which the audio must reach
    uint64_t framesRendered = 0;
    std::vector<float> mixLeft, mixRight;
    MixLevel mixLevel = widestMixLevel();
    std::vector<int16_t> output;
    // The output stage (see shapeOutput), fixed for the card's life; with
    // the default settings the mix goes to 16 bits untouched.
    float outputGain = float(std::pow(10.0, settings.gainDecibels / 20.0));
    float separation = float(settings.stereoSeparation) / 100.0f;
    bool shaping = settings.gainDecibels != 0 || settings.stereoSeparation != 100;
    uint64_t clipped = 0;  // samples the stage drove into saturation
};

// The unfolded distance u from the loop start along a ping-pong loop (out
// and back is two loop lengths) gives the position and the direction.
void foldPingPong(Voice& voice, uint64_t u);

// A long run keeps only its recent traffic: once a list grows past its bound
// the oldest half goes.
constexpr size_t MidiLogBound = size_t(1) << 21;
constexpr size_t CommandLogBound = size_t(1) << 17;
constexpr size_t BlockLogBound = size_t(1) << 12;
template <typename T>
void dropOldestHalf(std::vector<T>& log, size_t bound) {
    if (log.size() > bound) log.erase(log.begin(), log.begin() + long(log.size() / 2));
}

// Frames of output from power on up to the given master clock.
uint64_t framesAt(uint64_t clock);

}  // namespace maui
