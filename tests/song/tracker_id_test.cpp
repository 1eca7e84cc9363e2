/*
 * Loads small MOD songs and checks which tracker identifyTracker names, and that DmpMode in
 * PlayerFlags follows a DMP answer. The evidence is a cell without a note whose instrument differs
 * from the previous one in the same channel and pattern; its effect then speaks for one label or
 * the other. Loading drops DmpMode, so every case starts without it.
 */
#include <cstring>

#include "song_fixture.h"

namespace {

using namespace modules;

struct Placed {
    uint8_t pattern, row, channel;
    ModCell cell;
};

struct TrackerCase {
    const char* what;
    std::vector<Placed> cells;
    const char* label;
};

// Period 0 means no note, so such a cell changes the instrument alone.
ModCell noNote(uint8_t instrument, uint8_t effect, uint8_t parameter = 0) {
    return ModCell{0, instrument, effect, parameter};
}

class TrackerIdTest : public SongTest {
protected:
    // The ASSERT inside ends just this helper: after a failed load the calling test would still go
    // on.
    void loadWith(const std::vector<Placed>& cells) {
        ModModule mod;
        // Pattern 1 is in the order list but beyond the song length.
        mod.orders = {0, 1};
        // The second order entry is never played, so cells placed in pattern 1 show whether
        // unplayed patterns are searched as well.
        mod.songLength = 1;
        mod.patterns = {ModPattern(4), ModPattern(4)};
        for (const Placed& p : cells) mod.patterns[p.pattern].at(p.row, p.channel) = p.cell;
        ASSERT_EQ(loadMod(mod), 0);
    }
};

TEST_F(TrackerIdTest, DecidesByTheEffectsOnInstrumentChangesWithoutANote) {
    // Set volume and panning count for FT2, volume slide and arpeggio against it, and FT2 needs
    // the greater number. One set volume and one slide make 1 to 1, which gives DMP; two set
    // volumes against one slide give FT2. In the second case the slide in row 2 repeats instrument
    // 2, so it is no change and the count stays 1 to 0. Effect 3 is on neither side but still
    // yields DMP, while effect 0 with parameter 0 leaves the label undecided.
    const TrackerCase cases[] = {
        {"every instrument comes with a note",
         {{0, 0, 0, modNote(36, 1)}, {0, 1, 0, modNote(38, 2, 12, 0x20)}, {0, 2, 0, modNote(40, 1, 10, 1)}}, "-  "},
        {"set volume on a change, then the same instrument again",
         {{0, 0, 0, modNote(36, 1)}, {0, 1, 0, noNote(2, 12, 0x20)}, {0, 2, 0, noNote(2, 10, 0x01)}}, "FT2"},
        {"sample offset on a change",
         {{0, 0, 0, modNote(36, 1)}, {0, 1, 0, noNote(2, 9, 0x20)}, {0, 2, 0, noNote(2, 10, 0x01)}}, "DMP"},
        {"a tie between set volume and volume slide",
         {{0, 0, 0, modNote(36, 1)}, {0, 1, 0, noNote(2, 12, 0x20)}, {0, 2, 0, noNote(1, 10, 0x01)}}, "DMP"},
        {"panning counts with set volume",
         {{0, 0, 0, modNote(36, 1)}, {0, 1, 0, noNote(2, 8, 0x80)}}, "FT2"},
        {"arpeggio counts with the slides",
         {{0, 0, 0, modNote(36, 1)}, {0, 1, 0, noNote(2, 0, 0x37)}, {0, 2, 0, noNote(3, 12, 0x10)}}, "DMP"},
        {"only other effects",
         {{0, 0, 0, modNote(36, 1)}, {0, 1, 0, noNote(2, 3, 0x10)}}, "DMP"},
        {"effect 0 with parameter 0 counts nowhere",
         {{0, 0, 0, modNote(36, 1)}, {0, 1, 0, noNote(2, 0, 0)}}, "-  "},
        {"no change across a pattern boundary",
         {{0, 63, 0, modNote(36, 5)}, {1, 0, 0, noNote(6, 12, 0x20)}}, "-  "},
        {"the first instrument of a channel never qualifies",
         {{0, 0, 0, modNote(36, 1)}, {0, 1, 1, noNote(2, 12, 0x20)}}, "-  "},
        {"an instrument with a note still becomes the previous one",
         {{0, 0, 0, modNote(36, 1)}, {0, 1, 0, modNote(36, 2)}, {0, 2, 0, noNote(1, 12, 0x20)}}, "FT2"},
        {"two set volumes outweigh one slide",
         {{0, 0, 0, modNote(36, 1)}, {0, 1, 0, noNote(2, 12)}, {0, 2, 0, noNote(1, 12)}, {0, 3, 0, noNote(2, 10, 1)}},
         "FT2"},
        {"cells of a pattern the order list does not use count",
         {{1, 0, 3, modNote(36, 1)}, {1, 1, 3, noNote(2, 9, 0x20)}}, "DMP"},
    };
    for (const TrackerCase& c : cases) {
        loadWith(c.cells);
        const char* label = identifyTracker();
        EXPECT_STREQ(label, c.label) << c.what;
        // The flag must be set for DMP and stay clear for both other labels.
        EXPECT_EQ((PlayerFlags & DmpMode) != 0, std::strcmp(c.label, "DMP") == 0) << c.what;
        // Asking again gives the same answer.
        EXPECT_STREQ(identifyTracker(), c.label) << c.what;
        // The next case loads a new song, so this one's memory has to be given back first.
        releaseSong();
    }
}

TEST_F(TrackerIdTest, NeverClearsDmpMode) {
    loadWith({{0, 0, 0, modNote(36, 1)}, {0, 1, 0, noNote(2, 12, 0x20)}});
    // Set after loading, because the loader would clear it.
    PlayerFlags |= DmpMode;
    EXPECT_STREQ(identifyTracker(), "FT2");
    // The label says FT2, yet the flag set before stays. ModFile comes from the loader.
    EXPECT_EQ(PlayerFlags, DmpMode | ModFile);
}

}  // namespace
