// The tick handlers: what a channel's running effect does on each inner
// tick of a row, and multi retrig, which also runs on the row tick.
#include "playback/effects_internal.h"
#include "playback/enhanced.h"
#include "playback/playback.h"
#include "playback/s3m.h"
#include "song/song.h"

// Advances a channel's running effect by one tick, changing its period offset, volume or note
// trigger and marking what changed. runTickHandler picks the handler by activeEffect, except that
// S3M songs go entirely to s3mTick. Slides, vibrato and tremolo take their speeds from the
// memories storeEffectMemory fills, so a parameter of 0 keeps the earlier value; arpeggio and the
// extended commands read effectParam itself. multiRetrig is also called by runRowAction, so its
// counter includes row ticks.
static void volumeSlide(ChannelState& ch, uint8_t q) {
    // Both nibbles count at once: 0x31 raises the volume by 3 - 1 = 2 per tick.
    int32_t v = ch.channelVolume - (q & 0x0F) + (q >> 4);
    if (v > 64) v = 64;
    if (v < 0) v = 0;
    ch.channelVolume = int16_t(v);
    ch.volumeChanged = 1;
}

static void arpeggio(ChannelState& ch) {
    // Effect 0 with parameter 0 means no effect, so the offset an earlier slide left must stay.
    if (ch.effectParam == 0 || ch.baseNote == 0) return;
    const int32_t base = notePeriod(ch.baseNote);
    // Parameter 0x47 cycles through the base note, 4 semitones up and 7 up. Each step replaces the
    // offset instead of adding to it, so nothing accumulates.
    switch (tickIndex() % 3) {
    case 0: ch.periodOffset = 0; break;
    case 1: ch.periodOffset = int16_t(notePeriod(uint8_t(ch.baseNote + (ch.effectParam >> 4))) - base); break;
    default: ch.periodOffset = int16_t(notePeriod(uint8_t(ch.baseNote + (ch.effectParam & 0x0F))) - base); break;
    }
    ch.pitchChanged = 1;
}

// The slide stops exactly on the target. Without a note there is no period
// to slide from, so nothing moves.
static void tonePortamento(ChannelState& ch) {
    if (ch.baseNote == 0) return;
    const int32_t base = notePeriod(ch.baseNote);
    const int32_t target = ch.portaTargetPeriod;
    int32_t offset = ch.periodOffset;
    // With base 400, target 390 and speed 4 the period goes 396, 392, then 390, as 388 would
    // overshoot. Once on the target, the first branch clamps it there.
    if (base + offset <= target) {
        offset += ch.tonePortaSpeed;
        if (base + offset > target) offset = target - base;
    } else {
        offset -= ch.tonePortaSpeed;
        if (base + offset < target) offset = target - base;
    }
    setPeriodOffset(ch, offset);
    ch.pitchChanged = 1;
}

// The position moves before the table is read, and the mask wraps it to 64 steps. Parameter 0x48
// from position 0 reads entry 4, 196, and gives 8 * 196 / 256, rounded to 6. The largest product,
// 15 * 512, still fits 16 bits.
static void vibrato(ChannelState& ch) {
    ch.vibratoPosition = int16_t(ch.vibratoPosition + (ch.vibratoParam >> 4));
    ch.vibratoOffset = roundDiv256(int16_t((ch.vibratoParam & 0x0F) * vibratoSine[ch.vibratoPosition & 63]));
    ch.pitchChanged = 1;
}

// The swing stays in tremoloOffset, apart from channelVolume, so applyEffectResets can remove it
// when the effect ends.
static void tremolo(ChannelState& ch) {
    ch.tremoloPosition = int16_t(ch.tremoloPosition + (ch.tremoloParam >> 4));
    ch.tremoloOffset = roundDiv256(int16_t((ch.tremoloParam & 0x0F) * vibratoSine[ch.tremoloPosition & 63]));
    ch.volumeChanged = 1;
}

static void retrig(ChannelState& ch) {
    const uint8_t interval = ch.effectParam & 0x0F;
    // The zero test must come first, as it guards the modulo. An interval of 3 strikes on ticks 3,
    // 6 and so on.
    if (interval != 0 && tickIndex() % interval == 0) ch.noteTrigger = 1;
}

static void noteDelay(ChannelState& ch) {
    if (tickIndex() != (ch.effectParam & 0x0F)) return;
    ch.noteTrigger = 1;
    // The delayed note starts on its own pitch, without the offset of earlier slides.
    ch.periodOffset = 0;
    ch.pitchChanged = 1;
    // A program change is requested only when the channel is not already set to this instrument.
    if (ch.instrumentNumber != ch.programmedInstrument) ch.instrumentChanged = 1;
}

// A tick at or past the row's speed never comes: such a cut does nothing.
static void noteCut(ChannelState& ch) {
    if (tickIndex() != (ch.effectParam & 0x0F)) return;
    // Only the volume drops; the note is not ended here.
    ch.channelVolume = 0;
    ch.volumeChanged = 1;
}

void runTickHandler(uint8_t c, ChannelState& ch) {
    if (s3mSong()) {
        s3mTick(c, ch);
        return;
    }
    switch (ch.activeEffect) {
    case 0: arpeggio(ch); break;
    case 1:
        // A smaller period is a higher pitch, so sliding up subtracts.
        setPeriodOffset(ch, ch.periodOffset - ch.portaUpSpeed);
        ch.pitchChanged = 1;
        break;
    case 2:
        setPeriodOffset(ch, ch.periodOffset + ch.portaDownSpeed);
        ch.pitchChanged = 1;
        break;
    case 3: tonePortamento(ch); break;
    case 4: vibrato(ch); break;
    case 5:
        // The parameter of effect 5 feeds the volume slide; the portamento keeps the speed effect
        // 3 stored.
        volumeSlide(ch, ch.tonePortaSlideParam);
        tonePortamento(ch);
        break;
    case 6:
        volumeSlide(ch, ch.vibratoSlideParam);
        vibrato(ch);
        break;
    case 7: tremolo(ch); break;
    case 10: volumeSlide(ch, ch.volumeSlideParam); break;
    case 14:
        if ((ch.effectParam >> 4) == 0x9) retrig(ch);
        if ((ch.effectParam >> 4) == 0xD) noteDelay(ch);
        if ((ch.effectParam >> 4) == 0xC && enhancedPlaying()) noteCut(ch);
        break;
    case 20:
        // The whole parameter is the tick, not just a nibble; tick 0 is handled by runRowAction.
        if (enhancedPlaying() && tickIndex() == ch.effectParam) keyOff(c, ch);
        break;
    case 27: multiRetrig(ch); break;
    default: break;
    }
}

// The result may leave 0..64, so callers clamp it. Step 6 multiplies before dividing to keep
// precision: 48 becomes 32. Steps 0 and 8 leave the volume alone.
int32_t retrigVolume(int32_t volume, uint8_t change) {
    switch (change) {
    case 0x1: return volume - 1;
    case 0x2: return volume - 2;
    case 0x3: return volume - 4;
    case 0x4: return volume - 8;
    case 0x5: return volume - 16;
    case 0x6: return volume * 2 / 3;
    case 0x7: return volume / 2;
    case 0x9: return volume + 1;
    case 0xA: return volume + 2;
    case 0xB: return volume + 4;
    case 0xC: return volume + 8;
    case 0xD: return volume + 16;
    case 0xE: return volume * 3 / 2;
    case 0xF: return volume * 2;
    default: return volume;
    }
}

void multiRetrig(ChannelState& ch) {
    const uint8_t change = ch.retrigParam >> 4;
    // With no change nibble remembered, the channel neither counts nor strikes.
    if (change == 0) return;
    // The count runs on across rows until applyEffectResets clears it for another effect. With
    // 0x93 every third call strikes the note and adds 1 to the volume.
    ch.retrigCounter = int16_t(ch.retrigCounter + 1);
    const uint8_t interval = ch.retrigParam & 0x0F;
    // An interval never given would divide by zero: such a channel only counts.
    if (interval == 0 || ch.retrigCounter % interval != 0) return;
    ch.noteTrigger = 1;
    int32_t v = retrigVolume(ch.channelVolume, change);
    if (v > 64) v = 64;
    if (v < 0) v = 0;
    ch.channelVolume = int16_t(v);
    ch.volumeChanged = 1;
}
