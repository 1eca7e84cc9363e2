// The keys orlo keeps for itself while the player's screen is up: pause,
// quit, the previous file, the output volume, seeking, repeat and the key
// list (the keys
// that move the view of a small terminal are in page_view.h). Every other
// key goes to the program, whose own keys (Esc, N, P, the function and
// cursor keys) keep their meaning.
#pragma once

#include <cstddef>

#include "live/key_map.h"

namespace live {

enum class HostKey {
    None, Pause, Quit, Previous, Louder, Softer, Mute, Help,
    SeekBack, SeekForward, SeekFarBack, SeekFarForward, Repeat,
};

// How far the seek keys move in the song's time, in seconds.
constexpr unsigned SeekSeconds = 5;
constexpr unsigned SeekFarSeconds = 30;

inline HostKey hostKeyFor(const DosKey& key) {
    switch (key.ascii) {
        case ' ': return HostKey::Pause;
        case 'q': case 'Q': return HostKey::Quit;
        case 'b': case 'B': return HostKey::Previous;
        case '+': case '=': case '*': return HostKey::Louder;
        case '-': case '_': case '/': return HostKey::Softer;
        case 'm': case 'M': return HostKey::Mute;
        case 'h': case 'H': case '?': return HostKey::Help;
        case '[': return HostKey::SeekBack;
        case ']': return HostKey::SeekForward;
        case '{': return HostKey::SeekFarBack;
        case '}': return HostKey::SeekFarForward;
        case 'r': case 'R': return HostKey::Repeat;
        default: return HostKey::None;
    }
}

struct KeyHelp {
    const char* keys;
    const char* action;
};

// The key list as the help screen, --help and the manual page give it.
inline constexpr KeyHelp keyHelp[] = {
    {"Space", "pause / resume"},
    {"N", "next file"},
    {"B", "previous file"},
    {"Esc, Q", "quit"},
    {"+ / -  (* / /)", "output volume up / down"},
    {"M", "mute / unmute the output"},
    {"P", "pan mode"},
    {"F1..F12, Shift+F1..F4", "mute / unmute channel 1..16"},
    {"Left / Right", "one order position back / forward"},
    {"[ / ]", "5 seconds back / forward"},
    {"{ / }", "30 seconds back / forward"},
    {"R", "repeat the file / not"},
    {"PgUp / PgDn", "scroll up / down (small terminal)"},
    {"Home / End", "scroll to the top left / bottom"},
    {"<, >, Shift+Left/Right", "scroll left / right (narrow)"},
    {"H, ?", "this key list"},
};
inline constexpr size_t keyHelpCount = sizeof keyHelp / sizeof keyHelp[0];

}  // namespace live
