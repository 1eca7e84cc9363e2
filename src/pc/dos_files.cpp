// DOS file handles over host files, and the directory search.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "pc/machine_state.h"

namespace fs = std::filesystem;

namespace pc::detail {

// Gives a DOS program numbered handles over host streams and a wildcard search whose state is kept
// between calls. Paths go through resolvePath first, so letter case and drive prefixes are settled
// before the host sees them. Open streams and unfinished searches live in the shared Machine:
// dosOpen adds a file that dosRead looks up and dosClose erases, and dosFindFirst stores the
// matches that dosFindNext steps through by the record's id and index. Erasing a file entry
// destroys its OpenFile, which closes the stream.
OpenFile::~OpenFile() {
    if (stream) std::fclose(stream);
}

namespace {

// Handles 0 to 4 belong to DOS's standard devices.
constexpr uint16_t FirstFileHandle = 5;

// One field (name or extension) against its pattern, as DOS compares: '?'
// matches any character or none past the end, '*' matches the rest of the
// field, and what follows a '*' in the same field is ignored.
bool matchField(const std::string& pattern, const std::string& text) {
    // "SONG?" matches "SONG" and "SONG1", but not "SONG12": at k = 5 the pattern has ended and the
    // text has not.
    for (size_t k = 0;; ++k) {
        if (k < pattern.size() && pattern[k] == '*') return true;
        if (k >= pattern.size()) return k >= text.size();
        if (pattern[k] == '?') continue;
        if (k >= text.size() || text[k] != pattern[k]) return false;
    }
}

// "A.B.MOD" gives "A.B" and "MOD". Without a dot the extension is empty, so the pattern "*" finds
// no "X.MOD", while "*.*" also finds "README".
std::pair<std::string, std::string> splitAtLastDot(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {name, ""};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

bool matchesName(const std::string& pattern, const std::string& name) {
    const auto [patternName, patternExtension] = splitAtLastDot(upperCase(pattern));
    const auto [fileName, fileExtension] = splitAtLastDot(upperCase(name));
    return matchField(patternName, fileName) && matchField(patternExtension, fileExtension);
}

// A pattern may name a file as the host writes it (UTF-8), as DOS shows it,
// or by the numbered name it got.
bool matches(const std::string& pattern, const DosFolderEntry& entry) {
    // The DOS name is worked out again from the host name because entry.dosName holds the numbered
    // name once an entry is numbered.
    return matchesName(pattern, entry.hostName) || matchesName(pattern, dosName(entry.hostName)) ||
           (entry.numbered && matchesName(pattern, entry.dosName));
}

// The size plus one takes the terminator along. Entries get here through isListed, which turns
// down names of MaxFoundName characters or more.
void copyName(FindRecord& record, const DosFolderEntry& entry) {
    std::memcpy(record.name, entry.dosName.c_str(), entry.dosName.size() + 1);
}

}  // namespace

// Returns true with no matches when the folder was read but nothing fitted. On false, error is set
// if reading the folder failed, and clear if the pattern has no name part or its directory does
// not resolve.
bool searchFolder(const std::string& hostRoot, const std::string& pattern, Search& search,
                  std::error_code& error) {
    error.clear();
    size_t nameStart = 0;
    // "C:\SONGS\*.MOD" splits after the last backslash; in "C:*.MOD" the colon at index 1 ends the
    // directory part, leaving "*.MOD".
    for (size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] == '/' || pattern[i] == '\\' || (i == 1 && pattern[i] == ':')) nameStart = i + 1;
    const std::string directory = pattern.substr(0, nameStart);
    const std::string namePattern = pattern.substr(nameStart);
    if (namePattern.empty()) return false;
    const std::optional<std::string> hostDirectory = resolvePath(hostRoot, directory);
    if (!hostDirectory) return false;

    search.directory = fs::path(*hostDirectory).string();
    search.matches.clear();
    // Normal files only: no directories, nothing hidden.
    for (DosFolderEntry& entry : folderEntries(search.directory, false, error)) {
        // The name test comes first, so the host is asked for the file type of matching entries
        // only.
        if (!matches(namePattern, entry) || !isListed(search.directory, entry)) continue;
        entry.listed = true;
        search.matches.push_back(std::move(entry));
    }
    if (error) return false;
    // Numbered names were given over the whole folder before this, so neither the filter nor this
    // order changes them.
    std::sort(search.matches.begin(), search.matches.end(), [](const DosFolderEntry& a, const DosFolderEntry& b) {
        return beforeInDosOrder(a.hostName, b.hostName);
    });
    return true;
}

}  // namespace pc::detail

using pc::detail::Machine;
using pc::detail::machine;

// handle is written only on success.
bool dosOpen(const char* path, uint16_t& handle) {
    if (!path) return false;
    const std::optional<std::string> hostPath = pc::detail::resolvePath(path);
    if (!hostPath) return false;
    // Regular files only: opening a FIFO without O_NONBLOCK waits for a writer.
    const int descriptor = ::open(hostPath->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return false;
    struct stat info;
    // The flags are read back so that O_NONBLOCK alone is removed once fstat has shown a regular
    // file.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
        ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(descriptor);
        return false;
    }
    // From here the stream owns the descriptor, and fclose closes both.
    std::FILE* stream = ::fdopen(descriptor, "rb");
    if (!stream) {
        ::close(descriptor);
        return false;
    }
    Machine& m = machine();
    // Takes the lowest free number: with 5 and 6 open, closing 5 makes the next open return 5
    // again.
    uint16_t number = pc::detail::FirstFileHandle;
    while (m.files.count(number)) ++number;
    auto file = std::make_unique<pc::detail::OpenFile>();
    file->stream = stream;
    m.files.emplace(number, std::move(file));
    handle = number;
    return true;
}

bool dosRead(uint16_t handle, void* destination, uint16_t count, uint16_t& bytesRead) {
    bytesRead = 0;
    Machine& m = machine();
    const auto found = m.files.find(handle);
    if (found == m.files.end()) return false;
    // Counted before the read is tried, so failed and zero-length reads on an open handle are
    // recorded too.
    m.dosReadCounts.push_back(count);
    std::FILE* stream = found->second->stream;
    // Simulates a bad spot: with offset 1000, a read of 512 bytes at 0 goes through, and one at
    // 512 fails since 1000 lies below 1024. The stream does not move.
    if (m.unreadableOffset != UINT64_MAX && count > 0) {
        const long position = std::ftell(stream);
        if (position >= 0 && uint64_t(position) <= m.unreadableOffset &&
            m.unreadableOffset < uint64_t(position) + count)
            return false;
    }
    const size_t got = count ? std::fread(destination, 1, count, stream) : 0;
    // The error flag stays set until cleared and would fail later good reads as well. End of file
    // is no error: it returns true with a short or zero count.
    if (std::ferror(stream)) {
        std::clearerr(stream);
        return false;
    }
    bytesRead = uint16_t(got);
    return true;
}

void dosClose(uint16_t handle) { machine().files.erase(handle); }

namespace pc {
const std::vector<uint16_t>& dosReadCounts() { return detail::machine().dosReadCounts; }
// Holds for reads on every handle, as the offset is kept in the machine and not in a file.
void failReadsAt(uint32_t offset) { detail::machine().unreadableOffset = offset; }
}  // namespace pc

// The unnamed attribute argument has no effect; the search lists regular files whatever is asked
// for.
bool dosFindFirst(const char* pattern, uint8_t, FindRecord& record) {
    using namespace pc::detail;
    record.name[0] = '\0';
    record.search = 0;
    record.next = 0;
    if (!pattern) return false;
    Machine& m = machine();
    Search search;
    std::error_code error;
    if (!searchFolder(m.settings.rootDirectory, pattern, search, error) || search.matches.empty()) return false;

    const uint32_t id = m.nextSearch++;
    copyName(record, search.matches[0]);
    record.search = id;
    record.next = 1;
    // A single match is already delivered, so nothing is stored and dosFindNext fails on the
    // unknown id. The move empties search, so the first name must be copied before it.
    if (search.matches.size() > 1) m.searches.emplace(id, std::move(search));
    return true;
}

bool dosFindNext(FindRecord& record) {
    using namespace pc::detail;
    Machine& m = machine();
    const auto found = m.searches.find(record.search);
    if (found == m.searches.end()) return false;
    const Search& search = found->second;
    if (record.next >= search.matches.size()) return false;
    copyName(record, search.matches[record.next]);
    ++record.next;
    // Handing out the last match drops the search, and a further call then fails at the lookup.
    // The reference search is dead after this.
    if (record.next >= search.matches.size()) m.searches.erase(found);
    return true;
}

namespace pc {

// Unlike a search, this keeps directories and hidden names, with listed telling which entries a
// search could return.
std::vector<DosFolderEntry> dosFolder(const std::string& hostFolder, std::error_code& error) {
    return detail::folderEntries(hostFolder, true, error);
}

// Host names that differ only in case fall back to byte order, so the order never depends on how
// the folder was read.
bool beforeInDosOrder(const std::string& hostNameA, const std::string& hostNameB) {
    const std::string upperA = detail::upperCase(hostNameA), upperB = detail::upperCase(hostNameB);
    return upperA != upperB ? upperA < upperB : hostNameA < hostNameB;
}

// Same filter and order as dosFindFirst, but the whole list is returned at once and no search is
// stored in the machine.
DosSearchResult dosSearch(const std::string& hostRoot, const std::string& pattern, std::error_code& error) {
    detail::Search search;
    if (!detail::searchFolder(hostRoot, pattern, search, error)) return {};
    return {search.directory, std::move(search.matches)};
}

}  // namespace pc
