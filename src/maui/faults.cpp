// The card's faults for tests: mpu-first-reset, mpu-dead, silent:CMD,
// error:CMD:CODE (both hex) and slow:N (decimal).
#include <cctype>

#include "maui/impl.h"

namespace maui {

namespace {

// One or two hex digits, an optional 0x in front.
bool parseHexByte(const std::string& text, unsigned& value) {
    std::string digits = text;
    // A bare "0x" is too short to be stripped, so it fails below at the x; "0x8" becomes "8".
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    if (digits.empty() || digits.size() > 2) return false;
    value = 0;
    for (char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        // Each digit shifts the earlier ones up by four bits: "9F" gives 9 * 16 + 15 = 159.
        value = value * 16 + unsigned(std::isdigit(static_cast<unsigned char>(c))
                                          ? c - '0'
                                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    return true;
}

bool parseCount(const std::string& text, uint32_t& value) {
    // Nine digits reach 999,999,999 at most, so the sum below cannot overflow 32 bits.
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + uint32_t(c - '0');
    }
    return true;
}

}  // namespace

bool addFault(const std::string& text, Faults& faults) {
    if (text == "mpu-first-reset") {
        faults.mpuFirstReset = true;
        return true;
    }
    if (text == "mpu-dead") {
        faults.mpuDead = true;
        return true;
    }
    size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    std::string kind = text.substr(0, colon);
    std::string rest = text.substr(colon + 1);
    if (kind == "slow") {
        uint32_t reads = 0;
        if (!parseCount(rest, reads)) return false;
        faults.slowReads = reads;
        return true;
    }
    unsigned command = 0;
    if (kind == "silent") {
        // hostWriteData takes a byte below 0x80 as data, never as a command, so a fault set there
        // could not take effect. A silenced command is still executed; finishCommand only
        // withholds its reply.
        if (!parseHexByte(rest, command) || command < 0x80) return false;
        faults.silent[command] = true;
        return true;
    }
    if (kind == "error") {
        size_t second = rest.find(':');
        unsigned code = 0;
        // Both numbers must parse before anything is stored. "error:9F:05" makes command 0x9F
        // answer with code 5 without being executed. Code 0 also counts as an error, since only -1
        // means none, and finishCommand tests for an error before silence.
        if (second == std::string::npos || !parseHexByte(rest.substr(0, second), command) ||
            command < 0x80 || !parseHexByte(rest.substr(second + 1), code))
            return false;
        faults.error[command] = int(code);
        return true;
    }
    return false;
}

Faults parseFaults(const std::vector<std::string>& texts) {
    Faults faults;
    // Texts apply in order: a later slow count, or a later error code for the same command,
    // replaces the earlier one.
    for (const std::string& text : texts) addFault(text, faults);
    return faults;
}

}  // namespace maui
