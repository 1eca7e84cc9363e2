// Muting and unmuting a channel from the keyboard. A muted channel goes on
// following the song; only its note-ons, programs, bends and volumes are held
// back.
#include "playback/playback.h"
#include "screen/screen.h"
#include "song/song.h"

constexpr uint8_t MidiChannels = 16;
constexpr uint8_t RefreshableChannels = 8;  // refreshChannels has eight bits

void toggleChannelMute(uint8_t c) {
    if (c >= currentSong->channelCount || c >= MidiChannels) return;
    ChannelState& ch = channelStates[c];
    if (ch.baseNote == 0) return;
    const uint16_t bit = uint16_t(1u << c);
    audibleChannels = uint16_t(audibleChannels ^ bit);
    const uint8_t row = uint8_t(3 + c);
    if (audibleChannels & bit) {
        ch.instrumentChanged = 1;
        ch.pitchChanged = 1;
        ch.volumeChanged = 1;
        // A delayed note that never came was never struck: nothing to repeat.
        if (ch.soundingNote < 0x80) {
            ch.baseNote = ch.soundingNote;
            ch.noteTrigger = 1;
        }
        putChars(48, row, " ", 1);
    } else {
        ch.instrumentChanged = 1;
        ch.channelVolume = 0;
        ch.tremoloOffset = 0;
        if (c < RefreshableChannels) refreshChannels = uint8_t(refreshChannels | bit);
        putChars(48, row, "M", 1);
    }
}
