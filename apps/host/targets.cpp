/*
 * Turns the paths given by a user into a flat list of targets, each either a run the player can
 * make or a problem to report under a name. addPaths decides by what the path is on disk: a
 * folder, a playlist, an archive, an existing file, or a name left to a DOS-style search. A
 * playlist hands each of its entries back to addPaths, so the two recurse, sharing one cache of
 * folder listings and one record of the open lists. The helpers append to the same vector, so
 * targets keep the order of the paths and a problem stands where its run would have been. An empty
 * problem string is what marks a target as a run; filesOfRun and shuffleRuns rely on that.
 */
#include "host/targets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <system_error>

#include "host/archive.h"
#include "host/names.h"
#include "host/playlist.h"
#include "pc/machine.h"
#include "pc/pc.h"

namespace host {

namespace fs = std::filesystem;

namespace {

// Only the name and the problem are set; root, argument and file stay as Target's defaults, so
// nothing may run from such a target.
Target problemOf(const std::string& name, const std::string& problem) {
    Target target;
    target.name = name;
    target.problem = problem;
    return target;
}

// A run of the file at `file` (empty for a pattern), or the problem that
// keeps it from running.
Target runOf(const std::string& name, const std::string& root, const std::string& argument,
             const std::string& file) {
    // Length is checked first and for patterns too, so a target without a problem has an argument
    // within PlayerArgumentLimit.
    if (argument.size() > PlayerArgumentLimit)
        return problemOf(name, "name longer than the player takes (" + std::to_string(PlayerArgumentLimit) +
                                   " bytes)");
    // A pattern names no single file, so there is nothing to open here; its matches are found
    // again later by filesOfRun.
    if (!file.empty()) {
        const std::string problem = fileProblem(file);
        if (!problem.empty()) return problemOf(name, problem);
    }
    // Positional initialisation: the values must follow the order of Target's fields. The last
    // one, the empty problem, makes this a run.
    return Target{name, root, argument, "", file, ""};
}

// The text for a folder that could not be listed although the path itself looked usable; the
// folder is named because the target's own name may be a file in it or an archive.
std::string unlistedFolder(const std::string& folder, const std::error_code& error) {
    return "the player cannot list its folder " + shownName(folder) + ": " + reasonOf(error);
}

// The argument the program gets for one file of its folder: its name as the
// user gave it, unless the DOS name is numbered.
std::string argumentFor(const pc::DosFolderEntry& entry, const std::string& given) {
    return entry.numbered ? entry.dosName : given;
}

// One target for each module directly listed in the folder; subfolders are not entered by this
// code. The path must not be empty, since its last character is read below; addPaths turns empty
// paths away first.
void addFolder(const std::string& path, std::vector<Target>& targets) {
    std::error_code error;
    std::vector<pc::DosFolderEntry> entries = pc::dosFolder(path, error);
    if (error) {
        targets.push_back(problemOf(path, "cannot read the folder: " + reasonOf(error)));
        return;
    }
    // Entries the player's search would not list are dropped along with names that are not
    // modules, so a folder holding only such files gives one problem instead of no target at all.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const pc::DosFolderEntry& entry) {
                                     return !entry.listed || !isModuleName(entry.hostName);
                                 }),
                  entries.end());
    if (entries.empty()) {
        targets.push_back(problemOf(path, "a folder without modules (no .mod, .xm, .s3m or .it files in it)"));
        return;
    }
    // The order of the player's own directory search.
    std::sort(entries.begin(), entries.end(), [](const pc::DosFolderEntry& a, const pc::DosFolderEntry& b) {
        return pc::beforeInDosOrder(a.hostName, b.hostName);
    });
    // Avoids a doubled slash: "songs" and "songs/" both give "songs/a.mod" for the file a.mod.
    const std::string prefix = path.back() == '/' ? path : path + "/";
    for (const pc::DosFolderEntry& entry : entries)
        targets.push_back(runOf(prefix + entry.hostName, path, argumentFor(entry, entry.hostName),
                                prefix + entry.hostName));
}

// The modules extracted from an archive, which plays like a folder of them.
void addArchive(const std::string& path, std::vector<Target>& targets) {
    const ArchiveContents contents = extractModules(path);
    std::vector<pc::DosFolderEntry> entries;
    std::error_code error;
    // The folder is listed only when something was extracted. A failure is kept in error and
    // reported once for each item in the loop, under the item's own name.
    if (!contents.items.empty()) entries = pc::dosFolder(contents.folder, error);
    for (const ArchiveItem& item : contents.items) {
        // An archive marked single is shown under its own path; otherwise an item is named like
        // "pack.zip:song.mod".
        const std::string name = contents.single ? path : path + ":" + item.name;
        if (!item.problem.empty()) {
            targets.push_back(problemOf(name, item.problem));
            continue;
        }
        if (error) {
            targets.push_back(problemOf(name, unlistedFolder(contents.folder, error)));
            continue;
        }
        // The listing supplies the DOS name, which argumentFor may need in place of the item's
        // name.
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const pc::DosFolderEntry& e) { return e.hostName == item.name; });
        if (entry == entries.end() || !entry->listed) {
            targets.push_back(problemOf(name, "the player does not list its extracted file"));
            continue;
        }
        Target target = runOf(name, contents.folder, argumentFor(*entry, item.name), item.file);
        // Set only for archives that are not single, whose targets then carry the archive's path
        // beside their own name.
        if (!contents.single) target.archive = path;
        targets.push_back(target);
    }
    // The archive's own problem comes after its items, so the modules that could be extracted
    // still get their runs.
    if (!contents.problem.empty()) targets.push_back(problemOf(path, contents.problem));
    else if (contents.items.empty())
        targets.push_back(problemOf(path, "an archive without modules (no .mod, .xm, .s3m or .it files in it)"));
}

// The DOS names of the folders of the files given, each listed once: the
// shell may pass thousands of files of one folder.
struct FolderListing {
    std::vector<pc::DosFolderEntry> entries;
    // Kept with the entries so that a folder that cannot be listed is tried once, and each of its
    // files gets the same reason.
    std::error_code error;
};
using FolderListings = std::map<std::string, FolderListing>;

// A file that exists under the name given.
void addFile(const std::string& path, const std::string& root, const std::string& name,
             FolderListings& listings, std::vector<Target>& targets) {
    // Checked before the folder is listed, so a device, an empty file or an unreadable one costs
    // no listing.
    const std::string problem = fileProblem(path);
    if (!problem.empty()) {
        targets.push_back(problemOf(path, problem));
        return;
    }
    // The cache is keyed by the folder as written, so "a" and "./a" are listed separately. The
    // references taken below stay valid because a map does not move its elements.
    auto listing = listings.find(root);
    if (listing == listings.end()) {
        listing = listings.emplace(root, FolderListing{}).first;
        listing->second.entries = pc::dosFolder(root, listing->second.error);
    }
    const std::vector<pc::DosFolderEntry>& entries = listing->second.entries;
    const std::error_code& error = listing->second.error;
    if (error) {
        targets.push_back(problemOf(path, unlistedFolder(root, error)));
        return;
    }
    // Host names are compared exactly, case included: files that differ only in case are different
    // entries here.
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&](const pc::DosFolderEntry& e) { return e.hostName == name; });
    if (entry == entries.end()) {
        targets.push_back(problemOf(path, "no such file"));
    } else if (!entry->listed) {
        targets.push_back(problemOf(path, "a hidden file (its name begins with a dot), which the player "
                                          "does not list"));
    } else {
        targets.push_back(runOf(path, root, argumentFor(*entry, name), path));
    }
}

// A name that does not exist as given: what the player's directory search
// finds for it, as the program asks (upper case, ".*" after a name without
// extension).
void addSearch(const std::string& path, const std::string& root, const std::string& argument,
               std::vector<Target>& targets) {
    // Only the wording of the problems and the choice of who resolves the name depend on this; the
    // search itself is the same.
    const bool wildcard = isWildcard(argument);
    std::error_code error;
    const fs::file_status folder = fs::status(root, error);
    if (error == std::errc::no_such_file_or_directory) {
        targets.push_back(problemOf(path, wildcard ? "no such folder" : "no such file"));
        return;
    }
    // The status call can succeed on a root that is a plain file, so that case is made an error by
    // hand and reported like the others.
    if (!error && !fs::is_directory(folder)) error = std::make_error_code(std::errc::not_a_directory);
    if (error) {
        targets.push_back(problemOf(path, reasonOf(error)));
        return;
    }
    // Must come before the split, whose results go to buffers of fixed size. runOf is called only
    // for its message: the length is already over the limit, so it returns the problem.
    if (argument.size() > PlayerArgumentLimit) {
        targets.push_back(runOf(path, root, argument, ""));
        return;
    }
    char drive[MaxPathPiece], directory[MaxPathPiece], name[MaxPathPiece], extension[MaxPathPiece];
    dosSplitPath(argument.c_str(), drive, directory, name, extension);
    // Example: "song" has no extension and is searched as "SONG.*", while "song.mod" is searched
    // as "SONG.MOD".
    const bool anyExtension = extension[0] == '\0';
    const pc::DosSearchResult found =
        pc::dosSearch(root, upperCase(argument) + (anyExtension ? ".*" : ""), error);
    if (error) {
        targets.push_back(problemOf(path, unlistedFolder(root, error)));
        return;
    }
    if (found.matches.empty()) {
        targets.push_back(problemOf(path, wildcard       ? "no file matches it"
                                          : anyExtension ? "no such file, with any extension"
                                                         : "no such file"));
        return;
    }
    // A pattern, a name that may take any extension, or one in a DOS folder
    // of its own: the player resolves it.
    if (wildcard || anyExtension || drive[0] != '\0' || directory[0] != '\0') {
        targets.push_back(runOf(path, root, argument, ""));
        return;
    }
    // The folder is taken from the search result, which need not be the root the search began
    // from.
    const std::string folderPath = found.hostFolder.back() == '/' ? found.hostFolder : found.hostFolder + "/";
    // One match for a full name, typically the same name in another case: typing SONG.MOD can find
    // song.mod. The target keeps the path as typed for display, but its file is the one found.
    if (found.matches.size() == 1) {
        const pc::DosFolderEntry& entry = found.matches[0];
        targets.push_back(runOf(path, root, argumentFor(entry, argument), folderPath + entry.hostName));
        return;
    }
    // Files in other cases of the name: each plays in a run of its own.
    const std::string prefix = path.substr(0, path.size() - argument.size());
    // The prefix is the path without its last part: "dir/Song.mod" has 12 characters and the
    // argument 8, which leaves "dir/". Each target is thus shown under the real name of its file.
    for (const pc::DosFolderEntry& entry : found.matches)
        targets.push_back(
            runOf(prefix + entry.hostName, root, argumentFor(entry, argument), folderPath + entry.hostName));
}

// The lists being read, to refuse one that names itself, and the entries
// they have given so far.
struct OpenLists {
    // Canonical paths, used as a stack: a list is on it only while its entries are being resolved.
    std::vector<std::string> paths;  // the outermost first
    // Counts over all lists of one resolveTargets call and is never lowered when a list ends, so
    // nesting or repeating lists cannot get round the entry limit.
    size_t entries = 0;
};

// Declared ahead because addPlaylist and addPaths call each other.
void addPaths(const std::vector<std::string>& paths, FolderListings& listings, OpenLists& lists,
              std::vector<Target>& targets);

// Each entry of a list gives the targets it would give as a FILE; a problem
// is named by the list's line and the entry as written.
void addPlaylist(const std::string& path, PlaylistForm form, FolderListings& listings, OpenLists& lists,
                 std::vector<Target>& targets) {
    std::error_code error;
    // The canonical form lets a list be recognised when it is reached through a symbolic link or a
    // path with "..". If it cannot be made, the path as written serves as the key.
    std::string key = fs::weakly_canonical(path, error).string();
    if (error) key = path;
    // Only lists still open count, so the same list named twice side by side is read twice; a list
    // reached again from within itself is refused, which ends the recursion.
    if (std::find(lists.paths.begin(), lists.paths.end(), key) != lists.paths.end()) {
        targets.push_back(problemOf(path, "a playlist that includes itself; not read again"));
        return;
    }
    // Bounds the recursion for chains of different lists, which the check above does not catch.
    if (lists.paths.size() >= PlaylistDepthLimit) {
        targets.push_back(problemOf(path, "playlists nested more than " + std::to_string(PlaylistDepthLimit) +
                                              " deep; not read"));
        return;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        targets.push_back(problemOf(path, "cannot read the playlist: " +
                                              reasonOf(std::error_code(errno, std::generic_category()))));
        return;
    }
    // The reader gets only what is left of the shared limit, not the full limit for each list.
    const PlaylistContents contents = readPlaylist(in, form, PlaylistEntryLimit - lists.entries);
    if (in.bad()) {
        targets.push_back(problemOf(path, "cannot read the playlist"));
        return;
    }
    lists.entries += contents.entries.size();
    // Pushed only after the last early return, so those returns need no pop; the matching pop
    // follows the loop.
    lists.paths.push_back(key);
    const fs::path hostPath(path);
    // Entries are resolved against the list's own folder, not the working directory; an empty
    // string stands for a list given without a folder.
    const std::string folder = hostPath.has_parent_path() ? hostPath.parent_path().string() : "";
    for (const PlaylistEntry& entry : contents.entries) {
        const std::string place = path + ":" + std::to_string(entry.line);
        if (!entry.problem.empty()) {
            targets.push_back(problemOf(place, entry.problem));
            continue;
        }
        std::string problem;
        const std::string entryFile = entryPath(entry.text, folder, problem);
        if (!problem.empty()) {
            targets.push_back(problemOf(place + ": " + entry.text, problem));
            continue;
        }
        // Targets from here on came from this entry, which may give many, for example when it is a
        // folder.
        const size_t first = targets.size();
        addPaths({entryFile}, listings, lists, targets);
        for (size_t i = first; i < targets.size(); ++i) {
            std::string& name = targets[i].name;
            if (targets[i].problem.empty()) continue;
            if (name.compare(0, entryFile.size(), entryFile) == 0) name = entry.text + name.substr(entryFile.size());
            name = place + ": " + name;
        }
    }
    lists.paths.pop_back();
    // Added last, so the entries that were read before the problem still give their targets.
    if (!contents.problem.empty()) targets.push_back(problemOf(path, contents.problem));
    else if (contents.entries.empty()) targets.push_back(problemOf(path, "a playlist without entries"));
}

// The order of the tests matters: folders first, then playlists and archives by name, then other
// existing files, and only a name that does not exist goes to the search.
void addPaths(const std::vector<std::string>& paths, FolderListings& listings, OpenLists& lists,
              std::vector<Target>& targets) {
    for (const std::string& path : paths) {
        if (path.empty()) {
            targets.push_back(problemOf(path, "no such file"));
            continue;
        }
        std::error_code error;
        // An error is not acted on yet: the tests for a folder, a regular file or an existing one
        // are false for a failed status, so it is looked at after them.
        const fs::file_status status = fs::status(path, error);
        if (fs::is_directory(status)) {
            addFolder(path, targets);
            continue;
        }
        const fs::path hostPath(path);
        const std::string argument = hostPath.filename().string();
        const std::string root = hostPath.has_parent_path() ? hostPath.parent_path().string() : ".";
        if (const auto form = playlistForm(path); form && fs::is_regular_file(status)) {
            const std::string problem = fileProblem(path);
            // addPlaylist opens the file itself, so it is called only once the file is known to be
            // regular, readable and not empty.
            if (problem.empty()) addPlaylist(path, *form, listings, lists, targets);
            else targets.push_back(problemOf(path, problem));
        } else if (fs::is_regular_file(status) && isArchiveName(path) && fileProblem(path).empty()) {
            addArchive(path, targets);
        } else if (fs::exists(status)) {
            // Also reached by an archive that has a file problem, since the branch above asks for
            // none; addFile then reports that problem.
            addFile(path, root, argument, listings, targets);
        } else if (error && error != std::errc::no_such_file_or_directory) {
            // Errors such as a denied permission end here. A missing file goes on, because the
            // player's search may still find something for the name.
            targets.push_back(problemOf(path, reasonOf(error)));
        } else if (std::error_code linkError; fs::is_symlink(fs::symlink_status(path, linkError))) {
            // The link exists but its target does not. Searching would hide that, so fileProblem
            // gives the specific reason.
            targets.push_back(problemOf(path, fileProblem(path)));
        } else {
            addSearch(path, root, argument, targets);
        }
    }
}

}  // namespace

// The host files a run may play: none for a problem, the one file when it is known, otherwise the
// matches of a fresh search. The pattern must be built as in addSearch, upper case with ".*" after
// a name without extension, or the two would disagree. The search reads the folder now, so the
// answer can differ from what addSearch saw.
std::vector<std::string> filesOfRun(const Target& target) {
    if (!target.problem.empty()) return {};
    if (!target.file.empty()) return {target.file};
    char drive[MaxPathPiece], directory[MaxPathPiece], name[MaxPathPiece], extension[MaxPathPiece];
    dosSplitPath(target.argument.c_str(), drive, directory, name, extension);
    std::error_code error;
    const pc::DosSearchResult found =
        pc::dosSearch(target.root, upperCase(target.argument) + (extension[0] == '\0' ? ".*" : ""), error);
    std::vector<std::string> files;
    for (const pc::DosFolderEntry& entry : found.matches)
        files.push_back((fs::path(found.hostFolder) / entry.hostName).string());
    return files;
}

// System messages begin with a capital, but here they follow a colon: "Permission denied" becomes
// "permission denied". A missing file gets this program's own wording.
std::string reasonOf(const std::error_code& error) {
    if (error == std::errc::no_such_file_or_directory) return "no such file";
    std::string text = error.message();
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
    return text;
}

// Returns an empty string for a regular file that can be opened and holds at least one byte,
// otherwise the reason. It looks by path first, then opens the file and looks again through the
// descriptor, since the path may have changed in between.
std::string fileProblem(const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error) {
        std::error_code linkError;
        // status follows links and symlink_status does not, so a missing file that is still a link
        // means a dangling one.
        if (error == std::errc::no_such_file_or_directory && fs::is_symlink(fs::symlink_status(path, linkError)))
            return "a symbolic link to a file that does not exist";
        return reasonOf(error);
    }
    switch (status.type()) {
        case fs::file_type::regular:
            break;
        case fs::file_type::fifo:
            return "not a regular file (a FIFO)";
        case fs::file_type::character:
        case fs::file_type::block:
            return "not a regular file (a device)";
        case fs::file_type::socket:
            return "not a regular file (a socket)";
        case fs::file_type::directory:
            return "a folder, not a file";
        default:
            return "not a regular file";
    }
    // Not blocking: what was a regular file may be a FIFO by now.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return reasonOf(std::error_code(errno, std::generic_category()));
    struct stat info;
    const bool known = ::fstat(descriptor, &info) == 0;
    // Saved before close, which may change errno.
    const int statError = errno;
    ::close(descriptor);
    if (!known) return reasonOf(std::error_code(statError, std::generic_category()));
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (info.st_size == 0) return "an empty file";
    return "";
}

bool isWildcard(const std::string& argument) {
    return argument.find_first_of("*?") != std::string::npos;
}

// The folder cache and the list record live for one call, so folders are read afresh on the next,
// and the playlist entry limit covers all the paths together. A path given twice gives its targets
// twice.
std::vector<Target> resolveTargets(const std::vector<std::string>& paths) {
    std::vector<Target> targets;
    FolderListings listings;
    OpenLists lists;
    addPaths(paths, listings, lists, targets);
    return targets;
}

// Shuffles only the runs; problems stay at their index. With run A, a problem and run B, places is
// {0, 2}, so A and B may swap while the problem remains at 1.
void shuffleRuns(std::vector<Target>& targets) {
    std::vector<size_t> places;
    std::vector<Target> runs;
    for (size_t i = 0; i < targets.size(); ++i)
        if (targets[i].problem.empty()) {
            places.push_back(i);
            runs.push_back(std::move(targets[i]));
        }
    // Seeded from the system's random source, so the order is not meant to be repeatable.
    std::mt19937_64 random(std::random_device{}());
    std::shuffle(runs.begin(), runs.end(), random);
    // Each place was emptied by the move above and gets exactly one run back, as both vectors have
    // the same length.
    for (size_t i = 0; i < places.size(); ++i) targets[places[i]] = std::move(runs[i]);
}

std::string message(const std::string& command, const std::string& name, const std::string& text) {
    return command + ": " + shownName(name) + ": " + text + "\n";
}

// Makes a name fit for a message: well-formed UTF-8 passes through, while control characters and
// bytes that are not valid UTF-8 appear as \x and two hex digits, so a file name cannot send
// control codes to a terminal.
std::string shownName(const std::string& name) {
    std::string shown;
    shown.reserve(name.size());
    const auto escape = [&shown](unsigned char byte) {
        static constexpr char Hex[] = "0123456789ABCDEF";
        shown += "\\x";
        shown += Hex[byte >> 4];
        shown += Hex[byte & 15];
    };
    for (size_t at = 0; at < name.size();) {
        // Offset from the current character, not from the start of the name.
        const auto byte = [&](size_t i) { return static_cast<unsigned char>(name[at + i]); };
        const unsigned lead = byte(0);
        if (lead < 0x80) {
            if (lead < 0x20 || lead == 0x7F) escape(lead);
            else shown += char(lead);
            ++at;
            continue;
        }
        // A length of 0 stands for a byte that cannot begin a sequence: a stray continuation byte,
        // C0, C1, or anything above F4.
        size_t length = 0;
        char32_t character = 0, minimum = 0;
        if (lead >= 0xC2 && lead <= 0xDF) length = 2, character = lead & 0x1F, minimum = 0x80;
        else if (lead >= 0xE0 && lead <= 0xEF) length = 3, character = lead & 0x0F, minimum = 0x800;
        else if (lead >= 0xF0 && lead <= 0xF4) length = 4, character = lead & 0x07, minimum = 0x10000;
        // The length test comes first, so a sequence cut off by the end of the name is never read
        // past it.
        bool valid = length > 0 && at + length <= name.size();
        for (size_t i = 1; valid && i < length; ++i) {
            valid = (byte(i) & 0xC0) == 0x80;
            // Six bits from each following byte: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
            character = character << 6 | (byte(i) & 0x3F);
        }
        // Refuses overlong forms, values past the end of Unicode and surrogates. E0 80 80 decodes
        // to 0, below the minimum of 0x800, and so is not valid.
        valid = valid && character >= minimum && character <= 0x10FFFF &&
                (character < 0xD800 || character > 0xDFFF);
        if (!valid) {
            // Only the lead byte is consumed, so decoding resumes at the next byte and a good
            // character after a broken one is kept.
            escape(lead);
            ++at;
            continue;
        }
        // The C1 control characters are valid UTF-8 but still controls, so their bytes are
        // escaped: C2 85 is shown as \xC2\x85.
        if (character >= 0x80 && character <= 0x9F) {
            for (size_t i = 0; i < length; ++i) escape(byte(i));
        } else {
            shown.append(name, at, length);
        }
        at += length;
    }
    return shown;
}

}  // namespace host
