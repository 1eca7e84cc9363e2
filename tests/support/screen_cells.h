// Reading the cells of the text page back: 80 columns a row, a character
// byte and an attribute byte each.
#pragma once

#include <cstdint>
#include <string>

#include "pc/pc.h"

inline uint8_t* textCell(int column, int row) { return textMemory() + row * 160 + column * 2; }
inline uint8_t charAt(int column, int row) { return textCell(column, row)[0]; }
inline uint8_t attrAt(int column, int row) { return textCell(column, row)[1]; }

// count characters from (column, row) as a string, zeros kept.
inline std::string textAt(int column, int row, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += char(charAt(column + i, row));
    return text;
}

// The same as the screen shows it: a zero character is a blank.
inline std::string shownTextAt(int column, int row, int count) {
    std::string text = textAt(column, row, count);
    for (char& c : text) c = c == '\0' ? ' ' : c;
    return text;
}
