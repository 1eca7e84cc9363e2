// Keys typed at the terminal as the DOS program reads them from the BIOS:
// an ASCII character with its scan code, or an extended key (ASCII 0 and
// the scan code).
#pragma once

#include <curses.h>

#include <cstdint>

namespace live {

struct DosKey {
    uint8_t ascii;
    uint8_t scanCode;
};

// Scan codes of the letter keys A to Z on the PC keyboard.
inline constexpr uint8_t letterScanCodes[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

// A character the terminal delivered. False for one the PC keyboard cannot
// type (anything outside ASCII and the control keys below).
inline bool dosKeyForCharacter(uint32_t c, DosKey& key) {
    if (c >= 'a' && c <= 'z') {
        key = {uint8_t(c), letterScanCodes[c - 'a']};
    } else if (c >= 'A' && c <= 'Z') {
        key = {uint8_t(c), letterScanCodes[c - 'A']};
    } else if (c >= '1' && c <= '9') {
        key = {uint8_t(c), uint8_t(0x02 + (c - '1'))};
    } else if (c == '0') {
        key = {uint8_t(c), 0x0B};
    } else if (c == ' ') {
        key = {uint8_t(c), 0x39};
    } else if (c == 27) {
        key = {27, 0x01};
    } else if (c == '\r' || c == '\n') {
        key = {13, 0x1C};
    } else if (c == 8 || c == 127) {
        key = {8, 0x0E};
    } else if (c == '\t') {
        key = {9, 0x0F};
    } else if (c > 0x20 && c < 0x7F) {
        key = {uint8_t(c), 0};
    } else {
        return false;
    }
    return true;
}

// A function or cursor key as curses names it. False for keys the PC
// keyboard does not have.
inline bool dosKeyForKeyCode(int code, DosKey& key) {
    auto extended = [&key](int scanCode) {
        key = {0, uint8_t(scanCode)};
        return true;
    };
    // F11 and F12 came later than F1 to F10 and got scan codes of their own,
    // after those of the shifted F1 to F10.
    for (int n = 1; n <= 10; ++n)
        if (code == KEY_F(n)) return extended(58 + n);
    if (code == KEY_F(11)) return extended(133);
    if (code == KEY_F(12)) return extended(134);
    // Terminals report Shift+F1 to Shift+F12 as F13 to F24.
    for (int n = 1; n <= 10; ++n)
        if (code == KEY_F(12 + n)) return extended(83 + n);
    if (code == KEY_F(23)) return extended(135);
    if (code == KEY_F(24)) return extended(136);
    switch (code) {
        case KEY_LEFT: return extended(75);
        case KEY_RIGHT: return extended(77);
        case KEY_UP: return extended(72);
        case KEY_DOWN: return extended(80);
        case KEY_HOME: return extended(71);
        case KEY_END: return extended(79);
        case KEY_PPAGE: return extended(73);
        case KEY_NPAGE: return extended(81);
        case KEY_IC: return extended(82);
        case KEY_DC: return extended(83);
        case KEY_BTAB: return extended(15);
        case KEY_ENTER: key = {13, 0x1C}; return true;
        case KEY_BACKSPACE: key = {8, 0x0E}; return true;
        default: return false;
    }
}

}  // namespace live
