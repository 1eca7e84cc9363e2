// The BIOS keyboard buffer, scripted keys and the read without echo.
#include "pc/pc.h"
#include "support/machine_fixture.h"

namespace {

constexpr uint8_t Esc = 27;

class KeyboardTest : public MachineTest {};

TEST_F(KeyboardTest, ScriptedKeyAppearsAtItsClock) {
    pc::scheduleKey(5000, 'a', 0x1E);
    EXPECT_FALSE(keyWaiting());
    pc::spend(4999);
    EXPECT_FALSE(keyWaiting());
    pc::spend(1);
    EXPECT_TRUE(keyWaiting());
    EXPECT_EQ(readKeyNoEcho(), 'a');
    EXPECT_FALSE(keyWaiting());
}

TEST_F(KeyboardTest, ReadWaitsForTheNextScriptedKey) {
    pc::scheduleKey(200000, 'n', 0x31);
    EXPECT_EQ(readKeyNoEcho(), 'n');
    EXPECT_EQ(pc::clock(), 200000u);
    // The timer kept running while the read waited.
    EXPECT_EQ(pc::biosTickCount(), 3u);
}

TEST_F(KeyboardTest, ExtendedKeyReadsAsZeroThenScanCode) {
    pc::pushKey(0, 0x3B);  // F1
    pc::pushKey('x', 0x2D);
    EXPECT_EQ(readKeyNoEcho(), 0);
    EXPECT_TRUE(keyWaiting());
    EXPECT_EQ(readKeyNoEcho(), 0x3B);
    EXPECT_EQ(readKeyNoEcho(), 'x');
}

TEST_F(KeyboardTest, KeysOfOneClockKeepTheirOrder) {
    pc::scheduleKey(10, 'a', 0);
    pc::scheduleKey(10, 'b', 0);
    pc::scheduleKey(5, 'c', 0);
    EXPECT_EQ(readKeyNoEcho(), 'c');
    EXPECT_EQ(readKeyNoEcho(), 'a');
    EXPECT_EQ(readKeyNoEcho(), 'b');
}

TEST_F(KeyboardTest, ExhaustedScriptGivesEscAtOnce) {
    pc::scheduleKey(100, 'p', 0x19);
    EXPECT_EQ(readKeyNoEcho(), 'p');
    const uint64_t before = pc::clock();
    EXPECT_EQ(readKeyNoEcho(), Esc);
    EXPECT_EQ(readKeyNoEcho(), Esc);
    EXPECT_EQ(pc::clock(), before);
    EXPECT_FALSE(keyWaiting());
}

TEST_F(KeyboardTest, KeysFromHostBlockUntilOneIsPushed) {
    pc::setKeysFromHost(true);
    pc::at(300000, [] { pc::pushKey('q', 0x10); });
    EXPECT_EQ(readKeyNoEcho(), 'q');
    EXPECT_EQ(pc::clock(), 300000u);
}

TEST_F(KeyboardTest, FullBufferDropsFurtherKeys) {
    for (int i = 0; i < 20; ++i) pc::pushKey(uint8_t('a' + i), 0);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(readKeyNoEcho(), 'a' + i);
    EXPECT_EQ(readKeyNoEcho(), Esc);
}

// A stop request types Esc where there is room, and keeps offering one
// until the program has read an Esc with nothing typed after it.
TEST_F(KeyboardTest, StopRequestReachesTheProgramHoweverFullTheBuffer) {
    struct Case {
        const char* name;
        int keysBefore;   // typed before the request
        int keysAfter;    // typed after it
        std::string reads;  // what the program reads, Esc as '!'
    };
    const Case cases[] = {
        {"empty buffer", 0, 0, "!"},
        {"room after two keys", 2, 0, "ab!"},
        {"full buffer", 15, 0, "abcdefghijklmno!"},
        {"more keys than room", 20, 0, "abcdefghijklmno!"},
        // A key typed after the Esc would override it within one tick: the
        // Esc is offered again behind it.
        {"a key after the Esc", 0, 1, "!a!"},
        {"full buffer, then keys", 15, 3, "abcdefghijklmno!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart({});
        for (int i = 0; i < c.keysBefore; ++i) pc::pushKey(uint8_t('a' + i), 0);
        pc::requestStop();
        for (int i = 0; i < c.keysAfter; ++i) pc::pushKey(uint8_t('a' + i), 0);
        EXPECT_TRUE(pc::stopRequested());
        pc::setKeysFromHost(true);  // an empty buffer would read as Esc otherwise
        std::string reads;
        while (keyWaiting()) {
            const uint8_t key = readKeyNoEcho();
            reads += key == Esc ? '!' : char(key);
        }
        EXPECT_EQ(reads, c.reads);
        EXPECT_FALSE(pc::stopRequested());
    }
}

TEST_F(KeyboardTest, KeyPollsAreCountedFromTheFirst) {
    EXPECT_EQ(pc::keyPolls().count, 0u);
    pc::spend(1234);
    keyWaiting();
    pc::spend(100);
    keyWaiting();
    readKeyNoEcho();  // a read is not a poll
    pc::spend(10);
    keyWaiting();
    EXPECT_EQ(pc::keyPolls().count, 3u);
    EXPECT_EQ(pc::keyPolls().firstClock, 1234u);
    EXPECT_EQ(pc::keyPolls().secondClock, 1334u);
    EXPECT_EQ(pc::keyPolls().lastClock, 1344u);
}

}  // namespace
