// The load values of the program's globals, so that each run on a fresh
// machine starts as the program does when DOS loads it.
#include <cstring>

#include "card/card.h"
#include "driver/driver.h"
#include "playback/enhanced.h"
#include "playback/playback.h"
#include "screen/screen.h"
#include "song/song.h"
#include "transport/transport.h"

void resetProgramState() {
    // Program control.
    fileSearchMode = 0xFF;
    enhancedMode = 0;
    loadScrambledTexts();

    // Text display.
    bytesPerRow = 160;
    screenRows = 50;
    screenWas50Rows = true;
    timeCountdown = 20;

    // Song model.
    currentSong = nullptr;
    patternTable = nullptr;
    instrumentTable = nullptr;
    PlayerFlags = 0;

    // Card: the templates change only in the bytes the downloads set.
    cardInfo = CardInfo{};
    patchTemplate[4] = 0;
    patchTemplate[5] = 15;
    programTemplate[0] = 0;
    clearSamplePrograms();

    // Transport.
    std::memset(outputQueue.bytes, 0, sizeof outputQueue.bytes);
    outputQueue.writeIndex = 0;
    outputQueue.readIndex = 0;
    hostMode = false;
    hostErrorPending = false;
    tickCount = 0;
    chainCountdown = ChainInterval;
    previousTimerHandler = nullptr;
    retraceSeen = false;
    panStep = 7;
    marqueeStart = MarqueeFirstCell;

    // Playback.
    speed = 0;
    ticksLeft = 0;
    currentRow = 0;
    orderIndex = 0;
    patternDelay = 0;
    jumpTarget = 0xFF;
    breakRow = 0xFF;
    volumeColumnEffect = 0;
    orderPlayed = nullptr;
    globalVolume = 127;
    channelStates = nullptr;
    enhancedChannels = nullptr;
    audibleChannels = 0xFFFF;
    refreshChannels = 0;
    tickThreshold = 0;
    clockStart = 0;
}
