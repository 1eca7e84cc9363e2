// Time in orlo: seeking, the song's position on the status line, --start,
// --end and repeats. What the sound device gets (SDL's disk driver writes
// it to a file) is compared with orlo-render's audio of the same run.
#include <algorithm>
#include <functional>
#include <regex>

#include "live_terminal.h"
#include "support/audio_file.h"

namespace {

using namespace live_terminal;

constexpr long Rate = 44100;

// About 23 seconds that never repeat: six patterns of 64 rows at speed 3,
// every channel striking a one-shot noise on every row, at notes of a
// pseudo-random walk. Each row starts every voice afresh.
modules::Bytes noiseSong() {
    modules::ModModule mod;
    mod.title = "noise";
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    };
    modules::ModSample sample{.name = "noise"};
    for (int i = 0; i < 4000; ++i) sample.data.push_back(int8_t(next() % 200 - 100));
    mod.samples.push_back(sample);
    for (uint8_t pattern = 0; pattern < 6; ++pattern) {
        mod.orders.push_back(pattern);
        mod.patterns.emplace_back(4);
        for (uint16_t row = 0; row < 64; ++row)
            for (uint16_t channel = 0; channel < 4; ++channel)
                mod.patterns[pattern].at(row, channel) = modules::modNote(uint8_t(36 + next() % 24), 1);
    }
    mod.patterns[0].at(0, 0).effect = 0xF;
    mod.patterns[0].at(0, 0).parameter = 3;
    return modules::buildMod(mod);
}

// Four order positions of one 64-row pattern at speed 6 and 125 BPM: 64 x
// 6 ticks of 20 ms, 7.68 s, each; a note struck every 8 rows.
modules::Bytes fourPositions() {
    modules::ModModule mod;
    mod.title = "four positions";
    modules::ModSample sample{.name = "square", .data = modules::square(64)};
    sample.loopBytes(0, 64);
    mod.samples.push_back(sample);
    mod.orders = {0, 0, 0, 0};
    mod.patterns.emplace_back(4);
    for (uint16_t row = 0; row < 64; row += 8) mod.patterns[0].at(row, 0) = modules::modNote(48, 1);
    return modules::buildMod(mod);
}

constexpr int StatusRow = 50;

class LiveTimelineTest : public LiveTerminalTest {
protected:
    std::string statusLine() {
        const std::vector<std::string> lines = splitLines(screen());
        return StatusRow < int(lines.size()) ? lines[StatusRow] : "";
    }
    // The song's position on the status line, in seconds; -1 when none shows.
    int positionShown() {
        std::smatch found;
        const std::string line = statusLine();
        if (!std::regex_search(line, found, std::regex("([0-9]{2}):([0-9]{2})"))) return -1;
        return std::stoi(found[1]) * 60 + std::stoi(found[2]);
    }
    bool positionWithin(int low, int high, double seconds = 3) {
        return waitFor([&] { return positionShown() >= low && positionShown() <= high; }, seconds);
    }

    std::vector<int16_t> renderOf(const std::string& options) {
        const CommandResult rendered = runCommand("cd " + shellQuoted(directory_) + " && " +
                                                  shellQuoted(orloRender()) + " --force --wav render.wav " +
                                                  options + " song.mod");
        EXPECT_EQ(rendered.status, 0) << rendered.output;
        return readAudioFile(directory_ + "/render.wav").samples;
    }

    // orlo on song.mod with the sound device's frames going to device.raw.
    void play(const std::string& options) {
        startShell(80, 51);
        command("env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=device.raw orlo " + options + " song.mod");
    }
    std::vector<int16_t> device() { return pcm16Samples(file("device.raw")); }
};

bool sounding(int16_t v) { return v != 0; }

// The device's samples from its first sound on; SDL plays whole periods of
// silence before the device is started.
std::vector<int16_t> fromFirstSound(const std::vector<int16_t>& samples) {
    return {std::find_if(samples.begin(), samples.end(), sounding), samples.end()};
}

// The stretches of the render that the device's samples are made of from
// sample at on, one after the other, each as [from, to) in the render's
// samples; the device's last period, filled up with silence, is left out.
// Empty when some part of the device's samples is nowhere in the render,
// or in more than one place.
using Stretches = std::vector<std::pair<size_t, size_t>>;
Stretches stretchesOf(const std::vector<int16_t>& device, size_t at, const std::vector<int16_t>& render) {
    constexpr size_t Window = 8192;  // samples: enough to be found in one place only
    Stretches stretches;
    while (at < device.size()) {
        if (std::none_of(device.begin() + std::ptrdiff_t(at), device.end(), sounding)) break;
        if (device.size() - at < Window) return {};
        const auto window = device.begin() + std::ptrdiff_t(at);
        const std::boyer_moore_searcher searcher(window, window + Window);
        const auto found = std::search(render.begin(), render.end(), searcher);
        if (found == render.end()) return {};
        if (std::search(found + 1, render.end(), searcher) != render.end()) return {};
        const auto differ = std::mismatch(found, render.end(), window, device.end());
        stretches.emplace_back(size_t(found - render.begin()), size_t(differ.first - render.begin()));
        at += size_t(differ.first - found);
    }
    return stretches;
}

// A seek forward runs ahead by 5 s and a seek back goes 5 s back, giving
// the program the key typed before that again: what the device gets from
// each seek on is the render of the run with that key, from where the seek
// went. The pan mode's key (P) sets the pans of every channel from then on,
// and each row strikes every voice afresh: from the key's tick on, the run
// sounds as a render with the key before the song does.
TEST_F(LiveTimelineTest, AfterASeekTheDeviceGetsTheRenderFromThere) {
    write("song.mod", noiseSong());
    const std::vector<int16_t> plain = renderOf("--trim-start");
    const std::vector<int16_t> panned = renderOf("--trim-start --keys 0.1:p");
    ASSERT_GT(plain.size(), size_t(2 * 22 * Rate));
    ASSERT_FALSE(plain == panned);

    play("");
    ASSERT_TRUE(positionWithin(1, 1, 5)) << screen();
    type("p");
    ASSERT_TRUE(positionWithin(2, 2)) << screen();
    type("]");
    ASSERT_TRUE(positionWithin(7, 8)) << screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    type("[");
    ASSERT_TRUE(positionWithin(3, 4)) << screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    type("}");  // past the song's end: the run ends as the song does
    EXPECT_EQ(exitStatus(), 0) << screen();

    // From the song's start to the key, the render without it.
    const std::vector<int16_t> heard = fromFirstSound(device());
    const std::vector<int16_t> song = fromFirstSound(plain);
    const size_t key = size_t(std::mismatch(song.begin(), song.end(), heard.begin(), heard.end()).first - song.begin());
    ASSERT_GT(key, size_t(2 * Rate)) << "the key acted before it was typed";
    ASSERT_LT(key, size_t(2 * 3 * Rate)) << "the key acted late";
    // From the tick after it, the render with the key; then the seeks.
    constexpr size_t TwoTicks = 2 * 2 * 882;
    const size_t songStart = size_t(std::find_if(panned.begin(), panned.end(), sounding) - panned.begin());
    const Stretches stretches = stretchesOf(heard, key + TwoTicks, panned);
    ASSERT_EQ(stretches.size(), 3u) << "the device's sound is not three stretches of the render";
    EXPECT_EQ(stretches[0].first, songStart + key + TwoTicks);
    // Each seek leaves out what the device had not yet played: a few periods.
    const long Slack = 2 * Rate * 3 / 10;
    const long seekShort = 2 * 5 * Rate;
    const long forward = long(stretches[1].first) - long(stretches[0].second);
    EXPECT_GE(forward, seekShort) << "forward by " << forward / 2 << " frames";
    EXPECT_LE(forward, seekShort + Slack) << "forward by " << forward / 2 << " frames";
    const long back = long(stretches[1].second) - long(stretches[2].first);
    EXPECT_LE(back, seekShort) << "back by " << back / 2 << " frames";
    EXPECT_GE(back, seekShort - Slack) << "back by " << back / 2 << " frames";
}

// The position is where the song is: an order move of the keys (Right)
// goes to where the next order position starts as the song plays without
// keys, a seek moves it by its seconds, and a seek back that gives the key
// again lands on the moved song.
TEST_F(LiveTimelineTest, ThePositionFollowsOrderMovesAndSeeks) {
    write("song.mod", fourPositions());
    startShell(80, 51);
    command("orlo song.mod");
    // The length: four positions of 7.68 s.
    ASSERT_TRUE(waitFor([&] { return statusLine().find(" / 00:30") != std::string::npos; }, 5)) << screen();
    ASSERT_TRUE(positionWithin(1, 1)) << screen();
    // The move takes the row playing to its end; the next position starts
    // then, where the song without keys plays its last row of the first.
    type("Right");
    ASSERT_TRUE(positionWithin(7, 8)) << screen();
    type("Right");
    ASSERT_TRUE(positionWithin(15, 16)) << screen();
    type("]");
    ASSERT_TRUE(positionWithin(20, 22)) << screen();
    type("[");
    ASSERT_TRUE(positionWithin(15, 17)) << screen();
    type("{");  // before the song's start: the start
    ASSERT_TRUE(positionWithin(0, 0)) << screen();
    EXPECT_TRUE(positionWithin(1, 1)) << "the song does not play on from its start:\n" << screen();
    type("q");
    EXPECT_EQ(exitStatus(), 0) << screen();
}

// --start and --end give the device the stretch orlo-render writes with
// them, and --repeat plays it again; R turns the repeat on and off.
TEST_F(LiveTimelineTest, StartEndAndRepeatPlayTheRenderedStretch) {
    write("song.mod", noiseSong());
    const std::vector<int16_t> stretch = renderOf("--start 2.5 --end 3.5");
    ASSERT_EQ(stretch.size(), size_t(2 * Rate));
    play("--start 2.5 --end 3.5 --repeat 1");
    EXPECT_EQ(exitStatus(), 0) << screen();
    std::vector<int16_t> twice = stretch;
    twice.insert(twice.end(), stretch.begin(), stretch.end());
    std::vector<int16_t> heard = fromFirstSound(device());
    ASSERT_GE(heard.size(), twice.size());
    EXPECT_TRUE(std::equal(twice.begin(), twice.end(), heard.begin()));
    EXPECT_TRUE(std::none_of(heard.begin() + std::ptrdiff_t(twice.size()), heard.end(), sounding));

    type("clear Enter");
    command("orlo --end 2 song.mod");
    ASSERT_TRUE(waitFor([&] { return statusLine().find("file 1 of 1") != std::string::npos; }, 5)) << screen();
    EXPECT_EQ(statusLine().find("repeat"), std::string::npos) << statusLine();
    type("r");
    EXPECT_TRUE(waitFor([&] { return statusLine().find("repeat") != std::string::npos; })) << screen();
    // Past the end of the first run the file plays again.
    ASSERT_TRUE(waitFor([&] { return positionShown() == 1; }, 4)) << screen();
    ASSERT_TRUE(waitFor([&] { return positionShown() == 0; }, 4)) << screen();
    type("R");
    EXPECT_TRUE(waitFor([&] { return statusLine().find("repeat") == std::string::npos; })) << screen();
    EXPECT_EQ(exitStatus(6), 0) << screen();
}

// Times and counts that orlo does not take are usage errors, as orlo-render's.
TEST(LiveTimeline, BadTimesAreUsageErrors) {
    const struct {
        const char* options;
        const char* message;
    } cases[] = {
        {"--start 1:75", "orlo: bad time '1:75' for --start (seconds, M:SS or H:MM:SS, fraction allowed)"},
        {"--end abc", "orlo: bad time 'abc' for --end"},
        {"--start 20 --end 10", "orlo: --end 10 is not after --start 20"},
        {"--repeat 1.5", "orlo: bad count '1.5' for --repeat (how many more times, -1 for ever)"},
    };
    for (const auto& c : cases) {
        const CommandResult result = runCommand(shellQuoted(orloBinary()) + " " + c.options + " song.mod");
        EXPECT_EQ(result.status, 2) << c.options;
        EXPECT_EQ(result.output.rfind(c.message, 0), 0u) << result.output;
        EXPECT_NE(result.output.find("Try 'orlo --help'"), std::string::npos) << result.output;
    }
}

}  // namespace
