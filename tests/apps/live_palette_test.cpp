// The VGA attributes and the terminal colours drawn for them.
#include <gtest/gtest.h>

#include "live/palette.h"

namespace {

struct AttributeCase {
    uint8_t attribute;
    uint8_t attributeMode;
    uint8_t foreground, background;
    bool blink;
};

// Mode 3 leaves bit 3 of the attribute mode control set: bit 7 blinks.
const AttributeCase attributes[] = {
    {0x13, 0x0C, 3, 1, false},   // cyan on blue
    {0x1E, 0x0C, 14, 1, false},  // yellow on blue
    {0x1C, 0x2C, 12, 1, false},  // light red on blue, panning bit set as the player leaves it
    {0x0F, 0x0C, 15, 0, false},  // the marquee: white on black
    {0x9E, 0x0C, 14, 1, true},   // bit 7 with blinking on
    {0x9E, 0x04, 14, 9, false},  // bit 7 with blinking off: light blue background
};

TEST(LivePalette, AttributesGiveForegroundBackgroundAndBlink) {
    for (const AttributeCase& c : attributes) {
        const live::CellColours colours = live::decodeAttribute(c.attribute, c.attributeMode);
        EXPECT_EQ(colours.foreground, c.foreground) << int(c.attribute);
        EXPECT_EQ(colours.background, c.background) << int(c.attribute);
        EXPECT_EQ(colours.blink, c.blink) << int(c.attribute);
    }
}

TEST(LivePalette, VgaColoursBecomeTheTerminalsStandardColoursOfTheSameName) {
    // VGA: 1 blue, 4 red, 6 brown, 9 light blue, 12 light red, 14 yellow.
    // Terminal: 1 red, 3 yellow, 4 blue, 9 bright red, 11 bright yellow, 12 bright blue.
    const uint8_t vgaToTerminal[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    for (uint8_t vga = 0; vga < 16; ++vga)
        EXPECT_EQ(live::ansiColour(vga), vgaToTerminal[vga]) << int(vga);
}

TEST(LivePalette, Nearest256ColoursComeFromTheCubeAndTheGreyRamp) {
    struct Case {
        uint8_t vga;
        int colour;
    };
    // Cube levels 0, 95, 135, 175, 215, 255 (index 16 + 36r + 6g + b);
    // greys 8 + 10k (index 232 + k).
    const Case cases[] = {
        {0, 16},    // black
        {1, 19},    // 0000AA: blue 175
        {7, 248},   // AAAAAA: grey 168
        {8, 240},   // 555555: grey 88
        {14, 227},  // FFFF55: 255, 255, 95
        {15, 231},  // white
    };
    for (const Case& c : cases)
        EXPECT_EQ(live::xterm256Colour(live::vgaColours[c.vga]), c.colour) << int(c.vga);
}

}  // namespace
