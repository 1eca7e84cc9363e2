// What the virtual card has received and what it holds, for tests: the host
// commands and data blocks in order, the MIDI bytes, the card's objects, the
// state of each MIDI channel and the voices that sound.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "maui/maui.h"

namespace maui {

// Error codes of the card's error reply (0xFF, then the code).
constexpr uint8_t ErrorUnknownCommand = 0x01;  // command byte not in the card's table
constexpr uint8_t ErrorCommandInData = 0x02;   // a byte with bit 7 set where data was due
constexpr uint8_t ErrorOutOfRange = 0x03;      // a number the card has no object or value for
constexpr uint8_t ErrorNoMemory = 0x04;        // the sample does not fit the free memory
constexpr uint8_t ErrorNoSample = 0x05;        // SampleBlockWrite with no sample to fill

// The one-byte reply of a command carried out.
constexpr uint8_t Acknowledge = 0x00;
// The MPU-401's acknowledge in its data port.
constexpr uint8_t MpuAcknowledge = 0xFE;
// What the host status reads while the slow fault holds it back.
constexpr uint8_t HostStatusBusy = 0x2A;

// Replies of HardwareVersionRead and FirmwareVersionRead.
constexpr uint8_t HardwareVersionBytes[2] = {1, 5};
constexpr uint8_t FirmwareVersionBytes[2] = {2, 10};
// The master volume at power on (VolumeRead).
constexpr uint8_t PowerOnVolume = 127;
// The drum channel: it reports the word 0x0101 until SpecialChannelPrepare.
// Every other channel starts at program 0 and reports 0x0000.
constexpr uint8_t DrumChannel = 9;

// After VolumeWrite's first data byte the card waits for a second one; after
// this many host status reads (that found it ready) without a write it
// carries the command out with the one byte.
constexpr uint32_t VolumeWriteWaitReads = 48;

constexpr size_t SampleSlots = 512;
constexpr size_t PatchSlots = 256;
constexpr size_t ProgramSlots = 128;
constexpr size_t PatchBytes = 66;
constexpr size_t ProgramBytes = 16;
constexpr size_t MidiChannels = 16;
constexpr size_t MaxVoices = 32;

// Sample format flags.
constexpr uint16_t FlagEightBit = 0x02;
constexpr uint16_t FlagLoop = 0x08;
constexpr uint16_t FlagPingPong = 0x10;

struct HostCommandRecord {
    uint64_t clock = 0;         // master clock when the command byte arrived
    uint8_t command = 0;
    std::vector<uint8_t> data;  // the data bytes, as received
    bool complete = false;      // all data bytes arrived
    bool answered = false;      // a reply was given (false: still waiting, or the silent fault)
    bool error = false;         // the reply was 0xFF and errorCode
    uint8_t errorCode = 0;
};

struct BlockRecord {
    uint64_t clock = 0;           // when the block's last word (+6) arrived
    int sample = -1;              // the sample the words filled
    std::vector<uint16_t> words;  // in order, the last one the +6 word
};

struct SampleView {
    bool defined = false;
    bool alias = false;      // defined by SampleAliasWrite
    uint16_t source = 0;     // an alias's source sample
    uint32_t frames = 0;     // frame count (0 for an alias)
    uint32_t start = 0;      // positions in sixteenths of a frame
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
    uint32_t end = 0;
    int32_t pitchOffset = 0;  // sign-extended from 21 bits
    uint16_t flags = 0;
    // frames x bytes per frame, as uploaded (16-bit frames low byte first);
    // zeros where no block has reached yet. Empty for an alias.
    std::vector<uint8_t> data;
    uint32_t bytesFilled = 0;  // how many data bytes the blocks have written
    bool eightBit() const { return (flags & FlagEightBit) != 0; }
};

struct PatchView {
    bool defined = false;
    std::array<uint8_t, PatchBytes> bytes{};
};

struct ProgramView {
    bool defined = false;
    std::array<uint8_t, ProgramBytes> bytes{};
};

struct ChannelView {
    uint8_t program = 0;
    bool drums = false;  // the drum channel before SpecialChannelPrepare: its notes do not sound
    // Controller values; 7 starts at 100, 10 at 64, 11 at 127, the others at 0.
    std::array<uint8_t, 128> controllers{};
    uint16_t bend = 8192;             // 14-bit pitch-bend value
    std::bitset<128> soundingKeys;    // struck and not yet released, from the MIDI bytes alone
};

struct CardView {
    // Traffic, in order of arrival. A long run keeps the recent part only: a
    // list that grows past its bound (two million MIDI bytes, 131,072 host
    // commands or MPU commands, 4,096 blocks) loses its oldest half.
    std::vector<HostCommandRecord> hostCommands;
    std::vector<BlockRecord> blocks;
    std::vector<uint8_t> midiBytes;     // bytes written to +0 in UART mode
    std::vector<uint64_t> midiClocks;   // the master clock of each of them
    std::vector<uint8_t> mpuCommands;   // bytes written to +1
    uint32_t strayHostBytes = 0;        // data bytes that came with no command open

    bool uartMode = false;
    std::array<SampleView, SampleSlots> samples{};
    std::array<PatchView, PatchSlots> patches{};
    std::array<ProgramView, ProgramSlots> programs{};
    std::array<ChannelView, MidiChannels> channels{};
    uint8_t masterVolume = PowerOnVolume;
    uint32_t memoryBytes = 0;  // sample memory fitted
    uint32_t usedBytes = 0;    // held by defined samples
    uint32_t freeMemory() const { return memoryBytes - usedBytes; }
};

struct VoiceView {
    uint8_t channel = 0;
    uint8_t key = 0;
    uint16_t sample = 0;         // the card sample it plays (an alias's own number)
    bool released = false;       // fading out after a note-off, a mono replacement or a steal
    double framesPerOutputFrame = 0;
    float gainLeft = 0;          // target gains, before the output's headroom scale
    float gainRight = 0;
};

// The instruction sets the mixer can use. Every one gives exactly the
// samples of the plain code; a card starts with the widest the processor
// runs.
enum class MixLevel : uint8_t { Scalar, Sse2, Avx2 };
MixLevel widestMixLevel();
// False, and the card left as it was, when the processor lacks the level.
bool setMixLevel(Card& card, MixLevel level);

const CardView& inspect(const Card& card);
// The voices that make sound now, oldest first.
std::vector<VoiceView> voices(const Card& card);
// Empties the traffic lists (host commands, blocks, MIDI bytes and clocks,
// MPU commands); the card's objects and state stay.
void clearTraffic(Card& card);

}  // namespace maui
