// DOS file handles over host files, and the directory search.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "pc/machine_state.h"

namespace fs = std::filesystem;

namespace pc::detail {

// Gives programs numbered handles on host files and a resumable directory search. dosOpen resolves
// the path and stores an OpenFile under its handle; erasing that entry in dosClose destroys the
// object, which closes the stream. dosFindFirst collects and sorts all matches at once, and
// dosFindNext walks that stored list by the id and position kept in the caller's record. Each name
// handed out is also noted in foundNames, so that a later open can get back to the host file.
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
    for (size_t k = 0;; ++k) {
        if (k < pattern.size() && pattern[k] == '*') return true;
        // Example: "A?" matches "A", since '?' also passes beyond the end of the text, but "A"
        // does not match "AB".
        if (k >= pattern.size()) return k >= text.size();
        if (pattern[k] == '?') continue;
        if (k >= text.size() || text[k] != pattern[k]) return false;
    }
}

std::pair<std::string, std::string> splitAtLastDot(const std::string& name) {
    const size_t dot = name.rfind('.');
    // Without a dot the extension is empty. So "*.*" also finds README, while "*" finds only names
    // without an extension.
    if (dot == std::string::npos) return {name, ""};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

bool matchesName(const std::string& pattern, const std::string& name) {
    const auto [patternName, patternExtension] = splitAtLastDot(upperCase(pattern));
    const auto [fileName, fileExtension] = splitAtLastDot(upperCase(name));
    return matchField(patternName, fileName) && matchField(patternExtension, fileExtension);
}

// A pattern may name a file as the host writes it (UTF-8) or as DOS shows it.
bool matches(const std::string& pattern, const std::string& hostName) {
    return matchesName(pattern, hostName) || matchesName(pattern, dosName(hostName));
}

// The record gets the DOS name; opening that name finds this host file.
void copyName(FindRecord& record, const std::string& directory, const std::string& hostName) {
    const std::string name = dosName(hostName);
    // The length is not checked here: dosFindFirst has already left out names whose DOS form
    // reaches MaxFoundName.
    std::memcpy(record.name, name.c_str(), name.size() + 1);
    // When two host names share one DOS name, the one handed out last wins.
    machine().foundNames[{directory, name}] = hostName;
}

}  // namespace

}  // namespace pc::detail

using pc::detail::Machine;
using pc::detail::machine;

bool dosOpen(const char* path, uint16_t& handle) {
    if (!path) return false;
    const std::optional<std::string> hostPath = pc::detail::resolvePath(path);
    if (!hostPath) return false;
    std::error_code error;
    // On some hosts fopen succeeds on a directory, so it is refused first.
    if (fs::is_directory(*hostPath, error)) return false;
    std::FILE* stream = std::fopen(hostPath->c_str(), "rb");
    if (!stream) return false;
    Machine& m = machine();
    // The search starts at 5 each time, so the lowest free handle is taken and closed ones are
    // used again.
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
    // Logs the requested size, even when the read then fails or comes up short.
    m.dosReadCounts.push_back(count);
    std::FILE* stream = found->second->stream;
    if (m.unreadableOffset != UINT64_MAX && count > 0) {
        const long position = std::ftell(stream);
        // Fails if the bad offset lies inside the requested range: 50 bytes from position 100
        // cover 100 to 149. The file position stays put.
        if (position >= 0 && uint64_t(position) <= m.unreadableOffset &&
            m.unreadableOffset < uint64_t(position) + count)
            return false;
    }
    const size_t got = count ? std::fread(destination, 1, count, stream) : 0;
    // Reaching the end of the file is no error: the read succeeds with fewer bytes, or none. The
    // error flag is cleared so that it does not fail the next read too.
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
// The offset applies to every open file, counted from its start.
void failReadsAt(uint32_t offset) { detail::machine().unreadableOffset = offset; }
}  // namespace pc

bool dosFindFirst(const char* pattern, uint8_t, FindRecord& record) {
    using namespace pc::detail;
    record.name[0] = '\0';
    record.search = 0;
    record.next = 0;
    if (!pattern) return false;
    const std::string text = pattern;
    size_t nameStart = 0;
    // "C:\MUS\*.MOD" splits into "C:\MUS\" and "*.MOD". With no directory part, resolvePath yields
    // the root directory.
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '/' || text[i] == '\\' || (i == 1 && text[i] == ':')) nameStart = i + 1;
    std::string directory = text.substr(0, nameStart);
    const std::string namePattern = text.substr(nameStart);
    if (namePattern.empty()) return false;
    const std::optional<std::string> hostDirectory = resolvePath(directory);
    if (!hostDirectory) return false;

    Search search;
    // Must be spelled as findComponent spells its directory, because it is half of the foundNames
    // key.
    search.directory = fs::path(*hostDirectory).string();
    std::error_code error;
    for (fs::directory_iterator it(*hostDirectory, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Normal files only: no directories, nothing hidden.
        if (name.empty() || name[0] == '.' || dosName(name).size() >= MaxFoundName) continue;
        std::error_code typeError;
        if (!fs::is_regular_file(it->path(), typeError)) continue;
        if (matches(namePattern, name)) search.names.push_back(name);
    }
    // The host's directory order differs between runs; DOS's does not.
    std::sort(search.names.begin(), search.names.end(), [](const std::string& a, const std::string& b) {
        const std::string upperA = upperCase(a), upperB = upperCase(b);
        // Names that differ only in case fall back to byte order, which keeps the order fixed.
        return upperA != upperB ? upperA < upperB : a < b;
    });
    if (search.names.empty()) return false;

    Machine& m = machine();
    const uint32_t id = m.nextSearch++;
    copyName(record, search.directory, search.names[0]);
    record.search = id;
    record.next = 1;
    // A single match needs no stored search: dosFindNext then finds no such id and reports the
    // end.
    if (search.names.size() > 1) m.searches.emplace(id, std::move(search));
    return true;
}

bool dosFindNext(FindRecord& record) {
    using namespace pc::detail;
    Machine& m = machine();
    const auto found = m.searches.find(record.search);
    if (found == m.searches.end()) return false;
    const Search& search = found->second;
    if (record.next >= search.names.size()) return false;
    copyName(record, search.directory, search.names[record.next]);
    ++record.next;
    // The search goes as soon as its last name is handed out, and only after copyName has used it,
    // since the reference dies with it.
    if (record.next >= search.names.size()) m.searches.erase(found);
    return true;
}
