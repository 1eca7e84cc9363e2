// orlo-render with a card that fails at one stage of the run: detection, the
// MIDI port reset, set-up, the free-memory query, the download, the queue
// while a song plays, and the restore at exit. Every run ends, with the
// abort's lines as the only output or with the song played to its end.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "pc/machine.h"
#include "support/card_trace.h"
#include "support/modules.h"
#include "support/shell.h"
#include "support/abort_text.h"
#include "support/songs.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* Seconds = "30";
constexpr uint64_t SecondsClock = 30ull * pc::ClockRate;

// A note that starts 256 bytes into its sample, so the channel's copy of the
// sample goes to the card through the queue; the song ends after row 1.
modules::Bytes offsetSong() {
    modules::ModModule mod;
    mod.samples.push_back({.name = "long tone", .data = modules::square(2048), .loopStartWords = 0,
                           .loopLengthWords = 1024});
    mod.orders = {0};
    mod.patterns.emplace_back(4);
    mod.patterns[0].at(0, 0) = modules::modNote(48, 1, 0x9, 0x01);
    mod.patterns[0].at(1, 0) = modules::modNote(modules::NoNote, 0, 0xD, 0);
    return modules::buildMod(mod);
}

// Vibrato on four channels in every row: a pitch bend per channel and tick,
// enough bytes to fill the queue within a second.
modules::Bytes busySong() {
    modules::ModModule mod;
    mod.samples.push_back({.name = "tone", .data = modules::square(64), .loopStartWords = 0,
                           .loopLengthWords = 32});
    mod.orders = {0};
    mod.patterns.emplace_back(4);
    for (uint16_t row = 0; row < 64; ++row)
        for (uint16_t ch = 0; ch < 4; ++ch)
            mod.patterns[0].at(row, ch) = modules::modNote(row == 0 ? uint8_t(48 + ch) : modules::NoNote,
                                                           row == 0 ? 1 : 0, 0x4, 0x8F);
    return modules::buildMod(mod);
}

enum class Song { Short, Offset, Busy };

struct Stage {
    const char* fault;
    Song song;
    const char* message;  // null: the run ends normally with exit code 0
    int number;
    bool fatal;
    bool timerInstalled;  // the abort came after the timer was hooked: the card is restored once
    bool playsToEnd;      // the song ran through to its end (its samples erased from the card)
    bool queueStalls;     // a queued command went unanswered: the abort follows the stall bound
};

class CardFaultStagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tool = std::getenv("ORLO_RENDER");
        if (tool == nullptr || !fs::exists(tool)) GTEST_SKIP() << "ORLO_RENDER is not set";
        tool_ = fs::absolute(tool).string();
        std::string pattern = (fs::temp_directory_path() / "orlo-faults-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        modules::writeModuleFile(dir_ + "/SHORT.MOD", songs::modOfRows(2, 64, true));
        modules::writeModuleFile(dir_ + "/OFFSET.MOD", offsetSong());
        modules::writeModuleFile(dir_ + "/BUSY.MOD", busySong());
        resetProgramState();
        restoreScrambledTexts();
        trailer_ = fatalTrailer;
        exitScreenStart_ = std::string(headerLine1 + 5, 38);
        while (!exitScreenStart_.empty() && exitScreenStart_.back() == ' ') exitScreenStart_.pop_back();
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    struct Run {
        int code;
        std::string out;
        std::vector<PortAccess> trace;
    };

    // A run that does not end within the wall-clock limit is killed and
    // reported with code 124.
    Run render(const std::string& fault, const std::string& file) {
        const std::string command = "cd " + shellQuoted(dir_) + " && timeout 60 " + shellQuoted(tool_) +
                                    " --seconds " + Seconds + " --trace card.txt --card-fault " +
                                    shellQuoted(fault) + " " + file + " >out.txt 2>/dev/null";
        const int status = std::system(command.c_str());
        Run run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read("out.txt"), parseCardTrace(read("card.txt"))};
        fs::remove(dir_ + "/out.txt");
        fs::remove(dir_ + "/card.txt");
        return run;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Everything the abort prints; the text page is blank after it, so the
    // tool adds no exit screen.
    std::string abortOutput(const Stage& s) const {
        std::string text = abortLines(s.message, s.number, s.fatal);
        if (s.fatal) text += trailer_;
        return text + "\r\n";
    }

    std::string tool_, dir_, trailer_, exitScreenStart_;
};

TEST_F(CardFaultStagesTest, EveryStageEndsTheRun) {
    const Stage stages[] = {
        // Detection: the card takes the version query but never answers.
        {"silent:CF", Song::Short, "Couldn't find Maui soundcard", 0, false, false, false, false},
        // The MIDI port reset.
        {"mpu-dead", Song::Short, "Couldn't reset MPU", 0, true, false, false, false},
        {"mpu-first-reset", Song::Short, nullptr, 0, false, true, true, false},
        // The free-memory query and the set-up.
        {"error:85:06", Song::Short, "Maui error: ", 6, true, false, false, false},
        {"error:A6:05", Song::Short, "Maui error: ", 5, true, false, false, false},
        {"error:A6:00", Song::Short, "Maui error: ", 0, true, false, false, false},
        {"silent:B6", Song::Short, "Maui doesn't answer #3", 0, true, false, false, false},
        {"error:92:0B", Song::Short, "Maui error: ", 11, true, false, false, false},
        // The download, with the timer already hooked.
        {"error:80:04", Song::Short, "Maui error: ", 4, true, true, false, false},
        {"silent:81", Song::Short, "Maui doesn't answer #3", 0, true, true, false, false},
        {"error:86:07", Song::Short, "Maui error: ", 7, true, true, false, false},
        {"error:87:08", Song::Short, "Maui error: ", 8, true, true, false, false},
        // While playing, through the queue: the song's volume command at its
        // start, and a sample-offset copy.
        {"silent:89", Song::Short, "Maui doesn't answer #3", 0, true, true, false, true},
        {"silent:89", Song::Busy, "Maui doesn't answer #3", 0, true, true, false, true},
        {"silent:83", Song::Offset, "Maui doesn't answer #3", 0, true, true, false, true},
        {"error:83:03", Song::Offset, nullptr, 0, false, true, true, false},
        // The queued volume command's error is passed over while playing; the
        // restore's own volume command then reports it.
        {"error:89:03", Song::Offset, "Maui error: ", 3, true, true, true, false},
        // The restore: its abort runs the abort path once more, without a
        // second restore.
        {"error:B3:07", Song::Short, "Maui error: ", 7, true, true, true, false},
        {"slow:40", Song::Offset, nullptr, 0, false, true, true, false},
    };
    const char* files[] = {"SHORT.MOD", "OFFSET.MOD", "BUSY.MOD"};
    for (const Stage& s : stages) {
        const std::string file = files[int(s.song)];
        SCOPED_TRACE(std::string(s.fault) + " " + file);
        const Run run = render(s.fault, file);
        ASSERT_NE(run.code, 124) << "the run did not end";
        ASSERT_FALSE(run.trace.empty());
        EXPECT_LT(run.trace.back().clock, SecondsClock) << "the run ended by itself";

        if (s.message == nullptr) {
            EXPECT_EQ(run.code, 0);
            EXPECT_EQ(run.out.substr(0, exitScreenStart_.size()), exitScreenStart_) << run.out;
        } else {
            EXPECT_EQ(run.code, 1);
            EXPECT_EQ(run.out, abortOutput(s));
        }

        // The card's drum channel reports the special word at set-up, so
        // every restore sends one SpecialChannelRelease. The restore opens
        // with channel 0's program change, the last one in the trace.
        size_t restores = 0, lastRestore = 0;
        for (size_t i = 0; i + 1 < run.trace.size(); ++i) {
            if (run.trace[i] == writeOf(2, 0xB3)) ++restores;
            if (run.trace[i] == writeOf(0, 0xC0)) lastRestore = i;
        }
        EXPECT_EQ(restores, s.timerInstalled ? 1u : 0u);

        size_t firstNoteOn = run.trace.size(), lastErase = 0;
        for (size_t i = 0; i < run.trace.size(); ++i) {
            if (firstNoteOn == run.trace.size() && run.trace[i] == writeOf(0, 0x90)) firstNoteOn = i;
            if (run.trace[i] == writeOf(2, 0x84)) lastErase = i;
        }
        EXPECT_EQ(firstNoteOn < lastErase, s.playsToEnd) << "the song's samples erased after it played";

        if (s.queueStalls) {
            // Nothing leaves the queue after the unanswered command's last
            // byte. The player waits on the queue (full, or at the song's
            // end) within a second of that, and gives up after 65,535 timer
            // interrupts of 50 clocks without a byte sent.
            ASSERT_GT(lastRestore, 0u);
            const uint64_t gap = run.trace[lastRestore].clock - run.trace[lastRestore - 1].clock;
            EXPECT_GE(gap, 65535ull * 50);
            EXPECT_LE(gap, 65535ull * 50 + pc::ClockRate);
        }
    }
}

}  // namespace
