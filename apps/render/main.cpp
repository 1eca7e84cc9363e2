// orlo-render: the player in virtual time, without a terminal, one run per
// file. The program's own output goes to stdout as it prints it (stderr when
// stdout carries the audio), and its closing notice once, at the end; the
// tool's messages go to stderr with the file's name.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "host/command_line.h"
#include "host/module_info.h"
#include "host/names.h"
#include "host/outcome.h"
#include "host/screen_view.h"
#include "host/session.h"
#include "host/targets.h"
#include "pc/machine.h"
#include "pc/pc.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* Command = "orlo-render";

// The progress line is on stderr's last line while a run goes on; a message
// takes its place.
bool progressShown = false;

// The carriage return and the erase-to-end-of-line sequence go out only while a progress line
// stands, so a stderr redirected to a file gets no escape codes. Whatever prints to the terminal
// calls this first, or its text would land behind the progress text.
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
// Standard error while standard output carries the audio.
std::FILE* programOut = stdout;

// Clears the progress line even when the text goes to stdout, because both streams may be the same
// terminal. The flush keeps this text in order with messages on stderr. Empty text returns early:
// it leaves lineOpen as it was, and back() needs at least one character.
void writeOut(const std::string& text) {
    if (text.empty()) return;
    clearProgress();
    std::fwrite(text.data(), 1, text.size(), programOut);
    std::fflush(programOut);
    lineOpen = text.back() != '\n';
}

// The line break goes through writeOut, which sets lineOpen back to false, so a second call in a
// row prints nothing.
void endOpenLine() {
    if (lineOpen) writeOut("\n");
}

// The text has no line break at its end, since clearProgress can only erase the line the cursor is
// still on. The number counts from 1.
void showProgress(size_t number, size_t count, const std::string& name) {
    clearProgress();
    std::fprintf(stderr, "%s: file %zu of %zu: %s", Command, number, count, name.c_str());
    std::fflush(stderr);
    progressShown = true;
}

// What a render that clipped under the output options says: the count is
// of samples the card's conversion to 16 bits saturated while they held.
std::string clippingText(uint64_t samples, const maui::Settings& card) {
    // Only options away from their neutral values, gain 0 and separation 100, are named. With a
    // gain of 6, a separation of 50 and one sample the text is "1 sample clipped at --gain 6 dB
    // and --stereo-separation 50".
    std::string settings;
    if (card.gainDecibels != 0) {
        char decibels[32];
        std::snprintf(decibels, sizeof decibels, "%g", card.gainDecibels);
        settings = std::string("--gain ") + decibels + " dB";
    }
    if (card.stereoSeparation != 100)
        settings += (settings.empty() ? "" : " and ") + std::string("--stereo-separation ") +
                    std::to_string(card.stereoSeparation);
    return std::to_string(samples) + (samples == 1 ? " sample" : " samples") + " clipped at " + settings;
}

// Prints the error and returns exit code 2, so that a caller can return the call itself. Code 1 is
// kept for runs and files that failed.
int usageError(const std::string& text) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", Command, text.c_str(),
                 Command);
    return 2;
}

std::string secondsText(uint64_t clock) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", double(clock) / pc::ClockRate);
    std::string shown = text;
    while (shown.back() == '0') shown.pop_back();
    if (shown.back() == '.') shown.pop_back();
    return shown;
}

// Cuts at the last dot only, so "a.b.xm" gives "a.b". A name whose only dot is its first character
// stays whole, as cutting there would leave nothing.
std::string withoutExtension(std::string name) {
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

// The name of a module's audio file in the output folder: its own name
// without the extension; for a module of an archive, the archive's name
// without its extension (a .tar.gz both), '-' and that.
std::string outputName(const host::Target& target, bool flac) {
    // The host file's own name: the argument may be a numbered DOS name.
    std::string stem =
        withoutExtension(target.file.empty() ? target.argument : fs::path(target.file).filename().string());
    // For the member "tune.mod" of "songs.tar.gz" the first cut leaves "songs.tar", the second
    // "songs", and the stem becomes "songs-tune". The size test keeps an archive name that is just
    // ".tar" from becoming empty.
    if (!target.archive.empty()) {
        std::string archive = withoutExtension(fs::path(target.archive).filename().string());
        if (archive.size() > 4 && archive.compare(archive.size() - 4, 4, ".tar") == 0) archive.erase(archive.size() - 4);
        stem = archive + "-" + stem;
    }
    return stem + (flac ? ".flac" : ".wav");
}

// Device and inode together identify a file however its path is written, so a symbolic link, a
// hard link or a relative path to the same file compares equal. The ordering exists for std::set
// and has no other meaning.
struct FileId {
    dev_t device;
    ino_t inode;
    bool operator<(const FileId& other) const {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

// stat follows symbolic links, so a link gives the identity of the file it points to. A path that
// cannot be examined, such as an output not made yet, gives nothing and so matches no input.
std::optional<FileId> fileId(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileId{status.st_dev, status.st_ino};
}

// The files the runs may read, so that no output replaces one: the modules,
// and the archives and playlists they come from, as the user named them.
std::set<FileId> inputFiles(const std::vector<host::Target>& targets, const std::vector<std::string>& given) {
    std::set<FileId> inputs;
    // Arguments that are not regular files, such as folders or wildcards, are passed over here;
    // what they lead to is added from the targets below. The error argument makes a failed lookup
    // count as no file instead of throwing.
    for (const std::string& path : given) {
        std::error_code error;
        if (fs::is_regular_file(path, error))
            if (const auto id = fileId(path)) inputs.insert(*id);
    }
    for (const host::Target& target : targets) {
        if (!target.archive.empty())
            if (const auto id = fileId(target.archive)) inputs.insert(*id);
        for (const std::string& file : host::filesOfRun(target))
            if (const auto id = fileId(file)) inputs.insert(*id);
    }
    return inputs;
}

// Set by the handler of SIGINT, SIGTERM and SIGHUP; the runs poll it.
std::atomic<int> caughtSignal{0};

// The exchange succeeds only while the value is still 0, so the first signal decides the exit code
// and later ones change nothing. The handler does no more than this; the loops and the session's
// stopWanted hook notice the value and stop in order.
void onSignal(int number) {
    int none = 0;
    caughtSignal.compare_exchange_strong(none, number);
}

// A signal that was ignored when the command started (nohup, a background
// job of a shell without job control) stays ignored.
void catchSignals() {
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        // System calls that a signal interrupts are restarted where the system allows it, so a
        // write in progress does not fail just because the user asked to stop.
        action.sa_flags = SA_RESTART;
        sigaction(number, &action, nullptr);
    }
    // A reader that goes away makes a failed write, with its reason, not an
    // end that leaves temporary files behind.
    std::signal(SIGPIPE, SIG_IGN);
}

// Two names give "a and b", three give "a, b and c": the word stands before the last name and
// commas before the others.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += host::shownName(names[i]);
    }
    return text;
}

// The runs --info makes of one FILE: a DOS wildcard's matches each in a run
// of its own, so that every module's facts come under its own name. A
// wildcard without extension stays one run: the player plays the first
// module it matches, as for a name without extension.
std::vector<host::Target> infoRuns(const host::Target& target) {
    // Each return of this function holds at least one run, which showInfo relies on when it looks
    // at runs[0]. A target with a problem comes back unchanged, so that the caller reports it.
    if (!target.problem.empty() || !host::isWildcard(target.argument)) return {target};
    char drive[MaxPathPiece], directory[MaxPathPiece], name[MaxPathPiece], extension[MaxPathPiece];
    dosSplitPath(target.argument.c_str(), drive, directory, name, extension);
    if (extension[0] == '\0') return {target};
    std::error_code error;
    const pc::DosSearchResult found = pc::dosSearch(target.root, host::upperCase(target.argument), error);
    // A failed search, or one without matches, leaves the wildcard as a single run, and the
    // outcome of that run is what gets reported.
    if (error || found.matches.empty()) return {target};
    const std::string dosPrefix = std::string(drive) + directory;
    // Relies on target.name ending in target.argument: cutting that many characters off leaves
    // what stands before the argument. With the name "disk/SONGS\*.MOD" and the argument
    // "SONGS\*.MOD", "disk/" remains, and adding the DOS directory and turning its backslashes
    // gives "disk/SONGS/" for each match's name.
    std::string namePrefix = target.name.substr(0, target.name.size() - target.argument.size()) + dosPrefix;
    for (char& c : namePrefix)
        if (c == '\\') c = '/';
    std::vector<host::Target> runs;
    for (const pc::DosFolderEntry& entry : found.matches) {
        // The copy keeps the target's root and other fields. Messages then show the host's name
        // for the file, while the player is given the DOS name.
        host::Target run = target;
        run.name = namePrefix + entry.hostName;
        run.argument = dosPrefix + entry.dosName;
        run.file = (fs::path(found.hostFolder) / entry.hostName).string();
        // A match whose argument is too long stays in the list with a problem set, so that
        // showInfo names it and counts a failure instead of leaving it out silently.
        if (run.argument.size() > host::PlayerArgumentLimit)
            run.problem = "name longer than the player takes (" + std::to_string(host::PlayerArgumentLimit) +
                          " bytes)";
        runs.push_back(run);
    }
    return runs;
}

// --info: each module's facts on stdout, as text blocks or JSON Lines; what
// gives none is named on stderr.
int showInfo(const host::RenderCommand& command, const std::vector<host::Target>& targets) {
    bool anyFailed = false;
    bool first = true;
    const auto stopWanted = [] { return caughtSignal != 0; };
    for (const host::Target& target : targets) {
        if (caughtSignal != 0) break;
        if (!target.problem.empty()) {
            say(target.name, target.problem);
            anyFailed = true;
            continue;
        }
        const std::vector<host::Target> runs = infoRuns(target);
        // True when infoRuns expanded a wildcard. The count alone is not enough: "*.MOD" with the
        // single match "A.MOD" also gives one run, but its argument differs from the one given.
        const bool members = runs.size() > 1 || runs[0].argument != target.argument;
        bool anyPlayed = false;
        for (const host::Target& run : runs) {
            if (caughtSignal != 0) break;
            if (!run.problem.empty()) {
                say(run.name, run.problem);
                anyFailed = true;
                continue;
            }
            host::SessionOptions options = command.session;
            options.machine.rootDirectory = run.root;
            options.arguments = {run.argument};
            host::FactsRun facts = host::runForFacts(options, stopWanted);
            // This break leaves only the inner loop. The outer loop then sees the signal and
            // stops, and the exit code comes from it.
            if (facts.result.interrupted) {
                say(run.name, "interrupted before its facts were all read");
                break;
            }
            const host::RunVerdict verdict = host::judgeRun(run, facts.result);
            // A wildcard's run passes over the files that are not modules.
            if (members && verdict.outcome == host::RunOutcome::NotPlayed) continue;
            // Set before the facts are checked, so a match that was tried and failed gets its own
            // message and not also the one about no module among the files.
            anyPlayed = true;
            if (verdict.outcome != host::RunOutcome::Played || !facts.read) {
                say(run.name, verdict.outcome != host::RunOutcome::Played ? verdict.reason
                                                                          : "the player laid no song out");
                anyFailed = true;
                continue;
            }
            facts.facts.file = run.name;
            // Text blocks are separated by an empty line, which goes before each block but the
            // first. JSON objects get none, as each has its own line.
            const std::string text =
                command.json ? host::factsJson(facts.facts) : (first ? "" : "\n") + host::factsText(facts.facts);
            first = false;
            // The flush makes a full disk or a closed pipe show up at this module. The command
            // ends at once, since later facts would go to the same broken output.
            if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
                const std::string reason = host::reasonOf(std::error_code(errno, std::generic_category()));
                std::fprintf(stderr, "%s: cannot write to standard output: %s\n", Command, reason.c_str());
                return 1;
            }
        }
        if (members && !anyPlayed && caughtSignal == 0) {
            say(target.name, std::string("no module among the files it names (ORLO plays ") + host::PlayedFormats +
                                 ")");
            anyFailed = true;
        }
    }
    if (caughtSignal != 0) return 128 + caughtSignal;
    return anyFailed ? 1 : 0;
}

// Wrong usage returns 2 before any folder is made or any run starts. A problem with one file is
// reported and remembered in anyFailed while the others still run, which gives 1 at the end. A
// caught signal gives 128 plus its number, 130 for SIGINT, even when files failed too.
int render(int argc, char** argv) {
    host::RenderCommand command;
    const host::ParseOutcome parsed = host::parseRenderCommand(argc, argv, command);
    if (!parsed.run) {
        std::fputs(parsed.out.c_str(), stdout);
        std::fputs(parsed.err.c_str(), stderr);
        return parsed.exitCode;
    }

    const host::SessionOptions& common = command.session;
    const bool audioToStream = common.wavFile == "-";
    if (audioToStream) {
        if (isatty(STDOUT_FILENO))
            return usageError("--wav - writes the audio to standard output, which is a terminal "
                              "(pipe it to a player or redirect it to a file)");
        // Has to happen before the first run, or the program's text would be mixed into the audio
        // bytes on standard output.
        programOut = stderr;
    }
    // Comes before the targets are resolved, so a signal during that work is remembered and the
    // loops below start no run.
    catchSignals();

    std::vector<host::Target> targets = host::resolveTargets(command.files);
    if (command.shuffle) host::shuffleRuns(targets);
    if (command.info) return showInfo(command, targets);
    const bool oneRunOutput = !common.wavFile.empty() || !common.traceFile.empty() ||
                              !common.snapshots.empty();
    // Counts targets with a problem too: two FILEs are refused here even when only one of them
    // could play.
    if (oneRunOutput && targets.size() > 1)
        return usageError("--wav, --trace, --snap and --snap-raw write the output of one run, and "
                          "the FILEs given make " + std::to_string(targets.size()) +
                          " (--out-dir writes one audio file per module)");
    if (!command.outDir.empty()) {
        for (const host::Target& target : targets)
            if (target.problem.empty() && host::isWildcard(target.argument))
                return usageError("--out-dir writes one audio file per module, and " +
                                  host::shownName(target.name) +
                                  " is a DOS wildcard, which plays its matches in one run (--wav "
                                  "writes that run's audio)");
        std::error_code error;
        fs::create_directories(command.outDir, error);
        // Holds the first reason the folder cannot be used. Making the folder is no error when it
        // exists already, so its kind and its permissions are tested as well; creating files in it
        // takes both write and search permission.
        std::string problem;
        if (error) problem = "cannot make the folder: " + error.message();
        else if (!fs::is_directory(command.outDir, error))
            problem = error ? "cannot make the folder: " + error.message() : "not a folder";
        else if (access(command.outDir.c_str(), W_OK | X_OK) != 0)
            problem = std::string("cannot write in the folder: ") + std::strerror(errno);
        if (!problem.empty()) {
            say(command.outDir, problem);
            return 1;
        }
    }
    if (!oneRunOutput && command.outDir.empty() && !command.quiet && isatty(STDOUT_FILENO))
        std::fprintf(stderr, "%s: nothing is written without --wav, --out-dir, --trace, --snap or "
                             "--snap-raw\n", Command);

    // Collected once from all targets before the first run, so that an early run cannot overwrite
    // a module that a later one is still to read.
    const std::set<FileId> inputs = inputFiles(targets, command.files);
    const bool progress = targets.size() > 1 && isatty(STDERR_FILENO);
    bool anyFailed = false;
    std::string closingNotice;
    // Paths of the audio files this command has claimed. "a/tune.mod" and "b/tune.xm" both want
    // tune.wav in the output folder; the second is refused, also with --force.
    std::set<std::string> written;
    for (size_t i = 0; i < targets.size() && caughtSignal == 0; ++i) {
        const host::Target& target = targets[i];
        if (!target.problem.empty()) {
            say(target.name, target.problem);
            anyFailed = true;
            continue;
        }
        // Each run changes its own copy, so a file name or time limit set for one target does not
        // carry over to the next.
        host::SessionOptions options = common;
        options.machine.rootDirectory = target.root;
        options.arguments = {target.argument};
        if (!command.outDir.empty())
            options.wavFile = (fs::path(command.outDir) / outputName(target, command.flac)).string();
        // A name without extension plays on while its song jumps back.
        const bool singleFile =
            target.argument.find('.') == std::string::npos && !host::isWildcard(target.argument);
        if (!command.limitGiven && singleFile && !options.escClock)
            options.escClock = host::DefaultLimitSeconds * pc::ClockRate;

        std::vector<std::string> outputs;
        // Audio that goes to standard output has no file to compare or protect, so it stays out of
        // the list.
        if (!options.wavFile.empty() && !audioToStream) outputs.push_back(options.wavFile);
        if (!options.traceFile.empty()) outputs.push_back(options.traceFile);
        for (const host::Snapshot& snapshot : options.snapshots) outputs.push_back(snapshot.file);
        std::string refusal;
        for (const std::string& output : outputs) {
            const auto id = fileId(output);
            // An output that does not exist yet has no identity and passes. --force has no say
            // here: it permits replacing old outputs, not the files being played.
            if (id && inputs.count(*id)) {
                refusal = host::shownName(output) + " is a file this run may play; not overwritten";
                break;
            }
        }
        std::string outputKey;
        if (refusal.empty() && !options.wavFile.empty() && !audioToStream) {
            std::error_code error;
            // Resolves the part of the path that exists and tidies the rest, so it also works for
            // a file still to be made. If that fails, the path as written serves as the key.
            const fs::path same = fs::weakly_canonical(options.wavFile, error);
            outputKey = error ? options.wavFile : same.string();
            // Tested before the check for an existing file, because the audio of an earlier run
            // exists by now and the hint to use --force would mislead: that would not get it
            // overwritten.
            if (written.count(outputKey)) {
                refusal = host::shownName(options.wavFile) + " is the audio file of an earlier file; not overwritten";
            } else if (!command.force && fs::exists(fs::symlink_status(options.wavFile, error))) {
                refusal = host::shownName(options.wavFile) + " exists; --force overwrites it";
            } else {
                written.insert(outputKey);
            }
        }
        if (!refusal.empty()) {
            say(target.name, refusal);
            anyFailed = true;
            continue;
        }

        if (progress) showProgress(i + 1, targets.size(), target.name);
        host::SessionHooks hooks;
        endOpenLine();
        hooks.console = writeOut;
        hooks.stopWanted = [] { return caughtSignal != 0; };
        // Audio is kept when the run was interrupted, so the user has what was rendered so far, or
        // when the module really played. Capturing target by reference is enough, as the hooks
        // live no longer than this pass of the loop.
        hooks.keepAudio = [&target](const host::SessionResult& result) {
            return result.interrupted || host::judgeRun(target, result).outcome == host::RunOutcome::Played;
        };
        const host::SessionResult result = host::runSession(options, hooks);
        if (result.ran && result.interrupted) {
            std::string text = "interrupted at " + secondsText(result.endClock) + " s of virtual time";
            if (audioToStream) text += "; standard output had the audio rendered so far";
            if (!result.kept.empty())
                text += "; " + joined(result.kept) + (result.kept.size() > 1 ? " hold" : " holds") +
                        " what was rendered so far";
            say(target.name, text);
        } else if (result.ran) {
            const host::RunVerdict verdict = host::judgeRun(target, result);
            if (verdict.outcome != host::RunOutcome::Played) {
                say(target.name, verdict.reason);
                anyFailed = true;
                // The audio of a run that did not play is not kept, so its name is free again for
                // a later module. Without an audio file the key is empty and nothing is removed.
                written.erase(outputKey);
            }
            if (result.limitReached && command.limitGiven)
                say(target.name, "stopped at the --seconds limit, " +
                                     secondsText(*options.escClock) + " s of virtual time");
            else if (result.limitReached)
                say(target.name, "stopped at the default limit of " +
                                     std::to_string(host::DefaultLimitSeconds) + " s of virtual time (" +
                                     (singleFile ? "a name without an extension plays a song that "
                                                   "jumps back over and over; "
                                                 : "") +
                                     "--seconds S sets another limit)");
            if (options.startClock && result.audioFrames == 0 && verdict.outcome == host::RunOutcome::Played)
                say(target.name, "the song ends before --start " + secondsText(*options.startClock) +
                                     " s; the audio file holds nothing");
            if (result.audioFull)
                say(target.name, "stopped at " + secondsText(result.endClock) + " s of virtual time: " +
                                     host::shownName(options.wavFile) +
                                     " holds the most audio a WAV file can (4 GiB); FLAC has no "
                                     "such limit");
            // Each later run's notice replaces the one before, and an empty one leaves it alone,
            // so a single notice remains to be printed after the loop.
            const std::string notice = host::exitScreenText();
            if (!notice.empty()) closingNotice = notice;
        }
        if (result.ran && !options.wavFile.empty() && result.clippedSamples > 0)
            say(target.name, clippingText(result.clippedSamples, options.card));
        // Gives each line of the problems its own message with the file's name. "a\nb" gives "a",
        // then "b" with no line break found, which ends the loop; a line break at the very end
        // brings no empty message.
        size_t begin = 0;
        while (begin < result.problems.size()) {
            const size_t end = result.problems.find('\n', begin);
            say(target.name, result.problems.substr(begin, end - begin));
            if (end == std::string::npos) break;
            begin = end + 1;
        }
        // Separate from the verdict above: a module can play to its end while writing one of its
        // outputs failed, and that still makes the exit code 1.
        if (!result.ran || result.outputFailed) anyFailed = true;
    }
    clearProgress();

    // A last line left unfinished is ended first, so that the closing notice, or the shell's
    // prompt, starts on a line of its own.
    endOpenLine();
    if (!command.quiet) writeOut(closingNotice);
    if (caughtSignal != 0) return 128 + caughtSignal;
    return anyFailed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Catching here makes the stack unwind, so destructors run before the command ends. The
    // progress line is cleared first, so that the error starts at the left edge, and the exit code
    // is 1.
    try {
        return render(argc, argv);
    } catch (const std::exception& e) {
        clearProgress();
        std::fprintf(stderr, "%s: %s\n", Command, e.what());
    } catch (...) {
        clearProgress();
        std::fprintf(stderr, "%s: an unexpected error\n", Command);
    }
    return 1;
}
