/*
 * Turns the arguments of the commands orlo-render and orlo, with an optional configuration file,
 * into a filled command structure, or into an outcome with a text and an exit status. Each command
 * declares its options on a CLI11 app that keeps most values as strings; runParser runs the parse,
 * and the convert functions then check the strings and word the errors. During the parse
 * CommandConfig checks the configuration file and notes in a shared ConfigState which options it
 * set and on which line. refusedValue uses these notes to blame a bad value on the file's line or
 * on the command line.
 */
#include "host/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>

#include "card/card.h"
#include "host/names.h"
#include "host/targets.h"
#include "pc/machine.h"

namespace host {

namespace {

// The message for --card-memory spells this out as 268435455, so the two must change together.
constexpr uint32_t MaxCardMemory = (1u << 28) - 1;  // the free-memory reply has 28 bits

// ascii is 0 for a key without a character, such as a cursor or function key; scanCode alone tells
// these apart.
struct NamedKey {
    const char* name;
    uint8_t ascii;
    uint8_t scanCode;
};

// The names must be lower case: parseKeyName lowers the text it is given before comparing, so an
// entry with a capital would never match.
constexpr NamedKey NamedKeys[] = {
    {"esc", 27, 1},        {"enter", 13, 28},     {"space", 32, 57},
    {"n", 'n', 49},        {"p", 'p', 25},        {"left", 0, 75},
    {"right", 0, 77},      {"f1", 0, 59},         {"f2", 0, 60},
    {"f3", 0, 61},         {"f4", 0, 62},         {"f5", 0, 63},
    {"f6", 0, 64},         {"f7", 0, 65},         {"f8", 0, 66},
    {"f9", 0, 67},         {"f10", 0, 68},        {"f11", 0, 133},
    {"f12", 0, 134},       {"shift-f1", 0, 84},   {"shift-f2", 0, 85},
    {"shift-f3", 0, 86},   {"shift-f4", 0, 87},
};

constexpr const char* FormatsText =
    "ORLO plays MOD files with 31 samples and 1 to 32 channels (tags M.K., FLT4,\n"
    "FLT8, 1CHN to 9CHN, 10CH to 32CH, TDZ1 to TDZ9, CD81, OCTA, OKTA), old MOD\n"
    "files with 15 samples and no tag (4 channels), Extended Modules (XM),\n"
    "Scream Tracker 3 modules (S3M) and Impulse Tracker modules (IT).\n";

constexpr const char* FilesText =
    "Each FILE is played in its own run of the player, in the order given. A folder\n"
    "plays the .mod, .xm, .s3m and .it files in it in name order. A quoted DOS\n"
    "wildcard ('music/*.MOD') plays every match in one run; a name without\n"
    "extension ('music/song') plays the first playable file of that name. A\n"
    "playlist (.m3u, .m3u8, .pls) plays its entries as FILEs, relative to its own\n"
    "folder.\n";

constexpr const char* EnhancedText =
    "Enhanced mode: play XM envelopes, key-off, fadeout,\n"
    "auto-vibrato, every sample of an instrument, pattern\n"
    "loops and note cut, and the formats' own pitch, tick\n"
    "length and volume law; without it songs play as the\n"
    "player has always played them";

constexpr const char* ShuffleText = "Play the files in a random order";

constexpr const char* NoEnhancedText = "Not the enhanced mode, also where the configuration\nfile turns it on";

constexpr const char* ExitText =
    "Exit status: 0 when every file played, 1 when any did not (messages on stderr\n"
    "name it), 2 for a usage error.\n";

// Takes digits and nothing else: no sign, space or prefix. The limit itself is allowed, and value
// is written only on success, so callers must not read it after a refusal.
bool parseUnsigned(const std::string& text, int base, uint64_t limit, uint64_t& value) {
    if (text.empty()) return false;
    uint64_t result = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        if (digit >= base) return false;
        result = result * uint64_t(base) + uint64_t(digit);
        // Checked after each digit, so result is never above limit before the next multiplication
        // and cannot overflow with the limits used here. With limit 200, "2000" passes as 2, 20
        // and 200 and is refused at 2000.
        if (result > limit) return false;
    }
    value = result;
    return true;
}

// "SECONDS:REST", split at the first colon.
bool splitTimed(const std::string& text, uint64_t& clock, std::string& rest) {
    // Later colons belong to the rest, so "1::" is the colon key at one second and a snapshot's
    // file name may hold colons. The rest may come out empty; what that means is left to the
    // callers.
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    if (!parseSeconds(text.substr(0, colon), clock)) return false;
    rest = text.substr(colon + 1);
    return true;
}

// Appends to keys, so several --keys lists add up. After a bad item the keys before it stay in the
// vector, but the caller gives up the whole command then.
bool parseKeyList(const std::string& list, std::vector<ScriptedKey>& keys, std::string& error) {
    size_t begin = 0;
    // With <= an empty list, or one that ends in a comma, still yields a last empty item, which is
    // refused: "1:n," fails with an empty key in the message.
    while (begin <= list.size()) {
        // For "1:,,2:n" the first comma found follows the colon, so the search moves on to the
        // second one. The items are then "1:," and "2:n".
        size_t end = list.find(',', begin);
        // A lone "," is the comma key when it stands after the colon.
        if (end != std::string::npos && end > 0 && list[end - 1] == ':') end = list.find(',', end + 1);
        const std::string item = list.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        uint64_t clock;
        std::string name;
        ScriptedKey key{};
        if (!splitTimed(item, clock, name) || !parseKeyName(name, key.ascii, key.scanCode)) {
            error = "bad key '" + item + "' in --keys (expected SECONDS:KEY)";
            return false;
        }
        key.clock = clock;
        keys.push_back(key);
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return true;
}

// Three parts of one or two digits each: "7:05:09" gives 7 * 3600 + 5 * 60 + 9 = 25509. All three
// are required, and seconds is written only when they are in range.
bool parseTimeOfDay(const std::string& text, uint32_t& seconds) {
    uint64_t parts[3];
    size_t begin = 0;
    for (int i = 0; i < 3; ++i) {
        // The third part runs to the end of the text, so a further colon lands in it and is
        // refused as a character that is no digit.
        const size_t end = i < 2 ? text.find(':', begin) : text.size();
        if (end == std::string::npos) return false;
        const std::string part = text.substr(begin, end - begin);
        if (part.size() > 2 || !parseUnsigned(part, 10, 99, parts[i])) return false;
        begin = end + 1;
    }
    if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return false;
    seconds = uint32_t(parts[0] * 3600 + parts[1] * 60 + parts[2]);
    return true;
}

// A decimal number with an optional sign and fraction, as people write
// decibels (no exponent, no hexadecimal, no infinity).
bool parseDecimal(const std::string& text, double& value) {
    // Checks the whole shape first and leaves only the conversion to from_chars. "-3.5", "+6" and
    // ".5" pass; an empty text, "-", "5." and "1e3" do not.
    size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    const size_t digitsFrom = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    const size_t wholeDigits = i - digitsFrom;
    if (i < text.size() && text[i] == '.') {
        const size_t fractionFrom = ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        if (i == fractionFrom) return false;
    } else if (wholeDigits == 0) {
        return false;
    }
    if (i != text.size() || text.size() > 32) return false;
    // from_chars takes a minus but no plus, so a plus is stepped over. Unlike strtod it does not
    // depend on the locale, so the fraction is marked by a point everywhere.
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    return std::from_chars(first, text.data() + text.size(), value).ec == std::errc();
}

// The options both commands have for the card's output.
struct SoundValues {
    // Optional, so that an option not given can be told from one given as an empty text, which is
    // refused.
    std::optional<std::string> gain, separation, interpolation;
};

void addSoundOptions(CLI::App& app, SoundValues& values) {
    app.add_option("--gain", values.gain,
                   "The output's gain in decibels, -60 to 24, fraction\n"
                   "allowed (0); louder samples saturate at 16 bits")
        ->type_name("DB");
    app.add_option("--stereo-separation", values.separation,
                   "The stereo width in percent: 0 mono, 100 as the\ncard mixes (the default), up to 200")
        ->type_name("PERCENT");
    app.add_option("--interpolation", values.interpolation,
                   "How voices read between a sample's frames: none\n"
                   "(the frame itself), linear (the default) or cubic")
        ->type_name("MODE");
}

// Touches only the settings whose option was given, so the card keeps its defaults for the rest.
// The first bad value ends the work; settings converted before it stay changed, and both callers
// then give up the command.
bool convertSound(const SoundValues& values, maui::Settings& card, std::string& error) {
    if (values.gain) {
        double decibels = 0;
        // Both limits are allowed. The message states them in figures, so it must follow a change
        // of the two constants.
        if (values.gain->empty() || !parseDecimal(*values.gain, decibels) || decibels < MinGainDecibels ||
            decibels > MaxGainDecibels) {
            error = "bad gain '" + *values.gain + "' for --gain (decibels, -60 to 24)";
            return false;
        }
        card.gainDecibels = decibels == 0 ? 0.0 : decibels;  // -0 is no gain either
    }
    if (values.separation) {
        uint64_t percent;
        if (!parseUnsigned(*values.separation, 10, MaxStereoSeparation, percent)) {
            error = "bad separation '" + *values.separation + "' for --stereo-separation (percent, 0 to 200)";
            return false;
        }
        card.stereoSeparation = int(percent);
    }
    if (values.interpolation) {
        // The names are in lower case because the given text is lowered before the comparison:
        // "Cubic" is accepted too.
        constexpr std::pair<const char*, maui::Interpolation> Modes[] = {
            {"none", maui::Interpolation::Nearest},
            {"linear", maui::Interpolation::Linear},
            {"cubic", maui::Interpolation::Cubic},
        };
        const auto* mode = std::find_if(std::begin(Modes), std::end(Modes), [&values](const auto& m) {
            return lowerCase(*values.interpolation) == m.first;
        });
        if (mode == std::end(Modes)) {
            error = "bad mode '" + *values.interpolation + "' for --interpolation (none, linear or cubic)";
            return false;
        }
        card.interpolation = mode->second;
    }
    return true;
}

// The options both commands have for the stretch of each run and its
// repeats.
struct TimelineValues {
    std::optional<std::string> start, end, repeat;
};

// The text for --repeat comes from the caller because only the live command takes -1.
void addTimelineOptions(CLI::App& app, TimelineValues& values, const char* repeatText) {
    app.add_option("--start", values.start,
                   "Start each file's song at TIME (seconds, M:SS or\nH:MM:SS, fraction allowed) from "
                   "its start")
        ->type_name("TIME");
    app.add_option("--end", values.end, "End each file's run at TIME from its song's start")
        ->type_name("TIME");
    app.add_option("--repeat", values.repeat, repeatText)->type_name("N");
}

// forever: whether -1 (for ever) is a count the command takes.
bool convertTimeline(const TimelineValues& values, bool forever, std::optional<uint64_t>& start,
                     std::optional<uint64_t>& end, int& repeats, std::string& error) {
    // Each tuple ties an option's text to its name and its target, so one body serves both and the
    // message names the right option. An option not given leaves its target alone.
    for (const auto& [value, option, target] :
         {std::tuple{&values.start, "--start", &start}, std::tuple{&values.end, "--end", &end}}) {
        if (!*value) continue;
        uint64_t clock;
        if (!parseTime(**value, clock)) {
            error = "bad time '" + **value + "' for " + option + " (seconds, M:SS or H:MM:SS, fraction allowed)";
            return false;
        }
        *target = clock;
    }
    // Compares clocks, not texts: "1:30" and "90" are equal and therefore refused. The message
    // reads both texts, so start and end must be empty when they are passed in; otherwise one
    // could be set without its text.
    if (start && end && *end <= *start) {
        error = "--end " + *values.end + " is not after --start " + *values.start;
        return false;
    }
    if (values.repeat) {
        const std::string& text = *values.repeat;
        uint64_t count = 0;
        // Compared as text, since parseUnsigned takes no sign. Another negative number therefore
        // ends in the message about a bad count. Without the option repeats keeps the caller's
        // value.
        if (text == "-1" && forever) {
            repeats = -1;
        } else if (text == "-1") {
            error = "--repeat -1 repeats for ever, and a render must end";
            return false;
        } else if (!parseUnsigned(text, 10, 1000000, count)) {
            error = "bad count '" + text + "' for --repeat (how many more times" +
                    (forever ? std::string(", -1 for ever)") : std::string(")"));
            return false;
        } else {
            repeats = int(count);
        }
    }
    return true;
}

// The configuration file as messages name it: the given name, or the
// default place with the home folder as "~".
std::string shownConfigFile(const CLI::Option* file) {
    if (file->count() > 0) return file->as<std::string>();
    const std::string path = file->get_default_str();
    const char* home = std::getenv("HOME");
    // With HOME "/home/u/" the slash is cut off, and "/home/u/.config/orlo/config" shows as
    // "~/.config/orlo/config". A HOME of "/" is left out of this, since it would fit any absolute
    // path.
    std::string prefix = home != nullptr ? home : "";
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    // The added slash keeps a home of "/home/u" from matching a path under "/home/user".
    if (prefix.size() > 1 && path.rfind(prefix + "/", 0) == 0) return "~" + path.substr(prefix.size());
    return path;
}

// What the configuration file gave one parse: the options whose values came
// from it, each with its line, so that a refused value names the line.
struct FileSetting {
    std::string option;  // "--seconds"
    size_t line;
};

// CommandConfig fills this in the middle of CLI11's parse through a reference, so it must outlive
// the parse. Afterwards runParser, refuseWithInfo and refusedValue read it to decide whether the
// file or the command line is to blame.
struct ConfigState {
    std::string shown;  // the file as messages name it
    // Set as soon as the reader is handed the file, even if its content is then ignored. While it
    // is false, runParser finds out whether a default file is there but could not be opened.
    bool read = false;
    // Holds only settings passed on to CLI11: one overridden by the command line, or a flag set to
    // false, is not listed.
    std::vector<FileSetting> applied;
    std::string error;  // the whole message for a bad line
};

bool validKey(const std::string& key) {
    if (key.empty()) return false;
    // The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
    return std::all_of(key.begin(), key.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
}

// One setting of the file as its lines give it: the section it stands in
// and its key, split at dots as CLI11 splits them.
struct KeyLine {
    std::vector<std::string> path;
    size_t line;
    // Set once an item has claimed the line, so that a later item with the same path gets the
    // lines after it.
    bool matched = false;
};

// Keys that would choose another file, or end the command before any run.
bool onCommandLineOnly(const std::string& name) {
    return name == "help" || name == "version" || name == "config" || name == "no-config";
}

// Trims each part. An empty text gives no parts, and a dot at the end adds no empty one, because
// getline reports nothing after the last separator.
std::vector<std::string> splitDots(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, '.');) parts.push_back(trimmed(part));
    return parts;
}

// The configuration file read by CLI11's TOML reader, then checked against
// the command's own options: the lines are scanned here as the reader reads
// them, to tell each setting's line number.
class CommandConfig : public CLI::ConfigTOML {
public:
    CommandConfig(CLI::App& app, std::string command, std::string otherCommand,
                  std::vector<std::string> (*otherNames)(), ConfigState& state)
        : app_(app), command_(std::move(command)), otherCommand_(std::move(otherCommand)),
          otherNames_(otherNames), state_(state) {}

    // CLI11 calls this during the parse, after it has collected the command line's options, which
    // is why their counts can be asked here. The items returned are then applied to the app as if
    // they came from a plain file.
    std::vector<CLI::ConfigItem> from_config(std::istream& input) const override {
        // Read as a whole because it is gone through twice: by scan for the line numbers, and by
        // CLI11's reader, whose items carry none.
        const std::string text{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
        state_.read = true;
        state_.shown = shownConfigFile(app_.get_config_ptr());
        // Help and version are shown whatever the file holds; with
        // --no-config too, --config is refused unread.
        for (const char* name : {"--help", "--version", "--no-config"})
            if (const CLI::Option* option = app_.get_option_no_throw(name); option && option->count() > 0) return {};
        // Goes before CLI11's reader, so that a malformed line is refused here with its number.
        std::vector<KeyLine> keys = scan(text);
        std::istringstream again(text);
        std::vector<CLI::ConfigItem> items = CLI::ConfigTOML::from_config(again);
        return settings(items, keys);
    }

private:
    // The message is stored before the throw because runParser shows the stored text, complete
    // with file and line, in place of the exception's.
    [[noreturn]] void refuse(size_t line, const std::string& reason) const {
        state_.error = message(command_, state_.shown + ":" + std::to_string(line), reason);
        throw CLI::ConfigError(state_.error);
    }

    // Every line's key, with the section it stands in; a line that is neither
    // a setting, a section, a comment nor empty is refused.
    std::vector<KeyLine> scan(const std::string& text) const {
        std::vector<KeyLine> keys;
        std::vector<std::string> section;
        std::istringstream in(text);
        size_t number = 0;
        for (std::string raw; std::getline(in, raw);) {
            ++number;
            const std::string line = trimmed(raw);
            if (line.empty() || line[0] == '#' || line[0] == ';') continue;
            if (line.size() >= 3 && line.front() == '[' && line.back() == ']') {
                std::string name = line.substr(1, line.size() - 2);
                // Accepts the double brackets of a TOML table array as well and takes the name
                // inside them.
                if (name.size() > 1 && name.front() == '[' && name.back() == ']')
                    name = name.substr(1, name.size() - 2);
                if (!validKey(trimmed(name))) refuse(number, "cannot read this line (expected [SECTION])");
                // "[default]" leads back to the top of the file, whose settings have no section.
                section = lowerCase(name) == "default" ? std::vector<std::string>{} : splitDots(name);
                continue;
            }
            const size_t equals = line.find('=');
            std::string key = trimmed(line.substr(0, equals));
            if (key.size() >= 2 && (key.front() == '"' || key.front() == '\'') && key.back() == key.front() &&
                key.find('.') == std::string::npos)
                key = key.substr(1, key.size() - 2);
            // A line without "=" is a bare name, and a comment may follow it; the comment is cut
            // off before the name is checked.
            if (equals == std::string::npos) key = trimmed(key.substr(0, key.find('#')));
            if (line.size() < 3 || !validKey(key)) refuse(number, "cannot read this line (expected NAME = VALUE)");
            // Kept because an array may move number on: its setting is reported at the line it
            // starts on.
            const size_t first = number;
            if (equals != std::string::npos) {
                std::string value = trimmed(line.substr(equals + 1));
                value = trimmed(value.substr(0, value.find('#')));
                // An array may go on over the following lines, up to its ']'.
                if (value.size() > 1 && value.front() == '[') {
                    for (std::string more; value.back() != ']' && std::getline(in, more); ++number)
                        value += trimmed(more);
                }
            }
            // "gain = 3" under "[orlo]" gives the path orlo, gain, the same form that linesOf
            // builds from an item's parents and name.
            std::vector<std::string> path = section;
            for (const std::string& part : splitDots(key)) path.push_back(part);
            keys.push_back({path, first});
        }
        return keys;
    }

    // The lines of an item: CLI11 makes one item of a key repeated on
    // consecutive settings.
    std::vector<size_t> linesOf(const CLI::ConfigItem& item, std::vector<KeyLine>& keys) const {
        // Relies on the items coming in the order of the file's lines.
        std::vector<std::string> path = item.parents;
        path.push_back(item.name);
        std::vector<size_t> lines;
        for (KeyLine& key : keys) {
            if (key.matched) continue;
            if (key.path != path) {
                if (lines.empty()) continue;
                break;
            }
            key.matched = true;
            lines.push_back(key.line);
        }
        // Keeps the result from being empty, so callers may take its front; 0 stands for a line
        // that was not found.
        if (lines.empty()) lines.push_back(0);
        return lines;
    }

    // Works in two passes. The first checks each item's section and name and gathers the values by
    // option; the second drops what the command line has set, checks how many values there are,
    // and builds the items for CLI11.
    std::vector<CLI::ConfigItem> settings(const std::vector<CLI::ConfigItem>& items,
                                          std::vector<KeyLine>& keys) const {
        struct Setting {
            std::vector<std::string> inputs;
            std::vector<size_t> lines;
            // True when the values come from the section named after this command, which outranks
            // the top of the file.
            bool ownSection;
        };
        std::map<std::string, Setting> found;
        // The map sorts by name, so the order of first appearance is kept here; it decides which
        // bad value is reported first.
        std::vector<std::string> order;
        std::vector<std::string> otherNames;
        bool otherListed = false;
        const auto otherHas = [&](const std::string& name) {
            // Listing the other command's names builds its whole app, so it is done at the first
            // need and kept.
            if (!otherListed) otherNames = otherNames_(), otherListed = true;
            return std::find(otherNames.begin(), otherNames.end(), name) != otherNames.end();
        };
        for (const CLI::ConfigItem& item : items) {
            // CLI11 marks the start and end of a section with items of these names; they are no
            // settings.
            if (item.name == "++" || item.name == "--") continue;
            const std::vector<size_t> lines = linesOf(item, keys);
            const size_t line = lines.front();
            // The parents must be exactly this one name, so a nested section such as "[orlo.x]"
            // counts as unknown.
            const bool own = item.parents == std::vector<std::string>{command_};
            const bool other = item.parents == std::vector<std::string>{otherCommand_};
            if (!item.parents.empty() && !own && !other)
                refuse(line, "unknown section '" + shownName(item.parents.front()) + "' (sections are [" +
                                 command_ + "] and [" + otherCommand_ + "])");
            if (onCommandLineOnly(item.name))
                refuse(line, "'" + item.name + "' cannot be set in the configuration file");
            const CLI::Option* option = optionOf(item.name);
            // The other command's section is checked for names it does not have and is otherwise
            // ignored; its values are not looked at here.
            if (other) {
                if (!otherHas(item.name))
                    refuse(line, otherCommand_ + " has no option '" + shownName(item.name) + "'");
                continue;
            }
            if (option == nullptr) {
                // One file serves both commands, so a key at the top that only the other one knows
                // is passed over. In this command's own section the same key is an error.
                if (!own && otherHas(item.name)) continue;
                refuse(line, (own ? command_ + " has no option '" : std::string("unknown option '")) +
                                 shownName(item.name) + "'");
            }
            auto [at, added] = found.try_emplace(item.name, Setting{{}, {}, own});
            if (added) order.push_back(item.name);
            Setting& setting = at->second;
            // The own section replaces what the top of the file gave, whichever comes first. With
            // "gain = -3" at the top and "gain = 0" under "[orlo]", orlo gets 0 and only the
            // section's line is kept, so the pair is not taken for a repetition.
            if (own && !setting.ownSection) setting = {{}, {}, true};
            else if (!own && setting.ownSection) continue;
            // A key repeated at the same level adds its values and lines; whether the option may
            // be repeated is decided in the second pass.
            setting.inputs.insert(setting.inputs.end(), item.inputs.begin(), item.inputs.end());
            setting.lines.insert(setting.lines.end(), lines.begin(), lines.end());
        }

        std::vector<CLI::ConfigItem> result;
        for (const std::string& name : order) {
            const Setting& setting = found.at(name);
            const CLI::Option* option = optionOf(name);
            // The command line wins over the file.
            if (!option->empty()) continue;
            const size_t line = setting.lines.front();
            // CLI11 expects a minimum of 0 values for a flag. Flags and options with room for a
            // single value may be set once; for the others all the values go through.
            const bool single = option->get_expected_min() == 0 || option->get_items_expected_max() == 1;
            if (single && setting.lines.size() > 1)
                refuse(setting.lines[1], "'" + name + "' is set again (first on line " + std::to_string(line) + ")");
            // The item is made without parents: CLI11 would take a section's name as that of a
            // subcommand, and the app has none.
            CLI::ConfigItem item;
            item.name = name;
            if (option->get_expected_min() == 0) {
                // A flag needs exactly one word. None or several become "", which is refused below
                // as neither true nor false.
                const std::string value = setting.inputs.size() == 1 ? lowerCase(setting.inputs[0]) : "";
                // A false flag is simply not passed on, so the variable behind it keeps its value,
                // and applied does not list it.
                if (value == "false" || value == "no" || value == "off" || value == "0") continue;
                if (value != "true" && value != "yes" && value != "on" && value != "1")
                    refuse(line, "bad value for '" + name + "' (true or false)");
                item.inputs = {"true"};
            } else {
                if (option->get_items_expected_max() == 1 && setting.inputs.size() != 1)
                    refuse(line, "'" + name + "' takes one value (quote a value with spaces or commas)");
                item.inputs = setting.inputs;
            }
            // One line is kept per option, the first, even when a repeatable option has several.
            state_.applied.push_back({"--" + name, line});
            result.push_back(std::move(item));
        }
        return result;
    }

    // The option a key sets: one of the command's long options, not one of
    // those that choose the file or end the command.
    const CLI::Option* optionOf(const std::string& name) const {
        if (onCommandLineOnly(name)) return nullptr;
        const CLI::Option* option = app_.get_option_no_throw("--" + name);
        if (option == nullptr) return nullptr;
        // A key counts only when it is exactly one of the option's long names, whatever the lookup
        // above accepted.
        const std::vector<std::string>& names = option->get_lnames();
        return std::find(names.begin(), names.end(), name) == names.end() ? nullptr : option;
    }

    CLI::App& app_;
    std::string command_, otherCommand_;
    // A function instead of a list, so that the other command's names are worked out only when a
    // key calls for them.
    std::vector<std::string> (*otherNames_)();
    ConfigState& state_;
};

// The option values as CLI11 collected them, checked and converted here:
// the formats are this command's own.
struct RenderValues {
    // Lists belong to the options that may be repeated; the optionals below keep "not given" apart
    // from an empty text.
    std::vector<std::string> keys, snaps, snapsRaw, faults;
    std::optional<std::string> seconds, clock, heap, cardBase, cardMemory, trace, wav, outDir;
    bool trimStart = false;
    SoundValues sound;
    TimelineValues timeline;
};

// Stops at the first bad value, so the order of the checks decides which message the user sees.
// Fields filled before that stay filled, and the caller must not use the command after a refusal.
bool convert(const RenderValues& values, RenderCommand& command, std::string& error) {
    SessionOptions& options = command.session;
    for (const std::string& list : values.keys)
        if (!parseKeyList(list, options.keys, error)) return false;
    // Sorted because the lists may give times in any order. Being stable, it keeps keys of the
    // same time as they were given: "1:n,1:p" types n before p.
    std::stable_sort(options.keys.begin(), options.keys.end(),
                     [](const ScriptedKey& a, const ScriptedKey& b) { return a.clock < b.clock; });

    for (const auto* list : {&values.snaps, &values.snapsRaw}) {
        // Which of the two lists is being read is told by its address. The snapshots are not
        // sorted by time: those of --snap come first, then those of --snap-raw.
        const bool raw = list == &values.snapsRaw;
        for (const std::string& value : *list) {
            Snapshot snapshot{0, "", raw};
            if (!splitTimed(value, snapshot.clock, snapshot.file) || snapshot.file.empty()) {
                error = "bad value '" + value + "' for " + (raw ? "--snap-raw" : "--snap") +
                        " (expected SECONDS:FILE)";
                return false;
            }
            options.snapshots.push_back(snapshot);
        }
    }
    if (values.clock && !parseTimeOfDay(*values.clock, options.machine.startTimeOfDay)) {
        error = "bad time of day '" + *values.clock + "' for --clock (expected HH:MM:SS)";
        return false;
    }
    if (values.heap) {
        uint64_t bytes;
        if (!parseUnsigned(*values.heap, 10, UINT32_MAX, bytes)) {
            error = "bad size '" + *values.heap + "' for --heap (bytes, at most 4294967295)";
            return false;
        }
        options.machine.heapBudget = uint32_t(bytes);
    }
    if (values.cardBase) {
        std::string digits = *values.cardBase;
        // The prefix may be left out: "330" and "0x330" both give 0x330, which is 816. A bare "0x"
        // keeps its x and is refused as no digit.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
            digits = digits.substr(2);
        uint64_t base;
        const bool parsed = parseUnsigned(digits, 16, 0xFFFF, base);
        // parsed is asked first, since base has no value after a refusal.
        if (!parsed || std::find(std::begin(candidateBases), std::end(candidateBases), base) ==
                           std::end(candidateBases)) {
            error = "bad base '" + *values.cardBase +
                    "' for --card-base (one of 210 230 260 290 300 320 330 338, hexadecimal)";
            return false;
        }
        options.card.base = uint16_t(base);
    }
    if (values.cardMemory) {
        uint64_t bytes;
        if (!parseUnsigned(*values.cardMemory, 10, MaxCardMemory, bytes)) {
            error = "bad size '" + *values.cardMemory + "' for --card-memory (bytes, at most 268435455)";
            return false;
        }
        options.card.memoryBytes = uint32_t(bytes);
    }
    for (const std::string& fault : values.faults) {
        if (!maui::validFault(fault)) {
            error = "unknown card fault '" + fault + "' for --card-fault";
            return false;
        }
        options.card.faults.push_back(fault);
    }
    if (!convertSound(values.sound, options.card, error)) return false;
    // An empty name in the command means no output, which is how keepInfoRun switches these off,
    // so an empty text given by the user is refused and not taken for that.
    for (const auto& [value, option, target] :
         {std::tuple{&values.trace, "--trace", &options.traceFile},
          std::tuple{&values.wav, "--wav", &options.wavFile},
          std::tuple{&values.outDir, "--out-dir", &command.outDir}}) {
        if (!*value) continue;
        if ((*value)->empty()) {
            error = std::string("option ") + option + " needs a name";
            return false;
        }
        *target = **value;
    }

    // Tells whether the run writes audio; --trim-start and --start need it, and it switches the
    // default time limit off.
    const bool audio = values.wav || values.outDir;
    if (values.wav && values.outDir) {
        error = "--wav and --out-dir exclude each other (--wav names one file, --out-dir a folder)";
        return false;
    }
    if (command.flac && !values.outDir) {
        error = "--flac is for --out-dir (with --wav, a name ending in .flac gives FLAC)";
        return false;
    }
    if (values.trimStart && !audio) {
        error = "--trim-start needs --wav or --out-dir";
        return false;
    }
    options.trimStart = values.trimStart;
    // With forever false, -1 is refused, so repeats lies between 0 and 1000000 and the conversion
    // to unsigned below keeps its value.
    int repeats = 0;
    if (!convertTimeline(values.timeline, false, options.startClock, options.endClock, repeats, error))
        return false;
    options.repeats = unsigned(repeats);
    if (options.startClock && !audio) {
        error = "--start needs --wav or --out-dir";
        return false;
    }

    // A run that writes audio ends with its song; others have a limit.
    command.limitGiven = values.seconds.has_value();
    // An explicit limit holds with audio too. With audio and no --seconds, escClock is left as it
    // was.
    if (values.seconds) {
        uint64_t clock;
        if (!parseSeconds(*values.seconds, clock)) {
            error = "bad time '" + *values.seconds + "' for --seconds";
            return false;
        }
        options.escClock = clock;
    } else if (!audio) {
        options.escClock = DefaultLimitSeconds * pc::ClockRate;
    }
    return true;
}

// The line of the configuration file that gave an option the text names
// (the first one named), or 0 when the text names none of the file's.
size_t lineNamed(const ConfigState& config, const std::string& text) {
    // These characters can continue an option's name, so "--snap" is not found inside
    // "--snap-raw". Messages must therefore write an option as --name, with no letter, digit or
    // dash next to it, for the file's line to be found.
    const auto inName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
    size_t first = std::string::npos, line = 0;
    for (const FileSetting& setting : config.applied) {
        for (size_t at = text.find(setting.option); at != std::string::npos; at = text.find(setting.option, at + 1)) {
            const size_t end = at + setting.option.size();
            if ((at > 0 && inName(text[at - 1])) || (end < text.size() && inName(text[end]))) continue;
            // The earliest mention wins, not the earliest line. In "--end 5 is not after --start
            // 9" with both from the file, the line of --end is named; if only --start came from
            // the file, its line is.
            if (at < first) first = at, line = setting.line;
            break;
        }
    }
    return line;
}

// --info runs each module for its facts and writes nothing: the options that
// name outputs, type keys or cut and repeat the run are refused on the
// command line (before they are checked against each other), and left
// unused when they come from the configuration file.
bool refuseWithInfo(const RenderValues& values, RenderCommand& command, const ConfigState& config,
                    std::string& error) {
    if (command.json && !command.info) {
        // A json setting from the file is dropped when --info is not given, so it may stay in the
        // file for the runs that use it.
        if (lineNamed(config, "--json") != 0) {
            command.json = false;
            return true;
        }
        error = "--json is for --info (it prints the facts as JSON)";
        return false;
    }
    if (!command.info) return true;
    // Pairs each option that --info excludes with whether it was given. An output option added
    // later needs an entry here and must be cleared in keepInfoRun. --seconds is absent because it
    // still limits a run for information.
    const std::pair<bool, const char*> outputs[] = {
        {values.wav.has_value(), "--wav"},       {values.outDir.has_value(), "--out-dir"},
        {values.trace.has_value(), "--trace"},   {!values.snaps.empty(), "--snap"},
        {!values.snapsRaw.empty(), "--snap-raw"}, {!values.keys.empty(), "--keys"},
        {values.trimStart, "--trim-start"},      {command.flac, "--flac"},
        {command.force, "--force"},               {values.timeline.start.has_value(), "--start"},
        {values.timeline.end.has_value(), "--end"}, {values.timeline.repeat.has_value(), "--repeat"},
    };
    for (const auto& [given, option] : outputs) {
        // Given but without a line in the file means it came from the command line. One from the
        // file passes here and is cleared by keepInfoRun.
        if (given && lineNamed(config, option) == 0) {
            error = std::string("--info and ") + option +
                    " exclude each other (--info writes no files, types no keys and plays each song whole, once)";
            return false;
        }
    }
    return true;
}

// What the configuration file gave for a render is left unused by --info.
void keepInfoRun(RenderCommand& command, bool secondsGiven) {
    // Must run after convert, which fills these fields. A bad value from the file is thus still
    // refused, even though --info would not use it.
    if (!command.info) return;
    SessionOptions& options = command.session;
    options.wavFile.clear();
    options.traceFile.clear();
    options.snapshots.clear();
    options.keys.clear();
    options.trimStart = false;
    command.outDir.clear();
    command.flac = command.force = false;
    options.startClock.reset();
    options.endClock.reset();
    options.repeats = 0;
    // If the file names an audio output, convert has set no limit. That output is gone now, so the
    // default limit is put back.
    if (!secondsGiven) options.escClock = DefaultLimitSeconds * pc::ClockRate;
}

// A refused value: named by the file's line when the value came from the
// configuration file, else a usage error of the command line.
ParseOutcome refusedValue(const char* command, const std::string& error, const ConfigState& config) {
    // Both cases exit with status 2, but the hint to --help is added only for the command line,
    // where it can be of use.
    if (const size_t line = lineNamed(config, error))
        return {false, 2, "", message(command, config.shown + ":" + std::to_string(line), error)};
    return {false, 2, "",
            std::string(command) + ": " + error + "\nTry '" + command + " --help' for more information.\n"};
}

// Why the default configuration file, there but not read, cannot be read;
// empty when there is none.
std::string unreadDefault(const std::string& path) {
    std::error_code error;
    (void)std::filesystem::status(path, error);
    // A default file that does not exist is normal and no problem. Any other failure, such as a
    // folder that may not be entered, is reported.
    if (error == std::errc::no_such_file_or_directory) return "";
    if (error) return reasonOf(error);
    const std::string problem = fileProblem(path);
    // The file is there and was not read, so there must be some reason; the general text stands in
    // when fileProblem finds none.
    return problem.empty() ? "cannot be read" : problem;
}

// Runs CLI11 on the command line, with the configuration file's values as
// defaults; fills outcome for help, version and errors. True when the
// values are there to be used.
bool runParser(CLI::App& app, const char* command, const char* usage, int argc,
               const char* const* argv, ParseOutcome& outcome, ConfigState& config,
               const char* otherCommand, std::vector<std::string> (*otherNames)()) {
    const std::string hint = std::string("Try '") + command + " --help' for more information.\n";
    // The default path is only a suggestion to CLI11, which passes over a default file it cannot
    // open. The check at the end of this function reports one that is there but unreadable.
    CLI::Option* file = app.set_config("--config", defaultConfigFile(),
                                       "Read the configuration file FILE instead of\n"
                                       "~/.config/orlo/config");
    file->type_name("FILE");
    // Being triggered on parse, the callback empties the default path before CLI11 looks for the
    // file, so the default file is never opened. Without that the callback would run after the
    // file was read.
    CLI::Option* noFile =
        app.add_flag_callback("--no-config", [file] { file->default_str(""); }, "Read no configuration file")
            ->trigger_on_parse();
    app.config_formatter(std::make_shared<CommandConfig>(app, command, otherCommand, otherNames, config));
    // Asked before the parse, so a command without arguments gets its usage line and status 2
    // whatever the configuration file holds.
    if (argc <= 1) {
        outcome = {false, 2, "", std::string(usage) + "\n" + hint};
        return false;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        file->default_str("");  // the help names the place, not this user's path
        outcome = {false, 0, app.help(), ""};
        return false;
    } catch (const CLI::CallForVersion&) {
        outcome = {false, 0, std::string(command) + " " + version() + "\n", ""};
        return false;
    } catch (const CLI::FileError&) {
        // FileError derives from ParseError, so its handler must stand before that one. The path
        // is the one given with --config, and fileProblem supplies the reason that CLI11's own
        // text would lack.
        const std::string path = file->as<std::string>();
        const std::string problem = fileProblem(path);
        outcome = {false, 2, "",
                   message(command, path,
                           "cannot read the configuration file: " + (problem.empty() ? "cannot be read" : problem)) +
                       hint};
        return false;
    } catch (const CLI::ParseError& e) {
        // A message left by CommandConfig is already complete. Other errors are CLI11's own texts,
        // which refusedValue searches for an option that the file set.
        if (!config.error.empty()) outcome = {false, 2, "", config.error};
        else outcome = refusedValue(command, e.what(), config);
        return false;
    }
    if (file->count() > 0 && file->as<std::string>().empty()) {
        outcome = {false, 2, "", std::string(command) + ": option --config needs a name\n" + hint};
        return false;
    }
    // Refused only after the parse, so that help and version still work with both options given.
    if (file->count() > 0 && noFile->count() > 0) {
        outcome = {false, 2, "",
                   std::string(command) + ": --config and --no-config exclude each other\n" + hint};
        return false;
    }
    // An empty default path means --no-config was given or no place for the file is known; neither
    // is an error.
    if (!config.read && file->count() == 0 && !file->get_default_str().empty()) {
        const std::string problem = unreadDefault(file->get_default_str());
        if (!problem.empty()) {
            outcome = {false, 2, "",
                       message(command, shownConfigFile(file), "cannot read the configuration file: " + problem)};
            return false;
        }
    }
    return true;
}

constexpr const char* RenderUsage = "Usage: orlo-render [OPTIONS] [--] FILE...";
constexpr const char* LiveUsage = "Usage: orlo [OPTIONS] [--] FILE...";

ParseOutcome noFiles(const char* command, const char* usage) {
    return {false, 2, "",
            std::string(command) + ": no FILE given\n" + usage + "\nTry '" + command +
                " --help' for more information.\n"};
}

void describe(CLI::App& app, const std::string& footer) {
    app.footer(footer);
    // CLI11 answers this flag by throwing CallForVersion, which runParser turns into the text for
    // stdout and status 0.
    app.set_version_flag("--version", version(), "Print the version and exit");
    app.get_formatter()->column_width(28);
}

}  // namespace

const char* version() { return ORLO_VERSION; }

bool parseKeyName(const std::string& name, uint8_t& ascii, uint8_t& scanCode) {
    // The table is searched first, so "N" and "n" both give the character 'n' with scan code 49. A
    // letter outside the table keeps its case and gets scan code 0.
    const std::string lower = lowerCase(name);
    for (const NamedKey& key : NamedKeys) {
        if (lower == key.name) {
            ascii = key.ascii;
            scanCode = key.scanCode;
            return true;
        }
    }
    // From "!" to "~": the space is not in this range and must be given by its name.
    if (name.size() == 1 && name[0] >= 0x21 && name[0] <= 0x7E) {
        ascii = uint8_t(name[0]);
        scanCode = 0;
        return true;
    }
    return false;
}

// Works in whole numbers throughout, so no rounding error of floating point enters the clock. "2",
// "2.5" and ".5" are accepted; "", "." and "2." are not.
bool parseSeconds(const std::string& text, uint64_t& clock) {
    const size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    if (whole.empty() && fraction.empty()) return false;
    if (dot != std::string::npos && fraction.empty()) return false;
    // Nine digits keep parts below and scale at 1,000,000,000 at most, which bounds the product in
    // the conversion below.
    if (fraction.size() > 9) return false;
    uint64_t seconds = 0, parts = 0;
    // At most about four years of virtual time: far beyond any run.
    if (!whole.empty() && !parseUnsigned(whole, 10, 1u << 27, seconds)) return false;
    if (!fraction.empty() && !parseUnsigned(fraction, 10, 999999999, parts)) return false;
    uint64_t scale = 1;
    for (size_t i = 0; i < fraction.size(); ++i) scale *= 10;
    // For "1.25" seconds is 1, parts 25 and scale 100: one full second of ticks plus 25/100 of
    // one. Adding half of scale before the division rounds to the nearest tick instead of down.
    clock = seconds * pc::ClockRate + (parts * pc::ClockRate + scale / 2) / scale;
    return true;
}

// Splits at the colons and reads from the right: "1:02:03.5" is (1 * 60 + 2) * 60 = 3720 seconds
// plus 3.5. Without a colon the seconds may be large, as in "200".
bool parseTime(const std::string& text, uint64_t& clock) {
    std::vector<std::string> parts;
    size_t begin = 0;
    for (size_t colon; (colon = text.find(':', begin)) != std::string::npos; begin = colon + 1)
        parts.push_back(text.substr(begin, colon - begin));
    parts.push_back(text.substr(begin));
    if (parts.size() > 3) return false;
    uint64_t seconds;
    if (!parseSeconds(parts.back(), seconds)) return false;
    // After a colon: two digits of seconds below 60, fraction allowed.
    if (parts.size() > 1 && (parts.back().find('.') == std::string::npos ? parts.back().size() : parts.back().find('.')) != 2)
        return false;
    if (parts.size() > 1 && seconds >= 60 * uint64_t(pc::ClockRate)) return false;
    uint64_t minutes = 0, hours = 0;
    // With two parts the minutes may pass 59, as in "90:00"; with three they need two digits up to
    // 59.
    if (parts.size() == 2 && !parseUnsigned(parts[0], 10, 1u << 21, minutes)) return false;
    if (parts.size() == 3) {
        if (!parseUnsigned(parts[0], 10, 1u << 15, hours) || parts[1].size() != 2 ||
            !parseUnsigned(parts[1], 10, 59, minutes))
            return false;
    }
    clock = ((hours * 60 + minutes) * 60) * pc::ClockRate + seconds;
    return true;
}

namespace {

// Declared ahead because the two commands refer to each other: parseRender hands liveNames to the
// parser and parseLive hands over renderNames, and both are defined after them.
std::vector<std::string> renderNames();
std::vector<std::string> liveNames();

// The long option names of an app, without their dashes.
std::vector<std::string> longNames(const CLI::App& app) {
    // The FILE argument has no long name and adds nothing. The parse functions call this before
    // runParser adds --config and --no-config, so these two are not in the lists.
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options())
        names.insert(names.end(), option->get_lnames().begin(), option->get_lnames().end());
    return names;
}

// With names, the command's option names go there instead of a parse.
ParseOutcome parseRender(int argc, const char* const* argv, RenderCommand& command,
                         std::vector<std::string>* names) {
    CLI::App app("Runs the ORLO player in virtual time, without a terminal, and writes what\n"
                 "the card played: audio files, port traces, screen snapshots.",
                 "orlo-render");
    describe(app,
             std::string(FilesText) +
                 "KEY is one of esc n p f1..f12 shift-f1..shift-f4 left right enter space, or one\n"
                 "printable character. SECONDS are virtual seconds from power on, fraction\n"
                 "allowed.\n"
                 "The closing notice goes to stdout once, at the end, unless --quiet (to\n"
                 "stderr with --wav -). Output files appear whole when the run ends, audio\n"
                 "files only if it played. SIGINT, SIGTERM or SIGHUP keeps what was rendered\n"
                 "and exits with 128 + the signal's number.\n" +
                 FormatsText + ExitText);

    // The app keeps references to these values, to command and to the local flags below, and
    // writes to them during the parse, so they must live until runParser returns.
    RenderValues values;
    // A flag takes no value: --rows50=yes is refused, not read as true.
    auto flag = [&app](const char* name, bool& value, const char* text) {
        app.add_flag(name, value, text)->disable_flag_override();
    };
    app.add_option("--wav", values.wav,
                   "The audio of one run, 44,100 Hz 16-bit stereo;\nFLAC when FILE ends in .flac; - for a WAV stream\non stdout")
        ->type_name("FILE");
    app.add_option("--out-dir", values.outDir,
                   "One audio file per module: DIR/NAME.wav, NAME the\nmodule's name without its extension")
        ->type_name("DIR");
    flag("--flac", command.flac, "With --out-dir: DIR/NAME.flac instead");
    flag("--force", command.force,
         "Replace audio files that exist, once the run has\nplayed (refused otherwise)");
    flag("--trim-start", values.trimStart,
         "The audio starts where the song does, without the\nsilence of loading");
    app.add_option("--seconds", values.seconds,
                   "End each run at S virtual seconds, as Esc, saying so\n"
                   "on stderr (default: 1200; no limit with --wav or\n"
                   "--out-dir for a name with its extension)")
        ->type_name("S");
    flag("-q,--quiet", command.quiet, "No closing notice on stdout");
    flag("--shuffle", command.shuffle, ShuffleText);
    // Declared only so that it can be refused with a reason. It also makes the key known here, so
    // a loop-list setting at the top of the shared file does not stop a render.
    bool loopList = false;
    flag("--loop-list", loopList, "Refused: a render must end (the option of orlo)");
    app.add_option("--keys", values.keys, "Keys typed at virtual times: SECONDS:KEY,...\n(repeatable)")
        ->allow_extra_args(false)->type_name("LIST");
    app.add_option("--snap", values.snaps,
                   "The screen as shown at that time, 50 lines of 80\nUTF-8 characters (repeatable)")
        ->allow_extra_args(false)->type_name("SECONDS:FILE");
    app.add_option("--snap-raw", values.snapsRaw,
                   "The whole 32 KiB of text memory at that time\n(repeatable)")
        ->allow_extra_args(false)->type_name("SECONDS:FILE");
    app.add_option("--trace", values.trace,
                   "One line per access to the card's ports (status\nreads left out)")
        ->type_name("FILE");
    app.add_option("--clock", values.clock, "The real-time clock at power on (12:00:00)")
        ->type_name("HH:MM:SS");
    bool enhanced = false;
    flag("--enhanced", enhanced, EnhancedText);
    bool noEnhanced = false;
    flag("--no-enhanced", noEnhanced, NoEnhancedText);
    flag("--rows50", command.session.machine.rows50, "The screen is in 50-row mode at power on");
    app.add_option("--heap", values.heap, "The far heap's budget (67108864)")->type_name("BYTES");
    // The option is a negative, so it is caught here and turned round into the card's present
    // field after the parse.
    bool noCard = false;
    flag("--no-card", noCard, "No card at any base");
    app.add_option("--card-base", values.cardBase,
                   "The card's base: 210 230 260 290 300 320 330 338\n(330)")
        ->type_name("HEX");
    app.add_option("--card-memory", values.cardMemory, "The card's sample memory (8388608)")
        ->type_name("BYTES");
    app.add_option("--card-fault", values.faults,
                   "A fault of the card: mpu-first-reset, mpu-dead,\n"
                   "silent:CMD, error:CMD:CODE, slow:N (repeatable)")
        ->allow_extra_args(false)->type_name("KIND");
    addSoundOptions(app, values.sound);
    flag("--info", command.info,
         "Print what each module is (format, name, channels,\n"
         "orders, patterns, instruments, length) instead of\n"
         "writing anything");
    flag("--json", command.json, "With --info: one JSON object per module and line");
    addTimelineOptions(app, values.timeline,
                       "Each file's run N more times, each a new run, its\naudio after the last's in the file");
    app.add_option("FILE", command.files, "Module files, folders, DOS wildcards, playlists")->type_name("");

    // Leaves before runParser, so argv is not touched and no configuration file is read. It also
    // keeps the two commands from asking each other for names without end.
    if (names != nullptr) {
        *names = longNames(app);
        return {};
    }
    ParseOutcome outcome;
    ConfigState config;
    if (!runParser(app, "orlo-render", RenderUsage, argc, argv, outcome, config, "orlo", liveNames))
        return outcome;
    if (command.files.empty()) return noFiles("orlo-render", RenderUsage);
    // From the configuration file, it is meant for orlo.
    if (loopList && lineNamed(config, "--loop-list") == 0)
        return refusedValue("orlo-render", "--loop-list plays the list until the user quits, and a render "
                                           "must end", config);
    command.session.card.present = !noCard;
    // The mode reaches the player as a variable in the machine's environment. --no-enhanced wins
    // over --enhanced in any order, and so also over the configuration file.
    if (enhanced && !noEnhanced) command.session.machine.environment.push_back(EnhancedEnvironment);
    std::string error;
    // The order of these three calls matters. "--info --flac" should report the clash with --info
    // and not a missing --out-dir, so refuseWithInfo goes before convert; keepInfoRun then clears
    // what convert has filled in from the file.
    if (!refuseWithInfo(values, command, config, error)) return refusedValue("orlo-render", error, config);
    if (!convert(values, command, error)) return refusedValue("orlo-render", error, config);
    keepInfoRun(command, values.seconds.has_value());
    return {true, 0, "", ""};
}

ParseOutcome parseLive(int argc, const char* const* argv, LiveCommand& command, std::vector<std::string>* names) {
    CLI::App app("Plays modules live in the terminal, with sound, on the virtual PC and card.", "orlo");
    describe(app,
             std::string(FilesText) +
                 "Keys while a song plays: Space pauses and resumes, N the next file, B the\n"
                 "previous one, Esc or Q ends the whole command, + and - (or * and /) set the\n"
                 "output volume, M mutes it, P toggles the pan mode, F1..F12 and Shift+F1..F4\n"
                 "mute or unmute channels 1 to 16, cursor left and right move one order position\n"
                 "back or forward, [ and ] seek 5 seconds back or forward, { and } 30 seconds,\n"
                 "R repeats the file or not, H or ? shows the keys. The keys come from the\n"
                 "terminal also when input or output is redirected.\n"
                 "The status line (below the screen, to its right, or in its last row) shows\n"
                 "file n of m, the song's position and length, and paused, muted, no audio or\n"
                 "repeat; after a volume key, the volume. On a terminal smaller than 80x50,\n"
                 "PgUp/PgDn, Home/End, < and > (or Shift+Left/Right) move the view over the\n"
                 "screen. A terminal without cursor addressing (TERM=dumb) gets a one-line\n"
                 "status instead of the screen; with the output redirected, that line goes to\n"
                 "stderr when it is a terminal.\n" +
                 FormatsText + ExitText +
                 "Ctrl+C (SIGINT), SIGTERM and SIGHUP end the command by that signal once the\n"
                 "terminal is restored: the shell shows status 130, 143 or 129, and a shell loop\n"
                 "stops. A SIGHUP ignored at start (nohup) stays ignored.\n");
    // Bound straight to the command's field, as are the other plain flags here; only the sound and
    // timeline options need converting after the parse.
    app.add_flag("--enhanced", command.enhanced, EnhancedText)->disable_flag_override();
    bool noEnhanced = false;
    app.add_flag("--no-enhanced", noEnhanced, NoEnhancedText)->disable_flag_override();
    app.add_flag("--shuffle", command.shuffle, ShuffleText)->disable_flag_override();
    app.add_flag("--loop-list", command.loopList,
                 "After the last file, play the first again, until Q,\nEsc or a signal ends the command")
        ->disable_flag_override();
    SoundValues sound;
    addSoundOptions(app, sound);
    TimelineValues timeline;
    addTimelineOptions(app, timeline, "Play each file N more times (-1: until R or the\nend of the command)");
    app.add_flag("--paced-start", command.pacedStart,
                 "Detect the card and upload the samples at the PC's\nown pace, with their sound, instead "
                 "of ahead of\nreal time")
        ->disable_flag_override();
    app.add_option("FILE", command.files, "Module files, folders, DOS wildcards, playlists")->type_name("");

    // As in parseRender, the listing ends before any parse, so neither argc nor argv is used.
    if (names != nullptr) {
        *names = longNames(app);
        return {};
    }
    ParseOutcome outcome;
    ConfigState config;
    if (!runParser(app, "orlo", LiveUsage, argc, argv, outcome, config, "orlo-render", renderNames))
        return outcome;
    if (command.files.empty()) return noFiles("orlo", LiveUsage);
    // Applied after the parse, so it also beats an enhanced setting from the configuration file.
    if (noEnhanced) command.enhanced = false;
    std::string error;
    if (!convertSound(sound, command.sound, error)) return refusedValue("orlo", error, config);
    // Passing true allows -1, stored as it is for endless repeats. Without --repeat the command
    // keeps its own default count.
    if (!convertTimeline(timeline, true, command.startClock, command.endClock, command.repeats, error))
        return refusedValue("orlo", error, config);
    return {true, 0, "", ""};
}

// Uses a throwaway command for the option variables to point at; the null argv is fine because
// parseRender returns before it would read it.
std::vector<std::string> renderNames() {
    RenderCommand command;
    std::vector<std::string> names;
    parseRender(0, nullptr, command, &names);
    return names;
}

std::vector<std::string> liveNames() {
    LiveCommand command;
    std::vector<std::string> names;
    parseLive(0, nullptr, command, &names);
    return names;
}

}  // namespace

std::string defaultConfigFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative or empty value is ignored. An absolute one settles the place, even if no file is
    // there: /x gives /x/orlo/config, and HOME is not tried after it.
    if (config != nullptr && config[0] == '/') return std::string(config) + "/orlo/config";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/orlo/config";
    // No usable folder means no default file; runParser takes the empty path as that and reports
    // nothing.
    return "";
}

ParseOutcome parseRenderCommand(int argc, const char* const* argv, RenderCommand& command) {
    // The null list of names selects a real parse instead of the listing of options.
    return parseRender(argc, argv, command, nullptr);
}

ParseOutcome parseLiveCommand(int argc, const char* const* argv, LiveCommand& command) {
    return parseLive(argc, argv, command, nullptr);
}

}  // namespace host
