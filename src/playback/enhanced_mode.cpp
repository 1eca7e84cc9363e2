// The enhanced mode's per-channel records and what runs on every tick: a
// struck note restarts its instrument's envelopes, fadeout and auto-vibrato;
// a released note fades until it ends with a note-off.
#include "card/card.h"
#include "driver/driver.h"
#include "playback/enhanced.h"
#include "song/song.h"

EnhancedChannel* enhancedChannels = nullptr;

namespace {

constexpr int32_t FullFade = 32768;

// The channel's instrument (1-based), 0 before a cell has given it one:
// "none" reads like instrument 127 with the offset mark.
uint8_t channelInstrument(const ChannelState& ch) {
    return ch.instrumentGiven ? plainInstrument(ch.instrumentNumber) : 0;
}

// Nothing of the previous instrument carries over: an envelope the new one
// lacks leaves the note at full volume and the centre, a bend its
// auto-vibrato left goes with the next flush.
void restart(EnhancedChannel& e, ChannelState& ch, uint8_t instrument) {
    e.instrument = instrument;
    e.released = 0;
    e.noteOffDue = 0;
    e.loopsLeft = 0;
    e.volumePosition = 0;
    e.panPosition = 0;
    e.fade = FullFade;
    e.vibratoPosition = 0;
    e.vibratoAmplitude = 0;
    e.vibratoSweep = 0;
    if (e.vibratoBend != 0) ch.pitchChanged = 1;
    e.vibratoBend = 0;
    Envelope envelope;
    e.envelopeVolume = volumeEnvelopeOf(instrument, envelope) ? envelopeValue(envelope, 0) : uint16_t(64 * 256);
    e.envelopePan = panningEnvelopeOf(instrument, envelope) ? envelopeValue(envelope, 0) : uint16_t(32 * 256);
    // With a sweep the depth is reached over that many ticks, else at once.
    AutoVibrato vibrato;
    if (autoVibratoOf(instrument, vibrato)) {
        if (vibrato.sweep != 0) {
            e.vibratoSweep = uint16_t((vibrato.depth << 8) / vibrato.sweep);
        } else {
            e.vibratoAmplitude = uint16_t(vibrato.depth << 8);
        }
    }
}

// A note that maps to another sample than the one the channel plays switches
// the channel's program before its note-on.
void selectSample(EnhancedChannel& e, ChannelState& ch) {
    e.sampleIndex = playedSampleIndex(e.instrument, ch.baseNote);
    if (playsOffsetProgram(ch.instrumentNumber)) return;
    const uint8_t program = e.sampleIndex != 0 ? samplePrograms[e.instrument - 1][e.sampleIndex] : 0xFF;
    if (program != e.program) {
        e.program = program;
        ch.instrumentChanged = 1;
    }
}

void envelopesTick(EnhancedChannel& e, ChannelState& ch) {
    if (e.instrument == 0 || e.noteOffDue) return;
    const bool released = e.released != 0;
    Envelope volume;
    const bool enveloped = volumeEnvelopeOf(e.instrument, volume);
    if (enveloped) {
        dropLeftLoop(e, VolumeLoopLeft, volume);
        e.envelopeVolume = envelopeValue(volume, e.volumePosition);
        e.volumePosition = envelopeNext(volume, e.volumePosition, released);
        ch.volumeChanged = 1;
    }
    if (released) {
        e.fade -= fadeoutOf(e.instrument);
        if (e.fade <= 0) {
            e.fade = 0;
            if (ch.soundingNote < 0x80) e.noteOffDue = 1;
        }
        ch.volumeChanged = 1;
    }
}

}  // namespace

void prepareEnhanced() {
    const uint16_t channels = currentSong->channelCount;
    enhancedChannels = static_cast<EnhancedChannel*>(allocBlock(uint16_t(channels * sizeof(EnhancedChannel))));
    for (uint16_t c = 0; c < channels; ++c) {
        EnhancedChannel& e = enhancedChannels[c];
        e = EnhancedChannel{};
        e.envelopeVolume = 64 * 256;
        e.envelopePan = 32 * 256;
        e.fade = FullFade;
        e.pan = 128;
        e.program = 0xFF;
    }
}

void finishEnhanced() {
    freeBlock(enhancedChannels);
    enhancedChannels = nullptr;
}

uint8_t playedSampleIndex(uint8_t instrument, uint8_t note) {
    const uint8_t k = sampleIndexFor(instrument, note);
    if (k == 0 || k >= MappedSampleLimit || sampleOf(instrument, k) == nullptr) return 0;
    return samplePrograms[instrument - 1][k] != NoSampleProgram ? k : 0;
}

const Sample* playedSample(uint8_t c, uint8_t instrument) {
    const uint8_t k = enhancedChannels[c].sampleIndex;
    const Sample* sample = k != 0 ? sampleOf(instrument, k) : nullptr;
    return sample != nullptr ? sample : firstSampleOf(instrument);
}

void enhancedCell(uint8_t c, ChannelState& ch, const PatternCell& cell) {
    EnhancedChannel& e = enhancedChannels[c];
    // A struck note with an instrument takes the volume of the sample it maps to.
    if (cell.instrument != 0 && cell.note < KeyOffNote && cell.effect != 3 && cell.effect != 5) {
        const uint8_t k = playedSampleIndex(cell.instrument, cell.note);
        if (k != 0) ch.channelVolume = sampleOf(cell.instrument, k)->volume;
    }
    // Envelopes start again where the row gives an instrument number: with
    // its note when that is struck, at once without a note or with a tone
    // portamento's target. A note alone goes on with the envelopes as they
    // are, released or not.
    const bool portamento = cell.effect == 3 || cell.effect == 5;
    e.restartDue = cell.instrument != 0 && cell.note < KeyOffNote;
    if (cell.note == KeyOffNote) {
        keyOff(c, ch);
    } else if (cell.instrument != 0 && (cell.note == NoNote || portamento)) {
        restart(e, ch, channelInstrument(ch));
    }
}

// Retrig and note delay strike the note again from its start.
static bool strikesAgain(const ChannelState& ch) {
    const uint8_t y = ch.effectParam >> 4;
    return ch.activeEffect == 14 && (y == 0x9 || y == 0xD);
}

// The loop jumps back when the position reaches its end; one set beyond
// that end never reaches it.
static void markLeftLoop(EnhancedChannel& e, uint8_t which, const Envelope& envelope, uint16_t position) {
    const bool left = envelope.loopStart != 0xFF && position > envelope.x[envelope.loopEnd];
    e.loopsLeft = uint8_t(left ? e.loopsLeft | which : e.loopsLeft & ~which);
}

void setEnvelopePosition(uint8_t c, ChannelState& ch, uint8_t position) {
    EnhancedChannel& e = enhancedChannels[c];
    if (e.restartDue && ch.noteTrigger) {
        restart(e, ch, channelInstrument(ch));
        e.restartDue = 0;
    }
    if (e.instrument == 0) return;
    Envelope envelope;
    if (volumeEnvelopeOf(e.instrument, envelope)) {
        e.volumePosition = position;
        markLeftLoop(e, VolumeLoopLeft, envelope, position);
    }
    if (volumeSustainFlagOf(e.instrument)) {
        e.panPosition = position;
        if (panningEnvelopeOf(e.instrument, envelope)) markLeftLoop(e, PanningLoopLeft, envelope, position);
    }
}

void dropLeftLoop(const EnhancedChannel& e, uint8_t which, Envelope& envelope) {
    if (e.loopsLeft & which) envelope.loopStart = 0xFF;
}

void enhancedTick() {
    const uint16_t channels = currentSong->channelCount;
    for (uint16_t c = 0; c < channels; ++c) {
        ChannelState& ch = channelStates[c];
        EnhancedChannel& e = enhancedChannels[c];
        // A note-on due at the next flush is a struck note.
        if (ch.noteTrigger) {
            if (e.restartDue || e.instrument == 0 || strikesAgain(ch)) restart(e, ch, channelInstrument(ch));
            e.restartDue = 0;
            selectSample(e, ch);
            // The program change due with the note brings its sample's pan.
            if (ch.instrumentChanged) {
                if (const Sample* sample = playedSample(uint8_t(c), e.instrument)) e.pan = sample->panning;
            }
        }
        envelopesTick(e, ch);
        panEnvelopeTick(uint8_t(c), ch);
        autoVibratoTick(uint8_t(c), ch, e);
    }
}
