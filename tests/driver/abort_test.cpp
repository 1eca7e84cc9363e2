/*
 * Checks how the program ends through abortProgram: the text it prints, exit code 1, the one key
 * it waits for and what it puts back on the way out. The first tests call abortProgram directly
 * through abortWith. The later ones start the whole player with an absent, small or faulty card
 * and let the run reach the abort by itself. Installing the timer is the dividing point: before it
 * just the screen needs restoring, afterwards the timer and the card do too.
 */
#include <gtest/gtest.h>

#include <string>

#include "driver/driver.h"
#include "pc/pc.h"
#include "player_run.h"
#include "screen/screen.h"
#include "transport/transport.h"
#include "support/songs.h"

namespace {

class AbortTest : public PlayerRunTest {
protected:
    void SetUp() override {
        PlayerRunTest::SetUp();
        resetProgramState();
        restoreScrambledTexts();
    }
    // run gives the program's exit code when the lambda ends the program, so a result of 1 shows
    // that abortProgram did not return to its caller.
    int abortWith(const char* message, int16_t number, uint8_t fatal) {
        return run([&] { abortProgram(message, number, fatal); });
    }
};

TEST_F(AbortTest, MessagesAndTheirLines) {
    const std::string trailer = fatalTrailer;
    struct Case {
        const char* message;
        int16_t number;
        uint8_t fatal;
        std::string printed;
    };
    // A positive number follows the message after a space, as in "#2 7"; 0 and -3 print nothing.
    // Both 1 and 0x80 count as fatal, while 0 changes the heading and leaves an empty line where
    // the trailer would be.
    const Case cases[] = {
        {"Couldn't open file #2", 7, 1,
         "\r\nError! - program aborted\r\n:Couldn't open file #2 7\r\n" + trailer + "\r\n"},
        {"Das darf nicht sein !", 0, 1,
         "\r\nError! - program aborted\r\n:Das darf nicht sein !\r\n" + trailer + "\r\n"},
        {"Maui error: ", -3, 0x80, "\r\nError! - program aborted\r\n:Maui error: \r\n" + trailer + "\r\n"},
        {"Couldn't find Maui soundcard", 0, 0,
         "\r\nProgram stopped:\r\n:Couldn't find Maui soundcard\r\n\r\n"},
        {"not enough memory", 1, 0, "\r\nProgram stopped:\r\n:not enough memory 1\r\n\r\n"},
        {"Not enough free memory on card\r\n", 0, 0,
         "\r\nProgram stopped:\r\n:Not enough free memory on card\r\n\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        restart(pc::Settings{});
        EXPECT_EQ(abortWith(c.message, c.number, c.fatal), 1);
        EXPECT_EQ(console(), c.printed);
    }
}

TEST_F(AbortTest, FatalTrailerIsReadableText) {
    // Two sentences in plain text once restored, never the scrambled image.
    const std::string trailer = fatalTrailer;
    // Without this check an empty trailer would pass the loop unseen, and substr below would throw
    // for fewer than two characters.
    ASSERT_GT(trailer.size(), 20u);
    for (char c : trailer) EXPECT_TRUE(c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
    EXPECT_EQ(trailer.substr(trailer.size() - 2), "\r\n");
}

TEST_F(AbortTest, WaitsForExactlyOneKey) {
    // Two keys tell the cases apart: with no wait 'a' would still come first, and with a flushed
    // buffer no key would be left.
    pc::pushKey('a', 30);
    pc::pushKey('b', 48);
    EXPECT_EQ(abortWith("x", 0, 0), 1);
    ASSERT_TRUE(keyWaiting());
    EXPECT_EQ(readKeyNoEcho(), 'b');
}

TEST_F(AbortTest, BeforeTheTimerOnlyTheScreenIsRestored) {
    videoSetup();
    drawScreenFrame();
    setCursorShape(0);
    const InterruptHandler bios = getInterruptVector(8);
    const pc::VgaState before = pc::vga();

    EXPECT_EQ(abortWith("Couldn't find Maui soundcard", 0, 0), 1);

    const pc::VgaState after = pc::vga();
    EXPECT_EQ(after.modeSets, before.modeSets + 1);
    EXPECT_EQ(after.rows, 25);
    EXPECT_EQ(after.cursorStart, 0x14);
    EXPECT_EQ(after.cursorEnd, 0x15);
    EXPECT_EQ(pc::pitReload(), 0) << "the timer was never touched";
    EXPECT_EQ(getInterruptVector(8), bios);
    // 4000 cells are 80 columns by 50 rows, so the lower half used by the player's 50-row screen
    // must be cleared too, although 25 rows show at the end.
    for (uint32_t cell = 0; cell < 4000; ++cell) {
        ASSERT_EQ(textMemory()[cell * 2], 0) << cell;
        ASSERT_EQ(textMemory()[cell * 2 + 1], 0x07) << cell;
    }
}

TEST_F(AbortTest, WithoutACardTheStartUpStopsBeforeTheTimer) {
    maui::Settings absent;
    absent.present = false;
    const InterruptHandler bios = getInterruptVector(8);
    EXPECT_EQ(runPlayer({"SONG.MOD"}, absent), 1);
    EXPECT_EQ(console(), "\r\nProgram stopped:\r\n:Couldn't find Maui soundcard\r\n\r\n");
    EXPECT_EQ(pc::pitReload(), 0);
    EXPECT_EQ(getInterruptVector(8), bios);
    EXPECT_EQ(pc::vga().rows, 25);
}

TEST_F(AbortTest, AfterTheTimerTheTimerAndTheCardAreRestoredFirst) {
    // The card has no room for the sample: the download stops the program
    // while the timer is installed.
    writeFile("SONG.MOD", songs::modOfRows(1, 4000));
    maui::Settings small;
    small.memoryBytes = 1000;
    const InterruptHandler bios = getInterruptVector(8);
    EXPECT_EQ(runPlayer({"SONG.MOD"}, small), 1);
    EXPECT_EQ(console(), "\r\nProgram stopped:\r\n:Not enough free memory on card\r\n\r\n\r\n");
    EXPECT_EQ(previousTimerHandler, nullptr);
    EXPECT_EQ(getInterruptVector(8), bios);
    // A reload value of 0xFFFF marks a timer that was programmed and then given back; runs that
    // stop earlier leave it at 0.
    EXPECT_EQ(pc::pitReload(), 0xFFFF);
    const auto commands = hostCommands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back()[0], 0x89) << "cardRestore gives the volume back last";
    EXPECT_EQ(commands.back().size(), 2u) << "with one data byte";
    EXPECT_EQ(pc::vga().rows, 25);
}

TEST_F(AbortTest, AnAbortInsideCardRestoreEndsTheProgramOnce) {
    maui::Settings faulty;
    // Command 0x89 is answered with error 5. No song matches "*.MOD", so the first 0x89 is the one
    // cardRestore sends. If the resulting abort sent it again, volumeWrites would be 2.
    faulty.faults = {"error:89:05"};
    EXPECT_EQ(runPlayer({"*.MOD"}, faulty), 1);
    EXPECT_EQ(console(), "\r\nError! - program aborted\r\n:Maui error:  5\r\n" +
                             std::string(fatalTrailer) + "\r\n");
    size_t volumeWrites = 0;
    for (const auto& c : hostCommands()) volumeWrites += c[0] == 0x89;
    EXPECT_EQ(volumeWrites, 1u);
}

}  // namespace
