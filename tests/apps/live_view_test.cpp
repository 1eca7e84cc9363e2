// The part of the player's screen that a terminal smaller than 80x50 shows,
// the keys that move it, and the status line that goes with it.
#include <gtest/gtest.h>

#include <string>

#include "host/screen_view.h"
#include "live/host_keys.h"
#include "live/key_map.h"
#include "live/page_view.h"
#include "live/status.h"
#include "pc/machine.h"

namespace {

using live::PageWindow;
using live::ViewMove;

// Each row pairs an input with the move it must give. The None rows matter as much as the others:
// cursor left and right differ from the view's keys by Shift alone, and a match there would take
// the key away from the program.
TEST(LiveView, KeysThatMoveTheView) {
    const struct {
        const char* name;
        int code;
        ViewMove move;
    } codes[] = {
        {"PgUp", KEY_PPAGE, ViewMove::Up},       {"PgDn", KEY_NPAGE, ViewMove::Down},
        {"Home", KEY_HOME, ViewMove::Top},       {"End", KEY_END, ViewMove::Bottom},
        {"Shift+Left", KEY_SLEFT, ViewMove::Left}, {"Shift+Right", KEY_SRIGHT, ViewMove::Right},
        // The program's own keys.
        {"cursor left", KEY_LEFT, ViewMove::None}, {"cursor right", KEY_RIGHT, ViewMove::None},
        {"F1", KEY_F(1), ViewMove::None},        {"Shift+F4", KEY_F(16), ViewMove::None},
    };
    for (const auto& c : codes) EXPECT_EQ(live::viewMoveForKeyCode(c.code), c.move) << c.name;

    // The same for typed characters, which come as code points and not as curses key codes. 27 is
    // Escape. The match is by the exact character, so a comma gives no move although many
    // keyboards have it on the same key as <.
    const struct {
        uint32_t typed;
        ViewMove move;
    } characters[] = {
        {'<', ViewMove::Left}, {'>', ViewMove::Right}, {27, ViewMove::None},
        {'n', ViewMove::None}, {'P', ViewMove::None},  {',', ViewMove::None},
    };
    for (const auto& c : characters) EXPECT_EQ(live::viewMoveForCharacter(c.typed), c.move) << c.typed;

    // No key does two things: < and > are none of orlo's other keys.
    for (const char c : {'<', '>'}) {
        // The character goes the way of a typed key, first to a DosKey and then to a HostKey. The
        // first step is an ASSERT because key is only worth looking up once the conversion has
        // succeeded.
        live::DosKey key{};
        ASSERT_TRUE(live::dosKeyForCharacter(uint32_t(c), key));
        EXPECT_EQ(live::hostKeyFor(key), live::HostKey::None) << c;
    }
}

// PgUp and PgDn by half the rows shown, < and > by half the columns, never
// beyond the 80x50 screen.
TEST(LiveView, MovesByHalfTheWindowWithinTheScreen) {
    // A window is {top, left, rows, columns}; an 80x24 terminal has 23 rows for the page, one
    // being kept for the status line. Half of 23 is 11, and the last possible top is 50 - 23 = 27,
    // so going down gives 0, 11, 22 and then 27 instead of 33. Up from 5 would give -6 and stops
    // at 0. With 60 columns the step is 30 but the limit is 80 - 60 = 20. Half of one row, or of
    // none, rounds to 0, so the step is at least 1: otherwise the key would do nothing.
    const struct {
        const char* name;
        PageWindow from;
        ViewMove move;
        int top, left;
    } cases[] = {
        {"80x24: down", {0, 0, 23, 80}, ViewMove::Down, 11, 0},
        {"80x24: down again", {11, 0, 23, 80}, ViewMove::Down, 22, 0},
        {"80x24: down to the last row", {22, 0, 23, 80}, ViewMove::Down, 27, 0},
        {"80x24: at the bottom", {27, 0, 23, 80}, ViewMove::Down, 27, 0},
        {"80x24: up", {27, 0, 23, 80}, ViewMove::Up, 16, 0},
        {"80x24: up to the top", {5, 0, 23, 80}, ViewMove::Up, 0, 0},
        {"80x24: end", {0, 0, 23, 80}, ViewMove::Bottom, 27, 0},
        {"60x40: right as far as it goes", {0, 0, 39, 60}, ViewMove::Right, 0, 20},
        {"60x40: left", {3, 20, 39, 60}, ViewMove::Left, 3, 0},
        {"40x12: right", {0, 0, 11, 40}, ViewMove::Right, 0, 20},
        {"40x12: right again", {0, 20, 11, 40}, ViewMove::Right, 0, 40},
        {"40x12: at the right edge", {0, 40, 11, 40}, ViewMove::Right, 0, 40},
        {"40x12: home", {39, 40, 11, 40}, ViewMove::Top, 0, 0},
        {"a row and a column", {0, 0, 1, 1}, ViewMove::Down, 1, 0},
        {"a row and a column, right", {0, 0, 1, 1}, ViewMove::Right, 0, 1},
        {"no row at all", {0, 0, 0, 80}, ViewMove::Down, 1, 0},
    };
    // Both coordinates are checked for every move: Up and Down must leave the column alone, Left
    // and Right the row, while Top goes back to the left edge too.
    for (const auto& c : cases) {
        const PageWindow moved = live::movedWindow(c.from, c.move);
        EXPECT_EQ(moved.top, c.top) << c.name;
        EXPECT_EQ(moved.left, c.left) << c.name;
    }
}

TEST(LiveView, ResizedWindowStaysOnTheScreen) {
    // A window that grows can reach past the screen from its old place, so it is pulled back just
    // far enough. Taller: 27 + 39 is over 50, so top becomes 50 - 39 = 11. Wider: 40 + 60 is over
    // 80, so left becomes 20. A window that still fits, with 5 + 23 = 28 rows and 10 + 60 = 70
    // columns, must not move.
    const struct {
        const char* name;
        PageWindow window;
        int top, left;
    } cases[] = {
        {"taller", {27, 0, 39, 80}, 11, 0},
        {"wider", {0, 40, 11, 60}, 0, 20},
        {"the whole screen", {27, 40, 50, 80}, 0, 0},
        {"still inside", {5, 10, 23, 60}, 5, 10},
    };
    for (const auto& c : cases) {
        const PageWindow kept = live::keptOnPage(c.window);
        EXPECT_EQ(kept.top, c.top) << c.name;
        EXPECT_EQ(kept.left, c.left) << c.name;
    }
}

// A captured screen with the player's split: the marquee in row 0, the
// program's page from row 1.
host::ScreenView splitScreen() {
    host::ScreenView view;
    view.rows = 50;
    view.topRows = 1;
    return view;
}

// Writes one byte to a cell, as code page 437 characters. The cast keeps a byte such as \x84 at
// 0x84 where char is signed. The caller must see to it that column plus length stays within the
// row.
void put(host::ScreenView& view, int row, int column, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i)
        view.cells[size_t(row)][size_t(column) + i].character = uint8_t(text[i]);
}

TEST(LiveView, NameAndPositionFromTheScreensCells) {
    host::ScreenView playing = splitScreen();
    // Page row 5 is screen row 6 here, because the marquee takes row 0. The name starts at column
    // 9, after the label and its blanks. The position on the next line is 31 characters from
    // column 49, so it ends in the last column, 79; its padding blanks go, but the one before Row
    // stays.
    put(playing, 6, 0, "Name     orlo demo");
    put(playing, 1, 49, "Ptrn:   1/  7->  1/  5 Row:  30");
    EXPECT_EQ(live::panelSongName(playing), "orlo demo");
    EXPECT_EQ(live::pagePosition(playing), "Ptrn:1/7->1/5 Row:30");

    // The name as the panel has it: its inner blanks, code page 437 in UTF-8,
    // all 21 cells up to the panel's rule.
    host::ScreenView named = splitScreen();
    // \x84 is one cell but becomes the two bytes C3 A4, so the name's length in bytes is not its
    // width in cells.
    put(named, 6, 0, "Name     two  words \x84");
    EXPECT_EQ(live::panelSongName(named), "two  words \xC3\xA4");
    host::ScreenView longName = splitScreen();
    // The 26 letters start at column 9; the 21 cells up to column 29 hold a to u, and v to z are
    // dropped.
    put(longName, 6, 0, "Name     abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(live::panelSongName(longName), "abcdefghijklmnopqrstu");

    // Without the split the page starts in row 0.
    host::ScreenView unsplit;
    // topRows equal to rows means no split, so the same fields are looked for one row higher, in
    // rows 5 and 0.
    unsplit.rows = 50;
    unsplit.topRows = 50;
    put(unsplit, 5, 0, "Name     plain");
    put(unsplit, 0, 49, "Ptrn:  12/ 46-> 3/ 32 Row:  63");
    EXPECT_EQ(live::panelSongName(unsplit), "plain");
    EXPECT_EQ(live::pagePosition(unsplit), "Ptrn:12/46->3/32 Row:63");

    // Other screens: loading, the notice at start, a blank page.
    host::ScreenView loading = splitScreen();
    put(loading, 4, 0, "Loading..");
    host::ScreenView notice = splitScreen();
    // This text lies in the very row where the name would be, so the row alone is not enough:
    // without the Name label there is no name.
    put(notice, 6, 0, "and nobody is asked to pay for it.");
    for (const host::ScreenView* view : {&loading, &notice}) {
        EXPECT_EQ(live::panelSongName(*view), "");
        EXPECT_EQ(live::pagePosition(*view), "");
    }
    EXPECT_EQ(live::panelSongName(host::ScreenView{}), "");
}

constexpr uint64_t Second = pc::ClockRate;

// The base that the cases below change. The clock counts in units of pc::ClockRate per second, so
// 41 * Second shows as 00:41 and 190 * Second as 03:10.
live::Status playingStatus() {
    live::Status status;
    status.file = 1;
    status.files = 2;
    status.elapsedClock = 41 * Second;
    status.totalClock = 190 * Second;
    return status;
}

TEST(LiveView, StatusLineShortensWhatDoesNotFit) {
    // The fields are the song's name, its position, the scroll hint and the hint's short form. An
    // empty name and position leave no gap in the line.
    const live::ViewExtras inView{"", "", "PgUp/PgDn scroll", "PgDn"};
    const live::ViewExtras scrolled{"orlo demo", "Ptrn:1/7->1/5 Row:30", "PgUp/PgDn scroll", "PgDn"};
    const live::ViewExtras longName{"a twenty-char name!!", "Ptrn:1/7->1/5 Row:30", "PgUp/PgDn scroll",
                                    "PgDn"};
    live::Status states = playingStatus();
    states.paused = true;
    states.volumePercent = 40;
    live::Status silent = playingStatus();
    silent.noAudio = true;
    live::Status note = playingStatus();
    note.note = "b.mod: no such file or directory";
    live::Status unknownLength = playingStatus();
    // Without a total the line shows the elapsed time alone, with no slash after it.
    unknownLength.totalClock.reset();

    // The full scrolled line takes 86 columns; without the key reminder it takes 77 and fits in
    // 78. The next form shortens the file count, the times and the hint, for 55 columns. The
    // tightest has single blanks and drops the count, the total and "Ptrn:". There the hint goes
    // before the name is cut: 38 columns less 22 for time, position and blanks leave 16 for the
    // name. With "paused 40%" only 5 are left, "orlo" and a blank, and the blank is dropped.
    const struct {
        const char* name;
        live::Status status;
        live::ViewExtras extras;
        // In columns, two fewer than the terminal has: 78 for 80, 58 for 60 and 38 for 40.
        size_t width;
        const char* expected;
    } cases[] = {
        {"room for all", playingStatus(), scrolled, 100,
         "file 1 of 2  00:41 / 03:10  orlo demo  Ptrn:1/7->1/5 Row:30  PgUp/PgDn scroll  h: keys"},
        {"80 columns, page in view", playingStatus(), inView, 78,
         "file 1 of 2  00:41 / 03:10  PgUp/PgDn scroll  h: keys"},
        {"80 columns, scrolled: the key list's reminder goes", playingStatus(), scrolled, 78,
         "file 1 of 2  00:41 / 03:10  orlo demo  Ptrn:1/7->1/5 Row:30  PgUp/PgDn scroll"},
        {"60 columns", playingStatus(), scrolled, 58,
         "1/2  00:41/03:10  orlo demo  Ptrn:1/7->1/5 Row:30  PgDn"},
        {"40 columns", playingStatus(), scrolled, 38, "00:41 orlo demo 1/7->1/5 Row:30 PgDn"},
        {"40 columns, a long name is cut", playingStatus(), longName, 38,
         "00:41 a twenty-char na 1/7->1/5 Row:30"},
        {"states in short, a name cut", states, scrolled, 38, "00:41 orlo 1/7->1/5 Row:30 paused 40%"},
        {"no sound device said in full while it fits", silent, inView, 78,
         "file 1 of 2  00:41 / 03:10  no audio  PgUp/PgDn scroll  h: keys"},
        {"no sound device left out", silent, scrolled, 38, "00:41 orlo demo 1/7->1/5 Row:30 PgDn"},
        {"a message after the hint", note, inView, 58,
         "1/2  00:41/03:10  PgDn  b.mod: no such file or directory"},
        {"a message cut", note, scrolled, 58, "00:41 orlo demo 1/7->1/5 Row:30 b.mod: no such file or dir"},
        {"length not known", unknownLength, scrolled, 58,
         "1/2  00:41  orlo demo  Ptrn:1/7->1/5 Row:30  PgDn"},
        {"hardly any room: the name goes, the line is cut", playingStatus(), scrolled, 10, "00:41 1/7-"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(live::compactStatus(c.status, c.extras, c.width), c.expected) << c.name;
}

// Whatever the width, the line fits it, also with a name of characters that
// take more than one byte.
TEST(LiveView, StatusLineNeverWiderThanTheTerminal) {
    // The double rule characters take three bytes and the umlauts two, but one column each, so a
    // width counted in bytes would come out too large.
    const live::ViewExtras extras{"\xE2\x95\x90\xE2\x95\x90 \xC3\xA4\xC3\xB6 song \xE2\x95\x90",
                                  "Ptrn:12/46->3/32 Row:63", "PgUp/PgDn </> scroll", "PgDn </>"};
    live::Status status = playingStatus();
    status.note = "\xC3\xA4.mod: not a module";
    status.volumeKey = true;
    status.noAudio = true;
    for (size_t width = 0; width <= 120; ++width) {
        // Width 0 must work too and give a line of no columns. In UTF-8 a byte with both top bits
        // set starts a longer character, so a line that ends in one was cut inside it; the check
        // for an empty line comes first because back() needs a character.
        const std::string line = live::compactStatus(status, extras, width);
        EXPECT_LE(live::textColumns(line), width) << line;
        // Never a character cut in two.
        EXPECT_TRUE(line.empty() || (static_cast<unsigned char>(line.back()) & 0xC0) != 0xC0) << line;
    }
}

}  // namespace
