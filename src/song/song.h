// The loaded module: records in the Extended Module layout, shared by both
// loaders, tracker identification, the download, playback and the panel.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "the song records are images of little-endian file bytes");

// The 336-byte XM song header exactly as stored.
struct Song {
    char idText[17];
    char songName[20];
    uint8_t idMarker;
    char trackerName[20];
    uint16_t formatVersion;
    uint32_t headerSize;
    uint16_t songLength;
    uint16_t restartPosition;  // 0xFFFF: the song ends after its last entry
    uint16_t channelCount;
    uint16_t patternCount;
    uint16_t instrumentCount;
    uint16_t headerFlags;
    uint16_t initialSpeed;
    uint16_t initialBpm;
    uint8_t orders[256];
};
static_assert(sizeof(Song) == 336);
static_assert(offsetof(Song, idMarker) == 37 && offsetof(Song, trackerName) == 38);
static_assert(offsetof(Song, formatVersion) == 58 && offsetof(Song, headerSize) == 60);
static_assert(offsetof(Song, songLength) == 64 && offsetof(Song, orders) == 80);

struct PatternCell {
    uint8_t note;        // 0xFF none, 0..95 notes, 96 key off
    uint8_t instrument;  // 0 none, k = instrumentTable[k - 1]
    uint8_t volume;      // XM volume-column byte
    uint8_t effect;      // XM numbering
    uint8_t parameter;
};
static_assert(sizeof(PatternCell) == 5);

constexpr uint8_t NoNote = 0xFF;
constexpr uint8_t KeyOffNote = 96;
// A Scream Tracker 3 note cut: the note stops at once (no key-off).
constexpr uint8_t NoteCutNote = 97;

struct Sample;

#pragma pack(push, 1)
// The 9-byte XM pattern header, then the cells.
struct Pattern {
    uint32_t headerLength;
    uint8_t packingType;
    uint16_t rowCount;
    uint16_t packedSize;
    PatternCell* cells;  // rowCount x channelCount cells, row after row
};
static_assert(offsetof(Pattern, cells) == 9);

// The rest of the XM instrument header (offsets 29 to 262), then the chain.
struct InstrumentDetails {
    uint32_t sampleHeaderSize;
    uint8_t rest[230];
    Sample* firstSample;
};
static_assert(offsetof(InstrumentDetails, firstSample) == 234);

// The first 29 bytes of the XM instrument header, then the details.
struct Instrument {
    uint32_t headerSize;
    char name[22];
    uint8_t type;
    uint16_t sampleCount;
    InstrumentDetails* details;  // null for an XM instrument without samples
};
static_assert(offsetof(Instrument, details) == 29);
#pragma pack(pop)

// The 40-byte XM sample header as stored, then the two pointers.
struct Sample {
    uint32_t length;      // bytes
    uint32_t loopStart;   // bytes
    uint32_t loopLength;  // bytes
    uint8_t volume;       // 0..64
    int8_t finetune;
    uint8_t type;         // bits 0-1 loop type, bit 4 16-bit data
    uint8_t panning;
    int8_t relativeNote;
    uint8_t reserved;
    char name[22];
    uint8_t* data;  // sample bytes while loading and downloading, else null
    Sample* next;
};
static_assert(offsetof(Sample, name) == 18 && offsetof(Sample, data) == 40);
constexpr uint32_t SampleHeaderBytes = 40;

extern Song* currentSong;
extern Pattern* patternTable;
extern Instrument* instrumentTable;

// Mode bits of PlayerFlags.
constexpr uint8_t DmpMode = 1;
constexpr uint8_t ModFile = 2;
constexpr uint8_t PanSelect = 4;
extern uint8_t PlayerFlags;

// Amiga periods of notes 12 to 95.
extern const uint16_t NotePeriods[84];

PatternCell* cellAt(uint16_t pattern, uint16_t row, uint16_t channel);
void releaseSong();
void releaseSampleList(Sample* sample);

// ---- Format detection: 0 not playable, 1 Extended Module, 4/6/8 a MOD with
// one of the first tags and that many channels. Any other MOD is ModTagged
// plus its channel count, and OldModForm for the 15-sample form.
constexpr uint16_t ModTagged = 0x100;
constexpr uint16_t OldModForm = 0x200;
constexpr uint16_t ModMostChannels = 32;
constexpr uint16_t OldModSamples = 15;
constexpr uint16_t OldModMostPatterns = 64;
constexpr uint32_t OldModPatternOffset = 600;
inline uint16_t modChannelCount(uint16_t format) { return format & 0xFF; }
// A Scream Tracker 3 module: "SCRM" at offset 44 and type 16 at offset 29.
constexpr uint16_t S3mForm = 0x400;
// An Impulse Tracker module: "IMPM" at offset 0.
constexpr uint16_t ItForm = 0x800;
uint16_t detectModuleFormat(const char* path);

// ---- Loaders.
// format: the code detection gave (a plain channel count for the first tags).
uint16_t loadModFile(const char* path, uint16_t format);
// 0 loaded, 1 refused (a packing type other than 0; nothing stays allocated).
uint16_t loadXmFile(const char* path);
void readXmInstrument(uint16_t file, Instrument& entry, uint16_t index);
void readXmSampleHeaders(uint16_t file, uint16_t index);
void loadSampleListData(Sample* chain, uint16_t file, uint16_t index);

// ---- Scream Tracker 3 songs. The loader fills the same records: the song's
// idMarker holds the S3M type byte, which no Extended Module has (its loader
// requires 0x1A), and the cells hold the S3M commands by letter (1 = A).
constexpr uint8_t S3mMarker = 16;
constexpr uint16_t S3mChannels = 32;
// An Impulse Tracker song plays through the same commands, with that
// tracker's rules where they differ: its idMarker is ItMarker.
constexpr uint8_t ItMarker = 17;
constexpr uint16_t PlayedChannels = 64;
inline bool itSong() { return currentSong != nullptr && currentSong->idMarker == ItMarker; }
inline bool s3mSong() {
    return currentSong != nullptr && (currentSong->idMarker == S3mMarker || currentSong->idMarker == ItMarker);
}
// The pan (0 left .. 255 right) of each pattern channel at song start, and
// the song's initial global volume (0..64).
extern uint8_t s3mChannelPans[PlayedChannels];
extern uint8_t s3mInitialGlobalVolume;
// Ends the program on a damaged file; returns 0 once the song is loaded.
uint16_t loadS3mFile(const char* path);
// The song model's pitch for a sample played at c2Speed Hz on C-4.
void s3mPitchOf(uint32_t c2Speed, int8_t& relativeNote, int8_t& finetune);

// What the S3M and IT loaders share: the order list as it plays (254 entries
// left out, 255 ends it); fileToPlayed maps a file position to the position
// that plays in its place.
uint16_t readPlayedOrders(const uint8_t* orders, uint16_t count, uint8_t* fileToPlayed);
// The pattern table's entries: the stored patterns and every one the played
// order list names (at least one, so that a song without patterns plays).
uint16_t patternEntries(const Song& song, uint16_t storedPatterns);

// ---- Impulse Tracker songs, in the same records: the model's instruments
// are the file's samples; with instruments, a cell's instrument number is
// the file's instrument, whose note-sample table picks note and sample.
constexpr uint16_t ItMostInstruments = 255;
constexpr uint8_t ItNotes = 120;
// A note fade (IT notes 120..253): the note fades out as after a note-off.
constexpr uint8_t NoteFadeNote = 98;
// The card's patch byte and bit that make a patch play one note at a time:
// an IT song's patches leave it clear, so that a note left sounding by a
// new-note action goes on beside the new one on the same MIDI channel.
constexpr uint8_t MonoPatchByte = 6, MonoPatchBit = 1;
// Header flags.
constexpr uint16_t ItStereo = 1, ItInstruments = 4, ItLinearSlides = 8, ItOldEffects = 16, ItCompatibleGxx = 32;

// One envelope as stored: flags (bit 0 on, 1 loop, 2 sustain loop), node
// count, loop and sustain loop node numbers, 25 nodes of value and tick.
struct ItEnvelope {
    uint8_t flags;
    uint8_t count;
    uint8_t loopStart, loopEnd, sustainStart, sustainEnd;
    int8_t value[25];
    uint16_t tick[25];
};
struct ItInstrumentRecord {
    uint8_t newNoteAction;  // 0 cut, 1 continue, 2 note off, 3 fade
    uint8_t duplicateCheck;  // 0 off, 1 note, 2 sample, 3 instrument
    uint8_t duplicateAction;  // 0 cut, 1 note off, 2 fade
    uint16_t fadeout;        // subtracted from 1024 each tick after release
    uint8_t globalVolume;    // 0..128
    uint8_t pan;             // bit 7: no default pan; 0..64
    uint8_t noteOf[ItNotes];    // the IT note that plays, 0..119
    uint8_t sampleOf[ItNotes];  // 1-based model instrument, 0 silent
    ItEnvelope volumeEnvelope, panEnvelope, pitchEnvelope;
};
extern ItInstrumentRecord itInstruments[ItMostInstruments];
extern uint16_t itInstrumentCount;  // 0: samples mode
// Per model instrument (file sample): global volume 0..64 and default pan
// (bit 7 set: none, else 0..64).
extern uint8_t itSampleGlobal[ItMostInstruments + 1];
extern uint8_t itSamplePan[ItMostInstruments + 1];
// Per pattern channel: the initial channel volume 0..64. An IT cell's volume
// byte holds the file's volume column value + 1 (0 none): that column has
// ranges no XM column byte carries.
extern uint8_t itChannelVolumes[PlayedChannels];
// The song message of an IT file (bit 0 of its header's special field), as
// stored: lines ended by CR, cut at ItMessageBytes and at the file's end;
// itMessageLength is 0 without one, and for every other song.
constexpr uint16_t ItMessageBytes = 8000;
extern char itMessage[ItMessageBytes];
extern uint16_t itMessageLength;
// Ends the program on a damaged file; returns 0 once the song is loaded.
uint16_t loadItFile(const char* path);
// The IT 2.14 compressed sample forms (it215: the 2.15 form with its
// second delta). Decodes frames values into out; false when the data runs
// out or holds an invalid width.
bool decompressItSample(const uint8_t* data, uint32_t size, uint32_t frames, bool sixteenBit, bool it215,
                        int16_t* out, uint32_t* consumed);

// ---- Tracker identification of MOD songs: "-  ", "FT2" or "DMP".
const char* identifyTracker();
// The tracker an S3M header's version field names, e.g. "Scream Tracker 3.20".
const char* s3mTrackerName(uint16_t version, char* text, uint16_t size);
// The tracker an IT header's created-with and compatible-with fields name.
const char* itTrackerName(uint16_t createdWith, uint16_t compatibleWith, char* text, uint16_t size);
