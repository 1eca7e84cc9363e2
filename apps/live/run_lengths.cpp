/*
 * Measures runs in a forked child and carries the results back through a pipe as text. The child
 * takes the runs in order and writes a line as each one ends; poll() in the parent gathers
 * complete lines into lengths_, where length() looks them up. pipe_ goes back to -1 at end of
 * file, but child_ keeps its process id until stop() reaps it.
 */
#include "live/run_lengths.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "live/signals.h"
#include "pc/machine.h"

namespace live {

namespace {

// The child: one line "INDEX CLOCK" for each run that ends by itself.
[[noreturn]] void measure(std::vector<std::optional<host::SessionOptions>> runs, int out) {
    resetSignalHandlers();
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // no work left behind by a parent that died
    [[maybe_unused]] const int niceness = nice(10);  // the live run comes first
    const uint64_t limit = LengthLimitSeconds * pc::ClockRate;
    host::SessionHooks quiet;
    quiet.console = [](const std::string&) {};
    for (size_t i = 0; i < runs.size(); ++i) {
        if (!runs[i]) continue;
        host::SessionOptions& options = *runs[i];
        options.machine.live = false;
        // A run whose end clock reaches this limit is not reported, so length() stays empty for
        // it.
        options.escClock = limit;
        options.wavFile.clear();
        options.traceFile.clear();
        const host::SessionResult result = host::runSession(options, quiet);
        if (result.endClock >= limit) continue;
        char line[64];
        const int length = std::snprintf(line, sizeof line, "%zu %llu\n", i,
                                         static_cast<unsigned long long>(result.endClock));
        if (write(out, line, size_t(length)) != length) break;
    }
    // Skips the exit handlers and stdio buffers inherited from the parent.
    _exit(0);
}

}  // namespace

void RunLengths::start(std::vector<std::optional<host::SessionOptions>> runs) {
    lengths_.assign(runs.size(), std::nullopt);
    int ends[2];
    if (pipe(ends) != 0) return;
    // Output still buffered here would be copied into the child and could appear twice.
    std::fflush(nullptr);
    child_ = fork();
    if (child_ == 0) {
        close(ends[0]);
        measure(std::move(runs), ends[1]);
    }
    // While the parent held a write end, read() would never return 0 and poll() could not see that
    // the child is done.
    close(ends[1]);
    if (child_ < 0) {
        close(ends[0]);
        return;
    }
    pipe_ = ends[0];
    fcntl(pipe_, F_SETFL, fcntl(pipe_, F_GETFL) | O_NONBLOCK);
    fcntl(pipe_, F_SETFD, FD_CLOEXEC);
}

void RunLengths::poll() {
    if (pipe_ < 0) return;
    char buffer[256];
    for (;;) {
        const ssize_t count = read(pipe_, buffer, sizeof buffer);
        if (count <= 0) {
            if (count == 0) {  // the child has reported all it will
                close(pipe_);
                pipe_ = -1;
            }
            break;
        }
        partial_.append(buffer, size_t(count));
    }
    // A read may stop inside a line: "0 500\n1 7" stores 500 for run 0 and keeps "1 7" until the
    // rest arrives.
    for (size_t end; (end = partial_.find('\n')) != std::string::npos; partial_.erase(0, end + 1)) {
        size_t index = 0;
        unsigned long long clock = 0;
        if (std::sscanf(partial_.c_str(), "%zu %llu", &index, &clock) == 2 && index < lengths_.size())
            lengths_[index] = uint64_t(clock);
    }
}

std::optional<uint64_t> RunLengths::length(size_t i) const {
    return i < lengths_.size() ? lengths_[i] : std::nullopt;
}

void RunLengths::stop() {
    if (pipe_ >= 0) {
        close(pipe_);
        pipe_ = -1;
    }
    // Until waitpid() a finished child keeps its process id, so the kill cannot hit another
    // process.
    if (child_ > 0) {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
        child_ = -1;
    }
}

}  // namespace live
