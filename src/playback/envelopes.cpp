// Instrument envelopes and fadeout in the enhanced mode. An envelope is a
// line through up to twelve points (tick, value 0..64); the position counts
// ticks from the note's start, stops at the sustain point while the key is
// held, and jumps from the loop's end back to its start.
#include "playback/enhanced.h"
#include "song/song.h"

namespace {
constexpr uint16_t Step = 256;  // envelope values are kept in 1/256 steps
}

uint16_t envelopeValue(const Envelope& e, uint16_t position) {
    if (e.count == 0) return 64 * Step;
    if (position <= e.x[0]) return uint16_t(e.y[0] * Step);
    for (uint8_t i = 1; i < e.count; ++i) {
        if (position >= e.x[i]) continue;
        // Points out of order give a step to the later point.
        if (e.x[i] <= e.x[i - 1]) return uint16_t(e.y[i] * Step);
        const int32_t from = e.y[i - 1] * Step;
        const int32_t to = e.y[i] * Step;
        return uint16_t(from + (to - from) * int32_t(position - e.x[i - 1]) / int32_t(e.x[i] - e.x[i - 1]));
    }
    return uint16_t(e.y[e.count - 1] * Step);
}

uint16_t envelopeNext(const Envelope& e, uint16_t position, bool released) {
    if (e.count == 0) return position;
    if (!released && e.sustain != 0xFF && position == e.x[e.sustain]) return position;
    // Past the last point the value stays; the position need not run on.
    if (position >= e.x[e.count - 1] && e.loopStart == 0xFF) return position;
    ++position;
    if (e.loopStart != 0xFF && position >= e.x[e.loopEnd]) position = e.x[e.loopStart];
    return position;
}

void keyOff(uint8_t c, ChannelState& ch) {
    EnhancedChannel& e = enhancedChannels[c];
    if (e.instrument == 0) return;
    e.released = 1;
    // Without a volume envelope the key-off cuts the note at once.
    Envelope volume;
    if (!volumeEnvelopeOf(e.instrument, volume)) {
        ch.channelVolume = 0;
        ch.volumeChanged = 1;
    }
}

int32_t enhancedVolume(uint8_t c, int32_t volume) {
    const EnhancedChannel& e = enhancedChannels[c];
    if (e.instrument == 0) return volume;
    const int64_t scaled = int64_t(volume) * e.envelopeVolume * e.fade / (int64_t(64) * Step * 32768);
    return int32_t(scaled);
}
