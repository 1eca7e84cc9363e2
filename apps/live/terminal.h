// The user's terminal during a live run: the player's screen drawn with
// curses, the keys typed, and the way back to the terminal as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/screen_view.h"
#include "live/key_map.h"
#include "live/status.h"

namespace live {

using KeySink = std::function<void(const DosKey&)>;

struct ScreenChoice {
    std::string type;    // the terminal type for the screen; empty: no screen
    std::string notice;  // what the user is told about the choice; empty: nothing
};

// The terminal type for the screen: the given one (from TERM) when the
// terminal database has it, else the first of a few common types that it
// has. None when it has none of them, or when the given type has no cursor
// addressing (a dumb terminal), which the screen needs.
ScreenChoice chooseScreenType(const char* type);

// Takes the terminal on standard output over for the player's screen, as a
// terminal of the given type, with the keys from the controlling terminal.
// False when there is none, or no type (then pollKeys reads single keys all
// the same). Nothing shows until the first drawScreen.
bool startScreen(const std::string& type);
bool screenActive();
// Without the screen: single keys from the controlling terminal (standard
// input when it is one, else /dev/tty), also when standard output is not a
// terminal.
void startKeys();
// Keys typed at the terminal reach pollKeys.
bool keysFromTerminal();

// A status line on the terminal fd for when there is no screen: one line,
// rewritten in place with a carriage return when its text changes.
void startLineStatus(int fd);
void showLineStatus(const std::string& text);
// Blanks the status line, for other output to start at its left.
void clearLineStatus();

// Draws the cells that differ from what the terminal shows; attributeMode is
// the VGA's attribute mode control (it decides what bit 7 means). On a
// terminal of 80x50 or more the status goes below the screen, to its right
// or into its last row, whichever the terminal has room for. A smaller
// terminal shows the part of the screen that the view keys have moved to,
// from its top left corner at first, and the status, shortened to fit, in
// its last row. help puts the key list over the screen.
void drawScreen(const host::ScreenView& view, uint8_t attributeMode, const Status& status,
                bool help);

// Hands every key typed since the last call to sink, as the PC keyboard
// would give it; a resize of the terminal and the view keys (PgUp, PgDn,
// Home, End, < and >, Shift+Left and Shift+Right) are taken care of here.
void pollKeys(const KeySink& sink);

// After the process was stopped and continued (Ctrl+Z, fg): the terminal
// back in the modes of the screen, or of the single keys, and repainted, as
// soon as the process is in the foreground; until then keys and drawing
// leave the terminal alone.
void resumeScreen();

// Leaves the player's screen: the terminal shows the user's own screen and
// takes ordinary output again, but keeps echo and line editing off so that
// pollKeys can still read single keys.
void endScreen();

// The terminal's modes as they were before startScreen or startKeys,
// whatever happened in between, with keys typed and not read dropped. Safe
// to call more than once.
void restoreTerminal();

}  // namespace live
