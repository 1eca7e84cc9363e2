// The signals of a live run: the ones that ask the run to end (Ctrl+C,
// SIGTERM, SIGHUP), and the fatal ones, on which the user's terminal is put
// back before the process dies.
#pragma once

#include <termios.h>

#include <cstddef>

namespace live {

// Installs the handlers. Call before curses starts, so that curses leaves
// SIGINT and SIGTERM to us.
void installSignalHandlers();

// How many stop requests (SIGINT, SIGTERM, SIGHUP) have arrived since the
// last call.
unsigned takeStopRequests();

// What a fatal signal writes to the terminal (the escape sequences that
// leave full-screen mode) and the modes it puts back. Disarmed once the
// terminal has been restored the ordinary way.
void armTerminalRescue(int fd, const termios& modes, const char* sequences, size_t length);
void disarmTerminalRescue();

}  // namespace live
