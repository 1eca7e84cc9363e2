/*
 * Builds XM modules in memory, changes a field or cuts the bytes, loads them in the virtual
 * machine and compares the song model, the card, the screen and the console. Three results are
 * kept apart: a return of 0 leaves a song in the globals, a return of 1 refuses the file with
 * nothing left allocated, and damaged data ends the program, which needs run() to catch the exit.
 * A loaded song has to go through releaseSong() before the next load. Instrument i sends its first
 * sample to card sample i + 8.
 */
#include <algorithm>
#include <cstring>

#include "song_fixture.h"
#include "support/test_names.h"

namespace {

using namespace modules;

// The packed bytes are stored as given instead of being made from cells, so a test can write
// encodings a normal packer would not produce. The row count is separate, which allows data that
// does not match the number of cells.
XmModule oneChannelSong(const Bytes& packed, uint16_t rows = 1) {
    XmModule xm;
    xm.channels = 1;
    xm.orders = {0};
    XmPattern p(rows, 1);
    p.packed = packed;
    xm.patterns = {p};
    // The song needs an instrument because a file with none ends in the memory fault. One without
    // samples is enough and uploads nothing.
    xm.instruments = {XmInstrument{.name = "empty"}};
    return xm;
}

std::vector<int16_t> filled(size_t count, int16_t value) { return std::vector<int16_t>(count, value); }

bool sameCell(const PatternCell& a, const PatternCell& b) {
    return a.note == b.note && a.instrument == b.instrument && a.volume == b.volume && a.effect == b.effect &&
           a.parameter == b.parameter;
}

// ---------------------------------------------------------------- packed cells

struct PackedCase {
    // Serves as the name of the generated test as well, by way of testName(), so each text has to
    // be different.
    const char* what;
    Bytes packed;
    PatternCell expected;
};

// GoogleTest finds this by argument lookup and prints the label of a failing case in place of the
// raw bytes of the struct.
void PrintTo(const PackedCase& c, std::ostream* out) { *out << c.what; }

class XmCellTest : public SongTest, public ::testing::WithParamInterface<PackedCase> {};

// The song has one row and one channel, so the packed bytes describe exactly the cell at pattern
// 0, row 0, channel 0. Too few or too many bytes would end the program before the comparison.
TEST_P(XmCellTest, ExpandsOneCell) {
    const PackedCase& c = GetParam();
    ASSERT_EQ(loadXm(oneChannelSong(c.packed)), 0);
    const PatternCell& got = *cellAt(0, 0, 0);
    EXPECT_EQ(got.note, c.expected.note);
    EXPECT_EQ(got.instrument, c.expected.instrument);
    EXPECT_EQ(got.volume, c.expected.volume);
    EXPECT_EQ(got.effect, c.expected.effect);
    EXPECT_EQ(got.parameter, c.expected.parameter);
}

// A first byte with bit 7 set is a mask whose bits 0 to 4 announce note, instrument, volume,
// effect and parameter; 0x94 has bits 2 and 4, so volume and parameter follow. Without bit 7 the
// byte is itself the note of a plain five-byte cell. Notes are stored one higher than in the
// model: 0x31 becomes 0x30, and a packed 0 wraps to 0xFF.
const PackedCase packedCases[] = {
    {"mask without fields", {0x80}, {::NoNote, 0, 0, 0, 0}},
    {"note and instrument", {0x83, 0x31, 0x02}, {0x30, 2, 0, 0, 0}},
    {"plain cell with key-off", {0x61, 0x01, 0x40, 0x0F, 0x06}, {KeyOffNote, 1, 0x40, 15, 6}},
    {"plain cell without note", {0x00, 0x03, 0x10, 0x00, 0x00}, {::NoNote, 3, 0x10, 0, 0}},
    {"all five packed", {0x9F, 0x01, 0x02, 0x03, 0x04, 0x05}, {0, 2, 3, 4, 5}},
    {"volume and parameter only", {0x94, 0x22, 0x7F}, {::NoNote, 0, 0x22, 0, 0x7F}},
    {"bits 5 and 6 ignored", {0xE8, 0x0A}, {::NoNote, 0, 0, 10, 0}},
    {"note byte 0 wraps", {0x81, 0x00}, {0xFF, 0, 0, 0, 0}},
    {"note beyond key-off stored unchecked", {0x81, 0x70}, {0x6F, 0, 0, 0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Packed, XmCellTest, ::testing::ValuesIn(packedCases),
                         [](const ::testing::TestParamInfo<PackedCase>& info) { return testName(info.param.what); });

class XmLoaderTest : public SongTest {};

// The patterns differ in row count, and cells are set in first, middle and last places, so that a
// mistake in row length or in the data position moves at least one of them.
TEST_F(XmLoaderTest, PacksAndExpandsWholePatterns) {
    XmModule xm;
    xm.channels = 3;
    xm.orders = {0, 1};
    XmPattern a(5, 3), b(2, 3);
    a.at(0, 0) = {48, 1, 0x40, 0x0C, 0x20};
    a.at(2, 1) = {KeyOffNote, 0, 0, 0, 0};
    a.at(4, 2) = {::NoNote, 2, 0, 0x11, 0x0F};
    // The last cell of the second pattern. It is found only if the first pattern took exactly its
    // own bytes and the second one's header was read from the right place.
    b.at(1, 2) = {95, 1, 0, 0, 0};
    xm.patterns = {a, b};
    xm.instruments = {XmInstrument{}, XmInstrument{}};
    ASSERT_EQ(loadXm(xm), 0);
    EXPECT_EQ(copyOf(patternTable[0].rowCount), 5);
    EXPECT_EQ(copyOf(patternTable[1].rowCount), 2);
    // Goes through all 15 cells and not just the three that were set, so that a cell written to a
    // wrong place is noticed too.
    for (uint16_t row = 0; row < 5; ++row) {
        for (uint16_t ch = 0; ch < 3; ++ch) {
            const XmCell& want = a.at(row, ch);
            EXPECT_TRUE(sameCell(*cellAt(0, row, ch), {want.note, want.instrument, want.volume, want.effect, want.parameter}))
                << row << "/" << ch;
        }
    }
    EXPECT_EQ(cellAt(1, 1, 2)->note, 95);
}

TEST_F(XmLoaderTest, PackedSizeZeroGivesEmptyRowsAndReadsNoData) {
    XmModule xm;
    xm.orders = {0, 1};
    XmPattern empty(64, 4);
    // An empty byte list gives a stated packed size of 0, which the format uses for a pattern
    // without data. The loader has to fill 64 * 4 cells itself.
    empty.packed = Bytes{};
    XmPattern next(1, 4);
    // The next header follows at once. If the loader took even one byte for the empty pattern,
    // this note would be lost.
    next.at(0, 3) = {36, 1, 0, 0, 0};
    xm.patterns = {empty, next};
    xm.instruments = {XmInstrument{}};
    ASSERT_EQ(loadXm(xm), 0);
    EXPECT_EQ(copyOf(patternTable[0].packedSize), 0);
    for (uint16_t row = 0; row < 64; ++row) {
        for (uint16_t ch = 0; ch < 4; ++ch) ASSERT_TRUE(sameCell(*cellAt(0, row, ch), {::NoNote, 0, 0, 0, 0}));
    }
    EXPECT_EQ(cellAt(1, 0, 3)->note, 36);
}

TEST_F(XmLoaderTest, PackedDataThatDoesNotFitItsCellsEndsTheProgram) {
    // The song has two rows of one channel. The first byte, 0x80, is a complete empty cell, and
    // the rest concerns the second: mask 0x83 wants a note and an instrument but gets one byte, a
    // plain cell gets four of its five. Error #3 reports data that runs out, #4 data left over
    // once the cells are full.
    const struct {
        const char* what;
        Bytes packed;
        const char* message;
    } cases[] = {
        {"one byte short inside a packed cell", {0x80, 0x83, 0x31}, ":format error #3"},
        {"one byte short inside a plain cell", {0x80, 0x61, 0x01, 0x40, 0x0F}, ":format error #3"},
        {"one byte more than the cells need", {0x80, 0x80, 0x80}, ":format error #4"},
    };
    for (const auto& c : cases) {
        // The instrument header follows in the file: none of its bytes may be taken.
        Outcome out = loadXmExpectingExit(buildXm(oneChannelSong(c.packed, 2)));
        EXPECT_EQ(out.exitCode, 1) << c.what;
        EXPECT_NE(out.printed.find(c.message), std::string::npos) << c.what << ": " << out.printed;
        EXPECT_NE(out.printed.find("Error! - program aborted"), std::string::npos) << c.what;
    }
}

TEST_F(XmLoaderTest, UnknownPackingTypeLeavesNothingAllocated) {
    XmModule xm;
    xm.orders = {0};
    XmPattern good(4, 4), odd(4, 4);
    // The unknown type is in the third pattern, after two good ones, so the loader has to give
    // back what it already took for them.
    odd.packingType = 1;
    xm.patterns = {good, good, odd};
    xm.instruments = {XmInstrument{.samples = {XmSample{.values = {1, 2, 3}}}}};
    PlayerFlags = PanSelect | ModFile;
    // The baseline is taken before the load and must be met exactly afterwards; a single block
    // left behind makes the comparison fail.
    const uint32_t heapBefore = pc::heapInUse();
    EXPECT_EQ(loadXm(xm), 1);
    EXPECT_EQ(pc::heapInUse(), heapBefore);
    EXPECT_EQ(currentSong, nullptr);
    EXPECT_EQ(patternTable, nullptr);
    EXPECT_EQ(instrumentTable, nullptr);
    // Patterns come before instruments in the file, so the refusal happens before any sample is
    // sent to the card.
    EXPECT_FALSE(cardView().samples[8].defined);
    // The next file loads as usual.
    xm.patterns = {good};
    EXPECT_EQ(loadXm(xm), 0);
}

// Counts that the tables cannot hold: playback numbers channels by a byte,
// the card has one patch per instrument for 256 instruments, and every table
// and cell block is one allocation of at most 65,535 bytes.
TEST_F(XmLoaderTest, CountsBeyondWhatTheTablesHoldRefuseTheFile) {
    // Each change goes just past one limit, and the song is otherwise small and valid. These files
    // are skipped with a return of 1, so that the program can go on, and do not end it as damaged
    // data does.
    const struct {
        const char* what;
        void (*change)(XmModule&);
    } cases[] = {
        {"257 channels", [](XmModule& xm) { xm.channels = 257; }},
        {"257 instruments", [](XmModule& xm) { xm.instrumentCount = 257; }},
        {"a pattern table beyond one block",
         [](XmModule& xm) { xm.patternCount = uint16_t(0xFFFF / sizeof(Pattern) + 1); }},
        {"64 channels of 205 rows, 65,600 bytes of cells",
         [](XmModule& xm) {
             // A cell takes five bytes: 205 * 64 * 5 = 65,600, which is over 65,535. With 204 rows
             // the block is 65,280 bytes and loads, as the next test shows. The fitting pattern in
             // front means that there can be memory to give back.
             xm.channels = 64;
             xm.patterns = {XmPattern(1, 64), XmPattern(205, 64)};
         }},
        {"a pattern of 65535 rows", [](XmModule& xm) { xm.patterns[1].rows = 65535; }},
        {"an empty pattern of 205 channels to add for the order list",
         [](XmModule& xm) {
             // Both stored patterns are tiny; the one that is too big is not in the file. Order
             // entry 2 calls for an empty pattern of 64 rows, and 64 * 205 * 5 is 65,600 bytes.
             xm.channels = 205;
             xm.orders = {0, 2};
             xm.patterns = {XmPattern(1, 205), XmPattern(1, 205)};
         }},
    };
    for (const auto& c : cases) {
        XmModule xm;
        xm.orders = {0};
        xm.patterns = {XmPattern(4, 4), XmPattern(4, 4)};
        xm.instruments = {XmInstrument{}};
        c.change(xm);
        const uint32_t heapBefore = pc::heapInUse();
        const size_t printed = console().size();
        EXPECT_EQ(loadXm(xm), 1) << c.what;
        EXPECT_EQ(pc::heapInUse(), heapBefore) << c.what;
        EXPECT_EQ(currentSong, nullptr) << c.what;
        // The whole output is compared, not searched, so a refused file prints this single line
        // and nothing more.
        EXPECT_EQ(console().substr(printed), "Too large to play, skipped: SONG.XM\r\n") << c.what;
    }
}

// Counts that editors other than the format's own write, and that fit the
// tables, load in the file's layout like any other.
TEST_F(XmLoaderTest, CountsThatFitTheTablesLoad) {
    {
        SCOPED_TRACE("300 rows, and 204 rows of 64 channels: 65,280 bytes of cells");
        XmModule xm;
        xm.orders = {0};
        xm.channels = 64;
        XmPattern widest(204, 64);
        // The last cell of the block: index 203 * 64 + 63 = 13,055, which begins at byte 65,275.
        // An offset kept in a signed 16-bit number would miss it.
        widest.at(203, 63) = {42, 1, 0, 0, 0};
        xm.patterns = {widest};
        xm.instruments = {XmInstrument{}};
        ASSERT_EQ(loadXm(xm), 0);
        EXPECT_EQ(copyOf(patternTable[0].rowCount), 204);
        EXPECT_EQ(cellAt(0, 203, 63)->note, 42);
        releaseSong();

        xm.orders = {0};
        xm.channels = 4;
        // 300 rows do not fit in a byte, so this also checks that row numbers are 16 bits wide on
        // the way in.
        XmPattern tall(300, 4);
        tall.at(299, 3) = {43, 1, 0, 0, 0};
        xm.patterns = {tall};
        ASSERT_EQ(loadXm(xm), 0);
        EXPECT_EQ(copyOf(patternTable[0].rowCount), 300);
        EXPECT_EQ(cellAt(0, 299, 3)->note, 43);
        releaseSong();
    }
    {
        SCOPED_TRACE("257 patterns");
        XmModule xm;
        xm.orders = {0};
        for (int p = 0; p < 257; ++p) xm.patterns.push_back(XmPattern(1, 4));
        // Pattern 256 has a low byte of 0. If a pattern number were cut to a byte, this note would
        // land in pattern 0.
        xm.patterns[256].at(0, 2) = {44, 1, 0, 0, 0};
        xm.instruments = {XmInstrument{.samples = {XmSample{.values = {7, 8}}}}};
        ASSERT_EQ(loadXm(xm), 0);
        EXPECT_EQ(currentSong->patternCount, 257);
        EXPECT_EQ(cellAt(256, 0, 2)->note, 44);
        // The instruments follow the patterns in the file, so the right sample bytes show that the
        // reading position was still correct after 257 patterns.
        EXPECT_EQ(cardData(8, 2), (std::vector<uint8_t>{7, 8})) << "the instrument after them";
        releaseSong();
    }
    {
        SCOPED_TRACE("256 instruments");
        XmModule xm;
        xm.orders = {0};
        xm.patterns = {XmPattern(1, 4)};
        for (int i = 0; i < 256; ++i) xm.instruments.push_back(XmInstrument{});
        // The last instrument that has a patch on the card. Its sample number, 255 + 8 = 263, no
        // longer fits in a byte.
        xm.instruments[255].samples = {XmSample{.values = {9, 10, 11}}};
        ASSERT_EQ(loadXm(xm), 0);
        EXPECT_EQ(currentSong->instrumentCount, 256);
        EXPECT_EQ(cardData(255 + 8, 3), (std::vector<uint8_t>{9, 10, 11}));
        EXPECT_TRUE(cardView().patches[255].defined);
        releaseSong();
    }
}

// The format's own editor leaves trailing empty patterns out of the file, so
// its order list may name pattern N of a file that stores N patterns.
TEST_F(XmLoaderTest, PatternsTheOrderListNamesButTheFileLeavesOutAreEmpty) {
    XmModule xm;
    // The played entries are 0, 3 and 1, and the highest of them sets the pattern count to 4. The
    // file stores patterns 0 and 1, so 2 and 3 have to be made, 2 merely to close the gap.
    xm.orders = {0, 3, 1, 9};
    xm.songLength = 3;  // entry 3 is not played: no pattern 9
    xm.patterns = {XmPattern(4, 4), XmPattern(4, 4)};
    xm.patterns[1].at(3, 3) = {45, 1, 0, 0, 0};
    xm.instruments = {XmInstrument{}};
    const uint32_t heapBefore = pc::heapInUse();
    ASSERT_EQ(loadXm(xm), 0);
    EXPECT_EQ(currentSong->patternCount, 4);
    EXPECT_EQ(cellAt(1, 3, 3)->note, 45);
    const PatternCell empty{0xFF, 0, 0, 0, 0};
    for (uint16_t p : {2, 3}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(copyOf(patternTable[p].rowCount), 64);
        EXPECT_EQ(copyOf(patternTable[p].packedSize), 0);
        for (uint16_t row = 0; row < 64; ++row)
            for (uint16_t channel = 0; channel < 4; ++channel)
                ASSERT_TRUE(sameCell(*cellAt(p, row, channel), empty)) << row;
    }
    // 2 * 64 * 4 = 512 cells of five bytes, 2,560 in all. The check below is a lower bound because
    // the song's other tables come from the same heap.
    const uint32_t twoEmptyPatterns = 2 * 64 * 4 * sizeof(PatternCell);
    EXPECT_GE(pc::heapInUse() - heapBefore, twoEmptyPatterns) << "taken from the far heap like any pattern";
    releaseSong();

    // A song of length 0 still plays its first entry.
    xm.orders = {2};
    // Entry 0 names pattern 2, so the count has to be 3. If the length were taken literally, no
    // entry would be looked at and the single stored kind of gap would go unfilled.
    xm.songLength = 0;
    ASSERT_EQ(loadXm(xm), 0);
    EXPECT_EQ(currentSong->patternCount, 3);
}

TEST_F(XmLoaderTest, TheLargestPatternsTheFormatDescribesLoad) {
    XmModule xm;
    xm.channels = 32;
    xm.orders = {0};
    XmPattern big(256, 32);
    // Row 255 and channel 31 are the last ones: 256 * 32 * 5 = 40,960 bytes of cells, which still
    // fits one block.
    big.at(255, 31) = {60, 1, 0, 0, 0};
    xm.patterns = {big};
    xm.instruments = {XmInstrument{}};
    ASSERT_EQ(loadXm(xm), 0);
    EXPECT_EQ(cellAt(0, 255, 31)->note, 60);
}

TEST_F(XmLoaderTest, EmptyCountsEndInTheMemoryFault) {
    // Each case leaves one count at zero, so that a table or cell block would have no size. These
    // files end the program, whereas counts that are too large make the loader return 1.
    const struct {
        const char* what;
        void (*change)(XmModule&);
    } cases[] = {
        {"no patterns", [](XmModule& xm) { xm.patterns.clear(); }},
        {"no instruments", [](XmModule& xm) { xm.instruments.clear(); }},
        {"no channels", [](XmModule& xm) { xm.channels = 0; }},
        {"a pattern of no rows", [](XmModule& xm) { xm.patterns[0] = XmPattern(0, 4); }},
    };
    for (const auto& c : cases) {
        XmModule xm;
        xm.orders = {0};
        xm.patterns = {XmPattern(4, 4)};
        xm.patterns[0].packed = Bytes{};
        xm.instruments = {XmInstrument{}};
        c.change(xm);
        Outcome out = loadXmExpectingExit(buildXm(xm));
        EXPECT_EQ(out.exitCode, 1) << c.what;
        EXPECT_NE(out.printed.find(":memory fault #1 :"), std::string::npos) << c.what << ": " << out.printed;
    }
}

// ---------------------------------------------------------------- headers

// Header sizes too small for the fields the loader needs, and sample headers
// of another size.
TEST_F(XmLoaderTest, WrongHeadersEndTheProgram) {
    // Where the second instrument's header begins: the song header, one
    // pattern of four packed empty cells, the first instrument's 33 bytes.
    const size_t secondInstrument = 336 + 9 + 4 + 33;
    // The fields decide the limits: the sample count ends at byte 29 and the sample header size at
    // byte 33. A header of 28 cannot hold the first (#2), one of 32 cannot hold the second (#1),
    // and a sample header size other than 40 gives #0.
    const struct {
        const char* what;
        void (*change)(XmModule&);
        size_t fileBytes;  // 0: the whole file
        const char* message;
    } cases[] = {
        {"no 0x1A at offset 37", [](XmModule& xm) { xm.idMarker = 0x1B; }, 0, ":unknown file format"},
        {"instrument with samples, header 32: no sample header size",
         [](XmModule& xm) { xm.instruments[1].headerSize = 32; }, 0, ":format error #1"},
        {"instrument with samples, header 0", [](XmModule& xm) { xm.instruments[1].headerSize = 0; }, 0,
         ":format error #1"},
        {"instrument without samples, header 28: no sample count",
         [](XmModule& xm) { xm.instruments[0].headerSize = 28; }, 0, ":format error #2"},
        {"sample header size 41", [](XmModule& xm) { xm.instruments[1].sampleHeaderSize = 41; }, 0,
         ":format error #0"},
        // A cut reads as zero: the size field too.
        {"cut before the sample header size", [](XmModule&) {}, secondInstrument + 29, ":format error #0"},
    };
    for (const auto& c : cases) {
        XmModule xm;
        xm.orders = {0};
        xm.patterns = {XmPattern(1, 4)};
        // The first instrument has no samples and the second has one, because the loader asks for
        // a different minimum header size in each case. The changes above pick the one they need
        // by index.
        xm.instruments = {XmInstrument{.name = "none"}, XmInstrument{.name = "one", .samples = {XmSample{.values = {5}}}}};
        c.change(xm);
        Bytes file = buildXm(xm);
        // The cut at secondInstrument + 29 is byte 411, just after the sample count. The count
        // still says one sample, but the sample header size reads as 0 and so is not 40.
        if (c.fileBytes != 0) file.resize(c.fileBytes);
        Outcome out = loadXmExpectingExit(file);
        EXPECT_EQ(out.exitCode, 1) << c.what;
        EXPECT_NE(out.printed.find(c.message), std::string::npos) << c.what << ": " << out.printed;
        EXPECT_NE(out.printed.find("Error! - program aborted"), std::string::npos) << c.what;
    }
}

// A file that ends inside an instrument header: the header is read as far
// as the file goes and the rest reads as zero, the sample count and the
// sample headers too; what the file holds loads.
TEST_F(XmLoaderTest, HeadersCutByTheEndOfTheFileReadAsZero) {
    const size_t secondInstrument = 336 + 9 + 4 + 33;
    // A value with two different bytes that are not zero, so that a field read in full, half read
    // and not read at all give three different results.
    constexpr uint16_t Fadeout = 0x1234;
    // The cut decides which fields survive. At 100 bytes the sample count is there but not the
    // fade-out, at 20 not even the count, and at 280 both are, since the fade-out is at bytes 239
    // and 240 of the header. The last case cuts a header of 300 after 299 bytes.
    const struct {
        const char* what;
        void (*change)(XmModule&);
        size_t fileBytes;
        uint16_t instrument;  // the cut one, 0-based
        uint16_t sampleCount;
        uint16_t fadeout;
    } cases[] = {
        {"with samples, cut inside the envelopes", [](XmModule&) {}, secondInstrument + 100, 1, 1, 0},
        {"cut before its sample count", [](XmModule&) {}, secondInstrument + 20, 1, 0, 0},
        {"header of 300, cut past the fields kept",
         [](XmModule& xm) { xm.instruments[1].headerSize = 300; }, secondInstrument + 280, 1, 1, Fadeout},
        {"without samples, header of 300, cut one byte short",
         [](XmModule& xm) {
             xm.instruments[0].headerSize = 300;
             xm.instruments.pop_back();
         },
         336 + 9 + 4 + 299, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        XmModule xm;
        xm.orders = {0};
        xm.patterns = {XmPattern(1, 4)};
        xm.instruments = {XmInstrument{.name = "none"},
                          XmInstrument{.name = "one", .samples = {XmSample{.values = {5}}}, .fadeout = Fadeout}};
        c.change(xm);
        Bytes file = buildXm(xm);
        file.resize(c.fileBytes);
        const std::string name = put(file, "CUT.XM");
        ASSERT_EQ(loadXmFile(name.c_str()), 0) << console();
        const Instrument& cut = instrumentTable[c.instrument];
        // Three or four characters are compared, as long as the name that was stored. Every cut is
        // behind the name, so it must always be complete.
        EXPECT_EQ(std::string(cut.name, c.instrument == 0 ? 4 : 3), c.instrument == 0 ? "none" : "one");
        EXPECT_EQ(copyOf(cut.sampleCount), c.sampleCount);
        const InstrumentDetails* details = copyOf(cut.details);
        // An instrument without samples gets no details record, so the pointer has to be checked
        // before anything is read through it.
        if (c.sampleCount == 0) {
            EXPECT_EQ(details, nullptr);
        } else {
            ASSERT_NE(details, nullptr);
            // rest begins at byte 33 of the header, so 33 + 206 = 239 is the low byte of the
            // fade-out and the next one the high byte.
            EXPECT_EQ(details->rest[206] | (details->rest[207] << 8), c.fadeout);
            const Sample* sample = copyOf(details->firstSample);
            ASSERT_NE(sample, nullptr);
            // The sample header lies past the cut and is read as zeros, yet the sample itself
            // exists: the count promised one, and the chain must hold it with length 0.
            EXPECT_EQ(copyOf(sample->length), 0u);
            EXPECT_EQ(copyOf(sample->next), nullptr);
        }
        releaseSong();
    }
}

TEST_F(XmLoaderTest, AMissingFileEndsTheProgram) {
    EXPECT_EQ(run([] { loadXmFile("NOSUCH.XM"); }), 1);
    EXPECT_NE(console().find(":Couldn't open file #1"), std::string::npos);
}

TEST_F(XmLoaderTest, ReadsTheSongHeaderAsStored) {
    XmModule xm;
    xm.songName = "header test";
    xm.trackerName = "some editor";
    xm.restartPosition = 2;
    xm.speed = 3;
    xm.bpm = 140;
    xm.flags = 1;
    // No song length is set, so it follows from the three entries. Using a different pattern at
    // either side of entry 1 shows that the list is copied in order.
    xm.orders = {1, 0, 1};
    xm.patterns = {XmPattern(1, 4), XmPattern(1, 4)};
    xm.instruments = {XmInstrument{}};
    ASSERT_EQ(loadXm(xm), 0);
    const Song& s = *currentSong;
    EXPECT_EQ(std::memcmp(s.idText, "Extended Module: ", 17), 0);
    EXPECT_EQ(std::string(s.songName, 11), "header test");
    EXPECT_EQ(std::string(s.trackerName, 11), "some editor");
    EXPECT_EQ(s.songLength, 3);
    EXPECT_EQ(s.restartPosition, 2);
    EXPECT_EQ(s.channelCount, 4);
    EXPECT_EQ(s.patternCount, 2);
    EXPECT_EQ(s.instrumentCount, 1);
    EXPECT_EQ(s.initialSpeed, 3);
    EXPECT_EQ(s.initialBpm, 140);
    EXPECT_EQ(s.orders[0], 1);
    EXPECT_EQ(s.orders[2], 1);
}

// Editors other than the format's own write more than 32 channels. Above
// sixteen the loader notes that only sixteen are heard.
TEST_F(XmLoaderTest, ChannelsLoadWithANoteAboveSixteen) {
    // 16 is the last count without the notice and comes first on purpose: the screen is not
    // cleared between the passes here, so a notice from a larger count could otherwise still be
    // seen.
    for (uint16_t channels : {16, 18, 33}) {
        SCOPED_TRACE(channels);
        XmModule xm;
        xm.channels = channels;
        xm.orders = {0};
        XmPattern p(64, channels);
        // The last channel of row 0 and the first of row 1 are neighbours in memory. With a wrong
        // row length one of the two notes would be read from the other's place.
        p.at(0, uint16_t(channels - 1)) = {40, 1, 0, 0, 0};
        p.at(1, 0) = {41, 1, 0, 0, 0};
        p.at(63, uint16_t(channels - 1)) = {42, 1, 0, 0, 0};
        xm.patterns = {p};
        xm.instruments = {XmInstrument{}};
        ASSERT_EQ(loadXm(xm), 0);
        if (channels > 16) {
            EXPECT_EQ(screenText(49, 22, 23), "[more than 16 channels]");
        } else {
            EXPECT_NE(screenText(49, 22, 23), "[more than 16 channels]");
        }
        // Rows lie one after the other with as many cells as the song has channels, not a fixed 16
        // or 32, so row 1 begins exactly that many cells after row 0.
        EXPECT_EQ(cellAt(0, 1, 0), patternTable[0].cells + channels);
        EXPECT_EQ(cellAt(0, 0, uint16_t(channels - 1))->note, 40);
        EXPECT_EQ(cellAt(0, 1, 0)->note, 41);
        EXPECT_EQ(cellAt(0, 63, uint16_t(channels - 1))->note, 42);
        releaseSong();
    }
}

// Editors store an empty instrument with a header of 29 bytes (up to its
// sample count), 33, the full 263 or more; the size says where the next
// header begins.
TEST_F(XmLoaderTest, InstrumentWithoutSamplesSkipsTheRestOfItsHeader) {
    for (uint32_t headerSize : {29u, 33u, 262u, 263u, 300u}) {
        SCOPED_TRACE(headerSize);
        XmModule xm;
        xm.orders = {0};
        xm.patterns = {XmPattern(1, 4)};
        xm.instruments = {XmInstrument{.name = "silent", .headerSize = headerSize},
                          XmInstrument{.name = "next", .samples = {XmSample{.values = {10, 20, 30}}}}};
        ASSERT_EQ(loadXm(xm), 0);
        EXPECT_EQ(copyOf(instrumentTable[0].sampleCount), 0);
        EXPECT_EQ(copyOf(instrumentTable[0].details), nullptr);
        // The name of the second instrument is right only if the loader moved on by the stated
        // size of the first header. One byte too many or too few would shift the text.
        EXPECT_EQ(std::string(instrumentTable[1].name, 4), "next");
        ASSERT_NE(copyOf(instrumentTable[1].details), nullptr);
        EXPECT_EQ(instrumentTable[1].details->firstSample->length, 3u);
        EXPECT_EQ(cardData(9, 3), (std::vector<uint8_t>{10, 20, 30}));
        releaseSong();
    }
}

// An instrument with samples whose header ends early (243 bytes: before the
// reserved tail; 33: right after the sample header size) or runs longer:
// the samples follow the stated size and reach the card as with the full
// 263-byte header.
TEST_F(XmLoaderTest, InstrumentWithSamplesReadsTheHeaderSizeItStates) {
    for (uint32_t headerSize : {33u, 243u, 262u, 263u, 300u}) {
        SCOPED_TRACE(headerSize);
        XmModule xm;
        xm.orders = {0};
        xm.patterns = {XmPattern(1, 4)};
        // The loop runs from byte 2 to byte 5 of six, so start, end and length of the sample are
        // three different numbers and cannot be mixed up in the checks.
        XmSample looped{.values = {1, 2, 3, 4, 5, 6}, .loopType = 1, .loopStart = 2, .loopLength = 3};
        looped.relativeNote = 12;
        xm.instruments = {XmInstrument{.name = "first", .samples = {looped}, .headerSize = headerSize},
                          XmInstrument{.name = "second", .samples = {XmSample{.values = {-1, 1}}}}};
        ASSERT_EQ(loadXm(xm), 0);
        const Sample& first = *instrumentTable[0].details->firstSample;
        EXPECT_EQ(first.length, 6u);
        EXPECT_EQ(first.loopStart, 2u);
        EXPECT_EQ(first.loopLength, 3u);
        EXPECT_EQ(std::string(instrumentTable[1].name, 6), "second");
        const maui::SampleView& card = cardView().samples[8];
        EXPECT_EQ(cardData(8, 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
        // The card's copy is 16 frames longer than the sample: 6 + 16 = 22.
        EXPECT_EQ(card.frames, 6u + 16);
        // Positions on the card count sixteenths of a frame. The loop starts at 2 * 16 = 32 and
        // ends at (2 + 3) * 16 = 80.
        EXPECT_EQ(card.loopStart, 2u * 16);
        EXPECT_EQ(card.loopEnd, 5u * 16);
        // 6 * 16 + 240 = 336, which is 21 * 16, the start of the last of the 22 frames.
        EXPECT_EQ(card.end, 6u * 16 + 240);
        // A relative note of 12 is one octave, and an octave is 2048 on this scale, so the offset
        // drops from 13110 to 11062.
        EXPECT_EQ(card.pitchOffset, 13110 - 2048);
        EXPECT_EQ(card.flags, 10);
        EXPECT_EQ(cardData(9, 2), asBytes({-1, 1}));
        // What the stated size does not hold reads as zero.
        const uint8_t* rest = instrumentTable[0].details->rest;
        EXPECT_TRUE(std::all_of(rest, rest + 230, [](uint8_t b) { return b == 0; }));
        releaseSong();
    }
}

TEST_F(XmLoaderTest, MarksInstrumentsOfAnotherTypeOnTheirListRow) {
    XmModule xm;
    xm.orders = {0};
    xm.patterns = {XmPattern(1, 4)};
    // 41 instruments are one more than the list has rows. Instrument i is shown on row 9 + i, so
    // index 39 is on row 48, the last one.
    for (int i = 0; i < 41; ++i) xm.instruments.push_back(XmInstrument{.samples = {XmSample{}}});
    xm.instruments[0].type = 1;
    xm.instruments[39].type = 1;
    // Index 40 would be marked on row 49, below the list. The mark has to be left out there, or it
    // would overwrite what else the screen shows.
    xm.instruments[40].type = 1;
    xm.instruments[2].type = 0;
    xm.instruments[3] = XmInstrument{.type = 1};  // no samples: no mark
    ASSERT_EQ(loadXm(xm), 0);
    EXPECT_EQ(character(2, 9), 0xA8);
    EXPECT_NE(character(2, 11), 0xA8);
    EXPECT_NE(character(2, 12), 0xA8);
    EXPECT_EQ(character(2, 48), 0xA8);
    EXPECT_NE(character(2, 49), 0xA8);
}

TEST_F(XmLoaderTest, EachSampleGetsItsOwnBlockAndTheFirstIsSentLast) {
    XmModule xm;
    xm.orders = {0};
    xm.patterns = {XmPattern(1, 4)};
    XmInstrument multi{.name = "multi"};
    // Value and length differ from sample to sample, so an uploaded block can be traced back to
    // its sample by either.
    multi.samples = {XmSample{.values = filled(100, 1)}, XmSample{.values = filled(200, 2)},
                     XmSample{.values = filled(300, 3)}};
    xm.instruments = {multi};
    ASSERT_EQ(loadXm(xm), 0);

    const Sample* first = instrumentTable[0].details->firstSample;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->next, nullptr);
    ASSERT_NE(first->next->next, nullptr);
    EXPECT_EQ(first->next->next->next, nullptr);
    EXPECT_EQ(first->length, 100u);
    EXPECT_EQ(first->next->length, 200u);
    EXPECT_EQ(first->next->next->length, 300u);
    // The chain keeps lengths and loops, but no sample may still point to its data after loading,
    // as the data now lives on the card.
    for (const Sample* s = first; s != nullptr; s = s->next) EXPECT_EQ(s->data, nullptr);

    // Each upload is one block; its values tell which sample it carried.
    const auto& blocks = cardView().blocks;
    ASSERT_EQ(blocks.size(), 3u);
    const struct {
        uint8_t value;
        uint32_t length;
    } order[] = {{3, 300}, {2, 200}, {1, 100}};
    // The blocks arrive in the order third, second, first. The instrument's card sample has to end
    // up as the first one, and the checks after this loop depend on that.
    for (size_t b = 0; b < 3; ++b) {
        // A block can be longer than the sample because of the padding, so the size is a lower
        // bound and only the sample's own bytes are compared.
        ASSERT_GE(blocks[b].words.size() * 2, order[b].length) << b;
        for (uint32_t j = 0; j < order[b].length; ++j) {
            // The card takes 16-bit words with two sample bytes each: the even byte is in the low
            // half, the odd one in the high half.
            uint16_t word = blocks[b].words[j / 2];
            ASSERT_EQ(j % 2 ? word >> 8 : word & 0xFF, order[b].value) << "block " << b << " byte " << j;
        }
    }
    EXPECT_EQ(cardView().samples[8].frames, 116u);
    EXPECT_EQ(cardData(8, 100), std::vector<uint8_t>(100, 1));
}

TEST_F(XmLoaderTest, ClearsDmpModeAndModFileOnly) {
    // The loader clears exactly two bits. PanSelect has to come out as it went in, set or clear,
    // because the user chose it and it is not a property of the file.
    const struct {
        uint8_t before, after;
    } cases[] = {{0, 0}, {PanSelect, PanSelect}, {DmpMode | ModFile | PanSelect, PanSelect}, {DmpMode | ModFile, 0}};
    XmModule xm;
    xm.orders = {0};
    xm.patterns = {XmPattern(1, 4)};
    xm.instruments = {XmInstrument{}};
    for (const auto& c : cases) {
        PlayerFlags = c.before;
        ASSERT_EQ(loadXm(xm), 0);
        EXPECT_EQ(PlayerFlags, c.after) << int(c.before);
        releaseSong();
    }
}

TEST_F(XmLoaderTest, SixteenBitSampleReachesTheCardDecoded) {
    XmModule xm;
    xm.orders = {0};
    xm.patterns = {XmPattern(1, 4)};
    // The file stores differences between neighbouring values. The step from 32767 to -32768 is +1
    // in 16 bits, so the sum has to wrap around and must not be limited.
    xm.instruments = {XmInstrument{.samples = {XmSample{.values = {100, -50, 32767, -32768}, .sixteenBit = true}}}};
    ASSERT_EQ(loadXm(xm), 0);
    EXPECT_EQ(instrumentTable[0].details->firstSample->length, 8u);
    // Low byte first: -50 is 0xFFCE and arrives as 0xCE, 0xFF. Four frames make the length of 8
    // bytes checked above.
    EXPECT_EQ(cardData(8, 8), (std::vector<uint8_t>{100, 0, 0xCE, 0xFF, 0xFF, 0x7F, 0x00, 0x80}));
}

TEST_F(XmLoaderTest, SamplesLongerThanOneReadArriveWhole) {
    std::vector<int16_t> values(200000);
    // The values run from -125 to 125 and repeat every 251 bytes. 251 is prime, so blocks of a
    // power of two never line up with the pattern, and a block that is lost, doubled or swapped
    // changes the bytes after it.
    for (size_t i = 0; i < values.size(); ++i) values[i] = int16_t(int(i % 251) - 125);
    XmModule xm;
    xm.orders = {0};
    xm.patterns = {XmPattern(1, 4)};
    xm.instruments = {XmInstrument{.samples = {XmSample{.values = values, .loopType = 1, .loopStart = 1000, .loopLength = 150000}}},
                      XmInstrument{.samples = {XmSample{.values = {7, 8}}}}};
    ASSERT_EQ(loadXm(xm), 0);
    const Sample* s = instrumentTable[0].details->firstSample;
    EXPECT_EQ(s->length, 200000u);
    EXPECT_EQ(s->loopStart, 1000u);
    EXPECT_EQ(s->loopLength, 150000u);
    // Turning the values into bytes keeps their low eight bits, so -125 is compared as 131, the
    // same bits the card holds.
    std::vector<uint8_t> expected(values.begin(), values.end());
    EXPECT_EQ(cardData(8, 200000), expected);
    EXPECT_EQ(cardData(9, 2), (std::vector<uint8_t>{7, 8}));
}

// ---------------------------------------------------------------- truncated files

TEST_F(XmLoaderTest, SampleLengthBeyondTheFileIsCutToWhatIsThere) {
    XmModule xm;
    xm.orders = {0};
    xm.patterns = {XmPattern(1, 4)};
    XmSample huge{.values = {1, 2, 3, 4, 5, 6}, .loopType = 1, .loopStart = 2, .loopLength = 0x7FFFFFF0};
    // The stated length is close to 4 GiB while the file has eight bytes of data. Length and loop
    // have to be cut to what is there before memory is taken for them.
    huge.lengthField = 0xFFFFFFF0;
    XmSample after{.values = {9, 9}};
    xm.instruments = {XmInstrument{.samples = {huge, after}}};
    const uint32_t heapBefore = pc::heapInUse();
    ASSERT_EQ(loadXm(xm), 0);
    // The peak is checked as well as the end result: a huge block that is taken and given back
    // again would not show in heapInUse(). The limit is 1 MiB.
    EXPECT_LT(pc::heapPeak() - heapBefore, 1u << 20);

    const Sample* first = instrumentTable[0].details->firstSample;
    // The first sample takes every byte that is left, the second none.
    EXPECT_EQ(first->length, 8u);
    EXPECT_EQ(first->loopStart, 2u);
    // The loop keeps its start and is cut at the new end of the sample: 8 - 2 = 6.
    EXPECT_EQ(first->loopLength, 6u);
    EXPECT_EQ(first->type & 3, 1);
    // The second sample stays in the chain with length 0, so the number of samples still agrees
    // with the header.
    EXPECT_EQ(first->next->length, 0u);
    // Its block runs on into the second sample's delta-coded bytes 9, 0.
    EXPECT_EQ(cardData(8, 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 15, 15}));
    releaseSong();
    EXPECT_EQ(pc::heapInUse(), heapBefore);
}

TEST_F(XmLoaderTest, LoopBeyondACutSampleIsDropped) {
    XmModule xm;
    xm.orders = {0};
    xm.patterns = {XmPattern(1, 4)};
    xm.instruments = {XmInstrument{.samples = {XmSample{.values = {1, 2, 3, 4}, .loopType = 2, .loopStart = 100, .loopLength = 50}}}};
    // The loop from 100 to 150 is valid for the stated 200 bytes but starts behind the four that
    // exist. There is nothing left to shorten, so the loop type goes back to 0 together with the
    // length.
    xm.instruments[0].samples[0].lengthField = 200;
    ASSERT_EQ(loadXm(xm), 0);
    const Sample* s = instrumentTable[0].details->firstSample;
    EXPECT_EQ(s->length, 4u);
    EXPECT_EQ(s->type & 3, 0);
    EXPECT_EQ(s->loopLength, 0u);
}

TEST_F(XmLoaderTest, SampleHeadersCutByTheEndOfTheFileEndTheChain) {
    XmModule xm;
    xm.orders = {0};
    xm.patterns = {XmPattern(1, 4)};
    XmInstrument many;
    for (int i = 0; i < 5; ++i) many.samples.push_back(XmSample{.values = {1}});
    xm.instruments = {many};
    Bytes file = buildXm(xm);
    // Cut inside the second sample header.
    const size_t firstSampleHeader = 336 + 9 + 4 + 263;
    // The cut is at byte 612 + 50 = 662: the first sample header of 40 bytes is whole, and the
    // second has 10 bytes.
    file.resize(firstSampleHeader + 40 + 10);
    std::string name = put(file, "CUT.XM");
    ASSERT_EQ(loadXmFile(name.c_str()), 0);
    const Instrument& ins = instrumentTable[0];
    // The count falls from 5 to 2. The header that was cut still makes a sample, its missing part
    // read as zero, but none is made for the three that have no byte in the file.
    EXPECT_EQ(copyOf(ins.sampleCount), 2);
    ASSERT_NE(ins.details->firstSample->next, nullptr);
    EXPECT_EQ(ins.details->firstSample->next->next, nullptr);
    // The file holds no data at all for them.
    EXPECT_EQ(ins.details->firstSample->length, 0u);
}

TEST_F(XmLoaderTest, FileCutAfterTheSongHeaderEndsInAFormatError) {
    XmModule xm;
    xm.orders = {0};
    xm.patterns = {XmPattern(1, 4)};
    xm.instruments = {XmInstrument{}, XmInstrument{}};
    Bytes file = buildXm(xm);
    // The song header still promises two instruments. Not one byte of the second is left, so its
    // header size reads as 0, too small to hold the sample count, which gives #2. With 20 bytes
    // left the size field is there, and such a file loads in the test of cut headers above.
    file.resize(336 + 9 + 4 + 33);  // the second instrument is missing
    Outcome out = loadXmExpectingExit(file);
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_NE(out.printed.find(":format error #2"), std::string::npos) << out.printed;
}

}  // namespace
