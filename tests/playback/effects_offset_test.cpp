// Sample offset: the alias command that redefines a channel's own card
// sample, its place in the stream, and the channels that have nothing to
// copy from.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "card/card.h"
#include "playback/playback.h"
#include "song/song.h"
#include "support/modules.h"
#include "support/playback_fixture.h"
#include "support/songs.h"

namespace {

using modules::XmCell;

void putGroups(std::vector<uint8_t>& out, uint32_t value, int groups) {
    for (int i = 0; i < groups; ++i) out.push_back(uint8_t((value >> (7 * i)) & 0x7F));
}

// SampleAliasWrite as it reaches the host port: 14-bit alias and source
// numbers, four 28-bit positions, the 21-bit pitch offset, 14-bit flags.
CardMessage aliasWrite(uint16_t alias, uint16_t source, uint32_t start, uint32_t loopStart,
                       uint32_t loopEnd, uint32_t end, int32_t pitch, uint16_t flags) {
    CardMessage m;
    m.host = true;
    m.bytes.push_back(SampleAliasWrite);
    putGroups(m.bytes, alias, 2);
    putGroups(m.bytes, source, 2);
    for (uint32_t position : {start, loopStart, loopEnd, end}) putGroups(m.bytes, position, 4);
    putGroups(m.bytes, uint32_t(pitch), 3);
    putGroups(m.bytes, flags, 2);
    return m;
}

XmCell offsetCell(uint8_t note, uint8_t instrument, uint8_t parameter) {
    return XmCell{note, instrument, 0, 9, parameter};
}

class SampleOffset : public PlaybackFixture {
protected:
    void begin(const modules::XmModule& m) {
        loadXm(m);
        start();
        take();
    }
};

TEST_F(SampleOffset, ConsecutiveOffsetsWithoutInstrumentNumbersBothStartAtTheirOffsets) {
    auto m = songs::xmSong(2, 16, {modules::XmInstrument{.name = "a", .samples = {songs::toneSample(64)}}});
    m.patterns[0].at(0, 0) = offsetCell(48, 1, 0x02);
    m.patterns[0].at(1, 0) = offsetCell(48, 0, 0x04);
    m.patterns[0].at(2, 0) = offsetCell(48, 0, 0x00);  // the remembered offset
    begin(m);

    // One instrument: the channel's own card sample is 1 + 0 + 8, the
    // instrument's is 8. 64 frames end at 64 * 16 + 240; no loop: flags 2.
    tick();
    EXPECT_EQ(hostCommands(take(), SampleAliasWrite),
              (CardMessages{aliasWrite(9, 8, 2 * 4096, 0, 0, 1264, 13110, 2)}));
    EXPECT_EQ(channel(0).instrumentNumber, 1 | SampleOffsetMark);
    tick();
    CardMessages sent = take();
    EXPECT_EQ(withStatus(sent, 0xC0), (CardMessages{midiMessage({0xC0, 1})})) << "the channel's own program";
    EXPECT_EQ(withStatus(sent, 0x90), (CardMessages{midiMessage({0x90, 48, 100})}));

    ticks(4);
    tick();
    EXPECT_EQ(hostCommands(take(), SampleAliasWrite),
              (CardMessages{aliasWrite(9, 8, 4 * 4096, 0, 0, 1264, 13110, 2)}));
    tick();
    sent = take();
    EXPECT_EQ(withStatus(sent, 0x80), (CardMessages{midiMessage({0x80, 48, 0})}));
    EXPECT_EQ(withStatus(sent, 0xC0), (CardMessages{midiMessage({0xC0, 1})}));
    EXPECT_EQ(withStatus(sent, 0x90), (CardMessages{midiMessage({0x90, 48, 100})}));

    ticks(4);
    tick();
    EXPECT_EQ(hostCommands(take(), SampleAliasWrite),
              (CardMessages{aliasWrite(9, 8, 4 * 4096, 0, 0, 1264, 13110, 2)}));
}

TEST_F(SampleOffset, PositionsPitchAndFlagsFollowTheSample) {
    struct Case {
        modules::XmSample sample;
        uint32_t loopStart, loopEnd, end;  // in sixteenths of a frame
        int32_t pitch;
        uint16_t flags;
    };
    auto looped = [](modules::XmSample s, uint8_t type, uint32_t start, uint32_t length, int8_t relative) {
        s.loopType = type;
        s.loopStart = start;
        s.loopLength = length;
        s.relativeNote = relative;
        return s;
    };
    const std::vector<Case> cases = {
        // 8-bit: positions are bytes x 16.
        {looped(songs::toneSample(100), 1, 20, 40, 12), 320, 960, 100 * 16 + 240, 13110 - 2048, 0x0A},
        {looped(songs::toneSample(50), 3, 10, 20, -1), 160, 480, 50 * 16 + 240, 13110 + 170, 0x1A},
        // 16-bit: byte positions x 8, the end from the frame count.
        {looped(songs::toneSample(100, true), 2, 40, 80, -12), 320, 960, 100 * 16 + 240, 13110 + 2048, 0x18},
        {looped(songs::toneSample(30, true), 0, 0, 0, 1), 0, 0, 30 * 16 + 240, 13110 - 170, 0x00},
        {looped(songs::toneSample(40, true), 1, 0, 80, 0), 0, 640, 40 * 16 + 240, 13110, 0x08},
        {looped(songs::toneSample(40, true), 3, 20, 40, 0), 160, 480, 40 * 16 + 240, 13110, 0x18},
    };
    std::vector<modules::XmInstrument> instruments;
    for (const Case& c : cases) instruments.push_back(modules::XmInstrument{.name = "x", .samples = {c.sample}});
    const uint16_t count = uint16_t(cases.size());
    auto m = songs::xmSong(count, 16, instruments);
    for (uint8_t c = 0; c < count; ++c) m.patterns[0].at(0, c) = offsetCell(48, uint8_t(c + 1), 0x01);
    begin(m);
    tick();

    CardMessages expected;
    for (uint8_t c = 0; c < count; ++c) {
        const Case& k = cases[c];
        expected.push_back(aliasWrite(uint16_t(count + c + 8), uint16_t(c + 8), 4096, k.loopStart, k.loopEnd,
                                      k.end, k.pitch, k.flags));
    }
    EXPECT_EQ(hostCommands(take(), SampleAliasWrite), expected);
}

TEST_F(SampleOffset, NothingIsSentWithoutASampleToCopy) {
    const struct {
        const char* what;
        uint8_t instrument;  // in the cell; 0 none
        uint8_t instrumentNumber;
    } cases[] = {
        {"a channel that never had an instrument", 0, 0xFF},
        {"an instrument without samples", 2, 2},
        {"an instrument beyond the song's", 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = songs::xmSong(2, 16, {modules::XmInstrument{.name = "a", .samples = {songs::toneSample(64)}},
                              modules::XmInstrument{.name = "empty"}});
        m.patterns[0].at(0, 0) = offsetCell(48, c.instrument, 0x02);
        begin(m);
        tick();
        EXPECT_TRUE(hostCommands(take(), SampleAliasWrite).empty());
        EXPECT_EQ(channel(0).instrumentNumber, c.instrumentNumber) << "no switch to the channel's own program";
        finishSong();
    }
}

// With the mark, instrument 127 reads 0xFF, the value of a channel that never
// had an instrument; its second offset must still be sent.
TEST_F(SampleOffset, Instrument127TakesOffsetsInConsecutiveRows) {
    std::vector<modules::XmInstrument> instruments(126, modules::XmInstrument{.name = "empty"});
    instruments.push_back(modules::XmInstrument{.name = "last", .samples = {songs::toneSample(64)}});
    auto m = songs::xmSong(1, 16, instruments);
    m.patterns[0].at(0, 0) = offsetCell(48, 127, 0x02);
    m.patterns[0].at(1, 0) = offsetCell(0xFF, 0, 0x03);
    begin(m);
    const uint32_t end = 64 * 16 + 240;
    tick();
    EXPECT_EQ(hostCommands(take(), SampleAliasWrite),
              (CardMessages{aliasWrite(127 + 0 + 8, 127 + 7, 2 * 4096, 0, 0, end, 13110, 0x02)}));
    EXPECT_EQ(channel(0).instrumentNumber, 0xFF);
    for (int t = 0; t < 6; ++t) tick();
    EXPECT_EQ(hostCommands(take(), SampleAliasWrite),
              (CardMessages{aliasWrite(127 + 0 + 8, 127 + 7, 3 * 4096, 0, 0, end, 13110, 0x02)}));
}

TEST_F(SampleOffset, Instrument128KeepsItsOwnProgram) {
    std::vector<modules::XmInstrument> instruments(127, modules::XmInstrument{.name = "empty"});
    instruments.push_back(modules::XmInstrument{.name = "last", .samples = {songs::toneSample(64)}});
    auto m = songs::xmSong(2, 16, instruments);
    m.patterns[0].at(0, 0) = offsetCell(48, 128, 0x02);
    begin(m);
    tick();
    EXPECT_TRUE(hostCommands(take(), SampleAliasWrite).empty());
    EXPECT_EQ(channel(0).instrumentNumber, 128);
    tick();
    EXPECT_EQ(withStatus(take(), 0xC0), (CardMessages{midiMessage({0xC0, 127})}));
}

// The channel's own card sample is instrumentCount + channel + 8, and the
// card's samples end at 511: beyond them a channel takes no offset.
TEST_F(SampleOffset, OnlyChannelsWhoseOwnCardSampleExistsTakeOffsets) {
    std::vector<modules::XmInstrument> instruments(256, modules::XmInstrument{.name = "empty"});
    instruments[0] = modules::XmInstrument{.name = "first", .samples = {songs::toneSample(64)}};
    auto m = songs::xmSong(249, 16, instruments);
    m.patterns[0].at(0, 247) = offsetCell(48, 1, 0x02);
    m.patterns[0].at(0, 248) = offsetCell(48, 1, 0x02);
    begin(m);
    tick();
    EXPECT_EQ(hostCommands(take(), SampleAliasWrite),
              (CardMessages{aliasWrite(256 + 247 + 8, 8, 2 * 4096, 0, 0, 64 * 16 + 240, 13110, 0x02)}));
    EXPECT_EQ(channel(248).instrumentNumber, 1);
}

// Within one row tick the previous tick's decisions go out first, channel
// by channel; then what the row queues itself, in channel order (a pan, the
// sample-offset copy, the card volume of effect 16); the fade's card volume
// comes last.
TEST_F(SampleOffset, ARowTicksBytesFollowTheFlushInChannelOrder) {
    auto m = songs::xmSong(3, 16, {modules::XmInstrument{.name = "a", .samples = {songs::toneSample(64)}}});
    m.speed = 1;  // every tick reads a row
    m.patterns[0] = modules::XmPattern(2, 3);
    m.patterns[0].at(0, 0) = XmCell{.note = 48, .instrument = 1};
    m.patterns[0].at(0, 1) = XmCell{.note = 48, .instrument = 1};
    m.patterns[0].at(1, 0) = XmCell{.effect = 8, .parameter = 0xFF};
    m.patterns[0].at(1, 1) = offsetCell(0xFF, 0, 0x02);
    m.patterns[0].at(1, 2) = XmCell{.effect = 16, .parameter = 0x20};
    PlayerFlags = PanSelect;  // "normal": panning effects act, programs bring the sample's pan
    begin(m);
    tick();
    EXPECT_EQ(take(), CardMessages{});

    // Row 1 is the last: the song goes back to its restart position 0, which
    // it has left before, and fades from the 64 that effect 16 set.
    tick();
    EXPECT_EQ(take(), (CardMessages{
                          midiMessage({0xC0, 0}), midiMessage({0xB0, 10, 58}), midiMessage({0xE0, 0x00, 0x40}),
                          midiMessage({0xB0, 7, 127}), midiMessage({0x90, 48, 100}),
                          midiMessage({0xC1, 0}), midiMessage({0xB1, 10, 58}), midiMessage({0xE1, 0x00, 0x40}),
                          midiMessage({0xB1, 7, 127}), midiMessage({0x91, 48, 100}),
                          midiMessage({0xB0, 10, 0}),
                          aliasWrite(1 + 1 + 8, 8, 2 * 4096, 0, 0, 64 * 16 + 240, 13110, 2),
                          volumeWrite(115),
                          volumeWrite(114),
                      }));
}

}  // namespace
