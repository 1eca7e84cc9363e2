/*
 * Checks the player's memory blocks and the chunked file readers that fill them, including the
 * abort each failure ends in. Tests in MemoryTest set a heap budget with useHeap, make the calls
 * inside run, and then read the abort message from the console. A result of -1 from run means that
 * the calls came back normally, 1 that they ended the program. The last test repeats a read fault
 * in a whole player run, once for each module format.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "pc/pc.h"
#include "pc/machine.h"
#include "player_run.h"
#include "song/file_read.h"
#include "support/machine_fixture.h"
#include "support/abort_text.h"
#include "support/songs.h"

namespace {

class MemoryTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        useHeap(100000);
    }
    // The budget is a machine setting, so changing it takes a restart. The program's own state and
    // texts are set up again afterwards, which lets a test or a table case start over after an
    // abort.
    void useHeap(uint32_t budget) {
        pc::Settings settings;
        settings.heapBudget = budget;
        restart(settings);
        resetProgramState();
        restoreScrambledTexts();
    }
    // The line after "Program stopped:" or "Error! - program aborted".
    std::string messageLine() const {
        const std::string& text = console();
        // Matches the colon at the start of a line, not the one that ends "Program stopped:". The
        // match begins at the '\r', so +2 lands on the colon, which stays in the result. For
        // "\r\nProgram stopped:\r\n:not enough memory\r\n" the match is at 18, the text starts at
        // 20 and the next line end is at 38, giving 38 - 18 - 2 = 18 characters.
        const size_t colon = text.find("\r\n:");
        if (colon == std::string::npos) return "";
        return text.substr(colon + 2, text.find("\r\n", colon + 2) - colon - 2);
    }
    bool fatal() const { return console().find("Error! - program aborted") != std::string::npos; }
};

TEST_F(MemoryTest, BlocksComeFromTheBudget) {
    void* block = nullptr;
    EXPECT_EQ(run([&] { block = allocBlock(60000); }), -1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(pc::heapInUse(), 60000u);
    void* huge = nullptr;
    // 60000 + 40000 uses up the budget of 100000 exactly, so a block that just fits must still be
    // given. freeBlock takes back both kinds of block.
    EXPECT_EQ(run([&] { huge = allocHuge(40000); }), -1);
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(run([&] {
                  freeBlock(block);
                  freeBlock(huge);
              }),
              -1);
    EXPECT_EQ(pc::heapInUse(), 0u);
    EXPECT_EQ(console(), "");
}

TEST_F(MemoryTest, FailuresEndInTheirAborts) {
    struct Case {
        const char* name;
        void (*call)();
        const char* message;
        bool fatal;
    };
    // Running out of memory is an ordinary stop, here with 40000 bytes left for a request of
    // 60000, or one byte over the whole budget. A size of 0 or a null pointer is a mistake in the
    // program itself and ends in a fatal numbered fault.
    const Case cases[] = {
        {"block larger than what is left", [] {
             (void)allocBlock(60000);
             (void)allocBlock(60000);
         },
         ":not enough memory", false},
        {"huge block larger than the budget", [] { (void)allocHuge(100001); }, ":not enough memory", false},
        {"block of size 0", [] { (void)allocBlock(0); }, ":memory fault #1 :", true},
        {"huge block of size 0", [] { (void)allocHuge(0); }, ":memory fault #2", true},
        {"freeing null", [] { freeBlock(nullptr); }, ":memory fault #3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new heap for each case, so that the 60000 bytes taken in the first one do not count
        // against the next.
        useHeap(100000);
        EXPECT_EQ(run(c.call), 1);
        EXPECT_EQ(messageLine(), c.message);
        EXPECT_EQ(fatal(), c.fatal);
    }
}

// The free-memory query says the block fits, yet the heap gives none: a
// memory fault, its size shown only when it fits a signed 16-bit number.
TEST_F(MemoryTest, AllocationThatFailsDespiteTheQueryIsAFault) {
    // 32767 is the largest signed 16-bit number. As such numbers 32768 would read -32768 and 60000
    // would read -5536, so the message ends at its colon instead. The fault of a huge block
    // carries no size at all.
    const struct {
        const char* name;
        void (*call)();
        const char* message;
    } cases[] = {
        {"block of 1000 bytes", [] { (void)allocBlock(1000); }, ":memory fault #1 : 1000"},
        {"block of 32767 bytes", [] { (void)allocBlock(32767); }, ":memory fault #1 : 32767"},
        {"block of 32768 bytes", [] { (void)allocBlock(32768); }, ":memory fault #1 :"},
        {"block of 60000 bytes", [] { (void)allocBlock(60000); }, ":memory fault #1 :"},
        {"huge block", [] { (void)allocHuge(70000); }, ":memory fault #2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useHeap(100000);
        // Set after useHeap, so that it applies to the new heap. The budget covers every size in
        // the table, which leaves the forced failure as the sole reason for the abort.
        pc::failNextAllocations(1);
        EXPECT_EQ(run(c.call), 1);
        EXPECT_EQ(messageLine(), c.message);
        EXPECT_TRUE(fatal());
    }
}

TEST_F(MemoryTest, ReadIntoHugeFillsTheBlockAcrossSegmentBoundaries) {
    std::string bytes(200000, '\0');
    // i * 7 alone repeats every 256 bytes and so looks the same in each 64 KB segment. Adding i /
    // 65536 shifts the pattern per segment: byte 0 is 0 and byte 65536 is 1, so a piece stored in
    // the wrong segment is noticed.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7 + i / 65536) & 0xFF);
    writeFile("BIG.BIN", bytes);
    useHeap(300000);
    uint16_t handle;
    ASSERT_TRUE(dosOpen("BIG.BIN", handle));
    uint8_t* block = nullptr;
    uint16_t result = 99;
    EXPECT_EQ(run([&] {
                  block = static_cast<uint8_t*>(allocHuge(200000));
                  result = readIntoHuge(handle, block, 200000);
              }),
              -1);
    EXPECT_EQ(result, 0);
    // A DOS read takes a 16-bit count, at most 65535 bytes: 3 * 65535 = 196605, and the last read
    // asks for the remaining 3395.
    EXPECT_EQ(pc::dosReadCounts(), (std::vector<uint16_t>{65535, 65535, 65535, 3395}));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, bytes.data(), bytes.size()), 0);
    uint16_t more = 1;
    uint8_t probe;
    ASSERT_TRUE(dosRead(handle, &probe, 1, more));
    EXPECT_EQ(more, 0) << "exactly the requested bytes were read";
    dosClose(handle);
}

TEST_F(MemoryTest, ReadIntoHugeEndsWhenTheFileEndsEarly) {
    writeFile("SHORT.BIN", std::string(70000, 'x'));
    useHeap(300000);
    uint16_t handle;
    ASSERT_TRUE(dosOpen("SHORT.BIN", handle));
    uint8_t* block = nullptr;
    EXPECT_EQ(run([&] {
                  block = static_cast<uint8_t*>(allocHuge(140000));
                  // The 0x55 filling makes sure that the zeros found later were written by
                  // readIntoHuge and were not in the block from the start.
                  std::memset(block, 0x55, 140000);
                  readIntoHuge(handle, block, 140000);
              }),
              -1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 70000), std::string(70000, 'x'));
    EXPECT_EQ(std::vector<uint8_t>(block + 70000, block + 140000), std::vector<uint8_t>(70000, 0))
        << "what the file did not hold is left zero";
    EXPECT_EQ(console(), "");
    dosClose(handle);
}

// A read that fails ends the program in the fatal "Dateilesefehler", after
// the pieces before it; a fault just past what is asked for never shows.
TEST_F(MemoryTest, ReadErrorEndsEitherChunkedReaderInItsAbort) {
    using Reader = void (*)(uint16_t, void*, uint32_t);
    const struct {
        const char* name;
        Reader read;
    } readers[] = {
        {"far memory reader", [](uint16_t h, void* d, uint32_t n) { (void)readIntoHuge(h, d, n); }},
        {"song file reader", [](uint16_t h, void* d, uint32_t n) { (void)readSampleData(h, d, n); }},
    };
    // The offsets sit on the edges of the pieces: 65534 is the last byte of the first read and
    // 65535 the first byte of the second, while 199999 is the last byte asked for and 200000 the
    // one after it.
    const struct {
        uint32_t unreadable;
        std::vector<uint16_t> reads;  // the counts asked for, the failing read last
        bool fails;
    } cases[] = {
        {0, {65535}, true},
        {65534, {65535}, true},
        {65535, {65535, 65535}, true},
        {199999, {65535, 65535, 65535, 3395}, true},
        {200000, {65535, 65535, 65535, 3395}, false},
    };
    for (const auto& r : readers) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << r.name << ", unreadable byte " << c.unreadable);
            // One byte longer than what is read, so that the unreadable byte 200000 lies inside
            // the file.
            writeFile("BIG.BIN", std::string(200001, 'x'));
            useHeap(300000);
            uint16_t handle;
            ASSERT_TRUE(dosOpen("BIG.BIN", handle));
            pc::failReadsAt(c.unreadable);
            void* block = nullptr;
            const Reader read = r.read;
            EXPECT_EQ(run([&] {
                          block = allocHuge(200000);
                          read(handle, block, 200000);
                      }),
                      c.fails ? 1 : -1);
            EXPECT_EQ(pc::dosReadCounts(), c.reads);
            if (c.fails) {
                EXPECT_EQ(messageLine(), ":Dateilesefehler");
                EXPECT_TRUE(fatal());
            } else {
                EXPECT_EQ(console(), "");
            }
            dosClose(handle);
        }
    }
}

// Both loaders read their sample data through a chunked reader: a disk
// fault there ends the whole run in the abort, with exit code 1 and no
// song played.
class ReadFaultRun : public PlayerRunTest {};

TEST_F(ReadFaultRun, FaultInTheSampleDataEndsTheRun) {
    const struct {
        const char* name;
        std::vector<uint8_t> file;
    } cases[] = {
        {"SONG.MOD", songs::modOfRows(1, 4000)},
        // Rows enough that the sample data lies past the 1085 bytes that
        // format detection reads (which takes a read error for zeros).
        {"SONG.XM", shortXm(4000, 128)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart(pc::Settings{});
        // Both files end in 4000 bytes of sample data, so size - 4000 is its first byte.
        // Everything before it still reads well, and the run gets as far as the loader.
        writeFile(c.name, c.file);
        // The sample data is the last thing in both files.
        pc::failReadsAt(uint32_t(c.file.size() - 4000));
        EXPECT_EQ(runPlayer({c.name}), 1);
        const std::string& text = console();
        EXPECT_NE(text.find(abortLines("Dateilesefehler", 0, true)), std::string::npos) << text;
        // The card may have received other commands by then, so just the one carrying sample data
        // is ruled out.
        for (const auto& command : hostCommands()) EXPECT_NE(command[0], 0x81) << "no sample data reached the card";
    }
}

}  // namespace
