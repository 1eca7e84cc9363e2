// The channel effects played tick by tick on small songs: what each effect
// does to the channel on the row tick and on the inner ticks, what reaches
// the card, and what the channel's row on the screen shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "playback/playback.h"
#include "screen/screen.h"
#include "song/song.h"
#include "support/modules.h"
#include "support/playback_fixture.h"
#include "support/songs.h"

namespace {

using modules::XmCell;

// Periods of the notes the tests play.
constexpr int16_t Period48 = 428;
// Note 50 lies 428 - 381 = 47 period units below note 48, the distance that the tone portamento
// tests slide and stop at.
constexpr int16_t Period50 = 381;
constexpr int16_t Period51 = 360;
constexpr int16_t Period55 = 285;

// Differs from the full volume of 64, so steps up and down both show before a limit is reached.
constexpr uint8_t SampleVolume = 40;

// The arguments are in another order than the fields of XmCell: volume comes last here so that it
// can default to 0, an empty volume column, and is put back in third place below.
XmCell cell(uint8_t note, uint8_t instrument, uint8_t effect = 0, uint8_t parameter = 0,
            uint8_t volume = 0) {
    return XmCell{note, instrument, volume, effect, parameter};
}

// Note and instrument are both absent, so such a row strikes nothing and keeps the pitch offset
// and volume the channel already has; several tests rely on this to carry state from row to row.
XmCell effectOnly(uint8_t effect, uint8_t parameter, uint8_t volume = 0) {
    return XmCell{modules::NoNote, 0, volume, effect, parameter};
}

// A row at speed n is one row tick followed by n - 1 inner ticks. Channel state can be read right
// after tick(), but notes, bends and volumes go to the card one tick after they were decided, so
// tests that look at messages run one tick further than tests that look at state.
class Effects : public PlaybackFixture {
protected:
    // Two channels, one pattern of 16 rows, one instrument whose 8-bit
    // sample has volume 40. Tests fill in the cells.
    modules::XmModule song(uint16_t speed = 6) {
        // Pan level 113 (panning 40), unlike any the panning tests expect.
        modules::XmModule m = songs::xmSong(2, 16, {songs::xmTone(SampleVolume, 40)});
        // The default of 6 gives five inner ticks, which is why most expected lists hold five
        // values.
        m.speed = speed;
        return m;
    }

    // The final take() throws away what starting the song sent, so a later take() holds only
    // messages from the ticks a test ran itself. No tick has run on return: the first tick() is
    // the row tick of row 0.
    void begin(const modules::XmModule& m) {
        loadXm(m);
        start();
        take();
    }

    // Runs the rest of the row's ticks after its row tick, recording a value
    // after each inner tick.
    template <typename F>
    auto innerTicks(unsigned count, F value) {
        // The element type follows what the callable returns: ints in most tests, pairs of pitch
        // and volume in SlidesStepEveryInnerTick.
        std::vector<decltype(value())> out;
        for (unsigned i = 0; i < count; ++i) {
            tick();
            out.push_back(value());
        }
        return out;
    }

    ChannelState& ch0() { return channel(0); }
};

using Ints = std::vector<int>;

// ---------------------------------------------------------------- pitch

TEST_F(Effects, ArpeggioStepsThroughTheThreeNotesByTickIndex) {
    // The nibbles of 0x37 add 3 and 7 semitones to note 48, which gives notes 51 and 55. Tick
    // index modulo 3 picks the step: ticks 1 to 5 give 51, 55, 48, 51, 55.
    auto m = song();
    m.patterns[0].at(0, 0) = cell(48, 1, 0, 0x37);
    begin(m);
    tick();
    EXPECT_EQ(ch0().periodOffset, 0) << "the row tick runs no handler";
    // The offset is relative to the struck note: 360 - 428 = -68 for note 51 and 285 - 428 = -143
    // for note 55. Adding it back compares plain note periods.
    const Ints periods = innerTicks(5, [&] { return Period48 + ch0().periodOffset; });
    EXPECT_EQ(periods, (Ints{Period51, Period55, Period48, Period51, Period55}));
    EXPECT_EQ(ch0().pitchChanged, 1);

    // Effect 0 with parameter 0 is an empty effect, not an arpeggio of 0 and 0, so nothing brings
    // the offset back from note 55.
    tick();  // the next row, without a note: the last step stays
    EXPECT_EQ(Period48 + ch0().periodOffset, Period55);
    tick();
    EXPECT_EQ(Period48 + ch0().periodOffset, Period55) << "an arpeggio without parameter does nothing";
}

TEST_F(Effects, PortamentoUpSlidesEveryInnerTickAndTheOffsetStays) {
    auto m = song();
    m.patterns[0].at(0, 0) = cell(48, 1, 1, 0x10);
    // Up and down remember their speeds apart: if they shared one, this row would slide back by
    // the 16 of row 0 and the last check would not find -80.
    m.patterns[0].at(2, 0) = effectOnly(2, 0x00);  // down, with no speed remembered
    begin(m);
    tick();
    EXPECT_EQ(innerTicks(5, [&] { return int(ch0().periodOffset); }), (Ints{-16, -32, -48, -64, -80}));
    // One whole row, the row tick and five inner ticks. Row 1 is empty, so only the kept offset is
    // left to see.
    ticks(6);
    EXPECT_EQ(ch0().periodOffset, -80) << "the offset is kept after the effect ends";
    ticks(6);
    EXPECT_EQ(ch0().periodOffset, -80);
}

// Portamento down, and the two effects that slide the volume with their own
// parameter and then go on with the tone portamento or the vibrato that
// effects 3 and 4 set up (effect 6 without resetting the vibrato's position).
// Each row: the cell on channel 0, then the channel's pitch offset and volume
// after its row tick and after each of its five inner ticks.
TEST_F(Effects, SlidesStepEveryInnerTick) {
    using Step = std::pair<int, int>;
    using Steps = std::vector<Step>;
    // Expected values of one row: a pair of pitch offset and volume after the row tick, then the
    // same after each inner tick. Rows build on one another, so changing one row shifts the values
    // of those after it.
    struct Row {
        XmCell cell;
        Step rowTick;
        Steps inner;
    };
    // The member pointer chooses which offset a case watches, periodOffset for slides or
    // vibratoOffset for the vibrato. In the tone portamento case note 50 lies at -47, so from -44
    // a step of 4 is cut to 3; with note 48 as the new target the offset climbs back, -47 + 4 =
    // -43, while 0x02 takes 2 off the volume each tick.
    const struct {
        const char* what;
        int16_t ChannelState::*pitch;
        std::vector<Row> rows;
    } cases[] = {
        {"portamento down", &ChannelState::periodOffset,
         {
             {cell(48, 1, 2, 0x0C), {0, 40}, {{12, 40}, {24, 40}, {36, 40}, {48, 40}, {60, 40}}},
             {effectOnly(2, 0x00), {60, 40}, {{72, 40}, {84, 40}, {96, 40}, {108, 40}, {120, 40}}},
             // Up, with no speed remembered: the offset is kept.
             {effectOnly(1, 0x00), {120, 40}, Steps(5, {120, 40})},
         }},
        {"tone portamento and volume slide", &ChannelState::periodOffset,
         {
             {cell(48, 1), {0, 40}, Steps(5, {0, 40})},
             {cell(50, 0, 3, 0x04), {0, 40}, {{-4, 40}, {-8, 40}, {-12, 40}, {-16, 40}, {-20, 40}}},
             {effectOnly(5, 0x30), {-20, 40}, {{-24, 43}, {-28, 46}, {-32, 49}, {-36, 52}, {-40, 55}}},
             // The remembered slide; the target reached and the volume limited.
             {effectOnly(5, 0x00), {-40, 55}, {{-44, 58}, {-47, 61}, {-47, 64}, {-47, 64}, {-47, 64}}},
             // A new target above: sliding back, the volume going down.
             {cell(48, 0, 5, 0x02), {-47, 64}, {{-43, 62}, {-39, 60}, {-35, 58}, {-31, 56}, {-27, 54}}},
         }},
        // Depth 15 times the sine at positions 4, 8, ..., 60, divided by 256, rounded.
        {"vibrato and volume slide", &ChannelState::vibratoOffset,
         {
             {cell(48, 1, 4, 0x4F), {0, 40}, {{11, 40}, {21, 40}, {28, 40}, {30, 40}, {28, 40}}},
             {effectOnly(6, 0x03), {28, 40}, {{21, 37}, {11, 34}, {0, 31}, {-11, 28}, {-21, 25}}},
             {effectOnly(6, 0x00), {-21, 25}, {{-28, 22}, {-30, 19}, {-28, 16}, {-21, 13}, {-11, 10}}},
             // Another effect ends the vibrato.
             {effectOnly(10, 0x00), {0, 10}, Steps(5, {0, 10})},
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = song();
        for (uint16_t r = 0; r < c.rows.size(); ++r) m.patterns[0].at(r, 0) = c.rows[r].cell;
        begin(m);
        // Reads the state at the time of the call, through the member that the case names; it
        // serves the row tick and the inner ticks alike.
        auto step = [&] { return Step(ch0().*c.pitch, ch0().channelVolume); };
        for (const Row& row : c.rows) {
            SCOPED_TRACE(testing::Message() << "effect " << int(row.cell.effect) << " " << std::hex
                                            << int(row.cell.parameter));
            tick();
            // The pair equals the last inner tick of the row before, except where effect 10
            // follows the vibrato: there the row tick itself puts the vibrato offset back to 0.
            EXPECT_EQ(step(), row.rowTick) << "the row tick runs no handler";
            // A note beside effect 5 is a target, as it is beside effect 3: its period is stored
            // and the sounding note goes on.
            if (row.cell.effect == 5 && row.cell.note != modules::NoNote) {
                EXPECT_EQ(ch0().portaTargetPeriod, int16_t(modules::periodOf(row.cell.note)));
                EXPECT_EQ(ch0().noteTrigger, 0) << "the target note is not struck";
            }
            const uint8_t e = row.cell.effect;
            EXPECT_EQ(innerTicks(5, [&] {
                          // The flags are expected on each inner tick of these effects, even at
                          // -47 and 64, where neither value moves any more. Effect 1 is left out
                          // because its row here has no speed and changes nothing.
                          if (e == 2 || e == 5 || e == 6) {
                              EXPECT_EQ(ch0().pitchChanged, 1);
                          }
                          if (e == 5 || e == 6) {
                              EXPECT_EQ(ch0().volumeChanged, 1);
                          }
                          return step();
                      }),
                      row.inner);
        }
        // Each case plays its own song from a fresh state, so the running one is ended before the
        // next begin().
        finishSong();
    }
}

TEST_F(Effects, LongPortamentoNeverWrapsAround) {
    // Speed 31 gives 30 inner ticks a row, so six rows make 180 steps of 255, or 45900 units.
    auto m = song(31);
    for (uint16_t row = 0; row < 6; ++row) m.patterns[0].at(row, 0) = effectOnly(1, 0xFF);
    // Replaces the cell the loop put in row 0 with one that also strikes a note; without a note
    // there would be no pitch to bend.
    m.patterns[0].at(0, 0) = cell(48, 1, 1, 0xFF);
    begin(m);
    ticks(31 * 6);  // 180 inner ticks of 255: beyond the 16-bit range
    // The offset is a 16-bit field: -45900 wrapped would read 19636, a positive number, and fail
    // here. The check asks only for -13696 or lower, not for an exact resting value.
    EXPECT_LE(ch0().periodOffset, -4 * 3424);
    std::vector<std::vector<uint8_t>> bends;
    for (const CardMessage& msg : withStatus(take(), 0xE0)) bends.push_back(msg.bytes);
    // back() on an empty vector is undefined, so the test must stop here if no bend was sent. The
    // two data bytes 0x7F, 0x7F below read as 127 x 128 + 127 = 16383.
    ASSERT_FALSE(bends.empty());
    EXPECT_EQ(bends.back(), (std::vector<uint8_t>{0xE0, 0x7F, 0x7F})) << "held at the highest bend";
}

// Speed 0x20 from period 428 toward 381 stops exactly on it, and back.
TEST_F(Effects, TonePortamentoStopsExactlyOnTheTarget) {
    // Going up, 428 - 32 = 396 is still short of 381; another 32 would give 364, past the target,
    // so the second step ends at 381, offset -47. The way back is the mirror image, counted from
    // the struck note 50.
    const struct {
        uint8_t from, to;
        Ints offsets;
    } cases[] = {
        {48, 50, {-32, -47, -47, -47, -47}},
        {50, 48, {32, 47, 47, 47, 47}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "from note " << int(c.from) << " to " << int(c.to));
        auto m = song();
        m.patterns[0].at(0, 0) = cell(c.from, 1);
        m.patterns[0].at(1, 0) = cell(c.to, 0, 3, 0x20);
        begin(m);
        // Row 0 in full, so the first note is struck and sounding; the tick after it is the row
        // tick that takes the second note as a target.
        ticks(6);
        tick();
        EXPECT_EQ(ch0().portaTargetPeriod, c.to == 50 ? Period50 : Period48);
        EXPECT_EQ(ch0().baseNote, c.from) << "the target note is not struck";
        EXPECT_EQ(ch0().noteTrigger, 0);
        EXPECT_EQ(innerTicks(5, [&] { return int(ch0().periodOffset); }), c.offsets);
        EXPECT_EQ(ch0().baseNote, c.from);
        finishSong();
    }
}

TEST_F(Effects, TonePortamentoBeforeAnyNoteBendsNothing) {
    auto m = song();
    // The channel's first note comes with effect 3, so it becomes only a target. There is no
    // struck note to slide from: the base note stays 0 and the slide must not build up an offset.
    m.patterns[0].at(0, 0) = cell(48, 1, 3, 0x20);
    begin(m);
    ticks(6);
    EXPECT_EQ(ch0().baseNote, 0);
    EXPECT_EQ(ch0().periodOffset, 0);
    // One tick more sends whatever the last inner tick of row 0 decided, so the check for bends
    // covers the whole row.
    tick();
    EXPECT_TRUE(withStatus(take(), 0xE0).empty());
}

TEST_F(Effects, VibratoFollowsTheSineAndEndsWithTheCentrePitch) {
    auto m = song();
    m.patterns[0].at(0, 0) = cell(48, 1, 4, 0x4F);
    // Parameter 0 goes on with the remembered speed 4 and depth 15: the position steps from 20 to
    // 24, where the offset is 21 again on the falling side of the sine.
    m.patterns[0].at(1, 0) = effectOnly(4, 0);
    m.patterns[0].at(2, 0) = effectOnly(1, 0);
    begin(m);
    tick();
    // Depth 15 times the sine at positions 4, 8, ... divided by 256, rounded.
    EXPECT_EQ(innerTicks(5, [&] { return int(ch0().vibratoOffset); }), (Ints{11, 21, 28, 30, 28}));
    // Five inner ticks at speed 4; the row tick does not advance the position.
    EXPECT_EQ(ch0().vibratoPosition, 20);
    tick();
    EXPECT_EQ(ch0().vibratoPosition, 20) << "4 then 4 keeps the vibrato running";
    EXPECT_EQ(innerTicks(1, [&] { return int(ch0().vibratoOffset); }), (Ints{21}));  // position 24
    ticks(4);
    take();

    tick();  // another effect: position and offset go back to 0
    EXPECT_EQ(ch0().vibratoOffset, 0);
    EXPECT_EQ(ch0().vibratoPosition, 0);
    EXPECT_EQ(ch0().pitchChanged, 1);
    // Drops what the row tick sent, which was decided on the tick before. The centre bend, 0x40 x
    // 128 = 8192, was decided on the row tick and goes out with the next one.
    take();
    tick();
    EXPECT_EQ(withStatus(take(), 0xE0), (CardMessages{midiMessage({0xE0, 0x00, 0x40})}))
        << "the unbent pitch is sent again";
}

TEST_F(Effects, FineSlidesActOnceOnTheRowTick) {
    auto m = song();
    // The high nibble of effect 14 picks the command and the low nibble is the amount: 1 slides
    // the pitch up, 2 down, A raises the volume, B lowers it. The offsets run -3, then -3 + 5 = 2;
    // the volume runs 40 - 5 = 35, then 35 + 2 = 37.
    m.patterns[0].at(0, 0) = cell(48, 1, 14, 0x13);
    m.patterns[0].at(1, 0) = effectOnly(14, 0x25);
    m.patterns[0].at(2, 0) = effectOnly(14, 0x10);
    m.patterns[0].at(3, 0) = effectOnly(14, 0xB5);
    m.patterns[0].at(4, 0) = effectOnly(14, 0xA2);
    begin(m);
    tick();
    EXPECT_EQ(ch0().periodOffset, -3);
    // The first tick() and these five end row 0, so each later ticks(6) stops on the last inner
    // tick of a row. A slide that ran again on inner ticks would show as a multiple of its amount.
    ticks(5);
    EXPECT_EQ(ch0().periodOffset, -3) << "no inner-tick handler";
    ticks(6);
    EXPECT_EQ(ch0().periodOffset, 2);
    ticks(6);
    EXPECT_EQ(ch0().periodOffset, 2) << "a zero operand changes nothing";
    ticks(6);
    EXPECT_EQ(ch0().channelVolume, SampleVolume - 5);
    ticks(6);
    EXPECT_EQ(ch0().channelVolume, SampleVolume - 3);
}

TEST_F(Effects, FineVolumeSlidesAreNotLimited) {
    auto m = song();
    // Volume 2 less 5 gives -3, and 0x3F is 63, plus 15 gives 78: both results lie outside 0 to 64
    // and are kept as they are.
    m.patterns[0].at(0, 0) = cell(48, 1, 12, 0x02);
    m.patterns[0].at(1, 0) = effectOnly(14, 0xB5);
    m.patterns[0].at(2, 0) = effectOnly(12, 0x3F);
    m.patterns[0].at(3, 0) = effectOnly(14, 0xAF);
    begin(m);
    // Rows begin on ticks 1, 7, 13 and 19, so 7 ticks end on the row tick of row 1 and 12 more on
    // that of row 3, just after each fine slide.
    ticks(7);
    EXPECT_EQ(ch0().channelVolume, -3);
    ticks(12);
    EXPECT_EQ(ch0().channelVolume, 78);
}

// ---------------------------------------------------------------- volume

TEST_F(Effects, TremoloMovesTheSentVolumeWithinItsLimits) {
    auto m = song();
    // The volume column sets 60, close to the top, so that positive offsets run into the limit of
    // 64 when sent. This row's parameter 0 keeps speed 8 and depth 8.
    m.patterns[0].at(0, 0) = cell(48, 1, 7, 0x88, 0x10 + 60);
    m.patterns[0].at(1, 0) = effectOnly(7, 0);
    m.patterns[0].at(2, 0) = effectOnly(0, 0);
    begin(m);
    std::vector<uint8_t> sent;  // the volume controller values of the first nine ticks
    unsigned ticksRun = 0;
    auto step = [&] {
        tick();
        const CardMessages volumes = controllers(take(), 7);
        // take() runs on every step so that no message is left over for a later one; the counter
        // only stops the recording after tick 9, which sends what tick 8 decided.
        if (++ticksRun <= 9) {
            for (const CardMessage& msg : volumes) sent.push_back(msg.bytes[2]);
        }
    };
    step();
    EXPECT_EQ(ch0().channelVolume, 60);
    // Depth 8 times the sine at positions 8, 16, ..., 48, divided by 256.
    Ints offsets;
    for (int i = 0; i < 5; ++i) {
        step();
        offsets.push_back(ch0().tremoloOffset);
    }
    // The row tick of row 1 runs no handler, so -11 shows twice; the step after it moves the
    // position on to 48 and the offset to -16.
    step();
    offsets.push_back(ch0().tremoloOffset);
    step();
    offsets.push_back(ch0().tremoloOffset);
    EXPECT_EQ(offsets, (Ints{11, 16, 11, 0, -11, -11, -16}));
    EXPECT_EQ(ch0().channelVolume, 60) << "the offset is added only when sent";
    step();
    // 60, then 71 and 76 (both sent as 64), 71 (unchanged), 60, 49, and on
    // the next row 44; each goes out one tick after it was decided.
    EXPECT_EQ(sent, (std::vector<uint8_t>{124, 127, 124, 117, 106}));

    // Ticks 10 to 12 finish row 1. The next step is the row tick of row 2, where the empty effect
    // ends the tremolo and clears both offset and position.
    for (int i = 0; i < 3; ++i) step();
    step();
    EXPECT_EQ(ch0().tremoloOffset, 0);
    EXPECT_EQ(ch0().tremoloPosition, 0);
}

TEST_F(Effects, VolumeSlideRaisesAndLowersInOneStep) {
    auto m = song();
    // Both nibbles count at once: up 2 and down 1 give +1 a tick. On row 2, 0x0F takes 5 x 15 = 75
    // from a volume of 50, so the limit at 0 is reached.
    m.patterns[0].at(0, 0) = cell(48, 1, 10, 0x21);
    m.patterns[0].at(1, 0) = effectOnly(10, 0);
    m.patterns[0].at(2, 0) = effectOnly(10, 0x0F);
    begin(m);
    tick();
    EXPECT_EQ(innerTicks(5, [&] { return int(ch0().channelVolume); }), (Ints{41, 42, 43, 44, 45}));
    ticks(6);
    EXPECT_EQ(ch0().channelVolume, 50) << "the remembered parameter";
    ticks(6);
    EXPECT_EQ(ch0().channelVolume, 0) << "limited at 0";
}

TEST_F(Effects, SetVolumeKeepsValuesAbove64UntilASlide) {
    auto m = song();
    m.patterns[0].at(0, 0) = cell(48, 1, 12, 0x50);
    m.patterns[0].at(1, 0) = effectOnly(10, 0x01);
    begin(m);
    ticks(6);
    EXPECT_EQ(ch0().channelVolume, 80);
    // The row tick of the slide leaves 80 alone, because slides act on inner ticks only; the limit
    // is applied together with the first step.
    tick();
    EXPECT_EQ(ch0().channelVolume, 80);
    tick();
    EXPECT_EQ(ch0().channelVolume, 64) << "80 - 1, limited at once";
}

// ---------------------------------------------------------------- notes struck again

TEST_F(Effects, RetrigStrikesOnInnerTicksThatAreMultiplesOfTheInterval) {
    // The low nibble is the interval: 3 strikes on tick 3, 2 on ticks 2 and 4. Interval 0 strikes
    // nothing, and 6 has its first multiple beyond the last inner tick, 5. The zeros between
    // strikes also show that a trigger lasts a single tick.
    const struct {
        uint8_t parameter;
        Ints struck;  // per inner tick 1..5
    } cases[] = {
        {0x93, {0, 0, 1, 0, 0}},
        {0x92, {0, 1, 0, 1, 0}},
        {0x91, {1, 1, 1, 1, 1}},
        {0x90, {0, 0, 0, 0, 0}},
        {0x96, {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "0xE" << std::hex << int(c.parameter));
        auto m = song();
        m.patterns[0].at(0, 0) = cell(48, 1, 14, c.parameter);
        begin(m);
        tick();
        EXPECT_EQ(ch0().noteTrigger, 1) << "the note itself";
        EXPECT_EQ(innerTicks(5, [&] { return int(ch0().noteTrigger); }), c.struck);
        finishSong();
    }
}

TEST_F(Effects, NoteDelayStrikesOnItsTick) {
    // The low nibble is the inner tick to strike on. At speed 6 the last is tick 5, so a delay of
    // 7 is lost with its row.
    const struct {
        uint8_t parameter;
        Ints struck;
    } cases[] = {
        {0xD2, {0, 1, 0, 0, 0}},
        {0xD5, {0, 0, 0, 0, 1}},
        {0xD7, {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "0xE" << std::hex << int(c.parameter));
        auto m = song();
        m.patterns[0].at(0, 0) = cell(48, 1, 14, c.parameter);
        begin(m);
        tick();
        // The row tick already stores the note, but holds back the trigger until the delay has
        // passed.
        EXPECT_EQ(ch0().baseNote, 48);
        EXPECT_EQ(ch0().noteTrigger, 0);
        Ints struck;
        for (int t = 1; t <= 5; ++t) {
            tick();
            struck.push_back(ch0().noteTrigger);
            if (ch0().noteTrigger) {
                EXPECT_EQ(ch0().instrumentChanged, 1) << "the first note needs its program";
                EXPECT_EQ(ch0().periodOffset, 0);
            }
        }
        EXPECT_EQ(struck, c.struck);
        finishSong();
    }
}

TEST_F(Effects, DelayedNoteReachesTheCardOnlyAfterItsTick) {
    auto m = song();
    m.patterns[0].at(0, 0) = cell(48, 1, 14, 0xD7);
    m.patterns[0].at(1, 0) = cell(50, 1, 14, 0xD2);
    begin(m);
    // Six ticks for row 0 and the row tick of row 1, which sends anything the last inner tick of
    // row 0 could have decided.
    ticks(7);
    EXPECT_TRUE(withStatus(take(), 0x90).empty()) << "a delay beyond the row never strikes";
    // Inner ticks 1 and 2 of row 1. The strike is decided on tick 2, so the note-on appears only
    // with the tick after it.
    ticks(2);
    EXPECT_TRUE(withStatus(take(), 0x90).empty());
    tick();
    EXPECT_EQ(withStatus(take(), 0x90), (CardMessages{midiMessage({0x90, 50, 100})}));
}

TEST_F(Effects, MultiRetrigCountsFromTheRowTickAcrossRows) {
    auto m = song();
    // Low nibble 3 is the interval; high nibble 8 leaves the volume as it was, which the last
    // check of this test confirms after several strikes.
    m.patterns[0].at(0, 0) = cell(48, 1, 27, 0x83);
    m.patterns[0].at(1, 0) = effectOnly(27, 0);
    begin(m);
    Ints struck;
    for (int i = 0; i < 12; ++i) {
        tick();
        struck.push_back(ch0().noteTrigger);
    }
    // Calls 1..12: the row tick of row 0 carries the note; then every third.
    EXPECT_EQ(struck, (Ints{1, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(ch0().channelVolume, SampleVolume);
}

TEST_F(Effects, MultiRetrigWithoutVolumeNibbleNeverStrikes) {
    auto m = song();
    // With a high nibble of 0 the counter does not even start, so interval 3 has nothing to count.
    m.patterns[0].at(0, 0) = cell(48, 1, 27, 0x03);
    begin(m);
    tick();
    EXPECT_EQ(innerTicks(5, [&] { return int(ch0().noteTrigger); }), (Ints{0, 0, 0, 0, 0}));
    EXPECT_EQ(ch0().retrigCounter, 0);
}

TEST_F(Effects, MultiRetrigCounterStartsAgainAfterAnotherEffect) {
    auto m = song();
    m.patterns[0].at(0, 0) = cell(48, 1, 27, 0x84);
    m.patterns[0].at(1, 0) = effectOnly(0, 0);
    m.patterns[0].at(2, 0) = effectOnly(27, 0);
    begin(m);
    ticks(6);
    // Interval 4 struck on call 4, yet the counter reads 6: a strike does not set it back, and
    // strikes fall on multiples of the interval.
    EXPECT_EQ(ch0().retrigCounter, 6);
    tick();
    EXPECT_EQ(ch0().retrigCounter, 0);
    // Finishes row 1, so the four ticks recorded next begin with the row tick of row 2, call 1,
    // and the strike falls on call 4. Had the count gone on from 6, it would have come on the
    // second of them, call 8.
    ticks(5);
    EXPECT_EQ(innerTicks(4, [&] { return int(ch0().noteTrigger); }), (Ints{0, 0, 0, 1}));
}

// ---------------------------------------------------------------- volume column

TEST_F(Effects, VolumeColumnShowsItsCommand) {
    // For volumes 0x10 to 0x50 the number is the value less 0x10 in decimal, so 0x30 shows 32. For
    // the commands above it is the low nibble, also in decimal: 0xFA shows 10.
    struct Case {
        uint8_t volume;
        uint8_t symbol, attribute;
        std::string number;
    };
    const Case cases[] = {
        {0x30, 'V', 0x1F, "32"}, {0x50, 'V', 0x1F, "64"}, {0x10, 'V', 0x1F, "00"},
        {0x55, ':', 0x1E, "05"}, {0x63, '-', 0x1F, "03"}, {0x74, '+', 0x1F, "04"},
        {0x82, 0x1F, 0x1F, "02"}, {0x93, 0x1E, 0x1F, "03"}, {0xA5, 'S', 0x1E, "05"},
        {0xB6, 'V', 0x1E, "06"}, {0xC7, 'P', 0x1F, "07"}, {0xD8, 0x1B, 0x1E, "08"},
        {0xE9, 0x1A, 0x1E, "09"}, {0xFA, 'M', 0x1E, "10"},
    };
    begin(song());
    // Channel c is shown on screen row c + 3; two channels show that the row follows the channel.
    for (uint8_t c : {0, 1}) {
        const uint8_t row = uint8_t(c + 3);
        for (const Case& k : cases) {
            // Known attributes and filler text are put down first, so the checks can tell what the
            // call wrote from what it left alone.
            putAttrRun(77, row, 3, 0x07);
            putText(77, row, "???");
            ChannelState& ch = channel(c);
            const PatternCell pc{NoNote, 0, k.volume, 0, 0};
            applyVolumeColumn(c, ch, pc);
            EXPECT_EQ(character(77, row), k.symbol) << std::hex << int(k.volume);
            EXPECT_EQ(attribute(77, row), k.attribute) << std::hex << int(k.volume);
            EXPECT_EQ(text(78, row, 2), k.number) << std::hex << int(k.volume);
            EXPECT_EQ(attribute(78, row), 0x07) << "the number is written without attribute";
        }
    }

    // An empty volume column overwrites all three characters with 0xFA, but colours only the
    // first.
    putAttrRun(77, 3, 3, 0x07);
    applyVolumeColumn(0, channel(0), PatternCell{NoNote, 0, 0x00, 0, 0});
    EXPECT_EQ(text(77, 3, 3), "\xFA\xFA\xFA");
    EXPECT_EQ(attribute(77, 3), 0x1F);
    EXPECT_EQ(attribute(78, 3), 0x07);
}

TEST_F(Effects, VolumeColumnCommandsThatAct) {
    // Expected state after one call. A slide stores its operand in the nibble that effect 10 uses,
    // 0x63 as 0x03 (down) and 0x7A as 0xA0 (up), and asks for effect 10; operand 0 keeps the
    // remembered 0x05. Fine steps, 0x82 and 0x93, change the volume at once and report 14, and
    // 0x80 sets the changed flag even though the volume stays 40.
    struct Case {
        uint8_t volume;
        int16_t channelVolume;     // from 40
        uint8_t volumeChanged;
        uint8_t volumeSlideParam;  // from 0x05
        uint8_t volumeColumnEffect;
    };
    const Case cases[] = {
        {0x0F, 40, 0, 0x05, 0},  {0x10, 0, 1, 0x05, 0},   {0x4C, 60, 1, 0x05, 0},
        {0x50, 64, 1, 0x05, 0},  {0x28, 24, 1, 0x05, 0},  {0x55, 40, 0, 0x05, 0},
        {0x63, 40, 0, 0x03, 10}, {0x60, 40, 0, 0x05, 10}, {0x7A, 40, 0, 0xA0, 10},
        {0x70, 40, 0, 0x05, 10}, {0x82, 38, 1, 0x05, 14}, {0x93, 43, 1, 0x05, 14},
        {0x80, 40, 1, 0x05, 14}, {0xA5, 40, 0, 0x05, 0},  {0xB5, 40, 0, 0x05, 0},
        {0xD5, 40, 0, 0x05, 0},  {0xE5, 40, 0, 0x05, 0},  {0xF5, 40, 0, 0x05, 0},
    };
    begin(song());
    for (const Case& k : cases) {
        ChannelState& ch = channel(0);
        ch.channelVolume = 40;
        ch.volumeSlideParam = 0x05;
        ch.volumeChanged = 0;
        // A global, not part of the channel, so it must be cleared as well or a case that sets
        // nothing would see the value of the case before.
        volumeColumnEffect = 0;
        applyVolumeColumn(0, ch, PatternCell{NoNote, 0, k.volume, 0, 0});
        EXPECT_EQ(ch.channelVolume, k.channelVolume) << std::hex << int(k.volume);
        EXPECT_EQ(ch.volumeChanged, k.volumeChanged) << std::hex << int(k.volume);
        EXPECT_EQ(ch.volumeSlideParam, k.volumeSlideParam) << std::hex << int(k.volume);
        EXPECT_EQ(volumeColumnEffect, k.volumeColumnEffect) << std::hex << int(k.volume);
    }
    channel(0).channelVolume = 2;
    applyVolumeColumn(0, channel(0), PatternCell{NoNote, 0, 0x85, 0, 0});
    EXPECT_EQ(channel(0).channelVolume, -3) << "fine steps are not limited";
}

TEST_F(Effects, FineVolumeUpInTheColumnActsOnTheRowTick) {
    auto m = song();
    m.patterns[0].at(0, 0) = cell(48, 1, 0, 0, 0x93);
    begin(m);
    tick();
    EXPECT_EQ(ch0().channelVolume, SampleVolume + 3);
    EXPECT_EQ(character(77, 3), 0x1E);
    EXPECT_EQ(text(78, 3, 2), "03");
    ticks(5);
    EXPECT_EQ(ch0().channelVolume, SampleVolume + 3) << "once per row";
}

TEST_F(Effects, VolumeColumnSlideRunsOnlyWhenTheCellHasNoEffect) {
    auto m = song();
    // Column command 0x72 slides up by 2. Channel 0 has no effect, so the slide becomes its active
    // effect: 5 x 2 = 10. On channel 1 effect 4 takes precedence and the volume stays, but the
    // operand is still remembered as 0x20.
    m.patterns[0].at(0, 0) = cell(48, 1, 0, 0, 0x72);
    m.patterns[0].at(0, 1) = cell(48, 1, 4, 0x11, 0x72);
    // 0x60 is the slide down, but without an operand the remembered 0x20 is used whole, direction
    // included, so the volume rises by another 10.
    m.patterns[0].at(1, 0) = effectOnly(0, 0, 0x60);  // no operand: the remembered one
    begin(m);
    ticks(6);
    EXPECT_EQ(channel(0).activeEffect, 10);
    EXPECT_EQ(channel(0).channelVolume, SampleVolume + 10);
    EXPECT_EQ(channel(1).activeEffect, 4);
    EXPECT_EQ(channel(1).channelVolume, SampleVolume);
    EXPECT_EQ(channel(1).volumeSlideParam, 0x20);
    ticks(6);
    EXPECT_EQ(channel(0).channelVolume, SampleVolume + 20);
}

// ---------------------------------------------------------------- panning

TEST_F(Effects, PanningCommandsActOnlyInThePanningModes) {
    const struct {
        uint8_t volume, effect, parameter;
        uint8_t pan;  // panLevels entry
    } cases[] = {
        {0, 8, 0x80, 58},  // index 9
        {0, 8, 0xFF, 0},   // index 17
        {0, 8, 0x00, 127},
        {0xC7, 0, 0, 71},  // index 8
        {0xCF, 0, 0, 0},
    };
    // Each command runs with and without the flag. It is set before begin(), so the song starts in
    // that mode.
    for (bool panSelect : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "pan select " << panSelect << ", volume " << std::hex
                                            << int(c.volume) << ", effect " << int(c.effect) << " "
                                            << int(c.parameter));
            auto m = song();
            m.patterns[0].at(0, 1) = cell(48, 1, c.effect, c.parameter, c.volume);
            PlayerFlags = panSelect ? PanSelect : 0;
            begin(m);
            tick();
            // The pan is queued by the row tick itself and is there after a single tick. The pan
            // that comes with the program follows a tick later, so it does not mix into this list.
            const CardMessages pans = controllers(take(), 10);
            if (panSelect) {
                EXPECT_EQ(pans, (CardMessages{midiMessage({0xB1, 10, c.pan})}));
            } else {
                EXPECT_TRUE(pans.empty());
            }
            // Outside the panning mode the name stands in brackets, a sign on the screen that the
            // effect is ignored. Screen row 4 belongs to channel 1.
            if (c.effect == 8) {
                EXPECT_EQ(text(60, 4, 17), panSelect ? " Set panning     " : " [Set panning]   ");
            }
            finishSong();
        }
    }
}

// ---------------------------------------------------------------- names

TEST_F(Effects, EffectNamesFillTheirField) {
    // Each name fills 17 characters, the first being a blank or a marker. The literal with 0xFA is
    // split in two because the F after it would otherwise be read as another hex digit of the
    // escape.
    const struct {
        uint8_t effect, parameter;
        const char* name;
    } cases[] = {
        {0, 0x37, " Arpeggio        "},
        {0, 0x00, "                 "},
        {1, 0x00, " Portamento up   "},
        {9, 0x10, " Sample offset   "},
        {14, 0x05, "\xFA" "FX:Filter       "},
        {14, 0x93, " FX:Retrig Note  "},
        {14, 0xC1, "!FX:Note cut     "},
        {14, 0xF0, "!FX:Invert loop  "},
        {15, 0x06, " Set Speed       "},
        {16, 0x20, " Set global Vol  "},
        {20, 0x00, "!Key off         "},
        {27, 0x83, " Mult retrg note "},
        {33, 0x12, "!Extra fine port "},
        {30, 0x00, "![Unknown] 30    "},
        {18, 0x00, "![Unknown] 18    "},
        {34, 0x00, "![Unknown] 34    "},
    };
    begin(song());
    for (const auto& c : cases) {
        // The filler makes a name that is too short fail, since a leftover # would show at its
        // end.
        putText(60, 4, "#################");
        putAttrRun(60, 4, 17, 0x07);
        showEffectName(1, channel(1), PatternCell{NoNote, 0, 0, c.effect, c.parameter});
        EXPECT_EQ(text(60, 4, 17), c.name) << "effect " << int(c.effect);
        EXPECT_EQ(attribute(60, 4), 0x07) << "characters only";
        EXPECT_EQ(attribute(76, 4), 0x07);
    }
}

TEST_F(Effects, UnknownEffectInASongShowsItsNumber) {
    auto m = song();
    m.patterns[0].at(0, 0) = cell(48, 1, 30, 0x12);
    begin(m);
    tick();
    EXPECT_EQ(text(60, 3, 17), "![Unknown] 30    ");
    // An unknown number still becomes the active effect, but the inner ticks must then leave
    // volume and pitch alone.
    EXPECT_EQ(ch0().activeEffect, 30);
    const int16_t volume = ch0().channelVolume;
    ticks(5);
    EXPECT_EQ(ch0().channelVolume, volume);
    EXPECT_EQ(ch0().periodOffset, 0);
}

TEST_F(Effects, ChannelsBeyondTheSixteenRowsActButWriteNothingOnScreen) {
    modules::XmModule m = song();
    // The channel count and the pattern's width have to agree, so the two-channel pattern is
    // replaced by one 18 wide before any cell is set.
    m.channels = 18;
    m.patterns.clear();
    m.patterns.emplace_back(16, 18);
    // Channel 15 is on screen row 18, the last one for channels; 16 and 17 would land on rows 19
    // and 20 if they were drawn.
    m.patterns[0].at(0, 15) = cell(48, 1, 10, 0x01, 0x30);
    m.patterns[0].at(0, 16) = cell(48, 1, 10, 0x01, 0x30);
    m.patterns[0].at(0, 17) = cell(48, 1, 30, 0x00, 0x93);
    begin(m);
    // What stands below the channel rows is recorded after begin() and compared after the row
    // tick, so the test does not depend on what the screen shows there.
    std::vector<std::string> below;
    for (uint8_t row = 19; row <= 21; ++row) below.push_back(text(49, row, 31));
    tick();
    EXPECT_EQ(text(60, 18, 17), " Volume slide    ");
    EXPECT_EQ(text(77, 18, 3), "V32");
    for (uint8_t row = 19; row <= 21; ++row) EXPECT_EQ(text(49, row, 31), below[row - 19]) << "row " << int(row);
    EXPECT_EQ(channel(16).channelVolume, 32);
    EXPECT_EQ(channel(17).channelVolume, SampleVolume + 3);
    tick();
    // The inner tick lowers the volume from 32 to 31, so effects also run on channels that have no
    // screen row.
    EXPECT_EQ(channel(16).channelVolume, 31);
}

// ---------------------------------------------------------------- row actions on the song

TEST_F(Effects, SpeedAndTempo) {
    // Parameters 1 to 32 set the speed and restart ticksLeft from it; from 33 on they set the
    // tempo, which moves tickThreshold roughly in inverse proportion: 125 x 477 = 59625, 255 x 233
    // = 59415. Parameter 0 keeps the speed and leaves one tick of the row.
    const struct {
        uint8_t parameter;
        uint16_t speed, ticksLeft, tickThreshold;
        uint8_t column;
        const char* shown;  // null: row 1 of the screen untouched
    } cases[] = {
        {0, 6, 1, 477, 0, nullptr},
        {1, 1, 1, 477, 56, "01"},
        {32, 32, 32, 477, 56, "32"},
        {33, 6, 6, 1807, 59, " 33"},
        {125, 6, 6, 477, 59, "125"},
        {255, 6, 6, 233, 59, "255"},
    };
    begin(song());
    const std::string before = text(49, 1, 31);
    for (const auto& c : cases) {
        // These are globals that the previous case changed, so each case starts again from speed 6
        // and threshold 477, and from the screen row as it first was.
        speed = 6;
        ticksLeft = 6;
        tickThreshold = 477;
        putText(49, 1, before.c_str());
        runRowAction(0, channel(0), PatternCell{NoNote, 0, 0, 15, c.parameter});
        EXPECT_EQ(speed, c.speed) << int(c.parameter);
        EXPECT_EQ(ticksLeft, c.ticksLeft) << int(c.parameter);
        EXPECT_EQ(tickThreshold, c.tickThreshold) << int(c.parameter);
        if (c.shown) {
            EXPECT_EQ(text(c.column, 1, uint8_t(std::string(c.shown).size())), c.shown);
        } else {
            EXPECT_EQ(text(49, 1, 31), before);
        }
    }
}

TEST_F(Effects, JumpBreakAndDelayAreHandedToTheSequencer) {
    begin(song());
    // The action only records the request in globals, which is why it can be called directly,
    // without playing a row. For the pattern delay, 0xE3, just the low nibble is kept.
    runRowAction(0, channel(0), PatternCell{NoNote, 0, 0, 11, 0x02});
    runRowAction(1, channel(1), PatternCell{NoNote, 0, 0, 13, 0x1A});
    EXPECT_EQ(jumpTarget, 0x02);
    EXPECT_EQ(breakRow, 0x1A) << "kept as the parameter byte";
    runRowAction(0, channel(0), PatternCell{NoNote, 0, 0, 14, 0xE3});
    EXPECT_EQ(patternDelay, 3);
}

TEST_F(Effects, GlobalVolumeIsDoubledLimitedAndSent) {
    // 0x20 is 32, doubled 64. 0x40 doubles to 128 and is held at 127, as is 0xFF, which doubles to
    // 510.
    const struct {
        uint8_t parameter;
        int16_t globalVolume;
        uint16_t sent;  // the curve's value
    } cases[] = {{0x20, 64, 115}, {0x40, 127, 127}, {0xFF, 127, 127}, {0x00, 0, 0}};
    begin(song());
    for (const auto& c : cases) {
        runRowAction(0, channel(0), PatternCell{NoNote, 0, 0, 16, c.parameter});
        // The action only queues the volume write; it has to be drained to the card before take()
        // can see it.
        drain();
        EXPECT_EQ(globalVolume, c.globalVolume);
        EXPECT_EQ(take(), (CardMessages{volumeWrite(c.sent)})) << int(c.parameter);
    }
}

}  // namespace
