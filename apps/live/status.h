// The status line that orlo shows beside the player's screen: which file of
// how many, where the song is and its whole length, and the states of the
// output (paused, muted, its volume, no sound device) and of repeat; after
// a volume key, the volume in any case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace live {

struct Status {
    size_t file = 1;  // counted from 1
    size_t files = 1;
    uint64_t elapsedClock = 0;             // the song's position, master clock from its start
    std::optional<uint64_t> totalClock;    // the song's length, as a render plays it
    bool paused = false;
    bool muted = false;
    int volumePercent = 100;
    bool noAudio = false;
    int repeats = 0;  // the file plays again this many times; -1 until repeat is turned off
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
    if (status.repeats < 0) items.emplace_back("repeat");
    else if (status.repeats > 0) items.push_back("repeat " + std::to_string(status.repeats));
    if (!status.note.empty()) items.push_back(status.note);
    items.emplace_back("h: keys");
    return items;
}

// Columns of a UTF-8 text, one for each character.
inline size_t textColumns(const std::string& text) {
    size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// The first characters of a UTF-8 text, as many as fit in the columns.
inline std::string leadingColumns(const std::string& text, size_t width) {
    size_t end = 0;
    for (size_t shown = 0; end < text.size() && shown < width; ++shown) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return text.substr(0, end);
}

// What the status line of a terminal smaller than the player's screen adds
// to the status: the song's name and position while the screen's own are
// out of view (empty otherwise), and the view keys that move the view.
struct ViewExtras {
    std::string name;
    std::string position;
    std::string hint, shortHint;
};

// The status and the extras in one line of at most the given columns, in
// the order file, time, name, position, states, hint, key list, message.
// What does not fit is shortened, the least needed first: the key list's
// reminder goes, then "file 2 of 5" becomes "2/5", the time loses its
// blanks, the hint becomes its short form, the items are set one blank
// apart, the file goes, the states take their short forms ("40%" for the
// volume, nothing for no sound device), the length goes, the position loses
// its label, the hint goes, and last the message and then the name are cut.
inline std::string compactStatus(const Status& status, const ViewExtras& extras, size_t width) {
    struct Part {
        std::vector<std::string> forms;  // fullest first; "" leaves it out
        size_t form = 0;
        const std::string& text() const { return forms[form]; }
        void shorten() {
            if (form + 1 < forms.size()) ++form;
        }
    };
    const std::string file = std::to_string(status.file), files = std::to_string(status.files);
    const std::string elapsed = clockText(status.elapsedClock);
    std::vector<std::string> timeForms{elapsed};
    if (status.totalClock) {
        const std::string total = clockText(*status.totalClock);
        timeForms = {elapsed + " / " + total, elapsed + "/" + total, elapsed};
    }
    std::vector<std::string> states = statusItems(status);
    states.erase(states.begin(), states.begin() + 2);  // file and time
    states.pop_back();                                  // the key list's reminder
    if (!status.note.empty()) states.pop_back();
    std::string stateText, shortStates;
    for (const std::string& state : states) stateText += (stateText.empty() ? "" : " ") + state;
    // Short: the volume as a bare percentage, and no sound device left to
    // the message that said so when the run began.
    const std::string percent = std::to_string(status.volumePercent) + "%";
    auto addShort = [&shortStates](const std::string& state) {
        shortStates += (shortStates.empty() ? "" : " ") + state;
    };
    if (status.paused) addShort("paused");
    if (status.volumeKey || !status.noAudio) {
        if (status.muted)
            addShort("muted");
        else if (status.volumeKey || status.volumePercent != 100)
            addShort(percent);
    }
    if (status.repeats != 0) addShort("rep");

    enum { File, Time, Name, Position, States, Hint, Keys, Note, PartCount };
    std::vector<Part> parts(PartCount);
    parts[File].forms = {"file " + file + " of " + files, file + "/" + files, ""};
    parts[Time].forms = timeForms;
    parts[Name].forms = {extras.name};
    std::vector<std::string> positionForms{extras.position};
    if (extras.position.rfind("Ptrn:", 0) == 0) positionForms.push_back(extras.position.substr(5));
    parts[Position].forms = positionForms;
    parts[States].forms = {stateText, shortStates};
    parts[Hint].forms = {extras.hint, extras.shortHint, ""};
    parts[Keys].forms = {"h: keys", ""};
    parts[Note].forms = {status.note};

    std::string separator = "  ";
    auto line = [&] {
        std::string text;
        for (const Part& part : parts)
            if (!part.text().empty()) text += (text.empty() ? "" : separator) + part.text();
        return text;
    };
    auto fits = [&] { return textColumns(line()) <= width; };
    const int steps[] = {Keys, File, Time, Hint, -1, File, States, Time, Position, Hint};
    for (const int step : steps) {
        if (fits()) return line();
        if (step < 0)
            separator = " ";
        else
            parts[size_t(step)].shorten();
    }
    // Cut to fit: first the message, then the name, each kept only while a
    // few of its characters can show.
    constexpr size_t Shortest = 4;
    for (const int cut : {Note, Name}) {
        const size_t over = textColumns(line()) - std::min(textColumns(line()), width);
        if (over == 0) break;
        std::string& text = parts[size_t(cut)].forms[0];
        const size_t length = textColumns(text);
        text = length >= over + Shortest ? leadingColumns(text, length - over) : "";
        while (!text.empty() && text.back() == ' ') text.pop_back();
    }
    return leadingColumns(line(), width);
}

}  // namespace live
