/*
 * Checks how the host turns the machine's text screen into rows of cells, UTF-8 text and a raw
 * memory dump. Tests change the screen through the player's drawing calls or through VGA port
 * writes, then ask the host for its result, capturing again after a register change. Two of them
 * call videoSetup first to get the split screen; the others keep the mode the fixture starts in.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/driver.h"
#include "host/screen_view.h"
#include "pc/pc.h"
#include "screen/screen.h"
#include "support/machine_fixture.h"

namespace {

class ScreenViewTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        resetProgramState();
        restoreScrambledTexts();
    }
    // Keeps one raw byte per cell, so a position in the string is a column.
    static std::string rowText(const host::ScreenView& view, int row) {
        std::string text;
        for (const host::ViewCell& cell : view.cells[size_t(row)]) text += char(cell.character);
        return text;
    }
    // Reading 0x3DA makes the next write to 0x3C0 an index. Index 0x13 selects panning and blanks
    // the display, so the closing 0x20 is needed to turn it back on.
    static void setPanning(uint8_t value) {
        inPortByte(0x3DA);
        outPortByte(0x3C0, 0x13);
        outPortByte(0x3C0, value);
        outPortByte(0x3C0, 0x20);
    }
    // The low byte of each word is the register index, the high byte its data: 0x1805 goes out as
    // 0x180C, then 0x050D.
    static void setStart(uint16_t cell) {
        outPortWord(0x3D4, uint16_t(0x0C | (cell & 0xFF00)));
        outPortWord(0x3D4, uint16_t(0x0D | (cell << 8)));
    }
};

TEST_F(ScreenViewTest, PlayerScreenShowsTheMarqueeAboveThePage) {
    videoSetup();
    drawScreenFrame();
    drawStatusPanel("", PanelIdle);
    putText(0, 48, "last visible row");
    putText(0, 49, "hidden row");

    const host::ScreenView view = host::captureScreen();
    EXPECT_EQ(view.rows, 50);
    EXPECT_EQ(view.topRows, 1);
    EXPECT_EQ(rowText(view, 0), std::string(marqueeText, 80));
    EXPECT_EQ(view.cells[0][0].attribute, 0x0F);
    EXPECT_EQ(rowText(view, 1), std::string(headerLine1) + std::string(32, '\0'));
    EXPECT_EQ(view.cells[1][4].attribute, 0x13);
    // The marquee takes one of the 50 rows, so page row 48 lands on view row 49 and page row 49
    // drops off.
    EXPECT_EQ(rowText(view, 49).substr(0, 16), "last visible row");

    setStart(0x1805);
    EXPECT_EQ(rowText(host::captureScreen(), 0), std::string(marqueeText + 5, 80));
}

TEST_F(ScreenViewTest, PanningShiftsTheTopRowOnly) {
    videoSetup();
    struct Case {
        uint8_t panning, shift;
    };
    // The shift is (panning + 1) mod 9, as characters are nine dots wide: 8 gives 0 and 7 gives 8.
    for (const Case c : {Case{8, 0}, Case{0, 1}, Case{3, 4}, Case{7, 8}}) {
        setPanning(c.panning);
        const host::ScreenView view = host::captureScreen();
        EXPECT_EQ(view.pixelShift, c.shift) << int(c.panning);
        EXPECT_EQ(view.lowerPixelShift, 0) << "attribute mode bit 5 keeps the page still";
    }
}

TEST_F(ScreenViewTest, WithoutSplitEveryRowComesFromTheStartAddress) {
    putText(0, 0, "first");
    putText(0, 24, "last of 25");
    const host::ScreenView view = host::captureScreen();
    EXPECT_EQ(view.rows, 25);
    EXPECT_EQ(view.topRows, 25);
    EXPECT_EQ(rowText(view, 0).substr(0, 5), "first");
    EXPECT_EQ(rowText(view, 24).substr(0, 10), "last of 25");

    const std::string text = host::screenText(view);
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 50u);
    EXPECT_EQ(text.substr(0, 6), "first ");
    EXPECT_EQ(text.substr(text.size() - 81), std::string(80, ' ') + "\n") << "rows not shown are blank";
}

TEST_F(ScreenViewTest, CodePage437BecomesUtf8) {
    struct Case {
        uint8_t character;
        const char* utf8;
    };
    const Case cases[] = {
        {0, " "}, {'A', "A"}, {0xC4, "\u2500"}, {0xB3, "\u2502"}, {0xC2, "\u252C"},
        {0xDB, "\u2588"}, {0xB0, "\u2591"}, {0x1E, "\u25B2"}, {0x1B, "\u2190"}, {0xE1, "\u00DF"},
    };
    for (const Case& c : cases) EXPECT_EQ(host::cellText(c.character), c.utf8) << int(c.character);
}

TEST_F(ScreenViewTest, ExitScreenTextEndsAtTheLastUsedRow) {
    EXPECT_EQ(host::exitScreenText(), "") << "a blank page gives nothing";

    blankScreen();
    putText(0, 0, "top  ");
    putText(2, 3, "third \xC4");
    // Trailing blanks are cut, while leading columns and the empty rows between texts are kept.
    EXPECT_EQ(host::exitScreenText(), "top\n\n\n  third \u2500\n");

    putText(79, 49, "x");
    const std::string text = host::exitScreenText();
    EXPECT_EQ(text.substr(text.size() - 81), std::string(79, ' ') + "x\n");
}

TEST_F(ScreenViewTest, RawTextMemoryIsTheWholeBuffer) {
    textMemory()[0x7FFF] = 0x5A;
    const std::string raw = host::rawTextMemory();
    ASSERT_EQ(raw.size(), 0x8000u);
    // The cast makes the comparison independent of whether char is signed.
    EXPECT_EQ(uint8_t(raw[0x7FFF]), 0x5A);
}

}  // namespace
