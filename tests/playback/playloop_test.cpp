// The play loop: a song's set-up, its pacing by the timer interrupt, the
// keys, and what is left on the card and in memory when it ends.
#include <functional>
#include <string>
#include <vector>

#include "card/card.h"
#include "pc/machine.h"
#include "song/song.h"
#include "support/playback_fixture.h"
#include "transport/transport.h"
#include "support/songs.h"

namespace {

using modules::modNote;
using modules::ModCell;

// Card messages are stamped in machine clocks, 50 to one timer interrupt, so the expectations
// below can be written in interrupts or ticks and converted.
constexpr uint64_t ClocksPerInterrupt = 50;
// 477 x 50 = 23850 clocks. It holds only at tempo 125; a test that changes the tempo has to count
// interrupts instead.
constexpr uint64_t ClocksPerTick = 477 * ClocksPerInterrupt;  // tempo 125

using songs::modSong;
using songs::xmSong;

// The interrupts between two moments of the card's traffic.
uint64_t interruptsBetween(const CardMessage& earlier, const CardMessage& later) {
    // Half an interrupt is added so that the division rounds to the nearest: 143090 or 143110
    // clocks both give 2862 (6 x 477), though the second message came a little early or late. The
    // difference is unsigned, so the earlier message must be passed first.
    return (later.clock - earlier.clock + ClocksPerInterrupt / 2) / ClocksPerInterrupt;
}

class PlayLoop : public PlaybackFixture {
protected:
    // The delay counts from the clock at the time of the call, not from the song's first tick, so
    // keys are scheduled just before play(). Calls with the same delay put their keys in together.
    // Keys without a character, such as the function and cursor keys, pass ascii 0 and are told
    // apart by scan code.
    void key(uint64_t after, uint8_t ascii, uint8_t scanCode = 0) {
        pc::scheduleKey(pc::clock() + after, ascii, scanCode);
    }
};

struct ThresholdCase {
    uint16_t bpm;
    uint16_t threshold;
};

TEST_F(PlayLoop, TickThresholdComesFromTheSongsTempo) {
    // The threshold is inversely proportional to the tempo: 125 x 477 = 59625 and 33 x 1807 =
    // 59631 are nearly the same product. A tempo of 0 cannot be divided by and gets the threshold
    // of 125.
    for (const ThresholdCase c : {ThresholdCase{125, 477}, {33, 1807}, {255, 233}, {0, 477}}) {
        modules::XmModule xm = xmSong(4);
        xm.bpm = c.bpm;
        loadXm(xm);
        start();
        EXPECT_EQ(tickThreshold, c.threshold) << "tempo " << c.bpm;
        finishSong();
    }
}

TEST_F(PlayLoop, SetUpLabelsTheChannelRowsAndQueuesTheVolumeAfterTheDirectCommands) {
    loadMod(modSong());
    // No tick is run after this, so what take() returns is the set-up's traffic alone.
    start();
    CardMessages host;
    for (const CardMessage& m : take()) {
        if (m.host) host.push_back(m);
    }
    // A patch and a program for each of the four channels, then the one volume command.
    ASSERT_EQ(host.size(), 4u * 2 + 1);
    EXPECT_EQ(host.back(), volumeWrite(127)) << "the queued command follows the direct ones";
    for (uint8_t k = 0; k < 4; ++k) {
        EXPECT_EQ(text(49, uint8_t(3 + k), 1), "P");
        EXPECT_EQ(text(53, uint8_t(3 + k), 1), "N");
        EXPECT_EQ(text(57, uint8_t(3 + k), 1), "V");
    }
}

// Instruments take the programs from 0 up and the channels' own follow, so the first channel's
// program number equals the instrument count.
struct ObjectsCase {
    uint16_t instruments;
    std::vector<uint16_t> programs;  // the channels' own programs defined at set-up
};

class ChannelObjects : public PlayLoop, public ::testing::WithParamInterface<ObjectsCase> {};

TEST_P(ChannelObjects, PatchPlaysTheChannelsSampleAndProgramThePatch) {
    modules::XmModule xm = xmSong(4);
    // The resize cuts the list or pads it with instruments without samples; only their number
    // matters, as it moves the channels' programs up.
    xm.instruments.resize(GetParam().instruments, modules::XmInstrument{.name = "empty"});
    loadXm(xm);
    start();
    const CardMessages sent = take();
    const CardMessages patches = hostCommands(sent, PatchWrite);
    const CardMessages programs = hostCommands(sent, ProgramWrite);
    // Both sizes are asserted before the loop because it indexes the two lists and the expected
    // programs together.
    ASSERT_EQ(patches.size(), GetParam().programs.size());
    ASSERT_EQ(programs.size(), GetParam().programs.size());
    for (size_t k = 0; k < patches.size(); ++k) {
        const uint16_t n = GetParam().programs[k];
        const std::vector<uint8_t>& patch = patches[k].bytes;
        // One command byte, two for the patch number, then 66 template bytes sent as two 7-bit
        // halves each: 135 bytes.
        ASSERT_EQ(patch.size(), 1u + 2 + 66 * 2);
        EXPECT_EQ(patch[1] | patch[2] << 7, n);
        // Low half first: for patch 126 the sample is 134, sent as 6 and 1, and 6 | 1 << 7 = 134.
        // Template byte b starts at index 3 + 2 x b.
        EXPECT_EQ(patch[3 + 2 * 4] | patch[3 + 2 * 4 + 1] << 7, n + 8) << "template byte 4: the sample";
        const std::vector<uint8_t>& program = programs[k].bytes;
        // A program number takes a single byte here, so the template's pairs start at index 2, not
        // 3 as in a patch.
        ASSERT_EQ(program.size(), 1u + 1 + 16 * 2);
        EXPECT_EQ(program[1], n);
        EXPECT_EQ(program[2] | program[3] << 7, n) << "template byte 0: the patch";
    }
}

// With 126 instruments only channels 0 and 1 find a program below 128; with 128 none does, and no
// patch or program may be sent.
INSTANTIATE_TEST_SUITE_P(Table, ChannelObjects,
                         ::testing::Values(ObjectsCase{1, {1, 2, 3, 4}},
                                           // Programs 128 and up would overwrite instruments' programs.
                                           ObjectsCase{126, {126, 127}}, ObjectsCase{128, {}}),
                         [](const ::testing::TestParamInfo<ObjectsCase>& info) {
                             // The suffix must be unique and made of letters, digits or
                             // underscores, as GoogleTest requires of parameter names.
                             return "Instruments" + std::to_string(info.param.instruments);
                         });

// With 126 instruments channel 0 owns program 126, while channel 3 would need 129 and has none.
// Both play instrument 1 with a sample offset: channel 0 changes to its own program, channel 3
// stays on program 0, the instrument's.
TEST_F(PlayLoop, SampleOffsetOnAChannelWithoutOwnProgramKeepsTheInstrumentsProgram) {
    modules::XmModule xm = xmSong(4);
    xm.instruments.resize(126, modules::XmInstrument{.name = "empty"});
    xm.patterns[0].at(0, 0) = {.note = 48, .instrument = 1, .effect = 9, .parameter = 1};
    xm.patterns[0].at(0, 3) = {.note = 48, .instrument = 1, .effect = 9, .parameter = 1};
    loadXm(xm);
    start();
    tick();
    // The first tick's messages are thrown away, so the program changes compared below are those
    // of the second tick alone.
    take();
    tick();
    EXPECT_EQ(withStatus(take(), 0xC0), (CardMessages{midiMessage({0xC0, 126}), midiMessage({0xC3, 0})}));
}

struct TimingCase {
    const char* what;
    std::vector<std::pair<uint8_t, ModCell>> cells;  // row, cell on channel 1
    uint64_t interrupts;  // from the note of row 1 to that of row 2
};

class RowTiming : public PlayLoop, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(RowTiming, RowsFollowEachOtherBySpeedTimesTickThreshold) {
    modules::ModModule mod = modSong();
    mod.patterns[0].at(0, 0) = modNote(48, 1);
    mod.patterns[0].at(1, 0) = modNote(48);
    mod.patterns[0].at(2, 0) = modNote(48);
    // The pattern break ends the song after three notes, which keeps the run short and makes the
    // count of note-ons exact.
    mod.patterns[0].at(3, 0) = modNote(0xFF, 0, 13, 0);
    // The effects go on channel 1, so they never replace a note that the timing is measured by.
    for (const auto& [row, cell] : GetParam().cells) mod.patterns[0].at(row, 1) = cell;
    loadMod(mod);
    EXPECT_EQ(play(), 2);
    const CardMessages notes = withStatus(take(), 0x90);
    ASSERT_EQ(notes.size(), 3u);
    // Row 1 is measured, not row 0, so that a speed or tempo set in row 0 is in force for the
    // whole of the measured row.
    EXPECT_EQ(interruptsBetween(notes[1], notes[2]), GetParam().interrupts);
}

// Effect 15 sets the speed up to 32 and the tempo from 33, and the two cases sit on either side of
// that border: 32 x 477 = 15264 interrupts against 6 x 1807 = 10842. Speed 0 stands in row 1
// itself and leaves that row one tick long.
INSTANTIATE_TEST_SUITE_P(
    Table, RowTiming,
    ::testing::Values(TimingCase{"Speed6Tempo125", {}, 6 * 477},
                      TimingCase{"Speed32", {{0, modNote(0xFF, 0, 15, 32)}}, 32 * 477},
                      TimingCase{"Tempo33", {{0, modNote(0xFF, 0, 15, 33)}}, 6 * 1807},
                      TimingCase{"SpeedZeroShortensTheRow", {{1, modNote(0xFF, 0, 15, 0)}}, 477}),
    [](const ::testing::TestParamInfo<TimingCase>& info) { return std::string(info.param.what); });

struct EndCase {
    const char* what;
    std::vector<uint8_t> keys;  // typed together, 0.1 s into the song
    // What play() returns: 1 when Esc ended it, 2 when the song ended or N was pressed.
    uint8_t result;
};

class SongEnd : public PlayLoop, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SongEnd, NotesAreReleasedBeforeTheSamplesAreErasedAndAllIsFreed) {
    modules::ModModule mod = modSong();
    // A different note on each channel shows that every note-off names the note its own channel is
    // holding.
    for (uint8_t k = 0; k < 4; ++k) mod.patterns[0].at(0, k) = modNote(uint8_t(48 + k), 1);
    mod.patterns[0].at(3, 0) = modNote(0xFF, 0, 13, 0);
    // Read before loadMod, so the comparison at the end covers the song's own memory as well as
    // what the play loop allocates.
    const uint32_t heapBefore = pc::heapInUse();
    loadMod(mod);
    // 0.1 s is about five ticks at tempo 125, after row 0 has struck its notes and long before the
    // break in row 3 at tick 18.
    for (uint8_t k : GetParam().keys) key(pc::ClockRate / 10, k);
    EXPECT_EQ(play(), GetParam().result);

    EXPECT_EQ(outputQueue.writeIndex, outputQueue.readIndex);
    EXPECT_EQ(channelStates, nullptr);
    EXPECT_EQ(orderPlayed, nullptr);
    EXPECT_EQ(currentSong, nullptr);
    EXPECT_EQ(pc::heapInUse(), heapBefore);

    const CardMessages sent = take();
    size_t firstErase = sent.size();
    // The second condition stops the search at the first erase. If there is none, firstErase stays
    // at the end and the check of the erase commands fails instead.
    for (size_t i = 0; i < sent.size() && firstErase == sent.size(); ++i) {
        if (sent[i].host && sent[i].bytes[0] == SampleErase) firstErase = i;
    }
    // Cutting the list here is what proves the order: a note-off sent after the first erase would
    // be missing from the count of four.
    const CardMessages beforeErase(sent.begin(), sent.begin() + long(firstErase));
    const CardMessages offs = withStatus(beforeErase, 0x80);
    ASSERT_EQ(offs.size(), 4u);
    for (uint8_t k = 0; k < 4; ++k) EXPECT_EQ(offs[k], midiMessage({uint8_t(0x80 | k), uint8_t(48 + k), 0}));
    // Only instruments 1 and 2 have samples: their own and their channel-offset card samples.
    EXPECT_EQ(hostCommands(sent, SampleErase),
              (CardMessages{hostMessage({SampleErase, 8, 0}), hostMessage({SampleErase, 39, 0}),
                            hostMessage({SampleErase, 9, 0}), hostMessage({SampleErase, 40, 0})}));
}

INSTANTIATE_TEST_SUITE_P(Table, SongEnd,
                         ::testing::Values(EndCase{"ByItself", {}, 2}, EndCase{"Esc", {27}, 1},
                                           EndCase{"N", {'N'}, 2}, EndCase{"LowerCaseN", {'n'}, 2}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.what); });

// The row tick that reads the last row of a song without restart position
// reports the end. A key waiting then is still acted upon, and the loop goes
// on calling the sequencer from where it stopped: cursor left takes it from
// past the list's end back to position 0 (the decided note 50 is dropped
// with the other decisions).
TEST_F(PlayLoop, KeyWaitingOnTheTickWhereTheSongEndsIsActedUpon) {
    const struct {
        const char* what;
        uint8_t ascii, scanCode;
        uint8_t result;
        std::vector<uint8_t> notes;
    } cases[] = {
        {"no key", 0, 0, 2, {48}},
        {"Esc", 27, 1, 1, {48}},
        {"cursor left", 0, 75, 2, {48, 48}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        modules::XmModule xm = xmSong(1, 2);
        // 0xFFFF means no restart position, so the song ends after its last row instead of
        // starting over.
        xm.restartPosition = 0xFFFF;
        xm.patterns[0].at(0, 0) = {.note = 48, .instrument = 1};
        xm.patterns[0].at(1, 0) = {.note = 50};
        loadXm(xm);
        // The key comes while the loop waits for the row tick of the last
        // row: row 0's ticks have all run, and well after the key check
        // that followed the last of them.
        std::function<void()> watch = [&] {
            if (currentSong == nullptr) return;
            // The row tick is due at 477, so from 200 on there is still ample time for the key to
            // be waiting when it comes. Returning without rescheduling means the key is pushed
            // once, even when cursor left plays the rows again.
            if (currentRow == 1 && ticksLeft == 0 && uint16_t(tickCount) >= 200) {
                pc::pushKey(c.ascii, c.scanCode);
                return;
            }
            // Steps of 20 interrupts are fine enough not to miss the stretch between 200 and 477.
            pc::at(pc::clock() + 20 * ClocksPerInterrupt, watch);
        };
        if (c.ascii || c.scanCode) pc::at(pc::clock(), watch);
        EXPECT_EQ(play(), c.result);
        std::vector<uint8_t> notes;
        for (const CardMessage& m : withStatus(take(), 0x90)) notes.push_back(m.bytes[1]);
        EXPECT_EQ(notes, c.notes);
    }
}

TEST_F(PlayLoop, EndNoteOffsGoToTheFirstSixteenChannelsOnly) {
    modules::XmModule xm = xmSong(18, 4);
    for (uint16_t k = 0; k < 18; ++k) xm.patterns[0].at(0, k) = {.note = 48, .instrument = 1};
    xm.restartPosition = 0xFFFF;
    loadXm(xm);
    EXPECT_EQ(play(), 2);
    const CardMessages sent = take();
    const CardMessages offs = withStatus(sent, 0x80);
    // A status byte has room for 16 channels. For channel 16, 0x80 | 16 would be 0x90, a note-on
    // for channel 0, which is why the note-ons are counted below too.
    ASSERT_EQ(offs.size(), 16u);
    for (uint8_t k = 0; k < 16; ++k) EXPECT_EQ(offs[k], midiMessage({uint8_t(0x80 | k), 48, 0}));
    EXPECT_EQ(withStatus(sent, 0x90).size(), 16u) << "no note-on of velocity 0 for channels 16 and 17";
}

struct PanKeyCase {
    const char* what;
    std::vector<uint8_t> keys;  // typed together
    uint8_t result;
    bool panSelect;
    // One value per channel from channel 0 up; empty if the pan mode must not change.
    std::vector<uint8_t> pans;  // sent after the set-up's
};

class PanKey : public PlayLoop, public ::testing::WithParamInterface<PanKeyCase> {};

TEST_P(PanKey, FlipsThePanModeOncePerTick) {
    modules::ModModule mod = modSong();
    // The break at row 20 leaves the song running well past the key but ends it before the pattern
    // does.
    mod.patterns[0].at(20, 0) = modNote(0xFF, 0, 13, 0);
    loadMod(mod);
    for (uint8_t k : GetParam().keys) key(pc::ClockRate / 10, k);
    EXPECT_EQ(play(), GetParam().result);
    // The flag is read after the song has ended: the mode chosen by key stays in force.
    EXPECT_EQ(bool(PlayerFlags & PanSelect), GetParam().panSelect);
    const CardMessages pans = controllers(take(), 10);
    // The set-up sends one pan for each of the four channels. They are skipped below, and this
    // guards the begin() + 4.
    ASSERT_GE(pans.size(), 4u);
    CardMessages expected;
    for (uint8_t k = 0; k < GetParam().pans.size(); ++k) {
        expected.push_back(midiMessage({uint8_t(0xB0 | k), 10, GetParam().pans[k]}));
    }
    EXPECT_EQ(CardMessages(pans.begin() + 4, pans.end()), expected);
    EXPECT_EQ(text(9, 7, 16), GetParam().panSelect ? "standard        " : "distributed     ");
}

// Two P in one tick give the same result as one; were each acted upon, the second would undo the
// first. With P and then N, the N alone counts: the song ends and no pan is sent.
INSTANTIATE_TEST_SUITE_P(
    Table, PanKey,
    ::testing::Values(PanKeyCase{"P", {'P'}, 2, true, {0, 127, 127, 0}},
                      PanKeyCase{"LowerCaseP", {'p'}, 2, true, {0, 127, 127, 0}},
                      PanKeyCase{"TwiceInOneTick", {'P', 'P'}, 2, true, {0, 127, 127, 0}},
                      PanKeyCase{"OnlyTheLastKeyOfATickActs", {'P', 'N'}, 2, false, {}}),
    [](const ::testing::TestParamInfo<PanKeyCase>& info) { return std::string(info.param.what); });

struct MuteKeyCase {
    uint8_t scanCode;
    uint8_t channel;
};

class MuteKey : public PlayLoop, public ::testing::WithParamInterface<MuteKeyCase> {};

TEST_P(MuteKey, FunctionKeysMuteTheirChannel) {
    modules::XmModule xm = xmSong(16, 16);
    xm.restartPosition = 0xFFFF;
    for (uint16_t k = 0; k < 16; ++k) xm.patterns[0].at(0, k) = {.note = 48, .instrument = 1};
    loadXm(xm);
    key(pc::ClockRate / 10, 0, GetParam().scanCode);
    EXPECT_EQ(play(), 2);
    const uint8_t c = GetParam().channel;
    // Bit c stands for channel c, and a cleared bit mutes it: channel 9 leaves 0xFDFF.
    EXPECT_EQ(audibleChannels, uint16_t(0xFFFF & ~(1u << c)));
    EXPECT_EQ(character(48, uint8_t(3 + c)), 'M');
    const CardMessages offs = withStatus(take(), 0x80);
    // The end of the song sends a note-off to the muted channel as well, so it gets two: 1 + 16 =
    // 17.
    ASSERT_EQ(offs.size(), 17u) << "the muted channel's note-off at once, then every channel's at the end";
    EXPECT_EQ(offs[0], midiMessage({uint8_t(0x80 | c), 48, 0}));
}

// Scan codes 59 to 68 are F1 to F10, 133 and 134 F11 and F12, 84 to 87 Shift+F1 to Shift+F4. Both
// ends of each range are tried, since the codes are not contiguous.
INSTANTIATE_TEST_SUITE_P(Table, MuteKey,
                         ::testing::Values(MuteKeyCase{59, 0}, MuteKeyCase{68, 9}, MuteKeyCase{133, 10},
                                           MuteKeyCase{134, 11}, MuteKeyCase{84, 12}, MuteKeyCase{87, 15}),
                         [](const ::testing::TestParamInfo<MuteKeyCase>& info) {
                             return "Channel" + std::to_string(info.param.channel + 1);
                         });

// F11 stands for channel 10, which this song lacks. The mask must stay whole even though it has
// bits for channels the song does not use.
TEST_F(PlayLoop, F11InAnEightChannelSongDoesNothing) {
    modules::ModModule mod = modSong(1, 8);
    for (uint8_t k = 0; k < 8; ++k) mod.patterns[0].at(0, k) = modNote(48, 1);
    mod.patterns[0].at(10, 0) = modNote(0xFF, 0, 13, 0);
    loadMod(mod);
    key(pc::ClockRate / 10, 0, 133);
    EXPECT_EQ(play(), 2);
    EXPECT_EQ(audibleChannels, 0xFFFF);
    EXPECT_EQ(withStatus(take(), 0x80).size(), 8u) << "only the end's note-offs";
}

struct CursorCase {
    const char* what;
    uint8_t position;  // the key comes in the middle of it
    uint8_t scanCode;
    std::vector<uint8_t> notes;  // every position strikes its own note in row 0
    size_t struckAfterKey;       // index in notes of the first note after the key
};

class CursorKey : public PlayLoop, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(CursorKey, MovesThroughTheOrderList) {
    const CursorCase& c = GetParam();
    modules::ModModule mod = modSong(3);
    // With one tick a row, a position of 64 rows lasts 64 ticks, which makes the key's time easy
    // to work out.
    mod.patterns[0].at(0, 1) = modNote(0xFF, 0, 15, 1);  // a row a tick
    for (uint8_t p = 0; p < 3; ++p) mod.patterns[p].at(0, 0) = modNote(uint8_t(48 + p), 1);
    loadMod(mod);
    // Row 32 of the position: for position 2, (128 + 32) ticks. That is far from both neighbours,
    // so a few ticks of set-up cannot move the key into another position.
    const uint64_t keyAt = (c.position * 64 + 32) * ClocksPerTick;
    const uint64_t start = pc::clock();
    key(keyAt, 0, c.scanCode);
    EXPECT_EQ(play(), 2);
    const CardMessages ons = withStatus(take(), 0x90);
    std::vector<uint8_t> notes;
    for (const CardMessage& m : ons) notes.push_back(m.bytes[1]);
    EXPECT_EQ(notes, c.notes);
    ASSERT_GT(ons.size(), c.struckAfterKey);
    const uint64_t delay = ons[c.struckAfterKey].clock - (start + keyAt);
    // Without the key the next position's note would be about 32 ticks away, so a delay under 3
    // ticks can only come from the jump.
    EXPECT_LT(delay, 3 * ClocksPerTick) << "the new position's first row comes at the next row tick";
}

INSTANTIATE_TEST_SUITE_P(
    Table, CursorKey,
    ::testing::Values(CursorCase{"RightGoesOnePositionForward", 0, 77, {48, 49, 50}, 1},
                      CursorCase{"RightAtTheLastPositionRestartsIt", 2, 77, {48, 49, 50, 50}, 3},
                      CursorCase{"LeftGoesOnePositionBack", 1, 75, {48, 49, 48, 49, 50}, 2},
                      CursorCase{"LeftAtTheFirstPositionRestartsIt", 0, 75, {48, 48, 49, 50}, 1}),
    [](const ::testing::TestParamInfo<CursorCase>& info) { return std::string(info.param.what); });

TEST_F(PlayLoop, CursorKeyCancelsAFadeUntilAPositionComesBackAgain) {
    modules::XmModule xm = xmSong(4, 4);
    // Four rows at one tick each bring the song back to position 0 after only four ticks.
    xm.speed = 1;
    loadXm(xm);
    // The fade starts at tick 4, when row 3 is read and the song goes back to 0.
    key(ClocksPerTick * 21 / 2, 0, 77);
    EXPECT_EQ(play(), 2);
    std::vector<uint8_t> values;
    for (const CardMessage& m : hostCommands(take(), VolumeWrite)) values.push_back(m.bytes[1]);
    // The set-up's 127, eight drops (ticks 4 to 11) down to 111, the key's
    // 127, then a whole fade of 63 drops before the 64th ends the song.
    ASSERT_EQ(values.size(), 1u + 8 + 1 + 63);
    EXPECT_EQ(values[0], 127);
    EXPECT_EQ(values[1], 126);
    // Index 0 is the set-up's volume and 1 to 8 are the drops, so index 9 is the first value after
    // the key.
    EXPECT_EQ(values[9], 127) << "back to full volume at once";
    EXPECT_EQ(values[10], 126) << "the fade starts afresh";
}

}  // namespace
