// The volume column of a cell: its action on the row tick, and its symbol
// and operand at the end of the channel's row. A symbol in white marks a
// command that is performed, one in yellow a command that is only shown.
#include "playback/effects_internal.h"
#include "playback/enhanced.h"
#include "playback/playback.h"
#include "screen/screen.h"
#include "song/song.h"

namespace {

constexpr uint8_t SymbolColumn = 77;
constexpr uint8_t NumberColumn = 78;
constexpr uint8_t Performed = 0x1F;
constexpr uint8_t ShownOnly = 0x1E;

void show(uint8_t c, char symbol, uint8_t attribute, int16_t number) {
    if (c >= ShownChannels) return;
    const uint8_t row = uint8_t(FirstChannelRow + c);
    const char text[2] = {symbol, 0};
    putTextAttr(SymbolColumn, row, text, attribute);
    putNumber2(NumberColumn, row, number);
}

void showNothing(uint8_t c) {
    if (c >= ShownChannels) return;
    const uint8_t row = uint8_t(FirstChannelRow + c);
    putChars(SymbolColumn, row, "\xFA\xFA\xFA", 3);
    putAttrRun(SymbolColumn, row, 1, Performed);
}

}  // namespace

void applyVolumeColumn(uint8_t c, ChannelState& ch, const PatternCell& cell) {
    const uint8_t v = cell.volume;
    const uint8_t x = v & 0x0F;
    if (v < 0x10) {
        showNothing(c);
        return;
    }
    if (v <= 0x50) {
        ch.channelVolume = int16_t(v - 0x10);
        ch.volumeChanged = 1;
        show(c, 'V', Performed, ch.channelVolume);
        return;
    }
    switch (v >> 4) {
    case 0x5: show(c, ':', ShownOnly, int16_t(v - 0x50)); break;
    case 0x6:
        if (x) ch.volumeSlideParam = x;
        volumeColumnEffect = 10;
        show(c, '-', Performed, x);
        break;
    case 0x7:
        if (x) ch.volumeSlideParam = uint8_t(x << 4);
        volumeColumnEffect = 10;
        show(c, '+', Performed, x);
        break;
    case 0x8:
        ch.channelVolume = int16_t(ch.channelVolume - x);
        ch.volumeChanged = 1;
        volumeColumnEffect = 14;
        show(c, '\x1F', Performed, x);
        break;
    case 0x9:
        ch.channelVolume = int16_t(ch.channelVolume + x);
        ch.volumeChanged = 1;
        volumeColumnEffect = 14;
        show(c, '\x1E', Performed, x);
        break;
    case 0xA: show(c, 'S', ShownOnly, x); break;
    case 0xB: show(c, 'V', ShownOnly, x); break;
    case 0xC:
        // As a 0..255 pan, x * 17 lands on the same level as x * 100 / 84.
        if (PlayerFlags & PanSelect)
            sendPan(c, ch, enhancedPlaying() ? enhancedPanLevel(c, uint8_t(x * 17)) : panLevels[x * 100 / 84]);
        show(c, 'P', Performed, x);
        break;
    case 0xD: show(c, '\x1B', ShownOnly, x); break;
    case 0xE: show(c, '\x1A', ShownOnly, x); break;
    default: show(c, 'M', ShownOnly, x); break;
    }
}
