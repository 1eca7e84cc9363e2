// Auto-vibrato of XM instruments in the enhanced mode, sent as pitch bends.
// The phase (0..255) advances by the rate every tick; the depth is reached
// over `sweep` ticks from the note's start; at full depth d the pitch swings
// by d / 64 of a semitone either way.
#include "playback/enhanced.h"

namespace {

// The swing in 1/512 of the peak (positive is higher), by type.
int32_t waveform(uint8_t type, uint8_t phase) {
    switch (type) {
    case 1: return phase < 128 ? 512 : -512;  // square
    case 2: return -8 * (((((phase >> 1) + 64) & 127)) - 64);  // ramp
    case 3: return -8 * ((((64 - (phase >> 1)) & 127)) - 64);  // ramp the other way
    default: return vibratoSine[phase >> 2];
    }
}

// A semitone is 8192 / 15 bend units, the peak depth / 64 of one, and the
// amplitude is kept as depth x 256: bend = swing x amplitude x 8192 / (15 x
// 64 x 512 x 256).
constexpr int32_t BendDivisor = 15360;

}  // namespace

void autoVibratoTick(uint8_t, ChannelState& ch, EnhancedChannel& e) {
    AutoVibrato vibrato;
    if (e.instrument == 0 || e.noteOffDue || !autoVibratoOf(e.instrument, vibrato)) return;
    if (e.vibratoSweep != 0 && !e.released) {
        const uint32_t amplitude = uint32_t(e.vibratoAmplitude) + e.vibratoSweep;
        if ((amplitude >> 8) > vibrato.depth) {
            e.vibratoAmplitude = uint16_t(vibrato.depth << 8);
            e.vibratoSweep = 0;
        } else {
            e.vibratoAmplitude = uint16_t(amplitude);
        }
    }
    e.vibratoPosition = uint8_t(e.vibratoPosition + vibrato.rate);
    e.vibratoBend = int16_t(waveform(vibrato.type, e.vibratoPosition) * int32_t(e.vibratoAmplitude) / BendDivisor);
    ch.pitchChanged = 1;
}
