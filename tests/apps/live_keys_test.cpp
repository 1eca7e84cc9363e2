// The keys of the terminal as the player reads them from the BIOS buffer.
#include <gtest/gtest.h>

#include "live/host_keys.h"
#include "live/key_map.h"

namespace {

struct KeyCodeCase {
    const char* name;
    int code;
    uint8_t scanCode;
};

// Function and cursor keys are extended keys: ASCII 0, then the scan code.
const KeyCodeCase extendedKeys[] = {
    {"F1", KEY_F(1), 59},
    {"F2", KEY_F(2), 60},
    {"F5", KEY_F(5), 63},
    {"F9", KEY_F(9), 67},
    {"F10", KEY_F(10), 68},
    {"F11", KEY_F(11), 133},
    {"F12", KEY_F(12), 134},
    {"Shift+F1", KEY_F(13), 84},
    {"Shift+F2", KEY_F(14), 85},
    {"Shift+F3", KEY_F(15), 86},
    {"Shift+F4", KEY_F(16), 87},
    {"cursor left", KEY_LEFT, 75},
    {"cursor right", KEY_RIGHT, 77},
};

TEST(LiveKeys, FunctionAndCursorKeysAreExtendedKeysWithThePcScanCodes) {
    for (const KeyCodeCase& c : extendedKeys) {
        live::DosKey key{0xEE, 0xEE};
        ASSERT_TRUE(live::dosKeyForKeyCode(c.code, key)) << c.name;
        EXPECT_EQ(key.ascii, 0) << c.name;
        EXPECT_EQ(key.scanCode, c.scanCode) << c.name;
    }
}

TEST(LiveKeys, KeysThePcDoesNotHaveAreLeftOut) {
    live::DosKey key{};
    EXPECT_FALSE(live::dosKeyForKeyCode(KEY_MOUSE, key));
    EXPECT_FALSE(live::dosKeyForKeyCode(KEY_RESIZE, key));
    EXPECT_FALSE(live::dosKeyForCharacter(0x00E4, key));  // a-umlaut: not in ASCII
    EXPECT_FALSE(live::dosKeyForCharacter(0x01, key));    // Ctrl+A
}

struct CharacterCase {
    uint32_t typed;
    uint8_t ascii;
    uint8_t scanCode;
};

// Letters keep their case (the player upper-cases them itself) and carry the
// scan code of their key; Esc is 27 with scan code 1.
const CharacterCase characters[] = {
    {'n', 'n', 0x31}, {'N', 'N', 0x31}, {'p', 'p', 0x19}, {'P', 'P', 0x19},
    {'a', 'a', 0x1E}, {'z', 'z', 0x2C}, {27, 27, 0x01},   {'\r', 13, 0x1C},
    {' ', ' ', 0x39}, {'1', '1', 0x02}, {'0', '0', 0x0B},
};

TEST(LiveKeys, TypedCharactersKeepTheirAsciiCode) {
    for (const CharacterCase& c : characters) {
        live::DosKey key{};
        ASSERT_TRUE(live::dosKeyForCharacter(c.typed, key)) << c.typed;
        EXPECT_EQ(key.ascii, c.ascii) << c.typed;
        EXPECT_EQ(key.scanCode, c.scanCode) << c.typed;
    }
}

// orlo keeps a few keys for itself; the program's own keys (Esc, N, P and
// every key it ignores) go on to it.
TEST(LiveKeys, PlayerKeysAroundTheProgram) {
    using live::HostKey;
    const struct {
        uint32_t typed;
        HostKey expected;
    } cases[] = {
        {' ', HostKey::Pause},    {'q', HostKey::Quit},     {'Q', HostKey::Quit},
        {'b', HostKey::Previous}, {'B', HostKey::Previous}, {'+', HostKey::Louder},
        {'*', HostKey::Louder},   {'=', HostKey::Louder},   {'-', HostKey::Softer},
        {'/', HostKey::Softer},   {'m', HostKey::Mute},     {'M', HostKey::Mute},
        {'h', HostKey::Help},     {'?', HostKey::Help},     {27, HostKey::None},
        {'n', HostKey::None},     {'N', HostKey::None},     {'p', HostKey::None},
        {'P', HostKey::None},     {'x', HostKey::None},     {'\r', HostKey::None},
        {'[', HostKey::SeekBack}, {']', HostKey::SeekForward}, {'{', HostKey::SeekFarBack},
        {'}', HostKey::SeekFarForward}, {'r', HostKey::Repeat}, {'R', HostKey::Repeat},
    };
    for (const auto& c : cases) {
        live::DosKey key{};
        ASSERT_TRUE(live::dosKeyForCharacter(c.typed, key)) << c.typed;
        EXPECT_EQ(live::hostKeyFor(key), c.expected) << c.typed;
    }
    // An extended key never is one of orlo's own: F1 and the cursor keys
    // are the program's.
    for (const int code : {KEY_F(1), KEY_LEFT, KEY_RIGHT}) {
        live::DosKey key{};
        ASSERT_TRUE(live::dosKeyForKeyCode(code, key));
        EXPECT_EQ(live::hostKeyFor(key), HostKey::None) << code;
    }
}

}  // namespace
