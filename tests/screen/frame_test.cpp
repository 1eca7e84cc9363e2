/*
 * Checks the empty screen frame by calling drawScreenFrame on the emulated text memory and reading
 * cells back through attrAt and charAt. One test compares colour attributes at chosen cells; the
 * other fills cells with old text first and looks at what is left of it. The fixture resets the
 * program state after the machine is set up, so each test starts from the same state.
 */
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "screen/screen.h"
#include "support/screen_cells.h"
#include "support/machine_fixture.h"

namespace {

class FrameTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        resetProgramState();
    }
};

// One expected cell, column first, counted from 0 on a page of 80 by 50.
struct Sample {
    int column, row;
    uint8_t attribute;
};

TEST_F(FrameTest, RegionsGetTheirColours) {
    // The cells mostly lie on both sides of a colour change, so a region that is one column too
    // wide or too narrow fails. In the first row, for example, column 53 is still label white
    // (0x1F) and column 54 already value grey (0x17). The low four bits are the text colour, and
    // the high ones, 1 throughout, the blue background.
    const Sample samples[] = {
        // header lines
        {0, 0, 0x18}, {3, 0, 0x18}, {4, 0, 0x13}, {5, 0, 0x1B}, {6, 0, 0x13}, {15, 0, 0x1B},
        {24, 0, 0x1B}, {31, 0, 0x1B}, {32, 0, 0x13}, {43, 0, 0x13}, {44, 0, 0x18}, {47, 0, 0x18},
        {0, 1, 0x18}, {1, 1, 0x19}, {5, 1, 0x19}, {46, 1, 0x19}, {47, 1, 0x18},
        // song position: labels white, values grey
        {49, 0, 0x1F}, {53, 0, 0x1F}, {54, 0, 0x17}, {55, 0, 0x17}, {57, 0, 0x17}, {58, 0, 0x1F},
        {59, 0, 0x17}, {61, 0, 0x17}, {62, 0, 0x1F}, {63, 0, 0x1F}, {64, 0, 0x17}, {66, 0, 0x17},
        {67, 0, 0x1F}, {68, 0, 0x17}, {71, 0, 0x17}, {72, 0, 0x1F}, {75, 0, 0x1F}, {76, 0, 0x17},
        {77, 0, 0x17}, {79, 0, 0x17},
        {49, 1, 0x1F}, {54, 1, 0x1F}, {55, 1, 0x17}, {56, 1, 0x17}, {57, 1, 0x17}, {58, 1, 0x1F},
        {59, 1, 0x17}, {68, 1, 0x17}, {69, 1, 0x1F}, {73, 1, 0x1F}, {74, 1, 0x17}, {76, 1, 0x17},
        {77, 1, 0x1F}, {78, 1, 0x17}, {79, 1, 0x17},
        // rules
        {0, 2, 0x1F}, {47, 2, 0x1F}, {49, 2, 0x1F}, {79, 2, 0x1F},
        {0, 8, 0x1F}, {2, 8, 0x1F}, {25, 8, 0x1F}, {47, 8, 0x1F},
        {49, 19, 0x1F}, {79, 19, 0x1F},
        // song and card panels
        {0, 3, 0x1F}, {8, 3, 0x1F}, {9, 3, 0x17}, {29, 7, 0x17}, {30, 5, 0x1F}, {31, 5, 0x1F},
        {39, 5, 0x1F}, {40, 5, 0x17}, {47, 7, 0x17},
        // separator column, every row
        {48, 0, 0x17}, {48, 2, 0x17}, {48, 8, 0x17}, {48, 10, 0x17}, {48, 49, 0x17},
        // channel rows
        {49, 3, 0x1F}, {50, 3, 0x17}, {52, 3, 0x17}, {53, 3, 0x1F}, {54, 3, 0x17}, {56, 3, 0x17},
        {57, 3, 0x1F}, {58, 3, 0x17}, {59, 3, 0x17}, {60, 10, 0x1E}, {61, 10, 0x17},
        {75, 10, 0x17}, {76, 10, 0x1C}, {77, 18, 0x1F}, {78, 18, 0x17}, {79, 18, 0x17},
        // notes area
        {49, 20, 0x17}, {60, 20, 0x17}, {76, 20, 0x17}, {79, 49, 0x17},
        // instrument list
        {0, 9, 0x1F}, {1, 49, 0x1F}, {2, 9, 0x19}, {3, 9, 0x17}, {24, 30, 0x17},
        {25, 30, 0x19}, {26, 30, 0x17}, {47, 48, 0x17}, {25, 49, 0x19},
    };
    drawScreenFrame();
    for (const Sample& s : samples)
        EXPECT_EQ(attrAt(s.column, s.row), s.attribute)
            << "cell (" << s.column << ", " << s.row << ")";
}

TEST_F(FrameTest, ClearsTheCharactersOfThePageOnly) {
    putText(0, 0, "old header");
    putText(70, 49, "last row");
    // The page takes 80 * 50 * 2 = 8000 bytes, up to 0x1F3F, so offset 0x3000 lies well beyond it
    // and must survive the clearing.
    textMemory()[0x3000] = 'M';  // the marquee's first cell
    textMemory()[0x3001] = 0x0F;
    drawScreenFrame();
    for (int row = 0; row < 50; ++row)
        for (int column = 0; column < 80; ++column)
            ASSERT_EQ(charAt(column, row), 0) << "cell (" << column << ", " << row << ")";
    EXPECT_EQ(textMemory()[0x3000], 'M');
    EXPECT_EQ(textMemory()[0x3001], 0x0F);
}

}  // namespace
