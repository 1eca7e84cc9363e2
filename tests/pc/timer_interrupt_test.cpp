// PIT channel 0, the PIC and where the timer interrupt is delivered.
#include <chrono>
#include <vector>

#include "pc/pc.h"
#include "support/machine_fixture.h"

namespace {

constexpr uint64_t BiosPeriod = 65536;
// Where the clock stands after the BIOS handler: its EOI is one port access.
constexpr uint64_t AfterBiosTick = BiosPeriod + pc::PortAccessClocks;

std::vector<uint64_t> entries;
int depth = 0;
int deepest = 0;

void recordAndAcknowledge() {
    entries.push_back(pc::clock());
    outPortByte(0x20, 0x20);
}

void recordWithoutAcknowledge() { entries.push_back(pc::clock()); }

// Spends longer than the fast period inside the handler.
void slowHandler() {
    deepest = std::max(deepest, ++depth);
    entries.push_back(pc::clock());
    for (int i = 0; i < 120; ++i) inPortByte(0x3DA);
    outPortByte(0x20, 0x20);
    --depth;
}

void setReload(uint16_t reload) {
    outPortByte(0x40, uint8_t(reload));
    outPortByte(0x40, uint8_t(reload >> 8));
}

class TimerInterruptTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        entries.clear();
        depth = deepest = 0;
    }
};

TEST_F(TimerInterruptTest, BiosHandlerCountsTicksAndAcknowledges) {
    for (int i = 1; i <= 3; ++i) {
        idle();
        EXPECT_EQ(pc::clock(), BiosPeriod * i + pc::PortAccessClocks);
        EXPECT_EQ(pc::biosTickCount(), uint32_t(i));
        EXPECT_FALSE(pc::timerInService());
    }
    EXPECT_EQ(pc::timerInterruptCount(), 3u);
}

TEST_F(TimerInterruptTest, InterruptsComeAtTheReloadRate) {
    setInterruptVector(8, recordAndAcknowledge);
    setReload(50);
    const uint64_t written = pc::clock();
    EXPECT_EQ(pc::pitReload(), 50);
    for (int i = 0; i < 5; ++i) idle();
    ASSERT_EQ(entries.size(), 5u);
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i], written + 50 * (i + 1));
}

TEST_F(TimerInterruptTest, CompleteReloadRestartsTheCount) {
    setInterruptVector(8, recordAndAcknowledge);
    pc::spend(30000);
    outPortByte(0x40, 0xE8);
    // Half a reload leaves the running period alone.
    EXPECT_EQ(pc::pitReload(), 0);
    outPortByte(0x40, 0x03);
    const uint64_t written = pc::clock();
    EXPECT_EQ(pc::pitReload(), 1000);
    idle();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], written + 1000);
}

TEST_F(TimerInterruptTest, ControlWordResetsTheByteOrder) {
    setInterruptVector(8, recordAndAcknowledge);
    outPortByte(0x40, 0x12);      // a stray low byte
    outPortByte(0x43, 0x36);      // channel 0, low then high, mode 3
    setReload(200);
    EXPECT_EQ(pc::pitReload(), 200);
}

TEST_F(TimerInterruptTest, MissingEndOfInterruptBlocksTheTimer) {
    setInterruptVector(8, recordWithoutAcknowledge);
    setReload(50);
    for (int i = 0; i < 20; ++i) idle();
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_TRUE(pc::timerInService());
    // The one request the PIC held is delivered right after the EOI.
    outPortByte(0x20, 0x20);
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(pc::timerInterruptCount(), 2u);
}

TEST_F(TimerInterruptTest, NothingIsDeliveredWhileDisabled) {
    setInterruptVector(8, recordAndAcknowledge);
    setReload(50);
    disableInterrupts();
    pc::spend(500);
    for (int i = 0; i < 10; ++i) inPortByte(0x3DA);
    idle();
    EXPECT_TRUE(entries.empty());
    const uint64_t enabledAt = pc::clock();
    enableInterrupts();
    // Ten periods passed, but the PIC held only one request.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], enabledAt);
}

TEST_F(TimerInterruptTest, MaskedTimerWaitsForItsUnmasking) {
    // Bit 0 of the PIC's mask holds IRQ 0 back; the other bits do not.
    setInterruptVector(8, recordAndAcknowledge);
    setReload(50);
    outPortByte(0x21, 0xFE);
    idle();
    EXPECT_EQ(entries.size(), 1u);
    outPortByte(0x21, 0x01);
    EXPECT_EQ(inPortByte(0x21), 0x01);
    pc::spend(500);
    idle();
    EXPECT_EQ(entries.size(), 1u);
    // Unmasking is a delivery point: the one request the PIC held comes
    // right after it, and then one every period.
    const uint64_t unmaskedAt = pc::clock() + pc::PortAccessClocks;
    outPortByte(0x21, 0x00);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1], unmaskedAt);
    idle();
    EXPECT_EQ(entries.size(), 3u);
}

TEST_F(TimerInterruptTest, HandlerIsNeverInterrupted) {
    setInterruptVector(8, slowHandler);
    setReload(50);
    for (int i = 0; i < 4; ++i) idle();
    EXPECT_EQ(deepest, 1);
    ASSERT_GE(entries.size(), 2u);
    // The request raised during the handler is taken right after its EOI.
    EXPECT_EQ(entries[1], entries[0] + 121);
}

TEST_F(TimerInterruptTest, SpendDeliversEachInterruptOnTheWay) {
    setInterruptVector(8, recordAndAcknowledge);
    setReload(100);
    const uint64_t written = pc::clock();
    pc::spend(1000);
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_EQ(entries[9], written + 1000);
}

TEST_F(TimerInterruptTest, PortAccessIsADeliveryPoint) {
    // Whatever the port: the VGA's status, an empty slot, the PIC.
    const struct {
        const char* what;
        void (*access)();
    } cases[] = {
        {"VGA status read", [] { inPortByte(0x3DA); }},
        {"empty slot read", [] { inPortByte(0x300); }},
        {"empty slot write", [] { outPortByte(0x300, 0); }},
        {"PIC mask write", [] { outPortByte(0x21, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restart(pc::Settings{});
        entries.clear();
        setInterruptVector(8, recordAndAcknowledge);
        setReload(10);
        const uint64_t written = pc::clock();
        for (int i = 0; i < 10; ++i) c.access();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0], written + 10);
    }
}

TEST_F(TimerInterruptTest, VectorsReadBackWhatWasSet) {
    const InterruptHandler bios = getInterruptVector(8);
    ASSERT_NE(bios, nullptr);
    setInterruptVector(8, recordAndAcknowledge);
    EXPECT_EQ(getInterruptVector(8), &recordAndAcknowledge);
    setInterruptVector(8, bios);
    idle();
    EXPECT_EQ(pc::biosTickCount(), 1u);
    EXPECT_TRUE(entries.empty());
}

// A device that takes its time over every write.
struct SlowDevice : pc::PortDevice {
    bool busy = false;
    bool interruptedWhileBusy = false;
    uint8_t readByte(uint16_t) override { return 0; }
    void writeByte(uint16_t, uint8_t) override {
        busy = true;
        pc::spend(200);
        busy = false;
    }
};

SlowDevice* slowDevice = nullptr;

void checkDeviceIdle() {
    if (slowDevice && slowDevice->busy) slowDevice->interruptedWhileBusy = true;
    recordAndAcknowledge();
}

TEST_F(TimerInterruptTest, DeviceAccessIsNotInterrupted) {
    SlowDevice device;
    slowDevice = &device;
    pc::mapPorts(0x300, 1, &device);
    setInterruptVector(8, checkDeviceIdle);
    setReload(50);
    const uint64_t before = pc::clock();
    outPortByte(0x300, 1);
    slowDevice = nullptr;
    EXPECT_FALSE(device.interruptedWhileBusy);
    // Four periods passed inside the device; the PIC held one request.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], before + pc::PortAccessClocks + 200);
}

// Idle inside a host event or a device access moves the clock on to the
// timer's edge but takes no interrupt there: it comes once the event or the
// access is over.
bool insideContext = false;
int takenInside = 0;

void countTakenInside() {
    if (insideContext) ++takenInside;
    recordAndAcknowledge();
}

struct IdlingDevice : pc::PortDevice {
    uint8_t readByte(uint16_t) override { return 0; }
    void writeByte(uint16_t, uint8_t) override {
        insideContext = true;
        idle();
        insideContext = false;
    }
};

TEST_F(TimerInterruptTest, IdleInsideAnEventOrAnAccessTakesNoInterrupt) {
    const struct {
        const char* what;
        void (*run)();
    } cases[] = {
        {"host event", [] {
             pc::at(pc::clock() + 10, [] {
                 insideContext = true;
                 idle();
                 insideContext = false;
             });
             idle();
         }},
        {"device access", [] {
             IdlingDevice device;
             pc::mapPorts(0x300, 1, &device);
             outPortByte(0x300, 0);
             pc::unmapPorts(0x300, 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restart(pc::Settings{});
        entries.clear();
        takenInside = 0;
        setInterruptVector(8, countTakenInside);
        setReload(50);
        const uint64_t edge = pc::clock() + 50;
        c.run();
        EXPECT_EQ(takenInside, 0);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_GE(entries[0], edge);
    }
}

// A handler that ends its interrupt, enables interrupts and idles twice,
// the first time it runs.
void idlingHandler() {
    deepest = std::max(deepest, ++depth);
    entries.push_back(pc::clock());
    outPortByte(0x20, 0x20);
    if (entries.size() == 1) {
        enableInterrupts();
        idle();
        idle();
    }
    --depth;
}

TEST_F(TimerInterruptTest, IdleInsideTheHandlerTakesNoInterrupt) {
    setInterruptVector(8, idlingHandler);
    setReload(50);
    idle();
    EXPECT_EQ(deepest, 1);
    ASSERT_EQ(entries.size(), 1u);
    // The request latched meanwhile comes at the next delivery point.
    const uint64_t after = pc::clock();
    idle();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1], after);
    EXPECT_EQ(deepest, 1);
}

class IdleTest : public MachineTest {};

TEST_F(IdleTest, JumpsToTheEarlierOfEventAndInterrupt) {
    std::vector<uint64_t> ran;
    pc::at(1000, [&] { ran.push_back(pc::clock()); });
    pc::at(100000, [&] { ran.push_back(pc::clock()); });
    idle();
    EXPECT_EQ(pc::clock(), 1000u);
    EXPECT_EQ(pc::timerInterruptCount(), 0u);
    idle();
    EXPECT_EQ(pc::clock(), AfterBiosTick);
    EXPECT_EQ(pc::timerInterruptCount(), 1u);
    idle();
    EXPECT_EQ(pc::clock(), 100000u);
    EXPECT_EQ(ran, (std::vector<uint64_t>{1000, 100000}));
}

TEST_F(IdleTest, PastEventRunsAtTheNextDeliveryPoint) {
    pc::spend(500);
    bool ran = false;
    pc::at(10, [&] { ran = true; });
    EXPECT_FALSE(ran);
    inPortByte(0x80);
    EXPECT_TRUE(ran);
}

TEST_F(IdleTest, HookIsCalledBeforeTheClockMoves) {
    std::vector<uint64_t> seen;
    pc::setIdleHook([&] { seen.push_back(pc::clock()); });
    idle();
    idle();
    EXPECT_EQ(seen, (std::vector<uint64_t>{0, AfterBiosTick}));
}

}  // namespace

namespace {

class LiveTest : public MachineTest {};

TEST_F(LiveTest, IdleHoldsTheClockToRealTime) {
    pc::Settings settings;
    settings.live = true;
    settings.liveLatencyMs = 5;
    // Real time counted from before the power on, which is where the machine
    // takes its own reference.
    const auto start = std::chrono::steady_clock::now();
    restart(settings);
    setReload(11932);  // 10 ms
    for (int i = 0; i < 5; ++i) idle();
    using Ms = std::chrono::duration<double, std::milli>;
    const double realMs = Ms(std::chrono::steady_clock::now() - start).count();
    const double virtualMs = double(pc::clock()) * 1000.0 / pc::ClockRate;
    EXPECT_GE(virtualMs, 50.0);
    // The clock may run ahead by the latency, no more.
    EXPECT_GE(realMs, virtualMs - 5.0);
}

}  // namespace
