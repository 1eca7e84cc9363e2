// Apart from terminal.cpp: the terminal database's header defines macros
// (lines, columns, ...) that would clash with ordinary names there.
#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <string>

#include "live/terminal.h"

namespace live {

namespace {

// Terminal types to use in place of one curses does not know, best first:
// most terminals understand them.
constexpr const char* fallbackTypes[] = {"xterm-256color", "xterm", "ansi", "vt100"};

// Asked of setupterm, which leaves nothing behind, rather than of newterm,
// which keeps memory of a failed try.
bool knownType(const char* type) {
    if (type == nullptr || *type == '\0') return false;
    int error = 0;
    if (setupterm(type, STDOUT_FILENO, &error) != OK) return false;
    TERMINAL* found = cur_term;
    set_curterm(nullptr);
    del_curterm(found);
    return true;
}

}  // namespace

std::string terminalType(const char* type) {
    if (knownType(type)) return type;
    for (const char* common : fallbackTypes)
        if (knownType(common)) return common;
    return {};
}

}  // namespace live
