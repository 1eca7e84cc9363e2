// The channel effects' own arithmetic on a bare channel record: rounding,
// effect memories, the resets when an effect ends, and multi retrig.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "playback/playback.h"
#include "song/song.h"

namespace {

// Value-initialises the record before the reset, so a field that resetChannelState leaves alone
// still starts from a known value and not from stack garbage.
ChannelState freshChannel() {
    ChannelState ch{};
    resetChannelState(ch);
    return ch;
}

// Only the last two fields carry a case's values. The note is NoNote and the two fields between
// are zero, so whatever storeEffectMemory changes comes from the effect and its parameter.
PatternCell effectCell(uint8_t effect, uint8_t parameter) {
    return PatternCell{NoNote, 0, 0, effect, parameter};
}

// The negative halves catch the usual shortcut of adding 128 and shifting right: -384 / 256 is
// -1.5 and must give -2, where the shortcut gives -1. The inputs 32767 and -32768 must come out as
// 128 and -128, so the rounding step may not wrap in 16 bits.
TEST(RoundDiv256, RoundsHalvesAwayFromZero) {
    const struct {
        int16_t in, out;
    } cases[] = {
        {0, 0},     {127, 0},     {128, 1},        {-127, 0},      {-128, -1}, {-384, -2},
        {383, 1},   {384, 2},     {2940, 11},      {-2940, -11},   {32767, 128}, {-32768, -128},
    };
    for (const auto& c : cases) EXPECT_EQ(roundDiv256(c.in), c.out) << c.in;
}

TEST(EffectMemory, KeepsWholeParametersAndNibbles) {
    struct Case {
        uint8_t effect;
        std::vector<uint8_t> parameters;  // given in successive rows
        // A pointer to member lets one loop check a different field for each case.
        uint8_t ChannelState::*field;
        uint8_t expected;
    };
    const Case cases[] = {
        {1, {0x10, 0x03}, &ChannelState::portaUpSpeed, 0x03},
        {2, {0x22}, &ChannelState::portaDownSpeed, 0x22},
        {3, {0x20, 0x00}, &ChannelState::tonePortaSpeed, 0x20},
        {5, {0x0A}, &ChannelState::tonePortaSlideParam, 0x0A},
        {6, {0x30}, &ChannelState::vibratoSlideParam, 0x30},
        {9, {0x12, 0x00}, &ChannelState::sampleOffsetParam, 0x12},
        {10, {0x21, 0x00}, &ChannelState::volumeSlideParam, 0x21},
        // Per nibble: a zero nibble keeps what was there.
        {4, {0x4F, 0x06}, &ChannelState::vibratoParam, 0x46},
        {4, {0x4F, 0x80}, &ChannelState::vibratoParam, 0x8F},
        {7, {0x88, 0x03, 0x00}, &ChannelState::tremoloParam, 0x83},
        {27, {0x83, 0x05}, &ChannelState::retrigParam, 0x85},
        {27, {0x03}, &ChannelState::retrigParam, 0x03},
    };
    for (const Case& c : cases) {
        ChannelState ch = freshChannel();
        // The record is kept across the parameters, so later ones meet what earlier ones stored.
        // Effect 3 with 0x20 then 0x00 stays at 0x20, as a zero recalls. Effect 4 with 0x4F then
        // 0x06 keeps the high 4 and takes the low 6, giving 0x46.
        for (uint8_t p : c.parameters) storeEffectMemory(ch, effectCell(c.effect, p));
        EXPECT_EQ(ch.*c.field, c.expected) << "effect " << int(c.effect);
    }
}

TEST(EffectMemory, EffectsWithoutMemoryLeaveEveryMemoryAlone) {
    for (uint8_t effect : {0, 8, 11, 12, 13, 14, 15, 16, 17, 30, 0xFF}) {
        ChannelState ch = freshChannel();
        const ChannelState before = ch;
        // Both nibbles of 0x5A are nonzero, so a store by whole parameter or by nibble would show
        // up against the copy.
        storeEffectMemory(ch, effectCell(effect, 0x5A));
        EXPECT_EQ(ch.portaUpSpeed, before.portaUpSpeed);
        EXPECT_EQ(ch.portaDownSpeed, before.portaDownSpeed);
        EXPECT_EQ(ch.tonePortaSpeed, before.tonePortaSpeed);
        EXPECT_EQ(ch.vibratoParam, before.vibratoParam);
        EXPECT_EQ(ch.tonePortaSlideParam, before.tonePortaSlideParam);
        EXPECT_EQ(ch.vibratoSlideParam, before.vibratoSlideParam);
        EXPECT_EQ(ch.tremoloParam, before.tremoloParam);
        EXPECT_EQ(ch.sampleOffsetParam, before.sampleOffsetParam);
        EXPECT_EQ(ch.volumeSlideParam, before.volumeSlideParam);
        EXPECT_EQ(ch.retrigParam, before.retrigParam) << "effect " << int(effect);
    }
}

TEST(EffectResets, OnlyTheEndedEffectsStateGoesBackToZero) {
    struct Case {
        uint8_t oldEffect, newEffect;
        // Each flag says whether that group of state must be cleared. Effects 4 and 6 share the
        // vibrato state, so changing between them keeps it, while 6 to 10 clears it.
        bool vibrato, retrig, tremolo;
    };
    const Case cases[] = {
        {4, 4, false, false, false},  {4, 6, false, false, false}, {6, 4, false, false, false},
        {4, 0, true, false, false},   {6, 10, true, false, false}, {27, 27, false, false, false},
        {27, 0, false, true, false},  {7, 7, false, false, false}, {7, 4, false, false, true},
        {3, 0, false, false, false},  {1, 2, false, false, false},
    };
    for (const Case& c : cases) {
        ChannelState ch = freshChannel();
        ch.activeEffect = c.oldEffect;
        // Every value planted here is nonzero, so that a reset to zero can be told from a field
        // left alone.
        ch.vibratoOffset = 11;
        ch.vibratoPosition = 20;
        ch.retrigCounter = 5;
        ch.tremoloOffset = -7;
        ch.tremoloPosition = 40;
        ch.periodOffset = -80;
        applyEffectResets(ch, c.newEffect);
        const std::string where = std::to_string(c.oldEffect) + " -> " + std::to_string(c.newEffect);
        EXPECT_EQ(ch.vibratoOffset, c.vibrato ? 0 : 11) << where;
        EXPECT_EQ(ch.vibratoPosition, c.vibrato ? 0 : 20) << where;
        // Dropping the vibrato offset alters the pitch, so the flag must rise with that reset and
        // stay down otherwise. The tremolo reset does the same with volumeChanged; the retrig
        // reset raises neither.
        EXPECT_EQ(ch.pitchChanged, c.vibrato ? 1 : 0) << where;
        EXPECT_EQ(ch.retrigCounter, c.retrig ? 0 : 5) << where;
        EXPECT_EQ(ch.tremoloOffset, c.tremolo ? 0 : -7) << where;
        EXPECT_EQ(ch.tremoloPosition, c.tremolo ? 0 : 40) << where;
        EXPECT_EQ(ch.volumeChanged, c.tremolo ? 1 : 0) << where;
        EXPECT_EQ(ch.periodOffset, -80) << where << ": a slide's offset stays";
    }
}

TEST(MultiRetrig, ChangesTheVolumeByTheHighNibble) {
    const struct {
        uint8_t change;
        int16_t before, after;
    } cases[] = {
        {0x1, 31, 30}, {0x2, 31, 29}, {0x3, 31, 27}, {0x4, 31, 23}, {0x5, 31, 15},
        {0x6, 31, 20},  // 62 / 3, truncated
        {0x7, 31, 15}, {0x8, 31, 31}, {0x9, 31, 32}, {0xA, 31, 33}, {0xB, 31, 35},
        {0xC, 31, 39}, {0xD, 31, 47},
        {0xE, 31, 46},  // 93 / 2, truncated
        {0xF, 31, 62},
        {0xF, 40, 64}, {0xD, 60, 64}, {0x5, 10, 0}, {0x1, 0, 0},
        {0x8, 80, 64},  // a set volume above 64 is limited by the retrigger too
    };
    for (const auto& c : cases) {
        ChannelState ch = freshChannel();
        // The low nibble is the interval. With 1 the very first call strikes, so one call shows
        // the volume change: 0x5 takes 16 off, making 31 into 15 and stopping 10 at 0, and 0xD
        // adds 16, making 60 into 76, limited to 64.
        ch.retrigParam = uint8_t(c.change << 4 | 1);
        ch.channelVolume = c.before;
        multiRetrig(ch);
        EXPECT_EQ(ch.channelVolume, c.after) << "change " << int(c.change) << " from " << c.before;
        EXPECT_EQ(ch.noteTrigger, 1);
        EXPECT_EQ(ch.volumeChanged, 1);
    }
}

TEST(MultiRetrig, StrikesOnEveryThirdCallWithInterval3) {
    ChannelState ch = freshChannel();
    // High nibble 8 leaves the volume as it is, so three strikes still end at 40; low nibble 3 is
    // the interval.
    ch.retrigParam = 0x83;
    ch.channelVolume = 40;
    std::vector<int> struck;
    for (int call = 1; call <= 9; ++call) {
        // Cleared before each call, so that a trigger left from call 3 cannot be counted again on
        // calls 4 and 5.
        ch.noteTrigger = 0;
        multiRetrig(ch);
        if (ch.noteTrigger) struck.push_back(call);
    }
    EXPECT_EQ(struck, (std::vector<int>{3, 6, 9}));
    EXPECT_EQ(ch.channelVolume, 40);
}

TEST(MultiRetrig, DoesNothingWithoutAVolumeNibbleOrAnInterval) {
    ChannelState ch = freshChannel();
    ch.retrigParam = 0x03;  // never a high nibble
    ch.channelVolume = 40;
    for (int call = 0; call < 6; ++call) multiRetrig(ch);
    // The counter still at 0 after six calls shows that the routine gives up before counting, not
    // merely before striking.
    EXPECT_EQ(ch.retrigCounter, 0);
    EXPECT_EQ(ch.noteTrigger, 0);
    EXPECT_EQ(ch.volumeChanged, 0);

    ch.retrigParam = 0x90;  // an interval never given must not divide by zero
    // High nibble 9 adds one to the volume, so a single strike would leave 41 instead of 40.
    for (int call = 0; call < 6; ++call) multiRetrig(ch);
    EXPECT_EQ(ch.noteTrigger, 0);
    EXPECT_EQ(ch.channelVolume, 40);
}

}  // namespace
