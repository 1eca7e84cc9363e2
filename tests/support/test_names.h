// Names of parameterised test cases, which GoogleTest takes in letters,
// digits and underscores only.
#pragma once

#include <cctype>
#include <string>

// "period 0 with an instrument" gives "Period0WithAnInstrument".
inline std::string testName(const std::string& description) {
    std::string name;
    bool wordStart = true;
    for (char c : description) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!std::isalnum(u)) {
            wordStart = true;
            continue;
        }
        name += wordStart ? char(std::toupper(u)) : c;
        wordStart = false;
    }
    return name;
}

// A signed number in a name: -24 gives "Minus24".
inline std::string signedName(long value) {
    return value < 0 ? "Minus" + std::to_string(-value) : std::to_string(value);
}
