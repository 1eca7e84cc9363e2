#include "host/targets.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace host {

namespace fs = std::filesystem;

namespace {

std::string upperCase(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

bool isModuleName(const std::string& name) {
    const std::string upper = upperCase(name);
    auto endsWith = [&](const std::string& suffix) {
        return upper.size() > suffix.size() &&
               upper.compare(upper.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return endsWith(".MOD") || endsWith(".XM");
}

Target runOf(const std::string& name, const std::string& root, const std::string& argument) {
    Target target{name, root, argument, ""};
    if (argument.size() > PlayerArgumentLimit)
        target.problem = "name longer than the player takes (" + std::to_string(PlayerArgumentLimit) +
                         " bytes)";
    return target;
}

void addFolder(const std::string& path, std::vector<Target>& targets) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (name.empty() || name[0] == '.' || !fs::is_regular_file(it->path(), typeError)) continue;
        if (isModuleName(name)) names.push_back(name);
    }
    if (error) {
        targets.push_back({path, "", "", "cannot read the folder: " + error.message()});
        return;
    }
    if (names.empty()) {
        targets.push_back({path, "", "", "a folder without modules (no .mod or .xm files in it)"});
        return;
    }
    // The order of the player's own directory search: names without regard
    // to case, then as they are.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string upperA = upperCase(a), upperB = upperCase(b);
        return upperA != upperB ? upperA < upperB : a < b;
    });
    const std::string prefix = path.back() == '/' ? path : path + "/";
    for (const std::string& name : names) targets.push_back(runOf(prefix + name, path, name));
}

}  // namespace

bool isWildcard(const std::string& argument) {
    return argument.find_first_of("*?") != std::string::npos;
}

std::vector<Target> resolveTargets(const std::vector<std::string>& paths) {
    std::vector<Target> targets;
    for (const std::string& path : paths) {
        if (path.empty()) {
            targets.push_back({path, "", "", "no such file"});
            continue;
        }
        std::error_code error;
        const fs::file_status status = fs::status(path, error);
        if (fs::is_directory(status)) {
            addFolder(path, targets);
            continue;
        }
        const fs::path hostPath(path);
        const std::string argument = hostPath.filename().string();
        const std::string root = hostPath.has_parent_path() ? hostPath.parent_path().string() : ".";
        std::error_code folderError;
        if (fs::exists(status) || fs::is_directory(root, folderError)) {
            targets.push_back(runOf(path, root, argument));
        } else {
            targets.push_back({path, "", "", isWildcard(argument) ? "no such folder" : "no such file"});
        }
    }
    return targets;
}

std::string message(const std::string& command, const std::string& name, const std::string& text) {
    return command + ": " + shownName(name) + ": " + text + "\n";
}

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
        const auto byte = [&](size_t i) { return static_cast<unsigned char>(name[at + i]); };
        const unsigned lead = byte(0);
        if (lead < 0x80) {
            if (lead < 0x20 || lead == 0x7F) escape(lead);
            else shown += char(lead);
            ++at;
            continue;
        }
        size_t length = 0;
        char32_t character = 0, minimum = 0;
        if (lead >= 0xC2 && lead <= 0xDF) length = 2, character = lead & 0x1F, minimum = 0x80;
        else if (lead >= 0xE0 && lead <= 0xEF) length = 3, character = lead & 0x0F, minimum = 0x800;
        else if (lead >= 0xF0 && lead <= 0xF4) length = 4, character = lead & 0x07, minimum = 0x10000;
        bool valid = length > 0 && at + length <= name.size();
        for (size_t i = 1; valid && i < length; ++i) {
            valid = (byte(i) & 0xC0) == 0x80;
            character = character << 6 | (byte(i) & 0x3F);
        }
        valid = valid && character >= minimum && character <= 0x10FFFF &&
                (character < 0xD800 || character > 0xDFFF);
        if (!valid) {
            escape(lead);
            ++at;
            continue;
        }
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
