// The status line that orlo shows beside the player's screen: which file of
// how many, the time played and the run's whole length, and the states of
// the output (paused, muted, its volume, no sound device).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace live {

struct Status {
    size_t file = 1;  // counted from 1
    size_t files = 1;
    uint64_t elapsedClock = 0;             // master clock of the live run
    std::optional<uint64_t> totalClock;    // where the same run ends in virtual time
    bool paused = false;
    bool muted = false;
    int volumePercent = 100;
    bool noAudio = false;
    std::string note;  // a message to show for a while, empty when none
};

// mm:ss of a master-clock count, whole seconds (minutes beyond 59 go on).
std::string clockText(uint64_t clock);

// The status as separate items, in the order shown: "file 2 of 5",
// "00:41 / 03:10", then the states that hold, and a reminder of the key list.
std::vector<std::string> statusItems(const Status& status);

}  // namespace live
