// The producer side of the output queue: the main flow's bytes for the card.
#include "transport/transport.h"

#include "driver/driver.h"

OutputQueue outputQueue;

namespace {

constexpr uint8_t SwitchMarker = 0xFF;

// How long the queue has stood still during one of the producer's waits,
// counted in timer interrupts from the low word of the tick count.
struct StallWatch {
    uint8_t readIndex;
    uint16_t lastTick;
    uint32_t stillFor;
};

StallWatch startWatch() {
    return {outputQueue.readIndex, uint16_t(tickCount), 0};
}

// One interrupt further; true once the queue has stood still for the bound.
bool waitForInterrupt(StallWatch& watch, uint32_t bound = QueueStallInterrupts) {
    idle();
    const uint16_t now = uint16_t(tickCount);
    if (outputQueue.readIndex != watch.readIndex) {
        watch.readIndex = outputQueue.readIndex;
        watch.stillFor = 0;
    } else {
        watch.stillFor += uint16_t(now - watch.lastTick);
    }
    watch.lastTick = now;
    return watch.stillFor >= bound;
}

void waitOrAbort(StallWatch& watch) {
    if (waitForInterrupt(watch)) abortProgram("Maui doesn't answer #3", 0, 1);
}

void storeByte(uint8_t value) {
    StallWatch watch = startWatch();
    while (uint8_t(outputQueue.writeIndex + 1) == outputQueue.readIndex) {
        waitOrAbort(watch);
    }
    // The byte is in place before the index that hands it to the interrupt.
    disableInterrupts();
    outputQueue.bytes[outputQueue.writeIndex] = value;
    outputQueue.writeIndex = uint8_t(outputQueue.writeIndex + 1);
    enableInterrupts();
}

}  // namespace

void queueByte(uint8_t value) {
    storeByte(value);
    if (value == SwitchMarker) {
        abortProgram("Das darf nicht sein !", 0, 1);
    }
}

void waitQueueEmpty() {
    StallWatch watch = startWatch();
    while (outputQueue.writeIndex != outputQueue.readIndex) {
        waitOrAbort(watch);
    }
}

void finishHostCommand() {
    StallWatch watch = startWatch();
    while (hostMode && !waitForInterrupt(watch, HostCommandFinishInterrupts)) {
    }
}

void queueSwitchMarker() {
    storeByte(SwitchMarker);
}

void queueValue14(uint16_t value) {
    queueByte(value & 0x7F);
    queueByte((value >> 7) & 0x7F);
}

void queueValue21(int32_t value) {
    const uint32_t bits = uint32_t(value);
    queueByte(bits & 0x7F);
    queueByte((bits >> 7) & 0x7F);
    queueByte((bits >> 14) & 0x7F);
}

void queueValue28(uint32_t value) {
    queueByte(value & 0x7F);
    queueByte((value >> 7) & 0x7F);
    queueByte((value >> 14) & 0x7F);
    queueByte((value >> 21) & 0x7F);
}
