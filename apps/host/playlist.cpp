/*
 * Reads playlist text into entries and turns an entry into a host path. Lines pass one at a time
 * through a length check, the rule of the list's form and the entry limit. M3U entries go straight
 * into the result, while PLS entries are gathered with their numbers and sorted at the end. Lines
 * that are too long become entries carrying a problem, so the caller can report them in place.
 */
#include "host/playlist.h"

#include <algorithm>
#include <cctype>

#include "host/names.h"

namespace host {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The "scheme" of "scheme://...", lower case; empty when the text is no URL.
std::string schemeOf(const std::string& text) {
    const size_t colon = text.find("://");
    if (colon == std::string::npos || colon == 0) return "";
    // The cast matters: a negative char would be undefined for the character class functions.
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return "";
    for (size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "";
    }
    return lowerCase(text.substr(0, colon));
}

}  // namespace

std::optional<PlaylistForm> playlistForm(const std::string& path) {
    // The folder is cut off first, so "/.m3u" has the name ".m3u", which is all suffix and gives
    // no form.
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (endsWithNoCase(name, ".m3u") || endsWithNoCase(name, ".m3u8")) return PlaylistForm::M3u;
    if (endsWithNoCase(name, ".pls")) return PlaylistForm::Pls;
    return std::nullopt;
}

PlaylistContents readPlaylist(std::istream& in, PlaylistForm form, size_t limit) {
    PlaylistContents contents;
    struct Numbered {
        unsigned long long number;
        PlaylistEntry entry;
    };
    std::vector<Numbered> files;
    std::string line;
    size_t number = 0;
    // Room for one more entry, else the problem that says where the list was cut.
    const auto take = [&] {
        // This is asked before each entry is stored. For a PLS list the cut therefore follows the
        // order of lines, not the file numbers, since sorting comes later.
        if ((form == PlaylistForm::M3u ? contents.entries.size() : files.size()) < limit) return true;
        contents.problem = "more entries than the " + std::to_string(PlaylistEntryLimit) +
                           " the lists may give; those from line " + std::to_string(number) + " on are left out";
        return false;
    };
    std::streambuf* source = in.rdbuf();
    bool more = source != nullptr;
    while (more) {
        // One line, kept only up to the limit: a list may hold anything.
        line.clear();
        bool tooLong = false;
        for (;;) {
            const int c = source->sbumpc();
            // The character is held as an int so that a 0xFF byte stays distinct from the end of
            // input.
            if (c == std::char_traits<char>::eof()) {
                more = false;
                break;
            }
            if (c == '\n') break;
            // One byte beyond the limit is kept, so that a line of 4096 bytes still fits with its
            // carriage return. The rest is read and dropped, which leaves the next line starting
            // in the right place.
            if (line.size() < PlaylistLineLimit + 1) line += char(c);
            else tooLong = true;
        }
        // A last line without a line break is still handled, but a break at the very end adds no
        // empty line.
        if (!more && line.empty()) break;
        ++number;
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // With no carriage return to remove, a line of 4097 bytes is found too long only here.
        if (line.size() > PlaylistLineLimit) tooLong = true;
        if (tooLong) {
            const PlaylistEntry entry{number, "", "a line longer than " + std::to_string(PlaylistLineLimit) + " bytes"};
            if (!take()) break;
            if (form == PlaylistForm::M3u) contents.entries.push_back(entry);
            else files.push_back({0, entry});
            continue;
        }
        const std::string text = trimmed(line);
        if (form == PlaylistForm::M3u) {
            if (text.empty() || text[0] == '#') continue;
            if (!take()) break;
            contents.entries.push_back({number, text, ""});
            continue;
        }
        const size_t equals = text.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = lowerCase(trimmed(text.substr(0, equals)));
        // Keys such as "title1" and a bare "file" are passed over.
        if (key.size() <= 4 || key.compare(0, 4, "file") != 0) continue;
        const std::string digits = key.substr(4);
        // At most nine digits are accepted, so the conversion below can neither overflow nor
        // throw.
        if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(),
                                              [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        if (!take()) break;
        files.push_back({std::stoull(digits), {number, trimmed(text.substr(equals + 1)), ""}});
    }
    // "File2" written before "File1" comes out after it; the stable sort keeps entries with equal
    // numbers in the order of their lines.
    if (form == PlaylistForm::Pls) {
        // A line too long to read has no number: it comes first.
        std::stable_sort(files.begin(), files.end(),
                         [](const Numbered& a, const Numbered& b) { return a.number < b.number; });
        for (Numbered& file : files) contents.entries.push_back(std::move(file.entry));
    }
    return contents;
}

std::string entryPath(const std::string& entry, const std::string& listFolder, std::string& problem) {
    problem.clear();
    if (entry.empty()) {
        problem = "an entry without a name";
        return "";
    }
    std::string path = entry;
    const std::string scheme = schemeOf(entry);
    if (!scheme.empty() && scheme != "file") {
        problem = "not a local file";
        return "";
    }
    if (scheme == "file") {
        std::string rest = entry.substr(7);
        // Ten characters are matched but nine erased, which keeps the slash: "localhost/a.xm"
        // becomes "/a.xm". Another host name leaves no leading slash and is refused.
        if (lowerCase(rest.substr(0, 10)) == "localhost/") rest.erase(0, 9);
        if (rest.empty() || rest[0] != '/') {
            problem = "not a local file";
            return "";
        }
        path.clear();
        for (size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] != '%') {
                path += rest[i];
                continue;
            }
            // Both digits must lie within the text, so "%4" at the end fails; the low digit is
            // read only when the high one was valid.
            const int high = i + 2 < rest.size() ? hexValue(rest[i + 1]) : -1;
            const int low = high >= 0 ? hexValue(rest[i + 2]) : -1;
            // "%00" is refused too, as a zero byte would end the path early in C calls.
            if (low < 0 || (high == 0 && low == 0)) {
                problem = "a file URL with a bad %-escape";
                return "";
            }
            // For "%20" this gives 2 * 16 + 0 = 32, a blank.
            path += char(high * 16 + low);
            i += 2;
        }
        return path;
    }
    if (path[0] == '/' || listFolder.empty()) return path;
    // The separator is added only when the folder lacks one: "lists" and "a.mod" give
    // "lists/a.mod".
    return listFolder.back() == '/' ? listFolder + path : listFolder + "/" + path;
}

}  // namespace host
