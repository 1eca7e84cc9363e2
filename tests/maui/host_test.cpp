// The host interface: replies and their lengths, error replies, the two
// forms of VolumeWrite, block uploads, the objects and the memory account.
#include <iomanip>
#include <sstream>

#include "support/virtual_card_fixture.h"

namespace {

// The left operand is taken by value, so it is a copy that can grow in place; a chain of + appends
// each piece in order, and that order is the byte order sent to the card.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The parameters are not in wire order: flags and pitch come early so that the positions can
// default to 0. On the wire the pitch and flags come last, after the four positions, 27 data bytes
// in all.
std::vector<uint8_t> headerData(uint32_t number, uint32_t frames, uint16_t flags, int32_t pitch = 0,
                                uint32_t start = 0, uint32_t loopStart = 0, uint32_t loopEnd = 0,
                                uint32_t end = 0) {
    // The pitch goes out as the low 21 bits of its two's complement, three groups of seven, low
    // group first. So -3103 is sent as 0x61, 0x67, 0x7F, and the card must extend the sign to get
    // it back.
    return groups(number, 2) + groups(frames, 4) + groups(start, 4) + groups(loopStart, 4) +
           groups(loopEnd, 4) + groups(end, 4) + groups(uint32_t(pitch), 3) + groups(flags, 2);
}

// Differs from the sample header in its second field: two groups naming the source sample stand
// where the four groups of the frame count would be. That makes 25 data bytes.
std::vector<uint8_t> aliasData(uint32_t number, uint32_t source, uint32_t start, uint32_t loopStart,
                               uint32_t loopEnd, uint32_t end, int32_t pitch, uint16_t flags) {
    return groups(number, 2) + groups(source, 2) + groups(start, 4) + groups(loopStart, 4) +
           groups(loopEnd, 4) + groups(end, 4) + groups(uint32_t(pitch), 3) + groups(flags, 2);
}

// A fill of 0 selects the counting pattern 0 to 65, in which a misplaced byte shows; a patch of
// all zeros therefore can't be asked for. Any other fill is repeated 66 times, and 256 still fits
// in two groups, which lets a test send a value too large for a byte.
std::vector<uint8_t> patchData(uint32_t number, uint32_t fill = 0) {
    std::vector<uint8_t> d = groups(number, 2);
    for (int i = 0; i < 66; ++i) d = d + groups(fill ? fill : uint32_t(i), 2);
    return d;
}

// The values 200 to 215 are above 127, so each needs both of its groups: 200 goes out as 0x48,
// 0x01. A card that ignored the second group would keep the wrong byte.
std::vector<uint8_t> programData(uint32_t number) {
    std::vector<uint8_t> d = groups(number, 1);
    for (int i = 0; i < 16; ++i) d = d + groups(uint32_t(200 + i), 2);
    return d;
}

}  // namespace

using HostTest = VirtualCardTest;

// Read twice to show that reading the status does not change it.
TEST_F(HostTest, StatusIsExactlyIdleAtPowerOn) {
    EXPECT_EQ(hostStatus(), 0x20);
    EXPECT_EQ(hostStatus(), 0x20);
}

// The cases run in order on one card and lean on each other. The block needs the header before it,
// the free memory counts sample 8 after alias 20 is erased, and VolumeRead returns the 100 that
// VolumeWrite set. Moving or adding a case can change a later reply.
TEST_F(HostTest, EveryCommandGivesItsReply) {
    struct Case {
        const char* name;
        uint8_t command;
        std::vector<uint8_t> data;
        std::vector<uint8_t> reply;
    };
    // Two bytes a channel, low group first. Channel 9, the drum channel, sits at bytes 18 and 19
    // and reports 1, 1; the other channels are still at program 0.
    std::vector<uint8_t> programs(32, 0);
    programs[2 * 9] = 1;
    programs[2 * 9 + 1] = 1;
    const Case cases[] = {
        {"SampleHeaderWrite", 0x80, headerData(8, 100, 0x02), {0}},
        {"SampleBlockWrite", 0x81, {}, {0}},
        {"SampleAliasWrite", 0x83, aliasData(20, 8, 0, 0, 0, 1600, 0, 0x02), {0}},
        {"SampleErase", 0x84, groups(20, 2), {0}},
        // 8 MiB less the 100 bytes of sample 8: 8,388,508 = 0x7FFF9C.
        {"FreeMemoryRead", 0x85, {}, {0x1C, 0x7F, 0x7F, 0x03}},
        {"PatchWrite", 0x86, patchData(3), {0}},
        {"ProgramWrite", 0x87, programData(3), {0}},
        {"VolumeWrite", 0x89, groups(100, 2), {0}},
        {"VolumeRead", 0x92, {}, {100}},
        {"ChannelPrepare", 0x9B, groups(3, 1), {0}},
        {"FirmwareVersionRead", 0x9F, {}, {2, 10}},
        {"SpecialChannelPrepare", 0xA2, groups(9, 1), {0}},
        {"SpecialChannelRelease", 0xB3, groups(9, 2), {0}},
        {"CardPrepare", 0xA6, groups(0, 2), {0}},
        {"ChannelProgramsRead", 0xB6, {}, programs},
        {"HardwareVersionRead", 0xCF, {}, {1, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hostCall(c.command, c.data, c.reply.size()), c.reply);
        // The reply is exactly that long: the card is ready again.
        EXPECT_EQ(hostStatus(), 0x20);
        // The word at Base + 6 is a block's last one and brings a second acknowledge, which has to
        // be read here so that it is not still waiting when the next case begins.
        if (c.command == 0x81) {  // close the block the command opened
            outPortWord(Base + 6, 0);
            EXPECT_EQ(hostReply(1), std::vector<uint8_t>{0});
        }
    }
    // Closing the block adds no entry of its own, so the log matches the cases one to one. The
    // size is asserted because the loop below indexes the log by case.
    ASSERT_EQ(view().hostCommands.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(view().hostCommands[i].command, cases[i].command);
        EXPECT_EQ(view().hostCommands[i].data, cases[i].data);
        EXPECT_FALSE(view().hostCommands[i].error);
    }
}

// An erase takes two groups. After the first the status is still idle, and only the second brings
// up 0x22, the status of a waiting reply.
TEST_F(HostTest, NoReplyIsOfferedBeforeTheLastDataByte) {
    hostByte(0x84);
    hostByte(8);
    EXPECT_EQ(hostStatus(), 0x20);
    hostByte(0);
    EXPECT_EQ(hostStatus(), 0x22);
}

// Each failure answers with two bytes, 0xFF and the code. The last case needs a card on which no
// header has succeeded, so a header that works must not be put before it. The two memory cases are
// just over 8 MiB: 8,388,609 bytes, and 4,194,305 frames of two bytes, which is 8,388,610.
TEST_F(HostTest, ErrorReplies) {
    struct Case {
        const char* name;
        uint8_t command;
        std::vector<uint8_t> data;
        uint8_t code;
    };
    const Case cases[] = {
        {"unknown command", 0x88, {}, maui::ErrorUnknownCommand},
        {"command byte inside a patch's data", 0x86, {3, 0, 0x87}, maui::ErrorCommandInData},
        {"sample number 512", 0x80, headerData(512, 10, 0x02), maui::ErrorOutOfRange},
        {"alias number 512", 0x83, aliasData(512, 8, 0, 0, 0, 0, 0, 0), maui::ErrorOutOfRange},
        {"erase of sample 600", 0x84, groups(600, 2), maui::ErrorOutOfRange},
        {"patch number 256", 0x86, patchData(256), maui::ErrorOutOfRange},
        {"patch byte 256", 0x86, patchData(4, 256), maui::ErrorOutOfRange},
        {"channel 16", 0x9B, groups(16, 1), maui::ErrorOutOfRange},
        {"special channel 16", 0xA2, groups(16, 1), maui::ErrorOutOfRange},
        {"volume 128", 0x89, groups(128, 2), maui::ErrorOutOfRange},
        {"8 MiB + 1 frames of 8-bit data", 0x80, headerData(8, (8u << 20) + 1, 0x02), maui::ErrorNoMemory},
        {"4 Mi + 1 frames of 16-bit data", 0x80, headerData(8, (4u << 20) + 1, 0x00), maui::ErrorNoMemory},
        {"block with no sample", 0x81, {}, maui::ErrorNoSample},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hostCall(c.command, c.data, 2), (std::vector<uint8_t>{0xFF, c.code}));
        EXPECT_EQ(hostStatus(), 0x20);
        // A failed command still enters the log, marked with the code that the host was given.
        EXPECT_TRUE(view().hostCommands.back().error);
        EXPECT_EQ(view().hostCommands.back().errorCode, c.code);
    }
    // Nothing of the failed commands was kept.
    EXPECT_FALSE(view().samples[8].defined);
    // Patch 4 was refused for its contents, not its number, so this shows that a patch with a bad
    // byte leaves its slot undefined.
    EXPECT_FALSE(view().patches[4].defined);
    EXPECT_EQ(view().masterVolume, 127);
    EXPECT_EQ(view().freeMemory(), 8u << 20);
}

// The second group completes the command, so the reply is there on the very next status read,
// without the wait of the one-group form. 0x73 with a high group of 0 is 115.
TEST_F(HostTest, VolumeWriteWithTwoGroupsIsAnsweredAtOnce) {
    hostByte(0x89);
    hostByte(0x73);
    // As the output queue sends it: one status read between the groups.
    EXPECT_EQ(hostStatus(), 0x20);
    outPortByte(Base + 2, 0x00);
    EXPECT_EQ(hostStatus(), 0x22);
    EXPECT_EQ(inPortByte(Base + 2), 0);
    EXPECT_EQ(view().masterVolume, 115);
    EXPECT_EQ(view().hostCommands.back().data, (std::vector<uint8_t>{0x73, 0x00}));
}

// After one group the card can't tell whether a second will follow. It goes on showing idle for a
// number of status reads, then takes the single group as the whole volume.
TEST_F(HostTest, VolumeWriteWithOneGroupIsAnsweredAfterTheHostWaits) {
    hostByte(0x89);
    hostByte(100);
    // Counts only the status reads that did not yet show the reply. The bound ends the loop if no
    // reply ever comes, and the second check below then fails instead of the test hanging.
    uint32_t reads = 0;
    while (hostStatus() != 0x22 && reads < 65535) ++reads;
    EXPECT_GT(reads, 1u);  // a queue's second group a read later still finds the card waiting
    EXPECT_LT(reads, 65535u);
    EXPECT_EQ(inPortByte(Base + 2), 0);
    EXPECT_EQ(hostStatus(), 0x20);
    EXPECT_EQ(view().masterVolume, 100);
    // The log keeps only the group that was sent, with no zero added for the missing one.
    EXPECT_EQ(view().hostCommands.back().data, (std::vector<uint8_t>{100}));
    EXPECT_FALSE(view().hostCommands.back().error);
}

// A block is acknowledged twice: once for the command that opens it and once after the word
// written to Base + 6. Both must be read for the exchange to stay in step.
TEST_F(HostTest, BlocksFillTheLastHeadersSampleInOrder) {
    ASSERT_EQ(hostCall(0x80, headerData(8, 5, 0x02), 1), std::vector<uint8_t>{0});
    ASSERT_EQ(hostCall(0x81, {}, 1), std::vector<uint8_t>{0});
    outPortWord(Base + 4, 0x0201);
    EXPECT_EQ(hostStatus(), 0x20);  // no acknowledge before the block's last word
    outPortWord(Base + 6, 0x0403);
    EXPECT_EQ(hostReply(1), std::vector<uint8_t>{0});
    // A second block goes on where the first stopped; what is past the
    // sample's five frames is dropped.
    ASSERT_EQ(hostCall(0x81, {}, 1), std::vector<uint8_t>{0});
    outPortWord(Base + 4, 0x0605);
    outPortWord(Base + 6, 0x0807);
    EXPECT_EQ(hostReply(1), std::vector<uint8_t>{0});

    const maui::SampleView& s = view().samples[8];
    // Each word gives its low byte first, so 0x0201 is stored as 1, 2. The first block fills four
    // of the five bytes; from the second only the 5 of 0x0605 is kept, while 6, 7 and 8 are
    // dropped. The block log still holds the full words.
    EXPECT_EQ(s.data, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(s.bytesFilled, 5u);
    ASSERT_EQ(view().blocks.size(), 2u);
    EXPECT_EQ(view().blocks[0].words, (std::vector<uint16_t>{0x0201, 0x0403}));
    EXPECT_EQ(view().blocks[0].sample, 8);
    EXPECT_EQ(view().blocks[1].words, (std::vector<uint16_t>{0x0605, 0x0807}));
}

// Turning the log off must empty only the lists. Samples, channels, the UART mode and the replies,
// error replies included, have to work as before, so the test uses every kind of traffic first and
// then checks both sides.
TEST_F(HostTest, WithoutTrafficLogTheCardWorksAndKeepsNoLists) {
    maui::Settings settings;
    settings.trafficLog = false;
    restart(settings);
    // Has to come before the MIDI bytes: this command switches the card to UART mode, in which the
    // note below is then heard.
    ASSERT_EQ(mpuCommand(0x3F), 0xFE);
    midi({0x90, 60, 100});
    ASSERT_EQ(hostCall(0x80, headerData(8, 4, 0x02), 1), std::vector<uint8_t>{0});
    ASSERT_EQ(hostCall(0x81, {}, 1), std::vector<uint8_t>{0});
    outPortWord(Base + 4, 0x0201);
    outPortWord(Base + 6, 0x0403);
    EXPECT_EQ(hostReply(1), std::vector<uint8_t>{0});
    EXPECT_EQ(hostCall(0x84, groups(600, 2), 2), (std::vector<uint8_t>{0xFF, maui::ErrorOutOfRange}));
    EXPECT_EQ(hostCall(0x92, {}, 1), std::vector<uint8_t>{maui::PowerOnVolume});

    EXPECT_EQ(view().samples[8].data, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_TRUE(view().uartMode);
    EXPECT_TRUE(view().channels[0].soundingKeys[60]);
    EXPECT_TRUE(view().hostCommands.empty());
    EXPECT_TRUE(view().blocks.empty());
    EXPECT_TRUE(view().midiBytes.empty());
    EXPECT_TRUE(view().midiClocks.empty());
    EXPECT_TRUE(view().mpuCommands.empty());
}

TEST_F(HostTest, StringOutputOfBlockWords) {
    std::ostringstream trace;
    card().setTrace(&trace);
    ASSERT_EQ(hostCall(0x80, headerData(8, 5, 0x02), 1), std::vector<uint8_t>{0});
    ASSERT_EQ(hostCall(0x81, {}, 1), std::vector<uint8_t>{0});
    // Four words into a sample of five bytes and the block's last word: the
    // bytes past its end are dropped. Every word is one access, traced at
    // its own clock.
    const uint16_t words[] = {0x0201, 0x0403, 0x0605, 0x0807};
    // Clears what the header and the block command traced, so that only the five word writes are
    // left to compare.
    trace.str("");
    const uint64_t start = pc::clock();
    outPortWords(Base + 4, words, 4);
    outPortWord(Base + 6, 0x0A09);
    // The string output must cost as much as single writes: four words and the closing word
    // advance the clock by five accesses.
    EXPECT_EQ(pc::clock(), start + 5 * pc::PortAccessClocks);
    std::ostringstream lines;
    // The stamp is the clock after the access, hence k + 1. The clock is decimal and the word four
    // upper-case hex digits; without the return to std::dec the next line's clock would be printed
    // in hex.
    for (int k = 0; k < 4; ++k)
        lines << start + uint64_t(k + 1) * pc::PortAccessClocks << " w+4 " << std::hex << std::uppercase
              << std::setw(4) << std::setfill('0') << words[k] << std::dec << "\n";
    lines << start + 5 * pc::PortAccessClocks << " w+6 0A09\n";
    EXPECT_EQ(trace.str(), lines.str());
    EXPECT_EQ(hostReply(1), std::vector<uint8_t>{0});
    EXPECT_EQ(view().samples[8].data, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(view().samples[8].bytesFilled, 5u);
    ASSERT_EQ(view().blocks.size(), 1u);
    // The log keeps all five words, even those whose bytes found no room in the sample.
    EXPECT_EQ(view().blocks[0].words, (std::vector<uint16_t>{0x0201, 0x0403, 0x0605, 0x0807, 0x0A09}));

    // Outside a block the words are dropped.
    outPortWords(Base + 4, words, 4);
    // The block closed with the word at Base + 6, so these later words neither change the sample
    // nor open a new entry in the log.
    EXPECT_EQ(view().samples[8].data, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(view().blocks.size(), 1u);
    EXPECT_EQ(hostStatus(), 0x20);
}

// With flag 0x02 clear a frame takes two bytes, so two frames need four. They are stored low byte
// first, in the order uploaded.
TEST_F(HostTest, SixteenBitFramesAreWholeWords) {
    ASSERT_EQ(hostCall(0x80, headerData(9, 2, 0x00), 1), std::vector<uint8_t>{0});
    uploadBlocks({0x34, 0x12, 0xFE, 0xFF});
    EXPECT_EQ(view().samples[9].data, (std::vector<uint8_t>{0x34, 0x12, 0xFE, 0xFF}));
}

// A header alone does not open a block. Even the word at Base + 6 brings no acknowledge here,
// since the status stays idle.
TEST_F(HostTest, WordsOutsideABlockAreDropped) {
    ASSERT_EQ(hostCall(0x80, headerData(8, 4, 0x02), 1), std::vector<uint8_t>{0});
    outPortWord(Base + 4, 0x1111);
    outPortWord(Base + 6, 0x2222);
    EXPECT_EQ(hostStatus(), 0x20);
    EXPECT_EQ(view().samples[8].bytesFilled, 0u);
    EXPECT_TRUE(view().blocks.empty());
}

// The values all differ, so two swapped fields would show. The end of 16240 is far above the 1016
// frames and is still accepted and kept as sent.
TEST_F(HostTest, SampleHeaderFields) {
    ASSERT_EQ(hostCall(0x80, headerData(300, 1016, 0x1A, -3103, 16, 160, 320, 16240), 1),
              std::vector<uint8_t>{0});
    const maui::SampleView& s = view().samples[300];
    EXPECT_TRUE(s.defined);
    EXPECT_FALSE(s.alias);
    EXPECT_EQ(s.frames, 1016u);
    EXPECT_EQ(s.start, 16u);
    EXPECT_EQ(s.loopStart, 160u);
    EXPECT_EQ(s.loopEnd, 320u);
    EXPECT_EQ(s.end, 16240u);
    EXPECT_EQ(s.pitchOffset, -3103);
    EXPECT_EQ(s.flags, 0x1A);
    // The memory is sized by the header, before any block arrives; flag 0x02 is set in 0x1A, so it
    // is one byte a frame.
    EXPECT_EQ(s.data.size(), 1016u);
}

TEST_F(HostTest, AliasHasItsOwnFieldsAndNoMemory) {
    ASSERT_EQ(hostCall(0x80, headerData(8, 1000, 0x00), 1), std::vector<uint8_t>{0});
    ASSERT_EQ(hostCall(0x83, aliasData(40, 8, 4096, 160, 320, 15984, 29494, 0x08), 1),
              std::vector<uint8_t>{0});
    const maui::SampleView& a = view().samples[40];
    EXPECT_TRUE(a.defined);
    EXPECT_TRUE(a.alias);
    EXPECT_EQ(a.source, 8);
    EXPECT_EQ(a.start, 4096u);
    EXPECT_EQ(a.loopStart, 160u);
    EXPECT_EQ(a.loopEnd, 320u);
    EXPECT_EQ(a.end, 15984u);
    EXPECT_EQ(a.pitchOffset, 29494);
    EXPECT_EQ(a.flags, 0x08);
    EXPECT_TRUE(a.data.empty());
    // Only the source counts: 1000 frames of two bytes are 2000 bytes, and the alias adds nothing.
    EXPECT_EQ(view().freeMemory(), (8u << 20) - 2000);
}

// 255 and 127 are the highest numbers used here; patch 255 is accepted where the error test has
// 256 refused. Values above 127 must come back joined from their two groups.
TEST_F(HostTest, PatchesAndProgramsKeepTheirBytes) {
    ASSERT_EQ(hostCall(0x86, patchData(255), 1), std::vector<uint8_t>{0});
    ASSERT_EQ(hostCall(0x87, programData(127), 1), std::vector<uint8_t>{0});
    ASSERT_TRUE(view().patches[255].defined);
    for (int i = 0; i < 66; ++i) EXPECT_EQ(view().patches[255].bytes[size_t(i)], i);
    ASSERT_TRUE(view().programs[127].defined);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(view().programs[127].bytes[size_t(i)], 200 + i);
}

TEST_F(HostTest, FreeMemoryFollowsTheSamples) {
    // Joins the four 7-bit groups, low group first. An empty card of 8 MiB answers 0, 0, 0, 4, and
    // 4 << 21 is 8,388,608.
    auto freeMemory = [this] {
        std::vector<uint8_t> r = hostCall(0x85, {}, 4);
        return uint32_t(r[0] | (r[1] << 7) | (r[2] << 14) | (r[3] << 21));
    };
    const uint32_t total = 8u << 20;
    EXPECT_EQ(freeMemory(), total);
    hostCall(0x80, headerData(8, 1000, 0x02), 1);  // 8-bit: a byte a frame
    EXPECT_EQ(freeMemory(), total - 1000);
    hostCall(0x80, headerData(9, 1000, 0x00), 1);  // 16-bit: two bytes a frame
    EXPECT_EQ(freeMemory(), total - 3000);
    // Sample 8 shrinks from 1000 bytes to 10 while sample 9 keeps its 2000, so 2010 are in use.
    hostCall(0x80, headerData(8, 10, 0x02), 1);  // defined again: the old size is given back
    EXPECT_EQ(freeMemory(), total - 2010);
    hostCall(0x83, aliasData(8, 9, 0, 0, 0, 0, 0, 0), 1);  // an alias in its place holds nothing
    EXPECT_EQ(freeMemory(), total - 2000);
    // Sample 9 is still the source of alias 8, but the erase goes ahead and gives back all of its
    // 2000 bytes.
    hostCall(0x84, groups(9, 2), 1);
    EXPECT_EQ(freeMemory(), total);
    // Erasing what is not there is acknowledged.
    EXPECT_EQ(hostCall(0x84, groups(9, 2), 1), std::vector<uint8_t>{0});
}

// 2048 frames of two bytes fill the 4096 exactly, which must be allowed; after that even a single
// byte more is refused.
TEST_F(HostTest, MemoryFitsExactly) {
    maui::Settings settings;
    settings.memoryBytes = 4096;
    restart(settings);
    EXPECT_EQ(hostCall(0x80, headerData(8, 2048, 0x00), 1), std::vector<uint8_t>{0});
    EXPECT_EQ(hostCall(0x80, headerData(9, 1, 0x02), 2), (std::vector<uint8_t>{0xFF, maui::ErrorNoMemory}));
    // A failed definition keeps the sample that was there.
    EXPECT_EQ(hostCall(0x80, headerData(8, 2049, 0x00), 2), (std::vector<uint8_t>{0xFF, maui::ErrorNoMemory}));
    // 2049 frames need 4098 bytes, too many even with the old 4096 given back. The card must
    // therefore check the size before it lets go of the old sample.
    EXPECT_EQ(view().samples[8].frames, 2048u);
}

// Channel n reports at bytes 2n and 2n + 1, so channel 3 is at 6 and 7 and channel 9 at 18 and 19.
// The program change to 7 on channel 9 is remembered but hidden behind 0x0101 until 0xA2 takes the
// channel out of its drum role; 0xB3 puts it back.
TEST_F(HostTest, ChannelProgramsFollowProgramChangesAndTheDrumChannel) {
    enterUart();
    midi({0xC3, 5, 0xC9, 7});
    std::vector<uint8_t> r = hostCall(0xB6, {}, 32);
    ASSERT_EQ(r.size(), 32u);
    EXPECT_EQ(r[6], 5);
    EXPECT_EQ(r[7], 0);
    EXPECT_EQ(r[18], 1);  // the drum channel reports 0x0101
    EXPECT_EQ(r[19], 1);
    hostCall(0xA2, groups(9, 1), 1);
    r = hostCall(0xB6, {}, 32);
    EXPECT_EQ(r[18], 7);
    EXPECT_EQ(r[19], 0);
    hostCall(0xB3, groups(9, 2), 1);
    r = hostCall(0xB6, {}, 32);
    EXPECT_EQ(r[18], 1);
    EXPECT_EQ(r[19], 1);
}

TEST_F(HostTest, WriteOverAnUnreadReplyStartsAfresh) {
    // A length of 0 sends the command and leaves its two version bytes unread.
    hostCall(0x9F, {}, 0);
    EXPECT_EQ(hostStatus(), 0x22);
    outPortByte(Base + 2, 0x92);
    // The new command discards the old reply: the first byte read is the volume, not a version
    // byte, and nothing is left after it.
    EXPECT_EQ(hostReply(1), std::vector<uint8_t>{127});
    EXPECT_EQ(hostStatus(), 0x20);
}

// With no card present, the reads give 0xFF, also at the status port, where a present card would
// show 0x20.
TEST_F(HostTest, AbsentCardLeavesThePortsEmpty) {
    maui::Settings settings;
    settings.present = false;
    restart(settings);
    EXPECT_EQ(inPortByte(Base + 3), 0xFF);
    EXPECT_EQ(inPortByte(Base + 1), 0xFF);
}

// Moving the base must move the ports, not add a second set: the old status address reads as empty
// and only the new one answers.
TEST_F(HostTest, CardAnswersAtItsBase) {
    maui::Settings settings;
    settings.base = 0x338;
    restart(settings);
    EXPECT_EQ(inPortByte(0x330 + 3), 0xFF);
    EXPECT_EQ(inPortByte(0x338 + 3), 0x20);
}

// Both cards use the default settings and so the same ports, which the newer one takes over.
// Destroying the older must not unhook them: the status still answers, and the volume written
// through the ports arrives in the newer card, which is why that one is inspected directly.
TEST_F(HostTest, AnOlderCardGoingAwayLeavesTheNewerOnesPorts) {
    auto older = std::make_unique<maui::Card>(maui::Settings{});
    auto newer = std::make_unique<maui::Card>(maui::Settings{});
    older.reset();
    EXPECT_EQ(inPortByte(Base + 3), 0x20);
    hostCall(0x89, groups(90, 2), 1);
    EXPECT_EQ(maui::inspect(*newer).masterVolume, 90);
}
