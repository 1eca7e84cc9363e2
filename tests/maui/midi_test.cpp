// The MIDI parser and what each channel keeps.
#include "support/virtual_card_fixture.h"

// The tests feed raw MIDI bytes to the card's data port and then read back, through the card's
// view, the state each of the sixteen channels holds. SetUp switches the interface to UART mode
// once the base fixture is up, because data bytes are parsed as MIDI only in that mode.
class MidiTest : public VirtualCardTest {
protected:
    void SetUp() override {
        VirtualCardTest::SetUp();
        enterUart();
    }
    const maui::ChannelView& channel(int c) { return view().channels[size_t(c)]; }
};

TEST_F(MidiTest, PowerOnChannelState) {
    for (int c = 0; c < 16; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(channel(c).program, 0);
        EXPECT_EQ(channel(c).controllers[7], 100);
        EXPECT_EQ(channel(c).controllers[10], 64);
        EXPECT_EQ(channel(c).bend, 8192);
        EXPECT_TRUE(channel(c).soundingKeys.none());
        EXPECT_EQ(channel(c).drums, c == 9);
    }
}

TEST_F(MidiTest, ChannelMessages) {
    // Bend data comes low seven bits first: 0x05 then 0x50 give 5 + 80 * 128 = 10245, against a
    // centre of 8192.
    midi({0xC2, 17, 0xB2, 7, 90, 0xB2, 10, 3, 0xE2, 0x05, 0x50, 0x92, 60, 100, 0x92, 64, 1});
    EXPECT_EQ(channel(2).program, 17);
    EXPECT_EQ(channel(2).controllers[7], 90);
    EXPECT_EQ(channel(2).controllers[10], 3);
    EXPECT_EQ(channel(2).bend, 0x05 | (0x50 << 7));
    EXPECT_TRUE(channel(2).soundingKeys.test(60));
    EXPECT_TRUE(channel(2).soundingKeys.test(64));
    midi({0x82, 60, 0, 0x92, 64, 0});  // note-off, and note-on with velocity 0
    EXPECT_TRUE(channel(2).soundingKeys.none());
    EXPECT_EQ(channel(3).controllers[7], 100);  // other channels untouched
}

TEST_F(MidiTest, RunningStatusIsAccepted) {
    midi({0x95, 60, 100, 62, 100, 64, 100});
    EXPECT_EQ(channel(5).soundingKeys.count(), 3u);
    midi({0xB5, 7, 20, 10, 30});
    EXPECT_EQ(channel(5).controllers[7], 20);
    EXPECT_EQ(channel(5).controllers[10], 30);
}

TEST_F(MidiTest, SystemBytesDoNotDisturbChannelMessages) {
    // A real-time byte inside a message, then system exclusive whose data
    // bytes belong to no channel.
    midi({0x90, 60, 0xF8, 100, 0xF0, 0x7E, 61, 100, 0xF7, 0x91, 62, 100});
    EXPECT_TRUE(channel(0).soundingKeys.test(60));
    EXPECT_FALSE(channel(0).soundingKeys.test(61));
    EXPECT_TRUE(channel(1).soundingKeys.test(62));
    // Data bytes after system exclusive ends have no running status.
    midi({0xF0, 1, 0xF7, 63, 100});
    EXPECT_FALSE(channel(1).soundingKeys.test(63));
}

TEST_F(MidiTest, ControllersThatActOnTheChannel) {
    midi({0xE4, 0x7F, 0x7F, 0x94, 60, 100, 61, 100});
    // Controller 121 puts the bend back from 16383 to 8192 but leaves both held keys sounding;
    // controller 123 is what releases them.
    midi({0xB4, 121, 0});
    EXPECT_EQ(channel(4).bend, 8192);
    EXPECT_EQ(channel(4).soundingKeys.count(), 2u);
    midi({0xB4, 123, 0});
    EXPECT_TRUE(channel(4).soundingKeys.none());
}

TEST_F(MidiTest, LongRunKeepsRecentTrafficOnly) {
    // The loop runs to bound inclusive, so 2097153 bytes go out before the last two. The log must
    // therefore have dropped old bytes, with their clocks dropped in step, while the newest byte
    // stays at the back.
    const size_t bound = size_t(1) << 21;
    for (size_t i = 0; i <= bound; ++i) outPortByte(Base, 0xFE);
    midi({0xC0, 42});
    EXPECT_LE(view().midiBytes.size(), bound);
    EXPECT_EQ(view().midiBytes.size(), view().midiClocks.size());
    EXPECT_EQ(view().midiBytes.back(), 42);
}
