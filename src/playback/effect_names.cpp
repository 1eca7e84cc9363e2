// The effect name shown in a channel's row. A leading blank marks an effect
// that is performed, "!" (or the dot of the filter command) one that is only
// shown.
#include "playback/effects_internal.h"
#include "playback/enhanced.h"
#include "playback/playback.h"
#include "screen/screen.h"
#include "song/song.h"

namespace {

// Picks a 17-cell text for the effect in a pattern cell and writes it over the previous one in the
// channel's row. showEffectName asks nameOf for the text; null makes it print the unknown text and
// the effect's number instead. nameOf tries the enhanced mode's names before the ordinary ones, so
// the order of its tests decides the result. The length is checked at compile time because
// putChars gets a fixed count.
constexpr uint8_t NameLength = 17;
constexpr uint8_t NameColumn = 60;
// "![Unknown]" takes columns 60 to 69, so the number stands in the text's trailing blanks after
// one space.
constexpr uint8_t UnknownNumberColumn = 71;

using Name = char[NameLength + 1];

constexpr Name Blank = "                 ";
constexpr Name Arpeggio = " Arpeggio        ";
constexpr Name SetPanning = " Set panning     ";
constexpr Name SetPanningIgnored = " [Set panning]   ";
constexpr Name Unknown = "![Unknown]       ";
// What the enhanced mode performs besides.
constexpr Name JumpToLoop = " FX:Jump to loop ";
// Same words as the entry for effect 20 in Letters, but with the blank that marks a performed
// effect.
constexpr Name KeyOff = " Key off         ";
constexpr Name NoteCut = " FX:Note cut     ";
constexpr Name SetEnvelopePosition = " Set env pos     ";

// Effects 1 to 7, 9 to 13, 15 and 16; 8 and 14 are chosen separately.
constexpr Name Plain[17] = {
    "",
    " Portamento up   ",
    " Portamento down ",
    " Tone portamento ",
    " Vibrato         ",
    " Portamento +VS  ",
    " Vibrato + VS    ",
    " Tremolo         ",
    "",
    " Sample offset   ",
    " Volume slide    ",
    " Position jump   ",
    " Set Volume      ",
    " Break Pattern   ",
    "",
    " Set Speed       ",
    " Set global Vol  ",
};

// Indexed by the parameter's high nibble; sixteen entries cover every value, so no range check is
// needed. The octal escape ends after three digits, while a hexadecimal one would swallow the F
// that follows.
constexpr Name Extended[16] = {
    "\372FX:Filter       ",  // 0xFA, the centred dot, marks the filter command
    " FX:Fine Po up   ",
    " FX:Fine Po down ",
    "!FX:Set Gliss    ",
    "!FX:Set Vib Form ",
    "!FX:Set loop     ",
    "!FX:Jump to loop ",
    "!FX:Set Trm Form ",
    "!FX:[Unknown]    ",
    " FX:Retrig Note  ",
    " FX:Fine VS up   ",
    " FX:Fine VS down ",
    "!FX:Note cut     ",
    " FX:Note delay   ",
    " FX:Patt delay   ",
    "!FX:Invert loop  ",
};

struct Lettered {
    uint8_t effect;
    Name name;
};
// Numbers missing here, such as 18, end as unknown. The entries for 20 and 21 are reached only
// outside the enhanced mode.
constexpr Lettered Letters[] = {
    {17, "!Global Vol slid "}, {20, "!Key off         "}, {21, "!Set env pos     "},
    {25, "!Panning slide   "}, {27, " Mult retrg note "}, {29, "!Tremor          "},
    {33, "!Extra fine port "},
};

// A literal that is too short is padded with zeros, so a zero within the first 17 characters
// betrays it.
constexpr bool allFull() {
    auto full = [](const Name& n) {
        for (uint8_t i = 0; i < NameLength; ++i)
            if (n[i] == 0) return false;
        return true;
    };
    // Entries 0, 8 and 14 are empty and exempt, since nameOf returns before it would read them.
    for (uint8_t e = 0; e < 17; ++e)
        if (e != 0 && e != 8 && e != 14 && !full(Plain[e])) return false;
    for (const Name& n : Extended)
        if (!full(n)) return false;
    for (const Lettered& l : Letters)
        if (!full(l.name)) return false;
    return full(JumpToLoop) && full(KeyOff) && full(NoteCut) && full(SetEnvelopePosition) && full(Blank) && full(Arpeggio) && full(SetPanning) &&
           full(SetPanningIgnored) && full(Unknown);
}
static_assert(allFull(), "every effect name fills its 17 cells");

const char* nameOf(uint8_t effect, uint8_t p) {
    if (enhancedPlaying() && effect == 14 && (p >> 4) == 6) return JumpToLoop;
    if (enhancedPlaying() && effect == 20) return KeyOff;
    if (enhancedPlaying() && effect == 14 && (p >> 4) == 0xC) return NoteCut;
    if (enhancedPlaying() && effect == 21) return SetEnvelopePosition;
    if (effect == 0) return p ? Arpeggio : Blank;
    if (effect == 8) return (PlayerFlags & PanSelect) ? SetPanning : SetPanningIgnored;
    if (effect == 14) return Extended[p >> 4];
    if (effect < 17) return Plain[effect];
    for (const Lettered& l : Letters)
        if (l.effect == effect) return l.name;
    return nullptr;
}

}  // namespace

// The name follows the cell just read, not the channel's running effect, so the state is left
// unnamed.
void showEffectName(uint8_t c, const ChannelState&, const PatternCell& cell) {
    if (c >= ShownChannels) return;
    const uint8_t row = uint8_t(FirstChannelRow + c);
    const char* name = nameOf(cell.effect, cell.parameter);
    if (name) {
        putChars(NameColumn, row, name, NameLength);
        return;
    }
    putChars(NameColumn, row, Unknown, NameLength);
    // Must come after the text, whose blanks would otherwise erase the number.
    putNumber2(UnknownNumberColumn, row, cell.effect);
}
