// The length of each run, known before it is played: a child process runs
// the same program on each run's settings in virtual time, with no sound and
// no pacing, and reports where each run's song starts, the order positions
// it plays and where the run ends. It works while the live runs start, so
// the screen never waits for it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/session.h"

namespace live {

// The song's order position from this master clock on.
struct OrderVisit {
    uint64_t clock;
    uint16_t order;
};

// What the child found for one run played without keys.
struct RunTimeline {
    std::optional<uint64_t> songStart;  // where the song's first row sounds
    std::optional<uint64_t> end;        // where the run ends; none beyond the limit
    std::vector<OrderVisit> visits;     // in the order played
    bool complete = false;              // all of it is reported
};

class RunLengths {
public:
    // Starts the child for these runs (an empty one is not measured); call
    // before any thread or device is started. Without a child (fork failed)
    // no length is ever known.
    void start(std::vector<std::optional<host::SessionOptions>> runs);
    // Takes what the child has reported so far, without waiting.
    void poll();
    // The master clock at which run i ends; nothing while it is not known
    // yet, or when the run does not end by itself within the limit.
    std::optional<uint64_t> length(size_t i) const;
    // All the child reported of run i so far.
    const RunTimeline& timeline(size_t i) const;
    // Ends the child if it is still working.
    void stop();

private:
    pid_t child_ = -1;
    int pipe_ = -1;
    std::string partial_;
    std::vector<RunTimeline> timelines_;
};

// The longest run measured; a song that goes on for ever is given up there.
constexpr uint64_t LengthLimitSeconds = 1200;

// The song's first sound in a run: the second tick of its play loop, where
// a tick's notes sent at the start of the next are heard (as a render with
// the start trimmed begins); nothing before that.
std::optional<uint64_t> songStartClock();

// The order position the program plays; nothing while no song is set up.
std::optional<uint16_t> playedOrder();

}  // namespace live
