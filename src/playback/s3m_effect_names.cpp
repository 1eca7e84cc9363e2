// The names of the S3M commands in a channel's row, in the style of the MOD
// and XM names: a leading blank marks a command that is performed, "!" one
// that is only shown.
#include "playback/effects_internal.h"
#include "playback/s3m.h"
#include "screen/screen.h"
#include "song/song.h"

namespace {

constexpr uint8_t NameLength = 17;
constexpr uint8_t NameColumn = 60;
// Column 71 is the twelfth cell of the name field that starts at 60; "![Unknown]" takes the first
// ten, so the letter lands in its trailing blanks.
constexpr uint8_t LetterColumn = 71;

using Name = char[NameLength + 1];

// Commands A to Z; D, E, F, S, T and X are chosen by their parameter.
constexpr Name Letters[27] = {
    "                 ",
    " Set Speed       ",
    " Position jump   ",
    " Break Pattern   ",
    " Volume slide    ",
    " Portamento down ",
    " Portamento up   ",
    " Tone portamento ",
    " Vibrato         ",
    " Tremor          ",
    " Arpeggio        ",
    " Vibrato + VS    ",
    " Portamento +VS  ",
    "",
    "",
    " Sample offset   ",
    "",
    " Retrig + Volume ",
    " Tremolo         ",
    "",
    " Set Tempo       ",
    " Fine Vibrato    ",
    " Set global Vol  ",
    "",
    " Set panning     ",
    "!Panbrello       ",
    "!MIDI macro      ",
};

// Indexed by the high nibble of S's parameter: 0xB2 picks entry 11, the pattern loop.
constexpr Name Commands[16] = {
    "!S:Filter        ",
    " S:Glissando     ",
    " S:Set finetune  ",
    " S:Set Vib Form  ",
    " S:Set Trm Form  ",
    "!S:[Unknown]     ",
    "!S:[Unknown]     ",
    "!S:[Unknown]     ",
    " S:Set panning   ",
    "!S:[Unknown]     ",
    "!S:Stereo ctrl   ",
    " S:Pattern loop  ",
    " S:Note cut      ",
    " S:Note delay    ",
    " S:Patt delay    ",
    "!S:Funk repeat   ",
};

constexpr Name FineUp = " Fine VS up      ";
constexpr Name FineDown = " Fine VS down    ";
constexpr Name FinePortaDown = " Fine Po down    ";
constexpr Name FinePortaUp = " Fine Po up      ";
constexpr Name ExtraFineDown = " XFine Po down   ";
constexpr Name ExtraFineUp = " XFine Po up     ";
constexpr Name TempoSlide = "!Tempo slide     ";
constexpr Name PanIgnored = " [Set panning]   ";
constexpr Name Surround = " Surround        ";
constexpr Name Unknown = "![Unknown]       ";

// A literal shorter than 17 characters leaves zeros at the end of its array and fails here; one
// longer than 17 does not fit the type.
constexpr bool full(const Name& n) {
    for (uint8_t i = 0; i < NameLength; ++i)
        if (n[i] == 0) return false;
    return true;
}

// A letter entry that starts with a zero is exempt, since nameOf never returns it; an S entry has
// no such exemption because nameOf returns it unchecked.
constexpr bool allFull() {
    for (uint8_t e = 0; e < 27; ++e)
        if (Letters[e][0] != 0 && !full(Letters[e])) return false;
    for (const Name& n : Commands)
        if (!full(n)) return false;
    return full(FineUp) && full(FineDown) && full(FinePortaDown) && full(FinePortaUp) && full(ExtraFineDown) &&
           full(ExtraFineUp) && full(TempoSlide) && full(PanIgnored) && full(Surround) && full(Unknown);
}
static_assert(allFull(), "every command name fills its 17 cells");

// Returns a pointer into the static tables, or null when the command has no name of its own.
const char* nameOf(uint8_t command, uint8_t p) {
    const uint8_t x = p >> 4;
    const uint8_t y = p & 0x0F;
    const bool panning = PlayerFlags & PanSelect;
    switch (command) {
    case 4:
        // Tested in volumeSlide's order, so 0xFF counts as up. 0x4F is fine up and 0xF4 fine down,
        // while 0x0F and 0xF0 stay plain slides.
        if (y == 0x0F && x != 0) return FineUp;
        if (x == 0x0F && y != 0) return FineDown;
        break;
    case 5:
    case 6:
        if (x == 0x0F) return command == 5 ? FinePortaDown : FinePortaUp;
        if (x == 0x0E) return command == 5 ? ExtraFineDown : ExtraFineUp;
        break;
    case 19:
        // Without PanSelect, setPan stores the pan but sends nothing, hence the bracketed name.
        if (x == 0x8 && !panning) return PanIgnored;
        return Commands[x];
    case 20:
        // Same limit as in rowAction, which sets the tempo only above 0x20.
        if (p <= 0x20) return TempoSlide;
        break;
    case 24:
        // Comes before the surround test, so 0xA4 also shows as ignored while panning is off.
        if (!panning) return PanIgnored;
        if (p == 0xA4) return Surround;
        break;
    default: break;
    }
    // The range check must come first, because command may be any byte and the table ends at 26.
    if (command < 27 && Letters[command][0] != 0) return Letters[command];
    return nullptr;
}

}  // namespace

void showS3mEffectName(uint8_t c, uint8_t command, uint8_t parameter) {
    if (c >= ShownChannels) return;
    const uint8_t row = uint8_t(FirstChannelRow + c);
    const char* name = nameOf(command, parameter);
    if (name) {
        // Writing all 17 cells wipes the previous name; command 0 writes only blanks and so clears
        // the field.
        putChars(NameColumn, row, name, NameLength);
        return;
    }
    // Drawn before the letter, which it would otherwise overwrite with a blank.
    putChars(NameColumn, row, Unknown, NameLength);
    // Command 13 gives 'M'; numbers beyond 26 give '?'.
    const char letter[2] = {char(command >= 1 && command <= 26 ? 'A' + command - 1 : '?'), 0};
    putText(LetterColumn, row, letter);
}
