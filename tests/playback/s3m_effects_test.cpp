// Scream Tracker 3 commands played tick by tick on tiny S3M songs: what each
// does to the channel on the row tick and the inner ticks, what reaches the
// card, and the names on the screen. Pitches are S3M periods, four units per
// period of the note table at C2 speed 8363 (C-4 1712, the table's 428), so
// a slide of n S3M units moves the channel's period offset by n / 4.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "card/card.h"
#include "driver/driver.h"
#include "playback/playback.h"
#include "playback/s3m.h"
#include "screen/screen.h"
#include "song/song.h"
#include "support/modules.h"
#include "support/playback_fixture.h"

namespace {

using modules::S3mCell;
using modules::S3mModule;
using modules::S3mSample;
using Ints = std::vector<int>;

// Each constant is the letter's place in the alphabet, the number a cell stores for its command: D
// is 4, X is 24. NamesOnTheScreen turns it back into a letter with '@' + letter, and 0 stands for
// no command.
constexpr uint8_t A = 1, B = 2, C = 3, D = 4, E = 5, F = 6, G = 7, H = 8, I = 9, J = 10, K = 11, L = 12, N = 14,
                  O = 15, Q = 17, R = 18, S = 19, T = 20, U = 21, V = 22, X = 24, Y = 25;
// The expected lists below write this volume out as 40, so a change here also has to go through
// those numbers. It leaves room both ways: D30 needs eight steps of 3 to reach 64, D04 can go down
// five times and stay above 0.
constexpr uint8_t SampleVolume = 40;
// Table periods of the notes played.
constexpr int Period48 = 428;
constexpr int Period50 = 381;
// Higher notes have shorter periods, so an offset upwards is negative: from note 48 to 51 it is
// 360 - 428 = -68, to 55 it is 285 - 428 = -143.
constexpr int Period51 = 360;
constexpr int Period55 = 285;

// The volume column stays empty, so a note that names an instrument takes that instrument's
// volume. Instrument 0 means the cell names none: the tone portamento and O00 rows use it to give
// a pitch without choosing the sample again.
S3mCell note(uint8_t n, uint8_t instrument = 1, uint8_t command = 0, uint8_t parameter = 0) {
    return S3mCell{n, instrument, {}, command, parameter};
}
// A cell without note, instrument or volume leaves the sounding note alone, so whatever changes on
// its row comes from the command. command(0, 0) is therefore an empty cell, used to see what is
// left once an effect ends.
S3mCell command(uint8_t letter, uint8_t parameter) { return S3mCell{modules::NoNote, 0, {}, letter, parameter}; }

S3mSample tone(uint32_t c2Speed = 8363) {
    S3mSample s;
    s.name = "tone";
    // The loop covers all 64 frames, so the tone does not run out however many ticks a test plays.
    // The 40 here is the height of the waveform and has nothing to do with SampleVolume.
    s.values = std::vector<int32_t>(64, 40);
    s.looped = true;
    s.loopEnd = 64;
    s.volume = SampleVolume;
    s.c2Speed = c2Speed;
    return s;
}

// Two channels (left, right), one pattern, one looped tone of volume 40.
S3mModule song(uint8_t speed = 6) {
    // At the default speed of 6 a row lasts six ticks, which is why the tests step by ticks(6) and
    // the expected lists come in groups of six: entry 0 is the row tick, entries 1 to 5 the inner
    // ticks.
    S3mModule m;
    m.channelSettings = {0, 8};
    m.orders = {0};
    m.patterns.emplace_back();
    m.samples = {tone()};
    m.speed = speed;
    return m;
}

class S3mEffects : public PlaybackFixture {
protected:
    void begin(const S3mModule& m, bool panning = false) {
        if (panning) PlayerFlags |= PanSelect;
        loadS3m(m);
        start();
        // What start() itself sends is dropped here, so a later take() holds only what the ticks
        // produced. Tests that check the start messages call loadS3m() and start() themselves.
        take();
    }

    // The distance from the base note's period in table units, not S3M units: positive is lower in
    // pitch, negative higher. Vibrato is kept apart from it, in vibratoOffset.
    int offset() { return channel(0).periodOffset; }
    int vibrato() { return channel(0).vibratoOffset; }
    int volume() { return channel(0).channelVolume; }
    // The volume the voice output sends: the channel's, moved by tremolo or tremor, within 0..64.
    int sentVolume() {
        // Tremolo and tremor work through an offset and leave channelVolume as it was, so both
        // have to be added to see what is sent. With R84 the top of the sine gives 40 + 16 = 56.
        const int v = volume() + channel(0).tremoloOffset;
        return v < 0 ? 0 : v > 64 ? 64 : v;
    }
};

// ---------------------------------------------------------------- speed, tempo, position

TEST_F(S3mEffects, SpeedAndTempoCommands) {
    auto m = song();
    m.tempo = 125;
    m.patterns[0].at(0, 0) = command(A, 3);
    m.patterns[0].at(1, 0) = command(A, 0);   // no speed 0: ignored
    m.patterns[0].at(2, 1) = command(T, 150);
    m.patterns[0].at(3, 1) = command(T, 0x20);  // a tempo below 33 is not one
    // Ticks of 2.5 / tempo seconds: whole timer interrupts of 2.5 / 59,659
    // seconds each, the fraction carried to the next tick.
    begin(m);
    EXPECT_NEAR(tickThreshold, 59659.0 / 125, 1.0);
    // The row tick reads row 0 and sets speed 3 at once, so row 0 itself lasts three ticks. Tick 4
    // then reads row 1, tick 7 row 2 and tick 10 row 3; currentRow already names the row after the
    // one read, hence 2 after tick 4.
    tick();
    EXPECT_EQ(speed, 3);
    ticks(3);
    EXPECT_EQ(currentRow, 2) << "row 1 ran three ticks";
    EXPECT_EQ(speed, 3);
    ticks(3);
    EXPECT_NEAR(tickThreshold, 59659.0 / 150, 1.0);
    ticks(3);
    EXPECT_NEAR(tickThreshold, 59659.0 / 150, 1.0);
}

TEST_F(S3mEffects, JumpsAndBreaksFollowTheOrderListAsItPlays) {
    struct Case {
        const char* what;
        std::vector<S3mCell> row0;  // channels 0 and 1
        uint16_t order, row;
    };
    // File orders 0, skip, 1, 2: file position 2 plays as position 1.
    const Case cases[] = {
        {"B to file position 2", {command(B, 2)}, 1, 0},
        {"B to the skip marker plays the entry after it", {command(B, 1)}, 1, 0},
        {"C with two decimal digits", {command(C, 0x12)}, 1, 12},
        {"B and C together", {command(B, 3), command(C, 0x05)}, 2, 5},
        {"C past the pattern's rows starts it from the top", {command(C, 0x70)}, 1, 0},
    };
    for (const Case& c : cases) {
        auto m = song();
        // 254 is the skip marker and takes no place in the order list as played: file positions 0,
        // 2 and 3 become 0, 1 and 2. B counts in file positions, so B3 has to arrive at order 2.
        m.orders = {0, 254, 1, 2};
        m.patterns.resize(3);
        for (size_t k = 0; k < c.row0.size(); ++k) m.patterns[0].at(0, uint16_t(k)) = c.row0[k];
        begin(m);
        // Six ticks play row 0 to its end, because a jump takes effect only when the row is over.
        // The seventh tick reads the target row, which moves currentRow one past it: C12 gives 13.
        ticks(6);
        tick();
        EXPECT_EQ(orderIndex, c.order) << c.what;
        EXPECT_EQ(currentRow, c.row + 1u) << c.what << ": the row read is the one after";
        finishSong();
    }
}

// ---------------------------------------------------------------- volume

TEST_F(S3mEffects, VolumeSlidesFineSlidesAndTheSharedMemory) {
    struct Case {
        const char* what;
        uint16_t flags;
        uint16_t version;
        std::vector<S3mCell> rows;
        Ints volumes;  // after each tick, row by row
    };
    // The low and high nibble choose the form. An F beside another non-zero nibble makes a fine
    // slide on the row tick: F3 is down 3, 2F is up 2. With a zero beside it, F is a plain step of
    // 15, so D0F runs 40, 25, 10 and stops at 0 instead of -5.
    const Case cases[] = {
        {"D04 down on the inner ticks", 0, 0x1320, {note(48, 1, D, 0x04)}, {40, 36, 32, 28, 24, 20}},
        {"D30 up, limited at 64", 0, 0x1320, {note(48, 1, D, 0x30), command(D, 0x30)},
         {40, 43, 46, 49, 52, 55, 55, 58, 61, 64, 64, 64}},
        {"DF3 and D2F once on the row tick", 0, 0x1320, {note(48, 1, D, 0xF3), command(D, 0x2F)},
         {37, 37, 37, 37, 37, 37, 39, 39, 39, 39, 39, 39}},
        {"D00 repeats the last: a fine slide stays fine", 0, 0x1320, {note(48, 1, D, 0xF3), command(D, 0)},
         {37, 37, 37, 37, 37, 37, 34, 34, 34, 34, 34, 34}},
        {"D0F and DF0 slide by 15 on the inner ticks", 0, 0x1320, {note(48, 1, D, 0x0F), command(D, 0xF0)},
         {40, 25, 10, 0, 0, 0, 0, 15, 30, 45, 60, 64}},
        {"both nibbles: down", 0, 0x1320, {note(48, 1, D, 0x32)}, {40, 38, 36, 34, 32, 30}},
        {"fast slides by the flag: the row tick too", 0x40, 0x1320, {note(48, 1, D, 0x04)}, {36, 32, 28, 24, 20, 16}},
        {"fast slides of version 3.00", 0, 0x1300, {note(48, 1, D, 0x04)}, {36, 32, 28, 24, 20, 16}},
        {"version 3.01 slides on the inner ticks only", 0, 0x1301, {note(48, 1, D, 0x04)}, {40, 36, 32, 28, 24, 20}},
        {"E00 after D02 slides the pitch, not the volume", 0, 0x1320, {note(48, 1, D, 0x02), command(E, 0)},
         {40, 38, 36, 34, 32, 30, 30, 30, 30, 30, 30, 30}},
    };
    for (const Case& c : cases) {
        auto m = song();
        m.flags = c.flags;
        m.version = c.version;
        for (size_t r = 0; r < c.rows.size(); ++r) m.patterns[0].at(uint16_t(r), 0) = c.rows[r];
        begin(m);
        // The length of the expected list decides how many ticks are played: 6 entries check one
        // row, 12 check two, the second one starting at entry 6.
        EXPECT_EQ(perTick(unsigned(c.volumes.size()), [&] { return volume(); }), c.volumes) << c.what;
        finishSong();
    }
}

TEST_F(S3mEffects, VolumesReachTheCardAsTheVolumeColumnSetsThem) {
    auto m = song();
    m.patterns[0].at(0, 0) = S3mCell{48, 1, 20, 0, 0};
    m.patterns[0].at(1, 0) = S3mCell{modules::NoNote, 0, 64, 0, 0};
    m.patterns[0].at(2, 0) = S3mCell{modules::NoNote, 1, {}, 0, 0};  // the instrument's own volume again
    begin(m);
    tick();
    EXPECT_EQ(volume(), 20);
    ticks(6);
    EXPECT_EQ(volume(), 64);
    ticks(6);
    EXPECT_EQ(volume(), SampleVolume);
    // One tick more than the three rows need: row 2's volume is decided on its row tick but sent
    // at the start of the next tick, so without this the third message would be missing below.
    tick();
    // The linear law: the card's level is the square of value / 127.
    const auto linear = [](int v) { return uint8_t(std::lround(127 * std::sqrt(v / 64.0))); };
    // For volume 20 the controller value is 127 x sqrt(20 / 64) = 71, and (71 / 127) squared is
    // again about 20 / 64. Volume 64 gives 127 and SampleVolume 100.
    EXPECT_EQ(controllers(take(), 7), (CardMessages{midiMessage({0xB0, 7, linear(20)}),
                                                    midiMessage({0xB0, 7, linear(64)}),
                                                    midiMessage({0xB0, 7, linear(SampleVolume)})}));
}

TEST_F(S3mEffects, GlobalVolumeStartsAtTheHeadersAndVSetsIt) {
    auto m = song();
    // The player's scale is twice the file's: 32 becomes 64 and V10, which is 16, becomes 32. V40
    // would be 128 and is limited to 127. V41 is ignored, so it adds no card write and the last
    // take() holds two writes, not three.
    m.globalVolume = 32;
    m.patterns[0].at(1, 1) = command(V, 0x10);
    m.patterns[0].at(2, 1) = command(V, 0x41);  // past 64: ignored
    m.patterns[0].at(3, 1) = command(V, 0x40);
    loadS3m(m);
    start();
    EXPECT_EQ(hostCommands(take(), VolumeWrite), (CardMessages{volumeWrite(globalVolumeCurve[64])}));
    EXPECT_EQ(globalVolume, 64);
    ticks(7);
    EXPECT_EQ(globalVolume, 32);
    ticks(6);
    EXPECT_EQ(globalVolume, 32);
    ticks(6);
    EXPECT_EQ(globalVolume, 127) << "64 is the whole range";
    drain();
    EXPECT_EQ(hostCommands(take(), VolumeWrite),
              (CardMessages{volumeWrite(globalVolumeCurve[32]), volumeWrite(globalVolumeCurve[127])}));
}

TEST_F(S3mEffects, TremorTremoloAndTheirEnd) {
    struct Case {
        const char* what;
        std::vector<S3mCell> rows;
        Ints sent;  // the volume the card gets after each tick: channel volume and offset
    };
    // Tremolo: the sine (512 at its top) times the depth over 128, in
    // volume steps; speed 8 moves it an eighth of its period a tick.
    const Case cases[] = {
        {"I12: two ticks on, three off", {note(48, 1, I, 0x12), command(I, 0)},
         {40, 40, 0, 0, 0, 40, 40, 0, 0, 0, 40, 40}},
        {"tremor leaves the volume as it was", {note(48, 1, I, 0x00), command(0, 0)}, {40, 0, 40, 0, 40, 0, 40, 40}},
        {"R84", {note(48, 1, R, 0x84), command(R, 0)}, {40, 40, 51, 56, 51, 40, 40, 29, 24, 29, 40, 51}},
    };
    for (const Case& c : cases) {
        auto m = song();
        for (size_t r = 0; r < c.rows.size(); ++r) m.patterns[0].at(uint16_t(r), 0) = c.rows[r];
        begin(m);
        EXPECT_EQ(perTick(unsigned(c.sent.size()), [&] { return sentVolume(); }), c.sent) << c.what;
        finishSong();
    }
}

// ---------------------------------------------------------------- pitch

TEST_F(S3mEffects, PortamentosInTheirCoarseFineAndExtraFineForms) {
    struct Case {
        const char* what;
        uint32_t c2Speed;
        std::vector<S3mCell> rows;
        Ints offsets;
    };
    // Coarse and fine steps are four S3M units per parameter step, which makes the parameter equal
    // to table periods: E0C moves 12 a tick, EF3 moves 3 once. Extra fine steps are single units,
    // so EE8 moves 8 / 4 = 2. Coarse slides skip the row tick, which is why an offset repeats
    // where two rows meet.
    const Case cases[] = {
        {"E0C: 48 units a tick", 8363, {note(48, 1, E, 0x0C)}, {0, 12, 24, 36, 48, 60}},
        {"F08: 32 units a tick up", 8363, {note(48, 1, F, 0x08)}, {0, -8, -16, -24, -32, -40}},
        {"EF3 and FF2 once", 8363, {note(48, 1, E, 0xF3), command(F, 0xF2)}, {3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1}},
        {"EE8 and FE4: one unit a step", 8363, {note(48, 1, E, 0xE8), command(F, 0xE4)},
         {2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1}},
        {"E00 and F00 share the last parameter", 8363, {note(48, 1, E, 0x02), command(F, 0)},
         {0, 2, 4, 6, 8, 10, 10, 8, 6, 4, 2, 0}},
        // At twice the speed the period is half as long: a unit moves the pitch twice as far.
        {"E01 at C2 speed 16726", 16726, {note(48, 1, E, 0x01)}, {0, 2, 4, 6, 8, 10}},
    };
    for (const Case& c : cases) {
        auto m = song();
        m.samples[0].c2Speed = c.c2Speed;
        for (size_t r = 0; r < c.rows.size(); ++r) m.patterns[0].at(uint16_t(r), 0) = c.rows[r];
        begin(m);
        EXPECT_EQ(perTick(unsigned(c.offsets.size()), [&] { return offset(); }), c.offsets) << c.what;
        finishSong();
    }
}

TEST_F(S3mEffects, TonePortamentoSlidesToTheNoteWithoutStrikingIt) {
    struct Case {
        const char* what;
        std::vector<S3mCell> rows;
        Ints offsets;
        Ints volumes;
    };
    // Note 48 (428) to note 50 (381): 47 table periods, 188 units.
    const Case cases[] = {
        {"G10 then G00", {note(48), note(50, 0, G, 0x10), command(G, 0)},
         {0, 0, 0, 0, 0, 0, 0, -16, -32, -47, -47, -47, -47, -47, -47, -47, -47, -47},
         Ints(18, SampleVolume)},
        {"L with the volume slide and G's speed", {note(48), note(50, 0, G, 0x08), command(L, 0x02)},
         {0, 0, 0, 0, 0, 0, 0, -8, -16, -24, -32, -40, -40, -47, -47, -47, -47, -47},
         {40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 38, 36, 34, 32, 30}},
    };
    for (const Case& c : cases) {
        auto m = song();
        for (size_t r = 0; r < c.rows.size(); ++r) m.patterns[0].at(uint16_t(r), 0) = c.rows[r];
        begin(m);
        Ints offsets, volumes;
        unsigned noteOns = 0;
        for (size_t k = 0; k < c.offsets.size(); ++k) {
            tick();
            // The note is reached by the offset alone: baseNote stays 48 and the offset ends at
            // 381 - 428 = -47. take() runs on every tick, so a second note-on anywhere in the 18
            // ticks would be counted.
            offsets.push_back(offset());
            volumes.push_back(volume());
            noteOns += unsigned(withStatus(take(), 0x90).size());
        }
        EXPECT_EQ(offsets, c.offsets) << c.what;
        EXPECT_EQ(volumes, c.volumes) << c.what;
        EXPECT_EQ(channel(0).baseNote, 48) << c.what;
        EXPECT_EQ(noteOns, 1u) << c.what << ": only the first note is struck";
        finishSong();
    }
}

TEST_F(S3mEffects, GlissandoMovesTheSentPitchInSemitones) {
    auto m = song();
    // S11 turns glissando on one row ahead of the slide, since a cell has room for only one
    // command, and the setting has to last into row 1 for the expected steps to come out.
    m.patterns[0].at(0, 0) = note(48, 1, S, 0x11);
    m.patterns[0].at(1, 0) = note(50, 0, G, 0x05);
    begin(m);
    ticks(6);
    // 20 units a tick from 1712: 1692 and 1672 are nearest to note 48's
    // 1712, 1652, 1632 and 1612 to note 49's 1616 (404 table periods).
    EXPECT_EQ(perTick(6, [&] { return offset(); }), (Ints{0, 0, 0, -24, -24, -24}));
}

TEST_F(S3mEffects, ArpeggioStepsOnEveryTickAndRemembers) {
    auto m = song();
    m.patterns[0].at(0, 0) = note(48, 1, J, 0x37);
    // J00 plays 37 again from memory. A row of six ticks holds two whole rounds of note, +3 and
    // +7, so row 1 starts on the plain note. The thirteenth tick reads the empty row 2, where the
    // offset has to be back at 0.
    m.patterns[0].at(1, 0) = command(J, 0);
    m.patterns[0].at(2, 0) = command(0, 0);
    begin(m);
    const int up3 = Period51 - Period48;
    const int up7 = Period55 - Period48;
    EXPECT_EQ(perTick(13, [&] { return offset(); }),
              (Ints{0, up3, up7, 0, up3, up7, 0, up3, up7, 0, up3, up7, 0}))
        << "and back to the note when the arpeggio ends";
}

TEST_F(S3mEffects, VibratoDepthsAndTheirSharedMemory) {
    struct Case {
        const char* what;
        std::vector<S3mCell> rows;
        Ints offsets;
    };
    // The sine at 4 x speed steps (0, 196, 362, 473) times the depth, over
    // 64 for H and 256 for U, in S3M units; the offset is a quarter of that.
    const Case cases[] = {
        {"H48", {note(48, 1, H, 0x48)}, {0, 0, 6, 11, 15, 16}},
        {"U4F is a quarter as deep", {note(48, 1, U, 0x4F)}, {0, 0, 3, 5, 7, 8}},
        {"H00 and K go on from where it was", {note(48, 1, H, 0x48), command(H, 0), command(K, 0)},
         {0, 0, 6, 11, 15, 16, 16, 15, 11, 6, 0, -6, -6, -11, -15, -16, -15, -11}},
        {"ending the vibrato puts the pitch back", {note(48, 1, H, 0x48), command(0, 0)},
         {0, 0, 6, 11, 15, 16, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        auto m = song();
        for (size_t r = 0; r < c.rows.size(); ++r) m.patterns[0].at(uint16_t(r), 0) = c.rows[r];
        begin(m);
        EXPECT_EQ(perTick(unsigned(c.offsets.size()), [&] { return vibrato(); }), c.offsets) << c.what;
        finishSong();
    }
}

TEST_F(S3mEffects, WaveformsAndFinetuneOfTheSCommands) {
    auto m = song();
    // The waveform is set one row before the vibrato uses it, so it has to outlast its own row.
    // The same holds for S41 and the tremolo below.
    m.patterns[0].at(0, 0) = note(48, 1, S, 0x32);  // square vibrato
    m.patterns[0].at(1, 0) = command(H, 0x88);
    begin(m);
    ticks(6);
    // 512 x 8 / 64 = 64 units, 16 table periods; speed 8 crosses half the period in four ticks.
    EXPECT_EQ(perTick(6, [&] { return vibrato(); }), (Ints{0, 16, 16, 16, 16, -16}));
    finishSong();

    // S41: a tremolo ramp down, 512 - 16 x position; depth 4 over 128.
    auto ramp = song();
    ramp.patterns[0].at(0, 0) = note(48, 1, S, 0x41);
    ramp.patterns[0].at(1, 0) = command(R, 0x84);
    begin(ramp);
    ticks(6);
    // The first inner tick uses position 0: 512 x 4 / 128 = 16. Each later tick moves 8 positions,
    // which takes 16 x 8 = 128 off the ramp and 4 off the offset, down to 0 at the fifth.
    EXPECT_EQ(perTick(6, [&] { return int(channel(0).tremoloOffset); }), (Ints{0, 16, 12, 8, 4, 0}));
    finishSong();

    // S20: C2 speed 7895, so C-4's period is 1712 x 8363 / 7895 = 1813.5
    // units, a quarter of it 453 table periods: 25 above 428.
    auto tuned = song();
    tuned.patterns[0].at(0, 0) = note(48, 1, S, 0x20);
    begin(tuned);
    // One tick is enough: S20 counts for the note in its own cell, so the offset is already there
    // after the row tick. It is measured from the table period of note 48.
    tick();
    EXPECT_EQ(offset(), 25);
}

TEST_F(S3mEffects, RetrigStrikesAgainAndChangesTheVolume) {
    struct Case {
        const char* what;
        S3mCell row0;
        std::vector<int> noteOnTicks;  // ticks 1..12 on which a note-on went out
        Ints volumes;                  // after ticks 1..12
    };
    // The low nibble is the interval, the high one the volume change at each new strike. Q62
    // rounds down every time: 40 x 2 / 3 = 26, then 17, 11, 7 and 4. Q00 on row 1 keeps interval
    // and count: with QA4 the strikes are decided on ticks 1, 5 and 9, across the row border at
    // tick 7.
    const Case cases[] = {
        {"Q03: every third tick", note(48, 1, Q, 0x03), {2, 5, 8, 11}, Ints(12, SampleVolume)},
        {"Q62: two thirds every second tick", note(48, 1, Q, 0x62), {2, 4, 6, 8, 10, 12},
         {40, 40, 26, 26, 17, 17, 11, 11, 7, 7, 4, 4}},
        {"QA4: +2 every fourth", note(48, 1, Q, 0xA4), {2, 6, 10}, {40, 40, 40, 40, 42, 42, 42, 42, 44, 44, 44, 44}},
    };
    for (const Case& c : cases) {
        auto m = song();
        m.patterns[0].at(0, 0) = c.row0;
        m.patterns[0].at(1, 0) = command(Q, 0);
        begin(m);
        std::vector<int> noteOns;
        Ints volumes;
        for (int k = 1; k <= 12; ++k) {
            tick();
            volumes.push_back(volume());
            // The messages are taken on every tick to learn on which one a note-on went out. The
            // volume changes one tick before its strike is heard: Q62 shows 26 at tick 3, the
            // note-on follows at tick 4.
            if (!withStatus(take(), 0x90).empty()) noteOns.push_back(k);
        }
        // A decision goes out at the start of the next tick: row 0's note at tick 2.
        EXPECT_EQ(noteOns, c.noteOnTicks) << c.what;
        EXPECT_EQ(volumes, c.volumes) << c.what;
        finishSong();
    }
}

// ---------------------------------------------------------------- notes

TEST_F(S3mEffects, NoteCutDelayAndTheCutNote) {
    auto m = song();
    m.patterns[0].at(0, 0) = note(48, 1, S, 0xC3);
    m.patterns[0].at(1, 0) = note(50, 1, S, 0xD2);
    m.patterns[0].at(2, 0) = note(modules::S3mNoteCut, 0);
    m.patterns[0].at(3, 0) = note(52, 1, S, 0xD6);  // past the row's ticks: never played
    begin(m);
    // SC3 silences the note through the volume, which stays 0 until an instrument sets it again.
    // The delayed note on row 1 names instrument 1 and so brings back 40, but only when it is
    // struck.
    EXPECT_EQ(perTick(6, [&] { return volume(); }), (Ints{40, 40, 40, 0, 0, 0})) << "SC3 at tick 3";
    take();
    tick();
    EXPECT_TRUE(withStatus(take(), 0x90).empty()) << "SD2 holds the note";
    ticks(2);
    EXPECT_TRUE(withStatus(take(), 0x90).empty());
    EXPECT_EQ(volume(), SampleVolume) << "struck at tick 2, with its instrument's volume";
    // The delayed note is decided on the row's tick 2 and sent on the tick after it. Its velocity
    // is 100 whatever the channel volume, as volume travels separately as controller 7.
    tick();
    EXPECT_EQ(withStatus(take(), 0x90), (CardMessages{midiMessage({0x90, 50, 100})}));
    ticks(2);
    take();
    tick();  // row 2: the note cut
    EXPECT_EQ(withStatus(take(), 0x80), (CardMessages{midiMessage({0x80, 50, 0})})) << "a note-off at once";
    ticks(5);
    take();
    // A delay of 6 would need a tick 6, but the row's ticks end at 5. The seventh tick here lies
    // in the next row, so a note decided on the last tick of row 3 would still be caught.
    ticks(7);
    EXPECT_TRUE(withStatus(take(), 0x90).empty());
}

TEST_F(S3mEffects, InstrumentsWithoutASampleAreSilent) {
    auto m = song();
    S3mSample adlib;
    // Type 2 is an AdLib instrument, type 1 a sample. The note on row 2 names no instrument and so
    // stays with the AdLib one; the channel sounds again only when row 3 names instrument 1.
    adlib.type = 2;
    m.samples.push_back(adlib);
    m.patterns[0].at(0, 0) = note(48, 1);
    m.patterns[0].at(1, 0) = note(50, 2);
    m.patterns[0].at(2, 0) = note(52, 0);
    m.patterns[0].at(3, 0) = note(53, 1);
    begin(m);
    // Two ticks, because row 0's note-on goes out on the second. Every later ticks(6) then ends on
    // the second tick of a row as well, so each take() holds what the row just begun has sent.
    ticks(2);
    EXPECT_EQ(withStatus(take(), 0x90), (CardMessages{midiMessage({0x90, 48, 100})}));
    ticks(6);
    const CardMessages row1 = take();
    EXPECT_EQ(withStatus(row1, 0x80), (CardMessages{midiMessage({0x80, 48, 0})})) << "the AdLib note ends the last";
    EXPECT_TRUE(withStatus(row1, 0x90).empty());
    ticks(6);
    EXPECT_TRUE(withStatus(take(), 0x90).empty()) << "a note of the same instrument stays silent";
    ticks(6);
    EXPECT_EQ(withStatus(take(), 0x90), (CardMessages{midiMessage({0x90, 53, 100})}));
}

TEST_F(S3mEffects, SampleOffsetStartsTheNoteFurtherIn) {
    auto m = song();
    m.patterns[0].at(0, 0) = note(48, 1, O, 0x02);
    // This note names neither an instrument nor an offset: the channel's sample and the remembered
    // 02 have to produce the same card write as row 0.
    m.patterns[0].at(1, 0) = note(48, 0, O, 0x00);
    m.patterns[0].at(2, 0) = command(O, 0x03);  // no note: nothing
    begin(m);
    tick();
    drain();
    auto first = hostCommands(take(), SampleAliasWrite);
    ASSERT_EQ(first.size(), 1u);
    ticks(6);
    drain();
    auto second = hostCommands(take(), SampleAliasWrite);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first, second) << "O00 takes the last offset";
    // The start position (256 frames a step, in sixteenths) after the two 14-bit numbers.
    const std::vector<uint8_t>& bytes = first[0].bytes;
    // The position comes in four groups of seven bits, lowest first. O02 is 2 x 256 x 16 = 8192 =
    // 64 x 128, so the second group holds 64 and the others 0.
    const uint32_t start = bytes[5] | bytes[6] << 7 | bytes[7] << 14 | bytes[8] << 21;
    EXPECT_EQ(start, 2u * 256 * 16);
    ticks(6);
    drain();
    EXPECT_TRUE(hostCommands(take(), SampleAliasWrite).empty());
}

TEST_F(S3mEffects, PatternLoopAndPatternDelayPlayInBothModes) {
    for (const bool enhanced : {false, true}) {
        enhancedMode = enhanced ? 1 : 0;
        // With speed 1 every tick is a row tick, so the list shows the rows one by one. SE2 plays
        // row 2 three times in all. SB2 on row 3 returns to row 1, where SB0 set the start, so
        // currentRow reads 1 there and not 4.
        auto m = song(1);
        m.patterns[0].at(1, 0) = command(S, 0xB0);
        m.patterns[0].at(2, 1) = command(S, 0xE2);
        m.patterns[0].at(3, 0) = command(S, 0xB2);
        begin(m);
        std::vector<int> rows;
        for (int k = 0; k < 12; ++k) {
            tick();
            rows.push_back(currentRow);
        }
        // Rows read: 0, 1, 2 (and twice more for SE2), 3, then 1..3 twice.
        EXPECT_EQ(rows, (std::vector<int>{1, 2, 3, 3, 3, 1, 2, 3, 3, 3, 1, 2})) << (enhanced ? "enhanced" : "default");
        finishSong();
    }
}

// ---------------------------------------------------------------- panning

TEST_F(S3mEffects, PansOfTheSongAndOfXAndS8InThePanModeThatTakesThem) {
    // Every pan is brought to 0..255 and then to one of the 18 levels 0..17 by x 100 / 1417 in
    // whole numbers: 51 gives 3, 204 gives 14, 255 gives 17. X counts to 0x80, so X80 is fully
    // right like S8F; X90 lies beyond that and is ignored, while XA4 is taken as the centre, 128.
    auto m = song();
    m.patterns[0].at(0, 0) = command(X, 0x00);
    m.patterns[0].at(1, 0) = command(X, 0x80);
    m.patterns[0].at(2, 0) = command(X, 0xA4);  // surround: the centre
    m.patterns[0].at(3, 0) = command(S, 0x8F);
    m.patterns[0].at(4, 0) = command(X, 0x90);  // not a pan
    m.patterns[0].at(5, 0) = note(48);           // the channel keeps its pan
    loadS3m(m);
    PlayerFlags |= PanSelect;
    start();
    // The song's pans: 3 and 12 of 16.
    EXPECT_EQ(controllers(take(), 10), (CardMessages{midiMessage({0xB0, 10, panLevels[51 * 100 / 1417]}),
                                                     midiMessage({0xB1, 10, panLevels[204 * 100 / 1417]})}));
    std::vector<CardMessages> pans;
    for (int row = 0; row < 6; ++row) {
        ticks(6);
        pans.push_back(controllers(take(), 10));
    }
    EXPECT_EQ(pans[0], (CardMessages{midiMessage({0xB0, 10, panLevels[0]})}));
    EXPECT_EQ(pans[1], (CardMessages{midiMessage({0xB0, 10, panLevels[17]})}));
    EXPECT_EQ(pans[2], (CardMessages{midiMessage({0xB0, 10, panLevels[128 * 100 / 1417]})}));
    EXPECT_EQ(pans[3], (CardMessages{midiMessage({0xB0, 10, panLevels[17]})}));
    EXPECT_TRUE(pans[4].empty());
    EXPECT_TRUE(pans[5].empty()) << "an instrument's note sends no pan of its own";
    finishSong();

    // The pan mode that spreads the channels: X is shown, not played.
    PlayerFlags &= uint8_t(~PanSelect);
    loadS3m(m);
    start();
    take();
    // Twelve ticks play X00 and X80, which sent a pan each in the other mode. Here nothing may
    // reach controller 10, and the brackets around the name say so on the screen.
    ticks(12);
    EXPECT_TRUE(controllers(take(), 10).empty());
    EXPECT_EQ(text(60, 3, 17), " [Set panning]   ");
}

// ---------------------------------------------------------------- names

TEST_F(S3mEffects, ThePanelShowsTheFormatAndTheTrackerOfTheHeader) {
    auto m = song();
    m.title = "song title";
    m.version = 0x1320;
    begin(m);
    EXPECT_EQ(text(0, 4, 12), "ID       S3M");
    EXPECT_EQ(text(0, 5, 19), "Name     song title");
    EXPECT_EQ(text(0, 6, 28), "Editor   Scream Tracker 3.20");
    EXPECT_EQ(text(0, 7, 15), "PanMode  static");
}

TEST_F(S3mEffects, NamesOnTheScreen) {
    struct Case {
        uint8_t letter, parameter;
        const char* name;
    };
    // The parameter takes part in choosing the name: its nibbles tell plain, fine and extra fine
    // slides apart, the high nibble of S selects the subcommand, and T10 is named differently from
    // T80. Each name fills 17 columns with its mark, so a shorter one leaves nothing of the name
    // before it.
    const Case cases[] = {
        {A, 6, " Set Speed       "},        {B, 0, " Position jump   "},    {C, 0, " Break Pattern   "},
        {D, 0x04, " Volume slide    "},     {D, 0x2F, " Fine VS up      "},   {D, 0xF2, " Fine VS down    "},
        {E, 0x04, " Portamento down "},     {E, 0xF4, " Fine Po down    "},   {E, 0xE4, " XFine Po down   "},
        {F, 0x04, " Portamento up   "},     {F, 0xF4, " Fine Po up      "},   {F, 0xE4, " XFine Po up     "},
        {G, 1, " Tone portamento "},        {H, 1, " Vibrato         "},      {I, 1, " Tremor          "},
        {J, 1, " Arpeggio        "},        {K, 1, " Vibrato + VS    "},      {L, 1, " Portamento +VS  "},
        {O, 1, " Sample offset   "},        {Q, 1, " Retrig + Volume "},      {R, 1, " Tremolo         "},
        {S, 0x01, "!S:Filter        "},     {S, 0x11, " S:Glissando     "},   {S, 0x21, " S:Set finetune  "},
        {S, 0x31, " S:Set Vib Form  "},     {S, 0x41, " S:Set Trm Form  "},   {S, 0x81, " [Set panning]   "},
        {S, 0xA1, "!S:Stereo ctrl   "},     {S, 0xB0, " S:Pattern loop  "},   {S, 0xC1, " S:Note cut      "},
        {S, 0xD1, " S:Note delay    "},     {S, 0xE0, " S:Patt delay    "},   {S, 0xF1, "!S:Funk repeat   "},
        {S, 0x71, "!S:[Unknown]     "},     {T, 0x80, " Set Tempo       "},   {T, 0x10, "!Tempo slide     "},
        {U, 1, " Fine Vibrato    "},        {V, 1, " Set global Vol  "},      {X, 0x40, " [Set panning]   "},
        {Y, 1, "!Panbrello       "},        {0, 0, "                 "},      {N, 1, "![Unknown] N     "},
    };
    begin(song());
    for (const Case& c : cases) {
        showS3mEffectName(0, c.letter, c.parameter);
        EXPECT_EQ(text(60, 3, 17), c.name) << char('@' + c.letter) << std::hex << int(c.parameter);
    }
    // With the pan mode that plays them, the pan commands are performed.
    PlayerFlags |= PanSelect;
    // The name depends on the pan mode at the moment of the call: setting the flag is enough,
    // without loading the song again, to lose the brackets.
    showS3mEffectName(0, X, 0x40);
    EXPECT_EQ(text(60, 3, 17), " Set panning     ");
    showS3mEffectName(0, X, 0xA4);
    EXPECT_EQ(text(60, 3, 17), " Surround        ");
    showS3mEffectName(0, S, 0x81);
    EXPECT_EQ(text(60, 3, 17), " S:Set panning   ");
}

}  // namespace
