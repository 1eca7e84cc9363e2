// The files a command is given, as Linux passes them, turned into runs of
// the player: each run gets a host folder as its DOS drive's root and one
// argument the player accepts (a name, a name without extension, a DOS
// wildcard), so that the argument keeps its meaning.
#pragma once

#include <cstddef>
#include <string>
#include <system_error>
#include <vector>

namespace host {

// The longest argument the player takes.
constexpr size_t PlayerArgumentLimit = 79;

struct Target {
    std::string name;      // as the user wrote it (a folder's file: folder/name), for messages
    std::string root;      // host folder used as the DOS drive's root
    std::string argument;  // what the program gets as its argument
    std::string problem;   // not empty: nothing runs; why, for "COMMAND: NAME: problem"
    std::string file;      // the host file the run plays; empty when the argument is a pattern
    std::string archive;   // the archive (as given) the file was extracted from, if any
};

// In the order given; a folder gives its .mod and .xm files (any case, not
// hidden ones) in name order, or one problem when it has none. A name that
// does not exist is passed on when the player's directory search finds
// something for it (the player matches names without regard to case,
// completes a name without extension and expands wildcards); a name that
// matches several files in other cases gives a run for each. Whatever names
// nothing, or a file that cannot play (not a regular file, empty,
// unreadable), is a problem. Where the folder gives a file's DOS name to
// other files too, the argument is the numbered DOS name that is its own.
// An archive (.zip, .lha, .lzh) gives its modules as a folder does, each
// named ARCHIVE:MODULE; a module compressed on its own (.gz, .bz2, .xz)
// plays under the compressed file's name.
// A playlist (.m3u, .m3u8, .pls) gives what each of its entries gives, in
// its order; a problem of an entry is named LIST:LINE: ENTRY.
std::vector<Target> resolveTargets(const std::vector<std::string>& paths);

// The runs in a random order; problems keep their places, so that their
// messages come as the FILEs were given.
void shuffleRuns(std::vector<Target>& targets);

// Why a filesystem call failed, for messages: "no such file" for a missing
// file, else the system's reason in lower case ("permission denied").
std::string reasonOf(const std::error_code& error);

// Why the host file at path cannot be played (does not exist, is not a
// regular file, cannot be read, is empty); empty when it can be.
std::string fileProblem(const std::string& path);

// The host files the run may read as modules: the one file it plays, or
// every file that its pattern or name without extension makes the player's
// directory search list.
std::vector<std::string> filesOfRun(const Target& target);

// The argument is a DOS wildcard: one run may play several files.
bool isWildcard(const std::string& argument);

// "COMMAND: NAME: TEXT\n", the form of every message of the two commands;
// the name is shown as shownName gives it.
std::string message(const std::string& command, const std::string& name, const std::string& text);

// A host name as messages may print it: control characters (C0, DEL, C1) and
// bytes that are not valid UTF-8 become \xHH escapes, so that a file's name
// cannot drive the user's terminal; everything else is kept as it is.
std::string shownName(const std::string& name);

}  // namespace host
