// The signals of a live run: the ones that ask the run to end (Ctrl+C,
// SIGTERM, SIGHUP), the stop from the terminal (Ctrl+Z), and the fatal ones;
// on a stop and on a fatal signal the user's terminal is put back first.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>

namespace live {

// Installs the handlers. Call before curses starts, so that curses leaves
// SIGINT and SIGTERM to us. A stop signal that was ignored at start (nohup,
// a job started in the background by a script) stays ignored.
void installSignalHandlers();

// How many stop requests (SIGINT, SIGTERM, SIGHUP) have arrived since the
// last call.
unsigned takeStopRequests();

// The first stop signal that arrived, 0 when none did.
int stopSignal();

// Ends the process by the given signal with its default action, so that the
// parent sees a death by that signal (a shell's loop stops on SIGINT only
// then); exits with 128 + the signal's number should that not end it.
[[noreturn]] void endBySignal(int signal);

// While one exists (on the main thread), Ctrl+Z waits: the terminal is
// being written to, and the sequences that give it back must not come in
// the middle of that.
struct TerminalStopHold {
    TerminalStopHold();
    ~TerminalStopHold();
    TerminalStopHold(const TerminalStopHold&) = delete;
    TerminalStopHold& operator=(const TerminalStopHold&) = delete;
};

// True once after the process was stopped (Ctrl+Z) and continued, with the
// real time it spent stopped since the last call.
bool takeContinued(std::chrono::nanoseconds& stopped);

// The process group is the terminal's foreground one: only then may the
// terminal's modes be changed or keys read from it without the process
// being stopped by SIGTTOU or SIGTTIN.
bool inForeground(int fd);

// The default actions again, for a child process that computes in the
// background and must end with its parent's process group (one ignored
// at start stays ignored).
void resetSignalHandlers();

// What a fatal signal writes to the terminal (the escape sequences that
// leave full-screen mode) and the modes it puts back. Disarmed once the
// terminal has been restored the ordinary way.
void armTerminalRescue(int fd, const termios& modes, const char* sequences, size_t length);
void disarmTerminalRescue();

}  // namespace live
