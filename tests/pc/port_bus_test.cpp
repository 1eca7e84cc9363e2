// The port bus: devices, the empty slot and the cost of an access.
#include <functional>
#include <vector>

#include "pc/pc.h"
#include "support/machine_fixture.h"

namespace {

struct Recorder : pc::PortDevice {
    std::vector<std::pair<uint16_t, int>> writes;
    uint8_t readByte(uint16_t port) override { return uint8_t(port & 0xFF); }
    void writeByte(uint16_t port, uint8_t value) override { writes.emplace_back(port, value); }
};

class PortBusTest : public MachineTest {};

TEST_F(PortBusTest, EmptySlotReadsAllOnes) {
    EXPECT_EQ(inPortByte(0x330), 0xFF);
    EXPECT_EQ(inPortWord(0x334), 0xFFFF);
    outPortByte(0x330, 0x12);
    EXPECT_EQ(inPortByte(0x330), 0xFF);
}

TEST_F(PortBusTest, MappedDeviceSeesItsPorts) {
    Recorder card;
    pc::mapPorts(0x330, 8, &card);
    EXPECT_EQ(inPortByte(0x333), 0x33);
    // Word accesses default to two bytes, low byte first.
    EXPECT_EQ(inPortWord(0x334), 0x3534);
    outPortWord(0x336, 0xBEEF);
    EXPECT_EQ(card.writes, (std::vector<std::pair<uint16_t, int>>{{0x336, 0xEF}, {0x337, 0xBE}}));
    pc::unmapPorts(0x330, 8);
    EXPECT_EQ(inPortByte(0x333), 0xFF);
    EXPECT_EQ(inPortByte(0x338), 0xFF);
}

TEST_F(PortBusTest, DeviceMappedOverThePCsOwnPortsTakesTheirAccesses) {
    // The VGA's input status and the PIC's command port, as the timer
    // interrupt uses them, once another device holds them.
    Recorder other;
    pc::mapPorts(0x3DA, 1, &other);
    pc::mapPorts(0x20, 1, &other);
    EXPECT_EQ(inPortByte(0x3DA), 0xDA);
    outPortByte(0x20, 0x20);
    EXPECT_EQ(other.writes, (std::vector<std::pair<uint16_t, int>>{{0x20, 0x20}}));
    pc::unmapPorts(0x3DA, 1);
    pc::unmapPorts(0x20, 1);
    EXPECT_EQ(inPortByte(0x3DA), 0xFF);
    outPortByte(0x20, 0x20);
    EXPECT_EQ(other.writes.size(), 1u);
}

TEST_F(PortBusTest, DevicesComeAndGoWithoutRunningOutOfRoom) {
    // Far more devices over time than the bus holds at once: each takes a
    // port from the one before, or a port of its own, and gives it back.
    struct Fixed : pc::PortDevice {
        uint8_t value = 0;
        uint8_t readByte(uint16_t) override { return value; }
        void writeByte(uint16_t, uint8_t) override {}
    };
    std::vector<Fixed> devices(600);
    for (size_t i = 0; i < devices.size(); ++i) {
        devices[i].value = uint8_t(i);
        const uint16_t own = uint16_t(0x1000 + i);
        pc::mapPorts(0x300, 1, &devices[i]);
        pc::mapPorts(own, 1, &devices[i]);
        ASSERT_EQ(inPortByte(0x300), uint8_t(i)) << i;
        ASSERT_EQ(inPortByte(own), uint8_t(i)) << i;
        pc::unmapPorts(own, 1);
        ASSERT_EQ(inPortByte(own), 0xFF) << i;
    }
    // The PC's own devices kept their ports all along.
    EXPECT_EQ(pc::pitReload(), 0);
    outPortByte(0x43, 0x34);
    outPortByte(0x40, 0x00);
    outPortByte(0x40, 0x10);
    EXPECT_EQ(pc::pitReload(), 0x1000);
}

std::vector<uint64_t> handlerClocks;
void recordTick() {
    handlerClocks.push_back(pc::clock());
    outPortByte(0x20, 0x20);
}

TEST_F(PortBusTest, StringOutputIsInterruptedBetweenWords) {
    // The same string output to a device that takes word runs and to one
    // that takes one word at a time, with the timer due every 7 clocks:
    // each word costs one bus cycle, and an interrupt that falls due comes
    // right after the word at whose end it is due, its handler's one access
    // (the end of interrupt) costing a cycle too.
    struct Words : pc::PortDevice {
        bool runs = false;
        std::vector<std::pair<uint64_t, uint16_t>> seen;  // completion clock, word
        uint8_t readByte(uint16_t) override { return 0; }
        void writeByte(uint16_t, uint8_t) override {}
        void writeWord(uint16_t, uint16_t value) override { seen.emplace_back(pc::clock(), value); }
        bool writeWordRun(uint16_t, const uint16_t* words, size_t count) override {
            if (!runs) return false;
            for (size_t k = 0; k < count; ++k) seen.emplace_back(pc::clock() + k * pc::PortAccessClocks, words[k]);
            return true;
        }
    };
    std::vector<uint16_t> words(300);
    for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(i * 977);
    for (bool runs : {false, true}) {
        SCOPED_TRACE(runs ? "word runs" : "one word at a time");
        pc::powerOn(pc::Settings{});
        handlerClocks.clear();
        Words device;
        device.runs = runs;
        pc::mapPorts(0x300, 2, &device);
        setInterruptVector(8, recordTick);
        outPortByte(0x40, 7);
        outPortByte(0x40, 0);
        const uint64_t start = pc::clock();
        outPortWords(0x300, words.data(), uint16_t(words.size()));

        uint64_t clock = start, edge = start + 7;
        std::vector<std::pair<uint64_t, uint16_t>> expected;
        std::vector<uint64_t> ticks;
        for (uint16_t w : words) {
            clock += pc::PortAccessClocks;
            expected.emplace_back(clock, w);
            if (clock >= edge) {
                ticks.push_back(clock);
                clock += pc::PortAccessClocks;
                edge += 7;
            }
        }
        EXPECT_EQ(device.seen, expected);
        EXPECT_EQ(handlerClocks, ticks);
        EXPECT_EQ(pc::clock(), clock);
        pc::unmapPorts(0x300, 2);
    }
}

TEST_F(PortBusTest, EveryAccessCostsOneBusCycle) {
    const uint16_t words[5] = {1, 2, 3, 4, 5};
    struct Case {
        const char* what;
        std::function<void()> access;
        uint64_t accesses;
    };
    const Case cases[] = {
        {"in byte", [] { inPortByte(0x300); }, 1},
        {"out byte", [] { outPortByte(0x300, 0); }, 1},
        {"in word", [] { inPortWord(0x300); }, 1},
        {"out word", [] { outPortWord(0x300, 0); }, 1},
        {"out words", [&] { outPortWords(0x300, words, 5); }, 5},
        {"no words", [&] { outPortWords(0x300, words, 0); }, 0},
    };
    for (const Case& c : cases) {
        const uint64_t before = pc::clock();
        c.access();
        EXPECT_EQ(pc::clock() - before, c.accesses * pc::PortAccessClocks) << c.what;
    }
}

}  // namespace
