// Channel effects: the sine table of vibrato and tremolo, the effect
// memories and what is reset when a channel moves on to another effect.
#include "playback/enhanced.h"
#include "playback/playback.h"
#include "song/song.h"

// Holds one sine period in 64 steps with a peak of 512, the rounding that scales its products
// down, and the rules for what a channel remembers between effects. The tick handlers read the
// memories kept by storeEffectMemory, while applyEffectResets clears the running state of an
// effect that ends.
const int16_t vibratoSine[64] = {
    0,    50,   100,  149,  196,  241,  284,  325,  362,  396,  426,  452,  473,
    490,  502,  510,  512,  510,  502,  490,  473,  452,  426,  396,  362,  325,
    284,  241,  196,  149,  100,  50,   0,    -50,  -100, -149, -196, -241, -284,
    -325, -362, -396, -426, -452, -473, -490, -502, -510, -512, -510, -502, -490,
    -473, -452, -426, -396, -362, -325, -284, -241, -196, -149, -100, -50,
};

// Rounds to nearest with halves away from zero, so both halves of a swing are equal: 128 gives 1
// and -128 gives -1.
int16_t roundDiv256(int16_t value) {
    int32_t v = value;
    if (v >= 0) return int16_t((v + 128) >> 8);
    return int16_t(-((-v + 128) >> 8));
}

// A nonzero nibble of the parameter replaces the same nibble of the memory.
static uint8_t mergeNibbles(uint8_t memory, uint8_t parameter) {
    // Speed and depth can be given separately: memory 0x48 with parameter 0x03 becomes 0x43.
    if (parameter & 0xF0) memory = uint8_t((memory & 0x0F) | (parameter & 0xF0));
    if (parameter & 0x0F) memory = uint8_t((memory & 0xF0) | (parameter & 0x0F));
    return memory;
}

void storeEffectMemory(ChannelState& ch, const PatternCell& cell) {
    const uint8_t p = cell.parameter;
    if (p == 0) return;
    switch (cell.effect) {
    case 1: ch.portaUpSpeed = p; break;
    case 2: ch.portaDownSpeed = p; break;
    case 3: ch.tonePortaSpeed = p; break;
    case 4: ch.vibratoParam = mergeNibbles(ch.vibratoParam, p); break;
    case 5: ch.tonePortaSlideParam = p; break;
    case 6: ch.vibratoSlideParam = p; break;
    case 7: ch.tremoloParam = mergeNibbles(ch.tremoloParam, p); break;
    case 9: ch.sampleOffsetParam = p; break;
    case 10: ch.volumeSlideParam = p; break;
    case 27: ch.retrigParam = mergeNibbles(ch.retrigParam, p); break;
    default: break;
    }
}

void applyEffectResets(ChannelState& ch, uint8_t newEffect) {
    // A MOD's volume slides have no memory: parameter 0 slides by nothing.
    if (formatLawPlays() && (PlayerFlags & ModFile) && ch.effectParam == 0) {
        if (newEffect == 10) ch.volumeSlideParam = 0;
        if (newEffect == 5) ch.tonePortaSlideParam = 0;
        if (newEffect == 6) ch.vibratoSlideParam = 0;
    }
    const uint8_t old = ch.activeEffect;
    const bool vibratoOld = old == 4 || old == 6;
    const bool vibratoNew = newEffect == 4 || newEffect == 6;
    if (vibratoOld && !vibratoNew) {
        ch.vibratoOffset = 0;
        ch.vibratoPosition = 0;
        ch.pitchChanged = 1;
    }
    if (old == 27 && newEffect != 27) ch.retrigCounter = 0;
    if (old == 7 && newEffect != 7) {
        ch.tremoloOffset = 0;
        ch.tremoloPosition = 0;
        ch.volumeChanged = 1;
    }
}
