/*
 * Tells a song's format from its first 1085 bytes: 1 for an Extended Module, the matching tag's
 * number (4, 6 or 8) for a MOD, 0 for neither.
 */
#include <cstring>

#include "driver/driver.h"
#include "pc/pc.h"
#include "song/file_read.h"
#include "song/song.h"

namespace {

constexpr uint16_t DetectBytes = 1085;
constexpr uint16_t TagOffset = 1080;

struct ModTag {
    const char* text;
    uint16_t code;
};

constexpr ModTag ModTags[] = {
    {"M.K.", 4}, {"FLT4", 4}, {"FLT8", 8}, {"6CHN", 6}, {"8CHN", 8},
};

}  // namespace

uint16_t detectModuleFormat(const char* path) {
    char* buffer = static_cast<char*>(allocBlock(DetectBytes));
    uint16_t handle = 0;
    if (!dosOpen(path, handle)) abortProgram("Couldn't open file #3", 0, 1);
    readOrZero(handle, buffer, DetectBytes);
    dosClose(handle);

    // These zeros end the four-byte tag and the 17-byte signature for strcmp; readOrZero has
    // already cleared whatever a short file lacks.
    buffer[1084] = 0;
    buffer[17] = 0;
    uint16_t code = 0;
    for (const ModTag& tag : ModTags) {
        if (std::strcmp(buffer + TagOffset, tag.text) == 0) code = tag.code;
    }
    if (std::strcmp(buffer, "Extended Module: ") == 0) code = 1;

    freeBlock(buffer);
    return code;
}
