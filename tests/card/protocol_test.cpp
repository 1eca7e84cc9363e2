// Detection, the MIDI port reset, the free-memory query, set-up and restore,
// and how the protocol ends the program when the card misbehaves.
#include <deque>

#include "support/card_protocol_fixture.h"
#include "pc/machine.h"
#include "pc/pc.h"

namespace {

using Accesses = std::vector<PortAccess>;

class ProtocolTest : public CardProtocolTest {};

TEST_F(ProtocolTest, DetectionReadsBothVersionsAsPlainBytes) {
    EXPECT_EQ(run(detectCard), -1);
    EXPECT_EQ(cardInfo.PortBase, 0x330);
    const uint16_t hardware = maui::HardwareVersionBytes[0] | (maui::HardwareVersionBytes[1] << 8);
    const uint16_t firmware = maui::FirmwareVersionBytes[0] | (maui::FirmwareVersionBytes[1] << 8);
    EXPECT_EQ(cardInfo.hardwareVersion, hardware);
    EXPECT_EQ(cardInfo.firmwareVersion, firmware);
    EXPECT_EQ(takeTrace(), (Accesses{
                               writeOf(2, 0xCF),
                               readOf(2, maui::HardwareVersionBytes[0]),
                               readOf(2, maui::HardwareVersionBytes[1]),
                               writeOf(2, 0x9F),
                               readOf(2, maui::FirmwareVersionBytes[0]),
                               readOf(2, maui::FirmwareVersionBytes[1]),
                           }));
}

// Each base without a card costs one timed wait of 65,535 status reads
// before the next base is tried.
TEST_F(ProtocolTest, DetectionTriesTheBasesInOrder) {
    const uint16_t bases[8] = {0x210, 0x230, 0x260, 0x290, 0x300, 0x320, 0x330, 0x338};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(bases[i]);
        restart(pc::Settings{});
        maui::Settings settings;
        settings.base = bases[i];
        plug(settings);
        cardInfo.PortBase = 0;
        const uint64_t start = pc::clock();
        ASSERT_EQ(run(detectCard), -1);
        EXPECT_EQ(cardInfo.PortBase, bases[i]);
        EXPECT_EQ(cardInfo.hardwareVersion,
                  maui::HardwareVersionBytes[0] | (maui::HardwareVersionBytes[1] << 8));
        const Accesses trace = takeTrace();
        ASSERT_FALSE(trace.empty());
        const uint64_t failedReads = uint64_t(i) * 65535 * pc::PortAccessClocks;
        EXPECT_GE(trace.front().clock - start, failedReads);
        // The BIOS timer interrupt costs a few accesses of its own meanwhile.
        EXPECT_LT(trace.front().clock - start, failedReads + 200);
    }
}

TEST_F(ProtocolTest, NoCardIsAnOrderlyStop) {
    maui::Settings settings;
    settings.present = false;
    plug(settings);
    const int code = run(detectCard);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(console(), "\r\nProgram stopped:\r\n:Couldn't find Maui soundcard\r\n\r\n");
}

std::vector<uint8_t> silencingBytes() {
    std::vector<uint8_t> bytes;
    for (uint8_t ch = 0; ch < 16; ++ch) {
        for (uint8_t controller : {121, 123}) {
            bytes.push_back(0xB0 | ch);
            bytes.push_back(controller);
            bytes.push_back(0);
        }
    }
    return bytes;
}

TEST_F(ProtocolTest, MidiResetEntersUartModeAndSilencesEveryChannel) {
    EXPECT_EQ(run(midiReset), -1);
    EXPECT_EQ(view().mpuCommands, (std::vector<uint8_t>{0xFF, 0x3F}));
    EXPECT_TRUE(view().uartMode);
    EXPECT_EQ(view().midiBytes, silencingBytes());
}

TEST_F(ProtocolTest, MidiResetRetriesAfterAnUnacknowledgedReset) {
    plugWithFaults({"mpu-first-reset"});
    EXPECT_EQ(run(midiReset), -1);
    EXPECT_EQ(console(), "");
    const Accesses trace = takeTrace();
    ASSERT_GE(trace.size(), 5u);
    EXPECT_EQ(Accesses(trace.begin(), trace.begin() + 5),
              (Accesses{writeOf(1, 0xFF), writeOf(0, 0xFE), writeOf(1, 0xFF),
                        readOf(0, maui::MpuAcknowledge), writeOf(1, 0x3F)}));
    EXPECT_TRUE(view().uartMode);
    EXPECT_EQ(view().midiBytes, silencingBytes());
}

TEST_F(ProtocolTest, FreeMemoryIsCombinedFromSevenBitGroups) {
    for (uint32_t bytes : {8u << 20, 1234567u, 0x0ABCDEFu}) {
        SCOPED_TRACE(bytes);
        maui::Settings settings;
        settings.memoryBytes = bytes;
        plug(settings);
        ASSERT_EQ(run(readFreeMemory), -1);
        EXPECT_EQ(cardInfo.freeMemory, bytes);
        const Accesses trace = takeTrace();
        ASSERT_EQ(trace.size(), 5u);
        EXPECT_EQ(trace[0], writeOf(2, 0x85));
        for (int i = 1; i < 5; ++i) {
            EXPECT_EQ(trace[i], readOf(2, (bytes >> (7 * (i - 1))) & 0x7F));
        }
    }
}

struct Command {
    uint8_t command;
    std::vector<uint8_t> data;
    bool operator==(const Command& other) const {
        return command == other.command && data == other.data;
    }
};

void PrintTo(const Command& c, std::ostream* out) {
    *out << std::hex << unsigned(c.command) << " {";
    for (uint8_t b : c.data) *out << " " << unsigned(b);
    *out << " }" << std::dec;
}

std::vector<Command> commandsOf(const maui::CardView& view) {
    std::vector<Command> commands;
    for (const maui::HostCommandRecord& r : view.hostCommands) commands.push_back({r.command, r.data});
    return commands;
}

TEST_F(ProtocolTest, SetUpSavesProgramsAndVolumeAndPreparesEachChannel) {
    ASSERT_EQ(run(midiReset), -1);
    // A program change before the set-up shows in the reported words.
    midiWrite(0xC3);
    midiWrite(5);
    maui::clearTraffic(card());
    ASSERT_EQ(run(cardSetup), -1);

    std::vector<Command> expected = {{0xA6, {0, 0}}, {0xB6, {}}};
    for (uint8_t ch = 0; ch < 16; ++ch) {
        expected.push_back({0x9B, {ch}});
        if (ch == maui::DrumChannel) expected.push_back({0xA2, {ch}});
    }
    expected.push_back({0x92, {}});
    EXPECT_EQ(commandsOf(view()), expected);

    for (uint8_t ch = 0; ch < 16; ++ch) {
        SCOPED_TRACE(int(ch));
        const uint16_t word = ch == maui::DrumChannel ? 0x0101 : ch == 3 ? 0x0005 : 0x0000;
        EXPECT_EQ(cardInfo.savedPrograms[ch], word);
    }
    EXPECT_EQ(cardInfo.savedVolume, maui::PowerOnVolume);
}

TEST_F(ProtocolTest, RestoreGivesBackProgramsAndVolume) {
    struct Case {
        uint8_t channel;
        uint16_t word;
        std::vector<uint8_t> midi;  // empty: the special channel's release instead
    };
    const Case cases[] = {
        {0, 0x0000, {0xC0, 0x00}},
        {3, 0x0005, {0xC3, 0x05}},
        {5, 0x0101, {}},
        // Only bit 0 of the second byte counts, as bit 7 of the program.
        {8, 0x0285, {0xC8, 0x05}},
        {11, 0x0100, {0xCB, 0x80}},
        {15, 0x007F, {0xCF, 0x7F}},
    };
    for (uint8_t ch = 0; ch < 16; ++ch) cardInfo.savedPrograms[ch] = 0x0002;
    for (const Case& c : cases) cardInfo.savedPrograms[c.channel] = c.word;
    cardInfo.savedVolume = 90;
    ASSERT_EQ(run(midiReset), -1);
    maui::clearTraffic(card());
    takeTrace();

    ASSERT_EQ(run(cardRestore), -1);

    std::vector<uint8_t> midi;
    for (uint8_t ch = 0; ch < 16; ++ch) {
        const Case* c = nullptr;
        for (const Case& k : cases) {
            if (k.channel == ch) c = &k;
        }
        if (c == nullptr) {
            midi.insert(midi.end(), {uint8_t(0xC0 | ch), 0x02});
        } else {
            midi.insert(midi.end(), c->midi.begin(), c->midi.end());
        }
    }
    std::vector<uint8_t> written;
    for (const PortAccess& a : takeTrace()) {
        if (a.write && a.offset == 0) written.push_back(uint8_t(a.value));
    }
    EXPECT_EQ(written, midi);
    // VolumeWrite carries a single data byte here.
    EXPECT_EQ(commandsOf(view()), (std::vector<Command>{{0xB3, {9, 0}}, {0x89, {90}}}));
    EXPECT_EQ(view().masterVolume, 90);
}

TEST_F(ProtocolTest, ASlowCardIsWaitedFor) {
    plugWithFaults({"slow:1000"});
    EXPECT_EQ(run([] {
                  readFreeMemory();
                  eraseCardSample(8);
              }),
              -1);
    EXPECT_EQ(cardInfo.freeMemory, 8u << 20);
}

// Card faults and the message each one ends the program with.
TEST_F(ProtocolTest, CardFaultsEndTheProgram) {
    struct Case {
        const char* fault;
        void (*action)();
        const char* message;
        int number;
        bool fatal;
    };
    const Case cases[] = {
        {"silent:85", readFreeMemory, "Maui doesn't answer #3", 0, true},
        {"error:85:07", readFreeMemory, "Maui error: ", 7, true},
        {"error:85:00", readFreeMemory, "Maui error: ", 0, true},
        {"error:A6:03", cardSetup, "Maui error: ", 3, true},
        {"error:B6:7F", cardSetup, "Maui error: ", 127, true},
        {"silent:84", [] { eraseCardSample(8); }, "Maui doesn't answer #3", 0, true},
        {"error:86:04", [] { downloadPatch(0, 8); }, "Maui error: ", 4, true},
        {"error:89:05", cardRestore, "Maui error: ", 5, true},
        {"slow:70000", readFreeMemory, "Maui doesn't answer #3", 0, true},
        {"mpu-dead", midiReset, "Couldn't reset MPU", 0, true},
        // A card that does not answer the first version read is no card.
        {"silent:CF", detectCard, "Couldn't find Maui soundcard", 0, false},
        // One that stops after it has answered it does not hang the program.
        {"silent:9F", detectCard, "Maui doesn't answer #3", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        restart(pc::Settings{});
        resetProgramState();
        plugWithFaults({c.fault});
        expectAbort(run(c.action), c.message, c.number, c.fatal);
    }
}

// The host half of a card that answers from a script, for replies the
// virtual card never gives: each write to the host data port releases the
// next scripted reply.
class ScriptedHostPort : public pc::PortDevice {
public:
    static constexpr uint16_t Base = 0x330;
    std::deque<std::vector<uint8_t>> script;
    uint8_t midiStatus = 0x00;

    uint8_t readByte(uint16_t port) override {
        switch (port - Base) {
        case 1: return midiStatus;
        case 2: {
            if (pending_.empty()) return 0;
            const uint8_t b = pending_.front();
            pending_.pop_front();
            return b;
        }
        case 3: return pending_.empty() ? 0x20 : 0x22;
        default: return 0x80;
        }
    }
    void writeByte(uint16_t port, uint8_t) override {
        if (port - Base == 2 && !script.empty()) {
            pending_.assign(script.front().begin(), script.front().end());
            script.pop_front();
        }
    }

private:
    std::deque<uint8_t> pending_;
};

// The virtual card replaced by a port device of the test's own at its base.
template <typename Device>
class OwnPortTest : public CardProtocolTest {
protected:
    void SetUp() override {
        CardProtocolTest::SetUp();
        unplug();
        attach();
    }
    void TearDown() override {
        pc::unmapPorts(Device::Base, 8);
        CardProtocolTest::TearDown();
    }
    // Maps the port again, as on a machine just powered on.
    void attach() {
        pc::mapPorts(Device::Base, 8, &port);
        cardInfo.PortBase = Device::Base;
    }
    Device port;
};

using ScriptedReplyTest = OwnPortTest<ScriptedHostPort>;

TEST_F(ScriptedReplyTest, OnlyTheFirstReplyByteCanBeTheErrorMarker) {
    port.script = {{5, 0xFF, 0x10, 0}};
    EXPECT_EQ(run(readFreeMemory), -1);
    EXPECT_EQ(cardInfo.freeMemory, 5u + 0xFFu * 128 + 0x10u * 16384);
}

TEST_F(ScriptedReplyTest, AMissingErrorCodeIsReported) {
    port.script = {{0xFF}};
    expectAbort(run(readFreeMemory), "Maui doesn't answer #4", 0, true);
}

TEST_F(ScriptedReplyTest, AMidiPortThatStaysBusyEndsTheProgram) {
    port.midiStatus = 0x40;
    expectAbort(run([] { midiWrite(0x90); }), "Maui doesn't answer #3", 0, true);
}

// A card whose every status wait lasts an exact number of reads. Host side:
// the status reads 0x00 (busy) for a reply byte's busy reads, then 0x22
// while the byte waits, 0x20 when none does; each write to the host data port
// releases the next scripted reply. MIDI side: the status has bit 6 set for
// midiBusy reads; once a command is written, it has bit 7 (no byte) set for
// each byte's busy reads before that byte.
class PolledPort : public pc::PortDevice {
public:
    static constexpr uint16_t Base = 0x210;  // the first base detection tries
    struct Byte {
        uint32_t busyReads;
        uint8_t value;
    };
    uint32_t hostBusy = 0;  // busy reads before the first status shows
    std::deque<std::vector<Byte>> replies;
    uint32_t midiBusy = 0;
    std::deque<Byte> midiBytes;

    uint8_t readByte(uint16_t port) override {
        switch (port - Base) {
        case 0: {
            if (midiBytes.empty() || midiBytes.front().busyReads > 0) return 0;
            const uint8_t b = midiBytes.front().value;
            midiBytes.pop_front();
            return b;
        }
        case 1:
            if (midiBusy > 0) {
                --midiBusy;
                return 0xC0;
            }
            if (!commandWritten_ || midiBytes.empty()) return 0x80;
            if (midiBytes.front().busyReads > 0) {
                --midiBytes.front().busyReads;
                return 0x80;
            }
            return 0x00;
        case 2: {
            if (pending_.empty()) return 0;
            const uint8_t b = pending_.front().value;
            pending_.pop_front();
            hostBusy = pending_.empty() ? 0 : pending_.front().busyReads;
            return b;
        }
        case 3:
            if (hostBusy > 0) {
                --hostBusy;
                return 0x00;
            }
            return pending_.empty() ? 0x20 : 0x22;
        default: return 0xFF;
        }
    }
    void writeByte(uint16_t port, uint8_t) override {
        if (port - Base == 1) commandWritten_ = true;
        if (port - Base != 2 || replies.empty()) return;
        pending_.assign(replies.front().begin(), replies.front().end());
        replies.pop_front();
        hostBusy = pending_.empty() ? 0 : pending_.front().busyReads;
    }

private:
    std::deque<Byte> pending_;
    bool commandWritten_ = false;
};

using PollBoundTest = OwnPortTest<PolledPort>;

// A timed wait takes the status within its first 65,535 reads: after 65,534
// busy reads it is still in time, after 65,535 (the status first showing on
// read 65,536, when the counter has run out) it is too late.
TEST_F(PollBoundTest, TimedHostWaitsEndAtTheirBound) {
    struct Case {
        const char* name;
        void (*arrange)(PolledPort&, uint32_t busyReads);
        void (*action)();
        const char* inTimeMessage;  // null: the action returns
        int inTimeNumber;
        const char* lateMessage;
        bool lateFatal;
    };
    const Case cases[] = {
        {"reply byte",
         [](PolledPort& p, uint32_t busy) { p.replies = {{{busy, 5}, {0, 0}, {0, 0}, {0, 0}}}; },
         readFreeMemory, nullptr, 0, "Maui doesn't answer #3", true},
        {"error code after the error marker",
         [](PolledPort& p, uint32_t busy) { p.replies = {{{0, 0xFF}, {busy, 7}}}; },
         readFreeMemory, "Maui error: ", 7, "Maui doesn't answer #4", true},
        {"detection's wait for the idle status",
         [](PolledPort& p, uint32_t busy) {
             p.hostBusy = busy;
             p.replies = {{{0, 1}, {0, 2}}, {{0, 3}, {0, 4}}};
         },
         detectCard, nullptr, 0, "Couldn't find Maui soundcard", false},
        {"detection's wait for the version reply",
         [](PolledPort& p, uint32_t busy) { p.replies = {{{busy, 1}, {0, 2}}, {{0, 3}, {0, 4}}}; },
         detectCard, nullptr, 0, "Couldn't find Maui soundcard", false},
    };
    for (const Case& c : cases) {
        for (const uint32_t busy : {65534u, 65535u}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << busy << " busy reads");
            restart(pc::Settings{});
            resetProgramState();
            port = PolledPort{};
            attach();
            c.arrange(port, busy);
            const int code = run(c.action);
            if (busy == 65535) {
                expectAbort(code, c.lateMessage, 0, c.lateFatal);
            } else if (c.inTimeMessage) {
                expectAbort(code, c.inTimeMessage, c.inTimeNumber, true);
            } else {
                EXPECT_EQ(code, -1) << console();
                if (c.action == detectCard) {
                    EXPECT_EQ(cardInfo.PortBase, PolledPort::Base);
                    EXPECT_EQ(cardInfo.hardwareVersion, 0x0201);
                    EXPECT_EQ(cardInfo.firmwareVersion, 0x0403);
                } else {
                    EXPECT_EQ(cardInfo.freeMemory, 5u);
                }
            }
        }
    }
}

// The MPU command's two waits have the same bound. While it waits for the
// acknowledge only the polls that find no byte count: a byte other than 0xFE
// is dropped and the count goes on where it stood, so the polls before and
// after it add up against the one bound.
TEST_F(PollBoundTest, MidiCommandWaitsEndAtTheirBound) {
    using Bytes = std::deque<PolledPort::Byte>;
    const struct {
        const char* name;
        uint32_t midiBusy;
        Bytes bytes;
        uint8_t result;
    } cases[] = {
        {"busy port, in time", 65534, {{0, 0xFE}}, 0},
        {"busy port, too late", 65535, {{0, 0xFE}}, 0xFF},
        {"acknowledge in time", 0, {{65534, 0xFE}}, 0},
        {"acknowledge too late", 0, {{65535, 0xFE}}, 0xFF},
        {"stray byte, acknowledge in time", 0, {{40000, 0x42}, {25534, 0xFE}}, 0},
        {"stray byte, acknowledge too late", 0, {{40000, 0x42}, {25535, 0xFE}}, 0xFF},
        {"stray bytes cost no polls", 0, {{0, 0x3F}, {0, 0x80}, {0, 0x00}, {65534, 0xFE}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        port = PolledPort{};
        port.midiBusy = c.midiBusy;
        port.midiBytes = c.bytes;
        uint8_t result = 0x55;
        ASSERT_EQ(run([&] { result = midiCommand(0xFF); }), -1);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(console(), "");
    }
}

}  // namespace
