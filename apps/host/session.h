// One run of the player on a fresh virtual PC with the virtual card, as both
// front ends start it: orlo-render's options, the machine and card settings,
// scripted keys and snapshots, and the program's exit code.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "maui/maui.h"
#include "pc/machine.h"

namespace host {

struct ScriptedKey {
    uint64_t clock;  // master clock
    uint8_t ascii;   // 0 for an extended key
    uint8_t scanCode;
};

struct Snapshot {
    uint64_t clock;
    std::string file;
    bool raw;  // the whole text memory instead of the visible rows as text
};

struct SessionOptions {
    pc::Settings machine;
    maui::Settings card;
    std::vector<ScriptedKey> keys;
    // Esc is typed at this clock if the run has not ended by then.
    std::optional<uint64_t> escClock;
    std::vector<Snapshot> snapshots;
    std::string traceFile;  // empty: none
    std::string wavFile;    // empty: none
    // The program's arguments, without the program name.
    std::vector<std::string> arguments;
};

// The key names of --keys: esc, n, p, f1..f12, shift-f1..shift-f4, left,
// right, enter, space, or one printable character. False for anything else.
bool parseKeyName(const std::string& name, uint8_t& ascii, uint8_t& scanCode);

// A time in seconds (decimal, fraction allowed, not negative) as master clock.
bool parseSeconds(const std::string& text, uint64_t& clock);

// orlo-render's command line without the program name: options, then "--"
// or the first argument that is not an option; the rest are the program's
// arguments. False with a message in error for anything it refuses.
bool parseRenderOptions(int argc, const char* const* argv, SessionOptions& options,
                        std::string& error);

// The text of orlo-render's options, for its usage message.
const char* renderUsage();

struct SessionHooks {
    // The program's standard output; default: the host's standard output.
    std::function<void(const std::string&)> console;
    // After power on and the card, before the program starts: the place to
    // set an idle hook, an audio sink, keys from the host.
    std::function<void(maui::Card&)> beforeRun;
    // After the program has ended, before the card goes away (the card
    // lives only while runSession runs).
    std::function<void(maui::Card&)> afterRun;
};

struct SessionResult {
    bool ran = true;  // false: an output file could not be opened, nothing ran
    int exitCode = 0;
    uint64_t endClock = 0;
    // Problems with the outputs (files that could not be written, snapshots
    // after the end of the run), one message per line; empty when none.
    std::string problems;
    bool outputFailed = false;  // an output file could not be written
};

// Powers a fresh machine on, puts the card on it, schedules the keys, the
// snapshots and the closing Esc, writes trace and audio while the program
// runs from its load state, and ends the audio at the final clock. The
// machine is left as the program left it (for the exit screen) until the
// next power on.
SessionResult runSession(const SessionOptions& options, const SessionHooks& hooks = {});

}  // namespace host
