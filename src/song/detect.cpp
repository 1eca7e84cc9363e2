#include <cstring>

#include "driver/driver.h"
#include "pc/pc.h"
#include "song/file_read.h"
#include "song/song.h"

namespace {

constexpr uint16_t DetectBytes = 1085;
constexpr uint16_t TagOffset = 1080;
constexpr uint16_t S3mTypeOffset = 29;
constexpr uint16_t S3mTagOffset = 44;

struct ModTag {
    const char* text;
    uint16_t code;
};

constexpr ModTag ModTags[] = {
    {"M.K.", 4}, {"FLT4", 4}, {"FLT8", 8}, {"6CHN", 6}, {"8CHN", 8},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The tags other trackers write, each naming its channel count.
uint16_t otherTagCode(const char* tag) {
    uint16_t channels = 0;
    if (isDigit(tag[0]) && tag[0] != '0' && std::strcmp(tag + 1, "CHN") == 0) {
        channels = uint16_t(tag[0] - '0');
    } else if (isDigit(tag[0]) && isDigit(tag[1]) && std::strcmp(tag + 2, "CH") == 0) {
        channels = uint16_t((tag[0] - '0') * 10 + (tag[1] - '0'));
        if (channels < 10 || channels > ModMostChannels) channels = 0;
    } else if (std::strncmp(tag, "TDZ", 3) == 0 && isDigit(tag[3]) && tag[3] != '0' && tag[4] == 0) {
        channels = uint16_t(tag[3] - '0');
    } else if (std::strcmp(tag, "CD81") == 0 || std::strcmp(tag, "OCTA") == 0 || std::strcmp(tag, "OKTA") == 0) {
        channels = 8;
    }
    return channels == 0 ? 0 : uint16_t(ModTagged | channels);
}

uint16_t bigEndian16(const uint8_t* bytes) { return uint16_t(bytes[0] << 8 | bytes[1]); }

// The old form has no signature, so its header must look like one in every
// field: a text or binary file of the same size fails at least one of these.
// Returns the bytes the file needs for its patterns and samples, 0 when the
// header is not one; the last sample may be cut short, as players allow.
uint32_t oldModBytesNeeded(const uint8_t* file) {
    uint32_t samples = 0;
    uint32_t lastSample = 0;
    for (uint16_t i = 0; i < OldModSamples; ++i) {
        const uint8_t* header = file + 20 + i * 30;
        for (uint16_t n = 0; n < 22; ++n) {
            if (header[n] != 0 && (header[n] < 0x20 || header[n] > 0x7E)) return 0;
        }
        const uint16_t words = bigEndian16(header + 22);
        if (words > 32768 || header[24] > 0x0F || header[25] > 64) return 0;
        if (words != 0) lastSample = 2u * words;
        samples += 2u * words;
    }
    const uint8_t songLength = file[470];
    if (songLength == 0 || songLength > 128) return 0;
    uint8_t highest = 0;
    for (uint16_t i = 0; i < 128; ++i) {
        const uint8_t order = file[472 + i];
        if (order >= OldModMostPatterns) return 0;
        if (order > highest) highest = order;
    }
    return OldModPatternOffset + (highest + 1u) * 1024u + samples - lastSample;
}

}  // namespace

uint16_t detectModuleFormat(const char* path) {
    char* buffer = static_cast<char*>(allocBlock(DetectBytes));
    uint16_t handle = 0;
    if (!dosOpen(path, handle)) abortProgram("Couldn't open file #3", 0, 1);
    uint32_t fileBytes = readOrZero(handle, buffer, DetectBytes);

    uint32_t oldModNeeds = fileBytes < OldModPatternOffset ? 0 : oldModBytesNeeded(reinterpret_cast<uint8_t*>(buffer));
    const bool screamTracker = fileBytes >= S3mTagOffset + 4 && uint8_t(buffer[S3mTypeOffset]) == S3mMarker &&
                               std::memcmp(buffer + S3mTagOffset, "SCRM", 4) == 0;
    buffer[1084] = 0;
    buffer[17] = 0;
    uint16_t code = 0;
    for (const ModTag& tag : ModTags) {
        if (std::strcmp(buffer + TagOffset, tag.text) == 0) code = tag.code;
    }
    if (code == 0) code = otherTagCode(buffer + TagOffset);
    // Sample data of an S3M may hold a MOD tag by chance at 1080.
    if (screamTracker) code = S3mForm;
    if (std::strcmp(buffer, "Extended Module: ") == 0) code = 1;
    if (fileBytes >= 4 && std::memcmp(buffer, "IMPM", 4) == 0) code = ItForm;

    if (code == 0 && oldModNeeds != 0) {
        if (fileBytes == DetectBytes) {
            uint32_t got = 0;
            while ((got = readOrZero(handle, buffer, DetectBytes)) != 0) fileBytes += got;
        }
        if (fileBytes >= oldModNeeds) code = uint16_t(ModTagged | OldModForm | 4);
    }
    dosClose(handle);

    freeBlock(buffer);
    return code;
}
