// The names of the IT commands that S3M lacks or plays otherwise; the rest
// are shown by the S3M names. A leading blank marks a command that is
// performed, "!" one that is only shown.
#include "playback/effects_internal.h"
#include "playback/it.h"
#include "playback/s3m.h"
#include "screen/screen.h"
#include "song/song.h"

namespace {

constexpr uint8_t NameLength = 17;
constexpr uint8_t NameColumn = 60;

const char* nameOf(uint8_t command, uint8_t p) {
    const uint8_t x = p >> 4;
    const bool panning = PlayerFlags & PanSelect;
    switch (command) {
    case 13: return " Set chan volume ";
    case 14: return " Chan vol slide  ";
    case 16: return panning ? " Panning slide   " : " [Panning slide] ";
    case 19:
        switch (x) {
        case 0x5: return " S:Panbrello form";
        case 0x6: return " S:Fine pat delay";
        case 0x7: return p == 0x7D || p == 0x7E || p == 0x7F ? "!S:[Unknown]     " : " S:Past note/env ";
        case 0x9: return "!S:Sound control ";
        case 0xA: return " S:High offset   ";
        case 0xF: return "!S:MIDI macro    ";
        default: return nullptr;
        }
    case 20: return p < 0x20 ? " Tempo slide     " : nullptr;
    case 23: return " Global vol slide";
    case 24: return panning ? " Set panning     " : " [Set panning]   ";
    case 25: return panning ? " Panbrello       " : " [Panbrello]     ";
    default: return nullptr;
    }
}

}  // namespace

void showItEffectName(uint8_t c, uint8_t command, uint8_t parameter) {
    if (c >= ShownChannels) return;
    const char* name = nameOf(command, parameter);
    if (name == nullptr) {
        showS3mEffectName(c, command, parameter);
        return;
    }
    putChars(NameColumn, uint8_t(FirstChannelRow + c), name, NameLength);
}
