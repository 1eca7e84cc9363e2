// The four pan modes: chosen by the file kind and the P key, named on the
// status panel, and sent as every channel's pan.
#include "playback/enhanced.h"
#include "playback/playback.h"
#include "playback/s3m.h"
#include "screen/screen.h"
#include "song/song.h"

uint8_t currentPanMode() {
    return uint8_t(((PlayerFlags & ModFile) ? 1 : 0) + ((PlayerFlags & PanSelect) ? 2 : 0));
}

const char* panModeName(uint8_t mode) {
    static const char* const names[4] = {
        "static          ",
        "distributed     ",
        "normal          ",
        "standard        ",
    };
    return names[mode & 3];
}

void applyPanMode() {
    const uint8_t mode = currentPanMode();
    putText(9, 7, panModeName(mode));
    const uint16_t channels = currentSong->channelCount;
    for (uint16_t c = 0; c < channels; ++c) {
        ChannelState& ch = channelStates[c];
        switch (mode) {
        case 2: {
            // An S3M song's pans belong to its channels.
            if (s3mSong()) {
                sendPan(uint8_t(c), ch, s3mPanLevel(uint8_t(c)));
                break;
            }
            // A channel that has no program yet has no sample to take a pan from.
            const uint8_t programmed = plainInstrument(ch.programmedInstrument);
            if (enhancedPlaying()) {
                if (const Sample* sample = playedSample(uint8_t(c), programmed))
                    sendPan(uint8_t(c), ch, enhancedPanLevel(uint8_t(c), sample->panning));
            } else if (const Sample* sample = firstSampleOf(programmed)) {
                sendPan(uint8_t(c), ch, panLevels[sample->panning * 100 / 1417]);
            }
            break;
        }
        case 3:
            // Channels 0 and 3 of every four left, 1 and 2 right.
            sendPan(uint8_t(c), ch, panLevels[17 * (((c + 3) % 4) / 2)]);
            break;
        default:
            sendPan(uint8_t(c), ch, panLevels[distributedOrder[c % 18]]);
            break;
        }
    }
}
