// orlo-render: the player in virtual time, without a terminal, one run per
// file. The program's own output goes to stdout as it prints it, and its
// closing notice once, at the end; the tool's messages go to stderr with the
// file's name.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "host/command_line.h"
#include "host/outcome.h"
#include "host/screen_view.h"
#include "host/session.h"
#include "host/targets.h"
#include "pc/machine.h"

namespace {

namespace fs = std::filesystem;

// Turns the command line into a list of targets, refuses option combinations that cannot work for
// that list, then runs one session per target in order. A target that fails is reported and the
// loop goes on, so its failure shows only in the exit code. Program output passes through writeOut
// and per-target messages through say; both wipe the progress line first, because stdout and
// stderr may share one terminal. Two flags, progressShown and lineOpen, remember what state the
// terminal line was left in.
constexpr const char* Command = "orlo-render";

// The progress line is on stderr's last line while a run goes on; a message
// takes its place.
bool progressShown = false;

// Goes back to the start of the line and erases to its end; does nothing when no progress line is
// up, so callers need not check.
void clearProgress() {
    if (!progressShown) return;
    std::fputs("\r\033[K", stderr);
    progressShown = false;
}

void say(const std::string& name, const std::string& text) {
    clearProgress();
    std::fputs(host::message(Command, name, text).c_str(), stderr);
}

// The program's output; what one run leaves unfinished (its "File not
// found" has no line break) is ended before anything else follows it.
bool lineOpen = false;

// Flushed at once so that the text keeps its place among the messages on stderr. Empty text
// returns early, which also protects the call to back() and leaves lineOpen as it was.
void writeOut(const std::string& text) {
    if (text.empty()) return;
    clearProgress();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    lineOpen = text.back() != '\n';
}

void endOpenLine() {
    if (lineOpen) writeOut("\n");
}

// Printed without a line break, so that clearProgress can still erase it.
void showProgress(size_t number, size_t count, const std::string& name) {
    clearProgress();
    std::fprintf(stderr, "%s: file %zu of %zu: %s", Command, number, count, name.c_str());
    std::fflush(stderr);
    progressShown = true;
}

int usageError(const std::string& text) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", Command, text.c_str(),
                 Command);
    return 2;
}

// Three decimals with the trailing zeros cut: 2.500 becomes 2.5, and 60.000 becomes 60. The point
// stops the loop, so the zeros of the whole part stay.
std::string secondsText(uint64_t clock) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", double(clock) / pc::ClockRate);
    std::string shown = text;
    while (shown.back() == '0') shown.pop_back();
    if (shown.back() == '.') shown.pop_back();
    return shown;
}

// The name of a module's audio file in the output folder: its own name
// without the extension.
std::string outputName(const host::Target& target, bool flac) {
    std::string stem = target.argument;
    const size_t dot = stem.rfind('.');
    // A dot in first place is kept, or the stem would be empty. Only the last extension goes:
    // A.B.XM gives A.B.wav.
    if (dot != std::string::npos && dot > 0) stem.erase(dot);
    return stem + (flac ? ".flac" : ".wav");
}

}  // namespace

int main(int argc, char** argv) {
    host::RenderCommand command;
    const host::ParseOutcome parsed = host::parseRenderCommand(argc, argv, command);
    if (!parsed.run) {
        std::fputs(parsed.out.c_str(), stdout);
        std::fputs(parsed.err.c_str(), stderr);
        return parsed.exitCode;
    }

    const std::vector<host::Target> targets = host::resolveTargets(command.files);
    const host::SessionOptions& common = command.session;
    // Each of these options names output for a single run, so further runs would write to the same
    // place. The count is taken after resolveTargets, since it is targets that make runs.
    const bool oneRunOutput = !common.wavFile.empty() || !common.traceFile.empty() ||
                              !common.snapshots.empty();
    if (oneRunOutput && targets.size() > 1)
        return usageError("--wav, --trace, --snap and --snap-raw write the output of one run, and "
                          "the FILEs given make " + std::to_string(targets.size()) +
                          " (--out-dir writes one audio file per module)");
    if (!command.outDir.empty()) {
        // Targets with a problem are passed over here; the main loop reports them and still plays
        // the others.
        for (const host::Target& target : targets)
            if (target.problem.empty() && host::isWildcard(target.argument))
                return usageError("--out-dir writes one audio file per module, and " + target.name +
                                  " is a DOS wildcard, which plays its matches in one run (--wav "
                                  "writes that run's audio)");
        std::error_code error;
        fs::create_directories(command.outDir, error);
        // The folder itself is tested rather than the error code, so one that was there before is
        // accepted too.
        if (!fs::is_directory(command.outDir))
            return usageError("cannot make the folder " + command.outDir +
                              (error ? ": " + error.message() : std::string()));
    }

    const bool progress = targets.size() > 1 && isatty(STDERR_FILENO);
    bool anyFailed = false;
    std::string closingNotice;
    std::set<std::string> written;
    for (size_t i = 0; i < targets.size(); ++i) {
        const host::Target& target = targets[i];
        if (!target.problem.empty()) {
            say(target.name, target.problem);
            anyFailed = true;
            continue;
        }
        // A fresh copy for each target, so that one target's root, argument and audio file never
        // carry over to the next.
        host::SessionOptions options = common;
        options.machine.rootDirectory = target.root;
        options.arguments = {target.argument};
        if (!command.outDir.empty())
            options.wavFile = (fs::path(command.outDir) / outputName(target, command.flac)).string();
        std::string outputKey;
        if (!options.wavFile.empty()) {
            std::error_code error;
            // Resolves links and dots in the part of the path that exists, so that two spellings
            // of one file compare equal. If that fails, the path as written serves as the key.
            const fs::path same = fs::weakly_canonical(options.wavFile, error);
            outputKey = error ? options.wavFile : same.string();
            // SONG.MOD and SONG.XM both map to SONG.wav; the second is refused even with --force,
            // which is meant for files from before this command.
            if (!written.insert(outputKey).second) {
                say(target.name, options.wavFile + " is the audio file of an earlier file; not overwritten");
                anyFailed = true;
                continue;
            }
            // symlink_status does not follow a link, so even a link that points nowhere counts as
            // existing.
            if (!command.force && fs::exists(fs::symlink_status(options.wavFile, error))) {
                say(target.name, options.wavFile + " exists; --force overwrites it");
                anyFailed = true;
                continue;
            }
        }

        if (progress) showProgress(i + 1, targets.size(), target.name);
        host::SessionHooks hooks;
        endOpenLine();
        hooks.console = writeOut;
        const host::SessionResult result = host::runSession(options, hooks);
        if (result.ran) {
            const host::RunVerdict verdict = host::judgeRun(target, result);
            if (verdict.outcome != host::RunOutcome::Played) {
                say(target.name, verdict.reason);
                anyFailed = true;
                // A folder of one audio file per module holds no files of
                // runs that played no module.
                std::error_code error;
                // Forgetting the key along with the file lets a later module of the same stem use
                // the name. A file given with --wav is kept.
                if (!command.outDir.empty()) {
                    fs::remove(options.wavFile, error);
                    written.erase(outputKey);
                }
            }
            if (result.limitReached)
                say(target.name, "stopped at the --seconds limit, " +
                                     secondsText(*options.escClock) + " s of virtual time");
            // The last notice that is not empty wins, and it is held back until all runs are over.
            const std::string notice = host::exitScreenText();
            if (!notice.empty()) closingNotice = notice;
        }
        // One message per line, each with the file's name. At the last line end is npos and substr
        // takes the rest; a final line break adds no empty message.
        size_t begin = 0;
        while (begin < result.problems.size()) {
            const size_t end = result.problems.find('\n', begin);
            say(target.name, result.problems.substr(begin, end - begin));
            if (end == std::string::npos) break;
            begin = end + 1;
        }
        // Reaching the time limit is not a failure in itself.
        if (!result.ran || result.outputFailed) anyFailed = true;
    }
    clearProgress();

    endOpenLine();
    // Quiet drops only this notice, not the output printed during the runs.
    if (!command.quiet) writeOut(closingNotice);
    return anyFailed ? 1 : 0;
}
