// Playlists given as FILEs: .m3u and .m3u8 (one entry a line) and .pls
// (FileN= entries), read into the entries they name.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace host {

enum class PlaylistForm { M3u, Pls };

// The most entries a command takes from its lists, nested ones included,
// and the longest line of a list.
constexpr size_t PlaylistEntryLimit = 100000;
constexpr size_t PlaylistLineLimit = 4096;
// How deep lists may name lists.
constexpr size_t PlaylistDepthLimit = 4;

// The form a file's name gives it (.m3u, .m3u8, .pls in any case), if any.
std::optional<PlaylistForm> playlistForm(const std::string& path);

struct PlaylistEntry {
    size_t line = 0;      // from 1
    std::string text;     // as written, without the surrounding blanks
    std::string problem;  // not empty: the line gives no entry, why
};

struct PlaylistContents {
    std::vector<PlaylistEntry> entries;  // in play order
    std::string problem;                 // not empty: what was left out at the end, why
};

// The entries of a list. Blank lines and #-lines (#EXTM3U, #EXTINF, comments)
// give none in an .m3u; in a .pls only FileN= lines do, in N order. A byte
// order mark and CR before LF are allowed; a longer line than
// PlaylistLineLimit is a problem of its own; at most `limit` entries are read.
PlaylistContents readPlaylist(std::istream& in, PlaylistForm form, size_t limit = PlaylistEntryLimit);

// The host path an entry names: relative to the list's folder (empty for
// the current one), absolute as it is, a file:// URL decoded. Empty, with
// problem set, for what names no local file.
std::string entryPath(const std::string& entry, const std::string& listFolder, std::string& problem);

}  // namespace host
