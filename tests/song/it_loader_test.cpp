// The Impulse Tracker loader: header, channels and pans, the order list as
// it plays, packed cells with their last-value memory, samples in every
// stored form onto the card, instruments' records, and the files it refuses.
#include <cstring>
#include <functional>

#include "song_fixture.h"
#include "playback/playback.h"
#include "support/abort_text.h"

namespace {

using modules::buildIt;
using modules::Bytes;
using modules::ItCell;
using modules::ItInstrumentData;
using modules::ItModule;
using modules::ItSample;

ItSample tone(std::vector<int32_t> values = std::vector<int32_t>(32, 40)) {
    ItSample sample;
    sample.name = "tone";
    sample.values = std::move(values);
    return sample;
}

// One pattern on one order, one sample, channel 0 in use.
ItModule oneSong() {
    ItModule song;
    song.title = "little song";
    song.orders = {0};
    song.patterns.emplace_back();
    // The fields are note, instrument, volume, command and parameter, with {} for one the cell
    // does not carry. The file's note 60 becomes 48 in the loaded pattern.
    song.patterns[0].at(0, 0) = ItCell{60, 1, {}, 0, 0};
    song.samples = {tone()};
    return song;
}

// The loading tests change an ItModule, have it built into file bytes, run the loader on them and
// then read the player's global tables. Those tables hold one song at a time, so a test that loads
// several calls releaseSong between them.
class ItLoaderTest : public SongTest {
protected:
    uint16_t load(const ItModule& song) {
        const std::string name = put(buildIt(song), "SONG.IT");
        return loadItFile(name.c_str());
    }

    struct Outcome {
        int exitCode;
        std::string printed;
    };
    // For files the loader refuses by ending the program. run turns that end into an exit code,
    // and the console length taken beforehand cuts the text down to what this load printed, so
    // several refusals can follow each other in one test.
    Outcome loadExpectingExit(const Bytes& bytes) {
        const std::string name = put(bytes, "BAD.IT");
        const size_t before = console().size();
        const int code = run([&] { loadItFile(name.c_str()); });
        // The refused load stops partway and may leave globals half filled. The card's port and
        // its 8 MB of free memory are set after the reset, not before, so that they hold for the
        // next load in the same test.
        resetProgramState();
        cardInfo.PortBase = 0x330;
        cardInfo.freeMemory = 8u << 20;
        return {code, console().substr(before)};
    }

    // Goes through the first instrument's details, which are null for a sample without data, so
    // use it after a load whose first sample has some.
    const Sample* firstSample() { return instrumentTable[0].details->firstSample; }
};

// ---------------------------------------------------------------- header

TEST_F(ItLoaderTest, DetectionKnowsTheSignature) {
    const std::string good = put(buildIt(oneSong()), "A.IT");
    EXPECT_EQ(detectModuleFormat(good.c_str()), ItForm);
    Bytes other = buildIt(oneSong());
    other[3] = 'N';
    const std::string bad = put(other, "B.IT");
    EXPECT_EQ(detectModuleFormat(bad.c_str()), 0);
}

TEST_F(ItLoaderTest, FillsTheSongRecordFromTheHeader) {
    ItModule song = oneSong();
    song.speed = 4;
    song.tempo = 150;
    song.globalVolume = 96;
    song.flags = 1 | 8 | 16;
    ASSERT_EQ(load(song), 0);
    EXPECT_TRUE(itSong());
    EXPECT_TRUE(s3mSong()) << "IT plays through the S3M hooks";
    EXPECT_EQ(std::string(currentSong->songName, 11), "little song");
    EXPECT_EQ(std::string(currentSong->idText, 17), "IT               ");
    EXPECT_EQ(copyOf(currentSong->initialSpeed), 4);
    EXPECT_EQ(copyOf(currentSong->initialBpm), 150);
    EXPECT_EQ(copyOf(currentSong->restartPosition), 0xFFFF);
    EXPECT_EQ(copyOf(currentSong->headerFlags), 1 | 8 | 16);
    EXPECT_EQ(copyOf(currentSong->instrumentCount), 1) << "the model's instruments are the samples";
    EXPECT_EQ(s3mInitialGlobalVolume, 48) << "IT's 0..128 global volume on the 0..64 scale";
    EXPECT_EQ(itInstrumentCount, 0) << "samples mode";
    EXPECT_EQ(PlayerFlags & ModFile, 0);
}

TEST_F(ItLoaderTest, NamesTheTrackerOfTheCreatedWithField) {
    // The top hex digit picks the program and the lower three are its version: 0x0214 reads as
    // 2.14 and 0x5129 as OpenMPT 1.29. 0x0888 is a value of its own for OpenMPT, not version 8.88,
    // and a top digit that is not known gives the fallback name.
    const std::pair<uint16_t, const char*> cases[] = {
        {0x0214, "Impulse Tracker 2.14"}, {0x0100, "Impulse Tracker 1.00"}, {0x0888, "OpenMPT"},
        {0x5129, "OpenMPT 1.29"},         {0x4A3B, "Schism Tracker"},       {0x7123, "unknown tracker"},
    };
    for (const auto& [version, name] : cases) {
        ItModule song = oneSong();
        song.createdWith = version;
        ASSERT_EQ(load(song), 0);
        std::string expected = name;
        expected.resize(20, ' ');
        EXPECT_EQ(std::string(currentSong->trackerName, 20), expected) << std::hex << version;
        releaseSong();
    }
}

TEST_F(ItLoaderTest, OutOfRangeSpeedAndTempoTakeTheDefaults) {
    // Each field has its own limit: speed 0 and tempo 31 lie just below the lowest accepted
    // values, 1 and 32, and turn into 6 and 125. The top value 255 is kept for both.
    const struct {
        uint8_t speed, tempo;
        uint16_t wantSpeed, wantTempo;
    } cases[] = {{0, 31, 6, 125}, {1, 32, 1, 32}, {255, 255, 255, 255}};
    for (const auto& c : cases) {
        ItModule song = oneSong();
        song.speed = c.speed;
        song.tempo = c.tempo;
        ASSERT_EQ(load(song), 0);
        EXPECT_EQ(copyOf(currentSong->initialSpeed), c.wantSpeed) << int(c.speed);
        EXPECT_EQ(copyOf(currentSong->initialBpm), c.wantTempo) << int(c.tempo);
        releaseSong();
    }
}

// ---------------------------------------------------------------- channels

TEST_F(ItLoaderTest, EnabledChannelsInUseTakePatternChannelsInTheirOrder) {
    ItModule song = oneSong();
    // File channels: 0 left (0), 1 disabled, 2 right (64), 3 unused, 4 surround, 5 centre muted by +128.
    song.channelPans = {0, 32 + 128, 64, 16, 100, 32 + 128};
    song.channelVolumes = {10, 64, 20, 64, 30, 64};
    // Channels 1 and 5 have notes but are disabled, and channel 3 is enabled but has no cell. That
    // leaves 0, 2 and 4, which close up into pattern channels 0, 1 and 2 and bring their pans and
    // volumes along.
    song.patterns[0].at(0, 1) = ItCell{62, 1, {}, 0, 0};
    song.patterns[0].at(1, 2) = ItCell{64, 1, {}, 1, 3};
    song.patterns[0].at(2, 4) = ItCell{65, 1, {}, 0, 0};
    song.patterns[0].at(3, 5) = ItCell{67, 1, {}, 0, 0};
    ASSERT_EQ(load(song), 0);
    ASSERT_EQ(copyOf(currentSong->channelCount), 3) << "channels 0, 2 and 4";
    EXPECT_EQ(cellAt(0, 0, 0)->note, 48);
    EXPECT_EQ(cellAt(0, 1, 1)->note, 52);
    EXPECT_EQ(cellAt(0, 1, 1)->effect, 1);
    EXPECT_EQ(cellAt(0, 2, 2)->note, 53);
    EXPECT_EQ(cellAt(0, 0, 1)->note, NoNote) << "the disabled channel's note is dropped";
    EXPECT_EQ(s3mChannelPans[0], 0);
    EXPECT_EQ(s3mChannelPans[1], 255);
    EXPECT_EQ(s3mChannelPans[2], 128) << "surround plays at the centre";
    EXPECT_EQ(itChannelVolumes[0], 10);
    EXPECT_EQ(itChannelVolumes[1], 20);
    EXPECT_EQ(itChannelVolumes[2], 30);
}

TEST_F(ItLoaderTest, PansFollowTheSeparationAndTheStereoFlag) {
    // The wanted pans fit 128 + (pan - 32) * 4 * separation / 128, held to 255. With separation
    // 64, pan 0 gives 128 - 64 = 64 and pan 64 gives 192; with 128, pan 64 would give 256 and is
    // cut to 255. With the stereo flag clear both channels sit at the centre, 128, even at full
    // separation.
    const struct {
        uint16_t flags;
        uint8_t separation;
        uint8_t wantLeft, wantRight;
    } cases[] = {{1, 128, 0, 255}, {1, 64, 64, 192}, {1, 0, 128, 128}, {0, 128, 128, 128}};
    for (const auto& c : cases) {
        ItModule song = oneSong();
        song.flags = c.flags;
        song.separation = c.separation;
        song.channelPans = {0, 64};
        // A note in the second channel, because a channel without cells gets no pattern channel
        // and its pan would not appear at index 1.
        song.patterns[0].at(0, 1) = ItCell{60, 1, {}, 0, 0};
        ASSERT_EQ(load(song), 0);
        EXPECT_EQ(s3mChannelPans[0], c.wantLeft) << int(c.separation) << " flags " << c.flags;
        EXPECT_EQ(s3mChannelPans[1], c.wantRight) << int(c.separation) << " flags " << c.flags;
        releaseSong();
    }
}

// ---------------------------------------------------------------- orders and cells

TEST_F(ItLoaderTest, TheOrderListHoldsWhatPlaysAndJumpsFollowIt) {
    ItModule song = oneSong();
    song.patterns.emplace_back();
    // 254 is a marker that is skipped and 255 ends the list, so the last 0 does not play. The five
    // entries become the two positions 0 and 1, and a jump target has to be lowered by the skipped
    // entry in front of it.
    song.orders = {0, 254, 1, 255, 0};
    // B02 names file position 2, which plays as position 1.
    song.patterns[1].at(0, 0) = ItCell{{}, {}, {}, 2, 2};
    ASSERT_EQ(load(song), 0);
    ASSERT_EQ(copyOf(currentSong->songLength), 2);
    EXPECT_EQ(currentSong->orders[0], 0);
    EXPECT_EQ(currentSong->orders[1], 1);
    EXPECT_EQ(cellAt(1, 0, 0)->parameter, 1);
}

TEST_F(ItLoaderTest, NotesInstrumentsAndVolumesBecomeTheModelsNumbers) {
    struct Case {
        uint8_t stored;
        uint8_t note;
    };
    // C-5 (60) is the model's C-4 (48); the model has notes 0..95.
    const Case notes[] = {{60, 48}, {12, 0}, {107, 95}, {11, NoNote}, {108, NoNote},
                          {255, KeyOffNote}, {254, NoteCutNote}, {246, NoteFadeNote}, {120, NoteFadeNote}};
    ItModule song = oneSong();
    uint16_t row = 0;
    // The row counter runs on through the volume cells: notes take rows 0 to 8, the four volumes
    // rows 9 to 12, and the value out of range row 13. The checks below walk the rows in the same
    // order and must be changed together with this.
    for (const Case& c : notes) song.patterns[0].at(row++, 0) = ItCell{c.stored, 1, {}, 0, 0};
    const uint8_t volumes[] = {0, 64, 65, 212};
    for (const uint8_t v : volumes) song.patterns[0].at(row++, 0) = ItCell{{}, {}, v, 0, 0};
    song.patterns[0].at(row, 0) = ItCell{{}, {}, 213, 0, 0};
    ASSERT_EQ(load(song), 0);
    row = 0;
    for (const Case& c : notes) {
        EXPECT_EQ(cellAt(0, row, 0)->note, c.note) << int(c.stored);
        EXPECT_EQ(cellAt(0, row++, 0)->instrument, 1);
    }
    // The loaded cell stores the volume plus one, which leaves 0 to mean no volume: the file's 0
    // becomes 1 and 64 becomes 65.
    for (const uint8_t v : volumes) EXPECT_EQ(cellAt(0, row++, 0)->volume, v + 1) << int(v);
    EXPECT_EQ(cellAt(0, row, 0)->volume, 0) << "a value past the column's ranges is none";
}

TEST_F(ItLoaderTest, PackedCellsRepeatTheChannelsLastValues) {
    // A byte before each cell holds the channel number counted from 1, and its bit 7 says that a
    // mask byte follows: 0x81 brings a new mask, 0x01 reuses 0x0F. In the mask, the low four bits
    // say which fields are stored next and the high four repeat the channel's last value of that
    // field. A zero byte ends the row.
    ItModule song = oneSong();
    // Row 0: channel 1 with mask 0x0F: note 60, instrument 1, volume 30, A03.
    // Row 1: channel 1 with its mask kept (no bit 7): note 62, instrument 1, volume 31, A04.
    // Row 2: mask 0xF0: the last note, instrument, volume and command again.
    // Row 3: mask 0x10 only: the last note without the rest.
    song.patterns[0].packed = Bytes{0x81, 0x0F, 60, 1, 30, 1, 3, 0,
                                    0x01, 62, 1, 31, 1, 4, 0,
                                    0x81, 0xF0, 0,
                                    0x81, 0x10, 0};
    ASSERT_EQ(load(song), 0);
    // Row 3 asks for the last note alone, so it gets 62 - 12 = 50 from row 1 while its other
    // fields stay 0. Volumes are one higher than in the file, 30 giving 31.
    const struct {
        uint16_t row;
        uint8_t note, instrument, volume, effect, parameter;
    } cases[] = {{0, 48, 1, 31, 1, 3}, {1, 50, 1, 32, 1, 4}, {2, 50, 1, 32, 1, 4}, {3, 50, 0, 0, 0, 0}};
    for (const auto& c : cases) {
        const PatternCell& cell = *cellAt(0, c.row, 0);
        EXPECT_EQ(cell.note, c.note) << "row " << c.row;
        EXPECT_EQ(cell.instrument, c.instrument) << "row " << c.row;
        EXPECT_EQ(cell.volume, c.volume) << "row " << c.row;
        EXPECT_EQ(cell.effect, c.effect) << "row " << c.row;
        EXPECT_EQ(cell.parameter, c.parameter) << "row " << c.row;
    }
}

TEST_F(ItLoaderTest, PatternsKeepTheirRowCountAndAMissingOnePlaysEmpty) {
    ItModule song = oneSong();
    song.patterns[0] = modules::ItPattern(32);
    song.patterns[0].at(31, 0) = ItCell{60, 1, {}, 0, 0};
    song.patterns.emplace_back();
    // The empty first entry keeps the pointer the builder works out; the 0 for the second pattern
    // means that the file stores none, and it loads as 64 empty rows.
    song.patternPointers = {std::nullopt, 0};
    song.orders = {0, 1, 2};
    ASSERT_EQ(load(song), 0);
    ASSERT_EQ(copyOf(currentSong->patternCount), 3) << "the orders name pattern 2, which the file lacks";
    EXPECT_EQ(copyOf(patternTable[0].rowCount), 32);
    EXPECT_EQ(cellAt(0, 31, 0)->note, 48);
    EXPECT_EQ(copyOf(patternTable[1].rowCount), 64);
    EXPECT_EQ(copyOf(patternTable[2].rowCount), 64);
    EXPECT_EQ(cellAt(2, 0, 0)->note, NoNote);
}

// ---------------------------------------------------------------- samples

TEST_F(ItLoaderTest, TheC5SpeedPlaysC5AtThatRate) {
    // IT's C-5 at C5 speed c plays c Hz, as the model's C-4 at c2 speed c.
    const struct {
        uint32_t c5Speed;
        int8_t relativeNote, finetune;
    } cases[] = {{8363, 0, 0}, {16726, 12, 0}, {44100, 29, -28}};
    // The rate against 8363 is split into whole semitones and 128ths of one. Twice the rate is 12
    // semitones; 44100 / 8363 is about 5.273, or 28.784 semitones, which is stored as 29 and
    // -0.216 * 128, rounded to -28.
    for (const auto& c : cases) {
        ItModule song = oneSong();
        song.samples[0].c5Speed = c.c5Speed;
        ASSERT_EQ(load(song), 0);
        EXPECT_EQ(firstSample()->relativeNote, c.relativeNote) << c.c5Speed;
        EXPECT_EQ(firstSample()->finetune, c.finetune) << c.c5Speed;
        releaseSong();
    }
}

TEST_F(ItLoaderTest, SampleDataReachesTheCardAsSignedValues) {
    struct Case {
        const char* what;
        bool isSigned, sixteenBit;
        std::vector<int32_t> left, right;
        std::vector<uint8_t> card;
    };
    // Signed or unsigned storage must not show on the card: both give the same bytes. 16-bit
    // values lie there low byte first, so 32767 is FF 7F, and the length counts bytes, not frames.
    // Stereo is mixed to one channel: (1000 + 3000) / 2 = 2000 is 0x07D0, and (-4 - 2) / 2 = -3 is
    // 0xFFFD.
    const Case cases[] = {
        {"8-bit signed", true, false, {0, 127, -128, -1}, {}, {0, 127, 0x80, 0xFF}},
        {"8-bit unsigned", false, false, {0, 127, -128, -1}, {}, {0, 127, 0x80, 0xFF}},
        {"16-bit signed", true, true, {0, 32767, -32768, -2}, {}, {0, 0, 0xFF, 0x7F, 0x00, 0x80, 0xFE, 0xFF}},
        {"16-bit unsigned", false, true, {0, 32767, -32768, -2}, {}, {0, 0, 0xFF, 0x7F, 0x00, 0x80, 0xFE, 0xFF}},
        {"8-bit stereo, the mean of both", true, false, {10, -20, 100}, {30, 20, -100}, {20, 0, 0}},
        {"16-bit stereo", true, true, {1000, -4}, {3000, -2}, {0xD0, 0x07, 0xFD, 0xFF}},
    };
    for (const Case& c : cases) {
        ItModule song = oneSong();
        song.samples[0].isSigned = c.isSigned;
        song.samples[0].sixteenBit = c.sixteenBit;
        song.samples[0].values = c.left;
        song.samples[0].right = c.right;
        ASSERT_EQ(load(song), 0) << c.what;
        EXPECT_EQ(firstSample()->length, c.card.size()) << c.what;
        EXPECT_EQ(firstSample()->type & 0x10, c.sixteenBit ? 0x10 : 0) << c.what;
        EXPECT_EQ(cardData(8, uint32_t(c.card.size())), c.card) << c.what;
        releaseSong();
    }
}

TEST_F(ItLoaderTest, CompressedSamplesDecodeToTheirValues) {
    // Values with small and large steps, so that the stream changes width
    // in each of its ranges; longer than one block.
    std::vector<int32_t> eight;
    std::vector<int32_t> sixteen;
    // One block holds 0x8000 8-bit values or 0x4000 16-bit ones; 100 more force a second block,
    // where the decoder has to begin anew.
    for (int32_t k = 0; k < 0x8000 + 100; ++k) {
        const int32_t step = k % 7 == 0 ? 90 : k % 5 == 0 ? -33 : k % 3;
        // The sum is cut to 8 bits, so the values wrap instead of leaving the range: 100 + 90 =
        // 190 becomes -66.
        eight.push_back(int8_t(uint8_t((eight.empty() ? 0 : eight.back()) + step)));
    }
    for (int32_t k = 0; k < 0x4000 + 100; ++k) {
        const int32_t step = k % 11 == 0 ? 20000 : k % 7 == 0 ? -700 : k % 5 == 0 ? 100 : k % 3 - 1;
        sixteen.push_back(int16_t(uint16_t((sixteen.empty() ? 0 : sixteen.back()) + step)));
    }
    struct Case {
        const char* what;
        bool sixteenBit, it215;
        const std::vector<int32_t>* values;
    };
    const Case cases[] = {
        {"8-bit", false, false, &eight}, {"8-bit, 2.15", false, true, &eight},
        {"16-bit", true, false, &sixteen}, {"16-bit, 2.15", true, true, &sixteen},
    };
    for (const Case& c : cases) {
        const Bytes stream = modules::compressItSample(*c.values, c.sixteenBit, c.it215);
        std::vector<int16_t> decoded(c.values->size());
        uint32_t used = 0;
        ASSERT_TRUE(decompressItSample(stream.data(), uint32_t(stream.size()), uint32_t(decoded.size()), c.sixteenBit,
                                       c.it215, decoded.data(), &used))
            << c.what;
        // The byte count has to cover the whole stream, which shows that the second block was read
        // to its end as well.
        EXPECT_EQ(used, stream.size()) << c.what;
        for (size_t k = 0; k < decoded.size(); ++k) {
            ASSERT_EQ(decoded[k], (*c.values)[k]) << c.what << " at " << k;
        }
        // Every cut of the stream is refused, never read past.
        for (const uint32_t cut : {0u, 1u, 2u, uint32_t(stream.size() / 2), uint32_t(stream.size() - 1)}) {
            // Cuts at 0 and 1 fall inside the first block's two-byte length, 2 leaves a length
            // without data, and the last one takes a single byte from the second block.
            EXPECT_FALSE(decompressItSample(stream.data(), cut, uint32_t(decoded.size()), c.sixteenBit, c.it215,
                                            decoded.data(), &used))
                << c.what << " cut at " << cut;
        }
    }
}

TEST_F(ItLoaderTest, ACompressedSampleReachesTheCard) {
    const std::vector<int32_t> values = {0, 1, 3, -4, 100, -100, 5, 5};
    for (const bool it215 : {false, true}) {
        ItModule song = oneSong();
        song.samples[0].values = values;
        // The test above calls the decoder directly; here the stream goes through a file, and the
        // it215 mark has to reach the decoder, as the two forms store the values differently.
        // Negative values arrive in two's complement, -4 as 0xFC.
        song.samples[0].compressed = modules::compressItSample(values, false, it215);
        song.samples[0].it215 = it215;
        ASSERT_EQ(load(song), 0);
        std::vector<uint8_t> want;
        for (const int32_t v : values) want.push_back(uint8_t(v));
        EXPECT_EQ(cardData(8, uint32_t(want.size())), want) << it215;
        releaseSong();
    }
}

TEST_F(ItLoaderTest, TheSustainLoopPlaysWhereThereIsOneElseTheLoop) {
    struct Case {
        const char* what;
        bool looped, pingPong, sustain, sustainPingPong;
        uint32_t wantStart, wantLength;
        uint8_t wantType;
    };
    // 16 frames; loop 2..14, sustain loop 4..8.
    const Case cases[] = {
        {"loop", true, false, false, false, 2, 12, 1},
        {"ping-pong loop", true, true, false, false, 2, 12, 2},
        {"sustain loop", false, false, true, false, 4, 4, 1},
        {"both: the sustain loop", true, false, true, true, 4, 4, 2},
        {"none", false, false, false, false, 0, 0, 0},
    };
    // The end is the first frame after the loop, so 2..14 is 12 frames long and 4..8 is 4. Type 1
    // is a forward loop and 2 a ping-pong one. In the case with both, the sustain loop brings its
    // own kind along, so the type is 2 although the other loop runs forward.
    for (const Case& c : cases) {
        ItModule song = oneSong();
        ItSample& s = song.samples[0];
        s.values = std::vector<int32_t>(16, 5);
        s.looped = c.looped;
        s.pingPong = c.pingPong;
        s.loopStart = 2;
        s.loopEnd = 14;
        s.sustainLooped = c.sustain;
        s.sustainPingPong = c.sustainPingPong;
        s.sustainStart = 4;
        s.sustainEnd = 8;
        ASSERT_EQ(load(song), 0) << c.what;
        EXPECT_EQ(firstSample()->loopStart, c.wantStart) << c.what;
        EXPECT_EQ(firstSample()->loopLength, c.wantLength) << c.what;
        EXPECT_EQ(firstSample()->type, c.wantType) << c.what;
        releaseSong();
    }
}

TEST_F(ItLoaderTest, SampleVolumesAndPans) {
    ItModule song = oneSong();
    song.samples.push_back(tone());
    song.samples[0].volume = 70;
    song.samples[0].globalVolume = 32;
    song.samples[0].pan = 16;
    song.samples[1].volume = 20;
    song.samples.push_back(ItSample{});  // no data
    ASSERT_EQ(load(song), 0);
    EXPECT_EQ(firstSample()->volume, 64) << "volumes past 64 play at 64";
    EXPECT_EQ(instrumentTable[1].details->firstSample->volume, 20);
    // The per-sample IT tables are numbered from 1, as cells number their samples, while
    // instrumentTable starts at 0: the first sample is entry 1 here and entry 0 there.
    EXPECT_EQ(itSampleGlobal[1], 32);
    EXPECT_EQ(itSamplePan[1], 16);
    EXPECT_EQ(itSampleGlobal[2], 64);
    EXPECT_GT(itSamplePan[2], 64) << "no default pan";
    EXPECT_EQ(copyOf(instrumentTable[2].details), nullptr) << "a sample without data is silent";
}

TEST_F(ItLoaderTest, DataCutShortByTheFileShortensOrSilencesTheRest) {
    const std::vector<int32_t> values = {10, 20, 30, 40, 50, 60, 70, 80};
    // Plain data: the sample is what the file holds.
    ItModule plain = oneSong();
    plain.samples[0].values = values;
    Bytes bytes = buildIt(plain);
    // The sample data is the last thing in the file, so three bytes less leave five of the eight
    // values.
    bytes.resize(bytes.size() - 3);
    ASSERT_EQ(loadItFile(put(bytes, "PLAIN.IT").c_str()), 0);
    EXPECT_EQ(firstSample()->length, 5u);
    EXPECT_EQ(cardData(8, 5), (std::vector<uint8_t>{10, 20, 30, 40, 50}));
    releaseSong();

    // Compressed data: the values before the damage, then silence, at the stated length.
    ItModule packed = oneSong();
    packed.samples[0].values = values;
    packed.samples[0].compressed = modules::compressItSample(values, false, false);
    bytes = buildIt(packed);
    // One missing byte spoils the sample's only block. Unlike plain data, where the length
    // shrinks, the length stays 8 and the card gets zeros.
    bytes.resize(bytes.size() - 1);
    ASSERT_EQ(loadItFile(put(bytes, "PACKED.IT").c_str()), 0);
    EXPECT_EQ(firstSample()->length, 8u);
    const std::vector<uint8_t> card = cardData(8, 8);
    EXPECT_EQ(card, std::vector<uint8_t>(8, 0)) << "the one block is cut: none of it decodes";
}

// ---------------------------------------------------------------- instruments

TEST_F(ItLoaderTest, InstrumentsKeepTheirTablesActionsAndEnvelopes) {
    ItModule song = oneSong();
    song.flags = 1 | 4;
    song.samples.push_back(tone());
    ItInstrumentData ins;
    ins.newNoteAction = 3;
    ins.duplicateCheck = 2;
    ins.duplicateAction = 1;
    ins.fadeout = 256;
    ins.globalVolume = 100;
    ins.pan = 48;
    // A key maps to a note and a sample number counted from 1. Giving each of the 120 keys itself
    // and sample 1 first lets the three changed keys stand out, and key 59 shows that a neighbour
    // is untouched.
    for (uint8_t n = 0; n < 120; ++n) ins.keyboard.push_back({n, 1});
    ins.keyboard[60] = {72, 2};
    ins.keyboard[61] = {5, 2};     // below the model's notes
    ins.keyboard[62] = {62, 9};    // no such sample
    // An envelope here is its flags, the nodes as value and tick, then the first and last node of
    // the loop and of the sustain loop. Flag 1 switches it on, 2 is the loop, 4 the sustain loop.
    ins.volumeEnvelope = {1 | 4, {{64, 0}, {32, 10}, {0, 20}}, 0, 0, 1, 1};
    ins.pitchEnvelope = {1 | 2, {{0, 0}, {8, 4}}, 0, 5, 0, 0};  // a loop past the nodes
    song.instruments = {ins};
    ASSERT_EQ(load(song), 0);
    ASSERT_EQ(itInstrumentCount, 1);
    const ItInstrumentRecord& r = itInstruments[0];
    EXPECT_EQ(r.newNoteAction, 3);
    EXPECT_EQ(r.duplicateCheck, 2);
    EXPECT_EQ(r.duplicateAction, 1);
    EXPECT_EQ(r.fadeout, 256);
    EXPECT_EQ(r.globalVolume, 100);
    EXPECT_EQ(r.pan, 48);
    EXPECT_EQ(r.noteOf[60], 72);
    EXPECT_EQ(r.sampleOf[60], 2);
    EXPECT_EQ(r.sampleOf[61], 0) << "a note the model lacks is dropped";
    EXPECT_EQ(r.sampleOf[62], 0) << "a sample the file lacks is silent";
    EXPECT_EQ(r.sampleOf[59], 1);
    EXPECT_EQ(r.volumeEnvelope.flags, 1 | 4);
    EXPECT_EQ(r.volumeEnvelope.count, 3);
    EXPECT_EQ(r.volumeEnvelope.value[1], 32);
    EXPECT_EQ(r.volumeEnvelope.tick[2], 20);
    // The loop bit alone goes: 1 | 2 becomes 1, so the envelope stays on, without the loop to node
    // 5 that its two nodes cannot give.
    EXPECT_EQ(r.pitchEnvelope.flags, 1) << "a loop past the last node is none";
    EXPECT_EQ(r.panEnvelope.flags, 0);
}

TEST_F(ItLoaderTest, InstrumentsAreLeftOutWithoutTheInstrumentsFlag) {
    ItModule song = oneSong();
    song.instruments = {ItInstrumentData{}};
    ASSERT_EQ(load(song), 0);
    EXPECT_EQ(itInstrumentCount, 0);
}

// ---------------------------------------------------------------- refusals

TEST_F(ItLoaderTest, RefusesPointersAndLengthsPastTheFile) {
    const std::string sample = "IT format error #2 (sample past the end of the file)";
    const std::string pattern = "IT format error #3 (pattern past the end of the file)";
    const std::string tables = "IT format error #5 (more than the player's tables hold)";
    struct Case {
        const char* what;
        std::function<void(ItModule&)> change;
        std::string message;
    };
    const Case cases[] = {
        {"sample pointer past the file", [](ItModule& s) { s.samplePointers = {0xFFFFFF}; }, sample},
        {"pattern pointer past the file", [](ItModule& s) { s.patternPointers = {0xFFFFFF}; }, pattern},
        {"packed length past the file", [](ItModule& s) { s.patterns[0].lengthField = 0xFFFF; }, pattern},
        {"sample data past the file", [](ItModule& s) { s.samples[0].dataOffset = 0xFFFFF0; }, sample},
        {"a pattern of 201 rows", [](ItModule& s) { s.patterns[0] = modules::ItPattern(201); }, tables},
    };
    for (const Case& c : cases) {
        ItModule song = oneSong();
        c.change(song);
        const Outcome outcome = loadExpectingExit(buildIt(song));
        EXPECT_EQ(outcome.exitCode, 1) << c.what;
        EXPECT_NE(outcome.printed.find(abortLines(c.message, 0, true)), std::string::npos)
            << c.what << ": " << outcome.printed;
    }
}

TEST_F(ItLoaderTest, RefusesAnInstrumentPointerPastTheFileAndTooManyParts) {
    const std::string instrument = "IT format error #4 (instrument past the end of the file)";
    const std::string tables = "IT format error #5 (more than the player's tables hold)";
    ItModule song = oneSong();
    song.flags = 5;
    song.instruments = {ItInstrumentData{}};
    Bytes bytes = buildIt(song);
    // The instrument pointer follows the single order entry.
    const size_t at = 0xC0 + 1;
    // These are the three low bytes of the pointer, lowest first, which make it 0xFFFFF0. The
    // instruments flag, 4, is part of the 5 above, so the loader has to follow this pointer.
    bytes[at] = 0xF0;
    bytes[at + 1] = 0xFF;
    bytes[at + 2] = 0xFF;
    Outcome outcome = loadExpectingExit(bytes);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.printed.find(abortLines(instrument, 0, true)), std::string::npos) << outcome.printed;

    Bytes many = buildIt(oneSong());
    // The file grows by 4 * 300 bytes to have room for that many pointers, so the count is what is
    // refused and not the end of the file. 300 is 0x012C, written as 0x2C and 0x01 into the
    // header's sample count.
    many.resize(many.size() + 4 * 300);
    many[0x24] = uint8_t(300 & 0xFF);
    many[0x25] = uint8_t(300 >> 8);
    outcome = loadExpectingExit(many);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.printed.find(abortLines(tables, 0, true)), std::string::npos) << outcome.printed;
}

TEST_F(ItLoaderTest, RefusesAHeaderTheFileEndsInside) {
    Bytes bytes = buildIt(oneSong());
    // The header is 0xC0 bytes long, so this file stops 16 bytes before the header's end.
    bytes.resize(0xB0);
    const Outcome outcome = loadExpectingExit(bytes);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.printed.find(abortLines("IT format error #1 (header past the end of the file)", 0, true)),
              std::string::npos)
        << outcome.printed;
}

}  // namespace
