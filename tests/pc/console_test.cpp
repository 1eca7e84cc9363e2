// Console output, the program's exit and the code page of the screen.
#include <string>

#include "pc/pc.h"
#include "support/machine_fixture.h"

namespace {

// Text printed by a program is collected and compared, the cursor is read back in both its forms,
// and exit codes are checked for programs that call programExit or simply return. The code page
// tests need no machine and use a plain test case.
class ConsoleTest : public MachineTest {};

TEST_F(ConsoleTest, FormattedOutputGoesToTheSink) {
    consolePrint("Error! - program aborted");
    consolePrint(":%s %i\n", "not enough memory", 3);
    // Much longer than a screen line, so that a cut in formatting would show.
    const std::string longText(5000, 'x');
    consolePrint("%s", longText.c_str());
    EXPECT_EQ(console(), "Error! - program aborted:not enough memory 3\n" + longText);
}

TEST_F(ConsoleTest, GotoMovesTheCursor) {
    EXPECT_EQ(pc::consoleCursor(), (std::pair<uint8_t, uint8_t>{0, 0}));
    // Column comes first and both count from 1, while the VGA state counts from 0: (1, 15) is
    // column 0, row 14.
    consoleGotoXY(1, 15);
    EXPECT_EQ(pc::consoleCursor(), (std::pair<uint8_t, uint8_t>{1, 15}));
    EXPECT_EQ(pc::vga().cursorRow, 14);
    EXPECT_EQ(pc::vga().cursorColumn, 0);
}

int exitsWithSeven(int, char**) { programExit(7); }
int returnsTwo(int argc, char**) { return argc + 1; }

TEST_F(ConsoleTest, ExitCodes) {
    EXPECT_EQ(pc::runProgram(exitsWithSeven, 0, nullptr), 7);
    EXPECT_EQ(pc::runProgram(returnsTwo, 1, nullptr), 2);
    EXPECT_EQ(run([] { programExit(1); }), 1);
    // A body that ends without programExit gives -1, which keeps it apart from real exit codes.
    EXPECT_EQ(run([] {}), -1);
}

TEST(CodePageTest, StandardTable) {
    // Codes below 0x20 map to the glyphs shown on screen, not to control characters, and code 0 is
    // a blank.
    const struct {
        uint8_t code;
        char32_t unicode;
    } cases[] = {
        {0x00, U' '}, {0x01, U'\u263A'}, {0x10, U'\u25BA'}, {0x20, U' '}, {0x41, U'A'}, {0x7E, U'~'},
        {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x9B, U'\u00A2'}, {0xB0, U'\u2591'}, {0xB3, U'\u2502'},
        {0xC9, U'\u2554'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xE3, U'\u03C0'}, {0xFE, U'\u25A0'},
        {0xFF, U'\u00A0'},
    };
    for (const auto& c : cases) EXPECT_EQ(uint32_t(pc::cp437ToUnicode(c.code)), uint32_t(c.unicode)) << int(c.code);
}

TEST(CodePageTest, Utf8Lengths) {
    EXPECT_EQ(pc::toUtf8(U'A'), "A");
    EXPECT_EQ(pc::toUtf8(U'\u00C7'), "\xC3\x87");
    EXPECT_EQ(pc::toUtf8(U'\u2588'), "\xE2\x96\x88");
    EXPECT_EQ(pc::toUtf8(U'\U0001F3B5'), "\xF0\x9F\x8E\xB5");
}

}  // namespace
