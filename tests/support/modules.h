// Module files built as bytes, for tests: small MOD and XM songs described
// field by field, with the awkward parts (big-endian words, period lookup,
// pattern packing, delta coding) done by the builder.
//
// Notes are given in the player's numbering everywhere: 0xFF no note, 0 to 95
// (12 x octave + semitone, C-1 is 12), 96 key-off. The MOD builder turns a
// note into its Amiga period; the XM builder stores note + 1 as the file does.
//
//     modules::ModModule mod;
//     mod.samples.push_back({.name = "lead", .data = modules::square(64)});
//     mod.orders = {0};
//     mod.patterns.emplace_back(4);
//     mod.patterns[0].at(0, 0) = modules::modNote(48, 1, 0xC, 0x40);
//     writeModuleFile(path, modules::buildMod(mod));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace modules {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t NoNote = 0xFF;
constexpr uint8_t KeyOff = 96;

// The Amiga period of a note from 12 to 95 (the table the MOD format uses);
// 0 for any other note.
uint16_t periodOf(uint8_t note);

// ---------------------------------------------------------------- MOD

struct ModCell {
    uint16_t period = 0;     // 12 bits; 0 no note
    uint8_t instrument = 0;  // 0 none, 1 to 31 (up to 255 encodes)
    uint8_t effect = 0;      // 0 to 15
    uint8_t parameter = 0;
};
// A cell with the period of a note (note 0xFF gives period 0).
ModCell modNote(uint8_t note, uint8_t instrument = 0, uint8_t effect = 0, uint8_t parameter = 0);
// A cell from its four file bytes.
ModCell modRaw(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);

struct ModPattern {
    explicit ModPattern(uint16_t channels = 4);
    ModCell& at(uint16_t row, uint16_t channel);
    uint16_t channels{};
    std::vector<ModCell> cells{};  // 64 rows x channels, row after row
};

struct ModSample {
    std::string name{};  // up to 22 bytes
    std::vector<int8_t> data{};  // written after the patterns exactly as given
    // Header length in words; unset: data.size() / 2 rounded up, and an odd
    // data size is padded with a zero byte. Set it to describe a sample the
    // data does not match (a truncated file, an empty-slot marker).
    std::optional<uint16_t> lengthWords{};
    uint16_t loopStartWords = 0;
    uint16_t loopLengthWords = 1;  // 1 word: no loop, as trackers write it
    uint8_t finetune = 0;          // byte 24 as stored: the low nibble is the fine tune
    uint8_t volume = 64;

    // Loop given in bytes (halved into words).
    ModSample& loopBytes(uint32_t startBytes, uint32_t lengthBytes);
};

struct ModModule {
    std::string title{};  // up to 20 bytes
    std::vector<ModSample> samples{};  // up to 31; the rest are empty headers
    std::optional<uint8_t> songLength;  // unset: orders.size()
    uint8_t restart = 0x7F;
    std::vector<uint8_t> orders{};  // up to 128 entries; the rest are 0
    std::string tag = "M.K.";        // any 4 bytes (shorter is padded with zeros)
    // The old form: 15 sample headers and no tag, the patterns at offset 600.
    bool fifteenSamples = false;
    std::vector<ModPattern> patterns{};  // written in order, as many as given
};

Bytes buildMod(const ModModule& module);

// ---------------------------------------------------------------- XM

struct XmCell {
    uint8_t note = NoNote;  // player numbering; stored as note + 1 (so 0xFF stores 0)
    uint8_t instrument = 0;
    uint8_t volume = 0;     // volume-column byte
    uint8_t effect = 0;
    uint8_t parameter = 0;
};

struct XmPattern {
    explicit XmPattern(uint16_t rows = 64, uint16_t channels = 4);
    XmCell& at(uint16_t row, uint16_t channel);
    uint16_t rows{};
    uint16_t channels{};
    std::vector<XmCell> cells{};  // rows x channels, row after row
    // Packed data written instead of packing the cells (malformed cases;
    // an empty vector gives a pattern stored with packed size 0).
    std::optional<Bytes> packed{};
    std::optional<uint16_t> packedSize{};  // stored size; unset: the data's size
    uint8_t packingType = 0;
    uint32_t headerLength = 9;
};

// The cells packed the way XM files store them: a cell with all five fields
// nonzero in the plain 5-byte form, any other as a 0x80 mask byte followed
// by its nonzero fields.
Bytes packCells(const std::vector<XmCell>& cells);

struct XmSample {
    std::string name{};  // up to 22 bytes
    std::vector<int16_t> values{};  // plain values (-128..127 for 8-bit data); delta-coded by the builder
    bool sixteenBit = false;
    uint8_t loopType = 0;         // 0 none, 1 forward, 2 ping-pong
    uint32_t loopStart = 0;       // in bytes, as stored
    uint32_t loopLength = 0;      // in bytes, as stored
    uint8_t volume = 64;
    int8_t finetune = 0;
    uint8_t panning = 128;
    int8_t relativeNote = 0;
    std::optional<uint32_t> lengthField{};  // stored length in bytes; unset: the data's size
};

// An instrument envelope as the header stores it: up to 12 points of
// (tick, value 0..64), and flags 1 on, 2 sustain, 4 loop.
struct XmEnvelope {
    std::vector<std::pair<uint16_t, uint16_t>> points{};
    std::optional<uint8_t> pointCount{};  // stored count; unset: points.size()
    uint8_t sustain = 0;
    uint8_t loopStart = 0;
    uint8_t loopEnd = 0;
    uint8_t flags = 0;
};

struct XmInstrument {
    std::string name{};  // up to 22 bytes
    uint8_t type = 0;
    std::vector<XmSample> samples{};
    std::vector<uint8_t> noteMap{};  // sample index per note 0..95; missing entries 0
    XmEnvelope volumeEnvelope{};
    XmEnvelope panningEnvelope{};
    uint8_t vibratoType = 0;
    uint8_t vibratoSweep = 0;
    uint8_t vibratoDepth = 0;
    uint8_t vibratoRate = 0;
    uint16_t fadeout = 0;
    // Stored header sizes; unset: 263 with samples, 33 without, and 40. The
    // instrument header takes as many bytes as its size says (at least 29).
    std::optional<uint32_t> headerSize{};
    std::optional<uint32_t> sampleHeaderSize{};
};

struct XmModule {
    std::string idText = "Extended Module: ";  // 17 bytes
    std::string songName{};  // up to 20 bytes
    uint8_t idMarker = 0x1A;
    std::string trackerName = "orlo test builder";  // up to 20 bytes
    uint16_t version = 0x0104;
    uint32_t headerSize = 276;
    std::optional<uint16_t> songLength;  // unset: orders.size()
    uint16_t restartPosition = 0;
    uint16_t channels = 4;
    std::optional<uint16_t> patternCount;     // stored count; unset: patterns.size()
    std::optional<uint16_t> instrumentCount;  // stored count; unset: instruments.size()
    uint16_t flags = 1;
    uint16_t speed = 6;
    uint16_t bpm = 125;
    std::vector<uint8_t> orders{};  // up to 256 entries
    std::vector<XmPattern> patterns{};
    std::vector<XmInstrument> instruments{};
};

Bytes buildXm(const XmModule& module);

// ---------------------------------------------------------------- S3M

// The player's note for a Scream Tracker 3 note cut, stored as 254.
constexpr uint8_t S3mNoteCut = 97;

struct S3mCell {
    uint8_t note = NoNote;  // player numbering, stored as octave << 4 | semitone
    uint8_t instrument = 0;
    std::optional<uint8_t> volume{};  // stored as given (0..64 as trackers write)
    uint8_t command = 0;  // 1 is A
    uint8_t parameter = 0;
};

// 64 rows of the file's 32 channels.
struct S3mPattern {
    S3mPattern();
    S3mCell& at(uint16_t row, uint16_t channel);
    std::vector<S3mCell> cells{};  // 64 x 32, row after row
    // Packed rows written instead of packing the cells, after the length word.
    std::optional<Bytes> packed{};
    std::optional<uint16_t> lengthField{};  // stored packed length; unset: the data's size + 2
};

struct S3mSample {
    uint8_t type = 1;  // 0 empty, 1 a sample, 2 and up AdLib
    std::string name{};      // up to 28 bytes
    std::string fileName{};  // up to 12 bytes
    // Plain signed values (8-bit -128..127); stored signed or unsigned as the
    // module's sample format says. A right block makes the sample stereo.
    std::vector<int32_t> values{};
    std::vector<int32_t> right{};
    bool sixteenBit = false;
    bool looped = false;
    uint32_t loopStart = 0;  // in frames, as stored
    uint32_t loopEnd = 0;
    uint8_t volume = 64;
    uint32_t c2Speed = 8363;
    std::optional<uint32_t> lengthField{};  // stored length in frames; unset: values.size()
    std::optional<uint32_t> dataOffset{};   // stored pointer x 16; unset: where the builder puts the data
};

struct S3mModule {
    std::string title{};  // up to 28 bytes
    std::vector<uint8_t> orders{};  // as stored: 254 skip, 255 end
    std::optional<uint16_t> orderCount{};       // unset: orders.size()
    std::optional<uint16_t> instrumentCount{};  // unset: samples.size()
    std::optional<uint16_t> patternCount{};     // unset: patterns.size()
    uint16_t flags = 0;
    uint16_t version = 0x1320;
    uint16_t sampleFormat = 2;  // 1 signed, 2 unsigned
    uint8_t globalVolume = 64;
    uint8_t speed = 6;
    uint8_t tempo = 125;
    uint8_t masterVolume = 0xB0;  // bit 7: stereo
    // 32 settings: 0-7 left, 8-15 right, 16-31 AdLib, 255 unused; unset:
    // four channels, left, right, right, left.
    std::vector<uint8_t> channelSettings{};
    std::vector<uint8_t> panTable{};  // 32 entries written after the pointers (flag 252) when given
    std::vector<S3mPattern> patterns{};
    std::vector<S3mSample> samples{};
    // Stored pointers (x 16 bytes) instead of the builder's, entry by entry.
    std::vector<std::optional<uint16_t>> instrumentPointers{};
    std::vector<std::optional<uint16_t>> patternPointers{};
};

// The cells packed the way S3M files store them: for each row the cells
// that hold anything, each a mask byte and its fields, then a 0 byte.
Bytes packS3mCells(const std::vector<S3mCell>& cells);
Bytes buildS3m(const S3mModule& module);

// ---------------------------------------------------------------- IT

// Notes as IT stores them: 0..119 (C-5 is 60), and these three.
constexpr uint8_t ItNoteOff = 255;
constexpr uint8_t ItNoteCut = 254;
constexpr uint8_t ItNoteFade = 246;

struct ItCell {
    std::optional<uint8_t> note{};
    std::optional<uint8_t> instrument{};
    std::optional<uint8_t> volume{};  // the volume column's value, 0..212
    uint8_t command = 0;  // 1 is A; 0 with parameter 0 writes none
    uint8_t parameter = 0;
};

// Rows of the file's 64 channels, packed with a new mask for every cell.
struct ItPattern {
    explicit ItPattern(uint16_t rows = 64);
    ItCell& at(uint16_t row, uint16_t channel);
    uint16_t rows;
    std::vector<ItCell> cells{};  // rows x 64
    std::optional<Bytes> packed{};  // written instead of packing the cells
    std::optional<uint16_t> lengthField{};
};

struct ItSample {
    std::string name{};
    // Plain signed values; a right block makes the sample stereo.
    std::vector<int32_t> values{};
    std::vector<int32_t> right{};
    bool sixteenBit = false;
    bool isSigned = true;
    bool looped = false, pingPong = false;
    uint32_t loopStart = 0, loopEnd = 0;
    bool sustainLooped = false, sustainPingPong = false;
    uint32_t sustainStart = 0, sustainEnd = 0;
    uint8_t volume = 64;
    uint8_t globalVolume = 64;
    std::optional<uint8_t> pan{};  // 0..64
    uint32_t c5Speed = 8363;
    // Stored data instead of the values (with the compressed flag, and the
    // 2.15 form's convert bit when it215).
    std::optional<Bytes> compressed{};
    bool it215 = false;
    std::optional<uint32_t> lengthField{};  // frames; unset: values.size()
    std::optional<uint32_t> dataOffset{};
};

struct ItEnvelopeData {
    uint8_t flags = 0;  // 1 on, 2 loop, 4 sustain loop
    std::vector<std::pair<int8_t, uint16_t>> nodes{};  // value, tick
    uint8_t loopStart = 0, loopEnd = 0, sustainStart = 0, sustainEnd = 0;
};

struct ItInstrumentData {
    std::string name{};
    uint8_t newNoteAction = 0;  // 0 cut, 1 continue, 2 off, 3 fade
    uint8_t duplicateCheck = 0, duplicateAction = 0;
    uint16_t fadeout = 0;
    uint8_t globalVolume = 128;
    std::optional<uint8_t> pan{};
    // Note n plays sample `sample` at note n unless keyboard names it.
    uint8_t sample = 1;
    std::vector<std::pair<uint8_t, uint8_t>> keyboard{};  // 120 (note, sample) pairs when given
    ItEnvelopeData volumeEnvelope{}, panEnvelope{}, pitchEnvelope{};
};

struct ItModule {
    std::string title{};
    std::vector<uint8_t> orders{};  // as stored: 254 skip, 255 end
    uint16_t flags = 1;             // 1 stereo, 4 instruments, 8 linear slides, 16 old effects, 32 compatible Gxx
    uint16_t createdWith = 0x0214;
    uint16_t compatibleWith = 0x0214;
    uint8_t globalVolume = 128;
    uint8_t mixVolume = 48;
    uint8_t speed = 6;
    uint8_t tempo = 125;
    uint8_t separation = 128;
    std::vector<uint8_t> channelPans{};     // 64; unset: 32 each
    std::vector<uint8_t> channelVolumes{};  // 64; unset: 64 each
    std::vector<ItPattern> patterns{};
    std::vector<ItSample> samples{};
    std::vector<ItInstrumentData> instruments{};
    // The song message, written at the file's end with the special flag set
    // when given (lines ended by CR, as the tracker stores them).
    std::optional<std::string> message{};
    std::optional<uint16_t> messageLength{};  // stored length; unset: the message's
    std::optional<uint16_t> orderCount{}, instrumentCount{}, sampleCount{}, patternCount{};
    // Stored pointers instead of the builder's, entry by entry.
    std::vector<std::optional<uint32_t>> samplePointers{};
    std::vector<std::optional<uint32_t>> patternPointers{};
};

Bytes buildIt(const ItModule& module);
// The IT 2.14 compressed form of the values (one block per 0x8000 8-bit or
// 0x4000 16-bit values), always at the full width, with the 2.15 form's
// second delta when it215: what any decoder reads back as the values.
Bytes compressItSample(const std::vector<int32_t>& values, bool sixteenBit, bool it215);

// ---------------------------------------------------------------- helpers

// Waveforms for sample data: one period of each, `length` values.
std::vector<int8_t> square(uint32_t length, int8_t level = 100);
std::vector<int8_t> saw(uint32_t length);

// Writes the bytes to a host file (replacing it); throws on failure.
void writeModuleFile(const std::string& hostPath, const Bytes& bytes);

}  // namespace modules
