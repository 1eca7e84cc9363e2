#include "live/signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace live {

namespace {

std::atomic<unsigned> stopRequests{0};
unsigned stopRequestsTaken = 0;

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previousFatal[sizeof fatalSignals / sizeof fatalSignals[0]];

// Read by the fatal handler: filled before it is armed, never changed while armed.
struct Rescue {
    int fd = -1;
    termios modes{};
    char sequences[256]{};
    size_t length = 0;
};
Rescue rescue;
std::atomic<bool> rescueArmed{false};

void onStop(int) { stopRequests.fetch_add(1, std::memory_order_relaxed); }

void onFatal(int signal, siginfo_t* info, void*) {
    if (rescueArmed.exchange(false)) {
        if (rescue.length > 0) {
            [[maybe_unused]] const ssize_t written =
                write(rescue.fd, rescue.sequences, rescue.length);
        }
        tcsetattr(rescue.fd, TCSANOW, &rescue.modes);
    }
    // Whoever handled the signal before (a sanitizer's report, the default
    // core dump) takes over: a fault comes back when the instruction runs
    // again, a sent signal is sent once more.
    for (size_t i = 0; i < sizeof fatalSignals / sizeof fatalSignals[0]; ++i)
        if (fatalSignals[i] == signal) sigaction(signal, &previousFatal[i], nullptr);
    if (info == nullptr || info->si_code <= 0) raise(signal);
}

}  // namespace

void installSignalHandlers() {
    struct sigaction stop {};
    stop.sa_handler = onStop;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGHUP, &stop, nullptr);

    struct sigaction fatal {};
    fatal.sa_sigaction = onFatal;
    sigemptyset(&fatal.sa_mask);
    fatal.sa_flags = SA_SIGINFO | SA_NODEFER;
    for (size_t i = 0; i < sizeof fatalSignals / sizeof fatalSignals[0]; ++i)
        sigaction(fatalSignals[i], &fatal, &previousFatal[i]);
}

unsigned takeStopRequests() {
    const unsigned total = stopRequests.load(std::memory_order_relaxed);
    const unsigned fresh = total - stopRequestsTaken;
    stopRequestsTaken = total;
    return fresh;
}

void armTerminalRescue(int fd, const termios& modes, const char* sequences, size_t length) {
    rescueArmed = false;
    rescue.fd = fd;
    rescue.modes = modes;
    rescue.length = length < sizeof rescue.sequences ? length : sizeof rescue.sequences;
    std::memcpy(rescue.sequences, sequences, rescue.length);
    rescueArmed = true;
}

void disarmTerminalRescue() { rescueArmed = false; }

}  // namespace live
