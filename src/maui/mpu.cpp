// The MPU-401 at +0 (data) and +1 (status and command).
#include "maui/impl.h"

namespace maui {

namespace {
constexpr uint8_t StatusNoData = 0x80;
constexpr uint8_t MpuReset = 0xFF;
constexpr uint8_t MpuUartMode = 0x3F;
}  // namespace

// The MPU always takes a byte at once, so bit 6 never shows busy.
uint8_t Card::Impl::mpuStatus() { return mpuOut.empty() ? StatusNoData : 0x00; }

uint8_t Card::Impl::mpuReadData() {
    if (!mpuOut.empty()) {
        mpuLatch = mpuOut.front();
        mpuOut.pop_front();
    }
    return mpuLatch;
}

void Card::Impl::mpuCommand(uint8_t value) {
    if (settings.trafficLog) {
        view.mpuCommands.push_back(value);
        dropOldestHalf(view.mpuCommands, CommandLogBound);
    }
    if (value == MpuReset && faults.mpuFirstReset && !firstResetSeen) {
        firstResetSeen = true;
        return;
    }
    if (value == MpuReset) firstResetSeen = true;
    bool acknowledge = true;
    if (view.uartMode) {
        // In UART mode only a reset is understood, and it is not acknowledged.
        if (value != MpuReset) return;
        view.uartMode = false;
        acknowledge = false;
    } else if (value == MpuReset) {
        mpuOut.clear();
    } else if (value == MpuUartMode) {
        view.uartMode = true;
    }
    runningStatus = 0;
    midiCount = 0;
    if (acknowledge && !faults.mpuDead) mpuOut.push_back(MpuAcknowledge);
}

void Card::Impl::mpuWriteData(uint8_t value) {
    // In intelligent mode data bytes would be command parameters; the card
    // knows none, so they are dropped.
    if (!view.uartMode) return;
    if (settings.trafficLog) {
        view.midiBytes.push_back(value);
        view.midiClocks.push_back(pc::clock());
        dropOldestHalf(view.midiBytes, MidiLogBound);
        dropOldestHalf(view.midiClocks, MidiLogBound);
    }
    midiByte(value);
}

}  // namespace maui
