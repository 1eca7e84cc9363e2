// orlo-render as a user runs it: a subprocess in a directory of its own.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "pc/machine.h"
#include "support/modules.h"
#include "support/render_tool.h"
#include "support/shell.h"
#include "support/audio_file.h"
#include "support/songs.h"

namespace fs = std::filesystem;

namespace {

// Runs orlo-render on modules built in memory and written to the test's directory, then checks the
// exit code, both output streams and the files left behind. In these tests code 2 means bad usage,
// 1 that a file or an output failed, and 0 success, which includes a run stopped by --seconds.
// Times given to the tool are virtual time, so audio lengths can be checked against the song's
// tick rate. The helpers here split text into lines, count characters and read the audio back for
// the tests that follow.
size_t codePoints(const std::string& utf8) {
    size_t n = 0;
    // Bytes of the form 10xxxxxx continue a character and are not counted: ü is C3 BC, where C3
    // counts and BC does not, giving 1.
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

// A final line break adds no empty last line: "a\nb\n" gives two lines, and empty text gives none.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) result.push_back(line);
    return result;
}

// A tick at 125 BPM is 59,659 / 125 = 477 timer interrupts, at 1,193,182 / 50 a second.
constexpr double TickSeconds = 477.0 * 50 / 1193182;
// 477 x 50 / 1,193,182 s is 0.01999 s, or 881.5 frames, cut to 881.
constexpr long TickFrames = long(TickSeconds * 44100);

// An XM whose one pattern is stored with packing type 1, which the player
// does not load.
modules::Bytes packedXm() {
    modules::XmModule xm;
    xm.orders = {0};
    xm.patterns.emplace_back(64, 4);
    xm.patterns[0].packingType = 1;
    return modules::buildXm(xm);
}

class RenderToolTest : public RenderToolFixture {
protected:
    bool exists(const std::string& name) const { return fs::exists(dir_ + "/" + name); }

    // Frames of a 16-bit stereo WAV file at 44,100 Hz; -1 when it is not one.
    long wavFrames(const std::string& name, bool& sounding) const {
        const AudioFile audio = readAudioFile(dir_ + "/" + name);
        // Set whatever the format turns out to be. One nonzero sample in either channel is enough,
        // so only pure digital silence counts as not sounding.
        sounding = std::any_of(audio.samples.begin(), audio.samples.end(), [](int16_t v) { return v != 0; });
        const bool format = audio.format == SF_FORMAT_WAV && audio.subtype == SF_FORMAT_PCM_16 &&
                            audio.channels == 2 && audio.rate == 44100;
        return format ? audio.frames() : -1;
    }
};

TEST_F(RenderToolTest, WithoutFilesItGivesItsOwnUsage) {
    // No list names a file: nothing at all, an option alone, and the end-of-options mark alone.
    for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"--rows50"}, {"--"}}) {
        const ToolRun run = render(arguments);
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("Usage: orlo-render"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("orlo-render --help"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.back(), '\n');
    }
}

TEST_F(RenderToolTest, BadOptionsAreRefused) {
    // X.MOD does not exist. Code 2 therefore shows that the options are judged before any file is
    // looked for, since a missing file gives code 1.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus", "X.MOD"},
        {"--keys"},
        {"--keys", "1:nokey", "X.MOD"},
        {"--keys", "x:esc", "X.MOD"},
        {"--keys", "1esc", "X.MOD"},
        {"--seconds", "-1", "X.MOD"},
        {"--seconds", "ten", "X.MOD"},
        {"--snap", "1", "X.MOD"},
        {"--snap-raw", "a:b", "X.MOD"},
        {"--clock", "24:00:00", "X.MOD"},
        {"--clock", "12:60", "X.MOD"},
        {"--heap", "-5", "X.MOD"},
        {"--heap", "99999999999", "X.MOD"},
        {"--card-base", "0x331", "X.MOD"},
        {"--card-base", "zz", "X.MOD"},
        {"--card-memory", "lots", "X.MOD"},
        {"--card-fault", "melted", "X.MOD"},
        {"--rows50=yes", "X.MOD"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments[0] + (arguments.size() > 1 ? " " + arguments[1] : ""));
        const ToolRun run = render(arguments);
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("orlo-render: "), std::string::npos) << run.err;
    }
}

TEST_F(RenderToolTest, DoubleDashEndsTheOptions) {
    write("-r.mod", songs::modOfRows());
    // Without the "--" the leading dash would make the name look like options.
    const ToolRun run = render({"--", "-r.mod"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

TEST_F(RenderToolTest, PlaysAndWritesEveryOutput) {
    write("SONG.MOD", songs::modOfRows(64, 64, true));
    // Detection probes six empty bases before the card's: the song starts
    // at about half a second.
    const ToolRun run = render({"--seconds", "1.5", "--snap", "1:screen.txt", "--snap-raw",
                                "1:memory.bin", "--wav", "song.wav", "--trace", "card.txt",
                                "SONG.MOD"});
    ASSERT_EQ(run.code, 0) << run.err;
    // Reaching the limit is reported but is not a failure, so the code stays 0.
    EXPECT_EQ(run.err, "orlo-render: SONG.MOD: stopped at the --seconds limit, 1.5 s of virtual time\n");

    // The exit screen, and nothing else, on standard output: the header rows
    // with the exit screen's cut, the notice down to row 13.
    resetProgramState();
    // These calls act on the test's own copy of the player's data, not on the subprocess, and come
    // before headerLine1 and headerLine2 are read below.
    restoreScrambledTexts();
    auto shown = [](const char* text, size_t count) {
        std::string line;
        // The cast matters where char is signed: a code page 437 byte above 127 would otherwise be
        // negative.
        for (size_t i = 0; i < count; ++i) line += pc::toUtf8(pc::cp437ToUnicode(uint8_t(text[i])));
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return line;
    };
    const std::vector<std::string> exitLines = lines(run.out);
    // Rows 0 to 13 make 14 lines. The ASSERT also protects the indexing below.
    ASSERT_EQ(exitLines.size(), 14u) << run.out;
    // The exit screen shows only part of each header text, here 38 characters from offset 5, so
    // the expected text is cut the same way and loses its trailing blanks like the printed line.
    EXPECT_EQ(exitLines[0], shown(headerLine1 + 5, 38));
    EXPECT_EQ(exitLines[1], shown(headerLine2 + 2, 44));
    EXPECT_EQ(exitLines[2], "");
    EXPECT_EQ(exitLines[13].substr(0, 2), "  ");
    for (const std::string& line : exitLines)
        EXPECT_TRUE(line.empty() || line.back() != ' ') << "trailing blanks in '" << line << "'";

    // The screen as shown: the marquee row, then page rows 0 to 48.
    const std::vector<std::string> screen = lines(read("screen.txt"));
    ASSERT_EQ(screen.size(), 50u);
    // Characters are counted, not bytes, because frame characters take several bytes each in
    // UTF-8.
    for (const std::string& line : screen) EXPECT_EQ(codePoints(line), 80u);
    EXPECT_EQ(screen[4].substr(0, 4), "File");
    EXPECT_EQ(screen[4].substr(9, 8), "SONG.MOD");
    EXPECT_NE(screen[4].find("Port      0x330"), std::string::npos) << screen[4];
    EXPECT_NE(screen[1].find("Ptrn:"), std::string::npos) << screen[1];

    const std::string memory = read("memory.bin");
    ASSERT_EQ(memory.size(), 32768u);
    // A cell is a character byte followed by its attribute byte, so the odd offset 0x3001 is the
    // attribute of the cell at 0x3000.
    EXPECT_EQ(uint8_t(memory[0x3001]), 0x0F) << "the marquee's first cell";
    // Row 3, column 9 at 160 bytes a row: 480 + 18 + 1 = 499, the attribute of the cell where the
    // text snapshot shows the S of SONG.MOD.
    EXPECT_EQ(uint8_t(memory[3 * 160 + 9 * 2 + 1]), 0x17) << "frame attributes are in the raw image";

    bool sounding;
    const long frames = wavFrames("song.wav", sounding);
    // At least the 1.5 s up to the limit, 66,150 frames. The upper bound of 3 s leaves room for
    // the player to end its notes and is still far below the song's full length.
    EXPECT_GE(frames, 3 * 44100 / 2);
    EXPECT_LT(frames, 3 * 44100);
    EXPECT_TRUE(sounding);

    // A line is a clock count, r or w, the port's offset from the card's base, and a value of one
    // or two bytes, as in "123456 w+0 90".
    const std::regex traceLine(R"(\d+ [wr]\+[0-6] [0-9A-Fa-f]{2}([0-9A-Fa-f]{2})?)");
    const std::vector<std::string> traced = lines(read("card.txt"));
    ASSERT_FALSE(traced.empty());
    for (const std::string& line : traced) ASSERT_TRUE(std::regex_match(line, traceLine)) << line;
}

TEST_F(RenderToolTest, KeysReachTheProgramAtTheirTimes) {
    write("SONG.MOD", songs::modOfRows(64, 64, true));
    // The p at 1.2 s falls between the two snapshots, so the first shows the mode before the key
    // and the second the mode after it.
    const ToolRun run = render({"--keys", "1.2:p,1.8:esc", "--snap", "1:before.txt", "--snap",
                                "1.5:after.txt", "--wav", "song.wav", "SONG.MOD"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(lines(read("before.txt"))[8].substr(0, 25), "PanMode  distributed     ");
    // The blanks after "standard" are part of the check: the longer word "distributed" must be
    // fully overwritten.
    EXPECT_EQ(lines(read("after.txt"))[8].substr(0, 25), "PanMode  standard        ");
    bool sounding;
    const long frames = wavFrames("song.wav", sounding);
    // Esc comes at 1.8 s, frame 79,380, and the audio has to reach it. Uninterrupted, the song
    // would run for over 7 s.
    EXPECT_GE(frames, long(1.8 * 44100));
    EXPECT_LT(frames, 3 * 44100) << "Esc ended the song";
}

TEST_F(RenderToolTest, CardAndMachineSettings) {
    write("SONG.MOD", songs::modOfRows());
    // An empty printed matches any output, so the last case checks the exit code alone.
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string printed;  // standard output starts with this
    };
    // The player ends in two ways, with "Program stopped" or with "program aborted", and both give
    // code 1. The last case starts two seconds before midnight and gives the card's base without a
    // 0x prefix.
    const Case cases[] = {
        {{"--no-card", "SONG.MOD"}, 1, "\r\nProgram stopped:\r\n:Couldn't find Maui soundcard\r\n\r\n"},
        {{"--card-memory", "1000", "SONG.MOD"}, 1,
         "\r\nProgram stopped:\r\n:Not enough free memory on card\r\n\r\n\r\n"},
        {{"--heap", "2000", "SONG.MOD"}, 1, "\r\nProgram stopped:\r\n:not enough memory\r\n\r\n"},
        {{"--card-fault", "mpu-dead", "SONG.MOD"}, 1,
         "\r\nError! - program aborted\r\n:Couldn't reset MPU\r\n"},
        {{"--card-base", "338", "--clock", "23:59:58", "SONG.MOD"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        const ToolRun run = render(c.arguments);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_EQ(run.out.substr(0, c.printed.size()), c.printed);
    }
}

TEST_F(RenderToolTest, CardFoundAtAnotherBaseIsShown) {
    write("SONG.MOD", songs::modOfRows(64, 64, true));
    const ToolRun run = render({"--card-base", "0x338", "--seconds", "1.5", "--snap", "1:s.txt", "SONG.MOD"});
    ASSERT_EQ(run.code, 0) << run.err;
    // The same panel line shows 0x330 in PlaysAndWritesEveryOutput, so the address follows the
    // card that was found.
    EXPECT_NE(lines(read("s.txt"))[4].find("Port      0x338"), std::string::npos);
}

TEST_F(RenderToolTest, SnapshotAfterTheEndIsReported) {
    write("SONG.MOD", songs::modOfRows());
    // The song ends long before 100 s. The snapshot is then not written and a message names it,
    // but the run still counts as a success.
    const ToolRun run = render({"--snap", "100:late.txt", "SONG.MOD"});
    EXPECT_EQ(run.code, 0);
    EXPECT_FALSE(exists("late.txt"));
    EXPECT_NE(run.err.find("late.txt"), std::string::npos) << run.err;
}

TEST_F(RenderToolTest, UnwritableOutputIsAnError) {
    write("SONG.MOD", songs::modOfRows());
    const ToolRun run = render({"--wav", "no/such/dir/a.wav", "SONG.MOD"});
    EXPECT_EQ(run.code, 1);
    // Empty standard output shows that the run failed before the player printed its exit screen.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("a.wav"), std::string::npos) << run.err;
}

// A Scream Tracker 3 module plays as a file of its own, from a folder and
// from a wildcard, and --out-dir names its audio after it.
TEST_F(RenderToolTest, S3mModulesPlayAndNameTheirOutputs) {
    modules::S3mModule s3m;
    // 255 is the S3M mark for the end of the order list.
    s3m.orders = {0, 255};
    s3m.patterns.resize(1);
    s3m.patterns[0].at(0, 0) = modules::S3mCell{48, 1, {}, 0, 0};
    // Breaking off at row 15 plays 16 rows instead of 64, which keeps the render short.
    s3m.patterns[0].at(15, 0) = modules::S3mCell{modules::NoNote, 0, {}, 3, 0};  // C00: the song ends
    modules::S3mSample tone;
    // One period of a square wave, 32 values high and 32 low; looped over all 64 it sounds on
    // without a break.
    for (int i = 0; i < 64; ++i) tone.values.push_back(i < 32 ? 100 : -100);
    tone.looped = true;
    tone.loopEnd = 64;
    s3m.samples = {tone};
    fs::create_directories(dir_ + "/music");
    write("music/song.s3m", modules::buildS3m(s3m));
    write("music/other.mod", songs::modOfRows(2, 64, true));
    // The folder is given as one argument, and both modules in it become files named after them.
    // The test does not create out, so the tool has to.
    const ToolRun run = render({"--out-dir", "out", "music"});
    EXPECT_EQ(run.code, 0) << run.err;
    bool sounding;
    EXPECT_GT(wavFrames("out/song.wav", sounding), 0);
    EXPECT_TRUE(sounding);
    EXPECT_GT(wavFrames("out/other.wav", sounding), 0);

    const ToolRun direct = render({"--wav", "direct.wav", "music/song.s3m"});
    EXPECT_EQ(direct.code, 0) << direct.err;
    EXPECT_GT(wavFrames("direct.wav", sounding), 0);
    EXPECT_TRUE(sounding);
}

TEST_F(RenderToolTest, EachFileIsARunAndEveryFailureIsNamed) {
    write("A.MOD", songs::modOfRows(2, 64, true));
    write("B.MOD", songs::modOfRows(2, 64, true));
    write("packed.xm", packedXm());
    write("notes.txt", {'h', 'e', 'l', 'l', 'o'});
    // A playable module, so it can only be refused for its name.
    write(".hidden.mod", songs::modOfRows(2, 64, true));
    fs::create_directories(dir_ + "/empty");
    // The good files stand first and last, so B.MOD playing shows that the failures between them
    // do not end the batch. "notes" has no extension and is matched against the files of that
    // name. It finds only notes.txt, hence a different message from the one for notes.txt itself.
    const ToolRun run = render({"--out-dir", "out", "A.MOD", "missing.mod", "notes.txt", "packed.xm",
                                "empty", ".hidden.mod", "notes", "B.MOD"});
    EXPECT_EQ(run.code, 1);
    // The whole text is compared: one message for each failed argument, in the order given, and
    // nothing about A.MOD or B.MOD.
    EXPECT_EQ(run.err,
              "orlo-render: missing.mod: no such file\n"
              "orlo-render: notes.txt: not a module ORLO plays (it plays MOD files of 1 to 32 "
              "channels, XM, S3M and IT files)\n"
              "orlo-render: packed.xm: an XM file the player skips (a pattern with a packing type "
              "other than 0, or more than the player's tables hold)\n"
              "orlo-render: empty: a folder without modules (no .mod, .xm, .s3m or .it files in it)\n"
              // The player's directory search leaves hidden files out.
              "orlo-render: .hidden.mod: a hidden file (its name begins with a dot), which the "
              "player does not list\n"
              "orlo-render: notes: no module among the files it names (ORLO plays MOD files of "
              "1 to 32 channels, XM, S3M and IT files)\n");
    // The good ones played, each into its own file; the others left none.
    bool sounding;
    EXPECT_GT(wavFrames("out/A.wav", sounding), 0);
    EXPECT_TRUE(sounding);
    EXPECT_GT(wavFrames("out/B.wav", sounding), 0);
    EXPECT_TRUE(sounding);
    for (const char* absent : {"out/missing.wav", "out/notes.wav", "out/packed.wav", "out/.hidden.wav"})
        EXPECT_FALSE(exists(absent)) << absent;
    // The closing notice once, at the end.
    const std::vector<std::string> out = lines(run.out);
    ASSERT_FALSE(out.empty());
    // Counts the lines equal to the notice's first line. Two songs played, so a notice after each
    // would give 2.
    size_t notices = 0;
    for (const std::string& line : out) notices += line == out[0];
    EXPECT_EQ(notices, 1u) << run.out;
}

TEST_F(RenderToolTest, ProgramOutputOfEachRunEndsItsLine) {
    // The program prints "File not found" without a line break when no file
    // of the name, with any extension, is a module.
    write("notes.txt", {'h', 'i'});
    write("other.txt", {'h', 'i'});
    const ToolRun run = render({"-q", "NOTES", "OTHER"});
    EXPECT_EQ(run.code, 1);
    // The line breaks are added by the tool; without them the two messages would run together. -q,
    // which leaves standard output empty for songs that play, does not hold back these messages.
    EXPECT_EQ(run.out, "File not found\nFile not found\n");
    EXPECT_EQ(run.err,
              "orlo-render: NOTES: no module among the files it names (ORLO plays MOD files of "
              "1 to 32 channels, XM, S3M and IT files)\n"
              "orlo-render: OTHER: no module among the files it names (ORLO plays MOD files of "
              "1 to 32 channels, XM, S3M and IT files)\n");
}

TEST_F(RenderToolTest, AbortsAreNamedWithTheirMessage) {
    write("SONG.MOD", songs::modOfRows());
    write("OTHER.MOD", songs::modOfRows());
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    // With two files both are named, so a stop in the first does not keep the second from running.
    // The fault's code 0B is hexadecimal and the player prints it in decimal, as 11.
    const Case cases[] = {
        {{"--no-card", "SONG.MOD"}, "orlo-render: SONG.MOD: the player stopped: Couldn't find Maui soundcard\n"},
        {{"--heap", "2000", "SONG.MOD", "OTHER.MOD"},
         "orlo-render: SONG.MOD: the player stopped: not enough memory\n"
         "orlo-render: OTHER.MOD: the player stopped: not enough memory\n"},
        {{"--card-fault", "mpu-dead", "SONG.MOD"}, "orlo-render: SONG.MOD: the player aborted: Couldn't reset MPU\n"},
        {{"--card-fault", "error:92:0B", "SONG.MOD"}, "orlo-render: SONG.MOD: the player aborted: Maui error:  11\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        const ToolRun run = render(c.arguments);
        EXPECT_EQ(run.code, 1);
        // The whole of standard error is compared, so a stop is reported once and with no other
        // message beside it.
        EXPECT_EQ(run.err, c.err);
    }
}

// An IT module with an instrument and a compressed sample: it sounds, the
// panel names the format and its tracker, and a damaged one is named.
TEST_F(RenderToolTest, ItModulesPlayAndDamagedOnesAreNamed) {
    modules::ItModule it;
    // In an IT header bit 0 is stereo and bit 2 makes notes refer to instruments instead of
    // samples directly.
    it.flags = 1 | 4;
    it.orders = {0};
    it.patterns.emplace_back();
    // Eight notes, 60 at row 0 up to 67 at row 56.
    for (uint16_t row = 0; row < 64; row += 8) it.patterns[0].at(row, 0) = modules::ItCell{uint8_t(60 + row / 8), 1, {}, 0, 0};
    modules::ItSample sample;
    // A square wave of period 40: 2000 values hold exactly 50 periods, so the loop over the whole
    // sample joins without a jump.
    for (int k = 0; k < 2000; ++k) sample.values.push_back(k % 40 < 20 ? 90 : -90);
    sample.compressed = modules::compressItSample(sample.values, false, false);
    sample.looped = true;
    sample.loopEnd = 2000;
    it.samples = {sample};
    it.instruments = {modules::ItInstrumentData{}};
    write("SONG.IT", modules::buildIt(it));
    // The only difference between the two files: a pattern offset of 16,777,215, far past the end
    // of a file this small.
    it.patternPointers = {0xFFFFFF};
    write("BAD.IT", modules::buildIt(it));

    const ToolRun run = render({"--seconds", "2", "--snap", "1.5:screen.txt", "--wav", "song.wav", "SONG.IT"});
    ASSERT_EQ(run.code, 0) << run.err;
    bool sounding = false;
    EXPECT_GT(wavFrames("song.wav", sounding), 0);
    EXPECT_TRUE(sounding);
    const std::string screen = read("screen.txt");
    // The leading line break ties the text to the start of a screen line, so the letters elsewhere
    // on the screen do not match.
    EXPECT_NE(screen.find("\nID       IT "), std::string::npos) << screen;
    EXPECT_NE(screen.find("\nEditor   Impulse Tracker 2.14"), std::string::npos) << screen;

    const ToolRun bad = render({"--seconds", "2", "BAD.IT"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find("orlo-render: BAD.IT: "), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("IT format error #3 (pattern past the end of the file)"), std::string::npos) << bad.err;
}

TEST_F(RenderToolTest, PathsOfAnyLengthAndFormPlay) {
    // 150 characters from the test's folder to the module.
    const std::string folder = "a folder with a long name, ümlaut and spaces " + std::string(96, 'x');
    const std::string longPath = folder + "/SONG.MOD";
    // 45 characters, 96 x's and the 9 of "/SONG.MOD" make 150. In bytes it is 151, because ü takes
    // two.
    ASSERT_EQ(codePoints(longPath), 150u);
    fs::create_directories(dir_ + "/" + folder);
    fs::create_directories(dir_ + "/sub");
    write(longPath, songs::modOfRows());
    write("B.MOD", songs::modOfRows());
    // Five forms of path: a long relative one, one through "..", an absolute one, a folder, and a
    // name without its extension. Empty standard error below shows that none was refused.
    const ToolRun run = render({longPath, "sub/../B.MOD", dir_ + "/B.MOD", folder, "sub/../" + folder + "/SONG"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

TEST_F(RenderToolTest, OutDirHoldsOneFileOfEachSongsLength) {
    write("LONG.MOD", songs::modOfRows(64, 64, true));
    write("HALF.MOD", songs::modOfRows(32, 64, true));
    // Trimming removes the start-up time, so the length of each file depends on its song alone.
    // Two different lengths show that neither file holds audio of the other.
    const ToolRun run = render({"--trim-start", "--out-dir", "songs", "LONG.MOD", "HALF.MOD"});
    ASSERT_EQ(run.code, 0) << run.err;
    for (const auto& [name, rows] : {std::pair{"songs/LONG.wav", 64}, std::pair{"songs/HALF.wav", 32}}) {
        SCOPED_TRACE(name);
        const AudioFile audio = readAudioFile(dir_ + "/" + name);
        EXPECT_EQ(audio.format, SF_FORMAT_WAV);
        // From its second tick, where the first row sounds, to the first
        // tick of its last row; then the notes' release while the player ends.
        const long song = long(((rows - 1) * 6 - 1) * TickSeconds * 44100);
        // For 64 rows this is 63 x 6 - 1 = 377 ticks, 332,323 frames or about 7.54 s; for 32 rows
        // it is 185 ticks, 163,076 frames. The release may add up to a quarter of a second, 11,025
        // frames.
        EXPECT_GE(audio.frames(), song);
        EXPECT_LE(audio.frames(), song + 44100 / 4);
    }
}

TEST_F(RenderToolTest, ExistingAudioFilesAreKeptUnlessForced) {
    write("SONG.MOD", songs::modOfRows());
    fs::create_directories(dir_ + "/out");
    struct Case {
        std::vector<std::string> arguments;
        std::string file;
    };
    // The message has to name the file that would be written: the name given to --wav, or one
    // built from the module's name with the extension of the chosen format.
    const Case cases[] = {
        {{"--wav", "song.wav", "SONG.MOD"}, "song.wav"},
        {{"--out-dir", "out", "SONG.MOD"}, "out/SONG.wav"},
        {{"--out-dir", "out", "--flac", "SONG.MOD"}, "out/SONG.flac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Three bytes that are not audio: they must survive the refused run, and after the forced
        // one the file must read as audio with frames in it.
        write(c.file, {'o', 'l', 'd'});
        const ToolRun refused = render(c.arguments);
        EXPECT_EQ(refused.code, 1);
        EXPECT_EQ(refused.err, "orlo-render: SONG.MOD: " + c.file + " exists; --force overwrites it\n");
        EXPECT_EQ(read(c.file), "old");

        std::vector<std::string> forced = c.arguments;
        forced.insert(forced.begin(), "--force");
        const ToolRun run = render(forced);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_GT(readAudioFile(dir_ + "/" + c.file).frames(), 0);
    }
}

TEST_F(RenderToolTest, OneOutputFileIsNotWrittenTwice) {
    fs::create_directories(dir_ + "/x");
    write("SONG.MOD", songs::modOfRows());
    write("x/song.mod", songs::modOfRows());
    // --force allows replacing files from before the run, but not one written earlier in the same
    // run, so the second SONG.MOD is refused. x/song.mod gives out/song.wav, which differs in case
    // and counts as another file.
    const ToolRun run = render({"--force", "--out-dir", "out", "SONG.MOD", "x/song.mod", "SONG.MOD"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "orlo-render: SONG.MOD: out/SONG.wav is the audio file of an earlier file; not overwritten\n");
    EXPECT_TRUE(exists("out/song.wav"));
}

TEST_F(RenderToolTest, FlacHoldsTheSamplesOfTheWav) {
    write("SONG.MOD", songs::modOfRows(64, 64, true));
    ASSERT_EQ(render({"--seconds", "2", "--wav", "song.wav", "SONG.MOD"}).code, 0);
    // The extension selects the format whatever its case.
    ASSERT_EQ(render({"--seconds", "2", "--wav", "song.FLAC", "SONG.MOD"}).code, 0);
    const AudioFile wav = readAudioFile(dir_ + "/song.wav");
    const AudioFile flac = readAudioFile(dir_ + "/song.FLAC");
    EXPECT_EQ(wav.format, SF_FORMAT_WAV);
    EXPECT_EQ(flac.format, SF_FORMAT_FLAC);
    EXPECT_EQ(flac.rate, 44100);
    EXPECT_EQ(flac.channels, 2);
    // 2 s are 88,200 frames; one less is allowed for rounding.
    EXPECT_GE(wav.frames(), 2 * 44100 - 1);
    // FLAC is lossless, so the samples must be identical. The files come from two separate runs,
    // so this also relies on a render repeating exactly.
    EXPECT_TRUE(flac.samples == wav.samples) << "the FLAC differs from the WAV";
}

TEST_F(RenderToolTest, TheLimitIsReportedAndHoldsWithAFullKeyBuffer) {
    write("SONG.MOD", songs::modOfRows(64, 64, true));
    // 20 keys typed while the card is detected, before the song reads any:
    // the 15-key buffer is full when the limit comes.
    std::string keys = "0.05:x";
    for (int i = 0; i < 19; ++i) keys += ",0.05:x";
    struct Case {
        std::vector<std::string> arguments;
        std::string seconds;
    };
    // The first case stops a playing song. In the second the limit falls during detection, while
    // the keys are still waiting unread.
    const Case cases[] = {
        {{"--seconds", "1.5"}, "1.5"},
        {{"--keys", keys, "--seconds", "0.1"}, "0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        std::vector<std::string> arguments = c.arguments;
        for (const char* a : {"--wav", "song.wav", "SONG.MOD"}) arguments.push_back(a);
        const ToolRun run = render(arguments);
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.err, "orlo-render: SONG.MOD: stopped at the --seconds limit, " + c.seconds +
                               " s of virtual time\n");
        // The song ends within a tick of where the limit (or the song's
        // first tick, if later) stopped it, far before its 7.56 s.
        bool sounding;
        EXPECT_LT(wavFrames("song.wav", sounding), long(2.5 * 44100));
        // Without --force the next case would be refused because song.wav exists.
        fs::remove(dir_ + "/song.wav");
    }
}

TEST_F(RenderToolTest, TrimmedAudioStartsWithinATickOfTheFirstNote) {
    write("SONG.MOD", songs::modOfRows(64, 64, true));
    // The two runs differ only in the trimming and the trace, so the trace of the first gives the
    // time of the note in both.
    ASSERT_EQ(render({"--seconds", "3", "--trace", "card.txt", "--wav", "whole.wav", "SONG.MOD"}).code, 0);
    ASSERT_EQ(render({"--seconds", "3", "--trim-start", "--wav", "trimmed.wav", "SONG.MOD"}).code, 0);
    // The first note-on on the MIDI port (+0) in the trace.
    std::regex noteOn(R"((\d+) w\+0 9[0-9A-Fa-f])");
    uint64_t noteClock = 0;
    for (const std::string& line : lines(read("card.txt"))) {
        std::smatch match;
        if (std::regex_match(line, match, noteOn)) {
            noteClock = std::stoull(match[1]);
            break;
        }
    }
    // Still 0 if the trace held no note-on, and the frame computed from it would mean nothing.
    ASSERT_GT(noteClock, 0u);
    // Multiplying before dividing keeps the precision; the result is rounded down to a whole
    // frame.
    const long noteFrame = long(noteClock * 44100 / pc::ClockRate);
    const AudioFile whole = readAudioFile(dir_ + "/whole.wav");
    const AudioFile trimmed = readAudioFile(dir_ + "/trimmed.wav");
    const long cut = whole.frames() - trimmed.frames();
    // The cut may come up to one tick, 881 frames, before the note but not after it, or the
    // beginning of the note would be lost.
    EXPECT_GE(cut, noteFrame - TickFrames);
    EXPECT_LE(cut, noteFrame);
    EXPECT_GT(cut, 44100 / 4) << "the silence of start-up is not cut";
    // What is left is the end of the whole run, sample for sample.
    ASSERT_GT(trimmed.frames(), 0);
    // Two samples to a frame, so the comparison starts at sample 2 x cut. The check above that
    // frames remain matters because an empty range would compare equal to anything.
    EXPECT_TRUE(std::equal(trimmed.samples.begin(), trimmed.samples.end(), whole.samples.begin() + 2 * cut));
}

TEST_F(RenderToolTest, ProgressLineOnATerminal) {
    write("A.MOD", songs::modOfRows());
    write("B.MOD", songs::modOfRows());
    // script gives the command a terminal for its standard streams.
    const std::string command = "cd " + shellQuoted(dir_) + " && script -qec " +
                                shellQuoted(shellQuoted(tool_) + " -q A.MOD B.MOD") +
                                " /dev/null > terminal.txt";
    // The command is quoted twice, once for the shell that system starts and once for the one that
    // script starts. The -e option makes script return the tool's own exit code, so 0 means both
    // songs played.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string shown = read("terminal.txt");
    EXPECT_NE(shown.find("orlo-render: file 1 of 2: A.MOD"), std::string::npos) << shown;
    EXPECT_NE(shown.find("orlo-render: file 2 of 2: B.MOD"), std::string::npos) << shown;
    // Without a terminal there is none.
    const ToolRun run = render({"-q", "A.MOD", "B.MOD"});
    // With -q and no terminal a successful run prints nothing on either stream, so output sent to
    // a file stays free of progress lines.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
}

}  // namespace
