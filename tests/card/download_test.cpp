// Samples, patches and programs as the card receives them, the card memory
// account and the instrument list.
#include <cstring>
#include <deque>
#include <vector>

#include "support/card_protocol_fixture.h"
#include "pc/pc.h"
#include "screen/screen.h"
#include "song/song.h"
#include "support/screen_cells.h"

namespace {

// Values for the sample's type byte. The low two bits give the loop kind, where 3 is handled like
// ping-pong, and 0x10 marks 16-bit data.
constexpr uint8_t Forward = 1;
constexpr uint8_t PingPong = 2;
constexpr uint8_t SixteenBit = 0x10;

// Sets up a zeroed song with 31 instruments of one sample each and a card whose free memory has
// been read. Tests then call downloadSample or downloadPatch through run, which gives -1 when the
// call returns and 1 when the program stopped itself, and look at what the card received.
class DownloadTest : public CardProtocolTest {
protected:
    void SetUp() override {
        CardProtocolTest::SetUp();
        std::memset(&song, 0, sizeof song);
        song.instrumentCount = 31;
        currentSong = &song;
        std::memset(instruments, 0, sizeof instruments);
        // A count above 1 would make the instrument list show [Multi] in place of the sample's
        // name.
        for (Instrument& instrument : instruments) instrument.sampleCount = 1;
        instrumentTable = instruments;
        PlayerFlags = 0;
        // The download compares its claim with cardInfo.freeMemory, so the card has to be asked
        // before the first sample goes out.
        ASSERT_EQ(run(readFreeMemory), -1);
        // The query above is traffic too; clearing the records and the trace lets tests count from
        // zero.
        maui::clearTraffic(card());
        takeTrace();
    }

    // A sample as a loader hands it over: its bytes in a buffer of
    // length + 32 bytes.
    Sample& sample(const std::vector<uint8_t>& bytes, uint8_t type = 0, uint32_t loopStart = 0,
                   uint32_t loopLength = 0, int8_t relativeNote = 0) {
        buffers.emplace_back(bytes);
        // The spare bytes are filled with 0xAA, not zero, so that a download sending them instead
        // of silence after the sample would be noticed.
        buffers.back().resize(bytes.size() + 32, 0xAA);
        // Growing a deque at its end leaves references to earlier elements valid, so a test can
        // hold several samples at once.
        Sample& s = samples.emplace_back();
        std::memset(&s, 0, sizeof s);
        s.length = uint32_t(bytes.size());
        s.loopStart = loopStart;
        s.loopLength = loopLength;
        s.type = type;
        s.relativeNote = relativeNote;
        s.data = buffers.back().data();
        return s;
    }

    static std::vector<uint8_t> words(std::initializer_list<int> values) {
        std::vector<uint8_t> bytes;
        for (int v : values) {
            bytes.push_back(uint8_t(v));
            // Low byte first. Going through unsigned gives negative values their two's complement
            // bytes: -50 is 0xFFCE and becomes CE FF.
            bytes.push_back(uint8_t(unsigned(v) >> 8));
        }
        return bytes;
    }

    static const uint8_t* cell(uint8_t column, uint8_t row) { return textCell(column, row); }
    static std::string text(uint8_t column, uint8_t row, uint8_t count) { return textAt(column, row, count); }
    // Writes the character bytes and leaves the attributes alone.
    static void fillRow(uint8_t row, char c) {
        for (uint8_t column = 0; column < 80; ++column) *textCell(column, row) = uint8_t(c);
    }

    Song song;
    Instrument instruments[64];
    std::deque<Sample> samples;
    std::deque<std::vector<uint8_t>> buffers;
};

TEST_F(DownloadTest, SampleHeaderFields) {
    struct Case {
        const char* name;
        bool mod;
        uint32_t length, loopStart, loopLength;
        uint8_t type;
        int8_t relativeNote;
        uint32_t frames, loopStartPos, loopEndPos, endPos;
        int32_t pitch;
        uint16_t flags;
    };
    // Sixteen frames are added to the sample's own, and positions count in sixteenths of a frame.
    // For 1001 bytes of 16-bit data that is 500 + 16 = 516 frames, an end at 515 * 16 = 8240 and a
    // loop from 10 / 2 * 16 = 80 to 30 / 2 * 16 = 240. Pitch starts at 13110 and drops 2048 per
    // octave, so note 12 gives 11062. In the flags 2 stands for 8-bit data, 8 for a loop and 16
    // for ping-pong.
    const Case cases[] = {
        {"8-bit forward", true, 1000, 100, 200, Forward, 0, 1016, 1600, 4800, 16240, 13110, 10},
        {"8-bit ping-pong", false, 64, 0, 64, PingPong, 12, 80, 0, 1024, 1264, 11062, 26},
        {"8-bit no loop", false, 10, 0, 0, 0, -1, 26, 0, 0, 400, 13280, 2},
        {"8-bit loop type 3", false, 100, 0, 100, 3, 95, 116, 0, 1600, 1840, -3103, 26},
        {"16-bit ping-pong", false, 1001, 10, 20, SixteenBit | PingPong, -96, 516, 80, 240, 8240, 29494, 24},
        {"16-bit forward", false, 2000, 200, 400, SixteenBit | Forward, 0, 1016, 1600, 4800, 16240, 13110, 8},
        {"16-bit no loop", false, 8, 0, 0, SixteenBit, 0, 20, 0, 0, 304, 13110, 0},
        {"16-bit loop type 3", false, 8, 0, 8, SixteenBit | 3, 0, 20, 0, 64, 304, 13110, 24},
        {"MOD takes 16-bit flag as 8-bit", true, 8, 0, 0, SixteenBit, 0, 24, 0, 0, 368, 13110, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerFlags = c.mod ? ModFile : 0;
        Sample& s = sample(std::vector<uint8_t>(c.length, 0), c.type, c.loopStart, c.loopLength,
                           c.relativeNote);
        ASSERT_EQ(run([&] { downloadSample(2, &s); }), -1);
        // Instrument n uses card sample n + 8, so index 2 is found at 10.
        const maui::SampleView& card = view().samples[10];
        EXPECT_TRUE(card.defined);
        EXPECT_EQ(card.frames, c.frames);
        EXPECT_EQ(card.start, 0u);
        EXPECT_EQ(card.loopStart, c.loopStartPos);
        EXPECT_EQ(card.loopEnd, c.loopEndPos);
        EXPECT_EQ(card.end, c.endPos);
        EXPECT_EQ(card.pitchOffset, c.pitch);
        EXPECT_EQ(card.flags, c.flags);
    }
}

TEST_F(DownloadTest, CommandOrderOfOneSample) {
    Sample& s = sample(std::vector<uint8_t>(100, 1));
    ASSERT_EQ(run([&] { downloadSample(4, &s); }), -1);
    std::vector<uint8_t> order;
    for (const maui::HostCommandRecord& r : view().hostCommands) order.push_back(r.command);
    // Both erases come before the new sample is sent, and the patch and program that use it come
    // last.
    EXPECT_EQ(order, (std::vector<uint8_t>{0x84, 0x84, 0x80, 0x81, 0x86, 0x87}));
    ASSERT_EQ(view().hostCommands.size(), 6u);
    // Its own sample, then the alias of channel 4 (31 instruments before it).
    EXPECT_EQ(view().hostCommands[0].data, (std::vector<uint8_t>{12, 0}));
    // 31 + 4 + 8 = 43, which still fits the low group of seven bits.
    EXPECT_EQ(view().hostCommands[1].data, (std::vector<uint8_t>{43, 0}));
    for (const maui::HostCommandRecord& r : view().hostCommands) {
        EXPECT_TRUE(r.answered && !r.error) << std::hex << unsigned(r.command);
    }
}

// The card's samples end at 511. With 253 instruments or more the channel
// alias that the download erases, instrumentCount + index + 8, lies past
// them for the last instruments: there is nothing to erase there.
TEST_F(DownloadTest, ChannelAliasIsErasedOnlyWhereTheCardHasSamples) {
    struct Case {
        uint16_t instruments;
        std::vector<std::vector<uint8_t>> erased;  // 14-bit numbers, low group first
    };
    // Each number is split into seven-bit groups: 259 = 2 * 128 + 3 gives {3, 2}, and 511 = 3 *
    // 128 + 127 gives {127, 3}.
    const Case cases[] = {
        {252, {{3, 2}, {127, 3}}},  // 259 and 511
        {253, {{4, 2}}},            // 260; 513 is past the card's samples
        {255, {{6, 2}}},            // 262; 517 likewise
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instruments);
        song.instrumentCount = c.instruments;
        maui::clearTraffic(card());
        Sample& s = sample({1, 2, 3});
        const uint16_t last = uint16_t(c.instruments - 1);
        ASSERT_EQ(run([&] { downloadSample(last, &s); }), -1) << console();
        std::vector<std::vector<uint8_t>> erased;
        for (const maui::HostCommandRecord& r : view().hostCommands) {
            EXPECT_TRUE(r.answered && !r.error) << std::hex << unsigned(r.command);
            if (r.command == SampleErase) erased.push_back(r.data);
        }
        EXPECT_EQ(erased, c.erased);
        // Leaving out the second erase must not cut the rest of the download short.
        EXPECT_TRUE(view().samples[last + 8].defined);
        EXPECT_TRUE(view().patches[last].defined);
    }
}

TEST_F(DownloadTest, EmptySampleStillDefinesSixteenZeroFrames) {
    Sample& s = sample({});
    ASSERT_EQ(run([&] { downloadSample(0, &s); }), -1);
    // No data plus 16 bytes of silence claims (16 + 63) & ~31 = 64 bytes.
    EXPECT_EQ(cardInfo.usedMemory, 64u);
    const maui::SampleView& card = view().samples[8];
    EXPECT_EQ(card.frames, 16u);
    EXPECT_EQ(card.end, 240u);
    ASSERT_EQ(view().blocks.size(), 1u);
    // Eight words are the sixteen silent 8-bit frames, two to a word.
    EXPECT_EQ(view().blocks[0].words, std::vector<uint16_t>(8, 0));
    EXPECT_EQ(view().blocks[0].sample, 8);
}

TEST_F(DownloadTest, DataGoesInBlocksOf4096Bytes) {
    // As a MOD the bytes are sent undecoded, so the card's data can be compared with the input
    // directly.
    PlayerFlags = ModFile;
    std::vector<uint8_t> bytes(5000);
    // The step 37 is odd, so the pattern runs through all 256 byte values before it repeats.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37 + 11);
    Sample& s = sample(bytes);
    ASSERT_EQ(run([&] { downloadSample(0, &s); }), -1);

    ASSERT_EQ(view().blocks.size(), 2u);
    EXPECT_EQ(view().blocks[0].words.size(), 2048u);
    // After the first 4096 of 5016 bytes 920 are left, yet 464 words are 928 bytes: the total sent
    // is 5024, the next multiple of 16. The card's sample still has 5016 bytes.
    EXPECT_EQ(view().blocks[1].words.size(), 464u);
    // Every word but a block's last goes to +4, the last one to +6.
    size_t dataWords = 0, endWords = 0;
    for (const PortAccess& a : takeTrace()) {
        if (a.write && a.offset == 4) ++dataWords;
        if (a.write && a.offset == 6) ++endWords;
    }
    EXPECT_EQ(dataWords, 2047u + 463u);
    EXPECT_EQ(endWords, 2u);

    const maui::SampleView& card = view().samples[8];
    ASSERT_EQ(card.data.size(), 5016u);
    EXPECT_EQ(std::vector<uint8_t>(card.data.begin(), card.data.begin() + 5000), bytes);
    EXPECT_EQ(std::vector<uint8_t>(card.data.begin() + 5000, card.data.end()), std::vector<uint8_t>(16, 0));
    // (5016 + 63) & ~31 = 5056.
    EXPECT_EQ(cardInfo.usedMemory, 5056u);
}

TEST_F(DownloadTest, SampleDataDecoding) {
    struct Case {
        const char* name;
        bool mod;
        uint8_t type;
        std::vector<uint8_t> file;
        std::vector<uint8_t> sent;
    };
    // Outside MOD files each value is a difference from the one before, summed with wrap-around at
    // the sample's width: 0x80 + 0x80 gives 0x00 in 8 bits, and 0x7FFF + 1 gives 0x8000 in 16. MOD
    // data is taken as plain bytes whatever its type says.
    const Case cases[] = {
        {"8-bit deltas", false, 0, {1, 1, 1}, {1, 2, 3}},
        {"8-bit deltas wrap", false, 0, {0x80, 0x80, 0x01, 0xFF}, {0x80, 0x00, 0x01, 0x00}},
        {"MOD bytes unchanged", true, 0, {1, 1, 1, 0xFF}, {1, 1, 1, 0xFF}},
        {"16-bit deltas", false, SixteenBit, words({100, -50}), words({100, 50})},
        {"16-bit deltas wrap", false, SixteenBit, words({0x7FFF, 1, -1}), words({0x7FFF, 0x8000, 0x7FFF})},
        {"MOD ignores the 16-bit flag", true, SixteenBit, words({100, -50}), words({100, -50})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        maui::clearTraffic(card());
        PlayerFlags = c.mod ? ModFile : 0;
        Sample& s = sample(c.file, c.type);
        ASSERT_EQ(run([&] { downloadSample(0, &s); }), -1);
        const std::vector<uint8_t>& data = view().samples[8].data;
        // Stops the test before the iterators below could run past the end of shorter data.
        ASSERT_GE(data.size(), c.sent.size());
        EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + long(c.sent.size())), c.sent);
        // Whatever follows the sample must be silence, not the 0xAA of the loader's spare bytes.
        EXPECT_EQ(std::vector<uint8_t>(data.begin() + long(c.sent.size()), data.end()),
                  std::vector<uint8_t>(data.size() - c.sent.size(), 0));
    }
}

TEST_F(DownloadTest, SixteenBitDecodingLeavesTheLoadersBuffer) {
    const std::vector<uint8_t> file = words({100, -50});
    Sample& s = sample(file, SixteenBit);
    const uint32_t heapBefore = pc::heapInUse();
    ASSERT_EQ(run([&] { downloadSample(0, &s); }), -1);
    EXPECT_EQ(std::vector<uint8_t>(s.data, s.data + file.size()), file);
    // Any working memory taken for the decoding has to be given back by the time the call returns.
    EXPECT_EQ(pc::heapInUse(), heapBefore);
    // The claim is in bytes, not frames: 2 + 16 frames of two bytes are 36, and (36 + 63) & ~31 =
    // 96.
    EXPECT_EQ(cardInfo.usedMemory, 96u);
}

// The patch as it is expected on the card, apart from byte 4, which takes the low byte of the
// sample number. Byte 5 holds 15 for samples below 256.
const uint8_t PatchBytes[66] = {
    0, 0, 127, 0, 0, 15, 131, 1, 32, 0, 3,                    // 0 to 10
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                 // 11 to 24
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                 // 25 to 38
    11, 127, 127, 127, 127, 0, 0, 127, 0, 0, 0, 10, 0, 64,    // 39 to 52
    0, 0, 0, 0, 0, 0, 2, 0, 0, 127, 127, 0, 0,                // 53 to 65
};

TEST_F(DownloadTest, PatchAndProgramOfAnInstrument) {
    Sample& s = sample({1, 2, 3, 4});
    ASSERT_EQ(run([&] { downloadSample(3, &s); }), -1);
    const maui::PatchView& patch = view().patches[3];
    ASSERT_TRUE(patch.defined);
    std::array<uint8_t, 66> expected;
    std::copy(std::begin(PatchBytes), std::end(PatchBytes), expected.begin());
    // Instrument 3 plays card sample 3 + 8 = 11.
    expected[4] = 11;
    EXPECT_EQ(patch.bytes, expected);
    const maui::ProgramView& program = view().programs[3];
    ASSERT_TRUE(program.defined);
    // The first byte is 3, the same number as the patch and the instrument.
    EXPECT_EQ(program.bytes, (std::array<uint8_t, 16>{3, 255, 0, 7, 0, 127, 0, 35, 0, 127, 0, 35, 0,
                                                       127, 0, 35}));
}

TEST_F(DownloadTest, PatchCarriesTheSampleNumbersNinthBit) {
    struct Case {
        uint16_t sample;
        uint8_t byte4, byte5;
    };
    // Byte 4 takes the low eight bits and bit 8 becomes bit 4 of byte 5: 300 = 256 + 44 gives 44
    // and 15 | 16 = 31. The order matters, as 255 after 300 shows that the bit does not stick.
    for (const Case& c : {Case{300, 44, 31}, Case{255, 255, 15}, Case{256, 0, 31}, Case{8, 8, 15}}) {
        SCOPED_TRACE(c.sample);
        ASSERT_EQ(run([&] { downloadPatch(5, c.sample); }), -1);
        EXPECT_EQ(view().patches[5].bytes[4], c.byte4);
        EXPECT_EQ(view().patches[5].bytes[5], c.byte5);
        // The shared template must come out unchanged, or later patches would inherit the ninth
        // bit.
        EXPECT_EQ(patchTemplate[5], 15);
    }
}

TEST_F(DownloadTest, CardMemoryIsCheckedBeforeAnythingIsSent) {
    struct Case {
        uint32_t free;
        uint32_t length;
        bool fits;
    };
    // 1000 bytes of 8-bit data claim (1016 + 63) & ~31 = 1056 bytes.
    for (const Case& c : {Case{1056, 1000, true}, Case{1055, 1000, false}}) {
        SCOPED_TRACE(c.free);
        // A stopped program leaves its state and console text behind, so each case starts on a new
        // machine, with the card plugged in and the song pointers set again.
        restart(pc::Settings{});
        resetProgramState();
        plug(maui::Settings{});
        currentSong = &song;
        instrumentTable = instruments;
        // Set directly instead of read from the card, to put the limit exactly at the claim and
        // one byte below it.
        cardInfo.freeMemory = c.free;
        Sample& s = sample(std::vector<uint8_t>(c.length, 7));
        const int code = run([&] { downloadSample(0, &s); });
        if (c.fits) {
            EXPECT_EQ(code, -1);
            EXPECT_TRUE(view().samples[8].defined);
        } else {
            EXPECT_EQ(code, 1);
            EXPECT_EQ(console(), "\r\nProgram stopped:\r\n:Not enough free memory on card\r\n\r\n\r\n");
            // Not even an erase has gone out, so the card's contents are untouched when the
            // program stops.
            EXPECT_TRUE(view().hostCommands.empty());
        }
    }
}

// The three calls share instrument 0 and so card sample 8. Each replaces the sample before it, but
// the memory claimed for the replaced ones stays counted.
TEST_F(DownloadTest, EveryCallOfAMultiSampleInstrumentClaimsMemory) {
    instruments[0].sampleCount = 3;
    Sample& third = sample(std::vector<uint8_t>(300, 3));
    Sample& second = sample(std::vector<uint8_t>(200, 2));
    Sample& first = sample(std::vector<uint8_t>(100, 1));
    ASSERT_EQ(run([&] {
                  downloadSample(0, &third);
                  downloadSample(0, &second);
                  downloadSample(0, &first);
              }),
              -1);
    // (316 + 63) & ~31, (216 + 63) & ~31, (116 + 63) & ~31
    EXPECT_EQ(cardInfo.usedMemory, 352u + 256u + 160u);
    // The sample sent last is the one that remains: 100 + 16 frames.
    EXPECT_EQ(view().samples[8].frames, 116u);
}

// Instrument n is listed in row n + 9, with its name from column 3 and the sample's name from
// column 26. The names are copied without a terminator into zeroed fields, and the unused places
// show up on the screen as zero characters.
TEST_F(DownloadTest, InstrumentListRows) {
    std::memcpy(instruments[0].name, "Piano", 5);
    std::memcpy(instruments[1].name, "Strings", 7);
    instruments[1].sampleCount = 2;
    std::memcpy(instruments[2].name, "Bass", 4);
    std::memcpy(instruments[39].name, "Last", 4);
    // The dots make it visible which cells the list writes and which it leaves alone.
    for (uint8_t row = 9; row < 50; ++row) fillRow(row, '.');

    Sample& piano = sample({1});
    std::memcpy(piano.name, "Lo C", 4);
    Sample& strings = sample({1});
    std::memcpy(strings.name, "Hidden", 6);
    Sample& bass = sample(words({1}), SixteenBit);
    Sample& last = sample({1});
    Sample& unlisted = sample({1});
    ASSERT_EQ(run([&] {
                  downloadSample(0, &piano);
                  downloadSample(1, &strings);
                  downloadSample(2, &bass);
                  downloadSample(38, &last);
              }),
              -1);
    EXPECT_EQ(text(0, 9, 33), std::string("01.Piano") + std::string(17, '\0') + ".Lo C" +
                                  std::string(3, '\0'));
    EXPECT_EQ(text(0, 10, 34), std::string("02.Strings") + std::string(15, '\0') + ".[Multi].");
    // The attribute is the byte after the character; the seven cells of [Multi] have their own
    // colour.
    for (uint8_t column = 26; column < 33; ++column) EXPECT_EQ(cell(column, 10)[1], 0x1E);
    // No sample name: the columns stay as they were.
    EXPECT_EQ(text(0, 11, 30), std::string("03.Bass") + std::string(18, '\0') + "6....");
    // After the 39th instrument, in row 38 + 9 = 47, the note has not been drawn.
    EXPECT_EQ(text(49, 47, 23), std::string(23, '.'));

    // The 40th instrument still has a row; the note shares it.
    ASSERT_EQ(run([&] { downloadSample(39, &last); }), -1);
    EXPECT_EQ(text(0, 48, 7), std::string("40.Last"));
    EXPECT_EQ(text(49, 48, 23), "[not all ins displayed]");
    ASSERT_EQ(run([&] { downloadSample(40, &unlisted); }), -1);
    // Index 40 would fall on row 49, which must stay as it was, while its sample still reaches the
    // card as number 48.
    EXPECT_EQ(text(0, 49, 80), std::string(80, '.'));
    EXPECT_TRUE(view().samples[48].defined);
}

}  // namespace
