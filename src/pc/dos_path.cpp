// DOS paths on the host: resolution without regard to case, and the split
// into drive, directory, name and extension.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>

#include "pc/machine_state.h"

namespace fs = std::filesystem;

namespace pc::detail {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool hasDrive(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// Code page 437's characters 0x80 to 0xFF by their Unicode value.
const std::unordered_map<char32_t, uint8_t>& upperHalfOfCp437() {
    static const std::unordered_map<char32_t, uint8_t> table = [] {
        std::unordered_map<char32_t, uint8_t> bytes;
        for (unsigned c = 0x80; c <= 0xFF; ++c) bytes.emplace(pc::cp437ToUnicode(uint8_t(c)), uint8_t(c));
        return bytes;
    }();
    return table;
}

// The character of the UTF-8 sequence at text[at], with its length; false
// for a byte that starts no valid sequence (also overlong forms and
// surrogates).
bool decodeUtf8(const std::string& text, size_t at, char32_t& character, size_t& length) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned lead = byte(0);
    char32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, character = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, character = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, character = lead & 0x07, minimum = 0x10000;
    } else {
        return false;
    }
    if (at + length > text.size()) return false;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return false;
        character = character << 6 | (byte(i) & 0x3F);
    }
    return character >= minimum && character <= 0x10FFFF &&
           (character < 0xD800 || character > 0xDFFF);
}

// A name the program cannot use as it is: it would take a backslash for a
// separator, "X:" for a drive, and, given the name, a '*' or '?' of the
// host's for a wildcard.
bool unusableAsDosName(const pc::DosFolderEntry& entry) {
    const std::string& name = entry.dosName;
    return name.find('\\') != std::string::npos || (name.size() >= 2 && name[1] == ':') ||
           entry.hostName.find_first_of("*?") != std::string::npos;
}

// A piece of a numbered name: upper case, and '_' for what the program would
// take as a wildcard, a separator or a drive.
std::string numberedNamePiece(const std::string& piece) {
    std::string text = upperCase(piece);
    for (char& c : text)
        if (c == '?' || c == '*' || c == '\\' || c == ':') c = '_';
    return text;
}

// STEM~N.EXT, shortened where needed to the names the search hands out.
std::string numberedName(std::string stem, unsigned number, std::string extension) {
    const std::string suffix = "~" + std::to_string(number);
    while (stem.size() + suffix.size() + extension.size() >= MaxFoundName) {
        if (!stem.empty()) stem.pop_back();
        else extension.pop_back();
    }
    return stem + suffix + extension;
}

// Entries (in host byte order) whose DOS names are shared in upper case, or
// cannot be opened, get numbered names, as DOS gives short names: each
// group in host byte order from ~1 on, past any name the folder already has
// in either form. All of a group are numbered, the exact-case name too: the
// program upper-cases the name it is given and its search matches host names
// without regard to case, so a plain name would still name them all.
void giveOwnNames(std::vector<pc::DosFolderEntry>& entries) {
    std::map<std::string, size_t> sharing;
    std::set<std::string> taken;
    for (const pc::DosFolderEntry& entry : entries) {
        const std::string key = upperCase(entry.dosName);
        ++sharing[key];
        taken.insert(key);
        taken.insert(upperCase(entry.hostName));
    }
    std::map<std::string, unsigned> lastNumber;
    for (pc::DosFolderEntry& entry : entries) {
        const std::string key = upperCase(entry.dosName);
        if (sharing[key] == 1 && !unusableAsDosName(entry)) continue;
        const size_t dot = entry.dosName.rfind('.');
        const std::string stem = numberedNamePiece(entry.dosName.substr(0, dot));
        const std::string extension = dot == std::string::npos ? "" : numberedNamePiece(entry.dosName.substr(dot));
        unsigned& number = lastNumber[key];
        std::string name;
        do name = numberedName(stem, ++number, extension);
        while (!taken.insert(name).second);
        entry.dosName = name;
        entry.numbered = true;
    }
}

// The entry of directory that component names: the exact name when it
// exists; else the entry whose DOS name it is; else the first name in byte
// order that equals it in upper case.
std::optional<fs::path> findComponent(const fs::path& directory, const std::string& component) {
    std::error_code error;
    const fs::path exact = directory / component;
    if (fs::exists(fs::symlink_status(exact, error))) return exact;
    const std::string wanted = upperCase(component);
    const std::vector<pc::DosFolderEntry> entries = folderEntries(directory.string(), false, error);
    for (const pc::DosFolderEntry& entry : entries)
        if (upperCase(entry.dosName) == wanted) return directory / entry.hostName;
    for (const pc::DosFolderEntry& entry : entries)
        if (upperCase(entry.hostName) == wanted) return directory / entry.hostName;
    return std::nullopt;
}

}  // namespace

std::string dosName(const std::string& hostName) {
    std::string name;
    name.reserve(hostName.size());
    for (size_t at = 0; at < hostName.size();) {
        const unsigned char byte = static_cast<unsigned char>(hostName[at]);
        if (byte < 0x80) {
            name += char(byte);
            ++at;
            continue;
        }
        char32_t character;
        size_t length;
        if (!decodeUtf8(hostName, at, character, length)) {
            name += DosStandIn;
            ++at;
            continue;
        }
        const auto& table = upperHalfOfCp437();
        const auto byteOf = table.find(character);
        name += byteOf != table.end() ? char(byteOf->second) : DosStandIn;
        at += length;
    }
    return name;
}

std::string upperCase(const std::string& text) {
    std::string upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return upper;
}

std::vector<pc::DosFolderEntry> folderEntries(const std::string& folder, bool withTypes, std::error_code& error) {
    std::vector<pc::DosFolderEntry> entries;
    error.clear();
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        pc::DosFolderEntry entry;
        entry.hostName = it->path().filename().string();
        entry.dosName = dosName(entry.hostName);
        entries.push_back(std::move(entry));
    }
    if (error) return {};
    std::sort(entries.begin(), entries.end(),
              [](const pc::DosFolderEntry& a, const pc::DosFolderEntry& b) { return a.hostName < b.hostName; });
    giveOwnNames(entries);
    if (withTypes)
        for (pc::DosFolderEntry& entry : entries) entry.listed = isListed(folder, entry);
    return entries;
}

bool isListed(const std::string& folder, const pc::DosFolderEntry& entry) {
    if (entry.hostName[0] == '.' || entry.dosName.size() >= MaxFoundName) return false;
    std::error_code error;
    return fs::is_regular_file(fs::path(folder) / entry.hostName, error);
}

std::optional<std::string> resolvePath(const std::string& dosPath) {
    return resolvePath(machine().settings.rootDirectory, dosPath);
}

std::optional<std::string> resolvePath(const std::string& hostRoot, const std::string& dosPath) {
    std::string rest = dosPath;
    fs::path current;
    if (!rest.empty() && rest[0] == '/') {
        current = "/";  // an absolute host path
    } else {
        if (hasDrive(rest)) rest.erase(0, 2);
        std::error_code error;
        current = fs::absolute(hostRoot, error);
        if (error) return std::nullopt;
    }
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = start;
        while (end < rest.size() && !isSeparator(rest[end])) ++end;
        const std::string component = rest.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            current = current.parent_path();
            continue;
        }
        const std::optional<fs::path> next = findComponent(current, component);
        if (!next) return std::nullopt;
        current = *next;
    }
    return current.string();
}

}  // namespace pc::detail

namespace {

void copyPiece(char* destination, const char* begin, const char* end) {
    if (!destination) return;
    size_t length = size_t(end - begin);
    if (length > MaxPathPiece - 1) length = MaxPathPiece - 1;
    std::memcpy(destination, begin, length);
    destination[length] = '\0';
}

}  // namespace

void dosSplitPath(const char* path, char* drive, char* directory, char* name, char* extension) {
    const char* begin = path ? path : "";
    const char* end = begin + std::strlen(begin);
    const char* cursor = begin;
    if (end - begin >= 2 && begin[1] == ':') cursor = begin + 2;
    copyPiece(drive, begin, cursor);

    const char* fileStart = cursor;
    for (const char* c = cursor; c < end; ++c)
        if (*c == '\\' || *c == '/') fileStart = c + 1;
    copyPiece(directory, cursor, fileStart);

    const char* dot = end;
    for (const char* c = fileStart; c < end; ++c)
        if (*c == '.') dot = c;
    copyPiece(name, fileStart, dot);
    copyPiece(extension, dot, end);
}
