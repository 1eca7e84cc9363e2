/*
 * Takes snapshots of the VGA state around videoSetup and videoRestore and compares them, then
 * looks at the marquee text in text memory and in the string itself. A test calls startIn first,
 * so it begins on a restarted machine in 25 or 50 rows. Mode sets and font loads are running
 * counters, which is why they are judged as differences between two snapshots.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "driver/driver.h"
#include "screen/screen.h"
#include "support/machine_fixture.h"
#include "transport/transport.h"

namespace {

class VideoTest : public MachineTest {
protected:
    void startIn(bool rows50) {
        pc::Settings settings;
        settings.rows50 = rows50;
        restart(settings);
        resetProgramState();
        restoreScrambledTexts();
    }
};

TEST_F(VideoTest, SetupAndRestoreKeepTheUsersRowCount) {
    struct Case {
        bool rows50;
        uint64_t setupModeSets, setupFontLoads;
        uint64_t restoreModeSets, restoreFontLoads;
        uint8_t rowsAfterRestore;
    };
    // A start in 25 rows costs one mode set and one font load to reach 50, and a plain mode set
    // leads back. A start in 50 rows needs nothing at setup, but the restore sets the mode again
    // and so has to reload the font to end at 50.
    const Case cases[] = {
        {false, 1, 1, 1, 0, 25},
        {true, 0, 0, 1, 1, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows50 ? "started in 50 rows" : "started in 25 rows");
        startIn(c.rows50);
        const pc::VgaState before = pc::vga();
        videoSetup();
        const pc::VgaState set = pc::vga();
        EXPECT_EQ(set.modeSets - before.modeSets, c.setupModeSets);
        EXPECT_EQ(set.fontLoads - before.fontLoads, c.setupFontLoads);
        EXPECT_EQ(set.rows, 50);
        EXPECT_EQ(screenWas50Rows, c.rows50);

        videoRestore();
        const pc::VgaState restored = pc::vga();
        EXPECT_EQ(restored.modeSets - set.modeSets, c.restoreModeSets);
        EXPECT_EQ(restored.fontLoads - set.fontLoads, c.restoreFontLoads);
        EXPECT_EQ(restored.rows, c.rowsAfterRestore);
        // Setup moves the start address to 0x1800, so the restore must bring it back to 0 or the
        // page would stay shifted.
        EXPECT_EQ(restored.startAddress, 0);
    }
}

TEST_F(VideoTest, SetupProgramsTheSplitAndTheMarqueeRow) {
    for (bool rows50 : {false, true}) {
        SCOPED_TRACE(rows50 ? "started in 50 rows" : "started in 25 rows");
        startIn(rows50);
        const pc::VgaState before = pc::vga();
        videoSetup();
        const pc::VgaState vga = pc::vga();
        EXPECT_EQ(vga.startAddress, 0x1800);
        EXPECT_EQ(vga.lineCompare, 7);
        EXPECT_EQ(vga.maxScanLine, 0x07);
        // Registers 0 to 7 stay write-protected: only bit 4 of the overflow moves.
        EXPECT_EQ(vga.overflow & 0x10, 0);
        EXPECT_EQ(vga.overflow & ~0x10, before.overflow & ~0x10);
        // Bit 5 makes pixel panning stop at the split, so a smoothly moving marquee does not drag
        // the page below with it.
        EXPECT_EQ(vga.attributeMode, before.attributeMode | 0x20);
    }
}

TEST_F(VideoTest, MarqueeTextLiesFromCell0x1800InWhite) {
    startIn(false);
    videoSetup();
    const size_t length = std::strlen(marqueeText);
    const uint8_t* memory = textMemory();
    for (size_t i = 0; i < length; ++i) {
        ASSERT_EQ(memory[(0x1800 + i) * 2], uint8_t(marqueeText[i])) << "cell " << i;
        ASSERT_EQ(memory[(0x1800 + i) * 2 + 1], 0x0F) << "cell " << i;
    }
    // The first cell behind the text must not be white, or the writer ran past the end of the
    // string.
    EXPECT_NE(memory[(0x1800 + length) * 2 + 1], 0x0F) << "nothing after the text";
}

TEST_F(VideoTest, MarqueeScrollsOnWithoutAJumpWhenItWraps) {
    // The start address runs over the cells 0x1800 to marqueeEnd - 1 and then
    // starts again at 0x1800; the 80 cells shown from the last start must
    // continue into the text shown from the first.
    startIn(false);
    // The loop is the number of start positions. The last one still shows 80 cells, so the string
    // must be 80 characters longer than the loop, and those 80 must repeat its beginning.
    const size_t loop = marqueeEnd - MarqueeFirstCell;
    ASSERT_EQ(std::strlen(marqueeText), loop + 80);
    for (size_t i = 0; i < 80; ++i) EXPECT_EQ(marqueeText[loop + i], marqueeText[i]) << i;
}

}  // namespace
