// The test module builders that the other tests rely on, against the byte
// forms the formats define.
#include "song_fixture.h"

namespace {

using namespace modules;

TEST(ModuleBuilders, PacksCellsTheXmWay) {
    // A packed cell starts with a byte that has bit 7 set and a bit for each field that follows: 1
    // note, 2 instrument, 4 volume, 8 effect, 16 parameter. Note 0x30 with instrument 2 gives
    // 0x83, the note one higher as 0x31, then 0x02. A cell with all five fields is written without
    // that byte.
    const struct {
        XmCell cell;
        Bytes packed;
    } cases[] = {
        {XmCell{}, {0x80}},
        {XmCell{0x30, 2, 0, 0, 0}, {0x83, 0x31, 0x02}},
        {XmCell{KeyOff, 1, 0x40, 0x0F, 0x06}, {0x61, 0x01, 0x40, 0x0F, 0x06}},
        {XmCell{::NoNote, 0, 0x22, 0, 0x7F}, {0x94, 0x22, 0x7F}},
    };
    for (const auto& c : cases) EXPECT_EQ(packCells({c.cell}), c.packed);
}

TEST(ModuleBuilders, WritesModCellsAsFourBytes) {
    ModModule mod;
    mod.orders = {0};
    mod.patterns = {ModPattern(4)};
    mod.patterns[0].at(0, 1) = ModCell{0xF00, 26, 3, 0x40};
    mod.patterns[0].at(1, 0) = modNote(36, 1, 0xC, 0x20);
    Bytes b = buildMod(mod);
    // One pattern is 64 rows of 4 channels at 4 bytes, 1024 in all, behind a header of 1084.
    ASSERT_EQ(b.size(), 1084u + 1024u);
    EXPECT_EQ(Bytes(b.begin() + 1084 + 4, b.begin() + 1084 + 8), (Bytes{0x1F, 0x00, 0xA3, 0x40}));
    // Row 1 starts 16 bytes in. Note 36 has period 856 = 0x358, and instrument 1 shares its byte
    // with effect C.
    EXPECT_EQ(Bytes(b.begin() + 1084 + 16, b.begin() + 1084 + 20), (Bytes{0x03, 0x58, 0x1C, 0x20}));
    EXPECT_EQ(Bytes(b.begin() + 1080, b.begin() + 1084), (Bytes{'M', '.', 'K', '.'}));
}

TEST(ModuleBuilders, WritesMod30ByteSampleHeadersBigEndian) {
    ModModule mod;
    mod.samples = {ModSample{.name = "x", .data = std::vector<int8_t>(600), .loopStartWords = 0x0102,
                             .loopLengthWords = 0x0304, .finetune = 0x0F, .volume = 48}};
    Bytes b = buildMod(mod);
    // The title takes 20 bytes and the sample name 22. The length counts words, so 600 bytes are
    // stored as 300 = 0x012C, high byte first.
    EXPECT_EQ(Bytes(b.begin() + 20 + 22, b.begin() + 20 + 30), (Bytes{0x01, 0x2C, 0x0F, 48, 0x01, 0x02, 0x03, 0x04}));
}

TEST(ModuleBuilders, DeltaCodesXmSampleValues) {
    XmModule xm;
    xm.instruments = {XmInstrument{.samples = {XmSample{.values = {1, 1, 1, -1}}}},
                      XmInstrument{.samples = {XmSample{.values = {100, -50}, .sixteenBit = true}}}};
    Bytes b = buildXm(xm);
    // Song header, then instrument 1: 263 + 40 header bytes and its data.
    const size_t data1 = 336 + 263 + 40;
    // Each value is stored as the difference from the one before, starting from 0: 1, 0, 0 and
    // then -2 = 0xFE.
    EXPECT_EQ(Bytes(b.begin() + data1, b.begin() + data1 + 4), (Bytes{1, 0, 0, 0xFE}));
    const size_t data2 = data1 + 4 + 263 + 40;
    ASSERT_EQ(b.size(), data2 + 4);
    // 100, then -150 as a 16-bit difference.
    EXPECT_EQ(Bytes(b.begin() + data2, b.end()), (Bytes{100, 0, 0x6A, 0xFF}));
    // The 40-byte sample header lies directly before its data, with the type at offset 14.
    EXPECT_EQ(b[data2 - 40 + 14], 0x10);  // type: 16-bit data
}

TEST(ModuleBuilders, NotePeriodsFollowTheAmigaTable) {
    // Notes 12 and 95 are the ends of the table; their outer neighbours 11 and 96 have no period
    // and give 0.
    const struct {
        uint8_t note;
        uint16_t period;
    } cases[] = {{12, 3424}, {26, 1525}, {36, 856}, {48, 428}, {95, 29}, {11, 0}, {96, 0}};
    for (const auto& c : cases) EXPECT_EQ(periodOf(c.note), c.period) << int(c.note);
}

}  // namespace
