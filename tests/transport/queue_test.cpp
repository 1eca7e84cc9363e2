// The producer side of the output queue and the byte stream through the
// timer interrupt into the virtual card.
#include "support/card_protocol_fixture.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "transport/transport.h"

namespace {

class QueueTest : public CardProtocolTest {
protected:
    void TearDown() override {
        if (previousTimerHandler != nullptr) removeTimer();
        CardProtocolTest::TearDown();
    }

    std::vector<uint8_t> queued() const {
        std::vector<uint8_t> bytes;
        for (uint8_t i = outputQueue.readIndex; i != outputQueue.writeIndex; ++i) {
            bytes.push_back(outputQueue.bytes[i]);
        }
        return bytes;
    }

    // Lets the interrupt empty the queue; false if it has not within a
    // virtual second.
    bool drain() {
        const uint64_t limit = pc::clock() + pc::ClockRate;
        while (outputQueue.readIndex != outputQueue.writeIndex) {
            if (pc::clock() > limit) return false;
            idle();
        }
        return true;
    }
};

TEST_F(QueueTest, ValuesGoAsSevenBitGroupsLowFirst) {
    struct Case {
        const char* name;
        void (*queue)();
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"14-bit 0x3FFF", [] { queueValue14(0x3FFF); }, {0x7F, 0x7F}},
        {"14-bit 300", [] { queueValue14(300); }, {0x2C, 0x02}},
        {"14-bit drops bit 14", [] { queueValue14(0x4005); }, {0x05, 0x00}},
        {"21-bit -1", [] { queueValue21(-1); }, {0x7F, 0x7F, 0x7F}},
        {"21-bit -3103", [] { queueValue21(-3103); }, {0x61, 0x67, 0x7F}},
        {"21-bit 29494", [] { queueValue21(29494); }, {0x36, 0x66, 0x01}},
        {"28-bit 0x0FFFFFFF", [] { queueValue28(0x0FFFFFFF); }, {0x7F, 0x7F, 0x7F, 0x7F}},
        {"28-bit drops the top nibble", [] { queueValue28(0x12345678); }, {0x78, 0x2C, 0x51, 0x11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        outputQueue.readIndex = outputQueue.writeIndex;
        ASSERT_EQ(run(c.queue), -1);
        EXPECT_EQ(queued(), c.bytes);
    }
}

TEST_F(QueueTest, DataByteFFIsAFatalFaultAfterItIsPlaced) {
    queueSwitchMarker();
    ASSERT_EQ(queued(), (std::vector<uint8_t>{0xFF}));
    expectAbort(run([] { queueByte(0xFF); }), "Das darf nicht sein !", 0, true);
    EXPECT_EQ(queued(), (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST_F(QueueTest, FullQueueWaitsForTheInterruptToSendAByte) {
    ASSERT_EQ(run(midiReset), -1);
    maui::clearTraffic(card());
    // No card at this base: its MIDI status reads 0xFF, busy for ever.
    cardInfo.PortBase = 0x200;
    installTimer();
    for (int i = 0; i < 255; ++i) queueByte(uint8_t(0x10 + i % 0x60));
    EXPECT_EQ(outputQueue.writeIndex, 255);
    EXPECT_EQ(outputQueue.readIndex, 0);

    const uint64_t release = pc::clock() + 5000;
    pc::at(release, [] { cardInfo.PortBase = 0x330; });
    queueByte(0x7E);
    EXPECT_GE(pc::clock(), release);
    EXPECT_EQ(outputQueue.readIndex, 1);
    EXPECT_EQ(outputQueue.writeIndex, 0);
    EXPECT_EQ(view().midiBytes, (std::vector<uint8_t>{0x10}));
}

void queueVolume(uint16_t value) {
    queueSwitchMarker();
    queueByte(VolumeWrite);
    queueValue14(value);
    queueSwitchMarker();
}

TEST_F(QueueTest, QueuedVolumeWriteCarriesTwoGroupsAndMidiFollows) {
    ASSERT_EQ(run(midiReset), -1);
    maui::clearTraffic(card());
    installTimer();
    queueVolume(100);
    for (uint8_t b : {0x90, 0x40, 0x64}) queueByte(b);
    ASSERT_TRUE(drain());
    ASSERT_EQ(view().hostCommands.size(), 1u);
    EXPECT_EQ(view().hostCommands[0].command, VolumeWrite);
    EXPECT_EQ(view().hostCommands[0].data, (std::vector<uint8_t>{100, 0}));
    EXPECT_TRUE(view().hostCommands[0].answered);
    EXPECT_EQ(view().masterVolume, 100);
    EXPECT_EQ(view().midiBytes, (std::vector<uint8_t>{0x90, 0x40, 0x64}));
    EXPECT_FALSE(hostMode);
}

// A sample-offset copy: 33 bytes for the host port between the markers.
void queueAlias() {
    queueSwitchMarker();
    queueByte(SampleAliasWrite);
    queueValue14(40);
    queueValue14(8);
    for (int i = 0; i < 4; ++i) queueValue28(uint32_t(i) * 160);
    queueValue21(13110);
    queueValue14(2);
    queueSwitchMarker();
}

TEST_F(QueueTest, ErrorReplyToAQueuedCommandDoesNotStallTheStream) {
    plugWithFaults({"error:83:05"});
    ASSERT_EQ(run(midiReset), -1);
    maui::clearTraffic(card());
    installTimer();
    queueAlias();
    queueVolume(90);
    for (uint8_t b : {0x90, 0x40, 0x64}) queueByte(b);
    ASSERT_TRUE(drain());

    ASSERT_EQ(view().hostCommands.size(), 2u);
    EXPECT_TRUE(view().hostCommands[0].error);
    EXPECT_TRUE(view().hostCommands[1].answered);
    EXPECT_EQ(view().masterVolume, 90);
    EXPECT_EQ(view().midiBytes, (std::vector<uint8_t>{0x90, 0x40, 0x64}));
    EXPECT_FALSE(hostMode);
}

// A card that takes a queued command and never answers it holds the closing
// marker at the head of the queue. Either of the producer's waits then ends
// the program one stall bound after the last byte left, and the abort path,
// after its short wait for the command in progress, restores the card.
TEST_F(QueueTest, SilentCardEndsTheProducersWaits) {
    struct Case {
        const char* name;
        void (*wait)();
    };
    const Case cases[] = {
        {"full queue", [] {
             for (int i = 0; i < 256; ++i) queueByte(0x10);
         }},
        {"drain", waitQueueEmpty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart(pc::Settings{});
        resetProgramState();
        plugWithFaults({"silent:83"});
        ASSERT_EQ(run(midiReset), -1);
        takeTrace();
        installTimer();
        queueAlias();
        // A run that never ends is cut off here.
        pc::at(pc::clock() + 10 * pc::ClockRate, [] { throw pc::ProgramExit{-2}; });
        expectAbort(run(c.wait), "Maui doesn't answer #3", 0, true);
        EXPECT_EQ(previousTimerHandler, nullptr);

        // The alias command's bytes, then the restore's program changes.
        const std::vector<PortAccess> trace = takeTrace();
        size_t restore = 0;
        while (restore < trace.size() && !(trace[restore].write && trace[restore].offset == 0)) ++restore;
        ASSERT_GT(restore, 0u);
        ASSERT_LT(restore, trace.size());
        const PortAccess& lastSent = trace[restore - 1];
        EXPECT_TRUE(lastSent.write && lastSent.offset == 2) << "the alias command's last byte";
        EXPECT_EQ(trace[restore].value, 0xC0);
        // 65,535 interrupts without a byte leaving the queue, then the abort
        // path's 4,096 for the command in progress; an interrupt every 50
        // timer clocks.
        const uint64_t stalled = trace[restore].clock - lastSent.clock;
        const uint64_t bound = 65535 + 4096;
        EXPECT_GE(stalled, bound * 50);
        EXPECT_LE(stalled, (bound + 2) * 50);

        ASSERT_FALSE(view().hostCommands.empty());
        EXPECT_EQ(view().hostCommands.back().command, VolumeWrite) << "the restore ran";
        EXPECT_TRUE(view().hostCommands.back().answered);
    }
}

// The bound is on a queue that stands still, not on the length of a wait: a
// card that takes each host byte only after thousands of polls keeps the
// drain waiting longer than the bound, and the wait still ends normally.
TEST_F(QueueTest, SlowButMovingQueueIsWaitedFor) {
    plugWithFaults({"slow:3000"});
    ASSERT_EQ(run(midiReset), -1);
    maui::clearTraffic(card());
    installTimer();
    queueAlias();
    queueByte(0x90);
    const uint32_t start = tickCount;
    ASSERT_EQ(run(waitQueueEmpty), -1);
    EXPECT_GT(tickCount - start, 65535u);
    ASSERT_EQ(view().hostCommands.size(), 1u);
    EXPECT_TRUE(view().hostCommands[0].answered);
    EXPECT_FALSE(view().hostCommands[0].error);
    EXPECT_EQ(view().midiBytes, (std::vector<uint8_t>{0x90}));
}

// The bound counts interrupts in which the queue stood still: a MIDI port
// that stays busy (no card at the base the interrupt writes to) for 65,530
// interrupts is waited for; one that stays busy for 65,540 ends the drain
// 65,535 interrupts after it began, one interrupt every 50 timer clocks.
TEST_F(QueueTest, DrainWaitsUpToTheStallBound) {
    const struct {
        uint64_t busyInterrupts;
        bool ends;
    } cases[] = {{65530, false}, {65540, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.busyInterrupts);
        restart(pc::Settings{});
        resetProgramState();
        plug(maui::Settings{});
        ASSERT_EQ(run(midiReset), -1);
        maui::clearTraffic(card());
        installTimer();
        cardInfo.PortBase = 0x200;
        queueByte(0x7E);
        const uint64_t start = pc::clock();
        pc::at(start + c.busyInterrupts * 50, [] { cardInfo.PortBase = 0x330; });
        uint64_t ended = 0;
        const int code = run([&] {
            waitQueueEmpty();
            ended = pc::clock();
        });
        if (c.ends) {
            expectAbort(code, "Maui doesn't answer #3", 0, true);
            ASSERT_FALSE(view().midiBytes.empty());
            EXPECT_EQ(view().midiBytes[0], 0xC0) << "the restore's program changes, not the queued byte";
        } else {
            EXPECT_EQ(code, -1);
            EXPECT_GE(ended - start, c.busyInterrupts * 50);
            EXPECT_EQ(view().midiBytes, (std::vector<uint8_t>{0x7E}));
        }
    }
}

}  // namespace
