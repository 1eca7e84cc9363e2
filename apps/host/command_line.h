// The command lines of orlo and orlo-render: their options, help and
// version texts in one place, parsed with CLI11.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/session.h"

namespace host {

// The project's version, as both commands' --version gives it.
const char* version();

// What parsing a command line came to: a run, or an exit with a status and
// the text to print first (help and version on stdout; a usage error, with
// a hint at --help, on stderr).
struct ParseOutcome {
    bool run = false;
    int exitCode = 0;
    std::string out;
    std::string err;
};

struct RenderCommand {
    // The machine, the card, the keys, the snapshots and the trace of every
    // run; its wavFile is --wav and escClock the --seconds limit.
    SessionOptions session;
    std::vector<std::string> files;  // as the user wrote them
    std::string outDir;              // empty: no --out-dir
    bool flac = false;
    bool force = false;
    bool limitGiven = false;  // --seconds was given; otherwise escClock is a default
    bool quiet = false;
    bool shuffle = false;  // --shuffle: the FILEs' runs in a random order
    // --info: the facts of each module instead of outputs; --json: as JSON
    // Lines.
    bool info = false;
    bool json = false;
};

struct LiveCommand {
    std::vector<std::string> files;
    bool enhanced = false;  // --enhanced: the machine starts with ORLO=ENHANCED
    bool shuffle = false;   // --shuffle: the FILEs' runs in a random order
    bool loopList = false;  // --loop-list: after the last run, the first again, until the user quits
    // --gain, --stereo-separation and --interpolation; the card's other
    // settings stay as they are.
    maui::Settings sound;
    // --start and --end, in master clock from the song's start; --repeat
    // (-1: for ever); --paced-start: detection and upload at the PC's own
    // pace, with their sound.
    std::optional<uint64_t> startClock, endClock;
    int repeats = 0;
    bool pacedStart = false;
};

// The bounds of --gain, in decibels.
constexpr double MinGainDecibels = -60;
constexpr double MaxGainDecibels = 24;
constexpr int MaxStereoSeparation = 200;

// The DOS environment entry through which --enhanced reaches the program.
constexpr const char* EnhancedEnvironment = "ORLO=ENHANCED";

// The default limit of a run that writes no audio file, and of one that
// names a file without its extension (its song may repeat for ever).
constexpr uint64_t DefaultLimitSeconds = 1200;

// Where both commands look for their configuration file: in
// $XDG_CONFIG_HOME/orlo (an absolute path only), else in ~/.config/orlo;
// empty when neither variable gives an absolute folder. A command line may
// name another file (--config FILE) or none (--no-config); the file's
// settings are defaults that the command line overrides.
std::string defaultConfigFile();

// argv[0] is the command's own name and not looked at.
ParseOutcome parseRenderCommand(int argc, const char* const* argv, RenderCommand& command);
ParseOutcome parseLiveCommand(int argc, const char* const* argv, LiveCommand& command);

// The key names of --keys: esc, n, p, f1..f12, shift-f1..shift-f4, left,
// right, enter, space, or one printable character. False for anything else.
bool parseKeyName(const std::string& name, uint8_t& ascii, uint8_t& scanCode);

// A time in seconds (decimal, fraction allowed, not negative) as master clock.
bool parseSeconds(const std::string& text, uint64_t& clock);

// A time of --start and --end as master clock: seconds (90, 90.5), or
// minutes and seconds (1:30, 1:30.5), or hours, minutes and seconds
// (1:02:03); the seconds and minutes after a colon are below 60.
bool parseTime(const std::string& text, uint64_t& clock);

}  // namespace host
