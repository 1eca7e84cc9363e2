// The enhanced play mode (enhancedMode set at start): what it keeps per
// channel and the hooks the sequencer, the effects and the voice output call.
// Without the mode enhancedChannels stays null and none of it runs.
#pragma once

#include <cstdint>

#include "playback/playback.h"
#include "song/song.h"

struct PatternCell;
struct Sample;

// One envelope of an instrument, decoded from its header.
struct Envelope {
    uint16_t x[12];  // ticks from the note's start
    uint8_t y[12];   // 0..64
    uint8_t count;   // 0: the envelope is off
    uint8_t sustain;    // point index; 0xFF none
    uint8_t loopStart;  // point index; 0xFF no loop
    uint8_t loopEnd;
};

// Auto-vibrato of an instrument.
struct AutoVibrato {
    uint8_t type;  // 0 sine, 1 square, 2 and 3 ramps running opposite ways
    uint8_t sweep;
    uint8_t depth;
    uint8_t rate;
};

struct EnhancedChannel {
    uint8_t instrument;  // instrument whose envelopes run (1-based); 0 none
    uint8_t released;    // key-off given: sustain left, fadeout running
    uint8_t noteOffDue;  // the faded note ends at the next flush
    uint16_t volumePosition;  // ticks into the volume envelope
    uint16_t panPosition;     // ticks into the panning envelope
    int32_t fade;             // 32768 full .. 0
    uint16_t envelopeVolume;  // 0..64 x 256
    uint16_t envelopePan;     // 0..64 x 256, 32 x 256 centre
    uint8_t pan;              // the channel's own pan 0..255 before the envelope
    uint8_t vibratoPosition;
    uint16_t vibratoAmplitude;  // depth x 256 once the sweep is done
    uint16_t vibratoSweep;      // added per tick until the depth is reached
    int16_t vibratoBend;        // pitch-bend units
    uint16_t loopRow;    // pattern loop start row
    uint8_t loopCount;   // repeats still to play; 0 none running
    uint8_t program;     // card program the note's sample plays from; 0xFF the instrument's
    uint8_t sampleIndex; // the note's sample in its instrument's chain
    uint8_t restartDue;  // the row gave an instrument with a note not yet struck
    uint8_t loopsLeft;   // effect L set the position past the loop's end: 1 volume, 2 panning
};

constexpr uint8_t VolumeLoopLeft = 1;
constexpr uint8_t PanningLoopLeft = 2;

extern EnhancedChannel* enhancedChannels;

inline bool enhancedPlaying() { return enhancedChannels != nullptr; }

// The formats' own laws play instead of the original player's rules: pitch
// from the Amiga period or the Extended Module's 8,363 Hz C-4, fine tune in
// 1/128 semitones, ticks of 2.5 / BPM seconds on average, the channel
// volume's level linear, a MOD's volume slides without memory, and a row's
// note-ons sent together. An S3M song, which the original player never
// played, always plays by them.
inline bool formatLawPlays() { return enhancedPlaying() || s3mSong(); }

// Song set-up and end: the records exist only in the mode.
void prepareEnhanced();
void finishEnhanced();

// ---- Instrument header data (the XM instrument header kept by the loader).
// False when the instrument has no such data (a MOD song, no samples).
bool volumeEnvelopeOf(uint8_t instrument, Envelope& envelope);
bool panningEnvelopeOf(uint8_t instrument, Envelope& envelope);
// The volume envelope's sustain flag as stored, whether the envelope is on or not.
bool volumeSustainFlagOf(uint8_t instrument);
bool autoVibratoOf(uint8_t instrument, AutoVibrato& vibrato);
uint16_t fadeoutOf(uint8_t instrument);
// The instrument's sample index for a note (0..95); 0 when there is no map.
uint8_t sampleIndexFor(uint8_t instrument, uint8_t note);
// Sample index k of the instrument's chain, or null.
const Sample* sampleOf(uint8_t instrument, uint8_t index);

// ---- Envelopes: the value at a position, and the next position.
// Value in 1/256 steps (0..64 x 256), linear between points.
uint16_t envelopeValue(const Envelope& envelope, uint16_t position);
uint16_t envelopeNext(const Envelope& envelope, uint16_t position, bool released);

// ---- The note-to-sample map.
// The sample a note of the instrument plays: its map entry when that sample
// has a card program of its own, else 0 (the first sample, on the
// instrument's program).
uint8_t playedSampleIndex(uint8_t instrument, uint8_t note);
// The sample the channel's note plays (for volume, pan and fine tune), or
// the instrument's first.
const Sample* playedSample(uint8_t c, uint8_t instrument);

// ---- Hooks.
// Cell step between the note and the volume column: key-off note, an
// instrument given without a note, the sample the note maps to.
void enhancedCell(uint8_t c, ChannelState& ch, const PatternCell& cell);
// Key-off of effect K and of the key-off note.
void keyOff(uint8_t c, ChannelState& ch);
// Effect L: the volume envelope goes on from tick `position`; the panning
// envelope too where the volume envelope has its sustain flag set, as the
// format's own tracker plays it. The row's struck instrument restarts first;
// an envelope set past its loop's end plays on without the loop.
void setEnvelopePosition(uint8_t c, ChannelState& ch, uint8_t position);
// An envelope as the channel plays it: without its loop once effect L left it.
void dropLeftLoop(const EnhancedChannel& e, uint8_t which, Envelope& envelope);
// End of every sequencer tick: envelopes, fadeout, auto-vibrato.
void enhancedTick();
// The channel volume as sent: scaled by the envelope and the fadeout.
int32_t enhancedVolume(uint8_t c, int32_t volume);
// The channel's own pan (0..255) becomes pan; the pan controller value for it,
// with the panning envelope where one runs. Without an envelope the value is
// the one the pan modes send for that pan.
uint8_t enhancedPanLevel(uint8_t c, uint8_t pan);
// End of a tick: the panning envelope's next value, sent at once.
void panEnvelopeTick(uint8_t c, ChannelState& ch);
// End of a tick: the auto-vibrato's bend for the next flush.
void autoVibratoTick(uint8_t c, ChannelState& ch, EnhancedChannel& e);

// ---- Pattern loop (effect 14, sub-command 6).
void patternLoop(uint8_t c, uint8_t x);
// After a row: true when a loop goes back; currentRow is then its start.
bool takePatternLoop();
// The position left the pattern: every loop start goes back to row 0.
void resetPatternLoops();
