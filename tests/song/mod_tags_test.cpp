// The MOD tags that name a channel count, and the old 15-sample form that
// has no tag at all.
#include <cstring>

#include "song_fixture.h"
#include "support/playback_fixture.h"

namespace {

using namespace modules;

// One pattern of the given width with a note in the first and the last channel.
ModModule taggedSong(const std::string& tag, uint16_t channels) {
    // The width comes from channels and not from the tag, so a tag that names no valid count can
    // still be given a well-formed file. With one channel both notes land in channel 0, on rows 0
    // and 1.
    ModModule mod;
    mod.tag = tag;
    mod.samples.push_back({.name = "tone", .data = square(64)});
    mod.orders = {0};
    mod.patterns.emplace_back(channels);
    mod.patterns[0].at(0, 0) = modNote(48, 1);
    mod.patterns[0].at(1, uint16_t(channels - 1)) = modNote(60, 1);
    return mod;
}

// Two samples, two patterns, orders 0 1 0.
ModModule oldFormSong() {
    ModModule mod;
    mod.fifteenSamples = true;
    mod.title = "old song";
    mod.samples.push_back({.name = "bass", .data = square(100), .volume = 48});
    mod.samples.push_back({.name = "snare", .data = saw(40), .finetune = 0x07});
    mod.orders = {0, 1, 0};
    mod.patterns = {ModPattern(4), ModPattern(4)};
    mod.patterns[0].at(0, 0) = modNote(48, 1);
    mod.patterns[1].at(5, 3) = modNote(36, 2, 0xC, 0x20);
    return mod;
}

class ModTagsTest : public SongTest {};

TEST_F(ModTagsTest, EachTagGivesItsChannelCount) {
    const struct {
        const char* tag;
        uint16_t channels;
    } cases[] = {
        // Up to 16 channels first: the note about more is checked as absent.
        {"1CHN", 1}, {"2CHN", 2}, {"3CHN", 3}, {"4CHN", 4}, {"5CHN", 5}, {"7CHN", 7}, {"9CHN", 9},
        {"10CH", 10}, {"11CH", 11}, {"16CH", 16}, {"TDZ1", 1}, {"TDZ4", 4}, {"TDZ9", 9},
        {"CD81", 8}, {"OCTA", 8}, {"OKTA", 8},
        {"17CH", 17}, {"18CH", 18}, {"25CH", 25}, {"32CH", 32},
    };
    for (const auto& c : cases) {
        const std::string name = put(buildMod(taggedSong(c.tag, c.channels)), "SONG.MOD");
        const uint16_t format = detectModuleFormat(name.c_str());
        ASSERT_NE(format, 0) << c.tag;
        // 1 is the answer for XM, so a MOD must not get it, not even one with a single channel;
        // modChannelCount turns the code into the count.
        ASSERT_NE(format, 1) << c.tag;
        EXPECT_EQ(modChannelCount(format), c.channels) << c.tag;
        ASSERT_EQ(loadModFile(name.c_str(), format), 0) << c.tag;
        EXPECT_EQ(currentSong->channelCount, c.channels) << c.tag;
        EXPECT_EQ(std::string(currentSong->idText), c.tag);
        EXPECT_EQ(copyOf(currentSong->instrumentCount), 31) << c.tag;
        // Rows as wide as the tag says: the last channel's note lands there.
        EXPECT_EQ(cellAt(0, 0, 0)->note, 48) << c.tag;
        EXPECT_EQ(cellAt(0, 1, uint16_t(c.channels - 1))->note, 60) << c.tag;
        // Both directions are checked at once: the note has to be there above 16 channels and
        // absent otherwise.
        EXPECT_EQ(screenText(49, 22, 23) == "[more than 16 channels]", c.channels > 16) << c.tag;
        releaseSong();
    }
}

TEST_F(ModTagsTest, TagsOutsideTheFamiliesAreNotModules) {
    // Near misses of the accepted families: a count of 0, two digits with a leading zero, 33 as
    // one more than 32, a letter in place of the digit, and the wrong case.
    for (const char* tag : {"0CHN", "00CH", "01CH", "09CH", "33CH", "99CH", "TDZ0", "TDZA", "TDZ", "OCT8", "xCHN",
                            "4chn", "CD82"}) {
        const std::string name = put(buildMod(taggedSong(tag, 4)), "SONG.MOD");
        EXPECT_EQ(detectModuleFormat(name.c_str()), 0) << tag;
    }
}

TEST_F(ModTagsTest, FastTrackerTagsNameTheEditorAndOthersAreJudgedByTheirCells) {
    // A change of instrument without a note and with a sample offset, which
    // the cells alone would take for Dual Module Player's.
    const struct {
        const char* tag;
        uint16_t channels;
        const char* label;
    } cases[] = {
        {"2CHN", 2, "FT2"}, {"12CH", 12, "FT2"}, {"32CH", 32, "FT2"},
        {"TDZ4", 4, "DMP"}, {"OCTA", 8, "DMP"}, {"6CHN", 6, "DMP"}, {"M.K.", 4, "DMP"},
    };
    for (const auto& c : cases) {
        ModModule mod = taggedSong(c.tag, c.channels);
        // The fields are note, instrument, effect and parameter. The tags expected as FT2 settle
        // the label despite this cell, while the others leave it to the cells, where instrument 2
        // without a note and effect 9 lead to DMP.
        mod.patterns[0].at(2, 0) = ModCell{0, 2, 9, 0x20};
        const std::string name = put(buildMod(mod), "SONG.MOD");
        ASSERT_EQ(loadModFile(name.c_str(), detectModuleFormat(name.c_str())), 0) << c.tag;
        EXPECT_STREQ(identifyTracker(), c.label) << c.tag;
        // The DmpMode flag has to agree with the label, on for DMP and off for FT2.
        EXPECT_EQ((PlayerFlags & DmpMode) != 0, std::strcmp(c.label, "DMP") == 0) << c.tag;
        releaseSong();
    }
}

TEST_F(ModTagsTest, FifteenSampleFormLoadsItsSamplesOrdersAndPatterns) {
    const ModModule mod = oldFormSong();
    const std::string name = put(buildMod(mod), "OLD.MOD");
    const uint16_t format = detectModuleFormat(name.c_str());
    ASSERT_NE(format, 0);
    ASSERT_NE(format, 1);
    EXPECT_EQ(modChannelCount(format), 4);
    ASSERT_EQ(loadModFile(name.c_str(), format), 0);

    EXPECT_EQ(std::string(currentSong->songName, 8), "old song");
    EXPECT_EQ(currentSong->channelCount, 4);
    EXPECT_EQ(copyOf(currentSong->instrumentCount), 15);
    EXPECT_EQ(copyOf(currentSong->songLength), 3);
    EXPECT_EQ(copyOf(currentSong->patternCount), 2);
    EXPECT_EQ(currentSong->orders[0], 0);
    EXPECT_EQ(currentSong->orders[1], 1);
    EXPECT_EQ(currentSong->orders[2], 0);
    EXPECT_EQ(currentSong->idText[0], 0) << "no tag";

    EXPECT_EQ(cellAt(0, 0, 0)->note, 48);
    EXPECT_EQ(cellAt(0, 0, 0)->instrument, 1);
    const PatternCell& late = *cellAt(1, 5, 3);
    EXPECT_EQ(late.note, 36);
    EXPECT_EQ(late.instrument, 2);
    EXPECT_EQ(late.effect, 0xC);
    EXPECT_EQ(late.parameter, 0x20);

    EXPECT_EQ(std::string(instrumentTable[0].name, 4), "bass");
    EXPECT_EQ(std::string(instrumentTable[1].name, 5), "snare");
    const Sample& bass = *instrumentTable[0].details->firstSample;
    const Sample& snare = *instrumentTable[1].details->firstSample;
    EXPECT_EQ(bass.length, 100u);
    EXPECT_EQ(bass.volume, 48);
    EXPECT_EQ(snare.length, 40u);
    // The file's fine tune 7 sits in the high nibble after loading: 0x07 becomes 0x70.
    EXPECT_EQ(snare.finetune, 0x70);
    // The sample data follows the two patterns at offset 600 (card samples
    // are numbered from 8).
    EXPECT_EQ(cardData(8, 100), asBytes(square(100)));
    EXPECT_EQ(cardData(9, 40), asBytes(saw(40)));
    EXPECT_EQ(copyOf(instrumentTable[2].sampleCount), 0);
    releaseSong();
}

// English prose, repeated to the size wanted.
Bytes text(size_t size) {
    const std::string prose =
        "It was a bright cold day in April, and the clocks were striking thirteen.\n"
        "Nobody had thought of writing the list down, so everybody remembered it differently.\n";
    // The sizes asked for below are 600, exactly the length of the old form's header, and 2000, so
    // neither text can be turned away for being shorter than a header.
    Bytes bytes;
    while (bytes.size() < size) bytes.push_back(uint8_t(prose[bytes.size() % prose.size()]));
    return bytes;
}

TEST_F(ModTagsTest, FifteenSampleFormIsTakenOnlyWhenEveryFieldFits) {
    auto changed = [](auto change) {
        ModModule mod = oldFormSong();
        change(mod);
        return buildMod(mod);
    };
    // The built file is 600 bytes of header, two patterns of 1024 bytes, then 100 and 40 bytes of
    // samples, 2788 in all. The cuts below are counted from these sizes.
    const Bytes whole = buildMod(oldFormSong());
    // Takes bytes off the end, where the 40-byte snare lies: 30 shortens it, 40 removes it, and 41
    // reaches into the bass before it, which is no longer accepted.
    auto cut = [&](size_t missing) { return Bytes(whole.begin(), whole.end() - long(missing)); };
    // Several cases stand right at a limit: 32768 words pass and 32769 do not, while volume 65,
    // song length 129 and order entry 64 are each one too high. The sample of 32769 words gets its
    // full 65538 bytes of data, so that its length is what is refused and not a short file.
    const struct {
        const char* what;
        Bytes file;
        bool isModule;
    } cases[] = {
        {"the song as built", whole, true},
        {"the last sample cut short", cut(30), true},
        {"the last sample missing", cut(40), true},
        {"a fine tune byte of 0x0F", changed([](ModModule& m) { m.samples[0].finetune = 0x0F; }), true},
        {"a sample of 32768 words", changed([](ModModule& m) { m.samples[1].lengthWords = 32768; }), true},
        {"an English text of 600 bytes", text(600), false},
        {"an English text of 2000 bytes", text(2000), false},
        {"600 zero bytes", Bytes(600, 0), false},
        {"a sample volume of 65", changed([](ModModule& m) { m.samples[1].volume = 65; }), false},
        {"a sample of 32769 words",
         changed([](ModModule& m) { m.samples[1].lengthWords = 32769; m.samples[1].data.resize(65538); }), false},
        {"a fine tune byte with a high nibble", changed([](ModModule& m) { m.samples[0].finetune = 0x17; }), false},
        {"a control character in a sample name", changed([](ModModule& m) { m.samples[0].name = "ba\nss"; }), false},
        {"song length 0", changed([](ModModule& m) { m.songLength = 0; }), false},
        {"song length 129", changed([](ModModule& m) { m.songLength = 129; }), false},
        {"an order entry of 64", changed([](ModModule& m) { m.orders.resize(100); m.orders[99] = 64; }), false},
        {"an order entry past the patterns the file holds",
         changed([](ModModule& m) { m.orders[2] = 5; }), false},
        {"cut inside the second pattern", Bytes(whole.begin(), whole.begin() + 600 + 1024 + 500), false},
        {"the first sample cut short with the last missing", cut(41), false},
        {"shorter than its header", Bytes(whole.begin(), whole.begin() + 599), false},
    };
    for (const auto& c : cases) {
        const std::string name = put(c.file, "CANDIDATE");
        const uint16_t format = detectModuleFormat(name.c_str());
        if (c.isModule) {
            EXPECT_EQ(modChannelCount(format), 4) << c.what;
            // 4 is the code of a tagged four-channel file. The old form has the same channel count
            // but needs a code of its own, as its header is shorter and its patterns start
            // earlier.
            EXPECT_NE(format, 4) << c.what << ": not the tagged form";
        } else {
            EXPECT_EQ(format, 0) << c.what;
        }
    }
}

class OldFormPlaybackTest : public PlaybackFixture {};

TEST_F(OldFormPlaybackTest, FifteenSampleSongPlaysItsNote) {
    load(buildMod(oldFormSong()), "OLD.MOD");
    start();
    // Drops the messages sent while starting, so the check below sees what the ticks send.
    take();
    tick();
    tick();
    // 0x90 is note-on for the first MIDI channel, here with note 48 and velocity 100.
    EXPECT_EQ(withStatus(take(), 0x90), (CardMessages{midiMessage({0x90, 48, 100})}));
}

TEST_F(OldFormPlaybackTest, ChannelsAboveSixteenStaySilent) {
    ModModule mod = taggedSong("18CH", 18);
    mod.patterns[0].at(0, 16) = modNote(55, 1);
    mod.patterns[0].at(0, 17) = modNote(57, 1);
    // taggedSong put its second note in the last channel on row 1. It is cleared, which leaves the
    // two notes set above as the ones past the sixteenth channel.
    mod.patterns[0].at(1, 17) = ModCell{};
    load(buildMod(mod), "WIDE.MOD");
    start();
    take();
    tick();
    tick();
    // Notes 55 and 57 sit in the 17th and 18th channel on the same row as note 48, and must not
    // reach the card.
    EXPECT_EQ(withStatus(take(), 0x90), (CardMessages{midiMessage({0x90, 48, 100})}));
}

}  // namespace
