// What the voice output sends for the channels' decisions: notes, programs,
// volumes, bends, pans, the card's global volume, and channel muting.
#include <string>
#include <vector>

#include "card/card.h"
#include "song/song.h"
#include "support/playback_fixture.h"
#include "support/test_names.h"
#include "support/songs.h"

namespace {

using modules::modNote;

using songs::xmTone;

// A MOD song of one pattern with two tones of volume 64 and 40.
modules::ModModule modSong(uint16_t channels = 4) { return songs::modSong(1, channels); }

// One tone is the default; tests that switch instruments pass two, numbered 1 and 2 in the cells.
modules::XmModule xmSong(uint16_t channels, std::vector<modules::XmInstrument> instruments = {xmTone()}) {
    return songs::xmSong(channels, 64, std::move(instruments));
}

class VoiceOutput : public PlaybackFixture {
protected:
    // Starts the song and runs its first row tick; the set-up's messages are dropped.
    void startAndReadFirstRow() {
        start();
        take();
        tick();
    }
    // Note 48 of instrument 1 on channel 0 in row 0 of a MOD song, sent;
    // what went out is dropped.
    void firstNoteSent() {
        // Afterwards the channel remembers note 48 with its bend and full volume as sent, so a
        // later flush shows just what differs from them.
        modules::ModModule mod = modSong();
        mod.patterns[0].at(0, 0) = modNote(48, 1);
        loadMod(mod);
        startAndReadFirstRow();
        tick();
        take();
    }
};

TEST_F(VoiceOutput, FirstNoteIsSentOneTickAfterItsRowWithItsProgramBendAndVolumeBeforeIt) {
    modules::ModModule mod = modSong();
    mod.patterns[0].at(0, 0) = modNote(48, 1);
    loadMod(mod);
    startAndReadFirstRow();
    EXPECT_EQ(take(), CardMessages{}) << "the row tick decides; nothing is sent yet";

    tick();
    // The synthesizer must have program, bend and volume before the note-on, or the note would
    // begin with the old settings. The bend bytes 0x00, 0x40 are the low and high seven bits of
    // 8192, the centre.
    EXPECT_EQ(take(), (CardMessages{
                          midiMessage({0xC0, 0}),
                          midiMessage({0xE0, 0x00, 0x40}),
                          midiMessage({0xB0, 7, 127}),
                          midiMessage({0x90, 48, 100}),
                      }));
    // The same flush updates channel 0's screen line: instrument, note and volume, each as two
    // digits.
    EXPECT_EQ(text(50, 3, 2), "01");
    EXPECT_EQ(text(54, 3, 2), "48");
    EXPECT_EQ(text(58, 3, 2), "64");
}

// A second note of the same instrument is struck alone; one of another
// instrument first releases the sounding note and changes the program.
TEST_F(VoiceOutput, SecondNoteReleasesTheFirstOnlyWithAnotherInstrument) {
    // The bend is relative to the note, so it stays centred when the note goes from 48 to 50 and
    // is not repeated in either case. The volume is repeated only for instrument 2, whose sample
    // volume of 40 gives 86.
    const struct {
        const char* what;
        uint8_t instrument;
        CardMessages sent;
    } cases[] = {
        {"same instrument: same bend and volume, only the note-on", 1, {midiMessage({0x90, 50, 100})}},
        {"another instrument", 2,
         {midiMessage({0x80, 48, 0}), midiMessage({0xC0, 1}), midiMessage({0xB0, 7, 86}),
          midiMessage({0x90, 50, 100})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        modules::ModModule mod = modSong();
        mod.patterns[0].at(0, 0) = modNote(48, 1);
        mod.patterns[0].at(1, 0) = modNote(50, c.instrument);
        loadMod(mod);
        startAndReadFirstRow();
        // Stops at the row tick that reads the second note. What went out on the way is dropped,
        // so the next tick's messages belong to that note alone.
        nextRow();
        take();
        tick();
        EXPECT_EQ(take(), c.sent);
        // Ends the running song so that the next round can load its own.
        finishSong();
    }
}

struct VolumeCase {
    uint8_t sampleVolume;
    uint8_t controller;
    const char* shown;
};

class ChannelVolume : public VoiceOutput, public ::testing::WithParamInterface<VolumeCase> {};

// The table is not linear: volume 1 already gives 15 and 40 gives 86. A sample volume above 64 is
// limited first, so 80 is both sent and shown as 64.
TEST_P(ChannelVolume, SampleVolumeGoesOutThroughTheVolumeTable) {
    modules::ModModule mod = modSong();
    // Samples are stored from 0, so this one belongs to instrument 1 in the cell below.
    mod.samples[0].volume = GetParam().sampleVolume;
    mod.patterns[0].at(0, 0) = modNote(48, 1);
    loadMod(mod);
    startAndReadFirstRow();
    tick();
    EXPECT_EQ(controllers(take(), 7), CardMessages{midiMessage({0xB0, 7, GetParam().controller})});
    EXPECT_EQ(text(58, 3, 2), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Table, ChannelVolume,
                         ::testing::Values(VolumeCase{0, 0, "00"}, VolumeCase{1, 15, "01"},
                                           VolumeCase{40, 86, "40"}, VolumeCase{64, 127, "64"},
                                           VolumeCase{80, 127, "64"}),
                         [](const ::testing::TestParamInfo<VolumeCase>& info) {
                             return "SampleVolume" + std::to_string(info.param.sampleVolume);
                         });

struct BendCase {
    int8_t finetune;
    int16_t periodOffset;  // with note 48, period 428
    // The full 14-bit bend: 8192 is the note's own pitch, 0 the lowest and 16383 the highest.
    uint16_t sent;
    // 0x18 where the bend was cut off at the top, 0x19 at the bottom, a space where it fitted.
    uint8_t mark;  // column 76 afterwards
};

class PitchBend : public VoiceOutput, public ::testing::WithParamInterface<BendCase> {};

// A smaller period means a higher pitch, so negative offsets bend upwards. The finetune is added
// as five units a step, and the sum is limited to -8192..8191 around the centre. A sum exactly on
// a limit still fits and leaves no mark.
TEST_P(PitchBend, PeriodAndFinetuneGiveTheBend) {
    const BendCase& c = GetParam();
    modules::XmModule xm = xmSong(4, {xmTone(64, 128, c.finetune)});
    xm.patterns[0].at(0, 0) = {.note = 48, .instrument = 1};
    loadXm(xm);
    startAndReadFirstRow();
    // Written between the row tick and the flush, because the flush works out the bend from the
    // channel's state at that moment.
    channel(0).periodOffset = c.periodOffset;
    tick();
    // A bend message carries the low seven bits first. 8192 + 545 = 8737, for example, goes out as
    // 33 and 68, since 68 * 128 + 33 = 8737.
    EXPECT_EQ(withStatus(take(), 0xE0),
              CardMessages{midiMessage({0xE0, uint8_t(c.sent & 0x7F), uint8_t(c.sent >> 7)})});
    EXPECT_EQ(character(76, 3), c.mark);
}

// The last two rows leave the range that is computed at all: 428 - 330 = 98 is below 428 / 4 =
// 107, and 428 + 1300 = 1728 is above 4 * 428 = 1712. They go straight to the limits.
INSTANTIATE_TEST_SUITE_P(
    Table, PitchBend,
    ::testing::Values(BendCase{0, 0, 8192, ' '},             // the note's own pitch
                      BendCase{0, -24, 8192 + 545, ' '},     // one semitone up
                      BendCase{0, -214, 8192 + 6553, ' '},   // one octave up
                      BendCase{16, 0, 8192 + 80, ' '},       // fine tune counts five units a step
                      BendCase{-42, -252, 16383, ' '},       // 8401 - 210 = 8191: the top, no mark
                      BendCase{-10, -249, 16383, 0x18},      // 8242 - 50 = 8192: clamped
                      BendCase{0, 590, 0, ' '},              // -8192: the bottom, no mark
                      BendCase{-2, 589, 0, 0x19},            // -8183 - 10 = -8193: clamped
                      BendCase{0, -330, 16383, 0x18},        // below a quarter of the period
                      BendCase{0, 1300, 0, 0x19}),           // beyond four times the period
    [](const ::testing::TestParamInfo<BendCase>& info) {
        // A minus sign is not allowed in a test name, so signedName() spells the sign out.
        return "Finetune" + signedName(info.param.finetune) + "Offset" + signedName(info.param.periodOffset);
    });

// The changed flags ask for a comparison, not for a message: with the values last sent still in
// place the flush stays silent, and a new volume of 40 gets through.
TEST_F(VoiceOutput, UnchangedBendAndVolumeAreNotSentAgain) {
    firstNoteSent();
    channel(0).pitchChanged = 1;
    channel(0).volumeChanged = 1;
    EXPECT_EQ(flushNow(), CardMessages{});
    channel(0).channelVolume = 40;
    channel(0).volumeChanged = 1;
    EXPECT_EQ(flushNow(), CardMessages{midiMessage({0xB0, 7, 86})});
}

// 60 - 16 = 44 gives controller 106; 60 + 8 = 68 is limited to 64 and gives 127; 3 - 8 is limited
// to 0. Successive results differ, which matters because an unchanged value would not be sent.
TEST_F(VoiceOutput, TremoloOffsetIsAddedAndTheSumLimited) {
    firstNoteSent();
    const struct {
        int16_t volume, tremolo;
        uint8_t controller;
    } cases[] = {{60, -16, 106}, {60, 8, 127}, {3, -8, 0}};
    for (const auto& c : cases) {
        channel(0).channelVolume = c.volume;
        channel(0).tremoloOffset = c.tremolo;
        channel(0).volumeChanged = 1;
        EXPECT_EQ(flushNow(), CardMessages{midiMessage({0xB0, 7, c.controller})})
            << c.volume << " + " << c.tremolo;
    }
}

struct GlobalVolumeCase {
    int16_t volume;
    uint8_t curve;
};

// The volume runs through a curve before it is sent: 64 becomes 115 and 1 still 42, while both
// ends map to themselves. The command goes to the card as a host message, not as MIDI.
TEST_F(VoiceOutput, GlobalVolumeGoesOutAsFramedVolumeCommand) {
    loadMod(modSong());
    start();
    EXPECT_EQ(hostCommands(take(), VolumeWrite), CardMessages{volumeWrite(127)}) << "set-up sends 127";
    for (const GlobalVolumeCase c : {GlobalVolumeCase{127, 127}, {64, 115}, {1, 42}, {0, 0}}) {
        sendGlobalVolume(c.volume);
        // The command is queued, so the queue is emptied before take() looks at what arrived.
        drain();
        EXPECT_EQ(take(), CardMessages{volumeWrite(c.curve)}) << "global volume " << c.volume;
    }
}

struct PanCase {
    const char* what;
    bool xm;
    // Sets the PanSelect flag, which picks the other of the two modes the song format offers.
    bool panSelect;
    uint16_t channels;
    const char* name;
    // One pan per MIDI channel, counting from channel 0; empty when set-up sends none.
    std::vector<uint8_t> pans;
};

class PanMode : public VoiceOutput, public ::testing::WithParamInterface<PanCase> {};

// A MOD song gets "distributed" pans, or "standard" with the flag; an XM song gets "static" ones,
// or "normal" with the flag. Pans go to the sixteen MIDI channels at most, so a song of 18
// channels sends the same list as one of 16.
TEST_P(PanMode, SetUpSendsEveryChannelsPan) {
    const PanCase& c = GetParam();
    if (c.xm) {
        loadXm(xmSong(c.channels));
    } else {
        loadMod(modSong(c.channels));
    }
    // Has to come before start(), because set-up chooses the mode and sends its pans there.
    if (c.panSelect) PlayerFlags |= PanSelect;
    start();
    CardMessages expected;
    for (uint8_t k = 0; k < c.pans.size(); ++k) expected.push_back(midiMessage({uint8_t(0xB0 | k), 10, c.pans[k]}));
    EXPECT_EQ(controllers(take(), 10), expected);
    // The mode's name fills a field of sixteen columns; its trailing spaces are compared as well,
    // so a shorter name must overwrite a longer one completely.
    EXPECT_EQ(text(9, 7, 16), c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PanMode,
    ::testing::Values(
        PanCase{"Distributed", false, false, 8, "distributed     ", {9, 99, 120, 30, 23, 85, 106, 44}},
        PanCase{"Standard", false, true, 8, "standard        ", {0, 127, 127, 0, 0, 127, 127, 0}},
        PanCase{"Static", true, false, 16, "static          ",
                {9, 99, 120, 30, 23, 85, 106, 44, 0, 113, 127, 16, 37, 78, 92, 51}},
        PanCase{"StaticPastSixteenChannels", true, false, 18, "static          ",
                {9, 99, 120, 30, 23, 85, 106, 44, 0, 113, 127, 16, 37, 78, 92, 51}},
        // No channel has a program yet, so there is no sample to take a pan from.
        PanCase{"NormalBeforeAnyProgram", true, true, 4, "normal          ", {}}),
    [](const ::testing::TestParamInfo<PanCase>& info) { return std::string(info.param.what); });

TEST_F(VoiceOutput, NormalModeSendsTheSamplePanWithEveryProgramChange) {
    // Instrument 1 has panning 255 and instrument 2 the default 128. Row 1 changes the program,
    // row 2 repeats instrument 2, and the pan must follow the program change rather than the note.
    modules::XmModule xm = xmSong(4, {xmTone(64, 255), xmTone()});
    xm.patterns[0].at(0, 0) = {.note = 48, .instrument = 1};
    xm.patterns[0].at(1, 0) = {.note = 48, .instrument = 2};
    xm.patterns[0].at(2, 0) = {.note = 48, .instrument = 2};
    loadXm(xm);
    PlayerFlags |= PanSelect;
    startAndReadFirstRow();
    tick();
    EXPECT_EQ(controllers(take(), 10), CardMessages{midiMessage({0xB0, 10, 0})}) << "panning 255: index 17";
    nextRow();
    tick();
    EXPECT_EQ(controllers(take(), 10), CardMessages{midiMessage({0xB0, 10, 58})}) << "panning 128: index 9";
    nextRow();
    tick();
    EXPECT_EQ(controllers(take(), 10), CardMessages{}) << "no program change, no pan";
}

// In "normal" the program change carries the sample's pan, except while the
// channel's running effect is 8: its own pan, sent on the row tick, stands.
TEST_F(VoiceOutput, NormalModeSendsNoSamplePanWhileSetPanningRuns) {
    // Each second row brings instrument 2, so a program change is due in all three cases. Its
    // sample panning of 255 would send 0, which tells it apart from the 58 that effect 8 sends for
    // 0x80.
    const struct {
        const char* what;
        modules::XmCell secondRow;
        CardMessages pans;  // on the second row's tick and the flush after it
    } cases[] = {
        {"set panning with the new instrument", {.note = 50, .instrument = 2, .effect = 8, .parameter = 0x80},
         {midiMessage({0xB0, 10, 58})}},
        {"set panning kept running by effect byte FF", {.note = 50, .instrument = 2, .effect = 0xFF}, {}},
        {"another effect", {.note = 50, .instrument = 2, .effect = 12, .parameter = 0x20},
         {midiMessage({0xB0, 10, 0})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Panning 128 gives index 9 (58), 255 index 17 (0).
        modules::XmModule xm = xmSong(4, {xmTone(), xmTone(64, 255)});
        // Starts effect 8 in row 0, so the second rows differ in whether they renew it, keep it
        // running through 0xFF, or replace it.
        xm.patterns[0].at(0, 0) = {.note = 48, .instrument = 1, .effect = 8, .parameter = 0xFF};
        xm.patterns[0].at(1, 0) = c.secondRow;
        loadXm(xm);
        PlayerFlags |= PanSelect;
        startAndReadFirstRow();
        // The effect's pan goes out on the row tick itself, one tick ahead of the program change
        // and the note.
        EXPECT_EQ(controllers(take(), 10), CardMessages{midiMessage({0xB0, 10, 0})}) << "effect 8 with 0xFF";
        tick();
        CardMessages sent = take();
        EXPECT_EQ(withStatus(sent, 0xC0), CardMessages{midiMessage({0xC0, 0})});
        EXPECT_EQ(controllers(sent, 10), CardMessages{}) << "the first program change, under effect 8";
        // No take() between the row tick and the flush: the pan of effect 8 and a pan sent with
        // the program change would both be in the list, so a second pan could not go unnoticed.
        nextRow();
        tick();
        sent = take();
        EXPECT_EQ(withStatus(sent, 0xC0), CardMessages{midiMessage({0xC0, 1})});
        EXPECT_EQ(controllers(sent, 10), c.pans);
        finishSong();
    }
}

TEST_F(VoiceOutput, ChannelsFromSixteenOnGetNoMessages) {
    modules::XmModule xm = xmSong(18);
    // All 18 channels strike the same note, and the expected sixteen note-ons come in channel
    // order. MIDI has no channel for numbers 16 and 17.
    for (uint16_t k = 0; k < 18; ++k) xm.patterns[0].at(0, k) = {.note = 48, .instrument = 1};
    loadXm(xm);
    startAndReadFirstRow();
    tick();
    const CardMessages notes = withStatus(take(), 0x90);
    ASSERT_EQ(notes.size(), 16u);
    for (uint8_t k = 0; k < 16; ++k) EXPECT_EQ(notes[k], midiMessage({uint8_t(0x90 | k), 48, 100}));
}

// Channel 9 is beyond the eight that refreshChannels can hold. While muted
// it follows the song, and unmuting sends what the song has set since.
TEST_F(VoiceOutput, MutingAndUnmutingChannelNine) {
    modules::XmModule xm = xmSong(10, {xmTone(), xmTone(40)});
    xm.patterns[0].at(0, 9) = {.note = 48, .instrument = 1};
    xm.patterns[0].at(1, 9) = {.note = 50, .instrument = 2};
    loadXm(xm);
    startAndReadFirstRow();
    tick();
    take();

    toggleChannelMute(9);
    EXPECT_EQ(character(48, 12), 'M');
    tick();
    EXPECT_EQ(take(), CardMessages{midiMessage({0x89, 48, 0})}) << "note-off at once, no program change";

    // Row 1 sets note 50 and instrument 2 while the channel is silent. The note-off still names
    // 48, the last note that was struck.
    nextRow();
    tick();
    EXPECT_EQ(take(), CardMessages{midiMessage({0x89, 48, 0})})
        << "the muted channel's new instrument sends its note-off, nothing else";

    toggleChannelMute(9);
    EXPECT_EQ(character(48, 12), ' ');
    tick();
    // The channel comes back with all it took over while muted: note 50, program 1 and volume 40
    // as controller 86. The leading note-off already names the new note, though it has not sounded
    // yet.
    EXPECT_EQ(take(), (CardMessages{
                          midiMessage({0x89, 50, 0}),
                          midiMessage({0xC9, 1}),
                          midiMessage({0xB9, 7, 86}),
                          midiMessage({0x99, 50, 100}),
                      }));
}

TEST_F(VoiceOutput, MutingAChannelOfTheFirstEightRefreshesItsProgram) {
    modules::XmModule xm = xmSong(4);
    xm.patterns[0].at(0, 2) = {.note = 48, .instrument = 1};
    loadXm(xm);
    startAndReadFirstRow();
    tick();
    take();

    // For channels 0 to 7 muting also requests a program refresh, so the note-off is followed by
    // program 0 again, unlike on channel 9. The request has to be cleared once sent, or each flush
    // would repeat it.
    toggleChannelMute(2);
    tick();
    EXPECT_EQ(take(), (CardMessages{midiMessage({0x82, 48, 0}), midiMessage({0xC2, 0})}));
    EXPECT_EQ(refreshChannels, 0) << "the refresh goes out once";

    // Still within row 0, so no cell has set a volume since the muting put it to 0. That is why
    // the note returns with controller 7 at 0, whereas channel 9 above had a new instrument to
    // restore its volume.
    toggleChannelMute(2);
    tick();
    EXPECT_EQ(take(), (CardMessages{
                          midiMessage({0x82, 48, 0}),
                          midiMessage({0xC2, 0}),
                          midiMessage({0xB2, 7, 0}),
                          midiMessage({0x92, 48, 100}),
                      }))
        << "the volume muting set to 0 is what the note comes back with";
}

TEST_F(VoiceOutput, MuteIgnoresChannelsWithoutNoteOrBeyondTheSong) {
    modules::ModModule mod = modSong(8);
    mod.patterns[0].at(0, 0) = modNote(48, 1);
    loadMod(mod);
    startAndReadFirstRow();
    tick();
    take();
    // Channel 1 has played no note, and an eight-channel song ends at channel 7, so 8, 10 and 15
    // lie outside it. None of them may clear its bit in audibleChannels.
    for (uint8_t c : {1, 8, 10, 15}) toggleChannelMute(c);
    EXPECT_EQ(audibleChannels, 0xFFFF);
    tick();
    EXPECT_EQ(take(), CardMessages{});
}

TEST_F(VoiceOutput, UnmutingAChannelWhoseDelayedNoteNeverCameStrikesNothing) {
    modules::XmModule xm = xmSong(4);
    // The delay of 7 has not run out when the channel is muted two ticks after its row, nor when
    // it is unmuted a tick later. The note is stored but was never struck, so unmuting must not
    // bring it out early.
    xm.patterns[0].at(0, 0) = {.note = 48, .instrument = 1, .effect = 14, .parameter = 0xD7};
    loadXm(xm);
    startAndReadFirstRow();
    ticks(2);
    toggleChannelMute(0);
    tick();
    toggleChannelMute(0);
    take();
    tick();
    EXPECT_EQ(withStatus(take(), 0x90), CardMessages{});
}

}  // namespace
