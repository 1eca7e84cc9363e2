// The sequencer: one tick per call, stepping the song through its order
// list, patterns and rows, and fading a song out once it comes back to a
// position it has played before.
#include "driver/driver.h"
#include "playback/enhanced.h"
#include "playback/playback.h"
#include "playback/s3m.h"
#include "screen/screen.h"
#include "song/song.h"
#include "transport/transport.h"

uint16_t speed = 0;
uint16_t ticksLeft = 0;
uint16_t currentRow = 0;
uint16_t orderIndex = 0;
uint8_t patternDelay = 0;
uint8_t jumpTarget = 0xFF;
uint8_t breakRow = 0xFF;
uint8_t volumeColumnEffect = 0;
uint8_t* orderPlayed = nullptr;
int16_t globalVolume = 127;
ChannelState* channelStates = nullptr;

constexpr uint16_t OrderEntries = 256;
constexpr uint16_t ModOrderEntries = 128;
constexpr uint8_t NotePeriodCount = 84;
constexpr uint8_t FirstTableNote = 12;

// A MOD file holds 128 order entries; what lies beyond them in the list is
// not the song's. An Extended Module holds all 256.
static uint16_t orderTableEntries() { return (PlayerFlags & ModFile) ? ModOrderEntries : OrderEntries; }

uint16_t orderListLength() {
    const uint16_t length = currentSong->songLength;
    const uint16_t entries = orderTableEntries();
    return length < entries ? length : entries;
}

// Notes outside the table take the period of the nearest note it has.
uint16_t notePeriod(uint8_t note) {
    if (note < FirstTableNote) return NotePeriods[0];
    const uint16_t index = uint16_t(note - FirstTableNote);
    return NotePeriods[index < NotePeriodCount ? index : NotePeriodCount - 1];
}

uint16_t tickIndex() { return uint16_t(speed - ticksLeft); }

// A restart position the order list does not hold counts as none.
static bool restartUsable() { return currentSong->restartPosition < orderListLength(); }

static bool isNoteDelay(const PatternCell& cell) { return cell.effect == 14 && (cell.parameter >> 4) == 0xD; }

static void applyCell(uint8_t c, ChannelState& ch, const PatternCell& cell) {
    if (s3mSong()) {
        s3mApplyCell(c, ch, cell);
        return;
    }
    if (cell.instrument != 0) {
        ch.instrumentGiven = 1;
        if (cell.instrument != ch.instrumentNumber) {
            ch.instrumentNumber = cell.instrument;
            if (PlayerFlags & DmpMode) {
                if (!isNoteDelay(cell)) ch.noteTrigger = 1;
                if (ch.instrumentNumber != ch.programmedInstrument) ch.instrumentChanged = 1;
            } else if (cell.effect == 3 || cell.effect == 5) {
                ch.noteTrigger = 1;
            }
        }
        // An instrument with no sample has no volume to give.
        if (const Sample* sample = firstSampleOf(cell.instrument)) {
            ch.channelVolume = sample->volume;
            ch.volumeChanged = 1;
        }
    }

    if (cell.note < KeyOffNote) {
        if (cell.effect == 3 || cell.effect == 5) {
            ch.portaTargetPeriod = int16_t(notePeriod(cell.note));
        } else if (isNoteDelay(cell) && (cell.parameter & 0x0F) != 0) {
            ch.baseNote = cell.note;
        } else {
            ch.baseNote = cell.note;
            ch.noteTrigger = 1;
            ch.periodOffset = 0;
            ch.pitchChanged = 1;
            if (ch.instrumentNumber != ch.programmedInstrument) ch.instrumentChanged = 1;
        }
    }

    if (enhancedPlaying()) enhancedCell(c, ch, cell);

    volumeColumnEffect = 0;
    applyVolumeColumn(c, ch, cell);

    ch.effectParam = cell.parameter;
    if (cell.parameter != 0) storeEffectMemory(ch, cell);

    // Effect byte 0xFF leaves the running effect and its name as they are.
    if (cell.effect == 0xFF) return;
    runRowAction(c, ch, cell);
    showEffectName(c, ch, cell);
    applyEffectResets(ch, cell.effect);
    ch.activeEffect = cell.effect != 0 ? cell.effect : volumeColumnEffect;
}

// The position at which the order list last ran out, so that a call after
// that end ends the song again instead of playing the entry past the list.
static uint16_t listEndedAt = 0xFFFF;

// Returns false when the song has ended: a call after the end of the order
// list, or a position the file's order table does not hold (a MOD's jump
// past its 128 entries). A position at or past the song length that a jump
// led to plays its order entry.
static bool readRow(uint16_t& rowCount) {
    if (orderIndex >= orderTableEntries() || orderIndex == listEndedAt) return false;
    listEndedAt = 0xFFFF;
    const uint16_t pattern = currentSong->orders[orderIndex];
    if (pattern >= currentSong->patternCount) abortProgram("Illegal pattern nr.", 0, 1);
    rowCount = patternTable[pattern].rowCount;
    // A break into a shorter pattern starts it from the top.
    if (currentRow >= rowCount) currentRow = 0;

    putNumber3(77, 0, int16_t(currentRow));
    if (currentRow == 0) {
        putNumber3(55, 0, int16_t(orderIndex + 1));
        putNumber3(64, 0, int16_t(pattern + 1));
    }
    if (rowCount == 0) return true;
    const uint16_t channels = currentSong->channelCount;
    for (uint16_t c = 0; c < channels; ++c) applyCell(uint8_t(c), channelStates[c], *cellAt(pattern, currentRow, c));
    return true;
}

// Returns false when the song has ended at the end of its order list.
static bool advancePosition(uint16_t rowCount) {
    if (breakRow == 0xFF) {
        ++currentRow;
        if (currentRow < rowCount && jumpTarget == 0xFF) return true;
    }
    orderPlayed[orderIndex] = 1;
    ++orderIndex;
    if (orderIndex >= orderListLength()) {
        // No restart position (0xFFFF, or one the list does not hold).
        const bool ends = !restartUsable();
        if (ends && jumpTarget == 0xFF) {
            listEndedAt = orderIndex;
            return false;
        }
        if (!ends) orderIndex = currentSong->restartPosition;
    }
    if (jumpTarget != 0xFF) {
        orderIndex = jumpTarget;
        jumpTarget = 0xFF;
    }
    if (breakRow != 0xFF) {
        // The parameter's two nibbles are two decimal digits: 0x1A is row 20.
        // IT gives the row in hex.
        currentRow = itSong() ? breakRow : uint16_t((breakRow >> 4) * 10 + (breakRow & 0x0F));
        breakRow = 0xFF;
    } else {
        currentRow = 0;
    }
    return true;
}

// The enhanced mode's pattern loop goes back within the pattern instead of
// advancing; a position that leaves the pattern ends every loop. At the end
// of the order list the next row tick ends the song.
static void advanceEnhanced(uint16_t rowCount) {
    if (takePatternLoop()) return;
    const bool leaves = breakRow != 0xFF || jumpTarget != 0xFF || uint32_t(currentRow) + 1 >= rowCount;
    if (advancePosition(rowCount) && leaves) resetPatternLoops();
}

// An S3M song's pattern loops play in both modes, and its last row is
// played out as in the enhanced mode.
static void advanceS3m(uint16_t rowCount) {
    if (s3mTakePatternLoop()) return;
    const bool leaves = breakRow != 0xFF || jumpTarget != 0xFF || uint32_t(currentRow) + 1 >= rowCount;
    if (advancePosition(rowCount) && leaves) s3mResetPatternLoops();
}

uint8_t sequencerTick() {
    // The next tick is timed from here, not from when the threshold was reached.
    tickCount = 0;
    flushVoices();

    const uint16_t channels = currentSong->channelCount;
    if (ticksLeft != 0) {
        for (uint16_t c = 0; c < channels; ++c) runTickHandler(uint8_t(c), channelStates[c]);
    } else {
        // A speed of 0 from the file makes the row run 65,535 ticks, as it always has.
        ticksLeft = speed;
        if (patternDelay != 0) {
            --patternDelay;
        } else {
            uint16_t rowCount = 0;
            if (!readRow(rowCount)) return 0;
            // The enhanced mode and S3M songs play the last row out: its
            // notes sound for the row's ticks.
            if (s3mSong()) {
                advanceS3m(rowCount);
            } else if (enhancedPlaying()) {
                advanceEnhanced(rowCount);
            } else if (!advancePosition(rowCount)) {
                return 0;
            }
        }
        // Rows played out after the end of the list do not count as a return.
        if (orderIndex != listEndedAt && fileSearchMode != 1 && orderIndex < OrderEntries &&
            orderPlayed[orderIndex] == 1) {
            globalVolume = int16_t(globalVolume - 2);
            if (globalVolume <= 0) return 0;
            sendGlobalVolume(globalVolume);
        }
    }
    if (enhancedPlaying()) enhancedTick();
    --ticksLeft;
    if (formatLawPlays()) tickThreshold = nextTickLength();
    return 1;
}
