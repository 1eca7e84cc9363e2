// Pattern loop (E60 marks the loop start, E6x plays the rows from there x
// times more) in the enhanced mode, for MOD and XM songs: the rows read, in
// order, and the song's length in ticks.
#include <string>
#include <vector>

#include "enhanced_fixture.h"

namespace {

using namespace enhanced;

// Effect 14, sub-command 6 or pattern break (effect 13) at a row and channel
// of a pattern.
struct Effect {
    uint8_t pattern, row, channel, effect, parameter;
};

struct LoopCase {
    std::string name;
    std::vector<Effect> effects;
    uint8_t patterns;           // each of 64 rows, played in order once
    std::vector<int> rowsRead;  // the first rows read, in order
    unsigned rowCount;          // rows read until the song ends
    bool enhancedMode = true;
};

class PatternLoop : public EnhancedTest {
protected:
    // Rows read (pattern * 64 + row) until the song ends.
    std::vector<int> playToEnd(unsigned& tickCount) {
        std::vector<int> rows;
        tickCount = 0;
        uint8_t goesOn = 1;
        while (goesOn && tickCount < 20000) {
            if (ticksLeft == 0 && patternDelay == 0) rows.push_back(currentSong->orders[orderIndex] * 64 + currentRow);
            goesOn = tick();
            ++tickCount;
        }
        return rows;
    }
};

std::vector<LoopCase> loopCases() {
    return {
        {"E62 plays rows 0 to 3 three times", {{0, 0, 0, 14, 0x60}, {0, 3, 0, 14, 0x62}}, 1,
         {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 4, 5}, 64 + 8},
        {"a loop starting inside the pattern", {{0, 2, 1, 14, 0x60}, {0, 5, 1, 14, 0x61}}, 1,
         {0, 1, 2, 3, 4, 5, 2, 3, 4, 5, 6}, 64 + 4},
        {"without E60 the loop starts at row 0", {{0, 1, 0, 14, 0x61}}, 1, {0, 1, 0, 1, 2}, 64 + 2},
        {"a second E60 moves the start: loops do not nest",
         {{0, 0, 0, 14, 0x60}, {0, 2, 0, 14, 0x60}, {0, 3, 0, 14, 0x61}}, 1, {0, 1, 2, 3, 2, 3, 4}, 64 + 2},
        {"each channel keeps its own loop", {{0, 0, 0, 14, 0x60}, {0, 1, 0, 14, 0x61}, {0, 2, 1, 14, 0x60},
                                             {0, 3, 1, 14, 0x61}}, 1, {0, 1, 0, 1, 2, 3, 2, 3, 4}, 64 + 4},
        // Pattern 0 marks row 10; pattern 1's loop goes back to its own row 0.
        {"the loop start goes back to row 0 in a new pattern", {{0, 10, 0, 14, 0x60}, {1, 1, 0, 14, 0x61}}, 2,
         {}, 128 + 2},
        {"a pattern break in the loop's row wins", {{0, 3, 0, 14, 0x61}, {0, 3, 1, 13, 0x00}}, 2,
         {0, 1, 2, 3, 64, 65}, 4 + 64},
        {"without the mode E6x does nothing", {{0, 0, 0, 14, 0x60}, {0, 3, 0, 14, 0x62}}, 1, {0, 1, 2, 3, 4}, 64,
         false},
    };
}

void expectRows(const LoopCase& c, const std::vector<int>& rows, unsigned tickCount) {
    ASSERT_GE(rows.size(), c.rowsRead.size());
    EXPECT_EQ(std::vector<int>(rows.begin(), rows.begin() + long(c.rowsRead.size())), c.rowsRead);
    // Six ticks a row. The default mode ends on the row tick of the last
    // row; the enhanced mode plays that row out and ends on the next row
    // tick, which reads no row.
    const size_t read = c.enhancedMode ? rows.size() - 1 : rows.size();
    EXPECT_EQ(read, c.rowCount);
    EXPECT_EQ(tickCount, c.enhancedMode ? c.rowCount * 6 + 1 : (c.rowCount - 1) * 6 + 1);
}

TEST_F(PatternLoop, ModSongs) {
    for (const LoopCase& c : loopCases()) {
        SCOPED_TRACE(c.name);
        modules::ModModule mod;
        modules::ModSample s;
        s.data = modules::square(64);
        mod.samples = {s};
        for (uint8_t p = 0; p < c.patterns; ++p) {
            mod.orders.push_back(p);
            mod.patterns.emplace_back(4);
        }
        mod.patterns[0].at(0, 2) = modules::modNote(48, 1);
        for (const Effect& e : c.effects) {
            mod.patterns[e.pattern].at(e.row, e.channel) = modules::modNote(modules::NoNote, 0, e.effect, e.parameter);
        }
        enhancedMode = c.enhancedMode ? 1 : 0;
        loadMod(mod);
        start();
        unsigned tickCount = 0;
        const std::vector<int> rows = playToEnd(tickCount);
        expectRows(c, rows, tickCount);
        finishSong();
    }
}

TEST_F(PatternLoop, ExtendedModules) {
    for (const LoopCase& c : loopCases()) {
        SCOPED_TRACE(c.name);
        modules::XmModule xm = song({instrument()}, 64);
        xm.orders.clear();
        xm.patterns.clear();
        for (uint8_t p = 0; p < c.patterns; ++p) {
            xm.orders.push_back(p);
            xm.patterns.emplace_back(64, 2);
        }
        xm.patterns[0].at(0, 0) = modules::XmCell{.note = 48, .instrument = 1};
        for (const Effect& e : c.effects) {
            xm.patterns[e.pattern].at(e.row, e.channel) = modules::XmCell{.effect = e.effect, .parameter = e.parameter};
        }
        startEnhanced(xm, c.enhancedMode);
        unsigned tickCount = 0;
        const std::vector<int> rows = playToEnd(tickCount);
        expectRows(c, rows, tickCount);
        finishSong();
    }
}

// Pattern loop, key-off, note cut and envelope position are named as
// performed only in the mode.
TEST_F(PatternLoop, EffectNamesMarkWhatThePlayerPerforms) {
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "enhanced" : "default");
        modules::XmModule xm = songs::xmSong(4, 64, {instrument()});
        xm.patterns[0].at(0, 0) = modules::XmCell{.effect = 14, .parameter = 0x60};
        xm.patterns[0].at(0, 1) = modules::XmCell{.effect = 20, .parameter = 5};
        xm.patterns[0].at(0, 2) = modules::XmCell{.effect = 14, .parameter = 0xC3};
        xm.patterns[0].at(0, 3) = modules::XmCell{.effect = 21, .parameter = 5};
        startEnhanced(xm, on);
        tick();
        EXPECT_EQ(text(60, 3, 17), on ? " FX:Jump to loop " : "!FX:Jump to loop ");
        EXPECT_EQ(text(60, 4, 17), on ? " Key off         " : "!Key off         ");
        EXPECT_EQ(text(60, 5, 17), on ? " FX:Note cut     " : "!FX:Note cut     ");
        EXPECT_EQ(text(60, 6, 17), on ? " Set env pos     " : "!Set env pos     ");
        finishSong();
    }
}

}  // namespace
