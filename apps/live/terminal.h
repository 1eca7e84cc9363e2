// The user's terminal during a live run: the player's screen drawn with
// curses, the keys typed, and the way back to the terminal as it was.
#pragma once

#include <cstdint>
#include <functional>

#include "host/screen_view.h"
#include "live/key_map.h"

namespace live {

using KeySink = std::function<void(const DosKey&)>;

// Takes the terminal on standard output over for the player's screen. False
// when there is none, or when curses does not know the terminal's type (then
// pollKeys reads single keys from it all the same).
bool startScreen();
bool screenActive();
// Keys typed at the terminal reach pollKeys.
bool keysFromTerminal();

// Draws the cells that differ from what the terminal shows; attributeMode is
// the VGA's attribute mode control (it decides what bit 7 means). A terminal
// smaller than the screen shows what fits and a line asking for more room.
void drawScreen(const host::ScreenView& view, uint8_t attributeMode);

// Hands every key typed since the last call to sink, as the PC keyboard
// would give it; a resize of the terminal is taken care of here.
void pollKeys(const KeySink& sink);

// Leaves the player's screen: the terminal shows the user's own screen and
// takes ordinary output again, but keeps echo and line editing off so that
// pollKeys can still read single keys.
void endScreen();

// The terminal's modes as they were before startScreen, whatever happened
// in between. Safe to call more than once.
void restoreTerminal();

}  // namespace live
