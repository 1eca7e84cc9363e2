// BIOS services by software interrupt: video (0x10) and the clock (0x1A).
#include <ctime>

#include "pc/machine_state.h"

namespace pc::detail {

namespace {

// Answers BIOS calls from the machine's own state. callInterrupt chooses the service by interrupt
// number, clockInterrupt the function by AH, and results go back through the caller's registers;
// unknown functions leave them as they were. The tick count is read straight from biosTicks, while
// the time of day comes from secondsOfDay.
uint8_t toBcd(uint32_t value) { return uint8_t((value / 10) << 4 | value % 10); }

uint32_t secondsOfDay(const Machine& m) {
    if (m.settings.live) {
        const std::time_t now = std::chrono::system_clock::to_time_t(
            std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                std::chrono::system_clock::now() - m.realTimeSkipped));
        std::tm local{};
        localtime_r(&now, &local);
        return uint32_t(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    }
    // Wraps past midnight: a start of 86390 with 20 seconds run gives 10.
    return uint32_t((m.settings.startTimeOfDay + m.clock / ClockRate) % 86400);
}

}  // namespace

void clockInterrupt(Registers& regs) {
    const Machine& m = machine();
    switch (regs.ah()) {
    case 0x00:
        regs.cx = uint16_t(m.biosTicks >> 16);
        regs.dx = uint16_t(m.biosTicks);
        regs.ax &= 0xFF00;
        break;
    case 0x02: {
        const uint32_t seconds = secondsOfDay(m);
        // At 13:05:09, 47109 seconds become CX 0x1305 and DX 0x0900.
        regs.cx = uint16_t(toBcd(seconds / 3600) << 8 | toBcd(seconds / 60 % 60));
        regs.dx = uint16_t(toBcd(seconds % 60) << 8);
        break;
    }
    default:
        break;
    }
}

}  // namespace pc::detail

void callInterrupt(uint8_t number, Registers& regs) {
    if (number == 0x10) pc::detail::videoInterrupt(regs);
    else if (number == 0x1A) pc::detail::clockInterrupt(regs);
}
