// Apart from terminal.cpp: the terminal database's header defines macros
// (lines, columns, ...) that would clash with ordinary names there.
#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <string>

#include "host/targets.h"
#include "live/terminal.h"

namespace live {

namespace {

// Terminal types to use in place of one curses does not know, best first:
// most terminals understand them.
constexpr const char* fallbackTypes[] = {"xterm-256color", "xterm", "ansi", "vt100"};

enum class Known { No, WithoutCursor, Yes };

// Asked of setupterm, which leaves nothing behind, rather than of newterm,
// which keeps memory of a failed try.
Known knownType(const char* type) {
    if (type == nullptr || *type == '\0') return Known::No;
    int error = 0;
    if (setupterm(type, STDOUT_FILENO, &error) != OK) return Known::No;
    const char* cursor = tigetstr(const_cast<char*>("cup"));
    const bool addressing = cursor != nullptr && cursor != reinterpret_cast<const char*>(-1);
    TERMINAL* found = cur_term;
    set_curterm(nullptr);
    del_curterm(found);
    return addressing ? Known::Yes : Known::WithoutCursor;
}

const char* fallbackType() {
    for (const char* common : fallbackTypes)
        if (knownType(common) == Known::Yes) return common;
    return nullptr;
}

}  // namespace

ScreenChoice chooseScreenType(const char* type) {
    const bool set = type != nullptr && *type != '\0';
    const std::string named = set ? "terminal type \"" + host::shownName(type) + "\"" : "";
    switch (knownType(type)) {
        case Known::Yes: return {type, ""};
        case Known::WithoutCursor:
            return {"", named + " cannot move the cursor; playing with a status line instead of the screen"};
        case Known::No: break;
    }
    const char* common = fallbackType();
    const std::string what = set ? named + " is unknown" : "TERM is not set";
    if (common == nullptr) return {"", what + "; playing with a status line instead of the screen"};
    return {common, what + "; using " + common};
}

}  // namespace live
