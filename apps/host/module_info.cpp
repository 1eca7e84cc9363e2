/*
 * Gathers the facts of a module by running it in a session, then writes them as plain text or as
 * one line of JSON. runForFacts hooks into the session's idle calls, where readSong takes the
 * facts once from the text page and the program's own song records, and lets the run go on so that
 * its key polls give the song's length. The page and the records are global state, so readSong
 * describes whatever song they hold at that moment. Both formatters work from the resulting
 * ModuleFacts alone; runForFacts leaves its file name unset, so the caller fills that in first.
 */
#include "host/module_info.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "host/screen_view.h"
#include "host/targets.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "playback/playback.h"
#include "song/song.h"

namespace host {

namespace {

constexpr int PageColumns = 80;
constexpr int PageRows = 50;
// Where the program lays its song out: the panel's fields, the numbers at
// the top right, the instrument list and, right of it below the channels,
// its notes.
constexpr int FieldColumn = 9;
// Exclusive end of the fields: a field from column 9 is 30 - 9 = 21 cells wide, so the rule itself
// is never read.
constexpr int FieldEnd = 30;  // the vertical rule
constexpr int FormatRow = 4, NameRow = 5, TrackerRow = 6;
constexpr int NameWidth = 20;
constexpr int CountsRow = 0, OrdersColumn = 59, PatternsColumn = 68;
constexpr int FirstInstrumentRow = 9, InstrumentNameColumn = 3, InstrumentNameWidth = 22;
constexpr int NotesColumn = 49, FirstNotesRow = 20;

// Each cell takes two bytes, the character first, hence the factor 2: column 9 of row 4 is byte (4
// * 80 + 9) * 2 = 658. Nothing checks the bounds, so callers must stay inside the page.
uint8_t pageByte(int column, int row) { return textMemory()[(row * PageColumns + column) * 2]; }

std::string trimmedEnd(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Characters as the screen shows them: code page 437 in UTF-8, character 0
// as a blank, trailing blanks removed.
std::string shownText(const char* bytes, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += cellText(uint8_t(bytes[i]));
    return trimmedEnd(text);
}

// The buffer holds one row, so width may be at most 80, and column + width must not pass the row's
// end or the text would run on into the next row.
std::string pageText(int column, int row, int width) {
    char bytes[PageColumns];
    for (int i = 0; i < width; ++i) bytes[i] = char(pageByte(column + i, row));
    return shownText(bytes, size_t(width));
}

// A number the panel shows right-aligned in `width` cells; the records'
// value where the field holds none.
unsigned pageNumber(int column, int row, int width, unsigned otherwise) {
    // Blanks and zero bytes may only lead. In three cells " 12" gives 12, while "12 ", "1x2" and
    // an empty field all give the fallback.
    unsigned value = 0;
    bool digits = false;
    for (int i = 0; i < width; ++i) {
        const uint8_t c = pageByte(column + i, row);
        if (c >= '0' && c <= '9') {
            value = value * 10 + unsigned(c - '0');
            digits = true;
        } else if (digits || (c != ' ' && c != 0)) {
            return otherwise;
        }
    }
    return digits ? value : otherwise;
}

// The instrument's row of the list, when the program wrote one (it lists
// those with samples above the page's last row): its number leads it.
bool listed(uint16_t index) {
    // The index counts from 0 and the shown number from 1: index 4 is looked for in row 13 as
    // "05". Rows 9 to 48 can hold the list, so from index 40 on the answer is false without a look
    // at the page.
    const int row = FirstInstrumentRow + index;
    if (row >= PageRows - 1) return false;
    const unsigned number = (index + 1) % 100;
    return pageByte(0, row) == '0' + number / 10 && pageByte(1, row) == '0' + number % 10;
}

// Needs currentSong to be set, which the hook in runForFacts checks before the call.
ModuleFacts readSong() {
    const Song& song = *currentSong;
    ModuleFacts facts;
    facts.format = pageText(FieldColumn, FormatRow, FieldEnd - FieldColumn);
    facts.name = pageText(FieldColumn, NameRow, NameWidth);
    facts.tracker = pageText(FieldColumn, TrackerRow, FieldEnd - FieldColumn);
    facts.orders = pageNumber(OrdersColumn, CountsRow, 3, song.songLength);
    facts.patterns = pageNumber(PatternsColumn, CountsRow, 3, song.patternCount);
    facts.channels = song.channelCount;
    facts.speed = song.initialSpeed;
    facts.bpm = song.initialBpm;

    const bool mod = (PlayerFlags & ModFile) != 0;
    for (uint16_t i = 0; i < song.instrumentCount; ++i) {
        const Instrument& instrument = instrumentTable[i];
        InstrumentFacts entry;
        entry.number = unsigned(i) + 1;
        // The list's row is preferred as the name the program really shows; an instrument without
        // a row takes the name from its record.
        entry.name = listed(i) ? pageText(InstrumentNameColumn, FirstInstrumentRow + i, InstrumentNameWidth)
                               : shownText(instrument.name, sizeof instrument.name);
        const Sample* sample = instrument.details != nullptr ? instrument.details->firstSample : nullptr;
        // Two limits end the walk, the instrument's sample count and the end of the linked list,
        // so a count larger than the chain does not follow a null pointer. An instrument without
        // details gets no samples.
        for (uint16_t k = 0; k < instrument.sampleCount && sample != nullptr; ++k, sample = sample->next) {
            // The type's 0x10 bit marks 16-bit data only outside ModFile songs; with that flag
            // set, samples are reported as 8-bit whatever the bit says.
            const bool sixteen = !mod && (sample->type & 0x10) != 0;
            entry.samples.push_back({shownText(sample->name, sizeof sample->name), sample->length,
                                     uint8_t(sixteen ? 16 : 8)});
        }
        facts.instruments.push_back(std::move(entry));
    }

    // Lines end with CR (or LF); the text ends at its first NUL.
    std::string line;
    for (uint16_t i = 0; i < itMessageLength && itMessage[i] != 0; ++i) {
        if (itMessage[i] == '\r' || itMessage[i] == '\n') {
            facts.message.push_back(shownText(line.data(), line.size()));
            line.clear();
        } else {
            line += itMessage[i];
        }
    }
    // The last line may lack a terminator, so what is left is added here. That can add an empty
    // line, also for an empty message; the loop below drops empty lines at the end but keeps those
    // in the middle.
    facts.message.push_back(shownText(line.data(), line.size()));
    while (!facts.message.empty() && facts.message.back().empty()) facts.message.pop_back();

    for (int row = FirstNotesRow; row < PageRows; ++row) {
        const std::string note = pageText(NotesColumn, row, PageColumns - NotesColumn);
        // pageText has already cut the trailing blanks, so a row without any other character is a
        // blank row and is skipped; other rows lose their indent.
        const size_t first = note.find_first_not_of(' ');
        if (first != std::string::npos) facts.notes.push_back(note.substr(first));
    }
    return facts;
}

std::string millisecondsText(uint64_t ms) {
    // The fraction is padded to three digits: 83456 becomes "83.456" and 5 becomes "0.005".
    char text[40];
    std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(ms / 1000),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

std::string joinedNames(const std::vector<SampleFacts>& samples) {
    std::string text;
    for (const SampleFacts& sample : samples) {
        if (!text.empty()) text += ", ";
        text += sample.name.empty() ? "(no name)" : sample.name;
    }
    return text;
}

}  // namespace

// Rounds down to whole frames. The product is formed in 128 bits because a long run's clock times
// the output rate could overflow 64.
uint64_t framesAt(uint64_t clock) {
    return uint64_t(static_cast<unsigned __int128>(clock) * maui::OutputRate / pc::ClockRate);
}

// Adding half the divisor before dividing rounds to the nearest millisecond instead of down.
uint64_t millisecondsOf(uint64_t clocks) {
    return uint64_t((static_cast<unsigned __int128>(clocks) * 1000 + pc::ClockRate / 2) / pc::ClockRate);
}

uint64_t frameMilliseconds(uint64_t frames) { return (frames * 1000 + maui::OutputRate / 2) / maui::OutputRate; }

// The hook captures run and stopWanted by reference, which holds because it is used within
// runSession, before either goes out of scope. An empty stopWanted is allowed and never stops the
// run.
FactsRun runForFacts(const SessionOptions& options, const std::function<bool()>& stopWanted) {
    FactsRun run;
    SessionHooks hooks;
    hooks.console = [](const std::string&) {};
    // The first idle of a song set up for playing comes before its first
    // tick: the panel and the list are drawn, nothing has played yet.
    hooks.stopWanted = [&run, &stopWanted] {
        // Idle calls repeat throughout the run, so run.read keeps the first reading; a later one
        // would find the page and records changed by playing.
        if (!run.read && channelStates != nullptr && currentSong != nullptr) {
            run.facts = readSong();
            run.read = true;
        }
        return stopWanted && stopWanted();
    };
    run.result = runSession(options, hooks);
    const SessionResult& result = run.result;
    // Set after the session because the hook replaces run.facts as a whole and would wipe anything
    // stored earlier. Without a limit it is 0.
    run.facts.limitClock = options.escClock.value_or(0);
    // A length counts only when the song was read, the run exited with 0, keys were polled at
    // least once, and neither the limit nor an interruption cut it short. Otherwise songClocks and
    // renderFrames are not set here.
    run.facts.ends = run.read && result.exitCode == 0 && result.keyPolls.count > 0 && !result.limitReached &&
                     !result.interrupted;
    if (run.facts.ends) {
        run.facts.songClocks = result.keyPolls.lastClock - result.keyPolls.firstClock;
        // A song that ended on its first tick starts there.
        const uint64_t sounds = result.keyPolls.count >= 2 ? result.keyPolls.secondClock : result.keyPolls.firstClock;
        // Each end is turned into frames before subtracting, so the result matches positions on
        // the output's frame grid. At 10 clocks a frame, clocks 9 to 11 give 1 - 0 = 1 frame,
        // where converting the difference of 2 would give 0.
        run.facts.renderFrames = framesAt(result.endClock) - framesAt(sounds);
    }
    return run;
}

std::string factsText(const ModuleFacts& facts) {
    std::string text;
    // Labels are padded to 12 columns, and an empty label lines a continuation up under the value
    // above. Trimming afterwards leaves no trailing blanks when a value is empty.
    const auto line = [&text](const char* label, const std::string& value) {
        char head[16];
        std::snprintf(head, sizeof head, "%-12s", label);
        text += trimmedEnd(head + value) + "\n";
    };
    line("File", shownName(facts.file));
    line("Format", facts.format);
    line("Tracker", facts.tracker);
    line("Name", facts.name);
    line("Channels", std::to_string(facts.channels));
    line("Orders", std::to_string(facts.orders));
    line("Patterns", std::to_string(facts.patterns));
    line("Speed", std::to_string(facts.speed) + " at " + std::to_string(facts.bpm) + " BPM");
    line("Instruments", std::to_string(facts.instruments.size()));
    for (const InstrumentFacts& instrument : facts.instruments) {
        const std::vector<SampleFacts>& samples = instrument.samples;
        const bool sampleNamed = samples.size() == 1 && !samples[0].name.empty();
        // Instruments with neither name nor samples are left out here though the count above
        // includes them, so fewer entries than that count may follow. The JSON keeps them.
        if (instrument.name.empty() && samples.empty()) continue;
        char number[8];
        std::snprintf(number, sizeof number, "%02u", instrument.number);
        std::string entry = std::string(number) + (instrument.name.empty() ? "" : " " + instrument.name);
        if (samples.size() > 1)
            entry += " (" + std::to_string(samples.size()) + " samples: " + joinedNames(samples) + ")";
        else if (sampleNamed)
            entry += " (sample: " + samples[0].name + ")";
        else if (samples.empty())
            entry += " (no sample)";
        line("", entry);
    }
    for (size_t i = 0; i < facts.notes.size(); ++i) line(i == 0 ? "Notes" : "", facts.notes[i]);
    for (size_t i = 0; i < facts.message.size(); ++i) line(i == 0 ? "Message" : "", facts.message[i]);
    if (facts.ends)
        line("Length", millisecondsText(millisecondsOf(facts.songClocks)) + " s (a --trim-start render: " +
                           millisecondsText(frameMilliseconds(facts.renderFrames)) + " s)");
    else
        line("Length", "not ended at the run's limit of " + millisecondsText(millisecondsOf(facts.limitClock)) +
                           " s of virtual time");
    return text;
}

std::string factsJson(const ModuleFacts& facts) {
    // The ordered type writes keys in the order they are added, so the order of these statements
    // is the order of the output.
    nlohmann::ordered_json json;
    json["file"] = shownName(facts.file);
    json["format"] = facts.format;
    json["tracker"] = facts.tracker;
    json["name"] = facts.name;
    json["channels"] = facts.channels;
    json["orders"] = facts.orders;
    json["patterns"] = facts.patterns;
    json["speed"] = facts.speed;
    json["bpm"] = facts.bpm;
    nlohmann::ordered_json instruments = nlohmann::ordered_json::array();
    for (const InstrumentFacts& instrument : facts.instruments) {
        nlohmann::ordered_json samples = nlohmann::ordered_json::array();
        for (const SampleFacts& sample : instrument.samples)
            samples.push_back({{"name", sample.name}, {"bytes", sample.bytes}, {"bits", sample.bits}});
        instruments.push_back({{"number", instrument.number}, {"name", instrument.name}, {"samples", samples}});
    }
    json["instruments"] = instruments;
    json["notes"] = facts.notes;
    json["message"] = facts.message;
    json["ends"] = facts.ends;
    // The lengths are null when the song did not end, so a reader can tell an unknown length from
    // a length of 0.
    const auto seconds = [&facts](uint64_t ms) {
        return facts.ends ? nlohmann::ordered_json(double(ms) / 1000) : nlohmann::ordered_json(nullptr);
    };
    json["seconds"] = seconds(millisecondsOf(facts.songClocks));
    json["render_seconds"] = seconds(frameMilliseconds(facts.renderFrames));
    json["limit_seconds"] = double(millisecondsOf(facts.limitClock)) / 1000;
    // An indent of -1 keeps the object on one line, as JSON Lines requires. The replace handler
    // puts a substitute character for invalid UTF-8, for instance in a file name, where the
    // default would throw.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace host
