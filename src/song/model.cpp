#include "driver/driver.h"
#include "song/song.h"

Song* currentSong = nullptr;
Pattern* patternTable = nullptr;
Instrument* instrumentTable = nullptr;
uint8_t PlayerFlags = 0;

// Used exactly as the trackers' table has them: 1525 and 2714 are not twice
// the period an octave higher, and the MOD loader matches for equality.
const uint16_t NotePeriods[84] = {
    3424, 3232, 3050, 2880, 2714, 2562, 2418, 2282, 2154, 2034, 1922, 1814,
    1712, 1616, 1525, 1440, 1357, 1281, 1209, 1141, 1077, 1017, 961,  907,
    856,  808,  762,  720,  678,  640,  604,  570,  538,  508,  480,  453,
    428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240,  226,
    214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120,  113,
    107,  101,  95,   90,   85,   80,   76,   71,   67,   64,   60,   57,
    54,   51,   48,   45,   43,   40,   38,   36,   34,   32,   30,   29,
};

PatternCell* cellAt(uint16_t pattern, uint16_t row, uint16_t channel) {
    uint32_t index = uint32_t(row) * currentSong->channelCount + channel;
    return &patternTable[pattern].cells[index];
}

namespace {

// Reverses a chain in place and returns its new head (the old last sample).
Sample* reverseChain(Sample* sample) {
    Sample* reversed = nullptr;
    while (sample != nullptr) {
        Sample* next = sample->next;
        sample->next = reversed;
        reversed = sample;
        sample = next;
    }
    return reversed;
}

}  // namespace

// Frees the last sample first, then the one before it, down to the given
// one; walked through a reversed chain so that a long chain needs no deep
// recursion.
void releaseSampleList(Sample* sample) {
    Sample* last = reverseChain(sample->next);
    while (last != nullptr) {
        Sample* before = last->next;
        freeBlock(last);
        last = before;
    }
    freeBlock(sample);
}

void releaseSong() {
    for (uint16_t i = 0; i < currentSong->instrumentCount; ++i) {
        Instrument& instrument = instrumentTable[i];
        if (instrument.details == nullptr) continue;  // an XM instrument without samples
        releaseSampleList(instrument.details->firstSample);
        freeBlock(instrument.details);
        instrument.details = nullptr;
    }
    freeBlock(instrumentTable);
    instrumentTable = nullptr;
    for (uint16_t p = 0; p < currentSong->patternCount; ++p) {
        freeBlock(patternTable[p].cells);
        patternTable[p].cells = nullptr;
    }
    freeBlock(patternTable);
    patternTable = nullptr;
    freeBlock(currentSong);
    currentSong = nullptr;
    itMessageLength = 0;
}
