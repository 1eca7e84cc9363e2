// The MPU-401's modes, the trace of port accesses and the card's faults.
#include <sstream>
#include <string>

#include "support/virtual_card_fixture.h"

namespace {

// The tests drive the card through its ports and check three things: the MPU-401's switch between
// intelligent and UART mode, the text trace of port accesses, and faults chosen by strings in the
// settings. The trace goes into a string stream, which is split into lines for comparison. Faults
// are handed over with a restart, so each fault test restarts the card before its first access.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

maui::Settings withFaults(std::vector<std::string> faults) {
    maui::Settings s;
    s.faults = std::move(faults);
    return s;
}

}  // namespace

using MpuTest = VirtualCardTest;

TEST_F(MpuTest, IntelligentModeAtPowerOnThenUart) {
    EXPECT_EQ(inPortByte(Base + 1), 0x80);  // ready, nothing to read
    // Intelligent mode: data bytes are no MIDI.
    outPortByte(Base, 0x90);
    // The 0x90 sent above changes no mode; it is also absent from midiBytes at the end of the
    // test, which holds just the three bytes sent in UART mode.
    EXPECT_FALSE(view().uartMode);
    EXPECT_EQ(mpuCommand(0xFF), 0xFE);
    EXPECT_EQ(mpuCommand(0x3F), 0xFE);
    EXPECT_TRUE(view().uartMode);
    midi({0x90, 60, 100});
    EXPECT_EQ(view().midiBytes, (std::vector<uint8_t>{0x90, 60, 100}));
    EXPECT_EQ(view().mpuCommands, (std::vector<uint8_t>{0xFF, 0x3F}));
}

TEST_F(MpuTest, ResetInUartModeReturnsWithoutAcknowledge) {
    enterUart();
    // Here -1 stands for no acknowledge, yet the reset has worked: the mode is already left. A
    // driver that gives up at this point would miss a card that is ready.
    EXPECT_EQ(mpuCommand(0xFF), -1);
    EXPECT_FALSE(view().uartMode);
    // The retried reset is acknowledged in intelligent mode.
    EXPECT_EQ(mpuCommand(0xFF), 0xFE);
}

TEST_F(MpuTest, StatusNeverShowsBusy) {
    enterUart();
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(inPortByte(Base + 1) & 0x40, 0);
        outPortByte(Base, 0xF8);
    }
}

using TraceTest = VirtualCardTest;

TEST_F(TraceTest, OneLinePerAccessWithoutStatusReads) {
    std::ostringstream out;
    card().setTrace(&out);
    std::vector<std::string> expected;
    // The stamp is taken straight after each access, before the next one can move the clock, and
    // must equal the clock written in the trace line.
    auto stamp = [] { return std::to_string(pc::clock()); };

    outPortByte(Base + 1, 0xFF);
    expected.push_back(stamp() + " w+1 FF");
    // This status read adds no line, while the data read after it does. The same holds for the
    // hostStatus calls below.
    inPortByte(Base + 1);
    inPortByte(Base);
    expected.push_back(stamp() + " r+0 FE");
    hostStatus();
    outPortByte(Base + 2, 0xCF);
    expected.push_back(stamp() + " w+2 CF");
    hostStatus();
    inPortByte(Base + 2);
    expected.push_back(stamp() + " r+2 01");
    inPortByte(Base + 2);
    expected.push_back(stamp() + " r+2 05");
    outPortByte(Base + 3, 0x7A);  // a write to the status port is still an access
    expected.push_back(stamp() + " w+3 7A");
    outPortWord(Base + 4, 0xA1B2);
    expected.push_back(stamp() + " w+4 A1B2");
    outPortWord(Base + 6, 0x000C);
    expected.push_back(stamp() + " w+6 000C");

    EXPECT_EQ(lines(out.str()), expected);
}

TEST_F(TraceTest, NoTraceAfterItIsTakenAway) {
    std::ostringstream out;
    card().setTrace(&out);
    outPortByte(Base + 2, 0x92);
    card().setTrace(nullptr);
    // This read comes after the stream is taken away, so the one line left is that of the 0x92
    // write.
    inPortByte(Base + 2);
    EXPECT_EQ(lines(out.str()).size(), 1u);
}

using FaultTest = VirtualCardTest;

TEST_F(FaultTest, KnownKinds) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Command bytes and error codes are hexadecimal: 0x is optional, a code may be one digit, and
    // 100 is too large for a byte. 7F is refused as a command, while the accepted ones all have
    // the top bit set. An error needs both parts, and a slow count must be a number that is not
    // negative.
    const Case cases[] = {
        {"mpu-first-reset", true}, {"mpu-dead", true},       {"silent:85", true},     {"silent:0x9f", true},
        {"error:92:07", true},     {"error:CF:0", true},     {"slow:0", true},        {"slow:12345", true},
        {"mpu", false},            {"silent:", false},       {"silent:7F", false},    {"silent:123", false},
        {"error:92", false},       {"error:92:", false},     {"error:92:100", false}, {"slow:-1", false},
        {"slow:x", false},         {"slow:", false},         {"", false},             {"loud:3", false},
    };
    for (const Case& c : cases) EXPECT_EQ(maui::validFault(c.text), c.valid) << c.text;
}

TEST_F(FaultTest, MpuIgnoresOnlyTheFirstReset) {
    restart(withFaults({"mpu-first-reset"}));
    EXPECT_EQ(mpuCommand(0xFF), -1);
    EXPECT_EQ(mpuCommand(0xFF), 0xFE);
    EXPECT_EQ(mpuCommand(0x3F), 0xFE);
}

TEST_F(FaultTest, DeadMpuAcknowledgesNothing) {
    restart(withFaults({"mpu-dead"}));
    EXPECT_EQ(mpuCommand(0xFF), -1);
    EXPECT_EQ(mpuCommand(0xFF), -1);
    EXPECT_EQ(mpuCommand(0x3F), -1);
}

TEST_F(FaultTest, SilentCommandIsTakenButNeverAnswered) {
    restart(withFaults({"silent:85"}));
    hostByte(0x85);
    // A silent command is still logged as complete, with answered left false. That tells a reply
    // held back from a command that never fully arrived.
    EXPECT_FALSE(waitHost(0x22, 100000));
    EXPECT_TRUE(view().hostCommands.back().complete);
    EXPECT_FALSE(view().hostCommands.back().answered);
    // Other commands still answer.
    EXPECT_EQ(hostCall(0x92, {}, 1), std::vector<uint8_t>{127});
}

TEST_F(FaultTest, SilentVolumeWriteStillTakesEffect) {
    restart(withFaults({"silent:89"}));
    hostByte(0x89);
    hostByte(90);
    EXPECT_FALSE(waitHost(0x22, 1000));
    EXPECT_EQ(view().masterVolume, 90);
}

TEST_F(FaultTest, ErrorCommandAnswersWithTheCode) {
    // A code of 0 is still an error: the reply is 0xFF followed by 0x00. Command 0x9F has no fault
    // set and gives its usual reply.
    restart(withFaults({"error:92:07", "error:84:0"}));
    EXPECT_EQ(hostCall(0x92, {}, 2), (std::vector<uint8_t>{0xFF, 0x07}));
    EXPECT_EQ(hostCall(0x84, groups(8, 2), 2), (std::vector<uint8_t>{0xFF, 0x00}));
    EXPECT_EQ(hostCall(0x9F, {}, 2), (std::vector<uint8_t>{2, 10}));
}

TEST_F(FaultTest, SlowStatusHoldsBackEveryChange) {
    restart(withFaults({"slow:5"}));
    // Counts the status reads that show neither 0x20 (idle) nor 0x22 (a reply byte waits). The
    // read that ends the loop is not counted, and the limit of 1000 stops a status that never
    // settles from hanging the test.
    auto busyReads = [this] {
        int n = 0;
        uint8_t s;
        while ((s = hostStatus()) != 0x20 && s != 0x22 && n < 1000) ++n;
        return n;
    };
    EXPECT_EQ(busyReads(), 0);  // nothing has changed since power on
    // The reply to 0xCF has two bytes, so the status changes three times: first byte ready, second
    // byte ready, idle again. Each change costs five busy reads before the new value shows.
    outPortByte(Base + 2, 0xCF);
    EXPECT_EQ(busyReads(), 5);
    EXPECT_EQ(hostStatus(), 0x22);
    inPortByte(Base + 2);
    EXPECT_EQ(busyReads(), 5);
    EXPECT_EQ(hostStatus(), 0x22);
    inPortByte(Base + 2);
    EXPECT_EQ(busyReads(), 5);
    EXPECT_EQ(hostStatus(), 0x20);
}

TEST_F(FaultTest, SlowCardStillTakesBothVolumeWriteForms) {
    restart(withFaults({"slow:100"}));
    // The volume is written with two data groups and then with one. Both must give a single 0 as
    // reply and take effect, even though each status change is held back for 100 reads.
    EXPECT_EQ(hostCall(0x89, groups(80, 2), 1), std::vector<uint8_t>{0});
    EXPECT_EQ(view().masterVolume, 80);
    EXPECT_EQ(hostCall(0x89, groups(70, 1), 1), std::vector<uint8_t>{0});
    EXPECT_EQ(view().masterVolume, 70);
}
