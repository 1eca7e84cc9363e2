// One run of the player on a fresh virtual PC with the virtual card, as both
// front ends start it: the machine and card settings, scripted keys and
// snapshots, the outputs, and what the run left to judge it by.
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
    // The program is asked to stop at this clock (pc::requestStop) if the
    // run has not ended by then.
    std::optional<uint64_t> escClock;
    std::vector<Snapshot> snapshots;
    // The output files appear whole when the run has ended (see
    // SessionHooks::keepOutputs), under these names.
    std::string traceFile;  // empty: none
    std::string wavFile;    // empty: none; a name ending in .flac gives FLAC; "-": standard output
    // The audio file starts where the first song does instead of at power
    // on (kept whole when no song played).
    bool trimStart = false;
    // A stretch of the run's audio, in master clock from where the first
    // song starts (where trimStart starts the audio): the file holds it
    // from startClock (which trims the start) to endClock, and the program
    // is asked to stop at endClock.
    std::optional<uint64_t> startClock;
    std::optional<uint64_t> endClock;
    // The run is made this many more times, each on a fresh machine with
    // the same keys and limits, its audio and trace going on in the same
    // files; the snapshots are of the first run.
    unsigned repeats = 0;
    // The program's arguments, without the program name.
    std::vector<std::string> arguments;
};

struct SessionResult;

struct SessionHooks {
    // The program's standard output; default: the host's standard output.
    std::function<void(const std::string&)> console;
    // After power on and the card, before the program starts: the place to
    // set an idle hook, an audio sink, keys from the host.
    std::function<void(maui::Card&)> beforeRun;
    // After the program has ended, before the card goes away (the card
    // lives only while runSession runs).
    std::function<void(maui::Card&)> afterRun;
    // Asked whenever the virtual PC idles: true asks the program to stop
    // (pc::requestStop), once, and the run counts as interrupted.
    std::function<bool()> stopWanted;
    // After the run: whether its audio file is put in place under its name
    // (default: yes); if not, it is removed and what the name held before
    // stays. The trace and the snapshots, which show what a run did, are put
    // in place for every run whose outputs were all written.
    std::function<bool(const SessionResult&)> keepAudio;
};

struct SessionResult {
    bool ran = true;  // false: an output file could not be opened, nothing ran
    int exitCode = 0;
    uint64_t endClock = 0;
    // Problems with the outputs (files that could not be written, snapshots
    // after the end of the run), one message per line; empty when none.
    std::string problems;
    bool outputFailed = false;  // an output file could not be written (no files were kept)
    // All the program printed, also when a console hook took it.
    std::string console;
    // The stop at escClock was requested and taken by the program, which
    // then ended normally: the limit ended the run.
    bool limitReached = false;
    // stopWanted asked the program to stop.
    bool interrupted = false;
    // The WAV file reached the most a RIFF header can describe (4 GiB) and
    // the program was asked to stop there.
    bool audioFull = false;
    // The frames written to the audio file.
    uint64_t audioFrames = 0;
    // The runs made: 1 + the repeats, fewer when one did not play to its end.
    unsigned runs = 0;
    // The output files that were put in place, by name.
    std::vector<std::string> kept;
    // The play loop's key polls: a song played when there were any.
    pc::KeyPolls keyPolls;
    size_t dosReads = 0;  // reads of files by the program: it found a file
    // Samples the card's output saturated under a gain or stereo separation
    // of the settings (see maui::Card::clippedSamples).
    uint64_t clippedSamples = 0;
};

// True when the audio file of this name is written as FLAC (a name ending
// in .flac, in any case); WAV otherwise.
bool isFlacName(const std::string& path);

// Powers a fresh machine on, puts the card on it, schedules the keys, the
// snapshots and the closing stop request, writes trace and audio while the program
// runs from its load state, and ends the audio at the final clock; again
// for each repeat. The machine is left as the program left it (for the
// exit screen) until the next power on. The result is the last run's, with
// the console output of all.
SessionResult runSession(const SessionOptions& options, const SessionHooks& hooks = {});

}  // namespace host
