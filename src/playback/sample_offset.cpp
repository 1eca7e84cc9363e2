// Sample offset: the channel's own card sample is redefined as a copy of its
// instrument's sample that starts further in. The command goes through the
// output queue so that it keeps its place among the MIDI bytes; the channel
// then switches to its own program at the next flush.
#include "card/card.h"
#include "playback/effects_internal.h"
#include "playback/it.h"
#include "playback/playback.h"
#include "song/song.h"
#include "transport/transport.h"

void startSampleOffset(uint8_t c, ChannelState& ch) {
    // Instrument 128 is 0x80 itself and cannot carry the mark, so it keeps
    // its own program.
    if (!ch.instrumentGiven || ch.instrumentNumber == SampleOffsetMark) return;
    // The channel's own card sample must be one the card has (channels far
    // beyond the sixteen that sound, in a song with many instruments).
    const uint16_t alias = uint16_t(currentSong->instrumentCount + c + 8);
    if (alias >= CardSamples) return;
    const uint8_t n = plainInstrument(ch.instrumentNumber);
    const Sample* s = firstSampleOf(n);
    if (s == nullptr) return;

    const bool sixteenBit = !(PlayerFlags & ModFile) && (s->type & 0x10);
    const uint32_t loopEnd = s->loopStart + s->loopLength;
    uint32_t loopStartPos, loopEndPos, endPos;
    if (sixteenBit) {
        loopStartPos = s->loopStart * 16 / 2;
        loopEndPos = loopEnd * 16 / 2;
        endPos = (s->length / 2) * 16 + 240;
    } else {
        loopStartPos = s->loopStart * 16;
        loopEndPos = loopEnd * 16;
        endPos = s->length * 16 + 240;
    }
    const int16_t pitchOffset = int16_t(13110 - (int32_t(s->relativeNote) * 2048) / 12);
    // Loop type 3 has no flags of its own: it plays as a ping-pong loop, as
    // the download defines it.
    static const uint8_t flags16[4] = {0x00, 0x08, 0x18, 0x18};
    static const uint8_t flags8[4] = {0x02, 0x0A, 0x1A, 0x1A};
    const uint8_t loopType = s->type & 0x03;

    queueSwitchMarker();
    queueByte(SampleAliasWrite);
    queueValue14(alias);
    queueValue14(uint16_t(n + 7));
    uint32_t start = uint32_t(ch.sampleOffsetParam) * 4096;
    if (itSong()) start += itHighOffset(c);
    queueValue28(start);
    queueValue28(loopStartPos);
    queueValue28(loopEndPos);
    queueValue28(endPos);
    queueValue21(pitchOffset);
    queueValue14(sixteenBit ? flags16[loopType] : flags8[loopType]);
    queueSwitchMarker();

    ch.instrumentNumber |= SampleOffsetMark;
    ch.instrumentChanged = 1;
    ch.pitchChanged = 1;
}
