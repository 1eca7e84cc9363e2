// A test bench for playback: a fresh virtual PC with the virtual card at
// 0x330, the program brought up as far as playing needs (screen frame, card
// set up, timer installed), a module loaded from bytes through the program's
// own detection and loaders, and the song prepared exactly as playSong does.
// A test then steps the sequencer one tick at a time, paced like the play
// loop, and looks at what reached the card's ports, at the channel records
// and at the screen.
//
//     class MyTest : public PlaybackFixture {};
//     TEST_F(MyTest, NoteOn) {
//         loadMod(song);            // download traffic is dropped
//         start();                  // prepareSong; its messages stay to take()
//         take();
//         tick();                   // row 0 is read: decisions are made
//         tick();                   // ...and flushed at the start of this tick
//         EXPECT_EQ(withStatus(take(), 0x90), (CardMessages{midiMessage({0x90, 48, 100})}));
//     }
//
// Everything a tick decides through the channel flags goes out at the start
// of the next tick; flushNow() sends it at once instead, for a test that
// wants to see the decisions of the tick it just ran.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "maui/maui.h"
#include "playback/playback.h"
#include "support/card_trace.h"
#include "support/modules.h"

// The card volume command as the voice output queues it: VolumeWrite with a
// 14-bit value.
CardMessage volumeWrite(uint16_t value);

class PlaybackFixture : public ::testing::Test {
protected:
    static constexpr uint16_t CardBase = 0x330;

    void SetUp() override;
    void TearDown() override;

    // Writes the file into the machine's directory under name and loads it
    // as the program driver does: card memory account cleared, format
    // detection, then the MOD or XM loader. The download's traffic is dropped.
    void load(const modules::Bytes& file, const std::string& name);
    void loadMod(const modules::ModModule& module, const std::string& name = "TEST.MOD");
    void loadXm(const modules::XmModule& module, const std::string& name = "TEST.XM");
    void loadS3m(const modules::S3mModule& module, const std::string& name = "TEST.S3M");
    void loadIt(const modules::ItModule& module, const std::string& name = "TEST.IT");

    // playSong's set-up (prepareSong) for the loaded song. What it sends
    // (pans, the channels' own patches and programs, the global volume) is
    // left for take().
    void start();

    // One pass of the play loop without keys: waits until tickCount reaches
    // tickThreshold, runs sequencerTick, then lets the timer interrupt send
    // everything queued. Returns what sequencerTick returned.
    uint8_t tick();
    // n ticks; returns the result of the last.
    uint8_t ticks(unsigned n);
    // Ticks until a row tick has run (the rest of the current row, then the
    // next row tick). Returns the result of the last tick.
    uint8_t nextRow();
    // flushVoices now, as the next tick would begin, and what it sent.
    CardMessages flushNow();
    // Waits until the output queue is empty.
    void drain();

    // Everything that reached the card since the last look.
    CardMessages take();
    // Only the MIDI bytes that reached the card since the last look, in order
    // (host commands are dropped with the rest).
    std::vector<uint8_t> takeMidiBytes();

    // playSong for the loaded song, keys from pc::scheduleKey / pc::pushKey.
    // When it returns, the song is released and its state freed.
    uint8_t play();

    ChannelState& channel(uint8_t c) { return channelStates[c]; }
    // A value read after each of count ticks, the next row tick first.
    std::vector<int> perTick(unsigned count, const std::function<int()>& value) {
        std::vector<int> out;
        for (unsigned i = 0; i < count; ++i) {
            tick();
            out.push_back(value());
        }
        return out;
    }

    // The text screen: character and attribute of a cell, and count
    // characters from a cell as text (character 0 shown as a blank).
    uint8_t character(uint8_t column, uint8_t row) const;
    uint8_t attribute(uint8_t column, uint8_t row) const;
    std::string text(uint8_t column, uint8_t row, uint8_t count) const;

    // Timer interrupts delivered since power on.
    static uint64_t interrupts();

    maui::Card& card() { return *card_; }
    // What the program printed to standard output.
    const std::string& console() const { return console_; }
    const std::string& fileName() const { return fileName_; }

private:
    std::string directory_;
    std::string fileName_;
    std::string console_;
    std::unique_ptr<maui::Card> card_;
    std::stringstream trace_;
};
