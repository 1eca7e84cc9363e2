// Small seed modules for the fuzzer, next to the real ones: songs that use
// every effect, every volume-column command, multi-sample and 16-bit
// instruments, loops of each kind and every channel layout within the two
// virtual seconds a run plays. Mutations of small files run fast and reach
// paths that the large real modules rarely offer.
//
//   orlo_fuzz_seeds DIRECTORY
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "support/modules.h"

namespace {

using modules::ModModule;
using modules::XmCell;
using modules::XmInstrument;
using modules::XmModule;
using modules::XmSample;

// The length counts values, not bytes. Wide samples are scaled by 200, so an int8_t range of -128
// to 127 becomes -25600 to 25400 and still fits int16_t; narrow ones keep their 8-bit range in the
// wider type.
std::vector<int16_t> wave(uint32_t length, bool sixteenBit) {
    std::vector<int16_t> values;
    const std::vector<int8_t> saw = modules::saw(length);
    for (int8_t v : saw) values.push_back(sixteenBit ? int16_t(v * 200) : v);
    return values;
}

XmSample xmSample(uint32_t length, bool sixteenBit, uint8_t loopType, int8_t relativeNote) {
    XmSample s;
    s.name = sixteenBit ? "wide" : "narrow";
    s.values = wave(length, sixteenBit);
    s.sixteenBit = sixteenBit;
    s.loopType = loopType;
    // Loop points are worked out in bytes, so a 16-bit sample doubles its length first: 200 values
    // give 400 bytes, a start of 100 and a length of 200. Loop type 0 leaves both at zero.
    const uint32_t bytes = sixteenBit ? 2 * length : length;
    s.loopStart = loopType ? bytes / 4 : 0;
    s.loopLength = loopType ? bytes / 2 : 0;
    s.relativeNote = relativeNote;
    return s;
}

// Rows that step through every effect number with changing parameters,
// every volume-column byte and the whole note range, key-off included.
XmModule xmEffects() {
    XmModule xm;
    xm.songName = "every effect";
    xm.channels = 8;
    xm.speed = 3;
    // A tick lasts 2.5 / bpm seconds, so three ticks at 255 make a row of about 29 ms, and 64 rows
    // take about 1.9 of the two seconds.
    xm.bpm = 255;
    xm.restartPosition = 1;
    xm.orders = {0, 1, 0};
    for (int p = 0; p < 2; ++p) {
        xm.patterns.emplace_back(64, 8);
        for (uint16_t row = 0; row < 64; ++row) {
            for (uint16_t c = 0; c < 8; ++c) {
                // Numbers the cells without a gap across both patterns, 0 to 1023, so the second
                // continues the sequences below instead of repeating the first.
                const unsigned k = unsigned(p * 512 + row * 8 + c);
                XmCell& cell = xm.patterns.back().at(row, c);
                if (k % 3 == 0) cell.note = uint8_t(k % 97);
                if (k % 5 == 0) cell.instrument = uint8_t(1 + k % 4);
                // 37 is odd, so 256 consecutive cells (32 rows) get 256 different bytes.
                cell.volume = uint8_t(k * 37 % 256);
                // Six columns are enough to meet all 36 effects: each row advances k by 8, so nine
                // rows pass through the multiples of four modulo 36, and neighbouring channels
                // fill the gaps. When an effect comes round 36 cells later, its parameter has
                // moved on by 20.
                if (c < 6) {
                    cell.effect = uint8_t(k % 36);
                    cell.parameter = uint8_t(k * 29 % 256);
                }
            }
        }
    }
    // No jump or break in the first rows, so the song gets to its later ones.
    for (uint16_t row = 0; row < 32; ++row)
        for (uint16_t c = 0; c < 8; ++c) {
            XmCell& cell = xm.patterns[0].at(row, c);
            // Effect 15 goes too, which keeps the header's speed and tempo through these rows. The
            // parameter stays, so the cell becomes an arpeggio. The first break left in this
            // pattern is cell 265, in row 33.
            if (cell.effect == 11 || cell.effect == 13 || cell.effect == 15) cell.effect = 0;
        }

    XmInstrument plain;
    plain.name = "plain";
    plain.samples.push_back(xmSample(300, false, 1, 0));
    // Mixes 8-bit and 16-bit samples in one instrument; with the type 1 loop of the plain one,
    // loop types 0 to 3 all occur.
    XmInstrument multi;
    multi.name = "multi";
    multi.samples.push_back(xmSample(200, true, 2, 12));
    multi.samples.push_back(xmSample(100, false, 0, -12));
    multi.samples.push_back(xmSample(51, true, 3, 0));
    XmInstrument empty;
    empty.name = "empty";
    empty.type = 1;
    XmInstrument marked;
    marked.name = "marked";
    marked.type = 2;
    marked.samples.push_back(xmSample(64, false, 1, 0));
    // Cells refer to instruments by position, counted from 1, so this order decides what they
    // play: cell 10 asks for number 3, the one without samples.
    xm.instruments = {plain, multi, empty, marked};
    return xm;
}

// More channels than the card's sixteen MIDI channels.
XmModule xmWide() {
    XmModule xm;
    xm.songName = "eighteen";
    xm.channels = 18;
    xm.orders = {0};
    xm.patterns.emplace_back(16, 18);
    // All eighteen notes, 36 to 53, start in the same row, so every channel is in use at once.
    for (uint16_t c = 0; c < 18; ++c) xm.patterns[0].at(0, c) = XmCell{.note = uint8_t(36 + c), .instrument = 1};
    XmInstrument tone;
    tone.name = "tone";
    tone.samples.push_back(xmSample(128, false, 1, 0));
    xm.instruments = {tone};
    return xm;
}

// The tag tells a reader how many channels to expect, so callers must pass a count that agrees
// with it; nothing here checks the pair.
ModModule modEffects(const char* tag, uint16_t channels) {
    ModModule mod;
    mod.title = "every effect";
    mod.tag = tag;
    for (int i = 0; i < 4; ++i) {
        modules::ModSample s;
        s.name = "sample";
        s.data = i % 2 ? modules::square(uint32_t(128 << i)) : modules::saw(uint32_t(128 << i));
        s.finetune = uint8_t(i * 5);
        s.volume = uint8_t(16 * i + 10);
        // The loop grows with the sample: for i = 1 it gets 64 and 128 in 256 bytes. The first
        // sample stays unlooped.
        if (i > 0) s.loopBytes(uint32_t(32 << i), uint32_t(64 << i));
        mod.samples.push_back(s);
    }
    mod.orders = {0, 1, 0};
    for (int p = 0; p < 2; ++p) {
        mod.patterns.emplace_back(channels);
        for (uint16_t row = 0; row < 64; ++row) {
            for (uint16_t c = 0; c < channels; ++c) {
                const unsigned k = unsigned(p * 64 * channels + row * channels + c);
                uint8_t effect = uint8_t(k % 16);
                uint8_t parameter = uint8_t(k * 29 % 256);
                // Effect 14 holds a subcommand in the high nibble. The general formula would give
                // these cells a low nibble of 6 each time, so both nibbles are built separately:
                // cell 62 gets 3 and 6, or 0x36.
                if (effect == 14) parameter = uint8_t((k / 16 % 16) << 4 | (k % 7));
                if (row < 32 && (effect == 11 || effect == 13 || effect == 15)) effect = 0;
                const uint8_t note = k % 3 == 0 ? uint8_t(12 + k % 84) : modules::NoNote;
                // Instrument numbers run from 1 to 5 with only four samples pushed, so some cells,
                // such as cell 4, name one past the last.
                mod.patterns.back().at(row, c) =
                    modules::modNote(note, k % 4 == 0 ? uint8_t(1 + k % 5) : 0, effect, parameter);
            }
        }
        // Sets speed 3 at the top of each pattern. It has to follow the loops, which would
        // overwrite it and strip effect 15 from the early rows.
        mod.patterns.back().at(0, 0) = modules::modNote(48, 1, 15, 3);
    }
    return mod;
}

// Every S3M command with changing parameters, skip markers in the order
// list, a pan table, AdLib and empty instruments, and 8/16-bit, stereo and
// looped samples.
modules::S3mModule s3mEffects() {
    modules::S3mModule s3m;
    s3m.title = "every command";
    s3m.speed = 3;
    s3m.tempo = 255;
    s3m.channelSettings = {0, 8, 1, 9, 16, 2, 10, 0x83};
    s3m.panTable = {0x20, 0x2F, 0x07, 0x28};
    s3m.orders = {0, 254, 1, 0, 255};
    for (int p = 0; p < 2; ++p) {
        s3m.patterns.emplace_back();
        for (uint16_t row = 0; row < 64; ++row) {
            for (uint16_t c = 0; c < 8; ++c) {
                const unsigned k = unsigned(p * 64 * 8 + row * 8 + c);
                uint8_t command = uint8_t(1 + k % 26);
                // Commands 2 and 3 are the order jump and the pattern break; blanking them lets
                // the first half of each pattern play through.
                if (row < 32 && (command == 2 || command == 3)) command = 0;
                modules::S3mCell& cell = s3m.patterns.back().at(row, c);
                // The note test comes first: cell 34 becomes a cut, but cell 51, divisible by both
                // 3 and 17, gets note 51.
                cell.note = k % 3 == 0 ? uint8_t(k % 96) : k % 17 == 0 ? modules::S3mNoteCut : modules::NoNote;
                cell.instrument = k % 4 == 0 ? uint8_t(1 + k % 5) : 0;
                // Reaches 65, one above the highest S3M volume of 64. Other cells leave the volume
                // unset, which differs from volume 0.
                if (k % 5 == 0) cell.volume = uint8_t(k % 70);
                cell.command = command;
                cell.parameter = uint8_t(k * 29 % 256);
            }
        }
        s3m.patterns.back().at(0, 0) = modules::S3mCell{48, 1, {}, 1, 3};
    }
    for (int i = 0; i < 5; ++i) {
        modules::S3mSample s;
        s.name = "sample";
        s.type = i == 3 ? 2 : i == 4 ? 0 : 1;
        s.sixteenBit = i == 1;
        // Only type 1 samples receive data. As 37 and 200 share no factor, all 200 values from
        // -100 to 99 appear before the pattern repeats.
        for (uint32_t j = 0; j < uint32_t(100 << i) && s.type == 1; ++j)
            s.values.push_back(int32_t((j * 37) % 200) - 100);
        if (i == 2) s.right = s.values;
        s.looped = i > 0;
        s.loopStart = 10;
        // Stays inside the data of the looped samples that have any: 160 of 200 values, then 320
        // of 400.
        s.loopEnd = uint32_t(80 << i);
        s.volume = uint8_t(16 * i + 10);
        s.c2Speed = uint32_t(8363 + 2000 * i);
        s3m.samples.push_back(s);
    }
    return s3m;
}

// Every IT command and volume column range with changing parameters, skip
// markers in the order list, instruments with envelopes and new-note
// actions, and plain, 16-bit, stereo and compressed samples.
modules::ItModule itEffects() {
    modules::ItModule it;
    it.title = "every command";
    it.flags = 1 | 4 | 8;
    it.speed = 3;
    it.tempo = 255;
    it.channelPans = {0, 64, 16, 48, 100, 32, 32 + 128, 20};
    it.orders = {0, 254, 1, 0, 255};
    for (int p = 0; p < 2; ++p) {
        it.patterns.emplace_back(p == 0 ? 64 : 32);
        for (uint16_t row = 0; row < it.patterns.back().rows; ++row) {
            for (uint16_t c = 0; c < 8; ++c) {
                const unsigned k = unsigned(p * 64 * 8 + row * 8 + c);
                uint8_t command = uint8_t(1 + k % 26);
                // The limit is 24 because the second pattern has only 32 rows; a limit of 32 would
                // leave it without a jump or break.
                if (row < 24 && (command == 2 || command == 3)) command = 0;
                modules::ItCell& cell = it.patterns.back().at(row, c);
                if (k % 3 == 0) cell.note = uint8_t(k % 120);
                // Later tests override earlier ones: cell 57 loses note 57 to 255, and cell 437,
                // divisible by both 19 and 23, ends as a fade.
                if (k % 19 == 0) cell.note = uint8_t(254 + k % 2);
                if (k % 23 == 0) cell.note = modules::ItNoteFade;
                if (k % 4 == 0) cell.instrument = uint8_t(1 + k % 4);
                if (k % 5 == 0) cell.volume = uint8_t(k % 213);
                cell.command = command;
                cell.parameter = uint8_t(k * 29 % 256);
            }
        }
        it.patterns.back().at(0, 0) = modules::ItCell{60, 1, {}, 1, 3};
    }
    for (int i = 0; i < 4; ++i) {
        modules::ItSample s;
        s.name = "sample";
        s.sixteenBit = i == 1;
        for (uint32_t j = 0; j < uint32_t(100 << i); ++j) s.values.push_back(int32_t((j * 37) % 200) - 100);
        if (i == 2) s.right = s.values;
        if (i == 3) {
            // Compresses the values filled in above, so it must follow that loop. This sample is
            // 8-bit and mono, as only i == 1 is wide and only i == 2 has a right side.
            s.compressed = modules::compressItSample(s.values, false, true);
            s.it215 = true;
        }
        s.looped = i > 0;
        s.pingPong = i == 2;
        s.loopStart = 10;
        s.loopEnd = uint32_t(80 << i);
        // The second sample carries both loops, and they overlap: sustain from 5 to 50, the
        // ordinary loop from 10 to 160.
        s.sustainLooped = i == 1;
        s.sustainStart = 5;
        s.sustainEnd = 50;
        s.volume = uint8_t(16 * i + 10);
        s.c5Speed = uint32_t(8363 + 2000 * i);
        it.samples.push_back(s);
    }
    for (uint8_t i = 0; i < 3; ++i) {
        modules::ItInstrumentData ins;
        ins.name = "instrument";
        ins.sample = uint8_t(1 + i);
        ins.newNoteAction = uint8_t(i + 1);
        ins.duplicateCheck = i;
        ins.duplicateAction = uint8_t(2 - i);
        ins.fadeout = uint16_t(64 << i);
        // The flags come to 1, 3 and 5: switched on in each instrument, with a loop added in the
        // second and a sustain loop in the third. Nodes are value first, then tick, and the ticks
        // must rise.
        ins.volumeEnvelope = {uint8_t(1 | 2 * i), {{64, 0}, {20, 5}, {40, 9}, {0, 20}}, 1, 2, 0, 1};
        ins.panEnvelope = {1 | 4, {{-32, 0}, {32, 6}}, 0, 0, 0, 1};
        ins.pitchEnvelope = {1, {{0, 0}, {12, 3}, {-12, 8}}, 0, 0, 0, 0};
        it.instruments.push_back(ins);
    }
    return it;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orlo_fuzz_seeds DIRECTORY\n");
        return 2;
    }
    const std::string directory = argv[1];
    // The first failure ends the run with code 1; files written before it stay, and later ones are
    // not attempted.
    try {
        modules::writeModuleFile(directory + "/seed-effects.xm", modules::buildXm(xmEffects()));
        modules::writeModuleFile(directory + "/seed-eighteen.xm", modules::buildXm(xmWide()));
        modules::writeModuleFile(directory + "/seed-effects.mod", modules::buildMod(modEffects("M.K.", 4)));
        modules::writeModuleFile(directory + "/seed-6chn.mod", modules::buildMod(modEffects("6CHN", 6)));
        modules::writeModuleFile(directory + "/seed-8chn.mod", modules::buildMod(modEffects("8CHN", 8)));
        modules::writeModuleFile(directory + "/seed-flt8.mod", modules::buildMod(modEffects("FLT8", 8)));
        modules::writeModuleFile(directory + "/seed-effects.s3m", modules::buildS3m(s3mEffects()));
        modules::writeModuleFile(directory + "/seed-effects.it", modules::buildIt(itEffects()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orlo_fuzz_seeds: %s\n", error.what());
        return 1;
    }
    return 0;
}
