// The screen as the VGA shows it, read back from the virtual PC for the front
// ends and the tests: the visible rows (the marquee row and the page below
// the split), the exit screen, and their text forms.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace host {

constexpr int ViewColumns = 80;
constexpr int ViewRows = 50;  // rows of a 50-row display; a 25-row one uses the first 25

struct ViewCell {
    uint8_t character = 0;  // code page 437
    uint8_t attribute = 0x07;
};

struct ScreenView {
    // Rows the display shows now: 25 or 50. Rows beyond are blank.
    uint8_t rows = 25;
    // Rows above the split (shown from the CRT start address, with the
    // horizontal pixel panning); the rows below show the page from address 0.
    // Equal to rows when no split is programmed.
    uint8_t topRows = 25;
    // CRT start address, in character cells.
    uint16_t startAddress = 0;
    // Pixels of a 9-pixel cell by which the top rows are shifted left (0 to 8).
    uint8_t pixelShift = 0;
    // Pixel shift of the rows below the split (0 when the attribute mode
    // keeps the panning out of them).
    uint8_t lowerPixelShift = 0;
    std::array<std::array<ViewCell, ViewColumns>, ViewRows> cells{};
};

// What the display shows at this moment of the machine: with the player's
// split, row 0 is the marquee (80 cells from the start address) and rows 1 to
// 49 are page rows 0 to 48. Cells are whole characters from the row's first
// address; pixelShift tells how far the top rows are panned within a cell.
ScreenView captureScreen();

// UTF-8 of one character cell: code page 437 mapped to Unicode, character 0
// as a blank.
std::string cellText(uint8_t character);

// 50 lines of 80 characters, each ended by '\n'; rows the display does not
// show are blank lines.
std::string screenText(const ScreenView& view);

// The exit screen: the text page's rows (from address 0, 80 x 50 cells) from
// the top down to the last row that is not blank, trailing blanks of each
// line removed, each line ended by '\n'. Empty when the page is blank.
std::string exitScreenText();

// The whole 32 KiB of text memory as it is.
std::string rawTextMemory();

}  // namespace host
