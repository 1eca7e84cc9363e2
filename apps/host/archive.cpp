/*
 * Unpacks the module files of an archive, or of one compressed file, into a folder private to this
 * process, using libarchive. extractModules drives the rest: it opens the archive, asks
 * newArchiveFolder for a numbered folder, filters the entries by type and name, and has
 * extractEntry copy the accepted ones under size limits. The private folder's path and owner sit
 * in one mutex-guarded object shared with removeExtractedModules, which deletes the whole tree and
 * is also registered to run at exit. A problem with one entry goes into its item; an unreadable
 * archive or too many modules is told in the problem of the contents as a whole.
 */
#include "host/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include "host/names.h"
#include "host/targets.h"
#include "pc/machine.h"

namespace host {

namespace fs = std::filesystem;

namespace {

bool isCompressedName(const std::string& path) {
    return endsWithNoCase(path, ".gz") || endsWithNoCase(path, ".bz2") || endsWithNoCase(path, ".xz");
}

// The private folder of this process, made at the first archive; each
// archive has a numbered folder in it.
struct PrivateFolder {
    std::mutex lock;
    std::string path;
    pid_t owner = 0;  // a child forked from the command leaves the folder alone
    // Not reset when the folder is removed, so numbers go on rising in a private folder made
    // later.
    unsigned archives = 0;
    // Keeps the atexit registration to one, though the folder may be made again after a removal.
    bool exitHandler = false;
};

PrivateFolder& privateFolder() {
    static PrivateFolder* folder = new PrivateFolder;  // outlives every exit handler
    return *folder;
}

void removeAtExit() { removeExtractedModules(); }

// A new folder for one archive's files, or "" with the reason in problem.
std::string newArchiveFolder(std::string& problem) {
    PrivateFolder& folder = privateFolder();
    std::lock_guard<std::mutex> hold(folder.lock);
    if (folder.path.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        // Only an absolute TMPDIR is taken. Unset, empty or relative it gives way to /tmp, so base
        // is never empty and base.back() is valid.
        std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
        std::string pattern = base + (base.back() == '/' ? "" : "/") + "orlo-XXXXXX";
        // mkdtemp writes the letters it chose over the X's in pattern itself, so pattern holds the
        // real name afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) {
            problem = "cannot make a private folder in " + shownName(base) + " for its modules: " +
                      reasonOf(std::error_code(errno, std::generic_category()));
            return "";
        }
        // Set only after success: after a failure path stays empty and the next archive tries
        // again.
        folder.path = pattern;
        folder.owner = ::getpid();
        if (!folder.exitHandler) {
            std::atexit(removeAtExit);
            folder.exitHandler = true;
        }
    }
    const std::string path = folder.path + "/" + std::to_string(++folder.archives);
    if (::mkdir(path.c_str(), 0700) != 0) {
        problem = "cannot make a private folder for its modules: " +
                  reasonOf(std::error_code(errno, std::generic_category()));
        return "";
    }
    return path;
}

// The last component of an entry's path, which may use DOS separators; ""
// when none is a usable file name.
std::string baseName(const std::string& entryPath) {
    // Looks for both separators, so "MODS\SONG.MOD" gives "SONG.MOD". A path that ends in one
    // gives "", which extractModules skips.
    const size_t slash = entryPath.find_last_of("/\\");
    std::string name = slash == std::string::npos ? entryPath : entryPath.substr(slash + 1);
    if (name == "." || name == "..") return "";
    return name;
}

struct ReadArchive {
    archive* handle = archive_read_new();
    ~ReadArchive() { archive_read_free(handle); }
};

std::string libraryError(archive* handle) {
    const char* text = archive_error_string(handle);
    return text != nullptr && text[0] != '\0' ? text : "unknown error";
}

// The shift by 20 divides by 1,048,576 and drops the rest, so the limit of 64 << 20 bytes reads
// "64 MiB".
std::string limitText(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Copies the current entry's data to a new file at path; the reason when it
// could not (the partial file is gone then). stop: no more of the archive
// is extracted; broken: because it cannot be read on.
std::string extractEntry(archive* handle, const std::string& path, uint64_t& total, bool& stop, bool& broken) {
    // O_EXCL makes a name that already exists an error. Should the file system treat two
    // differently spelled names as one, the second fails here instead of overwriting the first.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return "cannot extract it: " + reasonOf(std::error_code(errno, std::generic_category()));
    std::string problem;
    uint64_t size = 0;
    std::unique_ptr<char[]> buffer(new char[65536]);
    for (;;) {
        const la_ssize_t got = archive_read_data(handle, buffer.get(), 65536);
        if (got == 0) break;
        if (got < 0) {
            problem = "cannot read it from the archive: " + libraryError(handle);
            // Only a fatal code means the handle cannot be used any more. Any other negative code
            // costs this entry alone, and the caller goes on to the next header.
            stop = broken = got == ARCHIVE_FATAL;
            if (broken) problem = "cannot read the archive: " + libraryError(handle);
            break;
        }
        // Counts the bytes really unpacked, not a size the archive states, and does so before the
        // block is written. An entry of exactly the limit passes. The bytes of an entry refused
        // later stay in total.
        size += uint64_t(got);
        total += uint64_t(got);
        if (size > ArchiveEntryLimit) {
            problem = "larger than " + limitText(ArchiveEntryLimit) + ", not extracted";
            break;
        }
        if (total > ArchiveTotalLimit) {
            problem = "not extracted: the archive's modules come to more than " + limitText(ArchiveTotalLimit);
            stop = true;
            break;
        }
        // write may take fewer bytes than asked, so the loop goes on from where it stopped; an
        // interrupted call is simply made again.
        for (la_ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(descriptor, buffer.get() + written, size_t(got - written));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) {
                problem = "cannot extract it: " + reasonOf(std::error_code(errno, std::generic_category()));
                break;
            }
            written += put;
        }
        // The break in the write loop leaves that loop only; this one ends the reading.
        if (!problem.empty()) break;
    }
    // close can report a write error that came late, so the file counts as complete only after it.
    // An earlier problem keeps its own text.
    if (::close(descriptor) != 0 && problem.empty())
        problem = "cannot extract it: " + reasonOf(std::error_code(errno, std::generic_category()));
    if (!problem.empty()) ::unlink(path.c_str());
    return problem;
}

}  // namespace

bool isArchiveName(const std::string& path) {
    // Looks at the last component only; a path ending in "/" has an empty one and is no archive.
    const std::string name = fs::path(path).filename().string();
    return isCompressedName(name) || endsWithNoCase(name, ".zip") || endsWithNoCase(name, ".lha") ||
           endsWithNoCase(name, ".lzh");
}

ArchiveContents extractModules(const std::string& path) {
    ArchiveContents contents;
    ReadArchive reader;
    archive* handle = reader.handle;
    if (handle == nullptr) {
        contents.problem = "cannot read the archive: out of memory";
        return contents;
    }
    // The filters of the forms taken, and no others: some of libarchive's
    // filters run an outside program that the file's content would choose.
    archive_read_support_filter_gzip(handle);
    archive_read_support_filter_bzip2(handle);
    archive_read_support_filter_xz(handle);
    archive_read_support_filter_lzma(handle);
    archive_read_support_format_all(handle);
    // A plain .gz, .bz2 or .xz file holds one file without a name of its own.
    const bool compressed = isCompressedName(path);
    // Support for all formats leaves the raw one out, so it is asked for here. A compressed tar
    // file is still recognised as tar and goes through the branch for named entries below.
    if (compressed) archive_read_support_format_raw(handle);
    if (archive_read_open_filename(handle, path.c_str(), 65536) != ARCHIVE_OK) {
        contents.problem = "cannot read the archive: " + libraryError(handle);
        return contents;
    }
    std::string problem;
    // Made only after the archive has opened, so a file libarchive refuses leaves no empty folder
    // behind.
    contents.folder = newArchiveFolder(problem);
    if (contents.folder.empty()) {
        contents.problem = problem;
        return contents;
    }
    std::set<std::string> taken;
    uint64_t total = 0;
    size_t extracted = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(handle, &entry);
        if (status == ARCHIVE_EOF) break;
        // An entry with a warning is still usable; any other status ends the loop, and the items
        // gathered so far are returned beside the problem.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            contents.problem = "cannot read the archive: " + libraryError(handle);
            break;
        }
        std::string name;
        if (archive_format(handle) == ARCHIVE_FORMAT_RAW) {
            // Without a compression filter "raw" takes any file at all.
            if (archive_filter_count(handle) < 2 || archive_filter_code(handle, 0) == ARCHIVE_FILTER_NONE) {
                contents.problem = "cannot read the archive: not a compressed file";
                break;
            }
            contents.single = true;
            std::string own = fs::path(path).filename().string();
            // "song.mod.gz" becomes "song.mod" and must then pass the same name check as an entry
            // of an archive.
            name = own.substr(0, own.rfind('.'));
        } else {
            const char* entryPath = archive_entry_pathname(entry);
            if (entryPath == nullptr) continue;
            // A hard link may be marked as a regular file while its data belongs to another entry,
            // so links are asked for separately.
            if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr ||
                archive_entry_symlink(entry) != nullptr)
                continue;
            name = baseName(entryPath);
        }
        if (name.empty() || name[0] == '.' || !isModuleName(name)) continue;
        // Compares exact spelling. A name is taken once its extraction was tried, so a later entry
        // is skipped even when the first one failed.
        if (taken.count(name)) {
            contents.items.push_back({name, "", "a second file of this name in the archive, skipped"});
            continue;
        }
        // Tested before the next extraction: with 4096 modules out, one more sets the problem.
        // Entries that failed do not count.
        if (extracted == ArchiveModuleLimit) {
            contents.problem = "more than " + std::to_string(ArchiveModuleLimit) +
                               " modules in the archive; the rest are not extracted";
            break;
        }
        taken.insert(name);
        const std::string file = contents.folder + "/" + name;
        bool stop = false, broken = false;
        const std::string entryProblem = extractEntry(handle, file, total, stop, broken);
        // The archive itself is unreadable, so the reason goes to the contents and this entry gets
        // no item.
        if (broken) {
            contents.problem = entryProblem;
            break;
        }
        contents.items.push_back({name, entryProblem.empty() ? file : "", entryProblem});
        if (entryProblem.empty()) ++extracted;
        // Reached with stop set when the total limit was passed: the item above carries the reason
        // and contents.problem stays empty.
        if (stop) break;
    }
    // The order of a folder's modules: names without regard to case, then as they are.
    std::stable_sort(contents.items.begin(), contents.items.end(), [](const ArchiveItem& a, const ArchiveItem& b) {
        return pc::beforeInDosOrder(a.name, b.name);
    });
    return contents;
}

void removeExtractedModules() {
    PrivateFolder& folder = privateFolder();
    std::lock_guard<std::mutex> hold(folder.lock);
    if (folder.path.empty() || folder.owner != ::getpid()) return;
    std::error_code error;
    // The form with an error code is used because a filesystem exception leaving an exit handler
    // would terminate the program.
    fs::remove_all(folder.path, error);
    if (error)
        std::fputs(message(program_invocation_short_name, folder.path,
                           "cannot remove the folder of the extracted modules: " + reasonOf(error))
                       .c_str(),
                   stderr);
    // Cleared even when the removal failed, so the call at exit after an explicit one does nothing
    // and the message is not repeated.
    folder.path.clear();
}

}  // namespace host
