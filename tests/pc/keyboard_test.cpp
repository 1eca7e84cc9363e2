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

}  // namespace
