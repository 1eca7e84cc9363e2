// Impulse Tracker commands, envelopes and new-note actions played tick by
// tick on tiny IT songs, checked by what reaches the card. Pitches are S3M
// periods, four units per period of the note table at C5 speed 8363 (C-5 is
// 1712, the table's 428), so a slide of n units moves the channel's period
// offset by n / 4. Volumes reach the card by the linear law: the level is
// 127 x the square root of the volume's share of full.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "card/card.h"
#include "playback/playback.h"
#include "song/song.h"
#include "support/card_trace.h"
#include "support/modules.h"
#include "support/playback_fixture.h"

namespace {

using modules::ItCell;
using modules::ItInstrumentData;
using modules::ItModule;
using modules::ItSample;
using Ints = std::vector<int>;

constexpr uint8_t A = 1, C = 3, D = 4, E = 5, F = 6, H = 8, I = 9, M = 13, N = 14, P = 16, S = 19, T = 20,
                  V = 22, W = 23, X = 24;
constexpr uint8_t SampleVolume = 32;
constexpr uint8_t C5 = 60;
// The model's notes of C-5 and D-5.
constexpr uint8_t KeyC5 = 48;
constexpr uint8_t KeyD5 = 50;

ItCell note(uint8_t n, uint8_t instrument = 1, uint8_t command = 0, uint8_t parameter = 0) {
    return ItCell{n, instrument, {}, command, parameter};
}
ItCell command(uint8_t letter, uint8_t parameter) { return ItCell{{}, {}, {}, letter, parameter}; }

ItSample tone() {
    ItSample s;
    s.name = "tone";
    s.values = std::vector<int32_t>(64, 40);
    s.looped = true;
    s.loopEnd = 64;
    s.volume = SampleVolume;
    return s;
}

// Two channels (left, right), one pattern, one looped tone of volume 32,
// speed 4, Amiga slides.
ItModule song() {
    ItModule m;
    m.channelPans = {0, 64};
    m.orders = {0};
    m.patterns.emplace_back();
    m.samples = {tone()};
    m.speed = 4;
    return m;
}

// The same with instruments: instrument 1 plays sample 1 on every note.
ItModule instrumentSong(const ItInstrumentData& instrument) {
    ItModule m = song();
    m.flags = 1 | 4;
    m.instruments = {instrument};
    return m;
}

uint8_t linear(double share) { return uint8_t(std::lround(127.0 * std::sqrt(share))); }

class ItEffects : public PlaybackFixture {
protected:
    void begin(ItModule m, bool panning = false) {
        // Channel 1 in use, so that both channels play.
        m.patterns[0].at(63, 1).volume = 64;
        if (panning) PlayerFlags |= PanSelect;
        loadIt(m);
        start();
        take();
        level_ = -1;
    }

    int volume() { return channel(0).channelVolume; }
    int offset() { return channel(0).periodOffset; }
    int vibrato() { return channel(0).vibratoOffset; }
    int tremor() { return channel(0).tremoloOffset; }

    // The level channel 0's volume controller carries after each tick (the
    // last one sent), and every message of the ticks for other checks.
    Ints levels(unsigned count) {
        Ints out;
        for (unsigned i = 0; i < count; ++i) {
            tick();
            CardMessages sent = take();
            const CardMessages flushed = flushNow();
            sent.insert(sent.end(), flushed.begin(), flushed.end());
            all_.insert(all_.end(), sent.begin(), sent.end());
            for (const CardMessage& m : controllers(sent, 7)) {
                if (m.bytes[0] == 0xB0) level_ = m.bytes[2];
            }
            out.push_back(level_);
        }
        return out;
    }

    // Channel 0's note-ons and note-offs, in order, as "+key" and "-key".
    std::vector<std::string> notes(unsigned ticksToRun) {
        std::vector<std::string> out;
        for (unsigned i = 0; i < ticksToRun; ++i) {
            tick();
            CardMessages sent = take();
            CardMessages more = flushNow();
            sent.insert(sent.end(), more.begin(), more.end());
            for (const CardMessage& m : sent) {
                if (m.host || m.bytes.size() < 3) continue;
                if (m.bytes[0] == 0x90) out.push_back("+" + std::to_string(m.bytes[1]) + "@" + std::to_string(i));
                if (m.bytes[0] == 0x80) out.push_back("-" + std::to_string(m.bytes[1]) + "@" + std::to_string(i));
            }
        }
        return out;
    }

    int level_ = -1;
    CardMessages all_;
};

// ---------------------------------------------------------------- volume

TEST_F(ItEffects, VolumeSlidesFollowItsRules) {
    struct Case {
        uint8_t parameter;
        Ints volumes;  // the row tick, then three inner ticks
    };
    const Case cases[] = {
        {0x20, {32, 34, 36, 38}},  // up on the inner ticks
        {0x03, {32, 29, 26, 23}},  // down on the inner ticks
        {0x2F, {34, 34, 34, 34}},  // fine up on the row tick
        {0xF3, {29, 29, 29, 29}},  // fine down
        {0xFF, {47, 47, 47, 47}},  // both F: fine up by 15
        {0x0F, {32, 17, 2, 0}},    // D0F slides down by 15
        {0xF0, {32, 47, 62, 64}},  // DF0 slides up by 15
        {0x23, {32, 32, 32, 32}},  // both nibbles: nothing, unlike S3M
    };
    for (const Case& c : cases) {
        ItModule m = song();
        m.patterns[0].at(0, 0) = note(C5, 1, D, c.parameter);
        begin(m);
        EXPECT_EQ(perTick(4, [&] { return volume(); }), c.volumes) << std::hex << int(c.parameter);
        finishSong();
    }
}

TEST_F(ItEffects, EachVolumeSlideKeepsItsOwnMemory) {
    ItModule m = song();
    m.patterns[0].at(0, 0) = note(C5, 1, D, 0x02);
    m.patterns[0].at(1, 0) = command(E, 0x01);  // another memory
    m.patterns[0].at(2, 0) = command(D, 0x00);  // D's own: down 2 again
    m.patterns[0].at(3, 0) = command(N, 0x00);  // N has none yet: nothing
    begin(m);
    EXPECT_EQ(perTick(16, [&] { return volume(); }),
              (Ints{32, 30, 28, 26, 26, 26, 26, 26, 26, 24, 22, 20, 20, 20, 20, 20}));
}

TEST_F(ItEffects, ArpeggioKeepsItsOwnMemoryUnlikeS3m) {
    ItModule m = song();
    m.patterns[0].at(0, 0) = note(C5, 1, 10, 0x47);
    m.patterns[0].at(1, 0) = command(D, 0x01);
    m.patterns[0].at(2, 0) = command(10, 0x00);  // J's own 47, not D's 01
    begin(m);
    ticks(8);
    // C-5, E-5 (339) and G-5 (285) by the table, less C-5's 428.
    EXPECT_EQ(perTick(4, [&] { return offset(); }), (Ints{0, 339 - 428, 285 - 428, 0}));
}

TEST_F(ItEffects, ChannelSampleAndInstrumentVolumesScaleTheLevelSent) {
    struct Case {
        const char* what;
        uint8_t channelVolume, sampleGlobal, instrumentGlobal;
        std::optional<uint8_t> m;
        double share;
    };
    const Case cases[] = {
        {"full", 64, 64, 128, {}, 32.0 / 64},
        {"the header's channel volume", 32, 64, 128, {}, 16.0 / 64},
        {"M sets it", 64, 64, 128, 16, 8.0 / 64},
        {"the sample's global volume", 64, 16, 128, {}, 8.0 / 64},
        {"the instrument's global volume", 64, 64, 64, {}, 16.0 / 64},
    };
    for (const Case& c : cases) {
        ItInstrumentData ins;
        ins.globalVolume = c.instrumentGlobal;
        ItModule m = instrumentSong(ins);
        m.channelVolumes = {c.channelVolume, 64};
        m.samples[0].globalVolume = c.sampleGlobal;
        m.patterns[0].at(0, 0) = c.m ? note(C5, 1, M, *c.m) : note(C5);
        begin(m);
        EXPECT_EQ(levels(1), (Ints{linear(c.share)})) << c.what;
        finishSong();
    }
}

TEST_F(ItEffects, ChannelAndGlobalVolumeSlides) {
    ItModule m = song();
    m.patterns[0].at(0, 0) = note(C5, 1, N, 0x08);
    m.patterns[0].at(1, 0) = command(V, 0x40);
    m.patterns[0].at(2, 0) = command(W, 0x04);
    m.patterns[0].at(3, 0) = command(W, 0x8F);  // fine up 8
    begin(m);
    // Channel volume 64 less 8 a tick, three inner ticks: 40; the level is
    // the note's 32 scaled by it.
    EXPECT_EQ(levels(4), (Ints{linear(0.5), linear(0.5 * 56 / 64), linear(0.5 * 48 / 64), linear(0.5 * 40 / 64)}));
    tick();
    EXPECT_EQ(globalVolume, 64) << "V40 is half of IT's 128";
    ticks(3);
    ticks(4);
    EXPECT_EQ(globalVolume, 52) << "W04: four less on each inner tick";
    tick();
    EXPECT_EQ(globalVolume, 60) << "W8F: eight more once";
}

// ---------------------------------------------------------------- pitch

TEST_F(ItEffects, PortamentoInPeriodsOrInSemitoneSteps) {
    struct Case {
        const char* what;
        bool linearSlides;
        uint8_t command, parameter;
        Ints offsets;
    };
    const Case cases[] = {
        {"E01 down, four units a tick", false, E, 0x01, {0, 1, 2, 3}},
        {"F02 up", false, F, 0x02, {0, -2, -4, -6}},
        {"FF4 fine up once", false, F, 0xF4, {-4, -4, -4, -4}},
        {"EE8 extra fine down, a unit", false, E, 0xE8, {2, 2, 2, 2}},
    };
    for (const Case& c : cases) {
        ItModule m = song();
        if (c.linearSlides) m.flags |= 8;
        m.patterns[0].at(0, 0) = note(C5, 1, c.command, c.parameter);
        begin(m);
        EXPECT_EQ(perTick(4, [&] { return offset(); }), c.offsets) << c.what;
        finishSong();
    }
}

TEST_F(ItEffects, LinearSlidesMoveBySixtyFourthsOfASemitone) {
    struct Case {
        const char* what;
        uint8_t command, parameter;
        double semitonesPerTick;  // on the inner ticks
        double onTheRowTick;
    };
    const double semitone = pitchBendScale * std::log(2.0) / 12.0;
    const Case cases[] = {
        {"F10: 64 steps, a semitone up a tick", F, 0x10, 1.0, 0.0},
        {"E08: half a semitone down", E, 0x08, -0.5, 0.0},
        {"FF8: 32 steps up once", F, 0xF8, 0.0, 0.5},
    };
    for (const Case& c : cases) {
        ItModule m = song();
        m.flags |= 8;
        m.patterns[0].at(0, 0) = note(C5);
        m.patterns[0].at(1, 0) = command(c.command, c.parameter);
        begin(m);
        Ints bends;
        for (int k = 0; k < 7; ++k) {
            tick();
            const CardMessages sent = withStatus(flushNow(), 0xE0);
            bends.push_back(sent.empty() ? bends.back() : sent.back().bytes[1] | sent.back().bytes[2] << 7);
        }
        // The card is sent the period in whole units of the note table: within
        // one of C-5's 428.
        const double unit = pitchBendScale / 428.0;
        EXPECT_NEAR(bends[4] - bends[3], c.onTheRowTick * semitone, unit) << c.what;
        for (int k = 5; k < 7; ++k)
            EXPECT_NEAR(bends[k] - bends[k - 1], c.semitonesPerTick * semitone, unit)
                << c.what << " tick " << k << ": " << testing::PrintToString(bends);
        finishSong();
    }
}

TEST_F(ItEffects, VibratoIsHalfTheS3mDepthUnlessTheOldEffectsAreOn) {
    // A square wave (S32) swings a full 512 of the sine table's scale: H48
    // is 8 x 8 units with the old effects (as in S3M), 8 x 4 without, and
    // only without them does the row tick play it.
    struct Case {
        bool oldEffects;
        Ints offsets;
    };
    const Case cases[] = {{false, {8, 8, 8, 8}}, {true, {0, 16, 16, 16}}};
    for (const Case& c : cases) {
        ItModule m = song();
        if (c.oldEffects) m.flags |= 16;
        m.patterns[0].at(0, 0) = command(S, 0x32);
        m.patterns[0].at(1, 0) = note(C5, 1, H, 0x48);
        begin(m);
        ticks(4);
        EXPECT_EQ(perTick(4, [&] { return vibrato(); }), c.offsets) << c.oldEffects;
        finishSong();
    }
}

TEST_F(ItEffects, TremorCountsTicksAsTheOldEffectsFlagSays) {
    struct Case {
        bool oldEffects;
        Ints offsets;
    };
    // I21: on 2 and off 1 tick in IT's own rule, 3 and 2 with the old effects.
    const Case cases[] = {{false, {0, 0, -64, 0, 0, -64, 0, 0}}, {true, {0, 0, 0, -64, -64, 0, 0, 0}}};
    for (const Case& c : cases) {
        ItModule m = song();
        m.speed = 8;
        if (c.oldEffects) m.flags |= 16;
        m.patterns[0].at(0, 0) = note(C5, 1, I, 0x21);
        begin(m);
        EXPECT_EQ(perTick(8, [&] { return tremor(); }), c.offsets) << c.oldEffects;
        finishSong();
    }
}

// ---------------------------------------------------------------- volume column

TEST_F(ItEffects, TheVolumeColumnsRanges) {
    struct Case {
        const char* what;
        uint8_t value;
        bool pitch;  // measure the period offset instead of the volume
        Ints values;
    };
    const Case cases[] = {
        {"set 40", 40, false, {40, 40, 40, 40}},
        {"fine up 3", 68, false, {35, 35, 35, 35}},
        {"fine down 3", 78, false, {29, 29, 29, 29}},
        {"up 2 on the inner ticks", 87, false, {32, 34, 36, 38}},
        {"down 2", 97, false, {32, 30, 28, 26}},
        {"portamento down 1: as E04", 106, true, {0, 4, 8, 12}},
        {"portamento up 1: as F04", 116, true, {0, -4, -8, -12}},
    };
    for (const Case& c : cases) {
        ItModule m = song();
        m.patterns[0].at(0, 0) = note(C5);
        m.patterns[0].at(0, 0).volume = c.value;
        begin(m);
        EXPECT_EQ(perTick(4, [&] { return c.pitch ? offset() : volume(); }), c.values) << c.what;
        finishSong();
    }
}

TEST_F(ItEffects, TheVolumeColumnsPanAndTonePortamento) {
    ItModule m = song();
    m.patterns[0].at(0, 0) = note(C5);
    m.patterns[0].at(0, 0).volume = 128 + 64;  // pan right
    // D-5 by tone portamento at speed 16 (value 197): 64 units, 16 table
    // units a tick, up to D-5's 381.
    m.patterns[0].at(1, 0) = ItCell{62, {}, 197, 0, 0};
    begin(m, true);
    tick();
    CardMessages pans = controllers(take(), 10);
    ASSERT_FALSE(pans.empty());
    EXPECT_EQ(pans.back(), midiMessage({0xB0, 10, panLevels[17]}));
    ticks(3);
    EXPECT_EQ(perTick(4, [&] { return offset(); }), (Ints{0, -16, -32, 381 - 428}));
}

// ---------------------------------------------------------------- pans

TEST_F(ItEffects, PanCommandsAndSlides) {
    struct Case {
        const char* what;
        std::vector<ItCell> rows;  // rows 0 and 1 of channel 0
        std::vector<uint8_t> levels;  // pan controller values sent, in order
    };
    // Pans 0..255 reach the card as panLevels[pan x 100 / 1417]; X40 is 64 (index 4).
    const Case cases[] = {
        {"X: 0..255", {command(X, 0xC0), command(X, 0xFF)}, {panLevels[13], panLevels[17]}},
        {"S8: sixteenths", {command(S, 0x80), command(S, 0x8F)}, {panLevels[0], panLevels[17]}},
        {"P04: right by 4 of 64 on each inner tick", {command(X, 0x40), command(P, 0x04)},
         {panLevels[4], panLevels[5], panLevels[6], panLevels[7]}},
        {"P20: left", {command(X, 0x40), command(P, 0x20)}, {panLevels[4], panLevels[3], panLevels[2]}},
        {"PF2: fine right once", {command(X, 0x40), command(P, 0xF2)}, {panLevels[4], panLevels[5]}},
        {"P2F: fine left once", {command(X, 0x40), command(P, 0x2F)}, {panLevels[4], panLevels[3]}},
    };
    for (const Case& c : cases) {
        ItModule m = song();
        m.channelPans = {32, 64};
        m.patterns[0].at(0, 0) = c.rows[0];
        m.patterns[0].at(1, 0) = c.rows[1];
        begin(m, true);
        std::vector<uint8_t> sent;
        for (int k = 0; k < 8; ++k) {
            tick();
            CardMessages messages = take();
            const CardMessages flushed = flushNow();
            messages.insert(messages.end(), flushed.begin(), flushed.end());
            for (const CardMessage& message : controllers(messages, 10)) {
                if (message.bytes[0] == 0xB0) sent.push_back(message.bytes[2]);
            }
        }
        EXPECT_EQ(sent, c.levels) << c.what;
        finishSong();
    }
}

TEST_F(ItEffects, ThePanEnvelopeMovesThePanWithinItsRoom) {
    // From the centre (32 of 64) the envelope's +32 reaches the right, -32 the left.
    ItInstrumentData ins;
    ins.panEnvelope = {1, {{32, 0}, {-32, 2}}, 0, 0, 0, 0};
    ItModule m = instrumentSong(ins);
    m.channelPans = {32, 64};
    m.patterns[0].at(0, 0) = note(C5);
    begin(m, true);
    std::vector<uint8_t> sent;
    for (int k = 0; k < 3; ++k) {
        tick();
        for (const CardMessage& message : controllers(take(), 10)) {
            if (message.bytes[0] == 0xB0) sent.push_back(message.bytes[2]);
        }
    }
    EXPECT_EQ(sent, (std::vector<uint8_t>{panLevels[17], panLevels[9], panLevels[0]}));
}

// ---------------------------------------------------------------- S commands

TEST_F(ItEffects, RowAndNoteTimingCommands) {
    struct Case {
        const char* what;
        ItCell cell;  // row 0, channel 0
        std::vector<std::string> notes;  // over 12 ticks; row 1 strikes D-5, which cuts C-5
    };
    const Case cases[] = {
        {"plain", note(C5), {"+48@0", "-48@4", "+50@4"}},
        {"SD2: the note on tick 2", note(C5, 1, S, 0xD2), {"+48@2", "-48@4", "+50@4"}},
        {"S62: the row runs two ticks more", note(C5, 1, S, 0x62), {"+48@0", "-48@6", "+50@6"}},
        {"SE1: the row plays twice", note(C5, 1, S, 0xE1), {"+48@0", "-48@8", "+50@8"}},
    };
    for (const Case& c : cases) {
        ItModule m = song();
        m.patterns[0].at(0, 0) = c.cell;
        m.patterns[0].at(1, 0) = note(62);
        begin(m);
        EXPECT_EQ(notes(12), c.notes) << c.what;
        finishSong();
    }
}

// ---------------------------------------------------------------- sample offset

TEST_F(ItEffects, SampleOffsetsTakeSaxsHighPart) {
    struct Case {
        const char* what;
        std::optional<uint8_t> high;
        uint32_t frames;
    };
    const Case cases[] = {{"O02", {}, 2 * 256}, {"SA1, then O02", 1, 65536 + 2 * 256}};
    for (const Case& c : cases) {
        ItModule m = song();
        if (c.high) m.patterns[0].at(0, 0) = command(S, uint8_t(0xA0 | *c.high));
        m.patterns[0].at(1, 0) = note(C5, 1, 15, 0x02);
        begin(m);
        ticks(5);
        const CardMessages aliases = hostCommands(take(), SampleAliasWrite);
        ASSERT_EQ(aliases.size(), 1u) << c.what;
        // The start: four 7-bit groups after the command byte and two 14-bit numbers.
        const std::vector<uint8_t>& b = aliases[0].bytes;
        const uint32_t start = b[5] | b[6] << 7 | b[7] << 14 | uint32_t(b[8]) << 21;
        EXPECT_EQ(start, c.frames * 16) << c.what << " (sixteenths of a frame)";
        finishSong();
    }
}

// ---------------------------------------------------------------- positions and tempo

TEST_F(ItEffects, BreaksGiveTheRowInHexAndTempoSlides) {
    ItModule m = song();
    m.patterns.emplace_back();
    m.orders = {0, 1};
    m.tempo = 100;
    m.patterns[0].at(0, 0) = command(C, 0x12);
    m.patterns[1].at(18, 0) = command(T, 0x05);
    m.patterns[1].at(19, 0) = command(T, 0x12);
    begin(m);
    ticks(4);
    tick();
    EXPECT_EQ(orderIndex, 1);
    EXPECT_EQ(currentRow, 19) << "row 0x12 is 18, and the next row is 19";
    ticks(3);
    EXPECT_NEAR(tickThreshold, 59659.0 / 85, 1.0) << "T05: five less on each inner tick";
    ticks(4);
    EXPECT_NEAR(tickThreshold, 59659.0 / 91, 1.0) << "T12: two more on each inner tick";
}

// ---------------------------------------------------------------- notes, envelopes, fadeout

TEST_F(ItEffects, NoteOffCutAndFadeEndASampleWithoutInstrument) {
    for (const uint8_t ending : {modules::ItNoteOff, modules::ItNoteCut, modules::ItNoteFade}) {
        ItModule m = song();
        m.patterns[0].at(0, 0) = note(C5);
        m.patterns[0].at(1, 0) = ItCell{ending, {}, {}, 0, 0};
        begin(m);
        EXPECT_EQ(notes(8), (std::vector<std::string>{"+48@0", "-48@4"})) << int(ending);
        finishSong();
    }
}

TEST_F(ItEffects, TheVolumeEnvelopeHoldsItsSustainLoopUntilNoteOff) {
    ItInstrumentData ins;
    // 64 at tick 0, 32 at 2 and 4 (the sustain loop from node 1 to 2), 0 at 8.
    ins.volumeEnvelope = {1 | 4, {{64, 0}, {32, 2}, {32, 4}, {0, 8}}, 0, 0, 1, 2};
    ItModule m = instrumentSong(ins);
    m.samples[0].volume = 64;
    m.patterns[0].at(0, 0) = note(C5);
    m.patterns[0].at(2, 0) = ItCell{modules::ItNoteOff, {}, {}, 0, 0};
    begin(m);
    // Ticks 0..4, then back to 2 while held: 2, 3, 4, 2, 3 ... ; released
    // on tick 8 at envelope tick 3: on through 4 to 8, where it ends at 0.
    const auto share = [](int envelope) { return linear(envelope / 64.0); };
    EXPECT_EQ(levels(8), (Ints{share(64), share(48), share(32), share(32), share(32), share(32), share(32),
                               share(32)}));
    EXPECT_EQ(levels(7), (Ints{share(32), share(32), share(32), share(24), share(16), share(8), share(0)}));
    EXPECT_EQ(withStatus(all_, 0x80), (CardMessages{midiMessage({0x80, KeyC5, 0})})) << "ended at the envelope's 0";
}

TEST_F(ItEffects, FadeoutFollowsNoteOffWithoutAVolumeEnvelope) {
    ItInstrumentData ins;
    ins.fadeout = 256;  // a quarter of 1024 a tick
    ItModule m = instrumentSong(ins);
    m.samples[0].volume = 64;
    m.patterns[0].at(0, 0) = note(C5);
    m.patterns[0].at(1, 0) = ItCell{modules::ItNoteOff, {}, {}, 0, 0};
    begin(m);
    EXPECT_EQ(levels(4), (Ints{127, 127, 127, 127})) << "held: no fade";
    EXPECT_EQ(levels(4), (Ints{linear(0.75), linear(0.5), linear(0.25), 0}));
    EXPECT_EQ(withStatus(all_, 0x80), (CardMessages{midiMessage({0x80, KeyC5, 0})}));
}

TEST_F(ItEffects, APitchEnvelopeBendsInHalfSemitones) {
    ItInstrumentData ins;
    ins.pitchEnvelope = {1, {{0, 0}, {4, 2}}, 0, 0, 0, 0};
    ItModule m = instrumentSong(ins);
    m.patterns[0].at(0, 0) = note(C5);
    begin(m);
    Ints bends;
    for (int k = 0; k < 3; ++k) {
        tick();
        const CardMessages sent = withStatus(flushNow(), 0xE0);
        bends.push_back(sent.empty() ? -1 : sent.back().bytes[1] | sent.back().bytes[2] << 7);
    }
    // Two semitones at the envelope's end, one on the way.
    const double semitone = pitchBendScale * std::log(2.0) / 12.0;
    ASSERT_NE(bends[0], -1);
    EXPECT_NEAR(bends[1] - bends[0], semitone, 1.5);
    EXPECT_NEAR(bends[2] - bends[0], 2 * semitone, 1.5);
}

// ---------------------------------------------------------------- new-note actions

TEST_F(ItEffects, NewNoteActionsLeaveTheOldNoteAsTheySay) {
    struct Case {
        const char* what;
        uint8_t action;
        std::vector<std::string> notes;
    };
    // The second note on row 1 (tick 4). A fadeout of 128 a tick releases a
    // note in 8 ticks; left sounding, it plays a third of them and one more:
    // ticks 4 to 6.
    const Case cases[] = {
        {"cut", 0, {"+48@0", "-48@4", "+50@4"}},
        {"continue", 1, {"+48@0", "+50@4"}},
        {"note off", 2, {"+48@0", "+50@4", "-48@6"}},
        {"fade", 3, {"+48@0", "+50@4", "-48@6"}},
    };
    for (const Case& c : cases) {
        ItInstrumentData ins;
        ins.newNoteAction = c.action;
        ins.fadeout = 128;
        ItModule m = instrumentSong(ins);
        m.patterns[0].at(0, 0) = note(C5);
        m.patterns[0].at(1, 0) = note(62);
        begin(m);
        EXPECT_EQ(notes(12), c.notes) << c.what;
        finishSong();
    }
}

TEST_F(ItEffects, ANoteLetGoByItsActionEndsWhereItsVolumeEnvelopeDoes) {
    struct Case {
        const char* what;
        uint8_t lastValue;
        uint16_t fadeout;
        std::vector<std::string> notes;
    };
    // Held at tick 0 by its sustain loop; let go on tick 4 it would play the
    // envelope's ticks 0 to 4: a release of 5 ticks where the last value is
    // 0, sounding 5 / 3 + 1 = 2 of them (ticks 4 and 5). Otherwise the
    // fadeout follows: 1024 in two ticks of 512 more, 7 / 3 + 1 = 3.
    const Case cases[] = {
        {"the envelope ends at 0", 0, 0, {"+48@0", "+50@4", "-48@5"}},
        {"then the fadeout", 32, 512, {"+48@0", "+50@4", "-48@6"}},
        {"no fadeout: it sounds on", 32, 0, {"+48@0", "+50@4"}},
    };
    for (const Case& c : cases) {
        ItInstrumentData ins;
        ins.newNoteAction = 2;
        ins.fadeout = c.fadeout;
        ins.volumeEnvelope = {1 | 4, {{64, 0}, {int8_t(c.lastValue), 4}}, 0, 0, 0, 0};
        ItModule m = instrumentSong(ins);
        m.patterns[0].at(0, 0) = note(C5);
        m.patterns[0].at(1, 0) = note(62);
        begin(m);
        EXPECT_EQ(notes(14), c.notes) << c.what;
        finishSong();
    }
}

TEST_F(ItEffects, TheDuplicateCheckActsOnTheNoteLeftSounding) {
    struct Case {
        const char* what;
        uint8_t check, action;
        std::vector<std::string> notes;
    };
    // Continue as the new-note action: C-5, D-5 and E-5 of one sample and
    // instrument, each new note checked against the one left sounding (a
    // channel keeps one: E-5 leaving D-5 ends C-5).
    const Case cases[] = {
        {"no check", 0, 0, {"+48@0", "+50@4", "-48@8", "+52@8"}},
        {"same sample, cut", 2, 0, {"+48@0", "-48@4", "+50@4", "-50@8", "+52@8"}},
        {"same instrument, fade", 3, 2, {"+48@0", "+50@4", "-48@6", "+52@8", "-50@10"}},
    };
    for (const Case& c : cases) {
        ItInstrumentData ins;
        ins.newNoteAction = 1;
        ins.duplicateCheck = c.check;
        ins.duplicateAction = c.action;
        ins.fadeout = 128;
        ItModule m = instrumentSong(ins);
        m.patterns[0].at(0, 0) = note(C5);
        m.patterns[0].at(1, 0) = note(62);
        m.patterns[0].at(2, 0) = note(64);
        begin(m);
        EXPECT_EQ(notes(12), c.notes) << c.what;
        finishSong();
    }
}

TEST_F(ItEffects, PastNoteAndActionCommands) {
    struct Case {
        const char* what;
        uint8_t parameter;
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {"S73 with the first note: it is cut by the next", 0x73, {"+48@0", "-48@4", "+50@4"}},
        {"S70 with the second: the past note is cut", 0x70, {"+48@0", "-48@4", "+50@4"}},
        {"S71 with the second: the past note is let go", 0x71, {"+48@0", "+50@4", "-48@6"}},
    };
    for (const Case& c : cases) {
        ItInstrumentData ins;
        ins.newNoteAction = 1;
        ins.fadeout = 128;
        ItModule m = instrumentSong(ins);
        const bool first = c.parameter == 0x73;
        m.patterns[0].at(0, 0) = first ? note(C5, 1, S, c.parameter) : note(C5);
        m.patterns[0].at(1, 0) = first ? note(62) : note(62, 1, S, c.parameter);
        begin(m);
        EXPECT_EQ(notes(12), c.notes) << c.what;
        finishSong();
    }
}

TEST_F(ItEffects, TheInstrumentsTablePicksSampleAndNote) {
    ItInstrumentData ins;
    for (uint8_t n = 0; n < 120; ++n) ins.keyboard.push_back({n, 1});
    ins.keyboard[C5] = {62, 2};  // C-5 plays sample 2 at D-5
    ins.keyboard[61] = {61, 0};  // C#5 plays nothing
    ItModule m = instrumentSong(ins);
    m.samples.push_back(tone());
    m.patterns[0].at(0, 0) = note(C5);
    m.patterns[0].at(1, 0) = note(61);
    begin(m);
    EXPECT_EQ(notes(8), (std::vector<std::string>{"+50@0"}));
    EXPECT_EQ(channel(0).instrumentNumber, 2);
}

// ---------------------------------------------------------------- names

TEST_F(ItEffects, TheScreenNamesItsOwnCommands) {
    struct Case {
        uint8_t letter, parameter;
        const char* name;
    };
    const Case cases[] = {
        {M, 0x20, " Set chan volume "}, {N, 0x01, " Chan vol slide  "}, {W, 0x01, " Global vol slide"},
        {T, 0x05, " Tempo slide     "}, {S, 0x62, " S:Fine pat delay"}, {S, 0x91, "!S:Sound control "},
        {A, 0x03, " Set Speed       "},
    };
    for (const Case& c : cases) {
        ItModule m = song();
        m.patterns[0].at(0, 0) = command(c.letter, c.parameter);
        begin(m);
        tick();
        EXPECT_EQ(text(60, 3, 17), c.name) << char('A' + c.letter - 1);
        finishSong();
    }
}

}  // namespace
