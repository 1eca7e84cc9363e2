// Modules packed in archives (.zip, .lha/.lzh) or compressed on their own
// (.gz, .bz2, .xz): the player reads ordinary DOS files, so the modules are
// extracted into a private folder that lives as long as the command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// What one archive gives up, so that a bomb cannot fill the disk.
constexpr uint64_t ArchiveEntryLimit = uint64_t(64) << 20;
constexpr uint64_t ArchiveTotalLimit = uint64_t(256) << 20;
constexpr size_t ArchiveModuleLimit = 4096;

// The file's name ends in an extension of the kinds above, in any case.
bool isArchiveName(const std::string& path);

struct ArchiveItem {
    std::string name;     // the entry's own name, its folders left off
    std::string file;     // the extracted host file; empty when it was not extracted
    std::string problem;  // why it was not
};

struct ArchiveContents {
    // A file compressed on its own: its one item is the file named after
    // the archive without its last extension.
    bool single = false;
    std::string folder;               // where the items were extracted
    std::vector<ArchiveItem> items;   // the modules, in name order
    std::string problem;              // the archive as a whole cannot be read (or no more of it)
};

// Extracts the modules of the archive at path (entries whose names end in
// .mod or .xm, regular files, not hidden) into a new private folder. Names
// in the archive never become paths: each file gets its entry's last name
// component; a name found twice keeps its first entry.
ArchiveContents extractModules(const std::string& path);

// Removes every folder extractModules made; also done at exit. For exits
// that do not run exit handlers (a signal raised again).
void removeExtractedModules();

}  // namespace host
