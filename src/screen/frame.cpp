// The colour layout painted over a blank page before each song.
#include <initializer_list>

#include "driver/driver.h"
#include "screen/screen.h"

namespace {

// The upper four bits are the background, 1 for blue throughout, and the lower four the text
// colour: 0x1E is yellow on blue.
constexpr uint8_t Cyan = 0x13;
constexpr uint8_t Grey = 0x17;
constexpr uint8_t DarkGrey = 0x18;
constexpr uint8_t LightBlue = 0x19;
constexpr uint8_t LightCyan = 0x1B;
constexpr uint8_t LightRed = 0x1C;
constexpr uint8_t Yellow = 0x1E;
constexpr uint8_t White = 0x1F;

// Inclusive column range on one row.
void paint(uint8_t row, uint8_t first, uint8_t last, uint8_t attribute) {
    // Both ends count: 49 to 79 makes 31 cells, and equal ends paint one.
    putAttrRun(first, row, uint8_t(last - first + 1), attribute);
}

}  // namespace

// Sets colours only; putText and putChars later store characters without touching them. Where
// ranges overlap the later paint wins, so wide runs come before the details laid over them.
void drawScreenFrame() {
    blankScreen();

    // Header lines.
    for (uint8_t row = 0; row < 2; ++row) paint(row, 0, 47, DarkGrey);
    paint(0, 4, 43, Cyan);
    for (uint8_t column : {5, 15, 24, 31}) paint(0, column, column, LightCyan);
    paint(1, 1, 46, LightBlue);

    // Song position, speed and time, with their labels.
    for (uint8_t row = 0; row < 2; ++row) paint(row, 49, 79, Grey);
    // The white cells match the labels that the status panel writes: "Ptrn:" fills 49 to 53, "->"
    // 62 and 63, "Row:" 72 to 75.
    paint(0, 49, 53, White);
    paint(0, 58, 58, White);
    paint(0, 62, 63, White);
    paint(0, 67, 67, White);
    paint(0, 72, 75, White);
    paint(1, 49, 54, White);
    paint(1, 58, 58, White);
    paint(1, 69, 73, White);
    paint(1, 77, 77, White);

    paint(2, 0, 47, White);
    paint(2, 49, 79, White);

    // Song panel and card panel.
    for (uint8_t row = 3; row <= 7; ++row) {
        paint(row, 0, 47, White);
        paint(row, 9, 29, Grey);
        paint(row, 30, 30, White);
        paint(row, 40, 47, Grey);
    }

    for (uint8_t row = 0; row < screenRows; ++row) paint(row, 48, 48, Grey);

    // One row per channel.
    for (uint8_t row = 3; row <= 18; ++row) {
        paint(row, 49, 49, White);
        paint(row, 50, 52, Grey);
        paint(row, 53, 53, White);
        paint(row, 54, 56, Grey);
        paint(row, 57, 57, White);
        paint(row, 58, 59, Grey);
        paint(row, 60, 60, Yellow);
        paint(row, 61, 75, Grey);
        paint(row, 76, 76, LightRed);
        paint(row, 77, 77, White);
        paint(row, 78, 79, Grey);
    }

    paint(19, 49, 79, White);
    for (uint8_t row = 20; row < screenRows; ++row) paint(row, 49, 79, Grey);

    // Instrument list.
    for (uint8_t row = 9; row < screenRows; ++row) {
        paint(row, 0, 1, White);
        paint(row, 2, 2, LightBlue);
        paint(row, 3, 47, Grey);
        // Must follow the grey run, which covers column 25 too.
        paint(row, 25, 25, LightBlue);
    }

    paint(8, 0, 47, White);
}
