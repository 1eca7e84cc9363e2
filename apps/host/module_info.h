// What a module is, told without playing it aloud: one run of the program in
// virtual time, its facts read where the program shows them (the panel, the
// instrument list and the notes beside it) and, for what the screen does not
// show, from the song records the program loaded, as they stand while it
// plays.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/session.h"

namespace host {

struct SampleFacts {
    std::string name;
    uint32_t bytes = 0;  // the sample data as loaded
    uint8_t bits = 8;
};

struct InstrumentFacts {
    unsigned number = 0;  // from 1
    std::string name;
    std::vector<SampleFacts> samples;
};

struct ModuleFacts {
    std::string file;     // the host name, as messages name it
    std::string format;   // the panel's ID field
    std::string tracker;  // the panel's field below the name (the editor, or the tracker the player took it for)
    std::string name;
    unsigned channels = 0;
    unsigned orders = 0;  // the song length
    unsigned patterns = 0;
    unsigned speed = 0;  // at the start
    unsigned bpm = 0;
    std::vector<InstrumentFacts> instruments;
    // What the program noted beside the instrument list, line by line.
    std::vector<std::string> notes;
    // The song message the file carries (IT), line by line.
    std::vector<std::string> message;
    // The song ended by itself before the limit; songClocks is then the
    // master clock from its first tick to the tick on which it ended.
    bool ends = false;
    uint64_t songClocks = 0;
    // And the frames of a --trim-start render's audio: from the song's
    // second tick, where its first row sounds, to the end of the run.
    uint64_t renderFrames = 0;
    uint64_t limitClock = 0;  // the limit the run had
};

struct FactsRun {
    SessionResult result;
    // The program laid a song out and played it: its facts were read.
    bool read = false;
    ModuleFacts facts;
};

// Runs the program as the options say, with its console output dropped,
// and reads the first song's facts as it starts. stopWanted is asked on
// every idle of the machine, as SessionHooks::stopWanted.
FactsRun runForFacts(const SessionOptions& options, const std::function<bool()>& stopWanted);

// Milliseconds of master clock, or of audio frames, rounded to the nearest.
uint64_t millisecondsOf(uint64_t clocks);
uint64_t frameMilliseconds(uint64_t frames);
// The audio frames the card has rendered by a master clock.
uint64_t framesAt(uint64_t clock);

// The facts as lines of "Label  value", ended by a line break each.
std::string factsText(const ModuleFacts& facts);
// The facts as one JSON object on one line, ended by a line break.
std::string factsJson(const ModuleFacts& facts);

}  // namespace host
