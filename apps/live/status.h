// The status line that orlo shows beside the player's screen: which file of
// how many, the time played and the run's whole length, and the states of
// the output (paused, muted, its volume, no sound device); after a volume
// key, the volume in any case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "pc/machine.h"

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
    // Just after a volume key: the volume shows whatever it is, full and
    // without a sound device included.
    bool volumeKey = false;
    std::string note;  // a message to show for a while, empty when none
};

// mm:ss of a master-clock count, whole seconds (minutes beyond 59 go on).
inline std::string clockText(uint64_t clock) {
    const uint64_t seconds = clock / pc::ClockRate;
    char text[32];
    std::snprintf(text, sizeof text, "%02llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
    return text;
}

// The status as separate items, in the order shown: "file 2 of 5",
// "00:41 / 03:10", then the states that hold, and a reminder of the key list.
inline std::vector<std::string> statusItems(const Status& status) {
    std::vector<std::string> items;
    items.push_back("file " + std::to_string(status.file) + " of " + std::to_string(status.files));
    std::string time = clockText(status.elapsedClock);
    if (status.totalClock) time += " / " + clockText(*status.totalClock);
    items.push_back(time);
    if (status.paused) items.emplace_back("paused");
    if (status.volumeKey) {
        std::string volume =
            status.muted ? "muted" : "volume " + std::to_string(status.volumePercent) + "%";
        if (status.noAudio) volume += " (no audio)";
        items.push_back(volume);
    } else if (status.noAudio) {
        items.emplace_back("no audio");
    } else if (status.muted) {
        items.emplace_back("muted");
    } else if (status.volumePercent != 100) {
        items.push_back("volume " + std::to_string(status.volumePercent) + "%");
    }
    if (!status.note.empty()) items.push_back(status.note);
    items.emplace_back("h: keys");
    return items;
}

}  // namespace live
