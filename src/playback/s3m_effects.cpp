// Scream Tracker 3 commands. Pitch is kept as that tracker keeps it, a
// period of four units per Amiga period at 8363 Hz (C-4 is 1712), scaled by
// the note's C2 speed; what goes to the card is the channel's period offset
// from its note's table period, so the voice output bends the note as it
// does for MOD and XM songs.
#include <cmath>

#include "playback/effects_internal.h"
#include "playback/it.h"
#include "playback/playback.h"
#include "playback/s3m.h"
#include "playback/s3m_shared.h"
#include "screen/screen.h"
#include "song/song.h"
#include "transport/transport.h"

namespace s3m {

constexpr uint8_t A = 1, B = 2, C = 3, D = 4, E = 5, F = 6, G = 7, H = 8, I = 9, J = 10, K = 11, L = 12, O = 15,
                  Q = 17, R = 18, S = 19, T = 20, U = 21, V = 22, X = 24;
constexpr uint32_t BaseSpeed = 8363;
// The period of C-4 at 8363 Hz over the table's 428: four units per Amiga period.
constexpr double PeriodScale = 4.0 * BaseSpeed;
constexpr int32_t LowestPeriod = 16;
constexpr int32_t HighestPeriod = 65535;
constexpr uint8_t NoTick = 0xFF;
constexpr uint8_t MidiChannels = 16;
constexpr uint8_t Centre = 128;
constexpr uint8_t SurroundPan = 0xA4;
constexpr uint8_t KeepPosition = 4;

// S2x: the C2 speeds of the sixteen fine tunes (8 is 8363 Hz).
constexpr uint16_t FinetuneSpeeds[16] = {7895, 7941, 7985, 8046, 8107, 8169, 8232, 8280,
                                         8363, 8413, 8463, 8529, 8581, 8651, 8723, 8757};

S3mChannel channels[PlayedChannels];
bool loopPending = false;
uint16_t loopTarget = 0;
uint16_t randomState = 1;

bool sharesMemory(uint8_t command) {
    switch (command) {
    case D: case E: case F: case I: case J: case K: case L: case Q: case R: case S: return true;
    default: return false;
    }
}

// The speed a sample plays C-4 at, from the pitch the loader gave it.
uint32_t sampleSpeed(const Sample* sample) {
    if (sample == nullptr) return BaseSpeed;
    const double semitones = sample->relativeNote + sample->finetune / 128.0;
    return uint32_t(std::lround(BaseSpeed * std::exp2(semitones / 12.0)));
}

// The sample the card plays for the channel once this tick's decisions go out.
const Sample* soundingSample(const ChannelState& ch) {
    const uint8_t instrument = ch.instrumentChanged ? ch.instrumentNumber : ch.programmedInstrument;
    return firstSampleOf(plainInstrument(instrument));
}

// The table period an octave-0 note would have (the table starts at note 12).
double tablePeriod(uint8_t note) { return note < 12 ? 2.0 * notePeriod(uint8_t(note + 12)) : notePeriod(note); }

int32_t periodOf(uint8_t note, uint32_t speed) {
    return int32_t(std::lround(PeriodScale * tablePeriod(note) / double(speed == 0 ? BaseSpeed : speed)));
}

// Table units of the note's period per S3M period unit of the sounding sample.
double unitScale(const ChannelState& ch) {
    return notePeriod(ch.baseNote) * double(sampleSpeed(soundingSample(ch))) / (PeriodScale * tablePeriod(ch.baseNote));
}

void sendPeriod(ChannelState& ch, int32_t period) {
    if (ch.baseNote == 0 || period == 0) return;
    setPeriodOffset(ch, int32_t(std::lround(period * unitScale(ch))) - notePeriod(ch.baseNote));
    ch.pitchChanged = 1;
}

void setPeriod(ChannelState& ch, S3mChannel& s, int32_t period) {
    if (s.period == 0) return;
    if (period < LowestPeriod) period = LowestPeriod;
    if (period > HighestPeriod) period = HighestPeriod;
    s.period = period;
    sendPeriod(ch, period);
}

void setVolume(ChannelState& ch, int32_t volume) {
    if (volume > 64) volume = 64;
    if (volume < 0) volume = 0;
    ch.channelVolume = int16_t(volume);
    ch.volumeChanged = 1;
}

void noteOff(uint8_t c, ChannelState& ch) {
    ch.noteTrigger = 0;
    if (c >= MidiChannels || ch.soundingNote >= 0x80) return;
    queueByte(uint8_t(0x80 | c));
    queueByte(ch.soundingNote);
    queueByte(0);
    ch.soundingNote = 0xFF;
}

// Waveform values of one period of 64 steps, at the sine table's scale (512).
int16_t waveValue(uint8_t wave, uint8_t position) {
    position &= 63;
    switch (wave & 3) {
    case 1: return int16_t(512 - 16 * position);
    case 2: return position < 32 ? 512 : -512;
    case 3:
        randomState = uint16_t(randomState * 75 + 74);
        return int16_t((randomState % 1025) - 512);
    default: return vibratoSine[position];
    }
}

// ---- Row part: note, instrument and volume.

// A note struck: its period from the channel's C2 speed, slides and
// vibrato undone, the waveforms restarted unless kept, the counters reset.
void strikeNote(ChannelState& ch, S3mChannel& s, uint8_t note) {
    ch.baseNote = note;
    ch.noteTrigger = 1;
    if (ch.instrumentNumber != ch.programmedInstrument) ch.instrumentChanged = 1;
    s.period = periodOf(note, s.speed);
    s.target = 0;
    ch.periodOffset = 0;
    ch.vibratoOffset = 0;
    sendPeriod(ch, s.period);
    ch.pitchChanged = 1;
    if (!(s.vibratoWave & KeepPosition)) s.vibratoPosition = 0;
    if (!(s.tremoloWave & KeepPosition)) s.tremoloPosition = 0;
    s.retrigCount = 0;
    s.tremorCount = 0;
}

void playNote(uint8_t c, ChannelState& ch, S3mChannel& s, const PatternCell& cell, bool tonePorta) {
    if (cell.instrument != 0) {
        ch.instrumentGiven = 1;
        if (!tonePorta) {
            ch.instrumentNumber = cell.instrument;
            s.speed = sampleSpeed(firstSampleOf(cell.instrument));
        }
        if (const Sample* sample = firstSampleOf(cell.instrument)) setVolume(ch, sample->volume);
    }
    if (cell.note == NoteCutNote) {
        noteOff(c, ch);
    } else if (cell.note < KeyOffNote) {
        if (tonePorta && s.period != 0) {
            s.target = periodOf(cell.note, s.speed);
        } else if (firstSampleOf(plainInstrument(ch.instrumentNumber)) == nullptr) {
            // An instrument without a sample is silent.
            noteOff(c, ch);
        } else {
            strikeNote(ch, s, cell.note);
        }
    }
    applyVolumeColumn(c, ch, cell);
}

// ---- Commands.

// D: x0 up and 0y down on the inner ticks (on every tick with fast slides),
// xF and Fy once on the row tick; both nibbles otherwise set slide down.
void volumeSlide(ChannelState& ch, uint8_t p, bool rowTick) {
    const uint8_t x = p >> 4;
    const uint8_t y = p & 0x0F;
    // Scream Tracker 3.00 and before slid on every tick; later ones keep that behind a flag.
    const uint16_t version = currentSong->formatVersion;
    const bool fast = (currentSong->headerFlags & 0x40) || (version >= 0x1000 && version <= 0x1300);
    if (y == 0x0F && x != 0) {
        if (rowTick) setVolume(ch, ch.channelVolume + x);
    } else if (x == 0x0F && y != 0) {
        if (rowTick) setVolume(ch, ch.channelVolume - y);
    } else if (!rowTick || fast) {
        setVolume(ch, y == 0 ? ch.channelVolume + x : ch.channelVolume - y);
    }
}

// E and F: xx four units a tick on the inner ticks, Fx four units and Ex
// one unit once on the row tick.
void portamento(ChannelState& ch, S3mChannel& s, uint8_t p, int32_t direction, bool rowTick) {
    if (p >= 0xF0) {
        if (rowTick) setPeriod(ch, s, s.period + direction * 4 * (p & 0x0F));
    } else if (p >= 0xE0) {
        if (rowTick) setPeriod(ch, s, s.period + direction * (p & 0x0F));
    } else if (!rowTick) {
        setPeriod(ch, s, s.period + direction * 4 * p);
    }
}

// With glissando the pitch sent moves in semitones: the nearest note's period.
int32_t glissandoPeriod(const S3mChannel& s, int32_t period) {
    int32_t best = period;
    int32_t distance = HighestPeriod;
    for (uint8_t n = 0; n < KeyOffNote; ++n) {
        const int32_t candidate = periodOf(n, s.speed);
        const int32_t d = candidate > period ? candidate - period : period - candidate;
        if (d < distance) {
            distance = d;
            best = candidate;
        }
    }
    return best;
}

void tonePortamento(ChannelState& ch, S3mChannel& s) {
    if (s.target == 0 || s.period == 0) return;
    const int32_t step = 4 * s.portaSpeed;
    int32_t period = s.period;
    if (period < s.target) {
        period = period + step > s.target ? s.target : period + step;
    } else {
        period = period - step < s.target ? s.target : period - step;
    }
    s.period = period;
    sendPeriod(ch, s.glissando ? glissandoPeriod(s, period) : period);
}

// H moves the period by up to 8 units a step of depth, U by 2 units.
void vibrato(ChannelState& ch, S3mChannel& s, bool fine) {
    const uint8_t depth = s.vibratoParam & 0x0F;
    const int32_t units = waveValue(s.vibratoWave, s.vibratoPosition) * depth / (fine ? 256 : 64);
    s.vibratoPosition = uint8_t((s.vibratoPosition + (s.vibratoParam >> 4)) & 63);
    if (ch.baseNote == 0 || s.period == 0) return;
    ch.vibratoOffset = int16_t(std::lround(units * unitScale(ch)));
    ch.pitchChanged = 1;
}

// R moves the volume by up to 4 steps a step of depth.
void tremolo(ChannelState& ch, S3mChannel& s, uint8_t p) {
    ch.tremoloOffset = int16_t(waveValue(s.tremoloWave, s.tremoloPosition) * (p & 0x0F) / 128);
    s.tremoloPosition = uint8_t((s.tremoloPosition + (p >> 4)) & 63);
    ch.volumeChanged = 1;
}

// I: x + 1 ticks at the channel's volume, then y + 1 ticks silent.
void tremor(ChannelState& ch, S3mChannel& s, uint8_t p) {
    const uint8_t on = uint8_t((p >> 4) + 1);
    const uint8_t off = uint8_t((p & 0x0F) + 1);
    ch.tremoloOffset = int16_t(s.tremorCount < on ? 0 : -64);
    ch.volumeChanged = 1;
    s.tremorCount = uint8_t((s.tremorCount + 1) % (on + off));
}

void arpeggio(ChannelState& ch, S3mChannel& s, uint8_t p) {
    if (ch.baseNote == 0 || s.period == 0) return;
    switch (tickIndex() % 3) {
    case 0: sendPeriod(ch, s.period); break;
    case 1: sendPeriod(ch, periodOf(uint8_t(ch.baseNote + (p >> 4)), s.speed)); break;
    default: sendPeriod(ch, periodOf(uint8_t(ch.baseNote + (p & 0x0F)), s.speed)); break;
    }
}

// Q: every y ticks the note starts again, its volume changed by x.
void retrig(ChannelState& ch, S3mChannel& s, uint8_t p) {
    const uint8_t interval = p & 0x0F;
    if (interval == 0 || ch.baseNote == 0) return;
    if (++s.retrigCount < interval) return;
    s.retrigCount = 0;
    ch.noteTrigger = 1;
    setVolume(ch, retrigVolume(ch.channelVolume, uint8_t(p >> 4)));
}

void setPan(uint8_t c, ChannelState& ch, S3mChannel& s, uint8_t pan) {
    s.pan = pan;
    if (PlayerFlags & PanSelect) sendPan(c, ch, s3mPanLevel(c));
}

void patternLoop(S3mChannel& s, uint8_t x) {
    if (x == 0) {
        s.loopRow = currentRow;
        return;
    }
    if (s.loopCount == 0) {
        s.loopCount = x;
    } else if (--s.loopCount == 0) {
        return;
    }
    loopPending = true;
    loopTarget = s.loopRow;
}

void commandS(uint8_t c, ChannelState& ch, S3mChannel& s, uint8_t p) {
    const uint8_t x = p & 0x0F;
    switch (p >> 4) {
    case 0x1: s.glissando = x != 0; break;
    case 0x2:
        s.speed = FinetuneSpeeds[x];
        if (s.period != 0 && ch.baseNote != 0) setPeriod(ch, s, periodOf(ch.baseNote, s.speed));
        break;
    case 0x3: s.vibratoWave = x & 7; break;
    case 0x4: s.tremoloWave = x & 7; break;
    case 0x8: setPan(c, ch, s, uint8_t(x * 17)); break;
    case 0xB: patternLoop(s, x); break;
    case 0xC:
        if (x != 0) s.cutTick = x;
        break;
    case 0xE:
        if (patternDelay == 0) patternDelay = x;
        break;
    default: break;
    }
}

// What a command does on its row tick.
void rowAction(uint8_t c, ChannelState& ch, S3mChannel& s) {
    const uint8_t p = s.parameter;
    switch (s.command) {
    case A:
        if (p != 0) {
            speed = p;
            ticksLeft = p;
            putNumber2(56, 1, p);
        }
        break;
    case B: jumpTarget = p; break;
    case C: breakRow = p; break;
    case D: volumeSlide(ch, p, true); break;
    case E: portamento(ch, s, p, 1, true); break;
    case F: portamento(ch, s, p, -1, true); break;
    case I: tremor(ch, s, p); break;
    case J: arpeggio(ch, s, p); break;
    case K: volumeSlide(ch, p, true); break;
    case L: volumeSlide(ch, p, true); break;
    case O:
        if (p != 0) ch.sampleOffsetParam = p;
        if (ch.noteTrigger) startSampleOffset(c, ch);
        break;
    case Q:
        // A note struck on the row starts the count.
        if (!ch.noteTrigger) retrig(ch, s, p);
        break;
    case S: commandS(c, ch, s, p); break;
    case T:
        if (p > 0x20) {
            setTempo(p);
            putNumber3(59, 1, p);
        }
        break;
    case V:
        if (p <= 64) {
            globalVolume = int16_t(p * 2 > 127 ? 127 : p * 2);
            sendGlobalVolume(globalVolume);
        }
        break;
    case X:
        if (p <= 0x80) setPan(c, ch, s, uint8_t(p * 2 > 255 ? 255 : p * 2));
        if (p == SurroundPan) setPan(c, ch, s, Centre);
        break;
    default: break;
    }
}

// What a command leaving ends: the vibrato's and the tremolo's offsets.
void endCommand(ChannelState& ch, const S3mChannel& s, uint8_t previous, uint8_t next) {
    const bool vibratoBefore = previous == H || previous == U || previous == K;
    const bool vibratoNow = next == H || next == U || next == K;
    if (vibratoBefore && !vibratoNow) {
        ch.vibratoOffset = 0;
        ch.pitchChanged = 1;
    }
    if ((previous == R || previous == I) && next != previous) {
        ch.tremoloOffset = 0;
        ch.volumeChanged = 1;
    }
    if (previous == J && next != J && s.period != 0) sendPeriod(ch, s.period);
}

}  // namespace s3m

using namespace s3m;

void prepareS3m() {
    for (uint16_t c = 0; c < PlayedChannels; ++c) {
        channels[c] = S3mChannel{};
        channels[c].speed = BaseSpeed;
        channels[c].pan = c < currentSong->channelCount ? s3mChannelPans[c] : Centre;
        channels[c].cutTick = NoTick;
        channels[c].delayTick = NoTick;
    }
    loopPending = false;
    loopTarget = 0;
    randomState = 1;
    if (itSong()) prepareIt();
}

int16_t startGlobalVolume() {
    if (!s3mSong()) return 127;
    return int16_t(s3mInitialGlobalVolume * 2 > 127 ? 127 : s3mInitialGlobalVolume * 2);
}

uint8_t s3mPanLevel(uint8_t c) { return panLevels[channels[c].pan * 100 / 1417]; }

void s3mApplyCell(uint8_t c, ChannelState& ch, const PatternCell& cell) {
    if (itSong()) {
        itApplyCell(c, ch, cell);
        return;
    }
    S3mChannel& s = channels[c];
    const uint8_t previous = s.command;
    uint8_t p = cell.parameter;
    if (sharesMemory(cell.effect)) {
        if (p == 0) p = s.memory;
        s.memory = p;
    }
    s.command = cell.effect;
    s.parameter = p;
    s.cutTick = NoTick;
    s.delayTick = NoTick;
    if (cell.effect == H || cell.effect == U || cell.effect == K) {
        const uint8_t given = cell.effect == K ? 0 : p;
        if (given & 0xF0) s.vibratoParam = uint8_t((s.vibratoParam & 0x0F) | (given & 0xF0));
        if (given & 0x0F) s.vibratoParam = uint8_t((s.vibratoParam & 0xF0) | (given & 0x0F));
    }
    if (cell.effect == G && p != 0) s.portaSpeed = p;

    volumeColumnEffect = 0;
    const bool delayed = cell.effect == S && (p >> 4) == 0xD && (p & 0x0F) != 0;
    if (delayed) {
        s.delayTick = p & 0x0F;
        s.delayed = cell;
    } else {
        playNote(c, ch, s, cell, cell.effect == G || cell.effect == L);
    }

    endCommand(ch, s, previous, cell.effect);
    rowAction(c, ch, s);
    showS3mEffectName(c, cell.effect, p);
    ch.effectParam = p;
    ch.activeEffect = cell.effect;
}

void s3mTick(uint8_t c, ChannelState& ch) {
    if (itSong()) {
        itTick(c, ch);
        return;
    }
    S3mChannel& s = channels[c];
    const uint8_t p = s.parameter;
    const uint16_t tick = tickIndex();
    if (s.delayTick == tick) {
        s.delayTick = NoTick;
        playNote(c, ch, s, s.delayed, false);
    }
    if (s.cutTick == tick) {
        s.cutTick = NoTick;
        setVolume(ch, 0);
    }
    switch (s.command) {
    case D: volumeSlide(ch, p, false); break;
    case E: portamento(ch, s, p, 1, false); break;
    case F: portamento(ch, s, p, -1, false); break;
    case G: tonePortamento(ch, s); break;
    case H: vibrato(ch, s, false); break;
    case I: tremor(ch, s, p); break;
    case J: arpeggio(ch, s, p); break;
    case K:
        vibrato(ch, s, false);
        volumeSlide(ch, p, false);
        break;
    case L:
        tonePortamento(ch, s);
        volumeSlide(ch, p, false);
        break;
    case Q: retrig(ch, s, p); break;
    case R: tremolo(ch, s, p); break;
    case U: vibrato(ch, s, true); break;
    default: break;
    }
}

bool s3mTakePatternLoop() {
    if (!loopPending) return false;
    loopPending = false;
    if (breakRow != 0xFF || jumpTarget != 0xFF) return false;
    currentRow = loopTarget;
    return true;
}

void s3mResetPatternLoops() {
    loopPending = false;
    for (S3mChannel& s : channels) {
        s.loopRow = 0;
        s.loopCount = 0;
    }
}
