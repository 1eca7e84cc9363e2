#include "live/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <cstring>

namespace live {

namespace {

std::atomic<unsigned> stopRequests{0};
unsigned stopRequestsTaken = 0;
std::atomic<int> firstStopSignal{0};

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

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

void onStop(int signal) {
    int none = 0;
    firstStopSignal.compare_exchange_strong(none, signal, std::memory_order_relaxed);
    stopRequests.fetch_add(1, std::memory_order_relaxed);
}

bool ignored(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

std::atomic<int64_t> stoppedNs{0};  // real time spent stopped, in all
std::atomic<bool> continuedFlag{false};

int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void putTerminalBack() {
    if (rescue.length > 0) {
        [[maybe_unused]] const ssize_t written = write(rescue.fd, rescue.sequences, rescue.length);
    }
    tcsetattr(rescue.fd, TCSANOW, &rescue.modes);
}

// On Ctrl+Z the shell may take the terminal back before this process gets
// to it (it waits only for its own child, which may be a script that runs
// this). A tcsetattr from the background would then stop the process with
// SIGTTOU inside its stop handler, and once continued it would stop itself
// again; with SIGTTOU held off the modes go back all the same, as the shell
// needs them.
void putTerminalBackFromAnyGroup() {
    sigset_t ttou, previous;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &previous);
    putTerminalBack();
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void onTerminalStop(int);

// The handler runs on the main thread, which alone writes to the terminal:
// it may then hold the stop off for the moment of a write, so that the
// sequences that leave the screen never come in the middle of another.
pthread_t mainThread;
volatile sig_atomic_t holdDepth = 0;
volatile sig_atomic_t stopWaiting = 0;

void catchTerminalStop() {
    struct sigaction action {};
    action.sa_handler = onTerminalStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &action, nullptr);
}

// Ctrl+Z: the user's terminal modes back, then the stop itself, which the
// default action does; from the handler, or once a hold ends.
void stopNow() {
    const int savedErrno = errno;
    const int64_t stoppedAt = monotonicNs();
    if (rescueArmed) putTerminalBackFromAnyGroup();
    signal(SIGTSTP, SIG_DFL);
    sigset_t stop, previous;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, &previous);
    raise(SIGTSTP);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    catchTerminalStop();
    stoppedNs.fetch_add(monotonicNs() - stoppedAt, std::memory_order_relaxed);
    continuedFlag.store(true, std::memory_order_relaxed);
    errno = savedErrno;
}

void onTerminalStop(int) {
    if (!pthread_equal(pthread_self(), mainThread)) {
        pthread_kill(mainThread, SIGTSTP);
        return;
    }
    if (holdDepth > 0) {
        stopWaiting = 1;
        return;
    }
    stopNow();
}

void onFatal(int signal, siginfo_t* info, void*) {
    if (rescueArmed.exchange(false)) putTerminalBack();
    // Whoever handled the signal before (a sanitizer's report, the default
    // core dump) takes over: a fault comes back when the instruction runs
    // again, a sent signal is sent once more.
    for (size_t i = 0; i < sizeof fatalSignals / sizeof fatalSignals[0]; ++i)
        if (fatalSignals[i] == signal) sigaction(signal, &previousFatal[i], nullptr);
    if (info == nullptr || info->si_code <= 0) raise(signal);
}

}  // namespace

void installSignalHandlers() {
    mainThread = pthread_self();
    struct sigaction stop {};
    stop.sa_handler = onStop;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;
    for (const int signal : stopSignals)
        if (!ignored(signal)) sigaction(signal, &stop, nullptr);
    catchTerminalStop();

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

TerminalStopHold::TerminalStopHold() { holdDepth = holdDepth + 1; }

TerminalStopHold::~TerminalStopHold() {
    holdDepth = holdDepth - 1;
    if (holdDepth == 0 && stopWaiting) {
        stopWaiting = 0;
        stopNow();
    }
}

int stopSignal() { return firstStopSignal.load(std::memory_order_relaxed); }

void endBySignal(int signal) {
    struct sigaction original {};
    original.sa_handler = SIG_DFL;
    sigemptyset(&original.sa_mask);
    sigaction(signal, &original, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);
}

bool inForeground(int fd) { return fd >= 0 && tcgetpgrp(fd) == getpgrp(); }

bool takeContinued(std::chrono::nanoseconds& stopped) {
    if (!continuedFlag.exchange(false, std::memory_order_relaxed)) return false;
    stopped = std::chrono::nanoseconds(stoppedNs.exchange(0, std::memory_order_relaxed));
    return true;
}

void resetSignalHandlers() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGTSTP})
        if (!ignored(signal)) ::signal(signal, SIG_DFL);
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
