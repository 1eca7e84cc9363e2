// What one timer interrupt does with the byte at the head of the output
// queue, against a card whose status values the test sets.
#include <deque>

#include "card/card.h"
#include "driver/driver.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "support/machine_fixture.h"
#include "transport/transport.h"

namespace {

// One port access, with the port as an offset from the card's base, so that expected sequences can
// be written as short lists.
struct Access {
    bool write;
    uint16_t offset;
    uint8_t value;
    bool operator==(const Access& other) const {
        return write == other.write && offset == other.offset && value == other.value;
    }
};

// GoogleTest finds this by argument lookup and uses it in failure messages; a write of 0x90 to
// offset 0 prints as "w+0 90". The stream is set back to decimal for whatever is printed next.
void PrintTo(const Access& a, std::ostream* out) {
    *out << (a.write ? "w+" : "r+") << a.offset << " " << std::hex << unsigned(a.value) << std::dec;
}

// Records every access to its ports, status reads included.
class ScriptedCard : public pc::PortDevice {
public:
    static constexpr uint16_t Base = 0x330;
    uint8_t midiStatus = 0x00;
    uint8_t hostStatus = 0x20;
    std::deque<uint8_t> replies;
    std::vector<Access> log;

    uint8_t readByte(uint16_t port) override {
        const uint16_t offset = uint16_t(port - Base);
        // Ports without a scripted value read 0xFF, and so does the data port when no reply is
        // left.
        uint8_t value = 0xFF;
        if (offset == 1) value = midiStatus;
        if (offset == 3) value = hostStatus;
        if (offset == 2 && !replies.empty()) {
            // Reading takes the reply away, so what remains in replies shows how many bytes the
            // interrupt fetched. The status does not follow: it holds until the test changes it.
            value = replies.front();
            replies.pop_front();
        }
        log.push_back({false, offset, value});
        return value;
    }
    void writeByte(uint16_t port, uint8_t value) override {
        log.push_back({true, uint16_t(port - Base), value});
    }
};

// Runs the real timer interrupt against the scripted card. A test queues bytes, sets the status
// values, and then checks for each step() the exact port accesses, the read index and hostMode.
class DrainTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        resetProgramState();
        pc::mapPorts(ScriptedCard::Base, 8, &card);
        cardInfo.PortBase = ScriptedCard::Base;
        // The timer goes in last, so its first interrupt already finds the ports mapped and
        // PortBase set.
        installTimer();
    }
    void TearDown() override {
        // The interrupt has to stop before the ports it uses are unmapped.
        if (previousTimerHandler != nullptr) removeTimer();
        pc::unmapPorts(ScriptedCard::Base, 8);
        MachineTest::TearDown();
    }

    // Puts bytes behind the queue's write index as the producer would.
    void preload(std::initializer_list<uint8_t> bytes) {
        // With interrupts off, no byte is sent until the whole sequence is in place. The index is
        // eight bits wide and wraps from 255 to 0.
        disableInterrupts();
        for (uint8_t b : bytes) {
            outputQueue.bytes[outputQueue.writeIndex] = b;
            outputQueue.writeIndex = uint8_t(outputQueue.writeIndex + 1);
        }
        enableInterrupts();
    }

    // Exactly one timer interrupt; returns the card accesses it made.
    std::vector<Access> step() {
        // The log is emptied first, so accesses from earlier interrupts do not count. A changed
        // tickCount shows that the interrupt has run.
        card.log.clear();
        const uint32_t before = tickCount;
        while (tickCount == before) idle();
        return card.log;
    }

    ScriptedCard card;
};

using Accesses = std::vector<Access>;

// The marker 0xFF is a mode switch and not data: it is taken off the queue and uses up an
// interrupt without reaching the card.
TEST_F(DrainTest, MarkerInMidiModeTouchesNoPort) {
    preload({0xFF});
    EXPECT_EQ(step(), Accesses{});
    EXPECT_TRUE(hostMode);
    EXPECT_EQ(outputQueue.readIndex, 1);
}

TEST_F(DrainTest, MidiByteWaitsWhileThePortIsBusy) {
    preload({0x90});
    // Bit 6 is the one that means busy, and all three values have it set. 0xBF below has every bit
    // except that one, so the byte goes out.
    for (uint8_t busy : {0x40, 0xC0, 0xFF}) {
        card.midiStatus = busy;
        EXPECT_EQ(step(), (Accesses{{false, 1, busy}})) << int(busy);
        EXPECT_EQ(outputQueue.readIndex, 0);
    }
    card.midiStatus = 0xBF;
    EXPECT_EQ(step(), (Accesses{{false, 1, 0xBF}, {true, 0, 0x90}}));
    EXPECT_EQ(outputQueue.readIndex, 1);
}

TEST_F(DrainTest, HostByteGoesOnlyWhenTheStatusIsExactlyIdle) {
    preload({0xFF, 0x89});
    // This step consumes the marker, so 0x89 is at the head in host mode.
    step();
    // 0x22 means an unread reply is waiting; the others are not ready either.
    for (uint8_t status : {0x22, 0x21, 0x30, 0x00}) {
        card.hostStatus = status;
        EXPECT_EQ(step(), (Accesses{{false, 3, status}})) << int(status);
        EXPECT_EQ(outputQueue.readIndex, 1);
    }
    card.hostStatus = 0x20;
    EXPECT_EQ(step(), (Accesses{{false, 3, 0x20}, {true, 2, 0x89}}));
    EXPECT_EQ(outputQueue.readIndex, 2);
}

TEST_F(DrainTest, ClosingMarkerWaitsForTheReplyAndDropsOneByte) {
    preload({0xFF, 0x89, 0x10, 0xFF});
    // One interrupt takes one entry: the opening marker, 0x89, then 0x10. That leaves the closing
    // marker at index 3.
    for (int i = 0; i < 3; ++i) step();
    ASSERT_EQ(outputQueue.readIndex, 3);
    // At the closing marker the idle status 0x20 means that no reply has come yet, so the queue
    // stays where it is.
    for (uint8_t status : {0x20, 0x23}) {
        card.hostStatus = status;
        EXPECT_EQ(step(), (Accesses{{false, 3, status}}));
        EXPECT_TRUE(hostMode);
        EXPECT_EQ(outputQueue.readIndex, 3);
    }
    card.hostStatus = 0x22;
    card.replies = {0x00, 0x55};
    EXPECT_EQ(step(), (Accesses{{false, 3, 0x22}, {false, 2, 0x00}}));
    EXPECT_FALSE(hostMode);
    EXPECT_EQ(outputQueue.readIndex, 4);

    preload({0x90});
    EXPECT_EQ(step(), (Accesses{{false, 1, 0x00}, {true, 0, 0x90}}));
    // 0x55 is still unread, which proves that one byte was fetched for the reply and that the MIDI
    // byte did not touch the host port.
    EXPECT_EQ(card.replies.size(), 1u);
}

TEST_F(DrainTest, ErrorReplyIsReadWithItsCodeBeforeMidiGoesOn) {
    preload({0xFF, 0x83, 0x01, 0xFF, 0x90});
    for (int i = 0; i < 3; ++i) step();
    // The status stays at 0x22 for both reads, as if the error code were waiting right behind the
    // 0xFF.
    card.hostStatus = 0x22;
    card.replies = {0xFF, 0x07};
    EXPECT_EQ(step(), (Accesses{{false, 3, 0x22}, {false, 2, 0xFF}}));
    // A 0xFF reply announces a code, so the closing marker stays at the head and host mode goes on
    // for one more interrupt. Only the read of 0x07 releases both.
    EXPECT_TRUE(hostMode);
    EXPECT_EQ(outputQueue.readIndex, 3);
    EXPECT_EQ(step(), (Accesses{{false, 3, 0x22}, {false, 2, 0x07}}));
    EXPECT_FALSE(hostMode);
    EXPECT_EQ(outputQueue.readIndex, 4);
    card.hostStatus = 0x20;
    EXPECT_EQ(step(), (Accesses{{false, 1, 0x00}, {true, 0, 0x90}}));
}

}  // namespace
