// The Scream Tracker 3 loader: header, channels and pans, the order list as
// it plays, packed cells, samples into the song model and onto the card,
// AdLib and empty instruments, and the files it refuses.
#include <cmath>
#include <cstring>
#include <functional>

#include "song_fixture.h"
#include "playback/playback.h"
#include "support/abort_text.h"

namespace {

using modules::buildS3m;
using modules::Bytes;
using modules::S3mCell;
using modules::S3mModule;
using modules::S3mSample;

// The default is 32 frames of the value 40, enough for tests that only need a sample to exist.
// Tests that care about the data pass their own values.
S3mSample tone(std::vector<int32_t> values = std::vector<int32_t>(32, 40)) {
    S3mSample sample;
    sample.name = "tone";
    sample.values = std::move(values);
    return sample;
}

// One pattern on one order, one sample.
S3mModule oneSong() {
    // Most tests start from this song and change one field, so a difference in the result comes
    // from that field. Order entry 0 names the single stored pattern, and cells use instrument 1
    // to mean the one tone.
    S3mModule song;
    song.title = "little song";
    song.orders = {0};
    song.patterns.emplace_back();
    song.samples = {tone()};
    return song;
}

// Tests that expect a song go through load(), those that expect an abort through
// loadExpectingExit(). Instrument i (0-based) is uploaded as card sample i + 8, which is why the
// card checks below start at 8.
class S3mLoaderTest : public SongTest {
protected:
    // Gives the loader's return value, 0 for a loaded song. The song then stays in the program's
    // globals, so a test that loads several files in a loop calls releaseSong() after each.
    uint16_t load(const S3mModule& song) {
        const std::string name = put(buildS3m(song), "SONG.S3M");
        return loadS3mFile(name.c_str());
    }

    // Hides the struct of the same name in SongTest, so the refusal tests below use this one.
    struct Outcome {
        int exitCode;
        std::string printed;
    };
    // The loader ends the program on a bad file, so the call has to go through run(), which turns
    // that exit into a code the test can compare. A direct call could not be followed by checks.
    Outcome loadExpectingExit(const Bytes& bytes) {
        const std::string name = put(bytes, "BAD.S3M");
        // The console keeps the text of earlier cases. Taking its length first lets the result
        // hold just what this load printed, so a message from the case before cannot satisfy the
        // check.
        const size_t before = console().size();
        const int code = run([&] { loadS3mFile(name.c_str()); });
        // The program's globals are set back before the next case, and the card's port and 8 MiB
        // of free memory are then entered again as SetUp() does. The order matters: the card
        // values have to be written after the reset.
        resetProgramState();
        cardInfo.PortBase = 0x330;
        cardInfo.freeMemory = 8u << 20;
        return {code, console().substr(before)};
    }

};

// One pattern whose packed rows are given as bytes (after the length word).
S3mModule packedSong(const Bytes& packed, std::optional<uint16_t> lengthField = std::nullopt) {
    S3mModule song = oneSong();
    song.patterns[0].packed = packed;
    // Without a value the builder's own length stands. A value replaces the stated length while
    // the packed bytes stay as they are, so the two can disagree.
    song.patterns[0].lengthField = lengthField;
    return song;
}

// ---------------------------------------------------------------- header

TEST_F(S3mLoaderTest, FillsTheSongRecordFromTheHeader) {
    S3mModule song = oneSong();
    song.speed = 4;
    song.tempo = 150;
    song.globalVolume = 48;
    song.flags = 0x40;
    ASSERT_EQ(load(song), 0);
    EXPECT_TRUE(s3mSong());
    EXPECT_EQ(std::string(currentSong->songName, 11), "little song");
    // The field is compared at its full width of 17 characters: the three letters and 14 blanks,
    // with no terminating zero.
    EXPECT_EQ(std::string(currentSong->idText, 17), "S3M              ");
    EXPECT_EQ(copyOf(currentSong->initialSpeed), 4);
    EXPECT_EQ(copyOf(currentSong->initialBpm), 150);
    EXPECT_EQ(copyOf(currentSong->restartPosition), 0xFFFF) << "an S3M song has no restart position";
    EXPECT_EQ(copyOf(currentSong->headerFlags), 0x40);
    EXPECT_EQ(copyOf(currentSong->instrumentCount), 1);
    EXPECT_EQ(s3mInitialGlobalVolume, 48);
    EXPECT_EQ(PlayerFlags & ModFile, 0) << "the download takes delta-coded data";
}

TEST_F(S3mLoaderTest, NamesTheTrackerOfTheVersionField) {
    // The high nibble picks the tracker and the other three digits give its version: 0x2104 is
    // tracker 2, version 1.04, and 0x3214 is tracker 3, version 2.14. Tracker 4 is named without a
    // version. Nibbles 0 and 7 stand for trackers the loader does not know.
    const std::pair<uint16_t, const char*> cases[] = {
        {0x1320, "Scream Tracker 3.20"}, {0x1301, "Scream Tracker 3.01"}, {0x2104, "Imago Orpheus 1.04"},
        {0x3214, "Impulse Tracker 2.14"}, {0x4A3B, "Schism Tracker"},     {0x5129, "OpenMPT 1.29"},
        {0x0000, "unknown tracker"},      {0x7123, "unknown tracker"},
    };
    for (const auto& [version, name] : cases) {
        S3mModule song = oneSong();
        song.version = version;
        ASSERT_EQ(load(song), 0);
        std::string expected = name;
        // The name field is filled up with blanks to 20 characters. "Impulse Tracker 2.14" uses
        // all 20, so there is no room for a terminating zero and the comparison has to go by
        // length.
        expected.resize(20, ' ');
        EXPECT_EQ(std::string(currentSong->trackerName, 20), expected) << std::hex << version;
        releaseSong();
    }
}

TEST_F(S3mLoaderTest, OutOfRangeSpeedTempoAndVolumeTakeTheTrackersDefaults) {
    struct Case {
        uint8_t speed, tempo, globalVolume;
        uint16_t version;
        uint16_t wantSpeed, wantTempo;
        uint8_t wantVolume;
    };
    // Speeds 0 and 255 become 6, and tempo 32 becomes 125 while 33 is kept. Global volume 65 is
    // limited to 64. A global volume of 0 depends on the version: 0x1320 keeps it as silence,
    // 0x1300 turns it into 64.
    const Case cases[] = {
        {0, 32, 0, 0x1320, 6, 125, 0},     {255, 33, 65, 0x1320, 6, 33, 64},
        {1, 255, 0, 0x1300, 1, 255, 64},  {31, 125, 12, 0x1301, 31, 125, 12},
    };
    for (const Case& c : cases) {
        S3mModule song = oneSong();
        song.speed = c.speed;
        song.tempo = c.tempo;
        song.globalVolume = c.globalVolume;
        song.version = c.version;
        ASSERT_EQ(load(song), 0);
        EXPECT_EQ(copyOf(currentSong->initialSpeed), c.wantSpeed) << int(c.speed);
        EXPECT_EQ(copyOf(currentSong->initialBpm), c.wantTempo) << int(c.tempo);
        EXPECT_EQ(s3mInitialGlobalVolume, c.wantVolume) << int(c.globalVolume) << " in version " << c.version;
        releaseSong();
    }
}

// ---------------------------------------------------------------- channels

TEST_F(S3mLoaderTest, ChannelsInUseTakePatternChannelsInTheirOrder) {
    S3mModule song = oneSong();
    // File channels 0 left, 1 unused, 2 right, 3 AdLib, 4 disabled, 5 right.
    song.channelSettings = {0, 255, 8, 20, 0x83, 12};
    // The cell fields are note, instrument, volume, effect and parameter; an empty volume means
    // none is given. Each channel in use gets a cell that can be told apart, so a wrong mapping
    // shows up in the checks below.
    song.patterns[0].at(0, 0) = S3mCell{48, 1, 20, 0, 0};
    song.patterns[0].at(0, 2) = S3mCell{50, 1, {}, 1, 3};
    song.patterns[0].at(0, 3) = S3mCell{52, 1, 30, 20, 0x80};
    song.patterns[0].at(0, 4) = S3mCell{53, 1, {}, 2, 0};
    song.patterns[0].at(0, 5) = S3mCell{55, 1, {}, 0, 0};
    ASSERT_EQ(load(song), 0);
    // Six file channels shrink to four: file channels 0, 2, 3 and 5 become pattern channels 0 to
    // 3. Cells, pans and the channel count must agree on this numbering.
    ASSERT_EQ(copyOf(currentSong->channelCount), 4);
    EXPECT_EQ(cellAt(0, 0, 0)->note, 48);
    EXPECT_EQ(cellAt(0, 0, 1)->note, 50);
    EXPECT_EQ(cellAt(0, 0, 1)->effect, 1);
    EXPECT_EQ(cellAt(0, 0, 1)->parameter, 3);
    // The AdLib channel keeps its command; its note, instrument and volume cannot sound.
    EXPECT_EQ(cellAt(0, 0, 2)->note, NoNote);
    // The instrument and the volume column read 0, which is how the model says that none is given;
    // the stored volume 30 must not survive as a column value.
    EXPECT_EQ(cellAt(0, 0, 2)->instrument, 0);
    EXPECT_EQ(cellAt(0, 0, 2)->volume, 0);
    EXPECT_EQ(cellAt(0, 0, 2)->effect, 20);
    EXPECT_EQ(cellAt(0, 0, 3)->note, 55) << "the disabled channel's cell is dropped";
    // Pans are indexed by pattern channel, not file channel. A left channel takes pan 3 and a
    // right one 12 on a scale of 0 to 15, and the factor 17 stretches that to 0 to 255: 3 * 17 =
    // 51, 12 * 17 = 204. The AdLib channel gets the centre, 128.
    EXPECT_EQ(s3mChannelPans[0], 3 * 17);
    EXPECT_EQ(s3mChannelPans[1], 12 * 17);
    EXPECT_EQ(s3mChannelPans[2], 128);
    EXPECT_EQ(s3mChannelPans[3], 12 * 17);
}

TEST_F(S3mLoaderTest, PansComeFromThePanTableOrTheMonoFlag) {
    struct Case {
        const char* what;
        uint8_t masterVolume;
        std::vector<uint8_t> panTable;
        std::vector<uint8_t> expected;
    };
    // Bit 7 of the master volume selects stereo: it is set in 0xB0 and clear in 0x30. A pan table
    // entry counts when bit 5 is set, and its low nibble times 17 is the pan, so 0x27 gives 7 * 17
    // = 119. Entry 0x07 lacks the bit and its channel keeps the default 204. Mono puts the
    // channels at 128 whatever the table says.
    const Case cases[] = {
        {"stereo defaults", 0xB0, {}, {51, 204, 204, 51}},
        {"pan table entries with bit 5", 0xB0, {0x20, 0x2F, 0x07, 0x27}, {0, 255, 204, 119}},
        {"mono", 0x30, {}, {128, 128, 128, 128}},
        {"mono over a pan table", 0x30, {0x20, 0x2F, 0x20, 0x2F}, {128, 128, 128, 128}},
    };
    for (const Case& c : cases) {
        S3mModule song = oneSong();
        song.masterVolume = c.masterVolume;
        song.panTable = c.panTable;
        ASSERT_EQ(load(song), 0) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(s3mChannelPans, s3mChannelPans + 4), c.expected) << c.what;
        releaseSong();
    }
}

// ---------------------------------------------------------------- orders

TEST_F(S3mLoaderTest, TheOrderListHoldsWhatPlaysAndJumpsFollowIt) {
    // 254 is a marker that is skipped and 255 ends the list, so the entry 0 after it is not
    // played. What remains is {0, 1}.
    S3mModule song = oneSong();
    song.orders = {0, 254, 1, 255, 0};
    song.patterns.emplace_back();
    // B to each file position: 0, a skip marker, the entry after it, the end, past the end.
    for (uint8_t row = 0; row < 5; ++row) song.patterns[0].at(row, 0) = S3mCell{NoNote, 0, {}, 2, row};
    ASSERT_EQ(load(song), 0);
    ASSERT_EQ(copyOf(currentSong->songLength), 2);
    EXPECT_EQ(currentSong->orders[0], 0);
    EXPECT_EQ(currentSong->orders[1], 1);
    // Jump targets in the file count the markers, those in the model do not. Target 1 is the
    // marker and moves on to the entry after it, which is played position 1; target 2 is that same
    // entry. Targets 3 and 4, the end mark and beyond, go back to position 0.
    const uint8_t played[5] = {0, 1, 1, 0, 0};
    for (uint8_t row = 0; row < 5; ++row) EXPECT_EQ(cellAt(0, row, 0)->parameter, played[row]) << "B" << int(row);
}

TEST_F(S3mLoaderTest, PatternsTheOrdersNameButTheFileLacksPlayEmpty) {
    // The file stores pattern 0 alone, but the second order entry names pattern 3.
    S3mModule song = oneSong();
    song.orders = {0, 3};
    ASSERT_EQ(load(song), 0);
    // The count is the highest pattern named plus one, 3 + 1 = 4. Patterns 1 and 2 are filled in
    // as well although no order names them, so that an index below the count always finds a
    // pattern.
    ASSERT_EQ(copyOf(currentSong->patternCount), 4);
    for (uint16_t p = 1; p < 4; ++p) {
        EXPECT_EQ(copyOf(patternTable[p].rowCount), 64);
        EXPECT_EQ(cellAt(p, 63, 3)->note, NoNote);
    }
}

// ---------------------------------------------------------------- cells

TEST_F(S3mLoaderTest, NotesAndVolumesBecomeTheModelsNumbers) {
    struct Case {
        uint8_t stored;
        uint8_t note;
    };
    // Octave in the high nibble, semitone in the low: C-4 is 48 as in an XM.
    const Case notes[] = {{0x40, 48}, {0x00, 0}, {0x7B, 95}, {0x31, 37},        {0x4C, NoNote},
                          {0x80, NoNote}, {254, NoteCutNote}, {255, NoNote}};
    // One packed row per case, written by hand so that invalid note bytes can be stored. Rows 0 to
    // 7 test notes, rows 8 to 11 volumes.
    Bytes packed;
    // Mask 0x20 announces a note and an instrument for channel 0, and the closing 0 ends the row.
    // Octave times 12 plus semitone gives the note: 0x7B is 7 * 12 + 11 = 95. In 0x4C the semitone
    // 12 does not exist and in 0x80 the octave is out of range, so both give no note.
    for (const Case& c : notes) packed.insert(packed.end(), {0x20, c.stored, 1, 0});
    // The column is 0x10 plus the volume, which keeps volume 0 (0x10) apart from no volume (0). 33
    // is 0x21 and gives 0x31; 99 is limited to 64 and gives 0x50.
    const std::pair<uint8_t, uint8_t> volumes[] = {{0, 0x10}, {64, 0x50}, {33, 0x31}, {99, 0x50}};
    for (const auto& [stored, column] : volumes) packed.insert(packed.end(), {0x40, stored, 0});
    ASSERT_EQ(load(packedSong(packed)), 0);
    // Runs on through both loops, in the order in which the rows were packed. The last check of
    // each pass moves it forward.
    uint16_t row = 0;
    for (const Case& c : notes) {
        EXPECT_EQ(cellAt(0, row, 0)->note, c.note) << std::hex << int(c.stored);
        EXPECT_EQ(cellAt(0, row, 0)->instrument, 1);
        EXPECT_EQ(cellAt(0, row++, 0)->volume, 0) << "no volume given";
    }
    for (const auto& [stored, column] : volumes) {
        EXPECT_EQ(cellAt(0, row, 0)->note, NoNote);
        EXPECT_EQ(cellAt(0, row++, 0)->volume, column) << int(stored);
    }
}

TEST_F(S3mLoaderTest, ReadsStopAtThePackedLength) {
    // Row 0: a note and command A03 on channel 1; row 1 would hold a note
    // on channel 0, but the stated length ends before it.
    const Bytes row0 = {0xA1, 0x40, 1, 1, 3, 0};
    // Mask 0xA1 is 0x20 for note and instrument, 0x80 for command and parameter, and channel 1 in
    // the low bits.
    Bytes packed = row0;
    packed.insert(packed.end(), {0x20, 0x42, 1, 0});
    // The stated length counts its own two bytes: 2 + 6 for row 0 + 2 = 10. It therefore ends
    // after the mask and note of the second cell, although the instrument byte is there in the
    // file.
    ASSERT_EQ(load(packedSong(packed, uint16_t(row0.size() + 2 + 2))), 0);
    EXPECT_EQ(cellAt(0, 0, 1)->note, 48);
    EXPECT_EQ(cellAt(0, 0, 1)->effect, 1);
    EXPECT_EQ(cellAt(0, 0, 1)->parameter, 3);
    EXPECT_EQ(cellAt(0, 1, 0)->note, NoNote) << "a cell cut by the length is not read";
    EXPECT_EQ(cellAt(0, 1, 0)->instrument, 0);
}

// ---------------------------------------------------------------- samples

TEST_F(S3mLoaderTest, TheC2SpeedBecomesRelativeNoteAndFineTune) {
    struct Case {
        uint32_t c2Speed;
        int8_t relativeNote;
        int8_t finetune;
    };
    // 12 x log2(c2 / 8363) semitones; the fine tune counts 1/128 semitones.
    const Case cases[] = {
        {8363, 0, 0}, {16726, 12, 0}, {4182, -12, 0}, {8860, 1, 0}, {8487, 0, 33}, {8240, 0, -33}, {0, 0, 0},
    };
    // 16726 is twice 8363 and gives 12 semitones. 8860 lies a hair under one semitone, and
    // rounding to the nearest 1/128 gives 1 and 0 rather than 0 and 127. 8487 is 0.255 semitones
    // up, times 128 is 32.6, stored as 33. A speed of 0 has no logarithm and counts as no shift.
    for (const Case& c : cases) {
        S3mModule song = oneSong();
        song.samples[0].c2Speed = c.c2Speed;
        ASSERT_EQ(load(song), 0);
        const Sample* sample = instrumentTable[0].details->firstSample;
        EXPECT_EQ(sample->relativeNote, c.relativeNote) << c.c2Speed;
        EXPECT_EQ(sample->finetune, c.finetune) << c.c2Speed;
        // An octave is 2048 on the card's pitch scale and a higher note lowers the offset:
        // relative note 12 gives 13110 - 2048 = 11062, relative note 1 gives 13110 - 170 = 12940.
        // The fine tune is not part of this value.
        EXPECT_EQ(cardView().samples[8].pitchOffset, 13110 - (c.relativeNote * 2048) / 12) << c.c2Speed;
        releaseSong();
    }
}

TEST_F(S3mLoaderTest, SampleDataReachesTheCardAsSignedValues) {
    struct Case {
        const char* what;
        uint16_t format;
        bool sixteenBit;
        std::vector<int32_t> left;
        std::vector<int32_t> right;
        std::vector<uint8_t> card;
    };
    // Format 1 stores signed values and 2 unsigned ones; the card bytes have to be equal for both.
    // 16-bit values arrive low byte first. Stereo is mixed to one channel: (1000 + 3000) / 2 =
    // 2000 = 0x07D0, and (-4 - 2) / 2 = -3 = 0xFFFD.
    const Case cases[] = {
        {"8-bit signed", 1, false, {0, 127, -128, -1}, {}, {0, 127, 0x80, 0xFF}},
        {"8-bit unsigned", 2, false, {0, 127, -128, -1}, {}, {0, 127, 0x80, 0xFF}},
        {"16-bit signed", 1, true, {0, 32767, -32768, -2}, {}, {0, 0, 0xFF, 0x7F, 0x00, 0x80, 0xFE, 0xFF}},
        {"16-bit unsigned", 2, true, {0, 32767, -32768, -2}, {}, {0, 0, 0xFF, 0x7F, 0x00, 0x80, 0xFE, 0xFF}},
        {"8-bit stereo, the mean of both", 2, false, {10, -20, 100}, {30, 20, -100}, {20, 0, 0}},
        {"16-bit stereo", 1, true, {1000, -4}, {3000, -2}, {0xD0, 0x07, 0xFD, 0xFF}},
    };
    for (const Case& c : cases) {
        S3mModule song = oneSong();
        song.sampleFormat = c.format;
        song.samples[0].sixteenBit = c.sixteenBit;
        song.samples[0].values = c.left;
        song.samples[0].right = c.right;
        ASSERT_EQ(load(song), 0) << c.what;
        const Sample* sample = instrumentTable[0].details->firstSample;
        // The model counts bytes after mixing: two 16-bit stereo frames give a length of 4, not 2
        // or 8.
        EXPECT_EQ(sample->length, c.card.size()) << c.what;
        EXPECT_EQ(sample->type & 0x10, c.sixteenBit ? 0x10 : 0) << c.what;
        EXPECT_EQ(cardData(8, uint32_t(c.card.size())), c.card) << c.what;
        releaseSong();
    }
}

TEST_F(S3mLoaderTest, LoopsAreKeptInBytesInsideTheSample) {
    struct Case {
        const char* what;
        bool sixteenBit, looped;
        uint32_t start, end;
        uint32_t wantStart, wantLength;
        uint8_t wantType;
    };
    // 16 frames each.
    const Case cases[] = {
        {"8-bit loop", false, true, 4, 12, 4, 8, 0x01},
        {"16-bit loop", true, true, 4, 12, 8, 16, 0x11},
        {"end past the sample", false, true, 4, 40, 4, 12, 0x01},
        {"loop flag clear", false, false, 4, 12, 0, 0, 0x00},
        {"start at the end", false, true, 12, 12, 0, 0, 0x00},
    };
    // Loop points are frames in the file and bytes in the model, so the 16-bit loop from 4 to 12
    // becomes start 8, length 16. An end of 40 is cut to the 16 frames there are, which leaves 16
    // - 4 = 12. A loop with no length is dropped along with its type bit. In the type, 0x01 is the
    // loop and 0x10 marks 16-bit data.
    for (const Case& c : cases) {
        S3mModule song = oneSong();
        S3mSample& s = song.samples[0];
        s.values = std::vector<int32_t>(16, 5);
        s.sixteenBit = c.sixteenBit;
        s.looped = c.looped;
        s.loopStart = c.start;
        s.loopEnd = c.end;
        s.volume = 70;
        ASSERT_EQ(load(song), 0) << c.what;
        const Sample* sample = instrumentTable[0].details->firstSample;
        EXPECT_EQ(sample->loopStart, c.wantStart) << c.what;
        EXPECT_EQ(sample->loopLength, c.wantLength) << c.what;
        EXPECT_EQ(sample->type, c.wantType) << c.what;
        EXPECT_EQ(sample->volume, 64) << "volumes past 64 play at 64";
        releaseSong();
    }
}

TEST_F(S3mLoaderTest, DataCutShortByTheFileShortensTheSample) {
    S3mModule song = oneSong();
    song.samples[0].values = std::vector<int32_t>(40, 9);
    Bytes bytes = buildS3m(song);
    // The sample data closes the file, so the cut takes 15 of its 40 bytes and leaves 25. The load
    // goes on with these, unlike a sample whose data would begin past the end of the file, which
    // is refused.
    bytes.resize(bytes.size() - 15);
    const std::string name = put(bytes, "CUT.S3M");
    ASSERT_EQ(loadS3mFile(name.c_str()), 0);
    EXPECT_EQ(instrumentTable[0].details->firstSample->length, 25u);
    EXPECT_EQ(cardData(8, 25), std::vector<uint8_t>(25, 9));
}

TEST_F(S3mLoaderTest, AdlibAndEmptyInstrumentsHaveNoSampleAndAreListed) {
    S3mModule song = oneSong();
    S3mSample adlib;
    adlib.type = 2;
    adlib.name = "organ";
    S3mSample empty;
    empty.type = 0;
    empty.name = "a message";
    // The braces pass an empty list and do not select the default of 32 frames. The instrument is
    // still made by tone(), so it differs from the empty one in having a sample without data.
    S3mSample zeroLength = tone({});
    zeroLength.name = "no data";
    song.samples = {adlib, tone(), empty, zeroLength};
    ASSERT_EQ(load(song), 0);
    // firstSampleOf() takes instrument numbers from 1 as cells do, while the instrument table and
    // the card count from 0.
    EXPECT_EQ(firstSampleOf(1), nullptr);
    EXPECT_NE(firstSampleOf(2), nullptr);
    EXPECT_EQ(firstSampleOf(3), nullptr);
    EXPECT_EQ(firstSampleOf(4), nullptr);
    // Instrument n is listed on row 8 + n, with its kind at column 26. Instruments without a
    // sample keep their row because song authors write messages into the names.
    EXPECT_EQ(screenText(0, 9, 8), "01 organ");
    EXPECT_EQ(screenText(26, 9, 7), "[AdLib]");
    EXPECT_EQ(screenText(0, 11, 12), "03 a message");
    EXPECT_EQ(screenText(26, 11, 7), "       ");
    EXPECT_EQ(screenText(0, 12, 10), "04 no data");
    // Card numbers follow the instrument's position and are not closed up: instrument 2 is card
    // sample 9 although sample 8 stays undefined.
    EXPECT_FALSE(cardView().samples[8].defined) << "the AdLib instrument has no card sample";
    EXPECT_TRUE(cardView().samples[9].defined);
}

// ---------------------------------------------------------------- refusals

TEST_F(S3mLoaderTest, RefusesPointersAndLengthsPastTheFile) {
    const std::string header = "S3M format error #1 (header past the end of the file)";
    const std::string instrument = "S3M format error #2 (instrument past the end of the file)";
    const std::string pattern = "S3M format error #3 (pattern past the end of the file)";
    const std::string data = "S3M format error #4 (sample data past the end of the file)";
    struct Case {
        const char* what;
        std::function<void(S3mModule&)> change;
        std::string message;
    };
    // Each change moves one pointer or length past the end of a small file. Instrument and pattern
    // pointers count 16-byte paragraphs, so 0xFFFF points to byte 1,048,560.
    const Case cases[] = {
        {"instrument pointer past the file", [](S3mModule& s) { s.instrumentPointers = {0xFFFF}; }, instrument},
        {"pattern pointer past the file", [](S3mModule& s) { s.patternPointers = {0xFFFF}; }, pattern},
        {"packed length past the file", [](S3mModule& s) { s.patterns[0].lengthField = 0xFFFF; }, pattern},
        {"sample data past the file", [](S3mModule& s) { s.samples[0].dataOffset = 0xFFFFF0; }, data},
    };
    for (const Case& c : cases) {
        S3mModule song = oneSong();
        c.change(song);
        const Outcome outcome = loadExpectingExit(buildS3m(song));
        EXPECT_EQ(outcome.exitCode, 1) << c.what;
        EXPECT_NE(outcome.printed.find(abortLines(c.message, 0, true)), std::string::npos)
            << c.what << ": " << outcome.printed;
    }
}

TEST_F(S3mLoaderTest, RefusesCountsPastTheFileOrPastThePlayersTables) {
    const std::string header = "S3M format error #1 (header past the end of the file)";
    const std::string tables = "S3M format error #5 (more than the player's tables hold)";
    struct Case {
        const char* what;
        size_t field;  // offset of the count in the header
        uint16_t count;
        std::string message;
    };
    // The first three counts ask for lists longer than the file and fail as a header error. The
    // last two pass that check and fail on the player's limits instead: 256 patches on the card,
    // and one memory block for the pattern table.
    const Case cases[] = {
        {"order count", 32, 60000, header},
        {"instrument count", 34, 30000, header},
        {"pattern count", 36, 30000, header},
        {"instruments past the card's patches", 34, 257, tables},
        {"patterns past one table block", 36, 3856, tables},
    };
    for (const Case& c : cases) {
        Bytes bytes = buildS3m(oneSong());
        // Room for the pointer tables the counts name, so that only the limits apply.
        if (c.message == tables) bytes.resize(bytes.size() + 2u * c.count);
        // Counts are stored low byte first: 30000 is 0x7530 and is written as 0x30, 0x75. For the
        // table cases two bytes per pointer were added above, 514 for 257 instruments.
        bytes[c.field] = uint8_t(c.count);
        bytes[c.field + 1] = uint8_t(c.count >> 8);
        const Outcome outcome = loadExpectingExit(bytes);
        EXPECT_EQ(outcome.exitCode, 1) << c.what;
        EXPECT_NE(outcome.printed.find(abortLines(c.message, 0, true)), std::string::npos)
            << c.what << ": " << outcome.printed;
    }
}

TEST_F(S3mLoaderTest, RefusesHeadersTheFileEndsInside) {
    const std::string header = "S3M format error #1 (header past the end of the file)";
    const std::string instrument = "S3M format error #2 (instrument past the end of the file)";
    // The file ends inside the instrument header: its last 16-byte paragraph.
    S3mModule song = oneSong();
    // Without sample data the instrument header is the last thing in the file, so that cutting the
    // end cuts into it.
    song.samples[0].values.clear();
    Bytes bytes = buildS3m(song);
    // The header takes 96 bytes and the order list one, so the instrument pointer is at bytes 97
    // and 98. It counts paragraphs of 16 bytes.
    const size_t instrumentAt = size_t(bytes[96 + 1] | bytes[96 + 2] << 8) * 16;
    // The instrument header is 80 bytes long; 79 is one too few.
    bytes.resize(instrumentAt + 79);
    // Only the pattern pointer is cut: the instrument's is complete.
    S3mModule noSample = oneSong();
    noSample.samples.clear();
    Bytes tables = buildS3m(noSample);
    // Header, one order and the first byte of the two-byte pattern pointer, 98 bytes in all.
    tables.resize(96 + 1 + 1);
    Bytes shortHeader = buildS3m(oneSong());
    // One byte less than the fixed header, the largest file that must fail before its lists are
    // looked at.
    shortHeader.resize(95);
    const std::pair<Bytes, std::string> cases[] = {
        {bytes, instrument},
        {shortHeader, header},
        {tables, header},
    };
    for (const auto& [file, message] : cases) {
        const Outcome outcome = loadExpectingExit(file);
        EXPECT_EQ(outcome.exitCode, 1) << file.size();
        EXPECT_NE(outcome.printed.find(abortLines(message, 0, true)), std::string::npos) << outcome.printed;
    }
}

}  // namespace
