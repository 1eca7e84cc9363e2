// Impulse Tracker commands, built from the S3M helpers where the two
// trackers agree. Pitch is the S3M period (four units per Amiga period at
// 8363 Hz, scaled by the note's C5 speed); with linear slides a slide moves
// it by 1/64 semitone steps instead of period units. Each command keeps its
// own parameter memory, as IT does.
#include <cmath>

#include "playback/effects_internal.h"
#include "playback/it.h"
#include "playback/playback.h"
#include "playback/s3m.h"
#include "playback/s3m_shared.h"
#include "screen/screen.h"
#include "song/song.h"
#include "transport/transport.h"

using namespace s3m;

namespace {

constexpr uint8_t A = 1, B = 2, C = 3, D = 4, E = 5, F = 6, G = 7, H = 8, I = 9, J = 10, K = 11, L = 12, M = 13,
                  N = 14, O = 15, P = 16, Q = 17, R = 18, S = 19, T = 20, U = 21, V = 22, W = 23, X = 24, Y = 25;
constexpr uint8_t NoTick = 0xFF;
constexpr uint8_t MidiChannels = 16;
constexpr uint8_t NoKey = 0xFF;
constexpr uint16_t Never = 0xFFFF;
constexpr uint16_t FullFade = 1024;
constexpr uint8_t NoteShift = 12;
// The volume column's tone portamento speeds.
constexpr uint8_t ColumnPortaSpeeds[10] = {0, 1, 4, 8, 16, 32, 64, 96, 128, 255};
// New-note actions and duplicate-check actions.
constexpr uint8_t ActionCut = 0, ActionContinue = 1, ActionOff = 2, ActionFade = 3;

struct Envelope {
    uint16_t tick;
    bool on;
    int8_t value;  // the value at the tick the last step played
};

// A note left sounding by a new-note action: the card plays it on, on the
// same MIDI channel, for a share of its release. A channel keeps one: more
// of them, all at the new note's volume, sound louder than the song.
constexpr uint8_t PastNotes = 1;
struct PastNote {
    uint8_t key;  // NoKey: none
    uint8_t sample;
    uint8_t instrument;
    uint8_t note;
    uint16_t endsIn;  // ticks; Never
    Envelope volume;  // the volume envelope where the note was left
};

struct ItChannel {
    uint8_t instrument;  // the file's instrument (instruments mode), 0 none
    uint8_t itNote;      // the last note struck, in IT numbering
    uint8_t sample;      // the model instrument of the sounding note
    uint8_t volumeMemory, pitchMemory, toneMemory, channelSlideMemory, panSlideMemory, globalSlideMemory,
        tempoMemory, retrigMemory, tremorMemory, arpeggioMemory, tremoloMemory, sMemory, columnMemory;
    uint8_t channelVolume;
    uint8_t column;  // this row's volume column value + 1
    uint8_t panbrelloParam, panbrelloWave, panbrelloPosition;
    uint8_t highOffset;  // SAx
    int16_t panbrelloOffset;
    uint8_t newNoteAction;
    bool released;
    bool fading;
    uint16_t fade;
    Envelope volume, pan, pitch;
    PastNote past[PastNotes];  // the oldest first
};

ItChannel its[PlayedChannels];

bool instrumentsMode() { return itInstrumentCount != 0; }
bool oldEffects() { return currentSong->headerFlags & ItOldEffects; }
bool linearSlides() { return currentSong->headerFlags & ItLinearSlides; }

const ItInstrumentRecord* recordOf(uint8_t instrument) {
    if (!instrumentsMode() || instrument == 0 || instrument > itInstrumentCount) return nullptr;
    return &itInstruments[instrument - 1];
}

// ---- Envelopes.

// The envelope's value at its tick: the nodes' values joined by straight lines.
int32_t envelopeValue(const ItEnvelope& e, uint16_t tick) {
    if (e.count == 0) return 0;
    if (tick <= e.tick[0]) return e.value[0];
    for (uint8_t k = 1; k < e.count; ++k) {
        if (tick <= e.tick[k]) {
            const int32_t span = e.tick[k] - e.tick[k - 1];
            if (span <= 0) return e.value[k];
            return e.value[k - 1] + (e.value[k] - e.value[k - 1]) * int32_t(tick - e.tick[k - 1]) / span;
        }
    }
    return e.value[e.count - 1];
}

// One tick on: the sustain loop while the note is held, else the loop.
// Returns true once the envelope has passed its last node.
bool advanceEnvelope(const ItEnvelope& e, Envelope& state, bool released) {
    if (!state.on || e.count == 0) return false;
    const uint16_t next = uint16_t(state.tick + 1);
    if ((e.flags & 4) && !released && next > e.tick[e.sustainEnd]) {
        state.tick = e.tick[e.sustainStart];
    } else if ((e.flags & 2) && next > e.tick[e.loopEnd]) {
        state.tick = e.tick[e.loopStart];
    } else if (next > e.tick[e.count - 1]) {
        state.tick = e.tick[e.count - 1];
        return true;
    } else {
        state.tick = next;
    }
    return false;
}

// ---- Notes.

void sendNoteOff(uint8_t c, uint8_t key) {
    if (c >= MidiChannels || key >= 0x80) return;
    queueByte(uint8_t(0x80 | c));
    queueByte(key);
    queueByte(0);
}

// How many ticks a released note takes to fade out; Never without a fadeout.
uint16_t fadeTicks(uint8_t instrument) {
    const ItInstrumentRecord* r = recordOf(instrument);
    if (r == nullptr || r->fadeout == 0) return Never;
    return uint16_t((FullFade + r->fadeout - 1) / r->fadeout);
}

// How long a note let go at its volume envelope's tick still sounds: to the
// envelope's end where that is 0, else on through the fadeout that starts
// there. A looped envelope, or none, fades from the note-off (fade: true).
uint16_t releaseTicks(uint8_t instrument, const Envelope& volume, bool fade) {
    const ItInstrumentRecord* r = recordOf(instrument);
    if (r == nullptr) return Never;
    const ItEnvelope& e = r->volumeEnvelope;
    if (!volume.on || (e.flags & 2)) return fadeTicks(instrument);
    const uint16_t last = e.tick[e.count - 1];
    const uint16_t toEnd = uint16_t(volume.tick < last ? last - volume.tick + 1 : 1);
    const uint16_t fading = fadeTicks(instrument);
    if (e.value[e.count - 1] == 0) return fade && fading < toEnd ? fading : toEnd;
    if (fade) return fading;
    return fading == Never ? Never : uint16_t(toEnd + fading);
}

// A note left sounding cannot follow its own fade: the one volume of its
// MIDI channel follows the new note. It sounds on for a third of its
// release, as much sound as a straight fade to silence over all of it.
uint16_t pastNoteTicks(uint8_t instrument, const Envelope& volume, bool fade) {
    const uint16_t ticks = releaseTicks(instrument, volume, fade);
    return ticks == Never ? Never : uint16_t(ticks / 3 + 1);
}

void endPastNote(uint8_t c, ChannelState& ch, PastNote& past) {
    // The card's note-off ends every voice of the key: a past note of the
    // key now sounding went when that key was struck again.
    if (past.key != NoKey && past.key != ch.soundingNote) sendNoteOff(c, past.key);
    past.key = NoKey;
}

void actOnPastNote(uint8_t c, ChannelState& ch, PastNote& past, uint8_t action) {
    if (past.key == NoKey) return;
    if (action == ActionCut) {
        endPastNote(c, ch, past);
    } else if (action != ActionContinue) {
        const uint16_t ticks = pastNoteTicks(past.instrument, past.volume, action == ActionFade);
        if (ticks < past.endsIn) past.endsIn = ticks;
    }
}

void actOnPastNotes(uint8_t c, ChannelState& ch, uint8_t action) {
    for (PastNote& past : its[c].past) actOnPastNote(c, ch, past, action);
}

// A free place for a note left sounding, the oldest ended when there is none.
PastNote& freePastNote(uint8_t c, ChannelState& ch) {
    PastNote* past = its[c].past;
    for (uint8_t k = 0; k < PastNotes; ++k) {
        if (past[k].key == NoKey) return past[k];
    }
    endPastNote(c, ch, past[0]);
    for (uint8_t k = 1; k < PastNotes; ++k) past[k - 1] = past[k];
    past[PastNotes - 1].key = NoKey;
    return past[PastNotes - 1];
}

// A new note: the old one goes as its new-note action says, and a past note
// it duplicates as the instrument's duplicate check says.
void newNoteActions(uint8_t c, ChannelState& ch, uint8_t sample, uint8_t itNote) {
    ItChannel& it = its[c];
    if (ch.soundingNote >= 0x80) return;
    if (!instrumentsMode() || it.newNoteAction == ActionCut) {
        noteOff(c, ch);
        return;
    }
    PastNote& left = freePastNote(c, ch);
    left = PastNote{ch.soundingNote, it.sample, it.instrument, it.itNote, Never, it.volume};
    ch.soundingNote = 0xFF;
    if (it.newNoteAction == ActionOff || it.newNoteAction == ActionFade)
        left.endsIn = pastNoteTicks(it.instrument, it.volume, it.newNoteAction == ActionFade || it.fading);
    const ItInstrumentRecord* r = recordOf(it.instrument);
    if (r == nullptr) return;
    for (PastNote& past : it.past) {
        if (past.key == NoKey) continue;
        bool duplicate = false;
        switch (r->duplicateCheck) {
        case 1: duplicate = past.note == itNote && past.instrument == it.instrument; break;
        case 2: duplicate = past.sample == sample; break;
        case 3: duplicate = past.instrument == it.instrument; break;
        default: break;
        }
        if (duplicate)
            actOnPastNote(c, ch, past, r->duplicateAction == 0 ? ActionCut : uint8_t(r->duplicateAction + 1));
    }
}

// A note left sounding ends when its release would have: counted on every tick.
void countPastNote(uint8_t c, ChannelState& ch) {
    for (PastNote& past : its[c].past) {
        if (past.key != NoKey && past.endsIn != Never && --past.endsIn == 0) endPastNote(c, ch, past);
    }
}

void startEnvelopes(ItChannel& it) {
    const ItInstrumentRecord* r = recordOf(it.instrument);
    it.volume = Envelope{0, r != nullptr && (r->volumeEnvelope.flags & 1), 0};
    it.pan = Envelope{0, r != nullptr && (r->panEnvelope.flags & 1), 0};
    // The pitch envelope used as a filter envelope has nothing to act on.
    it.pitch = Envelope{0, r != nullptr && (r->pitchEnvelope.flags & 0x81) == 1, 0};
    it.released = false;
    it.fading = false;
    it.fade = FullFade;
    it.newNoteAction = r != nullptr ? r->newNoteAction : ActionCut;
}

// Note-off: the sustain loops let go; without a volume envelope, or with a
// looped one, the fadeout starts. A sample played without an instrument ends.
void keyOff(uint8_t c, ChannelState& ch) {
    ItChannel& it = its[c];
    const ItInstrumentRecord* r = recordOf(it.instrument);
    if (r == nullptr) {
        noteOff(c, ch);
        return;
    }
    it.released = true;
    if (!it.volume.on || (r->volumeEnvelope.flags & 2)) it.fading = true;
}

void sendPanNow(uint8_t c, ChannelState& ch) {
    if (PlayerFlags & PanSelect) sendPan(c, ch, s3mPanLevel(c));
}

// The cell's note and instrument through the instrument's note-sample
// table: the sample becomes the model instrument, the table's note the note.
PatternCell mappedCell(ItChannel& it, const PatternCell& cell) {
    PatternCell out = cell;
    if (!instrumentsMode()) return out;
    if (cell.instrument != 0) it.instrument = cell.instrument;
    const ItInstrumentRecord* r = recordOf(it.instrument);
    if (cell.note < KeyOffNote) {
        const uint8_t itNote = uint8_t(cell.note + NoteShift);
        if (r == nullptr || r->sampleOf[itNote] == 0) {
            out.note = NoNote;
            out.instrument = 0;
            return out;
        }
        out.note = uint8_t(r->noteOf[itNote] - NoteShift);
        out.instrument = r->sampleOf[itNote];
    } else if (cell.instrument != 0) {
        const uint8_t itNote = it.itNote < ItNotes ? it.itNote : 60;
        out.instrument = r != nullptr ? r->sampleOf[itNote] : 0;
    }
    return out;
}

void playNote(uint8_t c, ChannelState& ch, S3mChannel& s, const PatternCell& given, bool tonePorta) {
    ItChannel& it = its[c];
    const PatternCell cell = mappedCell(it, given);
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
    } else if (cell.note == KeyOffNote) {
        keyOff(c, ch);
    } else if (cell.note == NoteFadeNote) {
        if (recordOf(it.instrument) == nullptr) noteOff(c, ch);
        it.fading = true;
    } else if (cell.note < KeyOffNote) {
        if (tonePorta && s.period != 0) {
            s.target = periodOf(cell.note, s.speed);
        } else if (firstSampleOf(plainInstrument(ch.instrumentNumber)) == nullptr) {
            noteOff(c, ch);
        } else {
            const uint8_t sample = plainInstrument(ch.instrumentNumber);
            newNoteActions(c, ch, sample, uint8_t(given.note + NoteShift));
            for (PastNote& past : it.past) {
                if (past.key == cell.note) past.key = NoKey;
            }
            it.itNote = uint8_t(given.note + NoteShift);
            it.sample = sample;
            strikeNote(ch, s, cell.note);
            startEnvelopes(it);
            // The sample's default pan, else the instrument's, sets the channel's.
            const ItInstrumentRecord* r = recordOf(it.instrument);
            if (itSamplePan[sample] <= 64) {
                setPan(c, ch, s, uint8_t(itSamplePan[sample] * 4 > 255 ? 255 : itSamplePan[sample] * 4));
            } else if (r != nullptr && r->pan <= 64) {
                setPan(c, ch, s, uint8_t(r->pan * 4 > 255 ? 255 : r->pan * 4));
            }
            ch.volumeChanged = 1;
        }
    }
}

// ---- Commands.

// D, N and W: x0 up and 0y down on the inner ticks, xF and Fy once on the
// row tick (DFF is fine up); both nibbles otherwise do nothing.
int32_t slid(int32_t value, uint8_t p, bool rowTick, int32_t most) {
    const uint8_t x = p >> 4;
    const uint8_t y = p & 0x0F;
    if (y == 0x0F && x != 0) {
        if (rowTick) value += x;
    } else if (x == 0x0F && y != 0) {
        if (rowTick) value -= y;
    } else if (!rowTick) {
        if (y == 0) value += x;
        else if (x == 0) value -= y;
    }
    return value < 0 ? 0 : value > most ? most : value;
}

// The period moved by units: period units with Amiga slides, 1/64 semitones
// with linear ones; a positive count raises the pitch.
int32_t movedPeriod(int32_t period, int32_t units) {
    if (!linearSlides()) return period - units;
    return int32_t(std::lround(period * std::exp2(-units / 768.0)));
}

// E and F: xx four units a tick on the inner ticks, Fx four units and Ex one
// unit once on the row tick.
void portamento(ChannelState& ch, S3mChannel& s, uint8_t p, int32_t direction, bool rowTick) {
    if (p >= 0xF0) {
        if (rowTick) setPeriod(ch, s, movedPeriod(s.period, direction * 4 * (p & 0x0F)));
    } else if (p >= 0xE0) {
        if (rowTick) setPeriod(ch, s, movedPeriod(s.period, direction * (p & 0x0F)));
    } else if (!rowTick) {
        setPeriod(ch, s, movedPeriod(s.period, direction * 4 * p));
    }
}

void tonePorta(ChannelState& ch, S3mChannel& s) {
    if (!linearSlides()) {
        tonePortamento(ch, s);
        return;
    }
    if (s.target == 0 || s.period == 0) return;
    const int32_t units = 4 * s.portaSpeed;
    int32_t period = movedPeriod(s.period, s.period > s.target ? units : -units);
    if ((s.period > s.target && period < s.target) || (s.period < s.target && period > s.target)) period = s.target;
    s.period = period;
    sendPeriod(ch, s.glissando ? glissandoPeriod(s, period) : period);
}

// H and U: IT's depth is half of S3M's unless the old effects are on.
void vibrato(ChannelState& ch, S3mChannel& s, bool fine) {
    const uint8_t depth = s.vibratoParam & 0x0F;
    const int32_t scale = (fine ? 256 : 64) * (oldEffects() ? 1 : 2);
    const int32_t units = waveValue(s.vibratoWave, s.vibratoPosition) * depth / scale;
    s.vibratoPosition = uint8_t((s.vibratoPosition + (s.vibratoParam >> 4)) & 63);
    if (ch.baseNote == 0 || s.period == 0) return;
    ch.vibratoOffset = int16_t(std::lround(units * unitScale(ch)));
    ch.pitchChanged = 1;
}

void panbrello(uint8_t c, ChannelState& ch, ItChannel& it) {
    it.panbrelloOffset = int16_t(waveValue(it.panbrelloWave, it.panbrelloPosition) * (it.panbrelloParam & 0x0F) / 32);
    it.panbrelloPosition = uint8_t((it.panbrelloPosition + (it.panbrelloParam >> 4)) & 63);
    const int32_t pan = channels[c].pan + it.panbrelloOffset;
    if (PlayerFlags & PanSelect) sendPan(c, ch, panLevels[(pan < 0 ? 0 : pan > 255 ? 255 : pan) * 100 / 1417]);
}

// The pan moved by steps of the file's 0..64 pan.
void panBy(uint8_t c, ChannelState& ch, S3mChannel& s, int32_t steps) {
    const int32_t pan = s.pan + 4 * steps;
    setPan(c, ch, s, uint8_t(pan < 0 ? 0 : pan > 255 ? 255 : pan));
}

// The tempo the song plays at, for T's slides.
uint16_t itTempo = 125;

void setItTempo(int32_t bpm) {
    itTempo = uint16_t(bpm < 32 ? 32 : bpm > 255 ? 255 : bpm);
    setTempo(itTempo);
    putNumber3(59, 1, int16_t(itTempo));
}

void setGlobal(int32_t volume) {
    globalVolume = int16_t(volume > 127 ? 127 : volume < 0 ? 0 : volume);
    sendGlobalVolume(globalVolume);
}

// IT keeps its global volume 0..128; the card's full volume is 127.
int32_t itGlobal = 128;

void commandS(uint8_t c, ChannelState& ch, S3mChannel& s, ItChannel& it, uint8_t p) {
    const uint8_t x = p & 0x0F;
    switch (p >> 4) {
    case 0x1: s.glissando = x != 0; break;
    case 0x3: s.vibratoWave = x & 7; break;
    case 0x4: s.tremoloWave = x & 7; break;
    case 0x5: it.panbrelloWave = x & 3; break;
    case 0x6: ticksLeft = uint16_t(ticksLeft + x); break;
    case 0x7:
        switch (x) {
        case 0x0: actOnPastNotes(c, ch, ActionCut); break;
        case 0x1: actOnPastNotes(c, ch, ActionOff); break;
        case 0x2: actOnPastNotes(c, ch, ActionFade); break;
        case 0x3: case 0x4: case 0x5: case 0x6: it.newNoteAction = uint8_t(x - 3); break;
        case 0x7: it.volume.on = false; ch.volumeChanged = 1; break;
        case 0x8: it.volume.on = recordOf(it.instrument) != nullptr; break;
        case 0x9: it.pan.on = false; break;
        case 0xA: it.pan.on = recordOf(it.instrument) != nullptr; break;
        case 0xB: it.pitch.on = false; ch.pitchChanged = 1; break;
        case 0xC: it.pitch.on = recordOf(it.instrument) != nullptr; break;
        default: break;
        }
        break;
    case 0x8: setPan(c, ch, s, uint8_t(x * 17)); break;
    case 0xA: it.highOffset = x; break;
    case 0xB: patternLoop(s, x); break;
    case 0xC: s.cutTick = x == 0 ? 1 : x; break;
    case 0xE:
        if (patternDelay == 0) patternDelay = x;
        break;
    default: break;
    }
}

void rowAction(uint8_t c, ChannelState& ch, S3mChannel& s, ItChannel& it) {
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
    case D: setVolume(ch, slid(ch.channelVolume, p, true, 64)); break;
    case E: portamento(ch, s, p, -1, true); break;
    case F: portamento(ch, s, p, 1, true); break;
    case H:
    case U:
        if (!oldEffects()) vibrato(ch, s, s.command == U);
        break;
    case I: tremor(ch, s, p); break;
    case J: arpeggio(ch, s, p); break;
    case K:
    case L: setVolume(ch, slid(ch.channelVolume, p, true, 64)); break;
    case M:
        if (p <= 64) {
            it.channelVolume = p;
            ch.volumeChanged = 1;
        }
        break;
    case N:
        it.channelVolume = uint8_t(slid(it.channelVolume, p, true, 64));
        ch.volumeChanged = 1;
        break;
    case O:
        if (p != 0) ch.sampleOffsetParam = p;
        if (ch.noteTrigger) startSampleOffset(c, ch);
        break;
    case P:
        // PFx fine right, PxF fine left, on the row tick.
        if ((p >> 4) == 0x0F && (p & 0x0F) != 0) panBy(c, ch, s, p & 0x0F);
        else if ((p & 0x0F) == 0x0F && (p >> 4) != 0) panBy(c, ch, s, -(p >> 4));
        break;
    case Q:
        if (!ch.noteTrigger) retrig(ch, s, p);
        break;
    case S: commandS(c, ch, s, it, p); break;
    case T:
        if (p >= 0x20) setItTempo(p);
        break;
    case V:
        if (p <= 0x80) {
            itGlobal = p;
            setGlobal(itGlobal);
        }
        break;
    case W:
        itGlobal = slid(itGlobal, p, true, 128);
        setGlobal(itGlobal);
        break;
    case X: setPan(c, ch, s, p); break;
    case Y: it.panbrelloParam = p; break;
    default: break;
    }
}

// The volume column's action on the row tick and on the inner ticks.
void volumeColumn(uint8_t c, ChannelState& ch, S3mChannel& s, ItChannel& it, bool rowTick) {
    if (it.column == 0) return;
    const uint8_t v = uint8_t(it.column - 1);
    auto memory = [&](uint8_t given) {
        if (given != 0) it.columnMemory = given;
        return it.columnMemory;
    };
    if (v <= 64) {
        if (rowTick) setVolume(ch, v);
    } else if (v <= 74) {
        if (rowTick) setVolume(ch, ch.channelVolume + memory(uint8_t(v - 65)));
    } else if (v <= 84) {
        if (rowTick) setVolume(ch, ch.channelVolume - memory(uint8_t(v - 75)));
    } else if (v <= 94) {
        const uint8_t amount = rowTick ? memory(uint8_t(v - 85)) : it.columnMemory;
        if (!rowTick) setVolume(ch, ch.channelVolume + amount);
    } else if (v <= 104) {
        const uint8_t amount = rowTick ? memory(uint8_t(v - 95)) : it.columnMemory;
        if (!rowTick) setVolume(ch, ch.channelVolume - amount);
    } else if (v <= 124) {
        const bool down = v <= 114;
        uint8_t amount = uint8_t((v - (down ? 105 : 115)) * 4);
        if (amount == 0) amount = it.pitchMemory;
        if (rowTick) it.pitchMemory = amount;
        else setPeriod(ch, s, movedPeriod(s.period, (down ? -4 : 4) * amount));
    } else if (v >= 128 && v <= 192) {
        if (rowTick) setPan(c, ch, s, uint8_t((v - 128) * 4 > 255 ? 255 : (v - 128) * 4));
    } else if (v >= 193 && v <= 202) {
        if (rowTick) {
            const uint8_t speedGiven = ColumnPortaSpeeds[v - 193];
            if (speedGiven != 0) {
                s.portaSpeed = speedGiven;
                if (!(currentSong->headerFlags & ItCompatibleGxx)) it.pitchMemory = speedGiven;
            }
        } else if (s.command != G && s.command != L) {
            tonePorta(ch, s);
        }
    } else if (v >= 203 && v <= 212) {
        if (rowTick) {
            if (v > 203) s.vibratoParam = uint8_t((s.vibratoParam & 0xF0) | (v - 203));
        } else if (s.command != H && s.command != U && s.command != K) {
            vibrato(ch, s, false);
        }
    }
}

// The last nonzero parameter where the command's own memory keeps it.
uint8_t remembered(ItChannel& it, uint8_t command, uint8_t p) {
    uint8_t* memory = nullptr;
    switch (command) {
    case D: case K: case L: memory = &it.volumeMemory; break;
    case E: case F: memory = &it.pitchMemory; break;
    case G: memory = (currentSong->headerFlags & ItCompatibleGxx) ? &it.toneMemory : &it.pitchMemory; break;
    case I: memory = &it.tremorMemory; break;
    case J: memory = &it.arpeggioMemory; break;
    case N: memory = &it.channelSlideMemory; break;
    case P: memory = &it.panSlideMemory; break;
    case Q: memory = &it.retrigMemory; break;
    case R: memory = &it.tremoloMemory; break;
    case S: memory = &it.sMemory; break;
    case T: memory = &it.tempoMemory; break;
    case W: memory = &it.globalSlideMemory; break;
    default: return p;
    }
    if (p == 0) return *memory;
    *memory = p;
    return p;
}

// Envelopes and fadeout, once a tick: the value at the envelope's tick
// plays, then the tick moves on.
void stepEnvelopes(uint8_t c, ChannelState& ch, S3mChannel& s, ItChannel& it) {
    const ItInstrumentRecord* r = recordOf(it.instrument);
    if (r == nullptr || (ch.soundingNote >= 0x80 && !ch.noteTrigger)) return;
    if (it.volume.on) {
        it.volume.value = int8_t(envelopeValue(r->volumeEnvelope, it.volume.tick));
        if (advanceEnvelope(r->volumeEnvelope, it.volume, it.released)) {
            it.fading = true;
            if (it.volume.value == 0) noteOff(c, ch);
        }
        ch.volumeChanged = 1;
    }
    if (it.pan.on) {
        it.pan.value = int8_t(envelopeValue(r->panEnvelope, it.pan.tick));
        advanceEnvelope(r->panEnvelope, it.pan, it.released);
        const int32_t base = s.pan / 4;
        const int32_t room = 32 - (base > 32 ? base - 32 : 32 - base);
        const int32_t pan = (base + it.pan.value * room / 32) * 4;
        if (PlayerFlags & PanSelect) sendPan(c, ch, panLevels[(pan < 0 ? 0 : pan > 255 ? 255 : pan) * 100 / 1417]);
    }
    if (it.pitch.on) {
        it.pitch.value = int8_t(envelopeValue(r->pitchEnvelope, it.pitch.tick));
        advanceEnvelope(r->pitchEnvelope, it.pitch, it.released);
        ch.pitchChanged = 1;
    }
    if (it.fading) {
        it.fade = uint16_t(it.fade > r->fadeout ? it.fade - r->fadeout : 0);
        ch.volumeChanged = 1;
        if (it.fade == 0) noteOff(c, ch);
    }
}

}  // namespace

void prepareIt() {
    for (uint16_t c = 0; c < PlayedChannels; ++c) {
        its[c] = ItChannel{};
        its[c].channelVolume = c < currentSong->channelCount ? itChannelVolumes[c] : 64;
        its[c].fade = FullFade;
        for (PastNote& past : its[c].past) past.key = NoKey;
    }
    itGlobal = s3mInitialGlobalVolume * 2;
    itTempo = currentSong->initialBpm;
}

void itApplyCell(uint8_t c, ChannelState& ch, const PatternCell& cell) {
    S3mChannel& s = channels[c];
    ItChannel& it = its[c];
    const uint8_t previous = s.command;
    const uint8_t p = remembered(it, cell.effect, cell.parameter);
    s.command = cell.effect;
    s.parameter = p;
    s.cutTick = NoTick;
    s.delayTick = NoTick;
    it.column = cell.volume;
    if (cell.effect == H || cell.effect == U) {
        if (p & 0xF0) s.vibratoParam = uint8_t((s.vibratoParam & 0x0F) | (p & 0xF0));
        if (p & 0x0F) s.vibratoParam = uint8_t((s.vibratoParam & 0xF0) | (p & 0x0F));
    }
    if (cell.effect == G && p != 0) s.portaSpeed = p;
    if (cell.effect == I && !oldEffects()) {
        // Without the old effects a nibble is the tick count itself (0 as 1).
        const uint8_t on = uint8_t((p >> 4) == 0 ? 0 : (p >> 4) - 1);
        const uint8_t off = uint8_t((p & 0x0F) == 0 ? 0 : (p & 0x0F) - 1);
        s.parameter = uint8_t(on << 4 | off);
    }

    volumeColumnEffect = 0;
    const bool delayed = cell.effect == S && (p >> 4) == 0xD && (p & 0x0F) != 0;
    const bool columnPorta = cell.volume >= 194 && cell.volume <= 203;
    if (delayed) {
        s.delayTick = p & 0x0F;
        s.delayed = cell;
    } else {
        playNote(c, ch, s, cell, cell.effect == G || cell.effect == L || columnPorta);
        volumeColumn(c, ch, s, it, true);
    }

    endCommand(ch, s, previous, cell.effect);
    if (previous == Y && cell.effect != Y) {
        it.panbrelloOffset = 0;
        sendPanNow(c, ch);
    }
    rowAction(c, ch, s, it);
    stepEnvelopes(c, ch, s, it);
    countPastNote(c, ch);
    showItEffectName(c, cell.effect, p);
    ch.effectParam = p;
    ch.activeEffect = cell.effect;
}

void itTick(uint8_t c, ChannelState& ch) {
    S3mChannel& s = channels[c];
    ItChannel& it = its[c];
    const uint8_t p = s.parameter;
    const uint16_t tick = tickIndex();
    if (s.delayTick == tick) {
        s.delayTick = NoTick;
        const PatternCell cell = s.delayed;
        playNote(c, ch, s, cell, false);
        volumeColumn(c, ch, s, it, true);
    }
    if (s.cutTick == tick) {
        s.cutTick = NoTick;
        setVolume(ch, 0);
    }
    volumeColumn(c, ch, s, it, false);
    switch (s.command) {
    case D: setVolume(ch, slid(ch.channelVolume, p, false, 64)); break;
    case E: portamento(ch, s, p, -1, false); break;
    case F: portamento(ch, s, p, 1, false); break;
    case G: tonePorta(ch, s); break;
    case H: vibrato(ch, s, false); break;
    case I: tremor(ch, s, s.parameter); break;
    case J: arpeggio(ch, s, p); break;
    case K:
        vibrato(ch, s, false);
        setVolume(ch, slid(ch.channelVolume, p, false, 64));
        break;
    case L:
        tonePorta(ch, s);
        setVolume(ch, slid(ch.channelVolume, p, false, 64));
        break;
    case N:
        it.channelVolume = uint8_t(slid(it.channelVolume, p, false, 64));
        ch.volumeChanged = 1;
        break;
    case P:
        // P0x right, Px0 left, on the inner ticks.
        if ((p >> 4) == 0 && (p & 0x0F) != 0x0F) panBy(c, ch, s, p & 0x0F);
        else if ((p & 0x0F) == 0 && (p >> 4) != 0x0F) panBy(c, ch, s, -(p >> 4));
        break;
    case Q: retrig(ch, s, p); break;
    case R: tremolo(ch, s, p); break;
    case T:
        if (p < 0x10) setItTempo(itTempo - p);
        else if (p < 0x20) setItTempo(itTempo + (p & 0x0F));
        break;
    case U: vibrato(ch, s, true); break;
    case W:
        itGlobal = slid(itGlobal, p, false, 128);
        setGlobal(itGlobal);
        break;
    case Y: panbrello(c, ch, it); break;
    default: break;
    }

    stepEnvelopes(c, ch, s, it);
    countPastNote(c, ch);
}

int32_t itScaledVolume(uint8_t c, int32_t fine) {
    const ItChannel& it = its[c];
    int64_t v = int64_t(fine) * it.channelVolume * itSampleGlobal[it.sample] / (64 * 64);
    if (const ItInstrumentRecord* r = recordOf(it.instrument)) {
        v = v * r->globalVolume / 128;
        if (it.volume.on) v = v * it.volume.value / 64;
        v = v * it.fade / FullFade;
    }
    return int32_t(v < 0 ? 0 : v);
}

uint32_t itHighOffset(uint8_t c) { return uint32_t(its[c].highOffset) << 20; }

int32_t itPitchBend(uint8_t c) {
    const ItChannel& it = its[c];
    const ItInstrumentRecord* r = recordOf(it.instrument);
    if (r == nullptr || !it.pitch.on) return 0;
    // Values are half semitones.
    const double semitone = pitchBendScale * std::log(2.0) / 12.0;
    return int32_t(std::lround(it.pitch.value * semitone / 2.0));
}

void itEndNotes() {
    const uint16_t channels = currentSong->channelCount;
    for (uint16_t c = 0; c < channels && c < PlayedChannels; ++c) {
        for (PastNote& past : its[c].past) {
            if (past.key != NoKey && past.key != channelStates[c].soundingNote) sendNoteOff(uint8_t(c), past.key);
            past.key = NoKey;
        }
    }
}
