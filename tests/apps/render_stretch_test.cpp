// orlo-render's --start, --end and --repeat: a stretch of each run's audio,
// counted from where its song starts, and runs made again into the same file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "pc/machine.h"
#include "support/audio_file.h"
#include "support/modules.h"
#include "support/render_tool.h"

namespace {

// Renders one 46-second module with different --start, --end and --repeat options and compares the
// audio sample for sample with pieces cut from reference renders. songOfSixPositions builds the
// module, the fixture writes it as song.mod, rendered runs the tool and loads its WAV, and slice
// cuts the expected piece. Every render goes to the same out.wav, so its samples are held in
// memory before the next run. Refused options are checked by exit code and message, and the time
// parser is also called directly, without the tool.
constexpr long Rate = 44100;

// Six order positions of a 64-row pattern at speed 6 and 125 BPM: 6 x 64 x
// 6 ticks of 20 ms, about 46 seconds; a note struck every four rows.
modules::Bytes songOfSixPositions() {
    // Notes run from 40 at row 0 to 70 at row 60, two higher each time, over four channels in
    // turn. No two struck rows of the pattern share a note, so audio shifted by some rows does not
    // compare equal. The looped sample keeps each note sounding until the next on its channel.
    modules::ModModule mod;
    mod.title = "six positions";
    modules::ModSample sample{.name = "saw", .data = modules::saw(256)};
    sample.loopBytes(0, 256);
    mod.samples.push_back(sample);
    mod.orders = {0, 0, 0, 0, 0, 0};
    mod.patterns.emplace_back(4);
    for (uint16_t row = 0; row < 64; row += 4)
        mod.patterns[0].at(row, row / 4 % 4) = modules::modNote(uint8_t(40 + row / 2), 1);
    return modules::buildMod(mod);
}

class RenderStretchTest : public RenderToolFixture {
protected:
    void SetUp() override {
        RenderToolFixture::SetUp();
        if (ready()) write("song.mod", songOfSixPositions());
    }

    // The samples of a render of song.mod with these options.
    std::vector<int16_t> rendered(std::vector<std::string> options) {
        // --force is needed because a test renders several times and the out.wav of its previous
        // call is still there.
        options.insert(options.end(), {"--force", "--wav", "out.wav", "song.mod"});
        const ToolRun run = render(options);
        EXPECT_EQ(run.code, 0) << run.err;
        return readAudioFile(path("out.wav")).samples;
    }
};

// Frames are stereo, so frame n begins at sample 2n: 30 s to 40 s is samples 2,646,000 to
// 3,528,000. Only toFrame is held to the end of the audio; fromFrame must lie within it.
std::vector<int16_t> slice(const std::vector<int16_t>& samples, long fromFrame, long toFrame) {
    return {samples.begin() + 2 * fromFrame, samples.begin() + 2 * std::min(toFrame, long(samples.size() / 2))};
}

TEST_F(RenderStretchTest, AStretchIsThatPartOfTheWholeRender) {
    if (!ready()) return;
    const std::vector<int16_t> whole = rendered({});
    const std::vector<int16_t> song = rendered({"--trim-start"});
    // The cases below cut at up to 40 s, so the song has to be longer than that.
    ASSERT_GT(song.size(), size_t(2 * 45 * Rate));
    // The time before the song: detection and upload.
    const long before = long(whole.size() - song.size()) / 2;
    // With nothing before the song, the cases could not tell times counted from the song's start
    // from times counted from the file's.
    ASSERT_GT(before, 0);
    const long end = long(song.size() / 2);

    const struct {
        std::vector<std::string> options;
        std::vector<int16_t> expected;
    } cases[] = {
        {{"--start", "30", "--end", "40"}, slice(song, 30 * Rate, 40 * Rate)},
        {{"--start", "0:30.5", "--end", "0:40"}, slice(song, 30 * Rate + Rate / 2, 40 * Rate)},
        {{"--start", "20"}, slice(song, 20 * Rate, end)},
        {{"--trim-start", "--end", "10.25"}, slice(song, 0, 10 * Rate + Rate / 4)},
        // Without the start trimmed, the audio before the song stays.
        {{"--end", "10"}, slice(whole, 0, before + 10 * Rate)},
        // An end beyond the song's: the song's own end.
        {{"--start", "40", "--end", "5:00"}, slice(song, 40 * Rate, end)},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& option : c.options) shown += option + " ";
        const std::vector<int16_t> samples = rendered(c.options);
        EXPECT_EQ(samples.size(), c.expected.size()) << shown;
        // Comparing inside EXPECT_TRUE keeps sample data out of the failure message; the options
        // in shown tell which case failed.
        EXPECT_TRUE(samples == c.expected) << shown;
    }
}

TEST_F(RenderStretchTest, RepeatsFollowEachOtherInTheFile) {
    if (!ready()) return;
    // No --start here, so this reference includes the audio before the song, and each repeated run
    // must include it again.
    const std::vector<int16_t> once = rendered({"--end", "3"});
    const std::vector<int16_t> song = rendered({"--start", "2", "--end", "3"});
    ASSERT_EQ(song.size(), size_t(2 * Rate));
    const struct {
        std::vector<std::string> options;
        std::vector<int16_t> single;
        // One more than the --repeat count, which counts the runs after the first: --repeat 2 of a
        // one-second stretch gives 3 x 88,200 samples.
        size_t runs;
    } cases[] = {
        {{"--end", "3", "--repeat", "1"}, once, 2},
        {{"--start", "2", "--end", "3", "--repeat", "2"}, song, 3},
    };
    for (const auto& c : cases) {
        std::vector<int16_t> expected;
        for (size_t i = 0; i < c.runs; ++i) expected.insert(expected.end(), c.single.begin(), c.single.end());
        EXPECT_TRUE(rendered(c.options) == expected) << c.runs << " runs";
    }
}

// The song is about 46 s long: a start past that leaves nothing to write.
TEST_F(RenderStretchTest, AStartPastTheSongsEndSaysSo) {
    if (!ready()) return;
    const ToolRun run = render({"--start", "1:00", "--wav", "out.wav", "song.mod"});
    EXPECT_EQ(run.code, 0) << run.err;
    // The message gives the time in seconds, 60, although it was typed as 1:00. The run still
    // succeeds and leaves a readable file of no frames.
    EXPECT_NE(run.err.find("orlo-render: song.mod: the song ends before --start 60 s; the audio file holds nothing"),
              std::string::npos)
        << run.err;
    const AudioFile audio = readAudioFile(path("out.wav"));
    EXPECT_EQ(audio.rate, Rate);
    EXPECT_EQ(audio.frames(), 0);
}

TEST_F(RenderStretchTest, BadTimesAndCountsAreUsageErrors) {
    if (!ready()) return;
    // Fields after a colon need two digits below 60, and a decimal point needs a digit after it.
    // The order of --start and --end is judged by value, so 0:30 and 30 are equal and refused,
    // while the message quotes both as typed.
    const struct {
        std::vector<std::string> options;
        const char* message;
    } cases[] = {
        {{"--start", "x"}, "bad time 'x' for --start"},
        {{"--start", "-3"}, "bad time '-3' for --start"},
        {{"--end", "1:5"}, "bad time '1:5' for --end"},
        {{"--end", "1:60"}, "bad time '1:60' for --end"},
        {{"--end", "1:2:03"}, "bad time '1:2:03' for --end"},
        {{"--end", "1."}, "bad time '1.' for --end"},
        {{"--end", ""}, "bad time '' for --end"},
        {{"--start", "40", "--end", "30"}, "--end 30 is not after --start 40"},
        {{"--start", "0:30", "--end", "30"}, "--end 30 is not after --start 0:30"},
        {{"--repeat", "x"}, "bad count 'x' for --repeat"},
        {{"--repeat", "-2"}, "bad count '-2' for --repeat"},
        {{"--repeat", "-1"}, "--repeat -1 repeats for ever, and a render must end"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"--wav", "out.wav", "song.mod"});
        const ToolRun run = render(arguments);
        EXPECT_EQ(run.code, 2) << c.message;
        // rfind from position 0 matches only at the very start, so nothing may be printed before
        // the message.
        EXPECT_EQ(run.err.rfind(std::string("orlo-render: ") + c.message, 0), 0u) << run.err;
        EXPECT_NE(run.err.find("Try 'orlo-render --help'"), std::string::npos) << run.err;
        // Options are refused before the audio file is created.
        EXPECT_FALSE(std::filesystem::exists(path("out.wav"))) << c.message;
    }
    const ToolRun noAudio = render({"--start", "10", "song.mod"});
    EXPECT_EQ(noAudio.code, 2);
    EXPECT_EQ(noAudio.err.rfind("orlo-render: --start needs --wav or --out-dir", 0), 0u) << noAudio.err;
}

TEST(TimeValues, SecondsMinutesAndHours) {
    constexpr uint64_t Second = pc::ClockRate;
    const struct {
        const char* text;
        uint64_t clock;
    } cases[] = {
        {"0", 0},
        {"90", 90 * Second},
        {"90.5", 90 * Second + Second / 2},
        {"1:30", 90 * Second},
        {"1:30.5", 90 * Second + Second / 2},
        {"0:05", 5 * Second},
        {"75:00", 75 * 60 * Second},  // minutes past the hour
        {"1:02:03", 3723 * Second},
    };
    for (const auto& c : cases) {
        // Starts at a value no case expects, so the "0" case shows that parseTime stores its
        // result.
        uint64_t clock = 1;
        ASSERT_TRUE(host::parseTime(c.text, clock)) << c.text;
        EXPECT_EQ(clock, c.clock) << c.text;
    }
}

}  // namespace
