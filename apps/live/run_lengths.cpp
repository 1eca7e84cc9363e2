/*
 * Forks a child that plays each run through host::runSession and writes text lines to a pipe,
 * which the parent turns into one RunTimeline per run. start() sizes the timelines, opens the pipe
 * and forks; poll() then has to be called repeatedly, as it takes only what has arrived. A pipe_
 * of -1 means there is nothing more to read, and partial_ carries an unfinished line from one
 * poll() to the next.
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
#include "playback/playback.h"

namespace live {

namespace {

// The child: for each run, a line "INDEX s CLOCK" where its song starts,
// "INDEX o ORDER CLOCK" for each order position it plays, "INDEX e CLOCK"
// when it ends by itself, and "INDEX d" once it has been measured.
[[noreturn]] void measure(std::vector<std::optional<host::SessionOptions>> runs, int out) {
    resetSignalHandlers();
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // no work left behind by a parent that died
    [[maybe_unused]] const int niceness = nice(10);  // the live run comes first
    const uint64_t limit = LengthLimitSeconds * pc::ClockRate;
    // Static because the hooks below capture nothing and still share these with the loop.
    static std::string report;
    static size_t index;
    static std::optional<uint16_t> lastOrder;
    host::SessionHooks quiet;
    quiet.console = [](const std::string&) {};
    // The order position is looked at on every idle: the play loop idles
    // between its ticks, and a position lasts at least one.
    quiet.beforeRun = [](maui::Card&) {
        // Without this, a run that begins on the order the previous run ended on would not report
        // it.
        lastOrder.reset();
        pc::setIdleHook([] {
            const std::optional<uint16_t> order = playedOrder();
            if (!order || order == lastOrder) return;
            lastOrder = order;
            report += std::to_string(index) + " o " + std::to_string(*order) + " " +
                      std::to_string(pc::clock()) + "\n";
        });
    };
    auto send = [out] {
        const bool sent = write(out, report.data(), report.size()) == ssize_t(report.size());
        report.clear();
        return sent;
    };
    for (size_t i = 0; i < runs.size(); ++i) {
        // A skipped run keeps its index, so the numbers in the report still match the parent's
        // timelines.
        if (!runs[i]) continue;
        index = i;
        host::SessionOptions& options = *runs[i];
        options.machine.live = false;
        options.escClock = limit;
        options.wavFile.clear();
        options.traceFile.clear();
        options.repeats = 0;
        const host::SessionResult result = host::runSession(options, quiet);
        if (result.keyPolls.count >= 2)
            report += std::to_string(i) + " s " + std::to_string(result.keyPolls.secondClock) + "\n";
        // A run cut off at the limit gets no "e" line but still its "d": complete with no end
        // means it was given up.
        if (result.endClock < limit) report += std::to_string(i) + " e " + std::to_string(result.endClock) + "\n";
        report += std::to_string(i) + " d\n";
        if (!send()) break;
    }
    // Skips the exit handlers and static destructors inherited from the parent.
    _exit(0);
}

}  // namespace

std::optional<uint64_t> songStartClock() {
    const pc::KeyPolls polls = pc::keyPolls();
    if (polls.count < 2) return std::nullopt;
    return polls.secondClock;
}

std::optional<uint16_t> playedOrder() {
    if (orderPlayed == nullptr) return std::nullopt;
    return orderIndex;
}

void RunLengths::start(std::vector<std::optional<host::SessionOptions>> runs) {
    timelines_.assign(runs.size(), RunTimeline{});
    int ends[2];
    if (pipe(ends) != 0) return;
    std::fflush(nullptr);
    child_ = fork();
    if (child_ == 0) {
        close(ends[0]);
        measure(std::move(runs), ends[1]);
    }
    // While the parent held its own copy of the write end, read() would never return 0 when the
    // child ends.
    close(ends[1]);
    if (child_ < 0) {
        close(ends[0]);
        return;
    }
    pipe_ = ends[0];
    // Only the read end is non-blocking; the child's write still waits when the pipe is full,
    // until poll() drains it.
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
    // The erase also runs on continue, so a malformed line is dropped and not parsed for ever.
    for (size_t end; (end = partial_.find('\n')) != std::string::npos; partial_.erase(0, end + 1)) {
        size_t index = 0;
        char kind = 0;
        unsigned long long first = 0, second = 0;
        // The scan can run past the newline: "0 s 500" followed by "0 e 900" gives four fields
        // with first still 500, hence the >= 3 below.
        const int fields = std::sscanf(partial_.c_str(), "%zu %c %llu %llu", &index, &kind, &first, &second);
        if (fields < 2 || index >= timelines_.size()) continue;
        RunTimeline& timeline = timelines_[index];
        if (kind == 's' && fields >= 3) timeline.songStart = uint64_t(first);
        else if (kind == 'e' && fields >= 3) timeline.end = uint64_t(first);
        else if (kind == 'o' && fields == 4) timeline.visits.push_back({uint64_t(second), uint16_t(first)});
        else if (kind == 'd') timeline.complete = true;
    }
}

std::optional<uint64_t> RunLengths::length(size_t i) const {
    return i < timelines_.size() ? timelines_[i].end : std::nullopt;
}

const RunTimeline& RunLengths::timeline(size_t i) const {
    static const RunTimeline none;
    return i < timelines_.size() ? timelines_[i] : none;
}

void RunLengths::stop() {
    if (pipe_ >= 0) {
        close(pipe_);
        pipe_ = -1;
    }
    // The guard matters, since kill() with -1 would signal every process it may; waitpid then
    // reaps the child, even one that finished earlier.
    if (child_ > 0) {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
        child_ = -1;
    }
}

}  // namespace live
