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
