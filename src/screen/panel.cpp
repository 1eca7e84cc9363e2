// The status panel at the top of the frame, and the elapsed playing time.
#include <cstdio>

#include "card/card.h"
#include "driver/driver.h"
#include "playback/playback.h"
#include "screen/screen.h"
#include "song/song.h"
#include "transport/transport.h"

// Calls of showElapsedTime left until the clock is read again. It must be at least 1: from 0 the
// decrement would wrap to 65535.
uint16_t timeCountdown = 20;

namespace {

// Line-drawing characters of code page 437.
constexpr char Horizontal = char(0xC4);
constexpr char DownTee = char(0xC2);
constexpr char UpTee = char(0xC1);
constexpr char Vertical[] = "\xB3";

constexpr uint8_t FileNameColumn = 9;
constexpr uint8_t FileNameLast = 29;  // the vertical rule follows at 30
constexpr uint8_t ClockReadInterval = 20;

// A function can't return a bare array, so the struct carries the text and lets the rules be built
// at compile time.
template <size_t N>
struct Rule {
    char text[N + 1];
};

// A position of -1 leaves out the tee or the blank.
template <size_t N>
constexpr Rule<N> rule(int teeAt = -1, char tee = Horizontal, int blankAt = -1) {
    Rule<N> r{};
    for (size_t i = 0; i < N; ++i) r.text[i] = Horizontal;
    if (teeAt >= 0) r.text[teeAt] = tee;
    if (blankAt >= 0) r.text[blankAt] = ' ';
    r.text[N] = '\0';
    return r;
}

constexpr Rule<48> PlainRule = rule<48>();
// The tees at column 30 meet the vertical bars that drawSongForm puts in rows 3 to 7; the blank at
// 48 keeps the gap between the two halves.
constexpr Rule<80> TopRule = rule<80>(30, DownTee, 48);
constexpr Rule<48> BottomRule = rule<48>(30, UpTee);
constexpr Rule<31> RightRule = rule<31>();

constexpr const char* CardLabels[5] = {"Port", "HardVer", "FirmVer", "TotlMem", "SamsMem"};

void putVersion(uint8_t column, uint8_t row, uint16_t version) {
    char text[16];
    // The low byte is the part before the point: 0x0A03 prints as " 3.10".
    std::snprintf(text, sizeof text, "%2u.%02u", unsigned(version & 0xFF), unsigned(version >> 8));
    putText(column, row, text);
}

void putMemory(uint8_t column, uint8_t row, uint32_t bytes) {
    char text[16];
    std::snprintf(text, sizeof text, "%7lu", static_cast<unsigned long>(bytes));
    putText(column, row, text);
}

void drawSongForm(const char* fileName) {
    const Song& song = *currentSong;

    putText(0, 2, TopRule.text);
    putText(0, 3, "File      ");
    // Host names may be long: the field ends where the vertical rule begins.
    uint8_t shown = 0;
    while (shown < FileNameLast - FileNameColumn + 1 && fileName[shown] != '\0') ++shown;
    putChars(FileNameColumn, 3, fileName, shown);
    putText(0, 5, "Name");
    // The header fields are written at their full fixed size, so they need no terminating zero.
    putChars(9, 5, song.songName, sizeof song.songName);
    if ((PlayerFlags & ModFile) == 0) {
        putText(0, 4, "ID");
        putChars(9, 4, song.idText, sizeof song.idText);
        putText(0, 6, "Editor");
        putChars(9, 6, song.trackerName, sizeof song.trackerName);
    } else {
        putText(0, 4, "ID");
        putChars(9, 4, song.idText, 4);
        putText(0, 6, "PlyMode");
        putText(9, 6, identifyTracker());
    }
    putText(0, 7, "PanMode");
    putText(9, 7, panModeName(currentPanMode()));
    // The enhanced mode is marked after the pan mode's name, which
    // applyPanMode rewrites over 16 characters only.
    if (enhancedMode) putText(26, 7, "+ENH");
    putText(0, 8, BottomRule.text);
    putText(49, 19, RightRule.text);

    for (uint8_t i = 0; i < 5; ++i) {
        putText(30, uint8_t(3 + i), Vertical);
        putText(32, uint8_t(3 + i), CardLabels[i]);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%#x", unsigned(cardInfo.PortBase));
    putText(42, 3, text);
    putVersion(42, 4, cardInfo.hardwareVersion);
    putVersion(42, 5, cardInfo.firmwareVersion);
    putMemory(40, 6, cardInfo.freeMemory);
    putMemory(40, 7, cardInfo.usedMemory);

    // The six spaces cover columns 62 to 67, so "->" and "/" must be written afterwards or they
    // would be wiped out. The same holds for the "/" between speed and tempo.
    std::snprintf(text, sizeof text, "%3u      %3u", unsigned(song.songLength),
                  unsigned(song.patternCount));
    putText(59, 0, text);
    std::snprintf(text, sizeof text, "%2u %3u", unsigned(song.initialSpeed),
                  unsigned(song.initialBpm));
    putText(56, 1, text);

    putText(72, 0, "Row:");
    putText(62, 0, "->");
    putText(69, 1, "Time:");
    putText(49, 0, "Ptrn:");
    putText(49, 1, "Speed:");
    putText(58, 0, "/");
    putText(67, 0, "/");
    putText(58, 1, "/");
    putText(77, 1, ":");
}

}  // namespace

// The idle and loading forms keep the plain rules; only the song form goes on to overwrite them
// with the teed ones.
void drawStatusPanel(const char* fileName, uint8_t form) {
    putText(0, 0, headerLine1);
    putText(0, 1, headerLine2);
    putText(0, 2, PlainRule.text);
    putText(0, 8, PlainRule.text);
    if (form == PanelLoading) putText(0, 3, "Loading..");
    if (form != PanelSong) return;
    drawSongForm(fileName);
}

void showElapsedTime() {
    --timeCountdown;
    if (timeCountdown != 0) return;
    // Reached on one call in twenty, which spares the clock reads in between.
    const uint32_t elapsed = clockSeconds() - clockStart;
    putNumber2(78, 1, int16_t(elapsed % 60));
    // Hours are dropped: 3725 seconds show as 02:05.
    putNumber2(75, 1, int16_t((elapsed / 60) % 60));
    timeCountdown = ClockReadInterval;
}
