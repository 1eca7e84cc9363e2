// The real-time clock through the BIOS.
#include <chrono>
#include <ctime>

#include "pc/machine.h"
#include "pc/pc.h"
#include "support/machine_fixture.h"

namespace {

// Interrupt 0x1A, function 2, is called for the time of day, which comes back in BCD: hours in CH,
// minutes in CL, seconds in DH. One test sets a start time and spends simulated clock ticks; the
// other runs live and compares with the host's local time.
class RealTimeClockTest : public MachineTest {};

TEST_F(RealTimeClockTest, TimeOfDayInBcd) {
    const struct {
        uint32_t start;
        uint64_t seconds;
        uint8_t hours, minutes, secs;
    } cases[] = {
        {12 * 3600, 0, 0x12, 0x00, 0x00},
        {10 * 3600, 0, 0x10, 0x00, 0x00},
        {23 * 3600 + 59 * 60 + 59, 0, 0x23, 0x59, 0x59},
        {23 * 3600 + 59 * 60 + 59, 1, 0x00, 0x00, 0x00},
        {9 * 3600 + 58 * 60 + 30, 95, 0x10, 0x00, 0x05},
    };
    for (const auto& c : cases) {
        pc::Settings settings;
        settings.startTimeOfDay = c.start;
        restart(settings);
        // Time moves by simulated ticks, with no real waiting: 9:58:30 plus 95 seconds is
        // 10:00:05, and one second after 23:59:59 is midnight.
        pc::spend(c.seconds * pc::ClockRate);
        Registers regs;
        regs.ax = 0x0200;
        callInterrupt(0x1A, regs);
        EXPECT_EQ(regs.ch(), c.hours) << c.start << "+" << c.seconds;
        EXPECT_EQ(regs.cl(), c.minutes) << c.start << "+" << c.seconds;
        EXPECT_EQ(regs.dh(), c.secs) << c.start << "+" << c.seconds;
    }
}

// Each nibble is one decimal digit: 0x59 gives 5 * 10 + 9 = 59.
uint32_t bcd(uint8_t value) { return uint32_t(value >> 4) * 10 + (value & 15); }

uint32_t rtcSecondsOfDay() {
    Registers regs;
    regs.ax = 0x0200;
    callInterrupt(0x1A, regs);
    return bcd(regs.ch()) * 3600 + bcd(regs.cl()) * 60 + bcd(regs.dh());
}

uint32_t hostSecondsOfDay() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return uint32_t(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
}

// Live, the clock is the host's, less the real time the machine was held.
TEST_F(RealTimeClockTest, LiveClockLeavesOutSkippedRealTime) {
    pc::Settings settings;
    settings.live = true;
    restart(settings);
    const struct {
        uint32_t skip, skipped;  // this stretch, and all so far
    } cases[] = {{0, 0}, {90, 90}, {3510, 3600}};
    for (const auto [skip, skipped] : cases) {
        // Skips add up without a restart between them: 90 and then 3510 seconds make 3600.
        pc::skipRealTime(std::chrono::seconds(skip));
        const uint32_t before = hostSecondsOfDay();
        const uint32_t shown = rtcSecondsOfDay();
        // Adding a day first keeps the unsigned subtraction from wrapping: at 00:00:30 with 90
        // skipped, 30 + 86400 - 90 = 86340, which is 23:59:00.
        const uint32_t expected = (before + 86400 - skipped) % 86400;
        // The host's second may turn between the two readings.
        EXPECT_TRUE(shown == expected || shown == (expected + 1) % 86400)
            << "skipped " << skipped << ": shown " << shown << ", expected " << expected;
    }
}

}  // namespace
