// What a finished run of the player came to, for the commands' messages and
// exit status, judged from what the virtual PC saw: the exit code, the
// console text and whether the play loop ran.
#pragma once

#include <string>

#include "host/session.h"
#include "host/targets.h"

namespace host {

enum class RunOutcome {
    Played,     // at least one song played and the program ended normally
    Aborted,    // the program ended through its abort path (or refused its argument)
    NotPlayed,  // it ended normally without playing anything
};

struct RunVerdict {
    RunOutcome outcome = RunOutcome::Played;
    // Why it did not play, for "COMMAND: NAME: reason"; empty when it played.
    std::string reason;
};

// The formats the player plays, for messages.
extern const char* const PlayedFormats;

RunVerdict judgeRun(const Target& target, const SessionResult& result);

}  // namespace host
