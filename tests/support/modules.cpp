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

uint16_t periodOf(uint8_t note) {
    if (note < 12 || note > 95) return 0;
    return AmigaPeriods[note - 12];
}

// ---------------------------------------------------------------- MOD

ModCell modNote(uint8_t note, uint8_t instrument, uint8_t effect, uint8_t parameter) {
    return ModCell{note == NoNote ? uint16_t(0) : periodOf(note), instrument, effect, parameter};
}

ModCell modRaw(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    return ModCell{uint16_t((b0 & 0x0F) << 8 | b1), uint8_t((b0 & 0xF0) | (b2 >> 4)),
                   uint8_t(b2 & 0x0F), b3};
}

ModPattern::ModPattern(uint16_t channelCount) : channels(channelCount), cells(64u * channelCount) {}

ModCell& ModPattern::at(uint16_t row, uint16_t channel) { return cells.at(size_t(row) * channels + channel); }

ModSample& ModSample::loopBytes(uint32_t startBytes, uint32_t lengthBytes) {
    loopStartWords = uint16_t(startBytes / 2);
    loopLengthWords = uint16_t(lengthBytes / 2);
    return *this;
}

Bytes buildMod(const ModModule& module) {
    const size_t headers = module.fifteenSamples ? 15 : 31;
    if (module.samples.size() > headers) throw std::invalid_argument("too many samples for the MOD form");
    if (module.orders.size() > 128) throw std::invalid_argument("a MOD order list holds 128 entries");
    Bytes out;
    putText(out, module.title, 20);
    for (size_t i = 0; i < headers; ++i) {
        if (i >= module.samples.size()) {
            putZeros(out, 30);
            continue;
        }
        const ModSample& s = module.samples[i];
        putText(out, s.name, 22);
        putBe16(out, s.lengthWords ? *s.lengthWords : uint16_t((s.data.size() + 1) / 2));
        out.push_back(s.finetune);
        out.push_back(s.volume);
        putBe16(out, s.loopStartWords);
        putBe16(out, s.loopLengthWords);
    }
    out.push_back(module.songLength ? *module.songLength : uint8_t(module.orders.size()));
    out.push_back(module.restart);
    for (size_t i = 0; i < 128; ++i) out.push_back(i < module.orders.size() ? module.orders[i] : 0);
    if (!module.fifteenSamples) putText(out, module.tag, 4);
    for (const ModPattern& p : module.patterns) {
        for (const ModCell& c : p.cells) {
            out.push_back(uint8_t((c.instrument & 0xF0) | ((c.period >> 8) & 0x0F)));
            out.push_back(uint8_t(c.period));
            out.push_back(uint8_t((c.instrument & 0x0F) << 4 | (c.effect & 0x0F)));
            out.push_back(c.parameter);
        }
    }
    for (const ModSample& s : module.samples) {
        for (int8_t v : s.data) out.push_back(uint8_t(v));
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
        const uint8_t fields[5] = {uint8_t(c.note + 1), c.instrument, c.volume, c.effect, c.parameter};
        bool all = std::all_of(fields, fields + 5, [](uint8_t b) { return b != 0; });
        if (all && fields[0] < 0x80) {
            out.insert(out.end(), fields, fields + 5);
            continue;
        }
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

Bytes buildXm(const XmModule& module) {
    if (module.orders.size() > 256) throw std::invalid_argument("an XM order list holds 256 entries");
    Bytes out;
    putText(out, module.idText, 17);
    putText(out, module.songName, 20);
    out.push_back(module.idMarker);
    putText(out, module.trackerName, 20);
    putLe16(out, module.version);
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
        putLe32(out, p.headerLength);
        out.push_back(p.packingType);
        putLe16(out, p.rows);
        putLe16(out, p.packedSize ? *p.packedSize : uint16_t(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }

    for (const XmInstrument& ins : module.instruments) {
        bool hasSamples = !ins.samples.empty();
        uint32_t headerSize = ins.headerSize ? *ins.headerSize : (hasSamples ? 263u : 33u);
        if (headerSize > 65536) throw std::invalid_argument("an instrument header of more than 64 KiB");
        // The header is as long as its size says, but never shorter than the
        // fields up to the sample count: a shorter one ends within the fields,
        // a longer one has zeros after them.
        Bytes header;
        putLe32(header, headerSize);
        putText(header, ins.name, 22);
        header.push_back(ins.type);
        putLe16(header, uint16_t(ins.samples.size()));
        putLe32(header, ins.sampleHeaderSize ? *ins.sampleHeaderSize : 40u);
        for (size_t n = 0; n < 96; ++n) header.push_back(n < ins.noteMap.size() ? ins.noteMap[n] : 0);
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
        header.resize(std::max<size_t>(headerSize, 29), 0);
        out.insert(out.end(), header.begin(), header.end());
        if (!hasSamples) continue;
        std::vector<Bytes> data;
        for (const XmSample& s : ins.samples) {
            data.push_back(deltaCode(s));
            putLe32(out, s.lengthField ? *s.lengthField : uint32_t(data.back().size()));
            putLe32(out, s.loopStart);
            putLe32(out, s.loopLength);
            out.push_back(s.volume);
            out.push_back(uint8_t(s.finetune));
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

// ---------------------------------------------------------------- helpers

std::vector<int8_t> square(uint32_t length, int8_t level) {
    std::vector<int8_t> out(length);
    for (uint32_t i = 0; i < length; ++i) out[i] = i < length / 2 ? level : int8_t(-level);
    return out;
}

std::vector<int8_t> saw(uint32_t length) {
    std::vector<int8_t> out(length);
    for (uint32_t i = 0; i < length; ++i) out[i] = int8_t(int(i * 256 / std::max<uint32_t>(length, 1)) - 128);
    return out;
}

void writeModuleFile(const std::string& hostPath, const Bytes& bytes) {
    std::ofstream file(hostPath, std::ios::binary | std::ios::trunc);
    if (!file) throw std::runtime_error("cannot write " + hostPath);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + hostPath);
}

}  // namespace modules
