/*
 * Turns the state of a live run into short texts for display. statusItems() puts the items in a
 * fixed order and uses clockText() for both times; neither keeps any state.
 */
#include "live/status.h"

#include <cstdio>

#include "pc/machine.h"

namespace live {

std::string clockText(uint64_t clock) {
    // Division drops the part second: 3725.9 seconds of clock give 62:05.
    const uint64_t seconds = clock / pc::ClockRate;
    char text[32];
    std::snprintf(text, sizeof text, "%02llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
    return text;
}

std::vector<std::string> statusItems(const Status& status) {
    std::vector<std::string> items;
    items.push_back("file " + std::to_string(status.file) + " of " + std::to_string(status.files));
    std::string time = clockText(status.elapsedClock);
    if (status.totalClock) time += " / " + clockText(*status.totalClock);
    items.push_back(time);
    if (status.paused) items.emplace_back("paused");
    // At most one sound item appears: a missing device hides muting, muting hides the volume, and
    // a volume of 100 shows nothing.
    if (status.noAudio) {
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
