// Commands for /bin/sh built from names the tests choose.
#pragma once

#include <string>

// text as one word for the shell: in single quotes, a quote inside as '\''.
inline std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
