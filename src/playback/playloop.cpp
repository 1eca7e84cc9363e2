// The play loop: sets a loaded song up, paces the sequencer by the timer
// interrupt's tick count, acts on the keyboard between ticks, and clears the
// song away from the card and from memory at its end.
#include <cstring>

#include "card/card.h"
#include "driver/driver.h"
#include "pc/pc.h"
#include "playback/enhanced.h"
#include "playback/playback.h"
#include "playback/it.h"
#include "playback/s3m.h"
#include "screen/screen.h"
#include "song/song.h"
#include "transport/transport.h"

uint16_t tickThreshold = 0;
uint32_t clockStart = 0;

constexpr uint16_t OrderEntries = 256;
constexpr uint8_t ShownChannels = 16;
constexpr uint8_t FirstChannelRow = 3;
constexpr uint8_t SoundingChannels = 16;
constexpr uint16_t CardPrograms = 128;
constexpr uint16_t DefaultBpm = 125;

constexpr uint16_t KeyEsc = 27;
constexpr uint16_t KeyNext = 'N';
constexpr uint16_t KeyPan = 'P';
constexpr uint16_t Extended = 256;
constexpr uint16_t KeyF1 = Extended + 59;
constexpr uint16_t KeyF10 = Extended + 68;
constexpr uint16_t KeyF11 = Extended + 133;
constexpr uint16_t KeyF12 = Extended + 134;
constexpr uint16_t KeyShiftF1 = Extended + 84;
constexpr uint16_t KeyShiftF4 = Extended + 87;
constexpr uint16_t KeyLeft = Extended + 75;
constexpr uint16_t KeyRight = Extended + 77;

// The tempo the ticks are timed by, and in the format's own law what is left
// over of an interrupt, in 1 / (2 x TimerReload x tempo) of one.
static uint16_t tempo = DefaultBpm;
static uint32_t tickRemainder = 0;

// 59,659 timer interrupts are 2.5 seconds. A tempo of 0 has no tick length:
// such a song plays at the usual 125.
void setTempo(uint16_t bpm) {
    const uint16_t beats = bpm == 0 ? DefaultBpm : bpm;
    // What is carried keeps its share of an interrupt at the new tempo.
    tickRemainder = uint32_t(uint64_t(tickRemainder) * beats / tempo);
    tempo = beats;
    tickThreshold = uint16_t(59659u / beats);
}

// 2.5 seconds are 5 x PitClockRate / (2 x TimerReload) interrupts, not a
// whole number: each tick takes the whole interrupts due and carries the
// fraction into the next, so that ticks average 2.5 / tempo seconds.
uint16_t nextTickLength() {
    const uint32_t perInterrupt = 2u * TimerReload * tempo;
    tickRemainder += 5 * PitClockRate;
    const uint32_t interrupts = tickRemainder / perInterrupt;
    tickRemainder %= perInterrupt;
    return uint16_t(interrupts);
}

void prepareSong(const char* fileName) {
    drawStatusPanel(fileName, PanelSong);

    const uint16_t channels = currentSong->channelCount;
    const uint32_t bytes = uint32_t(channels) * sizeof(ChannelState);
    // allocBlock takes 16-bit sizes; more channels than that cannot be played.
    if (bytes > 0xFFFF) abortProgram("not enough memory", 0, 0);
    channelStates = static_cast<ChannelState*>(allocBlock(uint16_t(bytes)));
    for (uint16_t k = 0; k < channels; ++k) {
        resetChannelState(channelStates[k]);
        // Only the first sixteen channels have a row of the live display.
        if (k < ShownChannels) {
            const uint8_t row = uint8_t(FirstChannelRow + k);
            putText(49, row, "P");
            putText(53, row, "N");
            putText(57, row, "V");
        }
    }

    if (enhancedMode) prepareEnhanced();
    if (s3mSong()) prepareS3m();
    applyPanMode();

    // The channels' own sample-offset objects. A program number beyond the
    // card's 128 would land on an instrument's program, so such channels get
    // none and keep their instrument's program for sample offsets.
    const uint16_t instruments = currentSong->instrumentCount;
    for (uint16_t k = 0; k < channels; ++k) {
        const uint16_t own = uint16_t(instruments + k);
        if (own >= CardPrograms) break;
        downloadPatch(own, uint16_t(own + 8));
        downloadProgram(own, own);
    }

    orderPlayed = static_cast<uint8_t*>(allocBlock(OrderEntries));
    std::memset(orderPlayed, 0, OrderEntries);

    tempo = DefaultBpm;
    tickRemainder = 0;
    setTempo(currentSong->initialBpm);
    clockStart = clockSeconds();

    orderIndex = 0;
    globalVolume = startGlobalVolume();
    sendGlobalVolume(globalVolume);
    currentRow = 0;
    ticksLeft = 0;
    speed = currentSong->initialSpeed;
    breakRow = 0xFF;
    jumpTarget = 0xFF;
    patternDelay = 0;
    volumeColumnEffect = 0;
    refreshChannels = 0;
    audibleChannels = 0xFFFF;

    tickCount = 0;
}

void finishSong() {
    const uint16_t channels = currentSong->channelCount;
    if (itSong()) {
        itEndNotes();
        patchTemplate[MonoPatchByte] |= MonoPatchBit;
    }
    for (uint16_t k = 0; k < channels && k < SoundingChannels; ++k) {
        const uint8_t note = channelStates[k].soundingNote;
        if (note < 0x80) {
            queueByte(uint8_t(0x80 | k));
            queueByte(note);
            queueByte(0);
        }
    }
    // The card's host port is used directly below: nothing queued may be pending.
    waitQueueEmpty();

    const uint16_t instruments = currentSong->instrumentCount;
    for (uint16_t i = 0; i < instruments; ++i) {
        const Instrument& instrument = instrumentTable[i];
        const InstrumentDetails* details = instrument.details;
        if (instrument.sampleCount == 0 || details == nullptr || details->firstSample == nullptr) continue;
        if (details->firstSample->length == 0) continue;
        eraseCardSample(uint16_t(i + 8));
        eraseCardSample(uint16_t(instruments + i + 8));
    }
    if (ownSampleCount != 0) {
        for (uint16_t k = 0; k < ownSampleCount; ++k) eraseCardSample(uint16_t(ownSamplesBase() + k));
        clearSamplePrograms();
    }

    freeBlock(orderPlayed);
    orderPlayed = nullptr;
    if (enhancedPlaying()) finishEnhanced();
    freeBlock(channelStates);
    channelStates = nullptr;
    releaseSong();
}

// The user's move through the order list: the new position starts from its
// first row once the current row's ticks have run, at full volume, with no
// position counting as played.
static void changePosition(bool back) {
    if (back) orderIndex = orderIndex > 0 ? uint16_t(orderIndex - 2) : uint16_t(0xFFFF);
    if (uint16_t(orderIndex + 1) < orderListLength()) ++orderIndex;

    const uint16_t channels = currentSong->channelCount;
    for (uint16_t c = 0; c < channels; ++c) {
        ChannelState& ch = channelStates[c];
        ch.channelVolume = 0;
        ch.instrumentChanged = 0;
        ch.noteTrigger = 0;
        ch.volumeChanged = 0;
        ch.pitchChanged = 0;
        ch.vibratoOffset = 0;
        ch.tremoloOffset = 0;
        ch.tremoloPosition = 0;
        ch.vibratoPosition = 0;
        ch.retrigCounter = 0;
    }
    currentRow = 0;
    if (enhancedPlaying()) resetPatternLoops();
    globalVolume = startGlobalVolume();
    sendGlobalVolume(globalVolume);
    std::memset(orderPlayed, 0, OrderEntries);
}

// Upper-cased character, or 256 plus the scan code of an extended key.
static uint16_t readKey() {
    const uint8_t c = readKeyNoEcho();
    if (c == 0) return uint16_t(Extended + readKeyNoEcho());
    return uint16_t(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
}

// Returns the loop's result: 0 go on, 1 stop the run, 2 next file.
static uint8_t actOnKey(uint16_t key) {
    if (key == KeyEsc) return 1;
    if (key == KeyNext) return 2;
    if (key == KeyPan) {
        PlayerFlags = uint8_t(PlayerFlags ^ PanSelect);
        applyPanMode();
    } else if (key >= KeyF1 && key <= KeyF10) {
        toggleChannelMute(uint8_t(key - KeyF1));
    } else if (key == KeyF11 || key == KeyF12) {
        toggleChannelMute(uint8_t(10 + key - KeyF11));
    } else if (key >= KeyShiftF1 && key <= KeyShiftF4) {
        toggleChannelMute(uint8_t(12 + key - KeyShiftF1));
    } else if (key == KeyLeft || key == KeyRight) {
        changePosition(key == KeyLeft);
    }
    return 0;
}

uint8_t playSong(const char* fileName) {
    uint8_t result = 0;
    prepareSong(fileName);
    while (result == 0) {
        showElapsedTime();
        while (uint16_t(tickCount) < tickThreshold) idle();
        const uint8_t goesOn = sequencerTick();
        if (keyWaiting()) {
            // Keys typed within one tick collapse into the last of them.
            uint16_t key = 0;
            while (keyWaiting()) key = readKey();
            result = actOnKey(key);
        } else if (goesOn == 0) {
            result = 2;
        }
    }
    finishSong();
    return result;
}
