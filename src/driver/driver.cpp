// The entry: the argument check, the start-up order, the walk over the
// matching files and the shut-down order with the exit screen.
#include <cstring>

#include "card/card.h"
#include "driver/driver.h"
#include "pc/pc.h"
#include "playback/playback.h"
#include "screen/screen.h"
#include "song/song.h"
#include "transport/transport.h"

uint8_t fileSearchMode = 0xFF;
uint8_t enhancedMode = 0;

namespace {

constexpr size_t ArgumentLimit = 79;  // the argument buffer holds 80 bytes
constexpr uint16_t FormatNone = 0;
constexpr uint16_t FormatExtended = 1;

// The argument, upper-cased; later the search prefix. Two bytes more than the
// 80 of the argument so that ".*" still fits after a 79-character name.
char argumentBuffer[ArgumentLimit + 1 + 2];
char drivePiece[MaxPathPiece];
char directoryPiece[MaxPathPiece];
char namePiece[MaxPathPiece];
char extensionPiece[MaxPathPiece];
FindRecord findRecord;
// Search prefix and found name; found names are host names, longer than 8.3.
char fullName[ArgumentLimit + MaxFoundName + 1];

void upperCase(char* text) {
    for (; *text != '\0'; ++text)
        if (*text >= 'a' && *text <= 'z') *text = char(*text - 'a' + 'A');
}

// The prefix followed by the found name; false when the name does not fit.
bool buildFullName() {
    const size_t prefixLength = std::strlen(argumentBuffer);
    size_t nameLength = 0;
    while (nameLength < sizeof findRecord.name && findRecord.name[nameLength] != '\0') ++nameLength;
    if (nameLength == sizeof findRecord.name || prefixLength + nameLength + 1 > sizeof fullName)
        return false;
    std::memcpy(fullName, argumentBuffer, prefixLength);
    std::memcpy(fullName + prefixLength, findRecord.name, nameLength);
    fullName[prefixLength + nameLength] = '\0';
    return true;
}

void showIdleScreen() {
    drawScreenFrame();
    drawStatusPanel("", PanelIdle);
}

// One match of the search: load it, play it, and lay the screen out again.
void playFoundFile() {
    if (!buildFullName()) {
        consolePrint("Name too long, skipped: %.*s\r\n", int(MaxFoundName - 1), findRecord.name);
        return;
    }
    cardInfo.usedMemory = 0;
    const uint16_t format = detectModuleFormat(fullName);
    if (format == FormatNone) return;
    drawStatusPanel(findRecord.name, PanelLoading);
    if (format == FormatExtended) {
        if (loadXmFile(fullName) != 0) {
            showIdleScreen();
            return;
        }
    } else if (format == S3mForm) {
        loadS3mFile(fullName);
    } else if (format == ItForm) {
        loadItFile(fullName);
    } else {
        loadModFile(fullName, format);
    }
    if (playSong(findRecord.name) == 1) fileSearchMode = 0;
    if (fileSearchMode == 1) fileSearchMode = 0;
    showIdleScreen();
}

// ORLO=ENHANCED (any case) in the environment selects the enhanced mode.
void readPlayMode() {
    const char* value = dosEnvironment("ORLO");
    if (value == nullptr) return;
    const char wanted[] = "ENHANCED";
    size_t i = 0;
    for (; wanted[i] != '\0'; ++i) {
        const char c = value[i];
        if ((c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c) != wanted[i]) return;
    }
    if (value[i] == '\0') enhancedMode = 1;
}

void drawExitScreen() {
    putChars(0, 0, headerLine1 + 5, 38);
    putChars(0, 1, headerLine2 + 2, 44);
    putText(0, 3, "ORLO is free software. You may use it, copy it and give it");
    putText(0, 4, "away as you like, as long as it stays complete and unchanged");
    putText(0, 5, "and nobody is asked to pay for it.");
    putText(0, 7, "It comes without any warranty: you use it at your own risk.");
    putText(0, 8, "Nobody who made it is liable for any damage that its use may");
    putText(0, 9, "cause, to your computer, your sound card, your files or your");
    putText(0, 10, "ears.");
    putText(0, 12, "Newer versions, and the sources, are published at");
    putText(2, 13, "the ORLO project's home page and its file archive.");
}

}  // namespace

int orloMain(int argc, char** argv) {
    if (argc != 2) {
        consolePrint("Usage: ORLO [file]\r\n");
        return 0;
    }
    if (std::strlen(argv[1]) > ArgumentLimit) {
        consolePrint("Argument too long: at most %u characters\r\n", unsigned(ArgumentLimit));
        return 1;
    }
    readPlayMode();

    screenRows = 50;
    bytesPerRow = 160;
    restoreScrambledTexts();
    videoSetup();
    drawScreenFrame();
    setCursorShape(0);
    drawStatusPanel("", PanelIdle);
    detectCard();
    midiReset();
    readFreeMemory();
    cardSetup();

    upperCase(argv[1]);
    std::strcpy(argumentBuffer, argv[1]);
    dosSplitPath(argumentBuffer, drivePiece, directoryPiece, namePiece, extensionPiece);
    if (extensionPiece[0] == '\0') {
        std::strcat(argumentBuffer, ".*");
        fileSearchMode = 1;
    }
    bool found = dosFindFirst(argumentBuffer, NormalFileAttribute, findRecord);
    std::strcpy(argumentBuffer, drivePiece);
    std::strcat(argumentBuffer, directoryPiece);
    installTimer();

    while (found && fileSearchMode != 0) {
        playFoundFile();
        found = dosFindNext(findRecord);
    }

    removeTimer();
    cardRestore();
    videoRestore();
    setCursorShape(1);
    blankScreen();
    if (fileSearchMode == 1) {
        consolePrint("File not found");
        return 0;
    }
    drawExitScreen();
    consoleGotoXY(1, 15);
    return 0;
}
