// The output queue under the enhanced mode's load: sixteen channels whose
// volume and panning envelopes and auto-vibrato change every tick, a new
// instrument on every channel in every row, at tempo 255 and speed 1. That
// is fewer bytes a tick than the timer interrupt sends in one (233), so the
// queue keeps up. With a sample offset on every channel as well, more is
// queued than sent, and the producer waits on the full queue. Either way
// every message reaches the card whole and in order.
#include <vector>

#include "enhanced_fixture.h"
#include "card/card.h"
#include "maui/inspect.h"
#include "transport/transport.h"

namespace {

using namespace enhanced;

constexpr uint16_t Channels = 16;
constexpr unsigned Rows = 40;

modules::XmInstrument busy() {
    modules::XmInstrument ins = instrument();
    // 64, 0, 64, 0, ...: the loop jumps from its end (tick 2) back to tick 0.
    ins.volumeEnvelope = modules::XmEnvelope{{{0, 64}, {1, 0}, {2, 64}}, {}, 0, 0, 2, 1 | 4};
    ins.panningEnvelope = modules::XmEnvelope{{{0, 0}, {1, 64}, {2, 0}}, {}, 0, 0, 2, 1 | 4};
    ins.vibratoType = 1;
    ins.vibratoDepth = 15;
    ins.vibratoRate = 128;
    return ins;
}

class EnhancedQueue : public EnhancedTest {
protected:
    void runBusySong(bool offsets);
};

TEST_F(EnhancedQueue, SixteenEnvelopedChannelsAtTheHighestTempo) {
    for (const bool offsets : {false, true}) {
        SCOPED_TRACE(offsets ? "with sample offsets" : "envelopes alone");
        runBusySong(offsets);
        finishSong();
    }
}

void EnhancedQueue::runBusySong(bool offsets) {
    PlayerFlags = uint8_t(PlayerFlags | PanSelect);
    modules::XmModule xm = song({busy(), busy()}, Rows, 1);
    xm.channels = Channels;
    xm.bpm = 255;
    xm.patterns.assign(1, modules::XmPattern(Rows, Channels));
    for (uint16_t row = 0; row < Rows; ++row)
        for (uint16_t c = 0; c < Channels; ++c)
            xm.patterns[0].at(row, c) = modules::XmCell{.note = uint8_t(40 + c),
                                                        .instrument = uint8_t(1 + row % 2),
                                                        .effect = uint8_t(offsets ? 9 : 0),
                                                        .parameter = uint8_t(offsets ? 0x01 : 0)};
    startEnhanced(xm);
    maui::clearTraffic(card());

    // The play loop's pacing, without draining between ticks.
    std::vector<uint64_t> tickStarts;
    for (unsigned k = 0; k < Rows + 1; ++k) {
        while (uint16_t(tickCount) < tickThreshold) idle();
        tickStarts.push_back(interrupts());
        sequencerTick();
    }
    drain();

    // Ticks stretched beyond 59,659 / 255 = 233 interrupts: the producer waited.
    unsigned stretched = 0;
    for (size_t k = 1; k < tickStarts.size(); ++k) stretched += tickStarts[k] - tickStarts[k - 1] > 234;
    if (offsets) {
        EXPECT_GT(stretched, Rows / 2);
    } else {
        EXPECT_EQ(stretched, 0u);
    }

    // Every message whole: a status byte, then its data bytes (7 bits each).
    const maui::CardView& view = maui::inspect(card());
    const std::vector<uint8_t>& bytes = view.midiBytes;
    std::vector<unsigned> noteOns(Channels), programs(Channels);
    size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t status = bytes[i];
        ASSERT_TRUE(status & 0x80) << "byte " << i << " is not a status byte";
        const size_t length = (status & 0xF0) == 0xC0 ? 2 : 3;
        ASSERT_LE(i + length, bytes.size()) << "message at " << i << " cut short";
        for (size_t d = 1; d < length; ++d) ASSERT_FALSE(bytes[i + d] & 0x80) << "message at " << i << " torn";
        ASSERT_NE(status & 0xF0, 0xF0) << "a switch marker reached the MIDI port";
        if ((status & 0xF0) == 0x90) ++noteOns[status & 0x0F];
        if ((status & 0xF0) == 0xC0) ++programs[status & 0x0F];
        i += length;
    }
    for (uint16_t c = 0; c < Channels; ++c) {
        SCOPED_TRACE(c);
        // One note and one program change per row; none lost.
        EXPECT_EQ(noteOns[c], Rows);
        EXPECT_EQ(programs[c], Rows);
        // The card ends where the player believes it left each channel.
        EXPECT_EQ(view.channels[c].controllers[7], channel(uint8_t(c)).sentVolume);
        EXPECT_EQ(view.channels[c].controllers[10], channel(uint8_t(c)).sentPan);
        EXPECT_EQ(view.channels[c].bend, channel(uint8_t(c)).sentBend);
    }
    // Each sample offset is one host command, answered and complete.
    size_t aliasWrites = 0;
    for (const maui::HostCommandRecord& command : view.hostCommands) {
        if (command.command != SampleAliasWrite) continue;
        ++aliasWrites;
        EXPECT_TRUE(command.complete && command.answered);
    }
    EXPECT_EQ(aliasWrites, offsets ? size_t(Rows) * Channels : 0u);
}

}  // namespace
