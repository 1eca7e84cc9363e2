/*
 * Runs the whole player on a simulated machine, from the command line to the exit screen, and
 * checks which files it plays and what it leaves behind. Each test writes small songs, calls
 * runPlayer and compares the exit code, console text, screen and the length of the first sample of
 * each song played. Songs get different sample lengths, so those lengths show which files were
 * played and in what order. Keys and screen snapshots during playback are scheduled on the
 * machine's clock before the run starts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "host/screen_view.h"
#include "pc/pc.h"
#include "player_run.h"
#include "screen/screen.h"
#include "support/modules.h"
#include "support/screen_cells.h"
#include "support/songs.h"

namespace {

class DriverTest : public PlayerRunTest {
protected:
    // Takes the row first, while textAt takes the column first. Cells that were never written come
    // back as '\0', not as spaces.
    std::string pageRow(int row, int column = 0, int count = 80) const { return textAt(column, row, count); }
    bool pageBlank() const {
        for (uint32_t cell = 0; cell < 4000; ++cell)
            if (textMemory()[cell * 2] != 0) return false;
        return true;
    }
    // The exit screen's first two rows, from the header lines.
    void expectExitScreen() {
        // The string compared is one cell longer than the text, so the '\0' at its end proves that
        // the header stops there and nothing older shows behind it.
        EXPECT_EQ(pageRow(0, 0, 39), std::string(headerLine1 + 5, 38) + '\0');
        EXPECT_EQ(pageRow(1, 0, 45), std::string(headerLine2 + 2, 44) + '\0');
        EXPECT_NE(pageRow(3, 0, 1)[0], '\0');
        EXPECT_NE(pageRow(13, 2, 1)[0], '\0');
        EXPECT_EQ(pageRow(13, 0, 2), std::string(2, '\0'));
        EXPECT_EQ(pc::consoleCursor(), std::make_pair(uint8_t(1), uint8_t(15)));
    }
};

TEST_F(DriverTest, WrongArgumentCountGivesTheUsageOnly) {
    const std::vector<std::vector<std::string>> cases = {{}, {"A.MOD", "B.MOD"}};
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.size());
        restart(pc::Settings{});
        // modeSets and fontLoads are counters: they also catch a mode that was switched and then
        // switched back, which comparing the rows alone would miss.
        const pc::VgaState before = pc::vga();
        EXPECT_EQ(runPlayer(arguments), 0);
        EXPECT_EQ(console(), "Usage: ORLO [file]\r\n");
        const pc::VgaState after = pc::vga();
        EXPECT_EQ(after.modeSets, before.modeSets);
        EXPECT_EQ(after.fontLoads, before.fontLoads);
        EXPECT_EQ(after.rows, before.rows);
        EXPECT_EQ(after.cursorStart, before.cursorStart);
        EXPECT_EQ(trace.str(), "") << "the card was not touched";
    }
}

TEST_F(DriverTest, ArgumentLongerThan79CharactersIsRefusedUntouched) {
    const std::string name(80, 'A');
    const pc::VgaState before = pc::vga();
    const std::string memoryBefore = host::rawTextMemory();
    EXPECT_EQ(runPlayer({name}), 1);
    EXPECT_NE(console().find("79"), std::string::npos) << console();
    EXPECT_EQ(pc::vga().modeSets, before.modeSets);
    EXPECT_TRUE(host::rawTextMemory() == memoryBefore) << "the screen was not touched";
    EXPECT_EQ(trace.str(), "");
    EXPECT_EQ(argumentsAfter[0], name) << "not upper-cased or changed";
}

// Together with the test above this fixes the limit: 79 characters pass and 80 are refused. The
// argument has no extension, so a failed search ends in the message instead of the exit screen.
TEST_F(DriverTest, Argument79CharactersLongWithoutExtensionIsSearched) {
    // ".*" is appended after all 79 characters.
    EXPECT_EQ(runPlayer({std::string(79, 'b')}), 0);
    EXPECT_EQ(console(), "File not found");
}

TEST_F(DriverTest, NameWithoutExtensionPlaysTheFirstPlayableFileOnly) {
    writeFile("SONG.TXT", std::string(2000, 't'));
    writeFile("SONG.MOD", songs::modOfRows(1, 300));
    writeFile("SONG.XM", shortXm(500));
    EXPECT_EQ(runPlayer({"song"}), 0);
    EXPECT_EQ(console(), "");
    // The first sample arrives 16 frames longer than in the file, so 300 gives 316. A single entry
    // shows that neither the text file nor the XM was played as well.
    EXPECT_EQ(firstSampleFrames(), (std::vector<uint32_t>{300 + 16}));
    expectExitScreen();
}

TEST_F(DriverTest, NameWithoutAnyPlayableFileIsNotFound) {
    writeFile("SONG.TXT", std::string(2000, 't'));
    EXPECT_EQ(runPlayer({"SONG"}), 0);
    EXPECT_EQ(console(), "File not found");
    EXPECT_TRUE(pageBlank()) << "no exit screen";
    EXPECT_EQ(pc::vga().rows, 25);
    EXPECT_EQ(pc::vga().cursorStart, 0x14);
}

TEST_F(DriverTest, WildcardPlaysEveryMatchInNameOrder) {
    // The files are written out of order and in mixed case. Sorting by byte value would put
    // "b.mod" after "C.MOD"; the expected order A, b, C ignores case.
    writeFile("b.mod", songs::modOfRows(1, 200));
    writeFile("C.MOD", songs::modOfRows(1, 300));
    writeFile("A.MOD", songs::modOfRows(1, 100));
    writeFile("D.TXT", std::string(2000, 't'));
    EXPECT_EQ(runPlayer({"*.mod"}), 0);
    EXPECT_EQ(firstSampleFrames(), (std::vector<uint32_t>{116, 216, 316}));
    EXPECT_EQ(console(), "");
    expectExitScreen();
}

// Unlike a name without extension, a wildcard that matches nothing is no error: there is no "File
// not found", and the run ends as it does after playing.
TEST_F(DriverTest, WildcardWithoutMatchShowsTheExitScreen) {
    EXPECT_EQ(runPlayer({"*.XM"}), 0);
    EXPECT_EQ(console(), "");
    expectExitScreen();
}

TEST_F(DriverTest, EscEndsTheWholeRunNGoesOn) {
    struct Case {
        uint8_t ascii, scanCode;
        std::vector<uint32_t> played;
    };
    // Each song lasts a few seconds: a note on a 64-row pattern.
    const Case cases[] = {{27, 1, {116}}, {'n', 49, {116, 216}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.ascii));
        restart(pc::Settings{});
        modules::ModModule mod;
        // A.MOD gets 100 bytes and B.MOD 200, heard as 116 and 216 frames. If Esc ended just the
        // current song, 216 would follow 116 in its case as well.
        for (uint32_t bytes : {100u, 200u}) {
            mod.samples = {{.name = "tone", .data = modules::square(bytes)}};
            mod.orders = {0};
            mod.patterns.assign(1, modules::ModPattern(4));
            mod.patterns[0].at(0, 0) = modules::modNote(48, 1);
            writeFile(bytes == 100 ? "A.MOD" : "B.MOD", modules::buildMod(mod));
        }
        // The key arrives at 1.5 s, while A.MOD is still playing. No second key follows, so after
        // 'n' B.MOD plays to its end.
        pc::scheduleKey(pc::ClockRate * 3 / 2, c.ascii, c.scanCode);
        EXPECT_EQ(runPlayer({"*.MOD"}), 0);
        EXPECT_EQ(firstSampleFrames(), c.played);
    }
}

TEST_F(DriverTest, DriveAndDirectoryInLowerCaseFindTheFile) {
    // 32 rows keep the song playing past the snapshot at 1.5 s; later the exit screen would have
    // replaced row 3.
    writeFile("music/x.xm", shortXm(400, 32));
    std::string shownName;
    // Detection probes six empty bases first; the song plays from about 0.5 s.
    pc::at(pc::ClockRate * 3 / 2, [&] { shownName = pageRow(3, 9, 8); });
    EXPECT_EQ(runPlayer({"d:\\music\\x.xm"}), 0);
    EXPECT_EQ(argumentsAfter[0], "D:\\MUSIC\\X.XM");
    EXPECT_EQ(firstSampleFrames(), (std::vector<uint32_t>{400 + 16}));
    // The explicit length 8 keeps the '\0' cells after the name in the comparison; without it the
    // string would end at "x.xm".
    EXPECT_EQ(shownName, std::string("x.xm\0\0\0\0", 8)) << "the found name without drive and directory";
}

TEST_F(DriverTest, RefusedExtendedModuleIsSkippedInSingleFileMode) {
    // The extensions say nothing about the format, so the content decides. A refused file does not
    // use up the one song that this mode plays: the search goes on to SONG.2, heard as 250 + 16
    // frames.
    writeFile("SONG.1", refusedXm());
    writeFile("SONG.2", songs::modOfRows(1, 250));
    EXPECT_EQ(runPlayer({"SONG"}), 0);
    EXPECT_EQ(firstSampleFrames(), (std::vector<uint32_t>{266}));
    expectExitScreen();
}

TEST_F(DriverTest, ASecondRunStartsFromTheLoadState) {
    // Written once for both passes, as files outlive restart. Both runs share one process, so a
    // global left over from the first would show up in the second run's frames, console or screen.
    writeFile("SONG.MOD", songs::modOfRows(1, 120));
    std::vector<std::string> firstScreen;
    for (int runNumber = 0; runNumber < 2; ++runNumber) {
        SCOPED_TRACE(runNumber);
        restart(pc::Settings{});
        EXPECT_EQ(runPlayer({"SONG"}), 0);
        EXPECT_EQ(firstSampleFrames(), (std::vector<uint32_t>{136}));
        EXPECT_EQ(console(), "");
        std::vector<std::string> screen;
        // The 14 rows reach down to row 13, the last one that expectExitScreen looks at.
        for (int row = 0; row < 14; ++row) screen.push_back(pageRow(row));
        if (runNumber == 0)
            firstScreen = screen;
        else
            EXPECT_EQ(screen, firstScreen);
    }
}

TEST_F(DriverTest, StartsWithTheSplitScreenAndEndsOnTheUsersMode) {
    struct Case {
        bool rows50;
        uint8_t rowsAtEnd;
    };
    for (const Case c : {Case{false, 25}, Case{true, 50}}) {
        SCOPED_TRACE(c.rows50);
        pc::Settings settings;
        settings.rows50 = c.rows50;
        restart(settings);
        pc::VgaState during{};
        pc::at(pc::ClockRate / 10, [&] { during = pc::vga(); });
        writeFile("A.MOD", songs::modOfRows(1, 100));
        EXPECT_EQ(runPlayer({"A.MOD"}), 0);
        EXPECT_EQ(during.rows, 50);
        EXPECT_EQ(during.lineCompare, 7);
        EXPECT_EQ(during.cursorStart, 1);
        // A cursor start line below its end line, here 1 and 0, hides the VGA cursor.
        EXPECT_EQ(during.cursorEnd, 0);
        EXPECT_EQ(pc::vga().rows, c.rowsAtEnd);
        EXPECT_EQ(pc::vga().cursorStart, 0x14);
        EXPECT_EQ(pc::vga().cursorEnd, 0x15);
        EXPECT_EQ(pc::pitReload(), 0xFFFF);
    }
}

}  // namespace
