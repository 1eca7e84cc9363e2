// Hooking the timer, its rate, the chain to the BIOS handler, the marquee
// panning at each retrace, and the real-time clock.
#include "driver/driver.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "support/machine_fixture.h"
#include "transport/transport.h"

namespace {

class TimerTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        resetProgramState();
    }
    void TearDown() override {
        if (previousTimerHandler != nullptr) removeTimer();
        MachineTest::TearDown();
    }

    static void oneInterrupt() {
        const uint32_t before = tickCount;
        while (tickCount == before) idle();
    }

    // Runs until the interrupt has seen the next retrace begin and end.
    static void nextFrame() {
        while (!retraceSeen) idle();
        while (retraceSeen) idle();
    }
};

TEST_F(TimerTest, InstallAndRemove) {
    const InterruptHandler bios = getInterruptVector(8);
    hostMode = true;
    installTimer();
    EXPECT_FALSE(hostMode);
    EXPECT_EQ(getInterruptVector(8), &timerInterrupt);
    EXPECT_EQ(previousTimerHandler, bios);
    EXPECT_EQ(pc::pitReload(), 50);

    removeTimer();
    EXPECT_EQ(getInterruptVector(8), bios);
    EXPECT_EQ(previousTimerHandler, nullptr);
    EXPECT_EQ(pc::pitReload(), 0xFFFF);
}

TEST_F(TimerTest, TicksRunAtTheClockRateOverFifty) {
    installTimer();
    tickCount = 0;
    const uint64_t end = pc::clock() + pc::ClockRate;
    while (pc::clock() < end) idle();
    // 1,193,182 / 50 = 23,863.64 interrupts a second.
    EXPECT_GE(tickCount, 23863u);
    EXPECT_LE(tickCount, 23864u);
}

TEST_F(TimerTest, Every1311thInterruptGoesToThePreviousHandler) {
    installTimer();
    tickCount = 0;
    const uint32_t biosStart = pc::biosTickCount();
    const uint64_t deliveredStart = pc::timerInterruptCount();
    for (uint32_t n = 1; n <= 3 * 1311; ++n) {
        oneInterrupt();
        ASSERT_EQ(tickCount, n);
        // Each of them ends the interrupt, itself or through the BIOS handler.
        ASSERT_FALSE(pc::timerInService()) << n;
        ASSERT_EQ(pc::timerInterruptCount() - deliveredStart, n);
        ASSERT_EQ(pc::biosTickCount() - biosStart, n / 1311) << n;
    }
}

TEST_F(TimerTest, MarqueePanningAtSuccessiveRetraces) {
    installTimer();
    const uint8_t panning[] = {7, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1};
    for (size_t frame = 0; frame < std::size(panning); ++frame) {
        nextFrame();
        SCOPED_TRACE(frame);
        EXPECT_EQ(pc::vga().pixelPanning, panning[frame]);
        // A new start address each time the panning value 7 comes back.
        EXPECT_EQ(pc::vga().startAddress, frame < 9 ? 0x1800 : 0x1801);
    }
}

TEST_F(TimerTest, MarqueeWrapsAfterItsWholeText) {
    // The handler is run by hand once inside and once after each retrace, so
    // that thirteen thousand frames take little time.
    previousTimerHandler = getInterruptVector(8);
    const auto frame = [] {
        while (!pc::inVerticalRetrace()) pc::spend(25);
        timerInterrupt();
        while (pc::inVerticalRetrace()) pc::spend(25);
        timerInterrupt();
        pc::spend(16000);
    };
    for (int n = 1; n < 9 * 1463; ++n) frame();
    EXPECT_EQ(marqueeStart, 0x1DB6);
    frame();
    EXPECT_EQ(marqueeStart, 0x1800);
    frame();
    EXPECT_EQ(pc::vga().startAddress, 0x1800);
    previousTimerHandler = nullptr;
}

TEST_F(TimerTest, ClockSecondsSinceMidnight) {
    struct Case {
        uint32_t timeOfDay;
        uint32_t seconds;
    };
    for (const Case& c : {Case{23 * 3600 + 59 * 60 + 59, 86399}, Case{10 * 3600, 36000}, Case{0, 0},
                          Case{12 * 3600 + 34 * 60 + 56, 45296}}) {
        SCOPED_TRACE(c.timeOfDay);
        pc::Settings settings;
        settings.startTimeOfDay = c.timeOfDay;
        restart(settings);
        EXPECT_EQ(clockSeconds(), c.seconds);
    }
}

}  // namespace
