// Playback: the sequencer and its channel state, the channel effects, the
// MIDI voice output with pan modes and muting, and the play loop.
#pragma once

#include <cstdint>

struct PatternCell;
struct Sample;

// One pattern channel's playback record.
struct ChannelState {
    uint8_t portaUpSpeed;
    uint8_t portaDownSpeed;
    uint8_t tonePortaSpeed;
    uint8_t vibratoParam;
    uint8_t tonePortaSlideParam;
    uint8_t vibratoSlideParam;
    uint8_t tremoloParam;
    uint8_t sampleOffsetParam;
    uint8_t volumeSlideParam;
    uint8_t retrigParam;
    uint8_t programmedInstrument;  // 0xFF none
    uint8_t baseNote;              // 0 none
    uint8_t instrumentNumber;      // 1-based; 0xFF none; bit 7: own offset program
    uint8_t activeEffect;
    uint8_t effectParam;
    uint8_t soundingNote;  // 0xFF none
    int16_t channelVolume;
    int16_t periodOffset;
    uint8_t instrumentChanged;
    uint8_t noteTrigger;
    uint8_t volumeChanged;
    uint8_t pitchChanged;
    int16_t portaTargetPeriod;
    int16_t vibratoPosition;
    int16_t tremoloPosition;
    int16_t retrigCounter;
    int16_t vibratoOffset;
    int16_t tremoloOffset;
    int16_t sentBend;    // 0x8001 none
    uint8_t sentVolume;  // 0xFF none
    int16_t sentPan;     // 0x8001 none
    // Set once a cell has given the channel an instrument number: with the
    // offset mark, instrument 127 reads 0xFF, the same as "none".
    uint8_t instrumentGiven;
};

constexpr int16_t NoneSent = int16_t(0x8001);
constexpr uint8_t SampleOffsetMark = 0x80;

// An XM song may have 128 instruments, and instrument 128 is 0x80 itself.
// The mark never yields 0x80 alone (it needs an instrument 1..127 to copy
// from), so 0x80 alone is instrument 128; any other number with bit 7 set
// is the channel's own sample-offset program.
inline bool playsOffsetProgram(uint8_t instrumentNumber) {
    return (instrumentNumber & SampleOffsetMark) && instrumentNumber != SampleOffsetMark;
}
// The instrument a channel's instrumentNumber names, the mark removed.
inline uint8_t plainInstrument(uint8_t instrumentNumber) {
    return playsOffsetProgram(instrumentNumber) ? uint8_t(instrumentNumber & ~SampleOffsetMark)
                                                : instrumentNumber;
}
// First sample of instrument n (1-based, no mark), or null when n is 0,
// above the song's instrumentCount, or the instrument has no sample chain.
const Sample* firstSampleOf(uint16_t instrument);

// Start values of a channel record at song start.
void resetChannelState(ChannelState& ch);

// ---- Sequencer.
extern uint16_t speed;
extern uint16_t ticksLeft;
extern uint16_t currentRow;
extern uint16_t orderIndex;
extern uint8_t patternDelay;
extern uint8_t jumpTarget;  // 0xFF none
extern uint8_t breakRow;    // 0xFF none
extern uint8_t volumeColumnEffect;
extern uint8_t* orderPlayed;  // 256 bytes
extern int16_t globalVolume;
extern ChannelState* channelStates;

// 1 while the song goes on, 0 at its end.
uint8_t sequencerTick();
// Entries of the order list that can be played: songLength, at most 256.
uint16_t orderListLength();
uint16_t notePeriod(uint8_t note);
// Inner-tick index of the current tick: speed - ticksLeft.
uint16_t tickIndex();

// ---- Channel effects (called by the sequencer for channel c).
extern const int16_t vibratoSine[64];
int16_t roundDiv256(int16_t value);
void applyVolumeColumn(uint8_t c, ChannelState& ch, const PatternCell& cell);
void storeEffectMemory(ChannelState& ch, const PatternCell& cell);
void runRowAction(uint8_t c, ChannelState& ch, const PatternCell& cell);
void showEffectName(uint8_t c, const ChannelState& ch, const PatternCell& cell);
void applyEffectResets(ChannelState& ch, uint8_t newEffect);
void runTickHandler(uint8_t c, ChannelState& ch);
void multiRetrig(ChannelState& ch);

// ---- MIDI voice output.
extern uint16_t audibleChannels;
extern uint8_t refreshChannels;
extern const uint8_t volumeToMidi[65];
extern const uint8_t globalVolumeCurve[128];
extern const uint8_t panLevels[18];
extern const uint8_t distributedOrder[18];
constexpr double pitchBendScale = 9454.84622;

// 0 "static", 1 "distributed", 2 "normal", 3 "standard".
uint8_t currentPanMode();
// The mode's name padded with blanks to 16 characters.
const char* panModeName(uint8_t mode);

void flushVoices();
void sendPitchBend(uint8_t c, ChannelState& ch);
void sendChannelVolume(uint8_t c, ChannelState& ch);
void sendPan(uint8_t c, ChannelState& ch, int16_t value);
void sendGlobalVolume(int16_t volume);
void applyPanMode();
void toggleChannelMute(uint8_t c);

// ---- Play loop.
extern uint16_t tickThreshold;
extern uint32_t clockStart;
// The tick length for a tempo in beats per minute (0 plays as 125).
void setTempo(uint16_t bpm);
// In the format's own law: the next tick's length in timer interrupts.
uint16_t nextTickLength();
// 1 Esc (stop the run), 2 next file.
uint8_t playSong(const char* fileName);
// playSong's set-up: panel, channel records, pans, the channels' own
// sample-offset objects, order marks, tempo, clock and sequencer start values.
void prepareSong(const char* fileName);
// playSong's ending: note-offs, queue drained, card samples erased, playing
// state freed and the song released.
void finishSong();
