// The user's terminal during a live run: the player's screen drawn with
// curses, the keys typed, and the way back to the terminal as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/screen_view.h"
#include "live/key_map.h"

namespace live {

using KeySink = std::function<void(const DosKey&)>;

// The terminal type for the screen: the given one (from TERM) when the
// terminal database has it, else the first of a few common types that it
// has; empty when it has none of them.
std::string terminalType(const char* type);

// Takes the terminal on standard output over for the player's screen, as a
// terminal of the given type. False when there is none, or no type (then
// pollKeys reads single keys from it all the same). Nothing shows until the
// first drawScreen.
bool startScreen(const std::string& type);
bool screenActive();
// Keys typed at the terminal reach pollKeys.
bool keysFromTerminal();

// Draws the cells that differ from what the terminal shows; attributeMode is
// the VGA's attribute mode control (it decides what bit 7 means). The status
// items go below the screen, to its right or into its last row, whichever
// the terminal has room for; help puts the key list over the screen. A
// terminal smaller than the screen shows what fits and asks for more room.
void drawScreen(const host::ScreenView& view, uint8_t attributeMode,
                const std::vector<std::string>& status, bool help);

// Hands every key typed since the last call to sink, as the PC keyboard
// would give it; a resize of the terminal is taken care of here.
void pollKeys(const KeySink& sink);

// After the process was stopped and continued (Ctrl+Z, fg): the terminal
// back in the modes of the screen, or of the single keys, and repainted.
void resumeScreen();

// Leaves the player's screen: the terminal shows the user's own screen and
// takes ordinary output again, but keeps echo and line editing off so that
// pollKeys can still read single keys.
void endScreen();

// The terminal's modes as they were before startScreen, whatever happened
// in between. Safe to call more than once.
void restoreTerminal();

}  // namespace live
