// The lines the program's abort path prints, built from its message, number
// and kind, for tests that compare what a run printed.
#pragma once

#include <string>

// Up to the end of the message line: the kind's line, then ":" with the
// message and, when it is 1 or more, a blank and the number.
inline std::string abortLines(const std::string& message, int number, bool fatal) {
    std::string text = fatal ? "\r\nError! - program aborted\r\n" : "\r\nProgram stopped:\r\n";
    text += ":" + message;
    text += number >= 1 ? " " + std::to_string(number) + "\r\n" : "\r\n";
    return text;
}
