// The sequencer: cells into channel decisions, the walk through rows and
// order positions, pattern delay, the song's end and its fade-out.
#include <string>
#include <vector>

#include "card/card.h"
#include "driver/driver.h"
#include "pc/machine.h"
#include "song/song.h"
#include "support/playback_fixture.h"
#include "support/songs.h"

namespace {

using modules::modNote;
using modules::ModCell;
using modules::XmCell;

using songs::modSong;
using songs::xmEmpty;
using songs::xmTone;

// At speed 6 a row lasts six ticks. Tests that pass speed 1 make each tick a row tick, so their
// tick counts are row counts. The song keeps its default restart position 0, so it comes back to
// the start unless a test changes that.
modules::XmModule xmSong(uint16_t rows = 64, uint16_t speed = 6) {
    modules::XmModule xm = songs::xmSong(4, rows);
    xm.speed = speed;
    return xm;
}

// Adds nothing to the fixture. It gives the plain tests their suite name and serves as the base of
// the parameterised suites below.
class Sequencer : public PlaybackFixture {};

// The table runs from note 12 to note 95, and an octave halves the period: 856 at note 36, 428 at
// note 48. Notes outside are clamped to the nearer end, so 11 and 0 give 3424, and 96 and 255 give
// 29.
TEST(NotePeriod, TableNotesAndTheNearestForNotesOutsideIt) {
    const struct {
        uint8_t note;
        uint16_t period;
    } cases[] = {{12, 3424}, {36, 856}, {48, 428}, {95, 29}, {11, 3424}, {0, 3424}, {96, 29}, {255, 29}};
    for (const auto& c : cases) EXPECT_EQ(notePeriod(c.note), c.period) << "note " << int(c.note);
}

TEST_F(Sequencer, RowTickShowsRowPositionAndPattern) {
    modules::ModModule mod = modSong(3);
    mod.orders = {2, 0};
    loadMod(mod);
    start();
    tick();
    // The row is shown counting from 0, position and pattern counting from 1: order index 0 shows
    // as 1, and pattern 2, the first entry of the order list, shows as 3.
    EXPECT_EQ(text(77, 0, 3), "  0");
    EXPECT_EQ(text(55, 0, 3), "  1");
    EXPECT_EQ(text(64, 0, 3), "  3");
    // Once a row is read, currentRow already names the row to read next, and ticksLeft counts the
    // ticks still to pass before that: 5 of the 6.
    EXPECT_EQ(currentRow, 1);
    EXPECT_EQ(ticksLeft, 5);
    // nextRow() runs the remaining ticks and stops on the tick that reads the next row, so the
    // screen shows that row while its inner ticks are still to come.
    nextRow();
    EXPECT_EQ(text(77, 0, 3), "  1");
}

struct BreakCase {
    uint8_t parameter;
    const char* rowShown;  // the row the next position starts from
};

class PatternBreak : public Sequencer, public ::testing::WithParamInterface<BreakCase> {};

// The high digit counts tens and the low digit ones, even when the low digit is above 9: 0x32
// gives row 32, 0x1A gives 10 + 10 = 20. 0x99 gives 99, which the 64-row pattern does not have, so
// the position starts at row 0.
TEST_P(PatternBreak, ParameterDigitsAreDecimal) {
    modules::ModModule mod = modSong(2);
    mod.patterns[0].at(0, 2) = modNote(0xFF, 0, 13, GetParam().parameter);
    loadMod(mod);
    start();
    tick();
    EXPECT_EQ(orderIndex, 1);
    // The break is carried out within the row tick that read it: the position has moved on and
    // breakRow is back at 0xFF, its value when no break is pending.
    EXPECT_EQ(breakRow, 0xFF);
    nextRow();
    EXPECT_EQ(text(77, 0, 3), GetParam().rowShown);
    EXPECT_EQ(orderIndex, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, PatternBreak,
                         ::testing::Values(BreakCase{0x32, " 32"}, BreakCase{0x1A, " 20"}, BreakCase{0x00, "  0"},
                                           // Beyond the 64 rows of the next pattern: its first row.
                                           BreakCase{0x99, "  0"}),
                         [](const ::testing::TestParamInfo<BreakCase>& info) {
                             // The generator spells the parameter as two hex digits, as in
                             // Parameter1A, because GoogleTest accepts only letters, digits and
                             // underscores in test names and needs each name to be unique.
                             const char digits[] = "0123456789ABCDEF";
                             return std::string("Parameter") + digits[info.param.parameter >> 4] +
                                    digits[info.param.parameter & 15];
                         });

struct FlowCase {
    const char* what;
    std::vector<std::pair<uint8_t, ModCell>> cells;  // channel, cell of row 0
    // The values orderIndex and currentRow must hold right after the row tick that read the cells.
    uint16_t order;
    uint16_t row;
};

class PositionFlow : public Sequencer, public ::testing::WithParamInterface<FlowCase> {};

// Checks how several flow effects on one row combine. The whole decision falls in that row's own
// tick, so no second row has to be read to see the result.
TEST_P(PositionFlow, JumpsAndBreaksOfOneRow) {
    modules::ModModule mod = modSong(4);
    for (const auto& [channel, cell] : GetParam().cells) mod.patterns[0].at(0, channel) = cell;
    loadMod(mod);
    start();
    tick();
    EXPECT_EQ(orderIndex, GetParam().order);
    EXPECT_EQ(currentRow, GetParam().row);
    // Both requests must be back at 0xFF once they are used. One left pending would be applied
    // again at a later row.
    EXPECT_EQ(jumpTarget, 0xFF);
    EXPECT_EQ(breakRow, 0xFF);
}

// Effect 11 chooses the position and effect 13 the row, whichever channel comes first: 11 with 2
// and 13 with 0x15 lead to position 2, row 15. Of two breaks, the one in the higher channel
// counts, so 0x10 in channel 0 and 0x20 in channel 1 give row 20. A jump alone starts at row 0.
INSTANTIATE_TEST_SUITE_P(
    Table, PositionFlow,
    ::testing::Values(FlowCase{"JumpAlone", {{0, modNote(0xFF, 0, 11, 2)}}, 2, 0},
                      FlowCase{"JumpAndBreak", {{0, modNote(0xFF, 0, 11, 2)}, {1, modNote(0xFF, 0, 13, 0x15)}}, 2, 15},
                      FlowCase{"BreakAndJump", {{0, modNote(0xFF, 0, 13, 0x15)}, {3, modNote(0xFF, 0, 11, 3)}}, 3, 15},
                      FlowCase{"HighestChannelBreakWins",
                               {{0, modNote(0xFF, 0, 13, 0x10)}, {1, modNote(0xFF, 0, 13, 0x20)}}, 1, 20},
                      FlowCase{"BackwardJump", {{0, modNote(0xFF, 0, 11, 0)}}, 0, 0}),
    [](const ::testing::TestParamInfo<FlowCase>& info) { return std::string(info.param.what); });

TEST_F(Sequencer, PatternDelayHoldsTheRowWhileEffectsRun) {
    modules::ModModule mod = modSong();
    // Parameter 0xE2 repeats the row twice, so it lasts 3 * 6 = 18 ticks.
    mod.patterns[0].at(0, 0) = modNote(0xFF, 0, 14, 0xE2);
    // A slide of one step down per inner tick makes the volume a counter of the inner ticks that
    // ran. A span of six ticks has five of them, so the three spans take 15 off the starting 64;
    // the first tick of each repeat does not slide.
    mod.patterns[0].at(0, 1) = modNote(48, 1, 10, 0x01);
    loadMod(mod);
    start();
    tick();
    ticks(17);
    EXPECT_EQ(text(77, 0, 3), "  0") << "17 ticks after the row: still held";
    EXPECT_EQ(channel(1).channelVolume, 64 - 15) << "the slide runs on the inner ticks of all three spans";
    tick();
    EXPECT_EQ(text(77, 0, 3), "  1") << "the next row is read 18 ticks after the delayed one";
}

// tick() returns 1 while the song goes on and 0 when it ends. Rows 0 to 62 take 63 * 6 = 378
// ticks, and the next tick is the one that reads row 63.
TEST_F(Sequencer, ModSongEndsAfterItsLastRowWithoutFading) {
    loadMod(modSong());
    start();
    // Discards what start() sent, so that the volume check at the end sees just the messages of
    // the song itself.
    take();
    for (int i = 0; i < 63 * 6; ++i) ASSERT_EQ(tick(), 1) << "tick " << i + 1;
    EXPECT_EQ(tick(), 0) << "the row tick that reads row 63";
    EXPECT_EQ(globalVolume, 127);
    EXPECT_EQ(hostCommands(take(), VolumeWrite), CardMessages{});
}

// The default mode ends the song on the row tick that reads its last row,
// whose notes are then never sent. The enhanced mode plays that row out: its
// note is struck and held for the row's ticks, a pattern delay's repeats
// included, and the next row tick ends the song.
TEST_F(Sequencer, TheLastRowIsPlayedOutInTheEnhancedModeOnly) {
    const struct {
        const char* what;
        bool enhanced;
        bool xm;
        uint8_t delay;       // EEx on the last row, in another channel
        unsigned ticksLeft;  // ticks that go on from the last row's row tick
    } cases[] = {
        {"default mode, MOD", false, false, 0, 0},
        {"default mode, Extended Module", false, true, 0, 0},
        {"enhanced mode, MOD", true, false, 0, 6},
        {"enhanced mode, Extended Module", true, true, 0, 6},
        {"enhanced mode, the last row delayed twice", true, true, 2, 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The loop shares one fixture between the cases, so the mode is set anew in each before
        // the song is loaded and started.
        enhancedMode = c.enhanced ? 1 : 0;
        if (c.xm) {
            modules::XmModule xm = xmSong(2);
            // An Extended Module normally comes back to its restart position. 0xFFFF lies outside
            // the order list, which makes the song end after its last row as the MOD does.
            xm.restartPosition = 0xFFFF;
            xm.patterns[0].at(1, 0) = {.note = 50, .instrument = 1};
            // The delay sits in channel 1 so that the note in channel 0 keeps a plain cell. A
            // delay of 2 gives 0xE2, three spans of six ticks, hence the 18 in the table.
            if (c.delay != 0) xm.patterns[0].at(1, 1) = {.effect = 14, .parameter = uint8_t(0xE0 | c.delay)};
            loadXm(xm);
        } else {
            modules::ModModule mod = modSong();
            mod.patterns[0].at(63, 0) = modNote(50, 1);
            loadMod(mod);
        }
        start();
        // The ticks before the last row is read: one row of six ticks in the two-row Extended
        // Module, 63 rows in the MOD.
        const unsigned before = c.xm ? 6 : 63 * 6;
        for (unsigned i = 0; i < before; ++i) ASSERT_EQ(tick(), 1) << "tick " << i + 1;
        take();
        // Counts the last row's own row tick too: in enhanced mode that tick and five inner ticks
        // make 6, and the following row tick returns 0. In default mode the very first call
        // returns 0, so the count stays 0. The limit of 100 keeps a song that fails to end from
        // hanging the test.
        unsigned goesOn = 0;
        while (goesOn < 100 && tick() == 1) ++goesOn;
        EXPECT_EQ(goesOn, c.ticksLeft);
        const CardMessages sent = take();
        // A note decided on a row tick is sent on the tick after it. In default mode the song is
        // over by then, so no note-on appears.
        EXPECT_EQ(withStatus(sent, 0x90), c.enhanced ? CardMessages{midiMessage({0x90, 50, 100})} : CardMessages{});
        EXPECT_EQ(withStatus(sent, 0x80), CardMessages{}) << "nothing ends the note before the song";
        finishSong();
    }
}

// A MOD's order table holds 128 entries: a song-length byte above 128 plays
// those 128 positions, here of one row each (a pattern break on row 0).
TEST_F(Sequencer, ModSongLengthAbove128PlaysThe128Positions) {
    modules::ModModule mod = modSong();
    // The length byte claims more positions than the table holds. Each position plays one row of
    // six ticks, so 127 positions give 762 ticks that go on, and the row tick of the last position
    // returns 0. Position 128 would lie outside the table.
    mod.songLength = 200;
    mod.orders = std::vector<uint8_t>(128, 0);
    mod.patterns[0].at(0, 0) = modNote(0xFF, 0, 13, 0);
    loadMod(mod);
    start();
    unsigned played = 0;
    while (played < 2000 && tick() == 1) ++played;
    EXPECT_EQ(played, 127u * 6) << "the row tick of position 127 ends the song";
    // No position was played twice, so the end comes without any fade.
    EXPECT_EQ(globalVolume, 127);
}

// The order entry at a position is read whatever the song length: a song of
// length 0 plays its first entry, a jump at or past the length plays the
// entry there. Only leaving a position checks the length.
TEST_F(Sequencer, ModSongOfLengthZeroPlaysItsFirstEntry) {
    modules::ModModule mod = modSong();
    mod.songLength = 0;
    loadMod(mod);
    start();
    EXPECT_EQ(tick(), 1);
    EXPECT_EQ(text(64, 0, 3), "  1") << "row 0 of pattern 0 is read";
    // The first tick is already spent, so 62 * 6 + 5 = 377 more complete the 378 ticks of rows 0
    // to 62. The next one reads row 63.
    for (int i = 0; i < 62 * 6 + 5; ++i) ASSERT_EQ(tick(), 1) << "tick " << i + 2;
    EXPECT_EQ(tick(), 0) << "the row tick that reads row 63";
}

TEST_F(Sequencer, JumpBeyondTheSongLengthOfAModPlaysTheEntryThere) {
    modules::ModModule mod = modSong(2);
    mod.songLength = 2;
    // Entry 9 lies past the song length of 2 and names pattern 1. The entries from 2 to 8 name
    // pattern 0, so the pattern number on screen tells whether entry 9 was the one read.
    mod.orders = {0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
    mod.patterns[0].at(0, 0) = modNote(0xFF, 0, 11, 9);
    loadMod(mod);
    start();
    EXPECT_EQ(tick(), 1);
    // The jump moves orderIndex at once, while the entry there is looked up on the next row tick.
    EXPECT_EQ(orderIndex, 9);
    EXPECT_EQ(nextRow(), 1);
    EXPECT_EQ(text(55, 0, 3), " 10");
    EXPECT_EQ(text(64, 0, 3), "  2") << "orders[9] is pattern 1";
    EXPECT_EQ(orderIndex, 9);
    EXPECT_EQ(currentRow, 1);
    for (int i = 0; i < 62 * 6 + 5; ++i) ASSERT_EQ(tick(), 1) << "tick " << i + 1;
    EXPECT_EQ(tick(), 0) << "leaving position 9, past the song length, ends the song";
    EXPECT_EQ(globalVolume, 127);
}

// A MOD file's order table has 128 entries: a jump past them (songs use
// BFE as an end mark) reaches no entry, and the song ends there.
TEST_F(Sequencer, JumpPastTheModOrderTableEndsTheSong) {
    modules::ModModule mod = modSong(2);
    mod.patterns[0].at(0, 0) = modNote(0xFF, 0, 11, 0xFE);
    loadMod(mod);
    start();
    EXPECT_EQ(tick(), 1);
    // The target 254 is stored unchecked. The remaining five ticks of the row still run, and the
    // song ends on the row tick that would have to read the entry.
    EXPECT_EQ(orderIndex, 254);
    EXPECT_EQ(ticks(5), 1);
    EXPECT_EQ(tick(), 0);
}

// With speed 1 each tick reads a row. Ticks 1 and 2 read rows 0 and 1 of pattern 0, and the second
// jumps to position 40. Tick 3 reads row 0 of pattern 1. Tick 4 reads its last row and leaves
// position 40, which is past the length of 2, so the song returns to position 0 and takes the
// first fade step, 127 - 2 = 125.
TEST_F(Sequencer, JumpBeyondTheSongLengthPlaysTheEntryThereThenTheRestartPosition) {
    modules::XmModule xm = xmSong(4, 1);
    xm.orders = std::vector<uint8_t>(41, 0);
    xm.orders[40] = 1;
    xm.songLength = 2;
    xm.patterns.emplace_back(2, 4);
    xm.patterns[0].at(1, 0) = {.effect = 11, .parameter = 40};
    loadXm(xm);
    start();
    EXPECT_EQ(ticks(2), 1);
    EXPECT_EQ(orderIndex, 40);
    EXPECT_EQ(tick(), 1);
    EXPECT_EQ(text(64, 0, 3), "  2") << "orders[40] is pattern 1";
    EXPECT_EQ(orderIndex, 40);
    EXPECT_EQ(currentRow, 1);
    EXPECT_EQ(tick(), 1);
    EXPECT_EQ(orderIndex, 0) << "past the song length: the restart position";
    EXPECT_EQ(currentRow, 0);
    EXPECT_EQ(globalVolume, 125) << "position 0 was played before";
}

// The end leaves the position at the song length; a call after it (the play
// loop makes one when a key came on that tick) ends the song again rather
// than playing the entry past the list.
TEST_F(Sequencer, ARowTickAfterTheEndOfTheOrderListEndsTheSongAgain) {
    modules::ModModule mod = modSong(2);
    mod.songLength = 1;
    mod.patterns[0].at(0, 0) = modNote(0xFF, 0, 13, 0);
    // This note serves as a detector: a note-on in the messages would show that the entry at
    // position 1, past the list, had been played.
    mod.patterns[1].at(0, 0) = modNote(48, 1);
    loadMod(mod);
    start();
    EXPECT_EQ(tick(), 0);
    EXPECT_EQ(orderIndex, 1);
    take();
    // The call that ended the song leaves a full count of six ticks, not the five that follow a
    // row tick that goes on. Six ticks and a row tick therefore make one round, and the ticks(7)
    // below completes a second one that ends the song again.
    EXPECT_EQ(ticks(6), 1) << "the ticks the row had left";
    EXPECT_EQ(tick(), 0);
    EXPECT_EQ(ticks(7), 0);
    EXPECT_EQ(withStatus(take(), 0x90), CardMessages{}) << "pattern 1 is never read";
}

TEST_F(Sequencer, RestartPositionOutsideTheOrderListEndsTheSong) {
    modules::XmModule xm = xmSong(2, 1);
    xm.orders = {0, 0};
    // The list has positions 0 and 1, so 2 is the first value outside it. Two positions of two
    // rows at speed 1 make four row ticks: three go on, and the fourth finds nowhere to return to.
    xm.restartPosition = 2;
    loadXm(xm);
    start();
    EXPECT_EQ(ticks(3), 1);
    EXPECT_EQ(tick(), 0);
}

struct FadeCase {
    const char* what;
    bool xm;
};

class FadeOut : public Sequencer, public ::testing::WithParamInterface<FadeCase> {
protected:
    // A song of one position whose last row is read on the second row tick
    // and which then comes back to position 0.
    void loadReturningSong() {
        if (GetParam().xm) {
            // The two rows run at speed 1, and the default restart position brings the song back
            // to position 0.
            loadXm(xmSong(2, 1));
        } else {
            modules::ModModule mod = modSong();
            // A MOD gets its speed from an effect: 15 with parameter 1 makes row 0 last one tick.
            // Row 1 is then read on the second tick, as in the Extended Module, and its jump to
            // position 0 comes back there.
            mod.patterns[0].at(0, 0) = modNote(0xFF, 0, 15, 1);
            mod.patterns[0].at(1, 0) = modNote(0xFF, 0, 11, 0);
            loadMod(mod);
        }
    }
};

// The fade begins on the tick that reads the last row and returns to the played position. Each
// drop takes 2 from globalVolume, and at speed 1 each further tick brings one. Drop 63 leaves 127
// - 126 = 1, and drop 64 leaves -1, which ends the song without another volume message.
TEST_P(FadeOut, ComingBackToAPlayedPositionFadesTheSongOut) {
    loadReturningSong();
    start();
    take();
    EXPECT_EQ(tick(), 1);
    EXPECT_EQ(hostCommands(take(), VolumeWrite), CardMessages{}) << "the first pass never fades";
    EXPECT_EQ(tick(), 1);
    EXPECT_EQ(globalVolume, 125);
    // The value sent with the first drop is 126, although globalVolume already stands at 125.
    EXPECT_EQ(hostCommands(take(), VolumeWrite), CardMessages{volumeWrite(126)});
    for (int drop = 2; drop <= 63; ++drop) {
        ASSERT_EQ(tick(), 1) << "drop " << drop;
        ASSERT_EQ(globalVolume, 127 - 2 * drop);
        ASSERT_EQ(hostCommands(take(), VolumeWrite).size(), 1u);
    }
    EXPECT_EQ(tick(), 0) << "the 64th drop ends the song";
    EXPECT_EQ(globalVolume, -1);
    EXPECT_EQ(hostCommands(take(), VolumeWrite), CardMessages{});
}

TEST_P(FadeOut, SingleFileModeRepeatsAtFullVolume) {
    loadReturningSong();
    fileSearchMode = 1;
    start();
    take();
    // 200 ticks are 100 passes over the two rows, far more than the 64 drops that would have ended
    // a fading song.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(tick(), 1);
    EXPECT_EQ(globalVolume, 127);
    EXPECT_EQ(hostCommands(take(), VolumeWrite), CardMessages{});
}

INSTANTIATE_TEST_SUITE_P(Table, FadeOut,
                         ::testing::Values(FadeCase{"ExtendedModuleWithRestartPosition", true},
                                           FadeCase{"BackwardPositionJump", false}),
                         [](const ::testing::TestParamInfo<FadeCase>& info) { return std::string(info.param.what); });

TEST_F(Sequencer, HeldRowsFadeToo) {
    modules::XmModule xm = xmSong(1, 1);
    // At speed 1 a delay of 2 holds the single row for three ticks. The row is also the last of
    // its position, so the return to position 0 and the first drop fall on the very first tick,
    // and the held ticks keep dropping the volume by 2.
    xm.patterns[0].at(0, 0) = {.effect = 14, .parameter = 0xE2};
    xm.patterns[0].at(0, 1) = {.note = 48, .instrument = 1};
    loadXm(xm);
    start();
    take();
    std::vector<int16_t> volumes;
    std::vector<size_t> noteOns;
    for (int i = 0; i < 7; ++i) {
        tick();
        volumes.push_back(globalVolume);
        // The note-on leaves one tick after its row is read, which puts the entries of 1 at
        // indexes 1 and 4, three ticks apart.
        noteOns.push_back(withStatus(take(), 0x90).size());
    }
    EXPECT_EQ(volumes, (std::vector<int16_t>{125, 123, 121, 119, 117, 115, 113}));
    EXPECT_EQ(noteOns, (std::vector<size_t>{0, 1, 0, 0, 1, 0, 0})) << "the row is read on ticks 1 and 4 only";
}

// The loader adds the patterns that the entries within the song length name;
// a jump past it can still reach an entry that names none.
TEST_F(Sequencer, IllegalPatternEndsTheProgram) {
    modules::XmModule xm = xmSong(1, 1);
    // Entry 1 names pattern 3, but the module stores pattern 0 alone. The length of 1 keeps that
    // entry out of what the loader looks at, and the jump in row 0 reaches it.
    xm.orders = {0, 3};
    xm.songLength = 1;
    xm.patterns[0].at(0, 0) = {.effect = 11, .parameter = 1};
    loadXm(xm);
    start();
    // This tick reads the jump and just sets the position. The missing pattern comes to light on
    // the next row tick, so that is the call wrapped in the try block.
    tick();
    try {
        tick();
        FAIL() << "the order entry names no pattern";
    } catch (const pc::ProgramExit& exit) {
        // The program's exit reaches the test as an exception that carries the exit code, so the
        // console text can still be checked afterwards.
        EXPECT_EQ(exit.code, 1);
    }
    EXPECT_NE(console().find("Error! - program aborted"), std::string::npos);
    EXPECT_NE(console().find(":Illegal pattern nr.\r\n"), std::string::npos);
}

// The cell is judged twice: the three channel fields right after its row tick, and the note-on one
// tick later, when the row's decisions are sent.
struct CellCase {
    const char* what;
    XmCell cell;
    uint8_t baseNote;
    bool struck;  // a note-on at the next tick
    int16_t portaTarget;
    uint8_t activeEffect;
};

class CellSteps : public Sequencer, public ::testing::WithParamInterface<CellCase> {};

TEST_P(CellSteps, NoteAndEffectOfACell) {
    const CellCase& c = GetParam();
    modules::XmModule xm = xmSong();
    xm.patterns[0].at(0, 0) = c.cell;
    loadXm(xm);
    start();
    tick();
    EXPECT_EQ(channel(0).baseNote, c.baseNote);
    EXPECT_EQ(channel(0).portaTargetPeriod, c.portaTarget);
    EXPECT_EQ(channel(0).activeEffect, c.activeEffect);
    // Empties the message list after the row tick, so that the count below covers the next tick
    // alone.
    take();
    tick();
    EXPECT_EQ(withStatus(take(), 0x90).size(), c.struck ? 1u : 0u);
}

// A note with effect 3 becomes a slide target: note 48 stores its period 428, baseNote stays 0 and
// nothing is struck. Delay 0xD3 sets baseNote at once but holds the note back, while 0xD0 does not
// delay it. Note 96 changes nothing, even with an instrument beside it. Volume column 0x61 makes
// effect 10 the active one.
INSTANTIATE_TEST_SUITE_P(
    Table, CellSteps,
    ::testing::Values(
        CellCase{"PlainNote", {.note = 48, .instrument = 1}, 48, true, 0, 0},
        CellCase{"ToneTargetIsNotStruck", {.note = 48, .effect = 3, .parameter = 4}, 0, false, 428, 3},
        CellCase{"DelayedNoteWaits", {.note = 48, .instrument = 1, .effect = 14, .parameter = 0xD3}, 48, false, 0, 14},
        CellCase{"DelayOfZeroIsAPlainNote", {.note = 48, .instrument = 1, .effect = 14, .parameter = 0xD0}, 48, true, 0, 14},
        CellCase{"KeyOffIsIgnored", {.note = 96, .instrument = 1}, 0, false, 0, 0},
        CellCase{"VolumeColumnSlideRunsInsteadOfArpeggio", {.note = 48, .instrument = 1, .volume = 0x61}, 48, true, 0, 10}),
    [](const ::testing::TestParamInfo<CellCase>& info) { return std::string(info.param.what); });

TEST_F(Sequencer, EffectByteFFKeepsTheRunningEffect) {
    modules::XmModule xm = xmSong();
    xm.patterns[0].at(0, 0) = {.note = 48, .instrument = 1, .effect = 10, .parameter = 0x01};
    xm.patterns[0].at(1, 0) = {.effect = 0xFF};
    loadXm(xm);
    start();
    tick();
    const std::string name = text(60, 3, 17);
    nextRow();
    EXPECT_EQ(channel(0).activeEffect, 10);
    EXPECT_EQ(text(60, 3, 17), name);
    ticks(5);
    // Each row has five inner ticks that slide by one, so both rows take 10 off the starting 64.
    // Had the byte 0xFF replaced the effect, the volume would have stopped at 59.
    EXPECT_EQ(channel(0).channelVolume, 64 - 10) << "the slide runs on through the second row";
}

// Rows 0 and 1 of channel 0 are the case's; channel 1 holds cells that make
// tracker identification answer as the case needs.
struct InstrumentOnlyCase {
    const char* what;
    ModCell secondRow;
    // Goes into row 1 of channel 1, beside the row under test in channel 0.
    ModCell identifying;
    CardMessages sent;  // on channel 0 at the flush after the second row
};

class InstrumentWithoutNote : public Sequencer, public ::testing::WithParamInterface<InstrumentOnlyCase> {};

TEST_P(InstrumentWithoutNote, PlaysByTheSongsTrackerRules) {
    const InstrumentOnlyCase& c = GetParam();
    modules::ModModule mod = modSong();
    // Effect 12 sets the volume to 16, away from the instrument's own. A later reset to the
    // instrument's volume then shows up as a controller 7 message.
    mod.patterns[0].at(0, 0) = modNote(48, 1, 12, 0x10);
    mod.patterns[0].at(1, 0) = c.secondRow;
    mod.patterns[0].at(0, 1) = modNote(48, 1);
    mod.patterns[0].at(1, 1) = c.identifying;
    loadMod(mod);
    start();
    tick();
    nextRow();
    // Drops the messages of row 0. What the row tick of row 1 decides is sent by the tick that
    // follows.
    take();
    tick();
    CardMessages channel0;
    for (const CardMessage& m : take()) {
        // The low four bits of a MIDI status byte are the channel, so this keeps channel 0 and
        // leaves out the identifying channel's messages. Host commands are skipped first, as they
        // are not MIDI messages.
        if (!m.host && (m.bytes[0] & 0x0F) == 0) channel0.push_back(m);
    }
    EXPECT_EQ(channel0, c.sent);
}

// Programs count from 0, so instrument 2 is sent as program 1. In the Dmp cases the old note is
// ended before the program changes, and the note-on comes last, after the volume; with a note
// delay it is missing at this flush. The Ft2 cases send no program change, and one of them strikes
// note 48 again because of effect 3. Instrument 1 resets the volume to 127, instrument 2 to 86.
INSTANTIATE_TEST_SUITE_P(
    Table, InstrumentWithoutNote,
    ::testing::Values(
        InstrumentOnlyCase{"DmpStrikesAgainAfterProgramChange",
                           modNote(0xFF, 2, 10, 0),
                           modNote(0xFF, 2, 9, 0),
                           {midiMessage({0x80, 48, 0}), midiMessage({0xC0, 1}), midiMessage({0xB0, 7, 86}),
                            midiMessage({0x90, 48, 100})}},
        InstrumentOnlyCase{"DmpNoteDelayChangesProgramOnly",
                           modNote(0xFF, 2, 14, 0xD3),
                           modNote(0xFF, 2, 10, 0),
                           {midiMessage({0x80, 48, 0}), midiMessage({0xC0, 1}), midiMessage({0xB0, 7, 86})}},
        InstrumentOnlyCase{"Ft2ResetsTheVolumeOnly",
                           modNote(0xFF, 2, 0, 0),
                           modNote(0xFF, 2, 12, 0x20),
                           {midiMessage({0xB0, 7, 86})}},
        InstrumentOnlyCase{"Ft2StrikesWithTonePortamento",
                           modNote(0xFF, 2, 3, 0),
                           modNote(0xFF, 2, 12, 0x20),
                           {midiMessage({0xB0, 7, 86}), midiMessage({0x90, 48, 100})}},
        InstrumentOnlyCase{"SameInstrumentResetsTheVolumeOnly",
                           modNote(0xFF, 1, 0, 0),
                           modNote(0xFF, 1, 0, 0),
                           {midiMessage({0xB0, 7, 127})}}),
    [](const ::testing::TestParamInfo<InstrumentOnlyCase>& info) { return std::string(info.param.what); });

struct MissingInstrumentCase {
    const char* what;
    bool xm;
    uint8_t instrument;
};

class InstrumentWithoutSample : public Sequencer, public ::testing::WithParamInterface<MissingInstrumentCase> {};

// Row 0 sets the volume to 20 through a valid instrument. Row 1 names one that has no sample to
// take a volume from, so 20 must stay and volumeChanged must remain 0, while the number itself is
// still stored in the channel.
TEST_P(InstrumentWithoutSample, LeavesTheVolumeAndReadsNothingOutsideTheTable) {
    if (GetParam().xm) {
        modules::XmModule xm = xmSong();
        // The added instrument becomes number 2 and has no samples. Number 3 is then one above the
        // count, which makes the two Extended Module cases differ in the reason the sample is
        // missing.
        xm.instruments.push_back(xmEmpty());
        xm.patterns[0].at(0, 0) = {.note = 48, .instrument = 1, .effect = 12, .parameter = 20};
        xm.patterns[0].at(1, 0) = {.note = 48, .instrument = GetParam().instrument};
        loadXm(xm);
    } else {
        modules::ModModule mod = modSong();
        mod.patterns[0].at(0, 0) = modNote(48, 1, 12, 20);
        mod.patterns[0].at(1, 0) = modNote(48, GetParam().instrument);
        loadMod(mod);
    }
    start();
    tick();
    nextRow();
    EXPECT_EQ(channel(0).instrumentNumber, GetParam().instrument);
    EXPECT_EQ(channel(0).channelVolume, 20);
    EXPECT_EQ(channel(0).volumeChanged, 0);
}

// A MOD has 31 instruments, so number 40 lies outside its table.
INSTANTIATE_TEST_SUITE_P(Table, InstrumentWithoutSample,
                         ::testing::Values(MissingInstrumentCase{"XmInstrumentWithoutSamples", true, 2},
                                           MissingInstrumentCase{"XmNumberAboveTheCount", true, 3},
                                           MissingInstrumentCase{"ModNumberAboveTheCount", false, 40}),
                         [](const ::testing::TestParamInfo<MissingInstrumentCase>& info) {
                             return std::string(info.param.what);
                         });

TEST_F(Sequencer, Instrument128IsAnInstrumentNotTheOffsetMark) {
    modules::XmModule xm = xmSong();
    // The first 127 instruments are empty, so the volume of 40 can come from number 128 alone.
    // That number is 0x80, the first with the top bit of the byte set, and it must go out as
    // program 127.
    xm.instruments.assign(127, xmEmpty());
    xm.instruments.push_back(xmTone(40));
    xm.patterns[0].at(0, 0) = {.note = 48, .instrument = 128};
    loadXm(xm);
    start();
    tick();
    EXPECT_EQ(channel(0).channelVolume, 40);
    take();
    tick();
    const CardMessages sent = take();
    EXPECT_EQ(withStatus(sent, 0xC0), CardMessages{midiMessage({0xC0, 127})});
    EXPECT_EQ(withStatus(sent, 0x90), CardMessages{midiMessage({0x90, 48, 100})});
}

}  // namespace
