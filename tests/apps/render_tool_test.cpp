// orlo-render as a user runs it: a subprocess in a directory of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "pc/machine.h"
#include "support/modules.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int code;
    std::string out, err;
};

std::string shellQuoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

size_t codePoints(const std::string& utf8) {
    size_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) result.push_back(line);
    return result;
}

// A MOD song of one 64-row pattern (about 7.7 s) with a note on channel 0.
modules::Bytes longMod() {
    modules::ModModule mod;
    mod.title = "render test";
    mod.samples.push_back({.name = "tone", .data = modules::square(64), .loopStartWords = 0,
                           .loopLengthWords = 32});
    mod.orders = {0};
    mod.patterns.emplace_back(4);
    mod.patterns[0].at(0, 0) = modules::modNote(48, 1);
    return modules::buildMod(mod);
}

// The same song, ended after its first row by a pattern break.
modules::Bytes shortMod() {
    modules::ModModule mod;
    mod.samples.push_back({.name = "tone", .data = modules::square(64)});
    mod.orders = {0};
    mod.patterns.emplace_back(4);
    mod.patterns[0].at(0, 0) = modules::modNote(48, 1, 0xD, 0);
    return modules::buildMod(mod);
}

class RenderToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tool = std::getenv("ORLO_RENDER");
        if (tool == nullptr || !fs::exists(tool)) GTEST_SKIP() << "ORLO_RENDER is not set";
        tool_ = tool;
        std::string pattern = (fs::temp_directory_path() / "orlo-render-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    ToolRun render(const std::vector<std::string>& arguments) {
        std::string command = "cd " + shellQuoted(dir_) + " && " + shellQuoted(tool_);
        for (const std::string& a : arguments) command += " " + shellQuoted(a);
        command += " >" + shellQuoted(dir_ + "/.out") + " 2>" + shellQuoted(dir_ + "/.err");
        const int status = std::system(command.c_str());
        ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(".out"), read(".err")};
        fs::remove(dir_ + "/.out");
        fs::remove(dir_ + "/.err");
        return run;
    }
    void write(const std::string& name, const modules::Bytes& bytes) {
        modules::writeModuleFile(dir_ + "/" + name, bytes);
    }
    std::string read(const std::string& name) const {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool exists(const std::string& name) const { return fs::exists(dir_ + "/" + name); }

    // Frames of a 16-bit stereo WAV file at 44,100 Hz; -1 when it is not one.
    long wavFrames(const std::string& name, bool& sounding) const {
        const std::string wav = read(name);
        sounding = false;
        if (wav.size() < 44 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0)
            return -1;
        auto u16 = [&](size_t at) { return unsigned(uint8_t(wav[at])) | unsigned(uint8_t(wav[at + 1])) << 8; };
        auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
        size_t at = 12;
        long frames = -1;
        bool format = false;
        while (at + 8 <= wav.size()) {
            const std::string id = wav.substr(at, 4);
            const size_t size = u32(at + 4);
            if (id == "fmt ") {
                format = u16(at + 8) == 1 && u16(at + 10) == 2 && u32(at + 12) == 44100 &&
                         u16(at + 22) == 16;
            } else if (id == "data") {
                frames = long(size / 4);
                for (size_t i = at + 8; i + 1 < at + 8 + size && i + 1 < wav.size(); i += 2)
                    if (u16(i) != 0) sounding = true;
            }
            at += 8 + size + (size & 1);
        }
        return format ? frames : -1;
    }

    std::string tool_, dir_;
};

TEST_F(RenderToolTest, WithoutFilesItGivesItsOwnUsage) {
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
    write("-r.mod", shortMod());
    const ToolRun run = render({"--", "-r.mod"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

TEST_F(RenderToolTest, PlaysAndWritesEveryOutput) {
    write("SONG.MOD", longMod());
    // Detection probes six empty bases before the card's: the song starts
    // at about half a second.
    const ToolRun run = render({"--seconds", "1.5", "--snap", "1:screen.txt", "--snap-raw",
                                "1:memory.bin", "--wav", "song.wav", "--trace", "card.txt",
                                "SONG.MOD"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "orlo-render: SONG.MOD: stopped at the --seconds limit, 1.5 s of virtual time\n");

    // The exit screen, and nothing else, on standard output: the header rows
    // with the exit screen's cut, the notice down to row 13.
    resetProgramState();
    restoreScrambledTexts();
    auto shown = [](const char* text, size_t count) {
        std::string line;
        for (size_t i = 0; i < count; ++i) line += pc::toUtf8(pc::cp437ToUnicode(uint8_t(text[i])));
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return line;
    };
    const std::vector<std::string> exitLines = lines(run.out);
    ASSERT_EQ(exitLines.size(), 14u) << run.out;
    EXPECT_EQ(exitLines[0], shown(headerLine1 + 5, 38));
    EXPECT_EQ(exitLines[1], shown(headerLine2 + 2, 44));
    EXPECT_EQ(exitLines[2], "");
    EXPECT_EQ(exitLines[13].substr(0, 2), "  ");
    for (const std::string& line : exitLines)
        EXPECT_TRUE(line.empty() || line.back() != ' ') << "trailing blanks in '" << line << "'";

    // The screen as shown: the marquee row, then page rows 0 to 48.
    const std::vector<std::string> screen = lines(read("screen.txt"));
    ASSERT_EQ(screen.size(), 50u);
    for (const std::string& line : screen) EXPECT_EQ(codePoints(line), 80u);
    EXPECT_EQ(screen[4].substr(0, 4), "File");
    EXPECT_EQ(screen[4].substr(9, 8), "SONG.MOD");
    EXPECT_NE(screen[4].find("Port      0x330"), std::string::npos) << screen[4];
    EXPECT_NE(screen[1].find("Ptrn:"), std::string::npos) << screen[1];

    const std::string memory = read("memory.bin");
    ASSERT_EQ(memory.size(), 32768u);
    EXPECT_EQ(uint8_t(memory[0x3001]), 0x0F) << "the marquee's first cell";
    EXPECT_EQ(uint8_t(memory[3 * 160 + 9 * 2 + 1]), 0x17) << "frame attributes are in the raw image";

    bool sounding;
    const long frames = wavFrames("song.wav", sounding);
    EXPECT_GE(frames, 3 * 44100 / 2);
    EXPECT_LT(frames, 3 * 44100);
    EXPECT_TRUE(sounding);

    const std::regex traceLine(R"(\d+ [wr]\+[0-6] [0-9A-Fa-f]{2}([0-9A-Fa-f]{2})?)");
    const std::vector<std::string> traced = lines(read("card.txt"));
    ASSERT_FALSE(traced.empty());
    for (const std::string& line : traced) ASSERT_TRUE(std::regex_match(line, traceLine)) << line;
}

TEST_F(RenderToolTest, KeysReachTheProgramAtTheirTimes) {
    write("SONG.MOD", longMod());
    const ToolRun run = render({"--keys", "1.2:p,1.8:esc", "--snap", "1:before.txt", "--snap",
                                "1.5:after.txt", "--wav", "song.wav", "SONG.MOD"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(lines(read("before.txt"))[8].substr(0, 25), "PanMode  distributed     ");
    EXPECT_EQ(lines(read("after.txt"))[8].substr(0, 25), "PanMode  standard        ");
    bool sounding;
    const long frames = wavFrames("song.wav", sounding);
    EXPECT_GE(frames, long(1.8 * 44100));
    EXPECT_LT(frames, 3 * 44100) << "Esc ended the song";
}

TEST_F(RenderToolTest, CardAndMachineSettings) {
    write("SONG.MOD", shortMod());
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string printed;  // standard output starts with this
    };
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
    write("SONG.MOD", longMod());
    const ToolRun run = render({"--card-base", "0x338", "--seconds", "1.5", "--snap", "1:s.txt", "SONG.MOD"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(lines(read("s.txt"))[4].find("Port      0x338"), std::string::npos);
}

TEST_F(RenderToolTest, SnapshotAfterTheEndIsReported) {
    write("SONG.MOD", shortMod());
    const ToolRun run = render({"--snap", "100:late.txt", "SONG.MOD"});
    EXPECT_EQ(run.code, 0);
    EXPECT_FALSE(exists("late.txt"));
    EXPECT_NE(run.err.find("late.txt"), std::string::npos) << run.err;
}

TEST_F(RenderToolTest, UnwritableOutputIsAnError) {
    write("SONG.MOD", shortMod());
    const ToolRun run = render({"--wav", "no/such/dir/a.wav", "SONG.MOD"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("a.wav"), std::string::npos) << run.err;
}

}  // namespace
