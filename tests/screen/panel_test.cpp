/*
 * Checks the text that drawStatusPanel and showElapsedTime put on the screen. The fixture draws
 * the frame, fills a small song and the card's data, and hands them over through globals such as
 * currentSong, patternTable, PlayerFlags and cardInfo. Tests then change single values, draw a
 * form and compare the cells. In the expected strings a '\0' is a cell that the frame cleared and
 * nobody wrote since, so it differs from a space that was drawn.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "card/card.h"
#include "driver/driver.h"
#include "playback/playback.h"
#include "screen/screen.h"
#include "support/screen_cells.h"
#include "song/song.h"
#include "support/machine_fixture.h"
#include "transport/transport.h"

namespace {

std::string repeated(char c, size_t n) { return std::string(n, c); }
// The horizontal line of the PC character set; 0xC2, 0xC1 and 0xB3 further down are its upper and
// lower junctions and the vertical line.
const char H = char(0xC4);

class PanelTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        resetProgramState();
        restoreScrambledTexts();
        drawScreenFrame();
        std::memset(&song, 0, sizeof song);
        std::memcpy(song.idText, "M.K.", 4);
        std::memcpy(song.songName, "demo song", 9);
        song.channelCount = 4;
        song.songLength = 5;
        song.patternCount = 12;
        song.initialSpeed = 6;
        song.initialBpm = 125;
        // The globals point into the fixture itself, so TearDown must clear them before these
        // members are gone.
        currentSong = &song;
        // Empty patterns: nothing for the editor check to count.
        std::memset(patterns, 0, sizeof patterns);
        patternTable = patterns;
        PlayerFlags = ModFile;
        cardInfo.PortBase = 0x330;
        // The low byte is the major number and the high byte the minor one, shown in decimal with
        // two digits: 0x0501 gives 1.05 and 0x0A02 gives 2.10.
        cardInfo.hardwareVersion = 0x0501;
        cardInfo.firmwareVersion = 0x0A02;
        cardInfo.freeMemory = 1u << 21;
        cardInfo.usedMemory = 512;
    }
    void TearDown() override {
        currentSong = nullptr;
        patternTable = nullptr;
        MachineTest::TearDown();
    }
    Song song;
    Pattern patterns[12];
};

TEST_F(PanelTest, IdleFormShowsHeaderAndRulesOnly) {
    drawStatusPanel("IGNORED.MOD", PanelIdle);
    EXPECT_EQ(textAt(0, 0, 48), std::string(headerLine1));
    EXPECT_EQ(textAt(0, 1, 48), std::string(headerLine2));
    // 48 cells of rule, then the separator column, which has a colour but no character in this
    // form.
    EXPECT_EQ(textAt(0, 2, 49), repeated(H, 48) + '\0');
    EXPECT_EQ(textAt(0, 8, 49), repeated(H, 48) + '\0');
    for (int row = 3; row <= 7; ++row) EXPECT_EQ(textAt(0, row, 80), repeated('\0', 80)) << row;
    EXPECT_EQ(textAt(49, 0, 31), repeated('\0', 31));
    EXPECT_EQ(textAt(49, 19, 31), repeated('\0', 31));
}

TEST_F(PanelTest, LoadingFormAddsOnlyItsNotice) {
    drawStatusPanel("IGNORED.MOD", PanelLoading);
    // The notice takes 9 cells, and the other 71 of the row stay untouched.
    EXPECT_EQ(textAt(0, 3, 80), "Loading.." + repeated('\0', 71));
    for (int row = 4; row <= 7; ++row) EXPECT_EQ(textAt(0, row, 80), repeated('\0', 80)) << row;
    EXPECT_EQ(textAt(0, 2, 49), repeated(H, 48) + '\0');
}

TEST_F(PanelTest, SongFormOfAModSong) {
    // Drawn first so that the song form has to replace the notice: the five spaces after "File"
    // cover what "Loading.." left in columns 4 to 8. The other labels are followed by untouched
    // cells.
    drawStatusPanel("LOADING.MOD", PanelLoading);
    drawStatusPanel("SONG.MOD", PanelSong);

    EXPECT_EQ(textAt(0, 2, 80), repeated(H, 30) + char(0xC2) + repeated(H, 17) + ' ' + repeated(H, 31));
    EXPECT_EQ(textAt(0, 3, 30), "File     SONG.MOD" + repeated('\0', 13));
    EXPECT_EQ(textAt(0, 4, 30), "ID" + repeated('\0', 7) + "M.K." + repeated('\0', 17));
    // The explicit length keeps the embedded zeros; without it the string would end after "Name".
    EXPECT_EQ(textAt(0, 5, 30), std::string("Name\0\0\0\0\0demo song", 18) + repeated('\0', 12));
    EXPECT_EQ(textAt(0, 6, 30), "PlyMode" + repeated('\0', 2) + "-  " + repeated('\0', 18));
    EXPECT_EQ(textAt(0, 7, 25), "PanMode" + repeated('\0', 2) + "distributed     ");
    EXPECT_EQ(textAt(0, 8, 48), repeated(H, 30) + char(0xC1) + repeated(H, 17));
    EXPECT_EQ(textAt(49, 19, 31), repeated(H, 31));

    // Card panel.
    const char* labels[] = {"Port", "HardVer", "FirmVer", "TotlMem", "SamsMem"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(charAt(30, 3 + i), 0xB3) << i;
        EXPECT_EQ(textAt(32, 3 + i, int(std::strlen(labels[i]))), labels[i]);
    }
    EXPECT_EQ(textAt(42, 3, 5), "0x330");
    EXPECT_EQ(textAt(42, 4, 5), " 1.05");
    EXPECT_EQ(textAt(42, 5, 5), " 2.10");
    // Memory sizes are right-aligned in seven columns.
    EXPECT_EQ(textAt(40, 6, 7), "2097152");
    EXPECT_EQ(textAt(40, 7, 7), "    512");

    // Song position and speed: labels, totals, and the value fields left to the sequencer.
    EXPECT_EQ(textAt(49, 0, 31), std::string("Ptrn:\0\0\0\0/  5->   / 12\0Row:\0\0\0\0", 31));
    EXPECT_EQ(textAt(49, 1, 31), std::string("Speed:\0 6/125\0\0\0\0\0\0\0Time:\0\0\0:\0\0", 31));
}

TEST_F(PanelTest, SongFormOfAnExtendedModule) {
    std::memcpy(song.idText, "Extended Module: ", 17);
    std::memcpy(song.trackerName, "FastTracker v2.00   ", 20);
    // Replaces the fixture's ModFile flag: row 6 now shows the tracker's name instead of the play
    // mode, and the panning reads "normal".
    PlayerFlags = PanSelect;
    drawStatusPanel("TUNE.XM", PanelSong);
    EXPECT_EQ(textAt(0, 4, 30), "ID" + repeated('\0', 7) + "Extended Module: " + repeated('\0', 4));
    EXPECT_EQ(textAt(0, 6, 30), "Editor" + repeated('\0', 3) + "FastTracker v2.00   " + '\0');
    EXPECT_EQ(textAt(0, 7, 25), "PanMode" + repeated('\0', 2) + "normal          ");
}

TEST_F(PanelTest, CardValuesInTheirFormats) {
    struct Case {
        uint16_t port, version;
        uint32_t memory;
        const char *portText, *versionText, *memoryText;
    };
    // Each case is drawn over the one before, so a short value must also blank the digits of a
    // longer one, as 0 does after 2097152.
    const Case cases[] = {
        {0x300, 0x0A02, 512, "0x300", " 2.10", "    512"},
        {0x338, 0x0501, 1u << 21, "0x338", " 1.05", "2097152"},
        {0x210, 0x0000, 0, "0x210", " 0.00", "      0"},
    };
    for (const Case& c : cases) {
        cardInfo.PortBase = c.port;
        cardInfo.hardwareVersion = c.version;
        cardInfo.freeMemory = c.memory;
        drawStatusPanel("X.MOD", PanelSong);
        EXPECT_EQ(textAt(42, 3, 5), c.portText);
        EXPECT_EQ(textAt(42, 4, 5), c.versionText);
        EXPECT_EQ(textAt(40, 6, 7), c.memoryText);
    }
}

// The field has 21 cells, columns 9 to 29, so the 37-character name is cut after "file". The
// border in column 30 and the card panel beyond it must stay intact.
TEST_F(PanelTest, LongFileNameStopsAtItsField) {
    const char* name = "a_very_long_host_file_name_indeed.mod";
    drawStatusPanel(name, PanelSong);
    EXPECT_EQ(textAt(9, 3, 21), std::string(name, 21));
    EXPECT_EQ(charAt(30, 3), 0xB3);
    EXPECT_EQ(charAt(31, 3), 0);
    EXPECT_EQ(textAt(32, 3, 4), "Port");
}

TEST_F(PanelTest, ElapsedTimeEveryTwentiethCall) {
    struct Case {
        uint32_t elapsed;
        const char *minutes, *seconds;
    };
    // 100 s is 1 minute 40. The minutes wrap at the hour, so 3600 s shows 00 and 00, while 3599 s
    // still shows 59 and 59.
    const Case cases[] = {{100, "01", "40"}, {3600, "00", "00"}, {59, "00", "59"}, {3599, "59", "59"}};
    for (const Case& c : cases) {
        clockStart = clockSeconds() - c.elapsed;
        // Marks the field, so that any write during the first 19 calls is noticed.
        putText(75, 1, "--:--");
        for (int call = 1; call < 20; ++call) {
            showElapsedTime();
            ASSERT_EQ(textAt(75, 1, 5), "--:--") << "call " << call << " must not read the clock";
        }
        showElapsedTime();
        EXPECT_EQ(textAt(75, 1, 2), c.minutes) << c.elapsed;
        EXPECT_EQ(textAt(78, 1, 2), c.seconds) << c.elapsed;
        // The 20th call reloads the countdown, which gives the next case its full 19 silent calls.
        EXPECT_EQ(timeCountdown, 20);
    }
}

}  // namespace
