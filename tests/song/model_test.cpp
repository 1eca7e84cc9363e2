/*
 * Checks the memory layout of a loaded song and that releaseSong gives all of it back. The layout
 * test compares cellAt with indexes into the cell array, computed as row * channels + channel. The
 * release tests compare the heap before loading and after releasing, once for an XM song and once
 * for a MOD song, because the two loaders treat empty instruments differently.
 */
#include "song_fixture.h"

namespace {

using namespace modules;

class ModelTest : public SongTest {};

TEST_F(ModelTest, CellsLieRowAfterRowWithChannelZeroFirst) {
    ModModule mod;
    mod.orders = {0, 1};
    mod.patterns = {ModPattern(6), ModPattern(6)};
    mod.patterns[1].at(0, 5) = modNote(36, 1);
    mod.patterns[1].at(1, 0) = modNote(48, 2);
    // Row 63, channel 5 is index 63 * 6 + 5 = 383, the last of the pattern's 384 cells.
    mod.patterns[1].at(63, 5) = modNote(60, 3);
    ASSERT_EQ(loadMod(mod, 6), 0);

    const PatternCell* cells = patternTable[1].cells;
    const struct {
        uint16_t row, channel;
        size_t index;
        uint8_t note;
    } cases[] = {{0, 5, 5, 36}, {1, 0, 6, 48}, {63, 5, 63 * 6 + 5, 60}};
    for (const auto& c : cases) {
        EXPECT_EQ(cellAt(1, c.row, c.channel), cells + c.index) << c.row << "/" << c.channel;
        EXPECT_EQ(cellAt(1, c.row, c.channel)->note, c.note);
    }
    // The cell of row 1, channel 0 follows the last channel of row 0.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(cellAt(1, 1, 0)) - reinterpret_cast<const uint8_t*>(cellAt(1, 0, 5)), 5);
}

TEST_F(ModelTest, ReleaseFreesEverythingAndNoNullBlock) {
    XmModule xm;
    xm.orders = {0};
    xm.patterns = {XmPattern(4, 4), XmPattern(8, 4)};
    XmInstrument three{.name = "three"};
    three.samples = {XmSample{.values = {1, 2}}, XmSample{.values = {3}}, XmSample{.values = {4, 5, 6}}};
    // Three samples, none and one: the release has to follow a chain of samples, skip an
    // instrument without details and go on to the one behind it.
    xm.instruments = {three, XmInstrument{.name = "empty"}, XmInstrument{.name = "one", .samples = {XmSample{.values = {7}}}}};

    const uint32_t heapBefore = pc::heapInUse();
    ASSERT_EQ(loadXm(xm), 0);
    // Makes sure the case is really there: the empty XM instrument has no details block that could
    // be freed.
    ASSERT_EQ(copyOf(instrumentTable[1].details), nullptr);
    EXPECT_EQ(run([] { releaseSong(); }), -1) << console();
    EXPECT_EQ(pc::heapInUse(), heapBefore);
    // The pointers must be cleared too, so that nothing reaches the freed blocks through them.
    EXPECT_EQ(currentSong, nullptr);
    EXPECT_EQ(patternTable, nullptr);
    EXPECT_EQ(instrumentTable, nullptr);
}

TEST_F(ModelTest, ReleaseOfAModSongFreesTheDetailsOfEmptySlotsToo) {
    ModModule mod;
    mod.orders = {0};
    mod.patterns = {ModPattern(4)};
    // Just one slot is filled, but the MOD loader allocates details for all 31, and the heap check
    // fails if those of the empty slots stay behind.
    mod.samples = {ModSample{.name = "only", .data = square(64)}};
    const uint32_t heapBefore = pc::heapInUse();
    ASSERT_EQ(loadMod(mod), 0);
    EXPECT_EQ(run([] { releaseSong(); }), -1) << console();
    EXPECT_EQ(pc::heapInUse(), heapBefore);
    EXPECT_EQ(currentSong, nullptr);
}

}  // namespace
