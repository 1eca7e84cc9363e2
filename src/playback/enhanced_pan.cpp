// The panning envelope in the enhanced mode, in the pan mode that takes the
// instruments' panning ("normal"). The envelope value (0..64, 32 the centre)
// moves the channel's own pan toward the side it points to, by as much as
// the distance from that pan to the nearer edge allows.
#include "playback/enhanced.h"
#include "song/song.h"

namespace {

constexpr uint8_t NormalPanMode = 2;
constexpr int32_t Centre = 32 * 256;

bool panEnvelopeRuns(const EnhancedChannel& e, Envelope& envelope) {
    return e.instrument != 0 && currentPanMode() == NormalPanMode && panningEnvelopeOf(e.instrument, envelope);
}

uint8_t levelOf(const EnhancedChannel& e, bool enveloped) {
    int32_t pan = e.pan;
    if (enveloped) {
        const int32_t room = 128 - (pan > 128 ? pan - 128 : 128 - pan);
        pan += (int32_t(e.envelopePan) - Centre) * room / Centre;
        if (pan < 0) pan = 0;
        if (pan > 255) pan = 255;
    }
    return panLevels[pan * 100 / 1417];
}

}  // namespace

uint8_t enhancedPanLevel(uint8_t c, uint8_t pan) {
    EnhancedChannel& e = enhancedChannels[c];
    e.pan = pan;
    Envelope envelope;
    return levelOf(e, panEnvelopeRuns(e, envelope));
}

void panEnvelopeTick(uint8_t c, ChannelState& ch) {
    EnhancedChannel& e = enhancedChannels[c];
    Envelope envelope;
    if (e.noteOffDue || !panEnvelopeRuns(e, envelope)) return;
    dropLeftLoop(e, PanningLoopLeft, envelope);
    e.envelopePan = envelopeValue(envelope, e.panPosition);
    e.panPosition = envelopeNext(envelope, e.panPosition, e.released != 0);
    sendPan(c, ch, levelOf(e, true));
}
