// The real-time clock through the BIOS.
#include "pc/pc.h"
#include "support/machine_fixture.h"

namespace {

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
        pc::spend(c.seconds * pc::ClockRate);
        Registers regs;
        regs.ax = 0x0200;
        callInterrupt(0x1A, regs);
        EXPECT_EQ(regs.ch(), c.hours) << c.start << "+" << c.seconds;
        EXPECT_EQ(regs.cl(), c.minutes) << c.start << "+" << c.seconds;
        EXPECT_EQ(regs.dh(), c.secs) << c.start << "+" << c.seconds;
    }
}

}  // namespace
