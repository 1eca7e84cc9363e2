// The MIDI voice output: what the sequencer and the effects decided in one
// tick, turned into note, program, bend and controller messages at the start
// of the next, and the card's global volume command.
#include <cmath>

#include "card/card.h"
#include "playback/enhanced.h"
#include "playback/it.h"
#include "playback/playback.h"
#include "screen/screen.h"
#include "song/song.h"
#include "transport/transport.h"

// Bit c stands for channel c. A clear bit holds back the channel's note-on, and also its program,
// bend and volume messages unless refreshChannels lets them through.
uint16_t audibleChannels = 0xFFFF;
// A set bit lets a silent channel's program, bend and volume out for one pass of flushVoices,
// which clears it.
uint8_t refreshChannels = 0;

// Indexed by a volume of 0 to 64, so a caller must limit the value first: 32 gives 65 and 64 gives
// 127.
const uint8_t volumeToMidi[65] = {
    0,   15,  17,  22,  26,  30,  34,  36,  37,  39,  42,  44,  46,  47,  47,  49,  49,
    50,  52,  54,  55,  56,  58,  59,  60,  62,  62,  63,  64,  64,  65,  65,  65,  66,
    66,  67,  71,  76,  77,  81,  86,  87,  96,  106, 106, 107, 107, 112, 113, 117, 120,
    120, 120, 121, 121, 121, 123, 123, 123, 124, 124, 124, 126, 127, 127,
};

// Rises steeply at the quiet end: 1 already gives 42, 16 gives 91 and 64 gives 115.
const uint8_t globalVolumeCurve[128] = {
    0,   42,  54,  61,  66,  70,  73,  76,  78,  81,  82,  84,  86,  87,  88,  89,
    91,  92,  93,  93,  94,  95,  96,  97,  98,  98,  99,  100, 100, 101, 101, 102,
    103, 103, 104, 104, 105, 105, 106, 106, 106, 107, 107, 108, 108, 108, 109, 109,
    110, 110, 110, 111, 111, 111, 112, 112, 112, 113, 113, 113, 113, 114, 114, 114,
    115, 115, 115, 115, 116, 116, 116, 116, 117, 117, 117, 117, 118, 118, 118, 118,
    118, 119, 119, 119, 119, 120, 120, 120, 120, 120, 121, 121, 121, 121, 121, 121,
    122, 122, 122, 122, 122, 123, 123, 123, 123, 123, 123, 124, 124, 124, 124, 124,
    124, 124, 125, 125, 125, 125, 125, 125, 126, 126, 126, 126, 126, 126, 126, 127,
};

// Levels fall as the index rises. Steps are 7, except for the 13 between 71 and 58 in the middle.
const uint8_t panLevels[18] = {127, 120, 113, 106, 99, 92, 85, 78, 71, 58, 51, 44, 37, 30, 23, 16, 9, 0};

const uint8_t distributedOrder[18] = {16, 4, 1, 13, 14, 6, 3, 11, 17, 2, 0, 15, 12, 7, 5, 10, 9, 8};

constexpr uint8_t MidiChannels = 16;
constexpr uint8_t FirstChannelRow = 3;
// Every note-on carries this same velocity; loudness goes through controller 7 in
// sendChannelVolume.
constexpr uint8_t NoteVelocity = 100;
// Card programs are numbered 0..127: a program change carries seven bits.
constexpr uint16_t CardPrograms = 128;

static uint8_t channelRow(uint8_t c) { return uint8_t(FirstChannelRow + c); }

static bool sendsVoice(uint8_t c) {
    const uint16_t bit = uint16_t(1u << c);
    return (audibleChannels & bit) || (refreshChannels & bit);
}

// The program the channel's instrument number selects. A channel's own
// offset program exists only when its number fits the card's programs (see
// prepareSong); otherwise the channel keeps to its instrument's program.
static uint8_t programOf(uint8_t c, const ChannelState& ch) {
    // With 20 instruments, channel 3 gets program 23. With 126, channel 2 would need 128, which no
    // longer fits, so the last return applies.
    const uint16_t own = uint16_t(currentSong->instrumentCount + c);
    if (playsOffsetProgram(ch.instrumentNumber) && own < CardPrograms) return uint8_t(own);
    // In the enhanced mode a note may play another sample of the instrument.
    if (enhancedPlaying() && !playsOffsetProgram(ch.instrumentNumber) && enhancedChannels[c].program != 0xFF)
        return enhancedChannels[c].program;
    // Instrument numbers count from 1, programs from 0.
    return uint8_t(plainInstrument(ch.instrumentNumber) - 1);
}

// The divisor maps a 0..255 panning onto the 18 levels: 0 gives index 0, 128 gives 9 and 255 gives
// 17, the last one.
static uint8_t samplePan(const Sample& sample) { return panLevels[sample.panning * 100 / 1417]; }

static void sendNoteOn(uint8_t c, ChannelState& ch) {
    if (!ch.noteTrigger) return;
    putNumber2(54, channelRow(c), ch.baseNote);
    if (audibleChannels & (1u << c)) {
        queueByte(uint8_t(0x90 | c));
        queueByte(ch.baseNote);
        queueByte(NoteVelocity);
    }
    ch.noteTrigger = 0;
    ch.soundingNote = ch.baseNote;
}

void flushVoices() {
    const uint16_t channels = currentSong->channelCount;
    for (uint8_t c = 0; c < channels && c < MidiChannels; ++c) {
        ChannelState& ch = channelStates[c];
        const uint8_t row = channelRow(c);

        // A note faded out in the enhanced mode ends here.
        if (enhancedPlaying() && enhancedChannels[c].noteOffDue) {
            enhancedChannels[c].noteOffDue = 0;
            if (ch.soundingNote < 0x80) {
                queueByte(uint8_t(0x80 | c));
                queueByte(ch.soundingNote);
                queueByte(0);
                ch.soundingNote = 0xFF;
            }
        }
        // A new note with the same instrument gets no note-off.
        if (ch.instrumentChanged && ch.soundingNote < 0x80) {
            queueByte(uint8_t(0x80 | c));
            queueByte(ch.soundingNote);
            queueByte(0);
        }
        if (ch.instrumentChanged) {
            putNumber2(50, row, plainInstrument(ch.instrumentNumber));
            if (sendsVoice(c)) {
                queueByte(uint8_t(0xC0 | c));
                queueByte(programOf(c, ch));
            }
            ch.instrumentChanged = 0;
            ch.programmedInstrument = ch.instrumentNumber;
            if (currentPanMode() == 2 && ch.activeEffect != 8 && !s3mSong()) {
                const uint8_t instrument = plainInstrument(ch.instrumentNumber);
                const Sample* sample = enhancedPlaying() ? playedSample(c, instrument) : firstSampleOf(instrument);
                if (sample != nullptr) {
                    const uint8_t pan = enhancedPlaying() ? enhancedPanLevel(c, sample->panning) : samplePan(*sample);
                    queueByte(uint8_t(0xB0 | c));
                    queueByte(10);
                    queueByte(pan);
                    ch.sentPan = pan;
                }
            }
        }
        if (ch.pitchChanged) sendPitchBend(c, ch);
        if (ch.volumeChanged) sendChannelVolume(c, ch);
        if (!formatLawPlays()) sendNoteOn(c, ch);
        refreshChannels = uint8_t(refreshChannels & ~(1u << c));
    }
    // In the format's own law a row's notes start together: their note-ons
    // follow every channel's other messages instead of queueing behind them.
    if (formatLawPlays()) {
        for (uint8_t c = 0; c < channels && c < MidiChannels; ++c) sendNoteOn(c, channelStates[c]);
    }
}

namespace {

// The card plays key k of a sample whose pitch offset is o (downloaded as
// 13,110 less the relative note in 2,048ths of an octave) at
// 44,100 x 2^((k x 2048 / 12 - o) / 2048) frames a second: key 48 at 8,347.5.
constexpr double CardFrameRate = 44100;
constexpr int32_t CardPitchOffset = 13110;
// An Amiga plays period P at its clock / (2 P) frames a second.
constexpr double PalClock = 7093789.2;
constexpr double XmMiddleCRate = 8363;
constexpr uint8_t MiddleC = 48;

double cardRate(uint8_t key, const Sample* sample) {
    const int32_t relative = sample != nullptr ? sample->relativeNote : 0;
    const int32_t offset = CardPitchOffset - (relative * 2048) / 12;
    return CardFrameRate * std::exp2((key * 2048.0 / 12.0 - double(offset)) / 2048.0);
}

// The rate the format's own rule gives the channel's note at its period
// moved by the slides: a MOD plays the Amiga period, an Extended Module its
// note from C-4 at 8,363 with the period's ratio on top. Fine tune is in
// 1/128 semitones for both (a MOD's step is 16 of them).
double formatRate(const ChannelState& ch, const Sample* sample, int32_t period, int32_t moved) {
    const double tune = std::exp2((sample != nullptr ? sample->finetune : 0) / 1536.0);
    if (PlayerFlags & ModFile) return PalClock / (2.0 * moved) * tune;
    const int32_t relative = sample != nullptr ? sample->relativeNote : 0;
    return XmMiddleCRate * std::exp2((int32_t(ch.baseNote) - MiddleC + relative) / 12.0) * tune * double(period) /
           double(moved);
}

}  // namespace

void sendPitchBend(uint8_t c, ChannelState& ch) {
    if (ch.baseNote == 0) {
        ch.pitchChanged = 0;
        return;
    }
    const int32_t period = notePeriod(ch.baseNote);
    const int32_t offset = int32_t(ch.periodOffset) + ch.vibratoOffset;
    const uint8_t programmed = plainInstrument(ch.programmedInstrument);
    const Sample* sample = enhancedPlaying() ? playedSample(c, programmed) : firstSampleOf(programmed);
    int32_t bend;
    if (period / 4 > period + offset) {
        bend = 16383;
    } else if (4 * period < period + offset) {
        bend = -16384;
    } else if (formatLawPlays()) {
        const double rate = formatRate(ch, sample, period, period + offset);
        bend = int32_t(std::lround(std::log(rate / cardRate(ch.baseNote, sample)) * pitchBendScale));
    } else {
        // A shorter period is a higher pitch: the bend is positive.
        bend = int32_t(-std::log(1.0 + double(offset) / double(period)) * pitchBendScale);
        if (sample != nullptr) bend += sample->finetune * 5;
    }
    if (enhancedPlaying()) bend += enhancedChannels[c].vibratoBend;
    if (itSong()) bend += itPitchBend(c);

    const uint8_t row = channelRow(c);
    if (bend > 8191) {
        bend = 8191;
        putChars(76, row, "\x18", 1);
    } else if (bend < -8192) {
        bend = -8192;
        putChars(76, row, "\x19", 1);
    }
    const int16_t value = int16_t(bend + 8192);
    if (sendsVoice(c) && value != ch.sentBend) {
        queueByte(uint8_t(0xE0 | c));
        queueByte(uint8_t(value & 0x7F));
        queueByte(uint8_t((value >> 7) & 0x7F));
        ch.sentBend = value;
    }
    ch.pitchChanged = 0;
}

// The controller-7 value whose level through the card's law (the square of
// value / 127) is the formats' linear volume / 64, envelope and fadeout
// applied to it at a finer step than the volume's own.
static uint8_t linearLevel(uint8_t c, int32_t volume) {
    constexpr int32_t Fine = 256;
    int32_t scaled = enhancedPlaying() ? enhancedVolume(c, volume * Fine) : volume * Fine;
    if (itSong()) scaled = itScaledVolume(c, scaled);
    const double level = double(scaled) / (64.0 * Fine);
    return uint8_t(std::lround(127.0 * std::sqrt(level > 1.0 ? 1.0 : level)));
}

void sendChannelVolume(uint8_t c, ChannelState& ch) {
    int32_t volume = int32_t(ch.channelVolume) + ch.tremoloOffset;
    if (volume > 64) volume = 64;
    if (volume < 0) volume = 0;
    const uint8_t level = formatLawPlays() ? linearLevel(c, volume) : volumeToMidi[volume];
    if (enhancedPlaying()) volume = enhancedVolume(c, volume);
    putNumber2(58, channelRow(c), int16_t(volume));
    if (sendsVoice(c) && level != ch.sentVolume) {
        queueByte(uint8_t(0xB0 | c));
        queueByte(7);
        queueByte(level);
        ch.sentVolume = level;
    }
    ch.volumeChanged = 0;
}

// Queues the pan at once, without waiting for flushVoices and without asking whether the channel
// is audible.
void sendPan(uint8_t c, ChannelState& ch, int16_t value) {
    if (c >= MidiChannels || value == ch.sentPan) return;
    queueByte(uint8_t(0xB0 | c));
    queueByte(10);
    queueByte(uint8_t(value));
    ch.sentPan = value;
}

void sendGlobalVolume(int16_t volume) {
    if (volume < 0) volume = 0;
    if (volume > 127) volume = 127;
    // The same queue carries plain MIDI bytes, so the volume command is enclosed by a marker on
    // each side.
    queueSwitchMarker();
    queueByte(VolumeWrite);
    queueValue14(globalVolumeCurve[volume]);
    queueSwitchMarker();
}
