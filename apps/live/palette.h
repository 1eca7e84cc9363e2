// The VGA text colours and the terminal colours that stand for them.
#pragma once

#include <array>
#include <cstdint>

namespace live {

struct Rgb {
    uint8_t r, g, b;
};

// The sixteen colours of the VGA text palette, in attribute order (the
// default DAC values of the BIOS text modes; colour 6 is brown, not dark yellow).
inline constexpr std::array<Rgb, 16> vgaColours = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

struct CellColours {
    uint8_t foreground;  // VGA colour 0 to 15
    uint8_t background;  // VGA colour 0 to 15
    bool blink;
};

// Bit 3 of the attribute mode control register makes bit 7 of an attribute
// blink; with it clear, bit 7 selects the bright backgrounds 8 to 15.
inline CellColours decodeAttribute(uint8_t attribute, uint8_t attributeMode) {
    const bool blinkMode = (attributeMode & 0x08) != 0;
    CellColours colours;
    colours.foreground = uint8_t(attribute & 0x0F);
    colours.background = uint8_t(blinkMode ? (attribute >> 4) & 0x07 : attribute >> 4);
    colours.blink = blinkMode && (attribute & 0x80) != 0;
    return colours;
}

// The terminal's 16 standard colours number red as 1 and blue as 4, the VGA
// the other way round; green and the bright bit stay.
inline uint8_t ansiColour(uint8_t vga) {
    return uint8_t((vga & 0x0A) | (vga & 0x01) << 2 | (vga & 0x04) >> 2);
}

// The nearest colour of the xterm 256-colour palette's 6x6x6 cube and grey
// ramp (16 to 255). The first 16 are left out: the user's theme redefines them.
inline int xterm256Colour(Rgb c) {
    constexpr std::array<int, 6> cubeLevels = {0, 95, 135, 175, 215, 255};
    auto distance = [](int r, int g, int b, Rgb to) {
        const int dr = r - to.r, dg = g - to.g, db = b - to.b;
        return dr * dr + dg * dg + db * db;
    };
    int best = 16;
    int bestDistance = distance(0, 0, 0, c);
    for (int index = 16; index < 256; ++index) {
        int r, g, b;
        if (index < 232) {
            r = cubeLevels[size_t((index - 16) / 36)];
            g = cubeLevels[size_t((index - 16) / 6 % 6)];
            b = cubeLevels[size_t((index - 16) % 6)];
        } else {
            r = g = b = 8 + 10 * (index - 232);
        }
        const int d = distance(r, g, b, c);
        if (d < bestDistance) {
            best = index;
            bestDistance = d;
        }
    }
    return best;
}

// A colour number of a direct-colour terminal: the RGB value itself.
inline int directColour(Rgb c) { return c.r << 16 | c.g << 8 | c.b; }

}  // namespace live
