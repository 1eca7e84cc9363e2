// orlo's sound: the frames the sound device gets are the audio that
// orlo-render writes for the same run. SDL's disk driver stands in for the
// device and writes what it is given to a file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/modules.h"
#include "support/audio_file.h"

namespace {

namespace fs = std::filesystem;

std::string toolPath(const char* name) {
    const char* render = std::getenv("ORLO_RENDER");
    if (render != nullptr) return (fs::path(render).parent_path() / name).string();
    return std::string(ORLO_BINARY_DIR) + "/apps/" + name;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// About a second of music that ends by itself: a note on each of two
// channels at speed 3, and a pattern break on row 15 of the only pattern.
modules::Bytes shortSong() {
    modules::ModModule mod;
    mod.title = "short";
    modules::ModSample sample{.name = "saw", .data = modules::saw(128)};
    sample.loopBytes(0, 128);
    mod.samples.push_back(sample);
    mod.orders = {0};
    mod.patterns.emplace_back(4);
    mod.patterns[0].at(0, 0) = modules::modNote(48, 1, 0xF, 3);
    mod.patterns[0].at(0, 1) = modules::modNote(55, 1);
    mod.patterns[0].at(8, 0) = modules::modNote(52, 1);
    mod.patterns[0].at(15, 2) = modules::modNote(modules::NoNote, 0, 0xD, 0);
    return modules::buildMod(mod);
}

class LiveAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(toolPath("orlo"))) << "orlo has not been built";
        ASSERT_TRUE(fs::exists(toolPath("orlo-render"))) << "orlo-render has not been built";
        char pattern[] = "/tmp/orlo-audio-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        modules::writeModuleFile(directory_ + "/short.mod", shortSong());
    }
    void TearDown() override {
        if (!directory_.empty()) fs::remove_all(directory_);
    }

    // orlo with the given environment and options; its standard output and
    // error kept in files. Standard output is not a terminal, so no screen
    // is drawn.
    int runLive(const std::string& environment, const std::string& options = "") {
        return run("cd " + directory_ + " && env " + environment + " " + toolPath("orlo") + " " + options +
                   " short.mod > live.out 2> live.err < /dev/null");
    }

    int runRender(const std::string& options = "") {
        return run("cd " + directory_ + " && " + toolPath("orlo-render") + " " + options +
                   " --force --wav render.wav short.mod > render.out 2> render.err");
    }

    std::string file(const std::string& name) { return readFile(directory_ + "/" + name); }

    std::string directory_;
};

// At the PC's own pace the device gets the run's audio from power on; by
// default, from where the song starts, as a render with the start trimmed.
TEST_F(LiveAudioTest, TheDeviceGetsExactlyTheRenderedAudio) {
    const struct {
        const char* live;
        const char* render;
    } cases[] = {{"--paced-start", ""}, {"", "--trim-start"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("orlo ") + c.live + ", orlo-render " + c.render);
        ASSERT_EQ(runLive("SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + directory_ + "/live.raw", c.live), 0)
            << file("live.err");
        ASSERT_EQ(runRender(c.render), 0) << file("render.err");

        const std::vector<int16_t> rendered = readAudioFile(directory_ + "/render.wav").samples;
        const std::vector<int16_t> live = pcm16Samples(file("live.raw"));
        auto sounding = [](int16_t v) { return v != 0; };
        // 44,100 stereo frames a second for about a second.
        ASSERT_GT(rendered.size(), 44100u * 2 / 2);
        const auto renderedSound = std::find_if(rendered.begin(), rendered.end(), sounding);
        ASSERT_NE(renderedSound, rendered.end()) << "the render is silent";
        // SDL opens a device paused and plays silence until it is started: the
        // device may get whole periods of silence ahead of the run's first frame.
        const auto liveSound = std::find_if(live.begin(), live.end(), sounding);
        ASSERT_NE(liveSound, live.end()) << "the device got only silence";
        ASSERT_GE(liveSound - live.begin(), renderedSound - rendered.begin())
            << "the device got the sound earlier than the render";
        const size_t lead = size_t((liveSound - live.begin()) - (renderedSound - rendered.begin()));
        ASSERT_GE(live.size(), lead + rendered.size());
        const auto mismatch =
            std::mismatch(rendered.begin(), rendered.end(), live.begin() + std::ptrdiff_t(lead));
        EXPECT_EQ(mismatch.first, rendered.end())
            << "first difference at sample " << (mismatch.first - rendered.begin()) << " of "
            << rendered.size() << ", after " << lead << " samples of leading silence";
        // The device takes whole periods; the last one is filled up with silence.
        EXPECT_TRUE(std::none_of(live.begin() + std::ptrdiff_t(lead + rendered.size()), live.end(), sounding));

        // The program's output and the exit screen, as orlo-render prints them.
        EXPECT_EQ(file("live.out"), file("render.out"));
        EXPECT_EQ(file("live.err"), "");
    }
}

TEST_F(LiveAudioTest, WithoutADeviceTheRunGoesOnSilentlyAndSaysSo) {
    EXPECT_EQ(runLive("SDL_AUDIODRIVER=no-such-driver"), 0);
    ASSERT_EQ(runRender(), 0) << file("render.err");
    EXPECT_EQ(file("live.out"), file("render.out"));
    const std::string complaint = file("live.err");
    EXPECT_NE(complaint.find("no audio device"), std::string::npos) << complaint;
    EXPECT_EQ(std::count(complaint.begin(), complaint.end(), '\n'), 1) << complaint;
}

}  // namespace
