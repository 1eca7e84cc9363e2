// The card interface: port map, host protocol, detection, set-up and
// restore, and the download of samples, patches and programs.
#pragma once

#include <cstdint>

struct Sample;

struct CardInfo {
    uint16_t PortBase;
    uint16_t hardwareVersion;  // first reply byte low, second high
    uint16_t firmwareVersion;
    uint32_t freeMemory;  // read once per run
    uint32_t usedMemory;  // claimed for the current song
    uint16_t savedPrograms[16];
    uint8_t savedVolume;
};
extern CardInfo cardInfo;

// Port offsets from PortBase.
constexpr uint16_t MidiDataPort = 0;
constexpr uint16_t MidiStatusPort = 1;
constexpr uint16_t HostDataPort = 2;
constexpr uint16_t HostStatusPort = 3;
constexpr uint16_t BlockDataPort = 4;
constexpr uint16_t BlockEndPort = 6;

constexpr uint8_t HostStatusIdle = 0x20;
constexpr uint8_t HostStatusReply = 0x22;
constexpr uint8_t HostErrorMarker = 0xFF;
constexpr uint16_t HostPollLimit = 65535;
constexpr uint16_t SpecialChannelWord = 0x0101;
constexpr uint16_t CardSamples = 512;  // the card's sample numbers are 0 to 511

// Host command bytes (command number | 0x80).
constexpr uint8_t SampleHeaderWrite = 0x80;
constexpr uint8_t SampleBlockWrite = 0x81;
constexpr uint8_t SampleAliasWrite = 0x83;
constexpr uint8_t SampleErase = 0x84;
constexpr uint8_t FreeMemoryRead = 0x85;
constexpr uint8_t PatchWrite = 0x86;
constexpr uint8_t ProgramWrite = 0x87;
constexpr uint8_t VolumeWrite = 0x89;
constexpr uint8_t VolumeRead = 0x92;
constexpr uint8_t ChannelPrepare = 0x9B;
constexpr uint8_t FirmwareVersionRead = 0x9F;
constexpr uint8_t SpecialChannelPrepare = 0xA2;
constexpr uint8_t CardPrepare = 0xA6;
constexpr uint8_t SpecialChannelRelease = 0xB3;
constexpr uint8_t ChannelProgramsRead = 0xB6;
constexpr uint8_t HardwareVersionRead = 0xCF;

extern const uint16_t candidateBases[8];

// ---- Host protocol.
void hostCommand(uint8_t command);
void hostSend7(uint16_t value);
void hostSend14(uint16_t value);
void hostSend21(int32_t value);
void hostSend28(uint32_t value);
void hostRead(uint16_t count, uint8_t* buffer);
// Timed wait: true when the host status reads exactly `wanted` within the
// first HostPollLimit reads.
bool waitHostStatus(uint8_t wanted);
// One byte to the host data port once the card takes it; one reply byte
// without the error check. Both end the program when the card stays silent.
void hostWriteByte(uint8_t value);
uint8_t hostReadByte();
// Reads and drops a one-byte acknowledgement, with the error check.
void hostAcknowledge();

void detectCard();
void midiWrite(uint8_t byte);
uint8_t midiCommand(uint8_t command);  // 0 acknowledged, 0xFF a wait ran out
void midiReset();
void readFreeMemory();
void cardSetup();
void cardRestore();

// ---- Instrument download.
extern uint8_t patchTemplate[66];
extern uint8_t programTemplate[16];

void downloadSample(uint16_t index, Sample* sample);

// Samples of multi-sample instruments with card objects of their own (the
// enhanced mode): samplePrograms[i][k] is the card program of sample k
// (1..15) of instrument i, or NoSampleProgram (own programs are never 0:
// they come after the instruments' and the channels' own). They count from
// ownSamplesBase() for card samples and from ownSamplesBase() - 8 for patches
// and programs.
constexpr uint8_t MappedSampleLimit = 16;
constexpr uint8_t NoSampleProgram = 0;
constexpr uint16_t CardProgramCount = 128;
constexpr uint16_t CardSampleCount = 512;
extern uint8_t samplePrograms[256][MappedSampleLimit];
extern uint16_t ownSampleCount;
void clearSamplePrograms();
uint16_t ownSamplesBase();
void uploadBlocks(const uint8_t* data, uint32_t total);
void uploadWords(const uint8_t* data, uint16_t count);
void claimCardMemory(uint32_t bytes);
void downloadPatch(uint16_t patch, uint16_t sample);
void downloadProgram(uint16_t program, uint16_t patch);
void eraseCardSample(uint16_t number);
