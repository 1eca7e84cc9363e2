// Reading cells of the text page back in screen tests.
#pragma once

#include <cstdint>
#include <string>

#include "pc/pc.h"

inline uint8_t charAt(int column, int row) { return textMemory()[row * 160 + column * 2]; }
inline uint8_t attrAt(int column, int row) { return textMemory()[row * 160 + column * 2 + 1]; }

// count characters from (column, row) as a string, zeros kept.
inline std::string textAt(int column, int row, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += char(textMemory()[row * 160 + (column + i) * 2]);
    return text;
}
