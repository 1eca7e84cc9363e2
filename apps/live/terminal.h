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

// Takes the terminal on standard output over for the player's screen. False
// when there is none, or when curses knows neither the terminal's type nor
// any of the common types it falls back on (then pollKeys reads single keys
// from it all the same). substitute names the common type used in place of
// an unknown one, empty when the terminal's own type serves.
bool startScreen(std::string& substitute);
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
