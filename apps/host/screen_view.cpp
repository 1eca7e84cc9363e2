/*
 * Reads the virtual VGA's registers and text memory and works out what a display would show.
 * captureScreen resolves the row height, the split and the panning into a ScreenView, which
 * screenText turns into UTF-8. The exit screen and the raw dump bypass the registers and read text
 * memory from address 0. The functions keep no state, so each result belongs to the moment of the
 * call.
 */
#include "host/screen_view.h"

#include "pc/machine.h"
#include "pc/pc.h"

namespace host {

namespace {

constexpr uint32_t CellCount = TextMemorySize / 2;
constexpr int DisplayScanLines = 400;  // both text modes show 400 scan lines

// Cell numbers wrap at the end of text memory, so a start address near the end continues at cell 0
// and does not read past the buffer.
ViewCell cellAt(const uint8_t* memory, uint32_t cell) {
    const uint32_t offset = (cell % CellCount) * 2;
    return ViewCell{memory[offset], memory[offset + 1]};
}

// Horizontal pixel panning of a 9-dot text mode: 8 shows the cell unshifted,
// 0 to 7 shift it by 1 to 8 pixels.
uint8_t panningShift(uint8_t panning) {
    return panning < 8 ? uint8_t(panning + 1) : 0;
}

bool isBlank(uint8_t character) {
    return character == 0 || pc::cp437ToUnicode(character) == U' ';
}

}  // namespace

ScreenView captureScreen() {
    const pc::VgaState vga = pc::vga();
    const uint8_t* memory = textMemory();

    ScreenView view;
    // Limited to ViewRows because the cell array has no more rows.
    view.rows = vga.rows <= ViewRows ? vga.rows : uint8_t(ViewRows);
    view.startAddress = vga.startAddress;

    // The low five bits hold the row height less one: 7 gives 8 lines and 400 / 8 = 50 rows, 15
    // gives 16 lines and 25 rows.
    int lineHeight = (vga.maxScanLine & 0x1F) + 1;
    if (vga.maxScanLine & 0x80) lineHeight *= 2;  // scan doubling
    const int rowsByHeight = DisplayScanLines / lineHeight;
    if (rowsByHeight < view.rows) view.rows = uint8_t(rowsByHeight);

    // The scan lines up to the line compare show memory from the start
    // address; after it the display starts over at address 0.
    const int lineCompare = vga.lineCompare;
    view.topRows = 0;
    for (int row = 0; row < view.rows; ++row) {
        const int topLine = row * lineHeight;
        uint32_t first;
        if (topLine <= lineCompare) {
            first = uint32_t(vga.startAddress) + uint32_t(row) * ViewColumns;
            view.topRows = uint8_t(row + 1);
        } else {
            const int lowerRow = (topLine - lineCompare - 1) / lineHeight;
            first = uint32_t(lowerRow) * ViewColumns;
        }
        for (int column = 0; column < ViewColumns; ++column)
            view.cells[size_t(row)][size_t(column)] = cellAt(memory, first + uint32_t(column));
    }

    view.pixelShift = panningShift(vga.pixelPanning);
    // Attribute mode bit 5 keeps the panning out of the lines after the split.
    view.lowerPixelShift = (vga.attributeMode & 0x20) ? 0 : view.pixelShift;
    return view;
}

std::string cellText(uint8_t character) {
    if (character == 0) return " ";
    return pc::toUtf8(pc::cp437ToUnicode(character));
}

std::string screenText(const ScreenView& view) {
    std::string text;
    // Only a guess at the size, as a character may take more than one byte in UTF-8.
    text.reserve(ViewRows * (ViewColumns + 1) * 2);
    for (int row = 0; row < ViewRows; ++row) {
        for (int column = 0; column < ViewColumns; ++column) {
            if (row < view.rows)
                text += cellText(view.cells[size_t(row)][size_t(column)].character);
            else
                text += ' ';
        }
        text += '\n';
    }
    return text;
}

std::string exitScreenText() {
    const uint8_t* memory = textMemory();
    std::string lines[ViewRows];
    int lastUsed = -1;
    for (int row = 0; row < ViewRows; ++row) {
        const uint32_t first = uint32_t(row) * ViewColumns;
        int end = ViewColumns;
        while (end > 0 && isBlank(cellAt(memory, first + uint32_t(end - 1)).character)) --end;
        for (int column = 0; column < end; ++column)
            lines[row] += cellText(cellAt(memory, first + uint32_t(column)).character);
        if (end > 0) lastUsed = row;
    }
    std::string text;
    // Blank rows above the last used one stay as empty lines; with none used, lastUsed is -1 and
    // the text is empty.
    for (int row = 0; row <= lastUsed; ++row) {
        text += lines[row];
        text += '\n';
    }
    return text;
}

std::string rawTextMemory() {
    // The length is passed explicitly because the memory may hold zero bytes, which would
    // otherwise end the string.
    return std::string(reinterpret_cast<const char*>(textMemory()), TextMemorySize);
}

}  // namespace host
