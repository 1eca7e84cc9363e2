#include <cstdio>
#include <cstring>

#include "song/song.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// FastTracker 2 names the channel count in these tags; the first tags
// (6CHN and 8CHN among them) were written by many editors.
bool fastTrackerTag(const char* tag) {
    if (std::strcmp(tag, "6CHN") == 0 || std::strcmp(tag, "8CHN") == 0) return false;
    if (isDigit(tag[0]) && std::strcmp(tag + 1, "CHN") == 0) return true;
    return isDigit(tag[0]) && isDigit(tag[1]) && std::strcmp(tag + 2, "CH") == 0;
}

}  // namespace

// Decides from the effects on instrument changes without a note whether a
// MOD song was saved by FastTracker 2 or by Dual Module Player, which handle
// such cells differently.
const char* identifyTracker() {
    if (fastTrackerTag(currentSong->idText)) return "FT2";
    uint16_t withSlides = 0;  // arpeggio, sample offset, volume slide
    uint16_t withVolume = 0;  // panning, set volume
    uint16_t withOther = 0;
    for (uint16_t channel = 0; channel < currentSong->channelCount; ++channel) {
        for (uint16_t p = 0; p < currentSong->patternCount; ++p) {
            uint8_t previous = 0;  // none: the previous instrument starts afresh in every pattern
            for (uint16_t row = 0; row < patternTable[p].rowCount; ++row) {
                const PatternCell& cell = *cellAt(p, row, channel);
                if (cell.note == NoNote && cell.instrument != 0 && previous != 0 && cell.instrument != previous) {
                    switch (cell.effect) {
                    case 0:
                        if (cell.parameter != 0) ++withSlides;
                        break;
                    case 9:
                    case 10:
                        ++withSlides;
                        break;
                    case 8:
                    case 12:
                        ++withVolume;
                        break;
                    default:
                        ++withOther;
                        break;
                    }
                }
                if (cell.instrument != 0) previous = cell.instrument;
            }
        }
    }
    if (withSlides == 0 && withVolume == 0 && withOther == 0) return "-  ";
    if (withVolume > withSlides) return "FT2";
    PlayerFlags |= DmpMode;
    return "DMP";
}

// The high nibble names the tracker, the rest its version as hex digits
// (0x1320: 3.20); Schism Tracker keeps a date there instead.
const char* s3mTrackerName(uint16_t version, char* text, uint16_t size) {
    const unsigned major = (version >> 8) & 0x0F;
    const unsigned minor = version & 0xFF;
    switch (version >> 12) {
    case 1: std::snprintf(text, size, "Scream Tracker %x.%02x", major, minor); break;
    case 2: std::snprintf(text, size, "Imago Orpheus %x.%02x", major, minor); break;
    case 3: std::snprintf(text, size, "Impulse Tracker %x.%02x", major, minor); break;
    case 4: std::snprintf(text, size, "Schism Tracker"); break;
    case 5: std::snprintf(text, size, "OpenMPT %x.%02x", major, minor); break;
    default: std::snprintf(text, size, "unknown tracker"); break;
    }
    return text;
}

// The created-with field: 0x0xxx to 0x2xxx is Impulse Tracker x.yy itself
// (OpenMPT's first versions wrote 0x0888 there), 0x4xxx Schism Tracker,
// 0x5xxx OpenMPT.
const char* itTrackerName(uint16_t createdWith, uint16_t compatibleWith, char* text, uint16_t size) {
    (void)compatibleWith;
    const unsigned major = (createdWith >> 8) & 0x0F;
    const unsigned minor = createdWith & 0xFF;
    switch (createdWith >> 12) {
    case 0:
    case 1:
    case 2:
        if (createdWith == 0x0888) {
            std::snprintf(text, size, "OpenMPT");
        } else {
            std::snprintf(text, size, "Impulse Tracker %x.%02x", (createdWith >> 8) & 0xFF, minor);
        }
        break;
    case 4: std::snprintf(text, size, "Schism Tracker"); break;
    case 5: std::snprintf(text, size, "OpenMPT %x.%02x", major, minor); break;
    default: std::snprintf(text, size, "unknown tracker"); break;
    }
    return text;
}
