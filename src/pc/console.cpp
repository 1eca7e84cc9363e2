// DOS console output and the text cursor.
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "pc/machine_state.h"

// Formats program output for whichever sink is set, and keeps the cursor position in two forms.
// Text is dropped when it is empty, when formatting fails or when no sink is set; printing leaves
// the cursor alone.
void consolePrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring uses up an argument list, so the second pass needs its own.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        // One extra byte holds vsnprintf's terminator, which assign leaves out.
        std::vector<char> buffer(size_t(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), size_t(length));
    }
    va_end(args);
    if (text.empty()) return;
    pc::detail::Machine& m = pc::detail::machine();
    if (m.consoleSink) m.consoleSink(text);
}

void consoleGotoXY(uint8_t x, uint8_t y) {
    pc::detail::Machine& m = pc::detail::machine();
    m.consoleCursor = {x, y};
    // The BIOS cursor counts from 0.
    m.vga.cursorColumn = uint8_t(x > 0 ? x - 1 : 0);
    m.vga.cursorRow = uint8_t(y > 0 ? y - 1 : 0);
}

namespace pc {

void setConsoleSink(std::function<void(const std::string&)> sink) {
    detail::machine().consoleSink = std::move(sink);
}

std::pair<uint8_t, uint8_t> consoleCursor() { return detail::machine().consoleCursor; }

}  // namespace pc
