/*
 * Turns in-memory descriptions of MOD, XM, S3M and IT songs into file images, byte by byte, so
 * that tests can feed a player both well-formed and deliberately inconsistent modules. Each
 * builder appends to one growing byte vector through the small put helpers, so the order of the
 * calls is the file layout. Cell packing and sample coding run first where a size has to be stored
 * ahead of the data. MOD and XM are written straight through, while S3M and IT reserve zeroed
 * pointer tables and patch them once the offsets are known. An optional field that is set replaces
 * the stored number; the data itself is still written in its usual place.
 */
#include "support/modules.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace modules {

namespace {

// Notes 12 to 95, C of octave 1 first.
constexpr uint16_t AmigaPeriods[84] = {
    3424, 3232, 3050, 2880, 2714, 2562, 2418, 2282, 2154, 2034, 1922, 1814,
    1712, 1616, 1525, 1440, 1357, 1281, 1209, 1141, 1077, 1017, 961,  907,
    856,  808,  762,  720,  678,  640,  604,  570,  538,  508,  480,  453,
    428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240,  226,
    214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120,  113,
    107,  101,  95,   90,   85,   80,   76,   71,   67,   64,   60,   57,
    54,   51,   48,   45,   43,   40,   38,   36,   34,   32,   30,   29,
};

// Writes exactly width bytes: longer text is cut, shorter text is filled with zeros. Text that
// fills the width gets no terminating zero, so the fields after it keep their offsets in either
// case.
void putText(Bytes& out, const std::string& text, size_t width) {
    for (size_t i = 0; i < width; ++i) out.push_back(i < text.size() ? uint8_t(text[i]) : 0);
}

void putBe16(Bytes& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void putLe16(Bytes& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void putLe32(Bytes& out, uint32_t v) {
    putLe16(out, uint16_t(v));
    putLe16(out, uint16_t(v >> 16));
}

void putZeros(Bytes& out, size_t count) { out.insert(out.end(), count, 0); }

// The sample values as the file stores them: each the difference to the one
// before, in 8 or 16 bits.
Bytes deltaCode(const XmSample& sample) {
    // The difference is taken modulo 65536, and 8-bit samples keep only its low byte. Going from
    // 100 to -100 gives -200, stored as 0x38 (56); a reader adding in 8 bits gets 156, which is
    // -100 again.
    Bytes out;
    int16_t previous = 0;
    for (int16_t v : sample.values) {
        uint16_t delta = uint16_t(v - previous);
        previous = v;
        if (sample.sixteenBit) {
            putLe16(out, delta);
        } else {
            out.push_back(uint8_t(delta));
        }
    }
    return out;
}

}  // namespace

// The range check keeps the index inside the 84 entries: note 48 reads entry 36, period 428.
// Key-off (96) falls outside and gives 0, so a MOD cell made from it holds no note.
uint16_t periodOf(uint8_t note) {
    if (note < 12 || note > 95) return 0;
    return AmigaPeriods[note - 12];
}

// ---------------------------------------------------------------- MOD

ModCell modNote(uint8_t note, uint8_t instrument, uint8_t effect, uint8_t parameter) {
    return ModCell{note == NoNote ? uint16_t(0) : periodOf(note), instrument, effect, parameter};
}

// The instrument number is split over two bytes, its high nibble in b0 and its low nibble in b2.
// Bytes 0x11 0xAC 0x2C 0x40 give period 0x1AC (428), instrument 0x12, effect 0xC and parameter
// 0x40. buildMod packs the cell back into the same four bytes.
ModCell modRaw(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    return ModCell{uint16_t((b0 & 0x0F) << 8 | b1), uint8_t((b0 & 0xF0) | (b2 >> 4)),
                   uint8_t(b2 & 0x0F), b3};
}

ModPattern::ModPattern(uint16_t channelCount) : channels(channelCount), cells(64u * channelCount) {}

// Only the index into the whole vector is checked, so keep channel below channels: with 4
// channels, row 0 channel 5 is the cell of row 1 channel 1. Past the last cell it throws
// std::out_of_range.
ModCell& ModPattern::at(uint16_t row, uint16_t channel) { return cells.at(size_t(row) * channels + channel); }

// Odd byte counts round down, so a start of 5 becomes word 2. Returns the sample itself so that
// the call can be chained.
ModSample& ModSample::loopBytes(uint32_t startBytes, uint32_t lengthBytes) {
    loopStartWords = uint16_t(startBytes / 2);
    loopLengthWords = uint16_t(lengthBytes / 2);
    return *this;
}

// Writes the title, the sample headers, the order list, the tag, the patterns and then the sample
// data, with nothing between them. The patterns therefore start at 20 + 31 x 30 + 130 + 4 = 1084,
// or at 20 + 15 x 30 + 130 = 600 in the old form.
Bytes buildMod(const ModModule& module) {
    const size_t headers = module.fifteenSamples ? 15 : 31;
    if (module.samples.size() > headers) throw std::invalid_argument("too many samples for the MOD form");
    if (module.orders.size() > 128) throw std::invalid_argument("a MOD order list holds 128 entries");
    Bytes out;
    putText(out, module.title, 20);
    for (size_t i = 0; i < headers; ++i) {
        if (i >= module.samples.size()) {
            // An unused slot still takes its 30 bytes; without them the order list and all that
            // follows would move.
            putZeros(out, 30);
            continue;
        }
        const ModSample& s = module.samples[i];
        putText(out, s.name, 22);
        // The length is in words, rounded up: 5 data bytes are stored as 3 words, and the padding
        // byte written after the data makes up the sixth. The two rounding rules have to stay in
        // step.
        putBe16(out, s.lengthWords ? *s.lengthWords : uint16_t((s.data.size() + 1) / 2));
        out.push_back(s.finetune);
        out.push_back(s.volume);
        putBe16(out, s.loopStartWords);
        putBe16(out, s.loopLengthWords);
    }
    out.push_back(module.songLength ? *module.songLength : uint8_t(module.orders.size()));
    out.push_back(module.restart);
    // The table takes 128 bytes whatever the song length says, so a test may store a length that
    // disagrees with the orders given.
    for (size_t i = 0; i < 128; ++i) out.push_back(i < module.orders.size() ? module.orders[i] : 0);
    if (!module.fifteenSamples) putText(out, module.tag, 4);
    for (const ModPattern& p : module.patterns) {
        for (const ModCell& c : p.cells) {
            // The inverse of modRaw: the period's upper four bits share the first byte with the
            // instrument's high nibble, and the effect shares the third with its low nibble. Bits
            // of the period above 12 and of the effect above 4 are dropped.
            out.push_back(uint8_t((c.instrument & 0xF0) | ((c.period >> 8) & 0x0F)));
            out.push_back(uint8_t(c.period));
            out.push_back(uint8_t((c.instrument & 0x0F) << 4 | (c.effect & 0x0F)));
            out.push_back(c.parameter);
        }
    }
    for (const ModSample& s : module.samples) {
        for (int8_t v : s.data) out.push_back(uint8_t(v));
        // Padding keeps the next sample on the word boundary that the rounded length promises.
        // With an explicit lengthWords the data goes out untouched, so that a truncated or
        // mismatched sample stays as the test described it.
        if (!s.lengthWords && s.data.size() % 2 == 1) out.push_back(0);
    }
    return out;
}

// ---------------------------------------------------------------- XM

XmPattern::XmPattern(uint16_t rowCount, uint16_t channelCount)
    : rows(rowCount), channels(channelCount), cells(size_t(rowCount) * channelCount) {}

XmCell& XmPattern::at(uint16_t row, uint16_t channel) { return cells.at(size_t(row) * channels + channel); }

Bytes packCells(const std::vector<XmCell>& cells) {
    Bytes out;
    for (const XmCell& c : cells) {
        // The addition wraps in 8 bits, so NoNote (0xFF) becomes 0 and counts as an absent field
        // below.
        const uint8_t fields[5] = {uint8_t(c.note + 1), c.instrument, c.volume, c.effect, c.parameter};
        bool all = std::all_of(fields, fields + 5, [](uint8_t b) { return b != 0; });
        // A first byte with its top bit set is read as a mask, so the plain form is open only to
        // note bytes below 0x80. A full cell with a higher note byte takes the masked form, with
        // mask 0x9F.
        if (all && fields[0] < 0x80) {
            out.insert(out.end(), fields, fields + 5);
            continue;
        }
        // Bit n of the mask announces field n. Note 48 with instrument 1 and nothing else gives
        // 0x83 0x31 0x01, and an empty cell is the single byte 0x80, which keeps later cells in
        // their channels.
        uint8_t mask = 0x80;
        for (int bit = 0; bit < 5; ++bit) {
            if (fields[bit] != 0) mask |= uint8_t(1 << bit);
        }
        out.push_back(mask);
        for (int bit = 0; bit < 5; ++bit) {
            if (fields[bit] != 0) out.push_back(fields[bit]);
        }
    }
    return out;
}

// Writes the header and order table, then each pattern, then each instrument followed at once by
// its sample headers and sample data. No file offsets are stored: a reader finds each part by
// adding up the sizes before it, so one wrong size shifts everything behind it.
Bytes buildXm(const XmModule& module) {
    if (module.orders.size() > 256) throw std::invalid_argument("an XM order list holds 256 entries");
    Bytes out;
    putText(out, module.idText, 17);
    putText(out, module.songName, 20);
    out.push_back(module.idMarker);
    putText(out, module.trackerName, 20);
    putLe16(out, module.version);
    // Counted from this field on: 4 bytes, eight 16-bit words and the 256 orders make the default
    // 276. Another value changes only the stored number, not the bytes written.
    putLe32(out, module.headerSize);
    putLe16(out, module.songLength ? *module.songLength : uint16_t(module.orders.size()));
    putLe16(out, module.restartPosition);
    putLe16(out, module.channels);
    putLe16(out, module.patternCount ? *module.patternCount : uint16_t(module.patterns.size()));
    putLe16(out, module.instrumentCount ? *module.instrumentCount : uint16_t(module.instruments.size()));
    putLe16(out, module.flags);
    putLe16(out, module.speed);
    putLe16(out, module.bpm);
    for (size_t i = 0; i < 256; ++i) out.push_back(i < module.orders.size() ? module.orders[i] : 0);

    for (const XmPattern& p : module.patterns) {
        Bytes data = p.packed ? *p.packed : packCells(p.cells);
        // The header written is always 4 + 1 + 2 + 2 = 9 bytes; headerLength and packedSize alter
        // what it claims, not how much follows.
        putLe32(out, p.headerLength);
        out.push_back(p.packingType);
        putLe16(out, p.rows);
        putLe16(out, p.packedSize ? *p.packedSize : uint16_t(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }

    for (const XmInstrument& ins : module.instruments) {
        bool hasSamples = !ins.samples.empty();
        // 33 bytes reach through the sample header size field. The note map, envelopes, vibrato,
        // fadeout and reserved bytes bring the full form to 263.
        uint32_t headerSize = ins.headerSize ? *ins.headerSize : (hasSamples ? 263u : 33u);
        // The size comes from the test and decides how far the header is padded below, so this
        // bounds the memory used.
        if (headerSize > 65536) throw std::invalid_argument("an instrument header of more than 64 KiB");
        // The header is as long as its size says, but never shorter than the
        // fields up to the sample count: a shorter one ends within the fields,
        // a longer one has zeros after them.
        Bytes header;
        putLe32(header, headerSize);
        putText(header, ins.name, 22);
        header.push_back(ins.type);
        putLe16(header, uint16_t(ins.samples.size()));
        // Stored only. The sample headers below are written with 40 bytes each whatever this says.
        putLe32(header, ins.sampleHeaderSize ? *ins.sampleHeaderSize : 40u);
        for (size_t n = 0; n < 96; ++n) header.push_back(n < ins.noteMap.size() ? ins.noteMap[n] : 0);
        // The format groups the same field of both envelopes together, volume before panning:
        // first the points, then the counts, then the sustain and loop positions, then the flags.
        // That is why the pair is walked three times instead of once per envelope. Each envelope
        // fills 12 point slots, and points beyond the twelfth are not written although the default
        // count includes them.
        for (const XmEnvelope* e : {&ins.volumeEnvelope, &ins.panningEnvelope}) {
            for (size_t i = 0; i < 12; ++i) {
                putLe16(header, i < e->points.size() ? e->points[i].first : 0);
                putLe16(header, i < e->points.size() ? e->points[i].second : 0);
            }
        }
        for (const XmEnvelope* e : {&ins.volumeEnvelope, &ins.panningEnvelope})
            header.push_back(e->pointCount ? *e->pointCount : uint8_t(e->points.size()));
        for (const XmEnvelope* e : {&ins.volumeEnvelope, &ins.panningEnvelope}) {
            header.push_back(e->sustain);
            header.push_back(e->loopStart);
            header.push_back(e->loopEnd);
        }
        header.push_back(ins.volumeEnvelope.flags);
        header.push_back(ins.panningEnvelope.flags);
        header.push_back(ins.vibratoType);
        header.push_back(ins.vibratoSweep);
        header.push_back(ins.vibratoDepth);
        header.push_back(ins.vibratoRate);
        putLe16(header, ins.fadeout);
        putZeros(header, 22);  // reserved
        // The full 263 bytes are built first and then cut or extended to size. At 33 everything
        // from the note map on is dropped; at 10 the header still keeps its 29 bytes, the end of
        // the sample count.
        header.resize(std::max<size_t>(headerSize, 29), 0);
        out.insert(out.end(), header.begin(), header.end());
        if (!hasSamples) continue;
        // All sample headers of an instrument precede all its data, so the coded samples are held
        // back here until the last header is out.
        std::vector<Bytes> data;
        for (const XmSample& s : ins.samples) {
            data.push_back(deltaCode(s));
            // The length is in bytes after coding: 100 values take 200 bytes when sixteenBit is
            // set.
            putLe32(out, s.lengthField ? *s.lengthField : uint32_t(data.back().size()));
            putLe32(out, s.loopStart);
            putLe32(out, s.loopLength);
            out.push_back(s.volume);
            out.push_back(uint8_t(s.finetune));
            // The low two bits hold the loop type and 0x10 marks 16-bit data, the same flag
            // deltaCode used to choose the value width.
            out.push_back(uint8_t((s.loopType & 0x03) | (s.sixteenBit ? 0x10 : 0)));
            out.push_back(s.panning);
            out.push_back(uint8_t(s.relativeNote));
            out.push_back(0);
            putText(out, s.name, 22);
        }
        for (const Bytes& d : data) out.insert(out.end(), d.begin(), d.end());
    }
    return out;
}

// ---------------------------------------------------------------- S3M

namespace {

constexpr uint16_t S3mRows = 64;
constexpr uint16_t S3mChannels = 32;

// The two special notes are tested first, since the division would turn them into ordinary notes.
// Note 61 is octave 5, semitone 1, and is stored as 0x51.
uint8_t s3mNoteByte(uint8_t note) {
    if (note == NoNote) return 255;
    if (note == S3mNoteCut) return 254;
    return uint8_t((note / 12) << 4 | (note % 12));
}

// S3M pointers count units of 16 bytes, so whatever a pointer names has to start on a multiple of
// 16; otherwise the division would lose the remainder.
void padTo16(Bytes& out) {
    while (out.size() % 16 != 0) out.push_back(0);
}

// Unsigned storage moves the zero line to the middle of the range: in 8 bits -128 becomes 0, 0
// becomes 128 and 127 becomes 255.
void putS3mValue(Bytes& out, int32_t value, bool sixteenBit, bool isUnsigned) {
    if (sixteenBit) {
        putLe16(out, uint16_t(isUnsigned ? value + 32768 : value));
    } else {
        out.push_back(uint8_t(isUnsigned ? value + 128 : value));
    }
}

}  // namespace

S3mPattern::S3mPattern() : cells(size_t(S3mRows) * S3mChannels) {}

S3mCell& S3mPattern::at(uint16_t row, uint16_t channel) { return cells.at(size_t(row) * S3mChannels + channel); }

Bytes packS3mCells(const std::vector<S3mCell>& cells) {
    Bytes out;
    for (uint16_t row = 0; row < S3mRows; ++row) {
        for (uint16_t channel = 0; channel < S3mChannels; ++channel) {
            const S3mCell& cell = cells.at(size_t(row) * S3mChannels + channel);
            // The channel number fills the low five bits, which leaves the top three for the field
            // flags. On channel 1, note 48 with instrument 1 and volume 32 gives 0x61 0x40 0x01
            // 0x20.
            uint8_t mask = uint8_t(channel);
            // Note and instrument share one flag, so an instrument on its own is written with note
            // byte 255.
            if (cell.note != NoNote || cell.instrument != 0) mask |= 0x20;
            if (cell.volume) mask |= 0x40;
            if (cell.command != 0 || cell.parameter != 0) mask |= 0x80;
            // Skipping is required, not just shorter: an empty cell on channel 0 would write a 0
            // byte, which ends the row.
            if ((mask & 0xE0) == 0) continue;
            out.push_back(mask);
            if (mask & 0x20) {
                out.push_back(s3mNoteByte(cell.note));
                out.push_back(cell.instrument);
            }
            if (mask & 0x40) out.push_back(*cell.volume);
            if (mask & 0x80) {
                out.push_back(cell.command);
                out.push_back(cell.parameter);
            }
        }
        out.push_back(0);
    }
    return out;
}

// Works in passes over one buffer: the fixed header and zeroed pointer tables, then sample
// headers, then patterns, then sample data. Each pass fills in pointers left open by an earlier
// one, so the tables and headers must exist before the parts they point to.
Bytes buildS3m(const S3mModule& module) {
    Bytes out;
    putText(out, module.title, 28);
    out.push_back(0x1A);
    out.push_back(16);
    putZeros(out, 2);
    // These counts also set the sizes of the order list and pointer tables. A count above the real
    // number leaves zero pointers and orders of 255; a lower one still writes the extra headers
    // and patterns, but without a table entry.
    const uint16_t orderCount = module.orderCount.value_or(uint16_t(module.orders.size()));
    const uint16_t instrumentCount = module.instrumentCount.value_or(uint16_t(module.samples.size()));
    const uint16_t patternCount = module.patternCount.value_or(uint16_t(module.patterns.size()));
    putLe16(out, orderCount);
    putLe16(out, instrumentCount);
    putLe16(out, patternCount);
    putLe16(out, module.flags);
    putLe16(out, module.version);
    putLe16(out, module.sampleFormat);
    putText(out, "SCRM", 4);
    out.push_back(module.globalVolume);
    out.push_back(module.speed);
    out.push_back(module.tempo);
    out.push_back(module.masterVolume);
    out.push_back(0);
    // 252 announces the 32 pan bytes written after the pointer tables, so both depend on the same
    // test.
    out.push_back(module.panTable.empty() ? 0 : 252);
    putZeros(out, 10);
    std::vector<uint8_t> settings = module.channelSettings;
    if (settings.empty()) settings = {0, 8, 9, 1};
    settings.resize(S3mChannels, 255);
    out.insert(out.end(), settings.begin(), settings.end());
    for (uint16_t i = 0; i < orderCount; ++i) out.push_back(i < module.orders.size() ? module.orders[i] : 255);

    const size_t instrumentTable = out.size();
    putZeros(out, 2u * instrumentCount);
    const size_t patternTable = out.size();
    putZeros(out, 2u * patternCount);
    if (!module.panTable.empty()) {
        std::vector<uint8_t> pans = module.panTable;
        pans.resize(S3mChannels, 0);
        out.insert(out.end(), pans.begin(), pans.end());
    }
    // Overwrites a table entry reserved earlier, low byte first. Offset 0x120 is stored as 0x12,
    // unless the test supplied a pointer for entry i; that one is stored as it is, already in
    // units of 16 bytes.
    auto setPointer = [&](size_t at, size_t offset, const std::vector<std::optional<uint16_t>>& given, size_t i) {
        uint16_t value = uint16_t(offset / 16);
        if (i < given.size() && given[i]) value = *given[i];
        out[at] = uint8_t(value);
        out[at + 1] = uint8_t(value >> 8);
    };

    const bool isUnsigned = module.sampleFormat == 2;
    std::vector<size_t> headers;
    for (size_t i = 0; i < module.samples.size(); ++i) {
        padTo16(out);
        // Recorded for every sample, even one beyond the stored count, so that headers[i] belongs
        // to samples[i] when the data pointers are set.
        headers.push_back(out.size());
        if (i < instrumentCount) setPointer(instrumentTable + 2 * i, out.size(), module.instrumentPointers, i);
        const S3mSample& sample = module.samples[i];
        out.push_back(sample.type);
        putText(out, sample.fileName, 12);
        putZeros(out, 3);  // the data pointer, set below
        putLe32(out, sample.lengthField.value_or(uint32_t(sample.values.size())));
        putLe32(out, sample.loopStart);
        putLe32(out, sample.loopEnd);
        out.push_back(sample.volume);
        out.push_back(0);
        out.push_back(0);
        out.push_back(uint8_t((sample.looped ? 1 : 0) | (sample.right.empty() ? 0 : 2) | (sample.sixteenBit ? 4 : 0)));
        putLe32(out, sample.c2Speed);
        putZeros(out, 12);
        putText(out, sample.name, 28);
        putText(out, sample.type >= 2 ? "SCRI" : "SCRS", 4);
    }
    for (size_t p = 0; p < module.patterns.size(); ++p) {
        padTo16(out);
        if (p < patternCount) setPointer(patternTable + 2 * p, out.size(), module.patternPointers, p);
        const S3mPattern& pattern = module.patterns[p];
        // The argument of value_or is evaluated even when packed is set, so cells must keep its 64
        // x 32 entries: packS3mCells reads them through at() and throws on a shorter vector.
        const Bytes data = pattern.packed.value_or(packS3mCells(pattern.cells));
        // The stored length includes its own two bytes.
        putLe16(out, pattern.lengthField.value_or(uint16_t(data.size() + 2)));
        out.insert(out.end(), data.begin(), data.end());
    }
    for (size_t i = 0; i < module.samples.size(); ++i) {
        const S3mSample& sample = module.samples[i];
        // Without left values no data is written, a right block included, and the header's data
        // pointer stays 0.
        if (sample.values.empty()) continue;
        padTo16(out);
        // The division applies to a given dataOffset as well. The 24-bit result is stored with its
        // top byte first, then the low and middle bytes: offset 0x123450 becomes 0x12345, stored
        // as 0x01 0x45 0x23.
        const uint32_t pointer = sample.dataOffset.value_or(uint32_t(out.size())) / 16;
        out[headers[i] + 13] = uint8_t(pointer >> 16);
        out[headers[i] + 14] = uint8_t(pointer);
        out[headers[i] + 15] = uint8_t(pointer >> 8);
        // Stereo data is two whole blocks, left then right, not interleaved frames.
        for (int32_t v : sample.values) putS3mValue(out, v, sample.sixteenBit, isUnsigned);
        for (int32_t v : sample.right) putS3mValue(out, v, sample.sixteenBit, isUnsigned);
    }
    return out;
}

// ---------------------------------------------------------------- IT

namespace {

constexpr uint16_t ItChannels = 64;

// Bits written least significant first, as the compressed form reads them.
struct BitWriter {
    Bytes bytes{};
    // Counts all bits written so far; a new byte is opened whenever it reaches a multiple of 8.
    // Putting 5 in 3 bits and then 1 in 2 bits leaves the byte 0x0D.
    uint32_t bit = 0;
    void put(uint32_t value, uint8_t width) {
        for (uint8_t k = 0; k < width; ++k, ++bit) {
            if (bit % 8 == 0) bytes.push_back(0);
            if (value & (1u << k)) bytes.back() = uint8_t(bytes.back() | (1u << (bit % 8)));
        }
    }
};

// Whether delta d can be written at width w without looking like a width change.
bool fitsWidth(int32_t d, uint8_t w, bool sixteenBit) {
    const uint8_t full = sixteenBit ? 17 : 9;
    // At full width an extra top bit separates values from width changes, so every delta fits.
    // This also guarantees that the search in compressItSample ends.
    if (w == full) return true;
    const int32_t low = -(1 << (w - 1));
    const int32_t high = (1 << (w - 1)) - 1;
    if (d < low || d > high) return false;
    const uint32_t v = uint32_t(d) & ((1u << w) - 1);
    // Below 7 bits one pattern is reserved, the top bit alone. Width 1 can therefore hold only 0,
    // and -2 needs 3 bits because its 2-bit form is the reserved 10.
    if (w < 7) return v != 1u << (w - 1);
    // From 7 bits up to one below full, a band of codes around the middle is reserved: 8 codes for
    // 8-bit data, 16 for 16-bit. For 8-bit data at width 7 the border is 63 - 4 = 59, so 60 to 67
    // are taken. changeWidth computes the same border, and the two must agree.
    const uint32_t border = ((sixteenBit ? 0xFFFFu : 0xFFu) >> (full - w)) - (sixteenBit ? 8u : 4u);
    return !(v > border && v <= border + (sixteenBit ? 16u : 8u));
}

// From width w to width n: the code each width range writes.
void changeWidth(BitWriter& bits, uint8_t w, uint8_t n, bool sixteenBit) {
    const uint8_t full = sixteenBit ? 17 : 9;
    // A change to the current width is never coded, so widths above w move down by one to close
    // the gap. From width 7, width 6 is sent as 6 and width 9 as 8. This relies on n differing
    // from w, which the caller checks.
    const uint8_t k = n < w ? n : uint8_t(n - 1);
    if (w < 7) {
        bits.put(1u << (w - 1), w);
        bits.put(uint32_t(k - 1), sixteenBit ? 4 : 3);
    } else if (w < full) {
        const uint32_t border = ((sixteenBit ? 0xFFFFu : 0xFFu) >> (full - w)) - (sixteenBit ? 8u : 4u);
        bits.put(border + k, w);
    } else {
        // The top bit marks the change and the low bits hold n - 1, without the gap closing used
        // at smaller widths.
        bits.put((sixteenBit ? 0x10000u : 0x100u) | uint32_t(n - 1), w);
    }
}

}  // namespace

// Codes each value as its difference to the one before, in the narrowest width that can hold it,
// and signals each change of width in the bit stream. Every block starts afresh at full width with
// both predecessors at 0, so it can be decoded without the blocks before it.
Bytes compressItSample(const std::vector<int32_t>& values, bool sixteenBit, bool it215) {
    const size_t blockValues = sixteenBit ? 0x4000 : 0x8000;
    const uint8_t full = sixteenBit ? 17 : 9;
    const int32_t wrap = sixteenBit ? 0x10000 : 0x100;
    // Brings a difference back into the signed range of the sample size, as a decoder's wrapping
    // addition undoes it. In 8 bits 200 becomes -56 and -200 becomes 56.
    auto narrow = [&](int32_t v) {
        v %= wrap;
        if (v < 0) v += wrap;
        return v >= wrap / 2 ? v - wrap : v;
    };
    Bytes out;
    for (size_t start = 0; start < values.size(); start += blockValues) {
        BitWriter bits;
        uint8_t width = full;
        int32_t previous = 0;
        int32_t previousDelta = 0;
        for (size_t j = start; j < values.size() && j < start + blockValues; ++j) {
            int32_t d = narrow(values[j] - previous);
            previous = values[j];
            if (it215) {
                // The 2.15 form codes the change of the difference: for 10, 20, 30 the differences
                // are 10, 10, 10 and the stored numbers 10, 0, 0, which allows narrower widths on
                // steady slopes.
                const int32_t dd = narrow(d - previousDelta);
                previousDelta = d;
                d = dd;
            }
            uint8_t n = 1;
            while (!fitsWidth(d, n, sixteenBit)) ++n;
            if (n != width) {
                changeWidth(bits, width, n, sixteenBit);
                width = n;
            }
            // At full width the mask leaves the top bit clear, since a set one would be read as a
            // width change. A delta of -1 in 8-bit data is thus written as 0x0FF in 9 bits.
            bits.put(uint32_t(d) & (width >= (sixteenBit ? 16 : 8) ? (sixteenBit ? 0xFFFFu : 0xFFu) : (1u << width) - 1),
                     width);
        }
        // Each block is preceded by its packed size in bytes, not counting these two; unused bits
        // of its last byte stay 0.
        putLe16(out, uint16_t(bits.bytes.size()));
        out.insert(out.end(), bits.bytes.begin(), bits.bytes.end());
    }
    return out;
}

ItPattern::ItPattern(uint16_t rowCount) : rows(rowCount), cells(size_t(rowCount) * ItChannels) {}

ItCell& ItPattern::at(uint16_t row, uint16_t channel) { return cells.at(size_t(row) * ItChannels + channel); }

namespace {

Bytes packItCells(const ItPattern& pattern) {
    Bytes out;
    for (uint16_t row = 0; row < pattern.rows; ++row) {
        for (uint16_t channel = 0; channel < ItChannels; ++channel) {
            const ItCell& cell = pattern.cells.at(size_t(row) * ItChannels + channel);
            uint8_t mask = 0;
            // The tests ask whether a field is present, not whether it is nonzero, so note 0 and
            // volume 0 can be written.
            if (cell.note) mask |= 1;
            if (cell.instrument) mask |= 2;
            if (cell.volume) mask |= 4;
            if (cell.command != 0 || cell.parameter != 0) mask |= 8;
            if (mask == 0) continue;
            // Channels are numbered from 1 because a 0 byte ends the row. The top bit says that a
            // mask follows; it is set for every cell, so no cell relies on an earlier mask. Note
            // 60 with instrument 1 on channel 0 gives 0x81 0x03 0x3C 0x01.
            out.push_back(uint8_t((channel + 1) | 0x80));
            out.push_back(mask);
            if (cell.note) out.push_back(*cell.note);
            if (cell.instrument) out.push_back(*cell.instrument);
            if (cell.volume) out.push_back(*cell.volume);
            if (mask & 8) {
                out.push_back(cell.command);
                out.push_back(cell.parameter);
            }
        }
        out.push_back(0);
    }
    return out;
}

// Takes 6 + 25 x 3 + 1 = 82 bytes whatever the number of nodes. Nodes past the 25th are not
// written, though the stored count includes them.
void putEnvelope(Bytes& out, const ItEnvelopeData& e) {
    out.push_back(e.flags);
    out.push_back(uint8_t(e.nodes.size()));
    out.push_back(e.loopStart);
    out.push_back(e.loopEnd);
    out.push_back(e.sustainStart);
    out.push_back(e.sustainEnd);
    for (size_t k = 0; k < 25; ++k) {
        const auto node = k < e.nodes.size() ? e.nodes[k] : std::pair<int8_t, uint16_t>{0, 0};
        out.push_back(uint8_t(node.first));
        putLe16(out, node.second);
    }
    out.push_back(0);
}

// Overwrites four bytes that must already be in the buffer; it neither grows it nor checks the
// position.
void setLe32(Bytes& out, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) out[at + k] = uint8_t(v >> (8 * k));
}

}  // namespace

// Lays out the header, orders and three zeroed tables of 32-bit offsets, then instruments, sample
// headers, patterns, sample data and the message. Offsets are plain byte positions, so no
// alignment is needed. Items beyond a stored count are left out altogether, while a count above
// the real number leaves zero offsets.
Bytes buildIt(const ItModule& module) {
    Bytes out;
    putText(out, "IMPM", 4);
    putText(out, module.title, 26);
    putZeros(out, 2);
    const uint16_t orderCount = module.orderCount.value_or(uint16_t(module.orders.size()));
    const uint16_t instrumentCount = module.instrumentCount.value_or(uint16_t(module.instruments.size()));
    const uint16_t sampleCount = module.sampleCount.value_or(uint16_t(module.samples.size()));
    const uint16_t patternCount = module.patternCount.value_or(uint16_t(module.patterns.size()));
    putLe16(out, orderCount);
    putLe16(out, instrumentCount);
    putLe16(out, sampleCount);
    putLe16(out, patternCount);
    putLe16(out, module.createdWith);
    putLe16(out, module.compatibleWith);
    putLe16(out, module.flags);
    putLe16(out, 0);
    out.push_back(module.globalVolume);
    out.push_back(module.mixVolume);
    out.push_back(module.speed);
    out.push_back(module.tempo);
    out.push_back(module.separation);
    out.push_back(0);
    putLe16(out, 0);
    putLe32(out, 0);
    putLe32(out, 0);
    std::vector<uint8_t> pans = module.channelPans;
    pans.resize(ItChannels, 32);
    out.insert(out.end(), pans.begin(), pans.end());
    std::vector<uint8_t> volumes = module.channelVolumes;
    volumes.resize(ItChannels, 64);
    out.insert(out.end(), volumes.begin(), volumes.end());
    for (uint16_t i = 0; i < orderCount; ++i) out.push_back(i < module.orders.size() ? module.orders[i] : 255);
    const size_t instrumentTable = out.size();
    putZeros(out, 4u * instrumentCount);
    const size_t sampleTable = out.size();
    putZeros(out, 4u * sampleCount);
    const size_t patternTable = out.size();
    putZeros(out, 4u * patternCount);

    for (size_t i = 0; i < module.instruments.size() && i < instrumentCount; ++i) {
        const ItInstrumentData& ins = module.instruments[i];
        setLe32(out, instrumentTable + 4 * i, uint32_t(out.size()));
        putText(out, "IMPI", 4);
        putZeros(out, 13);
        out.push_back(ins.newNoteAction);
        out.push_back(ins.duplicateCheck);
        out.push_back(ins.duplicateAction);
        putLe16(out, ins.fadeout);
        out.push_back(0);
        out.push_back(0);
        out.push_back(ins.globalVolume);
        // Here 0x80 means that no pan is set. The sample header below uses the bit the other way
        // round, with 0x80 marking a pan that is given.
        out.push_back(ins.pan ? *ins.pan : 0x80);
        putZeros(out, 6);
        putText(out, ins.name, 26);
        putZeros(out, 6);
        for (uint8_t n = 0; n < 120; ++n) {
            // Keys missing from the list play their own pitch with the instrument's single sample,
            // so a short keyboard overrides just the first keys.
            const auto entry = n < ins.keyboard.size() ? ins.keyboard[n] : std::pair<uint8_t, uint8_t>{n, ins.sample};
            out.push_back(entry.first);
            out.push_back(entry.second);
        }
        putEnvelope(out, ins.volumeEnvelope);
        putEnvelope(out, ins.panEnvelope);
        putEnvelope(out, ins.pitchEnvelope);
        putZeros(out, 4);
    }
    std::vector<size_t> headerAt;
    for (size_t i = 0; i < module.samples.size() && i < sampleCount; ++i) {
        const ItSample& s = module.samples[i];
        const size_t at = out.size();
        headerAt.push_back(at);
        setLe32(out, sampleTable + 4 * i, uint32_t(at));
        putText(out, "IMPS", 4);
        putText(out, "", 12);
        out.push_back(0);
        out.push_back(s.globalVolume);
        uint8_t flags = 1;
        if (s.sixteenBit) flags |= 2;
        if (!s.right.empty()) flags |= 4;
        if (s.compressed) flags |= 8;
        if (s.looped) flags |= 0x10;
        if (s.sustainLooped) flags |= 0x20;
        if (s.pingPong) flags |= 0x40;
        if (s.sustainPingPong) flags |= 0x80;
        // A sample with neither values nor compressed data clears all flags, loops included, so
        // that the header describes an empty slot.
        if (s.values.empty() && !s.compressed) flags = 0;
        out.push_back(flags);
        out.push_back(s.volume);
        putText(out, s.name, 26);
        out.push_back(uint8_t((s.isSigned ? 1 : 0) | (s.it215 ? 4 : 0)));
        out.push_back(s.pan ? uint8_t(0x80 | *s.pan) : 0);
        // Counted in frames, so a stereo sample counts one side only. When just compressed data is
        // given, set lengthField, or the stored length is 0.
        putLe32(out, s.lengthField.value_or(uint32_t(s.values.size())));
        putLe32(out, s.loopStart);
        putLe32(out, s.loopEnd);
        putLe32(out, s.c5Speed);
        putLe32(out, s.sustainStart);
        putLe32(out, s.sustainEnd);
        // Placeholder for the data offset, 0x48 bytes into the header, filled in when the data is
        // written.
        putLe32(out, 0);
        putZeros(out, 4);
    }
    for (size_t i = 0; i < module.patterns.size() && i < patternCount; ++i) {
        const ItPattern& p = module.patterns[i];
        const Bytes packed = p.packed ? *p.packed : packItCells(p);
        uint32_t pointer = uint32_t(out.size());
        // A supplied pointer changes the table entry alone; the pattern is still written at the
        // current position.
        if (i < module.patternPointers.size() && module.patternPointers[i]) pointer = *module.patternPointers[i];
        setLe32(out, patternTable + 4 * i, pointer);
        // Unlike the S3M length, this counts the packed rows only, without the 8 header bytes.
        putLe16(out, p.lengthField.value_or(uint16_t(packed.size())));
        putLe16(out, p.rows);
        putZeros(out, 4);
        out.insert(out.end(), packed.begin(), packed.end());
    }
    for (size_t i = 0; i < headerAt.size(); ++i) {
        const ItSample& s = module.samples[i];
        // Must come before the data is appended, while the buffer's size is still the position
        // where this sample begins.
        setLe32(out, headerAt[i] + 0x48, s.dataOffset.value_or(uint32_t(out.size())));
        if (s.compressed) {
            out.insert(out.end(), s.compressed->begin(), s.compressed->end());
            continue;
        }
        for (const std::vector<int32_t>* block : {&s.values, &s.right}) {
            for (const int32_t v : *block) {
                if (s.sixteenBit) putLe16(out, uint16_t(s.isSigned ? v : v + 32768));
                else out.push_back(uint8_t(s.isSigned ? v : v + 128));
            }
        }
    }
    // Runs after the sample headers have set their own offsets, so the supplied ones win. It also
    // reaches table entries that have no sample behind them.
    for (size_t i = 0; i < module.samplePointers.size() && i < sampleCount; ++i) {
        if (module.samplePointers[i]) setLe32(out, sampleTable + 4 * i, *module.samplePointers[i]);
    }
    if (module.message) {
        // The header was written with these fields at 0, and they are patched at their fixed
        // positions: the special flag at 0x2E, the length at 0x36 and the offset at 0x38.
        // messageLength changes the stored length only; the whole text is appended.
        out[0x2E] = 1;
        const uint16_t length = module.messageLength.value_or(uint16_t(module.message->size()));
        out[0x36] = uint8_t(length);
        out[0x37] = uint8_t(length >> 8);
        setLe32(out, 0x38, uint32_t(out.size()));
        out.insert(out.end(), module.message->begin(), module.message->end());
    }
    return out;
}

// ---------------------------------------------------------------- helpers

std::vector<int8_t> square(uint32_t length, int8_t level) {
    std::vector<int8_t> out(length);
    // With an odd length the low half gets the extra value: length 5 gives two high and three low.
    for (uint32_t i = 0; i < length; ++i) out[i] = i < length / 2 ? level : int8_t(-level);
    return out;
}

std::vector<int8_t> saw(uint32_t length) {
    std::vector<int8_t> out(length);
    // Rises from -128 in equal steps and stops one step short of 128: length 4 gives -128, -64, 0,
    // 64.
    for (uint32_t i = 0; i < length; ++i) out[i] = int8_t(int(i * 256 / std::max<uint32_t>(length, 1)) - 128);
    return out;
}

void writeModuleFile(const std::string& hostPath, const Bytes& bytes) {
    std::ofstream file(hostPath, std::ios::binary | std::ios::trunc);
    // The open fails if the parent folder does not exist, as no folders are created here.
    if (!file) throw std::runtime_error("cannot write " + hostPath);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + hostPath);
}

}  // namespace modules
