// The row actions: what an effect does once, when its row is read.
#include "playback/effects_internal.h"
#include "playback/enhanced.h"
#include "playback/playback.h"
#include "screen/screen.h"
#include "song/song.h"

// Parameter 0 cuts the current row short to one tick; up to 32 it is the
// speed, above it the tempo in beats per minute.
static void setSpeedOrTempo(uint8_t p) {
    if (p == 0) {
        ticksLeft = 1;
    } else if (p <= 32) {
        speed = p;
        ticksLeft = p;
        putNumber2(56, 1, p);
    } else {
        setTempo(p);
        putNumber3(59, 1, p);
    }
}

static void extendedRowAction(uint8_t c, ChannelState& ch, uint8_t p) {
    const uint8_t x = p & 0x0F;
    switch (p >> 4) {
    case 0x1:
        setPeriodOffset(ch, ch.periodOffset - x);
        ch.pitchChanged = 1;
        break;
    case 0x2:
        setPeriodOffset(ch, ch.periodOffset + x);
        ch.pitchChanged = 1;
        break;
    case 0xA:
        ch.channelVolume = int16_t(ch.channelVolume + x);
        ch.volumeChanged = 1;
        break;
    case 0xB:
        ch.channelVolume = int16_t(ch.channelVolume - x);
        ch.volumeChanged = 1;
        break;
    case 0x6:
        if (enhancedPlaying()) patternLoop(c, x);
        break;
    case 0xC:
        // Note cut: EC0 on the row tick, later ticks in the tick handler.
        if (enhancedPlaying() && x == 0) {
            ch.channelVolume = 0;
            ch.volumeChanged = 1;
        }
        break;
    case 0xE: patternDelay = x; break;
    default: break;
    }
}

void runRowAction(uint8_t c, ChannelState& ch, const PatternCell& cell) {
    const uint8_t p = cell.parameter;
    switch (cell.effect) {
    case 8:
        if (PlayerFlags & PanSelect)
            sendPan(c, ch, enhancedPlaying() ? enhancedPanLevel(c, p) : panLevels[p * 100 / 1417]);
        break;
    case 9: startSampleOffset(c, ch); break;
    case 11: jumpTarget = p; break;
    case 12:
        ch.channelVolume = p;
        ch.volumeChanged = 1;
        break;
    case 13: breakRow = p; break;
    case 14: extendedRowAction(c, ch, p); break;
    case 15: setSpeedOrTempo(p); break;
    case 16:
        globalVolume = int16_t(p * 2 > 127 ? 127 : p * 2);
        sendGlobalVolume(globalVolume);
        break;
    case 20:
        // Key-off at tick 0 acts on the row tick, later ones in the tick handler.
        if (enhancedPlaying() && p == 0) keyOff(c, ch);
        break;
    case 21:
        if (enhancedPlaying()) setEnvelopePosition(c, ch, p);
        break;
    case 27: multiRetrig(ch); break;
    default: break;
    }
}
