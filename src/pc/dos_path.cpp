// DOS paths on the host: resolution without regard to case, and the split
// into drive, directory, name and extension.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "pc/machine_state.h"

namespace fs = std::filesystem;

namespace pc::detail {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool hasDrive(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// The entry of directory that component names: the exact name when it
// exists, else the first name in byte order that equals it in upper case.
std::optional<fs::path> findComponent(const fs::path& directory, const std::string& component) {
    std::error_code error;
    const fs::path exact = directory / component;
    if (fs::exists(fs::symlink_status(exact, error))) return exact;
    const std::string wanted = upperCase(component);
    std::optional<std::string> best;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (upperCase(name) == wanted && (!best || name < *best)) best = name;
    }
    if (!best) return std::nullopt;
    return directory / *best;
}

}  // namespace

std::string upperCase(const std::string& text) {
    std::string upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return upper;
}

std::optional<std::string> resolvePath(const std::string& dosPath) {
    std::string rest = dosPath;
    fs::path current;
    if (!rest.empty() && rest[0] == '/') {
        current = "/";  // an absolute host path
    } else {
        if (hasDrive(rest)) rest.erase(0, 2);
        std::error_code error;
        current = fs::absolute(machine().settings.rootDirectory, error);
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
