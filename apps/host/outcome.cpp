/*
 * Turns a finished run into an outcome and a one-line reason. A nonzero exit code is judged first,
 * from the console text; only a normal end goes on to the count of key polls, where zero means
 * that nothing played. The reason for that case is then worked out from the DOS read count, the
 * form of the argument and the first bytes of the file.
 */
#include "host/outcome.h"

#include <fstream>

namespace host {

const char* const PlayedFormats = "MOD files of 1 to 32 channels, XM, S3M and IT files";

namespace {

// The two openings of the program's abort text; the message follows on the
// next line after a colon.
constexpr const char* StoppedText = "\r\nProgram stopped:\r\n:";
constexpr const char* AbortedText = "\r\nError! - program aborted\r\n:";

// The last line of the text that is not blank.
std::string lastLine(const std::string& text) {
    // Line ends at the tail are skipped first, so "one\r\ntwo\r\n" gives "two"; text of nothing
    // but line ends gives an empty string.
    const size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos) return "";
    const size_t before = text.find_last_of("\r\n", end);
    const size_t begin = before == std::string::npos ? 0 : before + 1;
    return text.substr(begin, end - begin + 1);
}

// The file begins as an Extended Module does: the player found it and its
// loader refused it.
bool beginsAsExtendedModule(const Target& target) {
    if (target.file.empty() || !fileProblem(target.file).empty()) return false;
    std::ifstream in(target.file, std::ios::binary);
    char head[17] = {};
    in.read(head, sizeof head);
    // All 17 bytes are compared by length, as head has no terminator; a shorter file fails on
    // gcount.
    return in.gcount() == sizeof head && std::string(head, sizeof head) == "Extended Module: ";
}

std::string notPlayedReason(const Target& target, const SessionResult& result) {
    const bool wildcard = isWildcard(target.argument);
    const bool anyName = target.argument.find('.') == std::string::npos;
    // No DOS read at all means that no file was reached, so the reason is about finding it; after
    // a read, the reason is about what the file holds.
    if (result.dosReads == 0) {
        if (wildcard) return "no file matches it";
        // The file was there before the run.
        if (!target.file.empty()) {
            const std::string problem = fileProblem(target.file);
            return problem.empty() ? "the player cannot find a file of this name" : problem;
        }
        return anyName ? "no such file, with any extension" : "no such file";
    }
    // An argument that may stand for several files gets a reason about them all, before the single
    // file is looked into.
    if (wildcard || anyName)
        return std::string("no module among the files it names (ORLO plays ") + PlayedFormats + ")";
    if (beginsAsExtendedModule(target))
        return "an XM file the player skips (a pattern with a packing type other than 0, or "
               "more than the player's tables hold)";
    return std::string("not a module ORLO plays (it plays ") + PlayedFormats + ")";
}

}  // namespace

RunVerdict judgeRun(const Target& target, const SessionResult& result) {
    RunVerdict verdict;
    const std::string& console = result.console;

    if (result.exitCode != 0) {
        verdict.outcome = RunOutcome::Aborted;
        // The search runs from the end, so the last such text on the console counts; the second
        // opening is tried only when the first is absent.
        size_t at = console.rfind(StoppedText);
        const bool stopped = at != std::string::npos;
        if (!stopped) at = console.rfind(AbortedText);
        if (at == std::string::npos) {
            const std::string last = lastLine(console);
            verdict.reason = last.empty() ? "the player ended with exit code " + std::to_string(result.exitCode)
                                          : "the player refused it: " + last;
            return verdict;
        }
        const size_t begin = at + std::string(stopped ? StoppedText : AbortedText).size();
        // The message runs to the next line break, or to the end of the console when none follows.
        const size_t end = console.find("\r\n", begin);
        verdict.reason = std::string(stopped ? "the player stopped: " : "the player aborted: ") +
                         console.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        return verdict;
    }

    if (result.keyPolls.count == 0) {
        verdict.outcome = RunOutcome::NotPlayed;
        verdict.reason = notPlayedReason(target, result);
    }
    return verdict;
}

}  // namespace host
