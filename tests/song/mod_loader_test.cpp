/*
 * Builds MOD files in memory, loads them with loadModFile and compares the song model, the player
 * flags and the samples on the virtual card with what went in. The first group converts single
 * cells, the second checks header, order list and row layout, and the third follows sample headers
 * and data. Slot i of the module ends up as card sample i + 8, which is why the card checks start
 * at 8. The last tests feed cut and missing files, where loading either goes on with zeros and
 * empty cells or ends the program.
 */
#include <cstring>

#include "song_fixture.h"
#include "support/test_names.h"

namespace {

using namespace modules;

// Sample values that differ from slot to slot, so a sample that got another
// slot's data shows.
std::vector<int8_t> distinct(uint32_t length, int seed) {
    // Seed 1 starts with 32, 39, 46 and seed 2 with 63, 70, 77. The values repeat after 256
    // entries, since the sum is cut to a byte.
    std::vector<int8_t> v(length);
    for (uint32_t i = 0; i < length; ++i) v[i] = int8_t((i * 7 + uint32_t(seed) * 31 + 1) & 0xFF);
    return v;
}

// One four-channel pattern with the cell at row 0, channel 0, and no sample data, so a test that
// looks at one cell or at the flags has nothing else to set up.
ModModule oneCellSong(const ModCell& cell) {
    ModModule mod;
    mod.orders = {0};
    mod.patterns = {ModPattern(4)};
    mod.patterns[0].at(0, 0) = cell;
    return mod;
}

// ---------------------------------------------------------------- cells

struct CellCase {
    const char* what;
    ModCell cell;
    PatternCell expected;
    // True when the period is neither 0 nor an exact table entry. The loader then still stores a
    // note but shows a message on the screen.
    bool notInTable;
};

// GoogleTest finds this by overload and prints the text in failure messages; without it the
// parameter would appear as a dump of its bytes.
void PrintTo(const CellCase& c, std::ostream* out) { *out << c.what; }

class ModCellTest : public SongTest, public ::testing::WithParamInterface<CellCase> {};

TEST_P(ModCellTest, ConvertsTheFourBytes) {
    const CellCase& c = GetParam();
    ASSERT_EQ(loadMod(oneCellSong(c.cell)), 0);
    const PatternCell& got = *cellAt(0, 0, 0);
    EXPECT_EQ(got.note, c.expected.note);
    EXPECT_EQ(got.instrument, c.expected.instrument);
    // A MOD cell has no volume column, so the field must be 0 whatever the four bytes hold.
    EXPECT_EQ(got.volume, 0);
    EXPECT_EQ(got.effect, c.expected.effect);
    EXPECT_EQ(got.parameter, c.expected.parameter);
    // The message is exactly 20 characters long. Comparing the result with the flag also catches a
    // message shown for a period that is in the table.
    EXPECT_EQ(screenText(49, 21, 20) == "[notes not in table]", c.notInTable);
}

// An unlisted period takes the first entry that is not above it: 855 lies just below 856 (note 36)
// and becomes 37, and 20 is below the whole table and becomes 96. In 1F 00 A3 40 the period is
// F00, the instrument joins the high nibbles 1 and A to 1A = 26, and 3 and 40 are effect and
// parameter. F00 is above the largest period, so the note is 12 and the message appears.
const CellCase cellCases[] = {
    {"period 0 with an instrument", ModCell{0, 3, 0, 0}, {::NoNote, 3, 0, 0, 0}, false},
    {"all four bytes 0", ModCell{}, {::NoNote, 0, 0, 0, 0}, false},
    {"period 856", ModCell{856, 0, 0, 0}, {36, 0, 0, 0, 0}, false},
    {"period 428", ModCell{428, 0, 0, 0}, {48, 0, 0, 0, 0}, false},
    {"period 3424, the lowest note", ModCell{3424, 0, 0, 0}, {12, 0, 0, 0, 0}, false},
    {"period 29, the highest note", ModCell{29, 0, 0, 0}, {95, 0, 0, 0, 0}, false},
    {"period 1525 as listed", ModCell{1525, 0, 0, 0}, {26, 0, 0, 0, 0}, false},
    {"period 855 between two entries", ModCell{855, 0, 0, 0}, {37, 0, 0, 0, 0}, true},
    {"period 4000 above the table", ModCell{4000, 0, 0, 0}, {12, 0, 0, 0, 0}, true},
    {"period 20 below the table", ModCell{20, 0, 0, 0}, {96, 0, 0, 0, 0}, true},
    {"bytes 1F 00 A3 40", modRaw(0x1F, 0x00, 0xA3, 0x40), {12, 26, 0, 3, 0x40}, true},
    {"instrument 31 from both nibbles", modRaw(0x10, 0x00, 0xF0, 0x00), {::NoNote, 31, 0, 0, 0}, false},
    {"instrument above 31 unchecked", modRaw(0xF0, 0x00, 0xF0, 0x00), {::NoNote, 255, 0, 0, 0}, false},
    {"effect E keeps its sub-command", modRaw(0x00, 0x00, 0x0E, 0xC3), {::NoNote, 0, 0, 14, 0xC3}, false},
    {"effect F with note and instrument", modNote(60, 2, 0xF, 0x06), {60, 2, 0, 15, 6}, false},
};

// Test names may hold just letters, digits and underscores, so the descriptions go through
// testName. They have to stay distinct afterwards, since GoogleTest refuses duplicate names.
INSTANTIATE_TEST_SUITE_P(Cells, ModCellTest, ::testing::ValuesIn(cellCases),
                         [](const ::testing::TestParamInfo<CellCase>& info) { return testName(info.param.what); });

// ---------------------------------------------------------------- song

class ModLoaderTest : public SongTest {};

TEST_F(ModLoaderTest, FillsTheSongHeaderWithTheFixedValues) {
    ModModule mod;
    // Exactly 20 characters, so the title fills its field and leaves no room for a terminator; the
    // check below therefore passes the length.
    mod.title = "a twenty-char title!";
    mod.tag = "6CHN";
    mod.orders = {1, 0, 1};
    mod.restart = 0x02;
    mod.patterns = {ModPattern(6), ModPattern(6)};
    ASSERT_EQ(loadMod(mod, 6), 0);

    const Song& s = *currentSong;
    EXPECT_EQ(std::string(s.songName, 20), "a twenty-char title!");
    EXPECT_EQ(std::memcmp(s.idText, "6CHN\0", 5), 0);
    EXPECT_EQ(std::memcmp(s.trackerName, "-\0", 2), 0);
    EXPECT_EQ(s.songLength, 3);
    // The file says 2, but the restart byte is not taken over: the song gets the fixed value
    // 0xFFFF.
    EXPECT_EQ(s.restartPosition, 0xFFFF);
    EXPECT_EQ(s.channelCount, 6);
    // The highest order entry is 1, which makes two patterns.
    EXPECT_EQ(s.patternCount, 2);
    EXPECT_EQ(s.instrumentCount, 31);
    EXPECT_EQ(s.headerFlags, 0);
    EXPECT_EQ(s.initialSpeed, 6);
    EXPECT_EQ(s.initialBpm, 125);
    EXPECT_EQ(s.orders[0], 1);
    EXPECT_EQ(s.orders[2], 1);
    // The records are packed, and EXPECT_EQ binds references, so the field is copied first.
    for (uint16_t p = 0; p < 2; ++p) EXPECT_EQ(copyOf(patternTable[p].rowCount), 64);
}

TEST_F(ModLoaderTest, CountsPatternsFromAllOrderEntries) {
    ModModule mod;
    mod.songLength = 2;
    mod.orders.assign(101, 0);
    mod.orders[1] = 1;
    // Entry 100 is far beyond the song length of 2, yet its pattern 9 makes the count 10. Counting
    // just the played entries would give 2 patterns, and the sample data would be read from the
    // middle of the pattern data.
    mod.orders[100] = 9;
    for (int p = 0; p < 10; ++p) mod.patterns.emplace_back(4);
    mod.patterns[9].at(0, 0) = modNote(48, 1);
    mod.samples = {ModSample{.data = distinct(40, 1)}};
    ASSERT_EQ(loadMod(mod), 0);

    EXPECT_EQ(currentSong->songLength, 2);
    EXPECT_EQ(currentSong->patternCount, 10);
    EXPECT_EQ(cellAt(9, 0, 0)->note, 48);
    // Ten patterns were read: the sample data follows the tenth.
    EXPECT_EQ(cardData(8, 40), asBytes(distinct(40, 1)));
}

TEST_F(ModLoaderTest, ReadsEightChannelRows) {
    ModModule mod;
    mod.tag = "FLT8";
    mod.orders = {0};
    mod.patterns = {ModPattern(8)};
    // The last cell of row 0 and the first of row 1 are neighbours in the file. A loader that
    // assumed four channels to a row would put both in the wrong place.
    mod.patterns[0].at(0, 7) = modNote(40, 7);
    mod.patterns[0].at(1, 0) = modNote(41, 8);
    ASSERT_EQ(loadMod(mod, 8), 0);
    EXPECT_EQ(cellAt(0, 0, 7)->note, 40);
    EXPECT_EQ(cellAt(0, 0, 7)->instrument, 7);
    EXPECT_EQ(cellAt(0, 1, 0)->note, 41);
    EXPECT_EQ(cellAt(0, 1, 0)->instrument, 8);
}

// ---------------------------------------------------------------- samples

struct SampleCase {
    const char* what;
    ModSample in;
    // The count the instrument reports. It is 0 for samples of up to two words, although such a
    // slot still gets a sample record and a download.
    uint16_t sampleCount;
    uint32_t length, loopStart, loopLength;
    uint8_t type;
    int8_t finetune;
};

TEST_F(ModLoaderTest, ConvertsSampleHeaders) {
    // Lengths and loops are words in the file and bytes in the model. A loop of 300 and 800 words
    // is 600 + 1600 = 2200 bytes, past the sample's 2000, so the 1600 is taken as the loop end and
    // the length becomes 1000. With 300 and 301 words the same step leaves 602 - 600 = 2, but the
    // type stays 1 because the stored 301 exceeds one word. Fine tune is the low nibble times 16
    // as a signed byte: 7 gives 112, 8 gives -128, 15 gives -16.
    const SampleCase cases[] = {
        {"one word, an empty slot", {.data = distinct(2, 0)}, 0, 2, 0, 2, 0, 0},
        {"two words", {.data = distinct(4, 1)}, 0, 4, 0, 2, 0, 0},
        {"three words", {.data = distinct(6, 2)}, 1, 6, 0, 2, 0, 0},
        {"length 0", {.data = {}}, 0, 0, 0, 2, 0, 0},
        {"loop end stored as loop length",
         {.data = distinct(2000, 4), .loopStartWords = 300, .loopLengthWords = 800}, 1, 2000, 600, 1000, 1, 0},
        {"loop inside the sample",
         {.data = distinct(2000, 5), .loopStartWords = 100, .loopLengthWords = 200}, 1, 2000, 200, 400, 1, 0},
        {"loop type from the stored words, not the corrected length",
         {.data = distinct(1000, 13), .loopStartWords = 300, .loopLengthWords = 301}, 1, 1000, 600, 2, 1, 0},
        {"loop of one word is no loop",
         {.data = distinct(100, 6), .loopStartWords = 10, .loopLengthWords = 1}, 1, 100, 20, 2, 0, 0},
        {"loop of two words", {.data = distinct(100, 7), .loopStartWords = 0, .loopLengthWords = 2}, 1, 100, 0, 4, 1, 0},
        {"fine tune 7", {.data = distinct(10, 8), .finetune = 7}, 1, 10, 0, 2, 0, 112},
        {"fine tune 8", {.data = distinct(10, 9), .finetune = 8}, 1, 10, 0, 2, 0, -128},
        {"fine tune 15", {.data = distinct(10, 10), .finetune = 15}, 1, 10, 0, 2, 0, -16},
        {"fine tune high nibble ignored", {.data = distinct(10, 11), .finetune = 0xF7}, 1, 10, 0, 2, 0, 112},
        {"odd data padded to a word", {.data = distinct(11, 12)}, 1, 12, 0, 2, 0, 0},
    };
    ModModule mod;
    mod.orders = {0};
    mod.patterns = {ModPattern(4)};
    for (size_t i = 0; i < std::size(cases); ++i) {
        mod.samples.push_back(cases[i].in);
        // Name and volume carry the slot number, so a header stored in the wrong slot is noticed.
        mod.samples.back().name = "sample " + std::to_string(i);
        mod.samples.back().volume = uint8_t(10 + i);
    }
    ASSERT_EQ(loadMod(mod), 0);

    for (size_t i = 0; i < std::size(cases); ++i) {
        const SampleCase& c = cases[i];
        const Instrument& ins = instrumentTable[i];
        ASSERT_NE(copyOf(ins.details), nullptr) << c.what;
        const Sample* s = ins.details->firstSample;
        ASSERT_NE(s, nullptr) << c.what;
        EXPECT_EQ(std::string(ins.name, strnlen(ins.name, 22)), "sample " + std::to_string(i)) << c.what;
        EXPECT_EQ(copyOf(ins.sampleCount), c.sampleCount) << c.what;
        EXPECT_EQ(s->length, c.length) << c.what;
        EXPECT_EQ(s->loopStart, c.loopStart) << c.what;
        EXPECT_EQ(s->loopLength, c.loopLength) << c.what;
        EXPECT_EQ(s->type, c.type) << c.what;
        EXPECT_EQ(s->finetune, c.finetune) << c.what;
        EXPECT_EQ(s->volume, 10 + i) << c.what;
        EXPECT_EQ(s->relativeNote, 0) << c.what;
        // The name from the file goes to the instrument; the sample's own name stays empty.
        EXPECT_EQ(s->name[0], 0) << c.what;
        // The sample values live on the card after loading, so the record must not point to a copy
        // in main memory.
        EXPECT_EQ(s->data, nullptr) << c.what;
        EXPECT_EQ(s->next, nullptr) << c.what;

        // Every sample reaches the card unchanged, empty slots too.
        const maui::SampleView& onCard = cardView().samples[i + 8];
        EXPECT_TRUE(onCard.defined) << c.what;
        // The card gets 16 frames more than the sample is long.
        EXPECT_EQ(onCard.frames, c.length + 16) << c.what;
        std::vector<uint8_t> expected = asBytes(c.in.data);
        // Fills up odd data: 11 bytes become 12 with a zero at the end.
        expected.resize(c.length, 0);
        EXPECT_EQ(cardData(uint16_t(i + 8), c.length), expected) << c.what;
    }
    // The slots the file leaves empty get records and a download as well.
    for (uint16_t i = uint16_t(std::size(cases)); i < 31; ++i) {
        ASSERT_NE(copyOf(instrumentTable[i].details), nullptr);
        EXPECT_NE(copyOf(instrumentTable[i].details->firstSample), nullptr);
        EXPECT_EQ(copyOf(instrumentTable[i].sampleCount), 0);
        EXPECT_TRUE(cardView().samples[i + 8].defined);
    }
}

TEST_F(ModLoaderTest, ReadsALongSampleWholeBeforeTheNext) {
    ModModule mod;
    mod.orders = {0};
    mod.patterns = {ModPattern(4)};
    // 80000 bytes do not fit in a 16-bit byte count, though the 40000 words fit in the header. The
    // short second sample shows whether the file position is right after the long read.
    mod.samples = {ModSample{.data = distinct(80000, 1)}, ModSample{.data = distinct(50, 2)}};
    ASSERT_EQ(loadMod(mod), 0);
    EXPECT_EQ(instrumentTable[0].details->firstSample->length, 80000u);
    EXPECT_EQ(cardData(8, 80000), asBytes(distinct(80000, 1)));
    EXPECT_EQ(cardData(9, 50), asBytes(distinct(50, 2)));
}

TEST_F(ModLoaderTest, SetsModFileAndKeepsOnlyPanSelect) {
    // Loading sets ModFile, keeps PanSelect if it was set and drops DmpMode, which must not carry
    // over from the song before.
    const struct {
        uint8_t before, after;
    } cases[] = {
        {0, ModFile},
        {PanSelect, ModFile | PanSelect},
        {DmpMode | PanSelect, ModFile | PanSelect},
        {DmpMode, ModFile},
    };
    ModModule mod = oneCellSong(ModCell{});
    for (const auto& c : cases) {
        PlayerFlags = c.before;
        ASSERT_EQ(loadMod(mod), 0);
        EXPECT_EQ(PlayerFlags, c.after) << int(c.before);
        // The song has to be released before the next round loads another, or its memory would be
        // lost.
        releaseSong();
    }
}

TEST_F(ModLoaderTest, SampleCutByTheEndOfTheFileKeepsItsLengthWithZerosAfter) {
    ModModule mod = oneCellSong(ModCell{});
    // The header promises 250 words = 500 bytes, but the file ends after 300. The remaining 200
    // must arrive as zeros rather than as leftovers in a buffer.
    mod.samples = {ModSample{.data = distinct(300, 1), .lengthWords = 250}};
    const uint32_t heapBefore = pc::heapInUse();
    ASSERT_EQ(loadMod(mod), 0);
    EXPECT_EQ(instrumentTable[0].details->firstSample->length, 500u);
    std::vector<uint8_t> expected = asBytes(distinct(300, 1));
    expected.resize(500, 0);
    EXPECT_EQ(cardData(8, 500), expected);
    releaseSong();
    // The short read must not cost memory either: after the release the heap is back where it was.
    EXPECT_EQ(pc::heapInUse(), heapBefore);
}

TEST_F(ModLoaderTest, FileCutInsideThePatternsLoadsWithEmptyCells) {
    ModModule mod;
    mod.orders = {0, 1};
    mod.patterns = {ModPattern(4), ModPattern(4)};
    mod.patterns[0].at(0, 0) = modNote(48, 1);
    mod.patterns[0].at(40, 0) = modNote(50, 1);
    mod.samples = {ModSample{.data = distinct(64, 1)}};
    Bytes file = buildMod(mod);
    // A row of four channels takes 16 bytes, so the file ends at byte 1596. Row 40, the second
    // pattern and the sample data are gone, while the sample header is still complete.
    file.resize(1084 + 32 * 16);  // rows 0 to 31 of the first pattern
    std::string name = put(file, "CUT.MOD");
    // run gives -1 when the code returned without ending the program; otherwise the console text
    // says why it ended.
    ASSERT_EQ(run([&] { loadModFile(name.c_str(), 4); }), -1) << console();
    EXPECT_EQ(cellAt(0, 0, 0)->note, 48);
    EXPECT_EQ(cellAt(0, 40, 0)->note, ::NoNote);
    EXPECT_EQ(cellAt(1, 0, 0)->note, ::NoNote);
    EXPECT_EQ(instrumentTable[0].details->firstSample->length, 64u);
    // The length comes from the header and stays 64, and the data that could not be read counts as
    // zeros.
    EXPECT_EQ(cardData(8, 64), std::vector<uint8_t>(64, 0));
}

TEST_F(ModLoaderTest, AMissingFileEndsTheProgram) {
    // A missing file is fatal here, with exit code 1 and a message, and not an error value for the
    // caller.
    EXPECT_EQ(run([] { loadModFile("NOSUCH.MOD", 4); }), 1);
    EXPECT_NE(console().find(":Couldn't open file #2"), std::string::npos);
    EXPECT_NE(console().find("Error! - program aborted"), std::string::npos);
}

}  // namespace
