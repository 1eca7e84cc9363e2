// Pattern loop in the enhanced mode (effect 14, sub-command 6): E60 marks the
// current row as the channel's loop start, E6x with x above 0 plays the rows
// from there x times more. Each channel has one loop (loops do not nest);
// leaving the pattern puts every loop start back to row 0.
#include "playback/enhanced.h"
#include "song/song.h"

namespace {
bool loopPending = false;
uint16_t loopTarget = 0;
}  // namespace

void patternLoop(uint8_t c, uint8_t x) {
    EnhancedChannel& e = enhancedChannels[c];
    if (x == 0) {
        e.loopRow = currentRow;
        return;
    }
    if (e.loopCount == 0) {
        e.loopCount = x;
    } else if (--e.loopCount == 0) {
        return;
    }
    // When several channels loop in one row, the highest-numbered wins.
    loopPending = true;
    loopTarget = e.loopRow;
}

bool takePatternLoop() {
    if (!loopPending) return false;
    loopPending = false;
    // A pattern break or position jump in the same row leaves the pattern.
    if (breakRow != 0xFF || jumpTarget != 0xFF) return false;
    currentRow = loopTarget;
    return true;
}

void resetPatternLoops() {
    loopPending = false;
    const uint16_t channels = currentSong->channelCount;
    for (uint16_t c = 0; c < channels; ++c) {
        enhancedChannels[c].loopRow = 0;
        enhancedChannels[c].loopCount = 0;
    }
}
