// Damaged modules, one row per kind of damage: each is built intact, broken
// in one place, and given to the whole program on the virtual PC and card.
// Every row states what the program does with it (plays it, skips it, or
// ends with which message), that the run ends (an Esc comes after a second
// of virtual time; a run still going long after that is stopped and fails),
// and how much far heap the file can justify. Reads outside a buffer are
// the sanitizers' to report: the suite runs under ASan and UBSan in CI.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "maui/maui.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "playback/playback.h"
#include "support/machine_fixture.h"
#include "support/modules.h"
#include "support/screen_cells.h"

namespace {

using modules::Bytes;
using modules::ModModule;
using modules::XmCell;
using modules::XmInstrument;
using modules::XmModule;
using modules::XmSample;

constexpr uint64_t EscClock = pc::ClockRate;           // one virtual second
constexpr uint64_t HangClock = 30ull * pc::ClockRate;  // a run past this hangs
constexpr int HangExitCode = 99;

// The song's records, the detection buffer, the MOD loader's working blocks,
// the channel states and the order marks: everything the far heap holds
// beside cells and sample data, with room to spare.
constexpr uint32_t FixedRecords = 24 * 1024;

enum class Outcome { Plays, Skipped, Aborts };

struct Expected {
    Outcome outcome;
    // Aborts: the fatal error's message, as printed after the colon.
    // Skipped: what the program printed about the file.
    const char* message = "";
};

constexpr Expected Plays{Outcome::Plays};
constexpr Expected Skipped{Outcome::Skipped};
constexpr Expected fatalError(const char* message) { return {Outcome::Aborts, message}; }
constexpr Expected TooLarge{Outcome::Skipped, "Too large to play, skipped: SONG.XM\r\n"};

struct Case {
    const char* name;
    const char* fileName;
    std::function<Bytes()> build;
    Expected expected;
    // Far heap beyond FixedRecords and twice the file's size that the
    // headers justify: declared cell blocks, a declared packed size, the
    // largest sample buffer a length field can ask for.
    uint32_t justifiedHeap = 0;
    const char* notice = "";  // text the loader shows at column 49, row 22
};

// gtest names a failing row by this.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// ---------------------------------------------------------------- damage

void putLe16(Bytes& b, size_t at, uint16_t v) {
    b.at(at) = uint8_t(v);
    b.at(at + 1) = uint8_t(v >> 8);
}

void putBe16(Bytes& b, size_t at, uint16_t v) {
    b.at(at) = uint8_t(v >> 8);
    b.at(at + 1) = uint8_t(v);
}

Bytes cut(Bytes b, size_t size) {
    b.resize(size);
    return b;
}

uint32_t cellBytes(uint32_t patterns, uint32_t rows, uint32_t channels) { return patterns * rows * channels * 5; }

// ---------------------------------------------------------------- MOD

constexpr size_t ModSongLength = 950;
constexpr size_t ModOrders = 952;
constexpr size_t ModTag = 1080;
constexpr size_t ModPatterns = 1084;
constexpr size_t ModPatternBytes = 64 * 4 * 4;
constexpr uint32_t LargestModSampleBuffer = 2 * 65535 + 32;

size_t modSampleHeader(size_t index) { return 20 + 30 * index; }
size_t modLengthWords(size_t index) { return modSampleHeader(index) + 22; }
size_t modLoopStartWords(size_t index) { return modSampleHeader(index) + 26; }
size_t modLoopLengthWords(size_t index) { return modSampleHeader(index) + 28; }

// One pattern of four channels with a note of sample 1 in its first row, and
// a 256-byte sample: 7.7 seconds of song, so it still plays when Esc comes.
ModModule baseModModule() {
    ModModule mod;
    mod.title = "damaged";
    mod.samples.push_back({.name = "tone", .data = modules::square(256)});
    mod.orders = {0};
    mod.patterns.emplace_back(4);
    mod.patterns[0].at(0, 0) = modules::modNote(48, 1);
    return mod;
}

Bytes baseMod() { return modules::buildMod(baseModModule()); }

Bytes modWith(const std::function<void(Bytes&)>& damage) {
    Bytes b = baseMod();
    damage(b);
    return b;
}

// ---------------------------------------------------------------- XM

constexpr size_t XmIdBlank = 16;
constexpr size_t XmIdMarker = 37;
constexpr size_t XmSongLength = 64;
constexpr size_t XmChannels = 68;
constexpr size_t XmPatternCount = 70;
constexpr size_t XmInstrumentCount = 72;
constexpr size_t XmSpeed = 76;
constexpr size_t XmBpm = 78;
constexpr size_t XmPatternHeader = 336;
constexpr size_t XmPatternRows = XmPatternHeader + 5;
constexpr size_t XmPackedSize = XmPatternHeader + 7;
constexpr size_t XmPackedData = XmPatternHeader + 9;
constexpr size_t XmInstrumentHeaderBytes = 263;
constexpr size_t XmSampleHeaderBytes = 40;
// The loader's first sample buffer, whatever length the header claims.
constexpr uint32_t FirstXmSampleBuffer = 65536 + 32;

XmSample toneSample() {
    XmSample s;
    s.name = "tone";
    for (int i = 0; i < 256; ++i) s.values.push_back(int16_t(i % 2 ? 90 : -90));
    return s;
}

// One pattern of 64 rows and four channels with a note of instrument 1 in
// its first row, one instrument of one 256-byte sample; the song restarts.
XmModule baseXmModule() {
    XmModule xm;
    xm.songName = "damaged";
    xm.orders = {0};
    xm.patterns.emplace_back(64, 4);
    xm.patterns[0].at(0, 0) = XmCell{.note = 48, .instrument = 1};
    XmInstrument instrument;
    instrument.name = "tone";
    instrument.samples.push_back(toneSample());
    xm.instruments.push_back(instrument);
    return xm;
}

Bytes baseXm() { return modules::buildXm(baseXmModule()); }

// Where the first instrument header of a module begins: after its patterns.
size_t xmInstrument(const XmModule& xm) {
    XmModule head = xm;
    head.instruments.clear();
    return modules::buildXm(head).size();
}

size_t xmSampleHeader() { return xmInstrument(baseXmModule()) + XmInstrumentHeaderBytes; }

Bytes xmWith(const std::function<void(Bytes&)>& damage) {
    Bytes b = baseXm();
    damage(b);
    return b;
}

Bytes xmFrom(const std::function<void(XmModule&)>& change) {
    XmModule xm = baseXmModule();
    change(xm);
    return modules::buildXm(xm);
}

XmSample& firstSample(XmModule& xm) { return xm.instruments.at(0).samples.at(0); }

// ---------------------------------------------------------------- the table

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        // MOD: detection needs the whole tag at offset 1080.
        {"ModIntact", "SONG.MOD", baseMod, Plays},
        {"ModCutInSampleHeaders", "SONG.MOD", [] { return cut(baseMod(), 600); }, Skipped},
        {"ModCutInTag", "SONG.MOD", [] { return cut(baseMod(), ModTag + 2); }, Skipped},
        {"ModTagOneByteShort", "SONG.MOD", [] { return modWith([](Bytes& b) { b[ModTag + 3] = 0; }); }, Skipped},
        {"ModTagLowerCase", "SONG.MOD",
         [] { return modWith([](Bytes& b) { b[ModTag] = 'm'; b[ModTag + 2] = 'k'; }); }, Skipped},
        // MOD: a file that ends early plays with what it has.
        {"ModCutAfterTag", "SONG.MOD", [] { return cut(baseMod(), ModPatterns); }, Plays,
         cellBytes(1, 64, 4)},
        {"ModCutInPatternData", "SONG.MOD", [] { return cut(baseMod(), ModPatterns + ModPatternBytes / 2); },
         Plays, cellBytes(1, 64, 4)},
        {"ModCutInSampleData", "SONG.MOD", [] { return cut(baseMod(), ModPatterns + ModPatternBytes + 100); },
         Plays},
        // MOD: lengths and counts the file does not hold. A sample buffer is
        // as large as its header says, but only one exists at a time.
        {"ModSampleLengthBeyondFile", "SONG.MOD",
         [] { return modWith([](Bytes& b) { putBe16(b, modLengthWords(0), 0xFFFF); }); }, Plays,
         LargestModSampleBuffer},
        {"ModThreeSamplesAtLargestLength", "SONG.MOD",
         [] {
             return modWith([](Bytes& b) {
                 for (size_t i = 0; i < 3; ++i) putBe16(b, modLengthWords(i), 0xFFFF);
             });
         },
         Plays, LargestModSampleBuffer},
        {"ModOrderEntryBeyondPatterns", "SONG.MOD", [] { return modWith([](Bytes& b) { b[ModOrders + 100] = 127; }); },
         Plays, cellBytes(128, 64, 4)},
        {"ModSongLengthZero", "SONG.MOD", [] { return modWith([](Bytes& b) { b[ModSongLength] = 0; }); }, Plays},
        {"ModSongLengthBeyondOrderList", "SONG.MOD", [] { return modWith([](Bytes& b) { b[ModSongLength] = 255; }); },
         Plays},
        {"ModEmptySampleSlots", "SONG.MOD",
         [] {
             ModModule mod = baseModModule();
             mod.samples[0].lengthWords = 0;
             return modules::buildMod(mod);
         },
         Plays},
        // MOD: loop points past the sample's end.
        {"ModLoopStartPastEnd", "SONG.MOD",
         [] {
             return modWith([](Bytes& b) {
                 putBe16(b, modLoopStartWords(0), 1000);
                 putBe16(b, modLoopLengthWords(0), 8);
             });
         },
         Plays},
        {"ModLoopLengthPastEnd", "SONG.MOD",
         [] { return modWith([](Bytes& b) { putBe16(b, modLoopLengthWords(0), 0xFFFF); }); }, Plays},
        {"ModLoopStartAndLengthLargest", "SONG.MOD",
         [] {
             return modWith([](Bytes& b) {
                 putBe16(b, modLoopStartWords(0), 0xFFFF);
                 putBe16(b, modLoopLengthWords(0), 0xFFFF);
             });
         },
         Plays},
        {"ModInstrumentBeyondTable", "SONG.MOD",
         [] {
             ModModule mod = baseModModule();
             mod.patterns[0].at(1, 1) = modules::modNote(50, 0xFF);
             return modules::buildMod(mod);
         },
         Plays},

        // XM: the identification text and marker.
        {"XmIntact", "SONG.XM", baseXm, Plays},
        {"XmIdWithoutClosingBlank", "SONG.XM", [] { return xmWith([](Bytes& b) { b[XmIdBlank] = '_'; }); }, Skipped},
        {"XmIdOneLetterOff", "SONG.XM", [] { return xmWith([](Bytes& b) { b[9] = 'm'; }); }, Skipped},
        {"XmCutInId", "SONG.XM", [] { return cut(baseXm(), 10); }, Skipped},
        {"XmMarkerOneOff", "SONG.XM", [] { return xmWith([](Bytes& b) { b[XmIdMarker] = 0x1B; }); },
         fatalError("unknown file format")},
        // XM: cut at every structure. What a cut header lacks reads as zero.
        {"XmCutBeforeMarker", "SONG.XM", [] { return cut(baseXm(), 30); }, fatalError("unknown file format")},
        {"XmCutInSongHeaderCounts", "SONG.XM", [] { return cut(baseXm(), XmPatternCount); },
         fatalError("memory fault #1 :")},
        {"XmCutInPatternHeader", "SONG.XM", [] { return cut(baseXm(), XmPatternHeader + 4); },
         fatalError("memory fault #1 :")},
        {"XmCutInPackedData", "SONG.XM", [] { return cut(baseXm(), XmPackedData + 100); },
         fatalError("format error #3"), cellBytes(1, 64, 4)},
        // One byte of the header size is there: 7, and no samples.
        {"XmCutInInstrumentHeader", "SONG.XM", [] { return cut(baseXm(), xmInstrument(baseXmModule()) + 1); },
         fatalError("format error #2")},
        {"XmCutInSampleHeader", "SONG.XM", [] { return cut(baseXm(), xmSampleHeader() + 20); }, Plays},
        {"XmCutInSampleData", "SONG.XM", [] { return cut(baseXm(), xmSampleHeader() + XmSampleHeaderBytes + 100); },
         Plays},
        // XM: zero counts: each asks for a block of 0 bytes.
        {"XmZeroPatterns", "SONG.XM", [] { return xmWith([](Bytes& b) { putLe16(b, XmPatternCount, 0); }); },
         fatalError("memory fault #1 :")},
        {"XmZeroInstruments", "SONG.XM", [] { return xmWith([](Bytes& b) { putLe16(b, XmInstrumentCount, 0); }); },
         fatalError("memory fault #1 :")},
        {"XmZeroChannels", "SONG.XM", [] { return xmWith([](Bytes& b) { putLe16(b, XmChannels, 0); }); },
         fatalError("memory fault #1 :")},
        {"XmPatternOfZeroRows", "SONG.XM", [] { return xmWith([](Bytes& b) { putLe16(b, XmPatternRows, 0); }); },
         fatalError("memory fault #1 :")},
        // XM: counts far beyond the file.
        {"XmPatternCountBeyondFile", "SONG.XM",
         [] {
             Bytes b = cut(baseXm(), xmInstrument(baseXmModule()));
             putLe16(b, XmPatternCount, 256);
             return b;
         },
         fatalError("memory fault #1 :"), cellBytes(1, 64, 4)},
        {"XmInstrumentCountBeyondFile", "SONG.XM",
         [] { return xmWith([](Bytes& b) { putLe16(b, XmInstrumentCount, 200); }); }, fatalError("format error #2")},
        {"XmSampleCountBeyondFile", "SONG.XM",
         [] { return xmWith([](Bytes& b) { putLe16(b, xmInstrument(baseXmModule()) + 27, 0xFFFF); }); }, Plays},
        // XM: patterns whose packed data does not fit their cells.
        {"XmPackedDataOneByteShort", "SONG.XM",
         [] {
             return xmFrom([](XmModule& xm) {
                 Bytes packed = modules::packCells(xm.patterns[0].cells);
                 packed.pop_back();
                 xm.patterns[0].packed = packed;
             });
         },
         fatalError("format error #3")},
        {"XmPackedCellNeedsBytesPastEnd", "SONG.XM",
         [] {
             return xmFrom([](XmModule& xm) {
                 Bytes packed = modules::packCells(xm.patterns[0].cells);
                 packed.back() = 0x9F;
                 xm.patterns[0].packed = packed;
             });
         },
         fatalError("format error #3")},
        {"XmPackedDataOneByteLong", "SONG.XM",
         [] {
             return xmFrom([](XmModule& xm) {
                 Bytes packed = modules::packCells(xm.patterns[0].cells);
                 packed.push_back(0x80);
                 xm.patterns[0].packed = packed;
             });
         },
         fatalError("format error #4")},
        {"XmPackedSizeBeyondFile", "SONG.XM",
         [] {
             Bytes b = cut(baseXm(), xmInstrument(baseXmModule()));
             putLe16(b, XmPackedSize, 60000);
             return b;
         },
         fatalError("format error #4"), 60000 + cellBytes(1, 64, 4)},
        {"XmPackingTypeOne", "SONG.XM", [] { return xmFrom([](XmModule& xm) { xm.patterns[0].packingType = 1; }); },
         Skipped},
        // XM: more channels than the card has, and more than a cell block holds.
        {"XmEighteenChannels", "SONG.XM",
         [] {
             return xmFrom([](XmModule& xm) {
                 xm.channels = 18;
                 xm.patterns[0] = modules::XmPattern(64, 18);
                 xm.patterns[0].at(0, 17) = XmCell{.note = 48, .instrument = 1};
             });
         },
         Plays, cellBytes(1, 64, 18), "[more than 16 channels]"},
        {"XmChannelsBeyondCellBlock", "SONG.XM", [] { return xmWith([](Bytes& b) { putLe16(b, XmChannels, 0x1000); }); },
         TooLarge},
        {"XmRowsBeyondCellBlock", "SONG.XM", [] { return xmWith([](Bytes& b) { putLe16(b, XmPatternRows, 0xFFFF); }); },
         TooLarge},
        // XM: instrument header sizes other than the standard ones are read
        // as stated, down to the fields the loader needs.
        {"XmInstrumentHeaderSizeOneShort", "SONG.XM",
         [] { return xmFrom([](XmModule& xm) { xm.instruments[0].headerSize = 262; }); }, Plays},
        {"XmInstrumentHeaderWithoutSampleHeaderSize", "SONG.XM",
         [] { return xmFrom([](XmModule& xm) { xm.instruments[0].headerSize = 32; }); }, fatalError("format error #1")},
        {"XmEmptyInstrumentHeaderSizeOneLong", "SONG.XM",
         [] {
             return xmFrom([](XmModule& xm) {
                 xm.instruments[0].samples.clear();
                 xm.instruments[0].headerSize = 34;
             });
         },
         Plays},
        {"XmEmptyInstrumentHeaderWithoutSampleCount", "SONG.XM",
         [] {
             return xmFrom([](XmModule& xm) {
                 xm.instruments[0].samples.clear();
                 xm.instruments[0].headerSize = 28;
             });
         },
         fatalError("format error #2")},
        // The header is read as far as the file goes, the rest as zero.
        {"XmInstrumentHeaderSizeBeyondFile", "SONG.XM",
         [] { return xmWith([](Bytes& b) { b.at(xmInstrument(baseXmModule()) + 3) = 0x7F; }); }, Plays},
        {"XmSampleHeaderSizeOneLong", "SONG.XM",
         [] { return xmFrom([](XmModule& xm) { xm.instruments[0].sampleHeaderSize = 41; }); },
         fatalError("format error #0")},
        // XM: sample lengths far beyond the file: the buffer grows only with
        // the data that is there.
        {"XmSampleLengthBeyondFile", "SONG.XM",
         [] { return xmFrom([](XmModule& xm) { firstSample(xm).lengthField = 0xFFFFFFF0u; }); }, Plays,
         FirstXmSampleBuffer},
        {"XmSampleLengthLargest", "SONG.XM",
         [] { return xmFrom([](XmModule& xm) { firstSample(xm).lengthField = 0xFFFFFFFFu; }); }, Plays,
         FirstXmSampleBuffer},
        {"XmSixteenBitSampleOfOddLength", "SONG.XM",
         [] {
             return xmFrom([](XmModule& xm) {
                 XmSample& s = firstSample(xm);
                 s.sixteenBit = true;
                 s.lengthField = 3;
             });
         },
         Plays},
        // XM: loop points past the sample's end.
        {"XmLoopPastEnd", "SONG.XM",
         [] {
             return xmFrom([](XmModule& xm) {
                 XmSample& s = firstSample(xm);
                 s.loopType = 1;
                 s.loopStart = 0x7FFFFFF0u;
                 s.loopLength = 0x7FFFFFF0u;
             });
         },
         Plays},
        {"XmSixteenBitPingPongLoopPastEnd", "SONG.XM",
         [] {
             return xmFrom([](XmModule& xm) {
                 XmSample& s = firstSample(xm);
                 s.sixteenBit = true;
                 s.loopType = 2;
                 s.loopStart = 10;
                 s.loopLength = 0xFFFFFFFFu;
             });
         },
         Plays},
        // XM: the order list and what it names.
        // Patterns that entries within the song length name are added empty.
        {"XmOrderEntryBeyondPatterns", "SONG.XM",
         [] {
             return xmFrom([](XmModule& xm) {
                 xm.orders = {0, 5};
                 xm.patterns[0].at(0, 1) = XmCell{.effect = 13};  // on to the next position at once
             });
         },
         Plays, cellBytes(5, 64, 4)},
        {"XmJumpToOrderEntryBeyondPatterns", "SONG.XM",
         [] {
             return xmFrom([](XmModule& xm) {
                 xm.orders = {0, 5};
                 xm.songLength = 1;
                 xm.patterns[0].at(0, 1) = XmCell{.effect = 11, .parameter = 1};
             });
         },
         fatalError("Illegal pattern nr.")},
        // Two timer interrupts a tick: the second row tick, and the abort,
        // come while the song's opening host command (the card volume) is
        // still going out of the queue.
        {"XmOrderEntryBeyondPatternsAtTopTempo", "SONG.XM",
         [] {
             return xmFrom([](XmModule& xm) {
                 xm.bpm = 29829;
                 xm.speed = 1;
                 xm.orders = {0, 1};
                 xm.songLength = 1;
                 xm.patterns[0].at(0, 1) = XmCell{.effect = 11, .parameter = 1};
             });
         },
         fatalError("Illegal pattern nr.")},
        {"XmSongLengthBeyondOrderList", "SONG.XM", [] { return xmWith([](Bytes& b) { putLe16(b, XmSongLength, 1000); }); },
         Plays},
        {"XmRestartBeyondOrderList", "SONG.XM",
         [] {
             return xmFrom([](XmModule& xm) {
                 xm.restartPosition = 300;
                 xm.patterns[0].at(0, 1) = XmCell{.effect = 13};
             });
         },
         Plays},
        {"XmZeroSpeedAndTempo", "SONG.XM",
         [] {
             return xmWith([](Bytes& b) {
                 putLe16(b, XmSpeed, 0);
                 putLe16(b, XmBpm, 0);
             });
         },
         Plays},
        {"XmInstrumentBeyondTable", "SONG.XM",
         [] { return xmFrom([](XmModule& xm) { xm.patterns[0].at(1, 1) = XmCell{.note = 50, .instrument = 200}; }); },
         Plays},
        {"XmInstrumentWithoutSamplesPlayed", "SONG.XM",
         [] {
             return xmFrom([](XmModule& xm) {
                 xm.instruments.insert(xm.instruments.begin(), XmInstrument{.name = "silent"});
                 xm.patterns[0].at(0, 0).instrument = 1;
                 xm.patterns[0].at(1, 0) = XmCell{.note = 50, .instrument = 2};
             });
         },
         Plays},
    };
    return table;
}

// ---------------------------------------------------------------- the run

struct RunResult {
    int exitCode = -1;
    bool songSetUp = false;  // the play loop set the song up
    bool noticeShown = false;
};

class MalformedTest : public MachineTest, public ::testing::WithParamInterface<Case> {
protected:
    void TearDown() override {
        card.reset();
        MachineTest::TearDown();
    }

    RunResult runProgramOn(const Case& c, const Bytes& file) {
        writeFile(c.fileName, file);
        maui::Settings cardSettings;
        cardSettings.base = 0x210;  // the first base the program probes
        card = std::make_unique<maui::Card>(cardSettings);

        RunResult result;
        const std::string notice = c.notice;
        pc::setIdleHook([&result, notice] {
            if (channelStates != nullptr) result.songSetUp = true;
            if (!notice.empty()) {
                if (textAt(49, 22, int(notice.size())) == notice) result.noticeShown = true;
            }
        });
        pc::at(EscClock, [] { pc::pushKey(27, 1); });
        pc::at(HangClock, [] { programExit(HangExitCode); });

        std::vector<char> programName = {'O', 'R', 'L', 'O', '\0'};
        std::vector<char> argument(c.fileName, c.fileName + std::string(c.fileName).size() + 1);
        char* argv[] = {programName.data(), argument.data(), nullptr};
        resetProgramState();
        result.exitCode = pc::runProgram(orloMain, 2, argv);
        pc::setIdleHook(nullptr);
        return result;
    }

    std::unique_ptr<maui::Card> card;
};

TEST_P(MalformedTest, EndsAsStatedWithinItsHeap) {
    const Case& c = GetParam();
    const Bytes file = c.build();
    const RunResult run = runProgramOn(c, file);

    ASSERT_NE(run.exitCode, HangExitCode)
        << "still running " << (HangClock - EscClock) / pc::ClockRate << " virtual seconds after Esc";
    switch (c.expected.outcome) {
    case Outcome::Plays:
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(run.songSetUp) << "the song was never set up to play";
        EXPECT_EQ(console(), "");
        break;
    case Outcome::Skipped:
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_FALSE(run.songSetUp) << "the file was played";
        EXPECT_EQ(console(), c.expected.message);
        break;
    case Outcome::Aborts: {
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(console(), "\r\nError! - program aborted\r\n:" + std::string(c.expected.message) + "\r\n" +
                                 fatalTrailer + "\r\n");
        break;
    }
    }
    if (c.notice[0] != '\0') {
        EXPECT_TRUE(run.noticeShown) << "no \"" << c.notice << "\" on row 22";
    }

    const uint64_t bound = FixedRecords + 2ull * file.size() + c.justifiedHeap;
    EXPECT_LE(pc::heapPeak(), bound) << "a file of " << file.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Damage, MalformedTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
