/*
 * Writes numbers, texts and attributes through the screen writers and reads the cells back with
 * textAt, charAt and attrAt. Most tests blank the page first, which leaves character 0 and
 * attribute 0x07 in the cells they check, so a stray write shows as a change from these values.
 * The later tests cover writes that run over the end of a row or of text memory.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "driver/driver.h"
#include "screen/screen.h"
#include "support/screen_cells.h"
#include "support/machine_fixture.h"

namespace {

class WritersTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        resetProgramState();
    }
};

TEST_F(WritersTest, NumbersAreWrittenAsDigits) {
    struct Case {
        int16_t value;
        bool threeDigits;
        const char* shown;
    };
    // The three-digit field pads with blanks and the two-digit field with a zero: 7 gives two
    // blanks and a 7, while 5 gives 05.
    const Case cases[] = {
        {7, true, "  7"}, {40, true, " 40"}, {100, true, "100"}, {9, true, "  9"},
        {10, true, " 10"}, {99, true, " 99"}, {999, true, "999"}, {5, false, "05"},
        {0, false, "00"},  {42, false, "42"}, {99, false, "99"},
    };
    for (const Case& c : cases) {
        // Blanking for every case keeps digits of the previous one from passing as output, and
        // puts the 0 behind the field that the overrun check expects.
        blankScreen();
        if (c.threeDigits)
            putNumber3(10, 4, c.value);
        else
            putNumber2(10, 4, c.value);
        const int width = c.threeDigits ? 3 : 2;
        EXPECT_EQ(textAt(10, 4, width), c.shown) << "value " << c.value;
        EXPECT_EQ(charAt(10 + width, 4), 0) << "value " << c.value << " wrote past its field";
        EXPECT_EQ(attrAt(10, 4), 0x07) << "numbers leave the attributes";
    }
}

TEST_F(WritersTest, PutCharsWritesEveryByteIncludingZeros) {
    blankScreen();
    putText(0, 5, "XXXXXXXX");
    const char name[8] = {'A', 'B', 0, 0, 0, 0, 0, 0};
    // The count decides, not a terminator: the six zeros must replace the X characters, or the
    // rest of a longer old name would stay visible.
    putChars(0, 5, name, 8);
    EXPECT_EQ(textAt(0, 5, 8), std::string("AB\0\0\0\0\0\0", 8));
}

TEST_F(WritersTest, TextTakesTheColourOfTheFrameCell) {
    drawScreenFrame();
    putText(0, 3, "File");   // label cells of the song panel
    putText(9, 3, "File");   // value cells
    EXPECT_EQ(textAt(0, 3, 4), "File");
    EXPECT_EQ(textAt(9, 3, 4), "File");
    // putText leaves attributes alone, so the same word shows in 0x1F over the label cells and in
    // 0x17 over the value cells, as the frame set them.
    EXPECT_EQ(attrAt(0, 3), 0x1F);
    EXPECT_EQ(attrAt(9, 3), 0x17);
}

TEST_F(WritersTest, AttributeWritersTouchOnlyWhatTheySay) {
    blankScreen();
    putText(20, 10, "abc");
    // The run covers columns 20 and 21; column 22 holds text too and must keep 0x07.
    putAttrRun(20, 10, 2, 0x1C);
    EXPECT_EQ(textAt(20, 10, 3), "abc");
    EXPECT_EQ(attrAt(20, 10), 0x1C);
    EXPECT_EQ(attrAt(21, 10), 0x1C);
    EXPECT_EQ(attrAt(22, 10), 0x07);

    putTextAttr(40, 10, "xy", 0x1E);
    EXPECT_EQ(textAt(40, 10, 2), "xy");
    EXPECT_EQ(attrAt(40, 10), 0x1E);
    EXPECT_EQ(attrAt(41, 10), 0x1E);
    EXPECT_EQ(attrAt(42, 10), 0x07);
}

TEST_F(WritersTest, WritesPastColumn79GoOnInTheNextRow) {
    blankScreen();
    // Cells lie 160 bytes to a row without a gap, so the cell after column 79 of row 6 is column 0
    // of row 7.
    putText(78, 6, "wxyz");
    EXPECT_EQ(textAt(78, 6, 2), "wx");
    EXPECT_EQ(textAt(0, 7, 2), "yz");
    putAttrRun(79, 7, 2, 0x13);
    EXPECT_EQ(attrAt(79, 7), 0x13);
    EXPECT_EQ(attrAt(0, 8), 0x13);
}

TEST_F(WritersTest, WritesBeyondTextMemoryAreDropped) {
    // Row 255 lies past the 32 KiB of the buffer: nothing may be written
    // outside it, and the page is left alone.
    blankScreen();
    // Row 255 begins at byte 255 * 160 = 40800, beyond the 32768 bytes of the buffer, so even the
    // first character has no place.
    putText(79, 255, "overflow");
    putTextAttr(79, 255, "overflow", 0x1F);
    putChars(0, 255, "overflow", 8);
    putAttrRun(0, 255, 255, 0x1F);
    EXPECT_EQ(charAt(0, 0), 0);
    EXPECT_EQ(attrAt(0, 0), 0x07);
}

}  // namespace
