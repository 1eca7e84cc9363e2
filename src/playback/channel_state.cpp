// The per-channel playback record: its start values and the instrument
// lookups that must stay inside the instrument table.
#include "playback/playback.h"
#include "song/song.h"

// Puts a channel's record into the state of one that has played nothing, and looks up an
// instrument's first sample. The 0xFF in soundingNote is above the note range, so unmuting repeats
// no note, and both instrument fields start equal, so a delayed note alone asks for no program
// change.
void resetChannelState(ChannelState& ch) {
    ch.portaUpSpeed = 0;
    ch.portaDownSpeed = 0;
    ch.tonePortaSpeed = 0;
    ch.vibratoParam = 0;
    ch.tonePortaSlideParam = 0;
    ch.vibratoSlideParam = 0;
    ch.tremoloParam = 0;
    ch.sampleOffsetParam = 0;
    ch.volumeSlideParam = 0;
    ch.retrigParam = 0;
    ch.programmedInstrument = 0xFF;
    ch.baseNote = 0;
    ch.instrumentNumber = 0xFF;
    ch.activeEffect = 0;
    ch.effectParam = 0;
    ch.soundingNote = 0xFF;
    ch.channelVolume = 0;
    ch.periodOffset = 0;
    ch.instrumentChanged = 0;
    ch.noteTrigger = 0;
    ch.volumeChanged = 0;
    ch.pitchChanged = 0;
    ch.portaTargetPeriod = 0;
    ch.vibratoPosition = 0;
    ch.tremoloPosition = 0;
    ch.retrigCounter = 0;
    ch.vibratoOffset = 0;
    ch.tremoloOffset = 0;
    ch.sentBend = NoneSent;
    ch.sentVolume = 0xFF;
    ch.instrumentGiven = 0;
    ch.sentPan = NoneSent;
}

// Instruments count from 1, so number 1 reads entry 0. Number 0, one past the song's count, or an
// instrument without details gives null, which callers must expect.
const Sample* firstSampleOf(uint16_t instrument) {
    if (instrument == 0 || currentSong == nullptr || instrumentTable == nullptr) return nullptr;
    if (instrument > currentSong->instrumentCount) return nullptr;
    const InstrumentDetails* details = instrumentTable[instrument - 1].details;
    return details == nullptr ? nullptr : details->firstSample;
}
