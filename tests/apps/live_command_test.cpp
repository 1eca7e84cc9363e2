// orlo as a Linux command in a terminal: the files a shell passes, the
// messages for those that do not play, the status line, and the player's
// keys around the program (pause, quit, previous file, volume).
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <regex>

#include "live_terminal.h"
#include "support/audio_file.h"

namespace {

using namespace live_terminal;

// A terminal one row taller than the player's screen: the status line goes
// below it, on row 50.
constexpr int StatusRow = 50;
// Page row 3 (terminal row 4, below the marquee) holds the panel's file name.
constexpr int FileRow = 4;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LiveCommandTest : public LiveTerminalTest {
protected:
    // A command line typed at the shell, with orlo's full path for "orlo";
    // the shell then prints the exit status.
    void command(const std::string& line) {
        std::string typed = std::regex_replace(line, std::regex("\\borlo\\b"), shellQuoted(orlo_));
        type(shellQuoted(typed + "; echo status-$?") + " Enter");
    }

    // The exit status once the shell has printed it; -1 when it did not in time.
    int exitStatus(double seconds = 20) {
        std::smatch found;
        std::string shown;
        waitFor(
            [&] {
                shown = screen();
                return std::regex_search(shown, found, std::regex("status-([0-9]+)"));
            },
            seconds);
        return found.empty() ? -1 : std::stoi(found[1]);
    }

    std::string row(int index) {
        const std::vector<std::string> lines = splitLines(screen());
        return index < int(lines.size()) ? lines[size_t(index)] : "";
    }
    std::string statusLine() { return row(StatusRow); }
    bool statusShows(const std::string& text, double seconds = 10) {
        return waitFor([&] { return statusLine().find(text) != std::string::npos; }, seconds);
    }
    bool fileShown(const std::string& name, double seconds = 10) {
        return waitFor([&] { return row(FileRow).find("File     " + name + " ") == 0; }, seconds);
    }
    // The elapsed time in the status line, in seconds; -1 when none is shown.
    int elapsedShown() {
        std::smatch found;
        const std::string line = statusLine();
        if (!std::regex_search(line, found, std::regex("([0-9]{2}):([0-9]{2})"))) return -1;
        return std::stoi(found[1]) * 60 + std::stoi(found[2]);
    }

    void write(const std::string& name, const modules::Bytes& bytes) {
        fs::create_directories(fs::path(directory_ + "/" + name).parent_path());
        modules::writeModuleFile(directory_ + "/" + name, bytes);
    }
    std::string file(const std::string& name) { return readFile(directory_ + "/" + name); }
};

TEST_F(LiveCommandTest, FilesTheShellExpandsPlayInOrderWithTheirPlaceAmongThem) {
    for (const char* name : {"c.mod", "a.mod", "b.mod"}) write(std::string("music/") + name, longSong());
    startShell(80, 51);
    command("orlo music/*.mod");
    const struct {
        const char* key;  // typed before the step; empty: none
        const char* place;
        const char* name;
    } steps[] = {
        {"", "file 1 of 3", "a.mod"}, {"n", "file 2 of 3", "b.mod"}, {"b", "file 1 of 3", "a.mod"},
        {"n", "file 2 of 3", "b.mod"}, {"n", "file 3 of 3", "c.mod"}, {"B", "file 2 of 3", "b.mod"},
    };
    for (const auto& step : steps) {
        if (*step.key != '\0') type(step.key);
        EXPECT_TRUE(statusShows(step.place)) << step.place << "\n" << screen();
        EXPECT_TRUE(fileShown(step.name)) << step.name << "\n" << screen();
    }
    type("q");
    EXPECT_EQ(exitStatus(), 0) << screen();
    // The closing notice comes once, at the end of the command.
    const std::string shown = tmux("capture-pane -p -S -200 -t live").output;
    const std::string notice = "ORLO is free software";
    EXPECT_EQ(shown.find(notice), shown.rfind(notice)) << shown;
    EXPECT_NE(shown.find(notice), std::string::npos) << shown;
}

struct PathCase {
    const char* name;
    const char* shellFolder;  // under the test's folder
    const char* file;         // where the module is, under the test's folder
    const char* argument;     // as typed, from the shell's folder
    const char* shownName;    // in the panel
};

std::string longFolder() {
    // 150 characters in all: a folder of 141 characters, "/song.mod".
    return std::string(141, 'f');
}

class LivePathTest : public LiveCommandTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(LivePathTest, PlaysTheFileThePathNames) {
    const PathCase& c = GetParam();
    const std::string fileName = std::regex_replace(c.file, std::regex("LONG"), longFolder());
    const std::string argument = std::regex_replace(c.argument, std::regex("LONG"), longFolder());
    if (std::string(c.name) == "LongPath") {
        ASSERT_EQ(argument.size(), 150u);
    }
    write(fileName, longSong());
    fs::create_directories(directory_ + "/" + c.shellFolder);
    startShell(80, 51, c.shellFolder);
    command("orlo " + shellQuoted(argument));
    EXPECT_TRUE(statusShows("file 1 of 1")) << screen();
    EXPECT_TRUE(fileShown(c.shownName)) << screen();
    type("q");
    EXPECT_EQ(exitStatus(), 0) << screen();
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LivePathTest,
    ::testing::Values(PathCase{"LongPath", ".", "LONG/song.mod", "LONG/song.mod", "song.mod"},
                      PathCase{"ParentFolder", "sub", "tune.mod", "../tune.mod", "tune.mod"},
                      PathCase{"Folder", ".", "music/first.mod", "music", "first.mod"},
                      PathCase{"Utf8Name", ".", "\xC3\xBCmlaut.mod", "\xC3\xBCmlaut.mod",
                               "\xC3\xBCmlaut.mod"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

TEST_F(LiveCommandTest, FilesThatDoNotPlayAreNamedOnStderrAndTheOthersPlay) {
    write("first.mod", songOfRows(8, "first"));
    write("last.mod", songOfRows(8, "last"));
    std::ofstream(directory_ + "/notes.txt") << "a shopping list, not a module\n";
    startShell(80, 51);
    command("env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null orlo first.mod missing.mod notes.txt "
            "last.mod 2> errors.txt");
    EXPECT_TRUE(fileShown("first.mod")) << screen();
    EXPECT_TRUE(statusShows("file 4 of 4")) << screen();
    EXPECT_TRUE(fileShown("last.mod")) << screen();
    EXPECT_EQ(exitStatus(), 1) << screen();
    const std::vector<std::string> messages = splitLines(file("errors.txt"));
    ASSERT_EQ(messages.size(), 2u) << file("errors.txt") << screen();
    EXPECT_EQ(messages[0], "orlo: missing.mod: no such file");
    EXPECT_EQ(messages[1].rfind("orlo: notes.txt: not a module ORLO plays", 0), 0u) << messages[1];
}

// The program's abort shows its message and waits for a key, as on the PC;
// then the next file plays.
TEST_F(LiveCommandTest, AFileThePlayerAbortsOnDoesNotEndTheList) {
    startShell(80, 51);
    command("orlo broken.xm song.mod 2> errors.txt");
    ASSERT_TRUE(waitFor([&] { return screen().find("Illegal pattern nr.") != std::string::npos; }))
        << screen();
    type("Enter");
    EXPECT_TRUE(statusShows("file 2 of 2")) << screen();
    EXPECT_TRUE(fileShown("song.mod")) << screen();
    type("q");
    EXPECT_EQ(exitStatus(), 1) << screen();
    EXPECT_NE(file("errors.txt").find("orlo: broken.xm: the player aborted: Illegal pattern nr.\n"),
              std::string::npos)
        << file("errors.txt");
}

// The disk audio driver writes what the device plays to a file, at the
// device's pace: while paused the file does not grow.
TEST_F(LiveCommandTest, PauseHoldsTheTimeAndTheSoundUntilResumed) {
    write("song.mod", longSong());
    startShell(80, 51);
    command("env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=out.raw orlo song.mod");
    ASSERT_TRUE(waitFor([&] { return elapsedShown() >= 2; })) << screen();
    const std::string audio = directory_ + "/out.raw";
    constexpr uintmax_t BytesPerSecond = 44100 * 4;

    type("Space");
    ASSERT_TRUE(statusShows("paused")) << screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // what the device holds plays out
    const int pausedAt = elapsedShown();
    const uintmax_t sizeAtPause = fs::file_size(audio);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(elapsedShown(), pausedAt) << screen();
    EXPECT_LT(fs::file_size(audio) - sizeAtPause, BytesPerSecond / 20) << "the sound went on";

    type("Space");
    EXPECT_TRUE(waitFor([&] { return statusLine().find("paused") == std::string::npos; }));
    const uintmax_t sizeAtResume = fs::file_size(audio);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // On from where it stopped: the time paused is not caught up.
    EXPECT_GE(elapsedShown(), pausedAt + 1) << screen();
    EXPECT_LE(elapsedShown(), pausedAt + 2) << screen();
    EXPECT_GT(fs::file_size(audio) - sizeAtResume, BytesPerSecond) << "the sound did not resume";
    type("q");
    EXPECT_EQ(exitStatus(), 0) << screen();
}

// Five steps down from full volume give half the level: each sample the
// device gets is the card's sample halved, give or take the rounding of the
// last bit. The card's own audio (its bytes, its volume) is the same as
// orlo-render's for the same file, so the change is the host's alone.
TEST_F(LiveCommandTest, VolumeScalesTheSoundDeviceOnly) {
    write("song.mod", songOfRows(32, "volume"));
    startShell(80, 51);
    command("env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=out.raw orlo song.mod");
    ASSERT_TRUE(statusShows("file 1 of 1")) << screen();
    type("- - - - -");
    EXPECT_TRUE(statusShows("volume 50%")) << screen();
    EXPECT_EQ(exitStatus(), 0) << screen();

    const CommandResult rendered =
        runCommand("cd " + shellQuoted(directory_) + " && " + shellQuoted(orloRender()) + " --wav song.wav song.mod");
    ASSERT_EQ(rendered.status, 0) << rendered.output;
    const std::vector<int16_t> card = readAudioFile(directory_ + "/song.wav").samples;
    const std::vector<int16_t> device = pcm16Samples(file("out.raw"));
    ASSERT_FALSE(card.empty());
    // The device may have played whole periods of silence before the run's first frame.
    const auto cardSound = std::find_if(card.begin(), card.end(), [](int16_t v) { return v != 0; });
    const auto deviceSound = std::find_if(device.begin(), device.end(), [](int16_t v) { return v != 0; });
    ASSERT_NE(cardSound, card.end());
    ASSERT_NE(deviceSound, device.end());
    const ptrdiff_t lead = (deviceSound - device.begin()) - (cardSound - card.begin());
    ASSERT_GE(lead, 0);
    ASSERT_GE(device.size(), size_t(lead) + card.size());

    // Before the keys the samples are the card's; from them on, halved.
    size_t full = 0, halved = 0, lastFull = 0, firstHalved = card.size();
    for (size_t i = 0; i < card.size(); ++i) {
        const int c = card[i], d = device[size_t(lead) + i];
        const bool isFull = d == c, isHalved = std::abs(2 * d - c) <= 1;
        ASSERT_TRUE(isFull || isHalved) << "sample " << i << ": card " << c << ", device " << d;
        if (isFull && !isHalved) full++, lastFull = i;
        if (isHalved && !isFull) halved++, firstHalved = std::min(firstHalved, i);
    }
    EXPECT_LT(lastFull, firstHalved) << "full-level samples after halved ones";
    EXPECT_GT(halved, card.size() / 2) << full << " full, " << halved << " halved of " << card.size();
}

TEST_F(LiveCommandTest, StatusShowsTheLengthOrloRenderGives) {
    fs::copy_file(fs::path(ORLO_SOURCE_DIR) / "demo" / "demo.mod", directory_ + "/demo.mod");
    const CommandResult rendered =
        runCommand("cd " + shellQuoted(directory_) + " && " + shellQuoted(orloRender()) + " --wav demo.wav demo.mod");
    ASSERT_EQ(rendered.status, 0) << rendered.output;
    const size_t frames = readAudioFile(directory_ + "/demo.wav").samples.size() / 2;
    ASSERT_GT(frames, 44100u * 10);
    const unsigned seconds = unsigned(frames / 44100);
    char length[16];
    std::snprintf(length, sizeof length, " / %02u:%02u", seconds / 60, seconds % 60);

    startShell(80, 51);
    command("orlo demo.mod");
    EXPECT_TRUE(statusShows(length)) << length << "\n" << screen();
    type("Escape");
    EXPECT_EQ(exitStatus(), 0) << screen();
}

// What the program draws while it starts (the frame before the card is
// found, "Loading.." while the samples go to the card) shows as it comes.
TEST_F(LiveCommandTest, TheScreenShowsFromTheStart) {
    write("large.mod", songWithLargeSamples());
    startShell(80, 51);
    const auto typed = std::chrono::steady_clock::now();
    command("orlo large.mod");
    ASSERT_TRUE(waitFor([&] { return screen().find("Tracker") != std::string::npos; }, 5)) << screen();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - typed).count();
    EXPECT_LT(seconds, 0.2) << "the screen came after " << seconds << " s";
    EXPECT_TRUE(waitFor([&] { return screen().find("Loading..") != std::string::npos; }, 5))
        << screen();
    type("Escape");
    EXPECT_EQ(exitStatus(), 0) << screen();
}

// A stop signal ends the run although typed keys fill the keyboard buffer
// while the program loads and reads none (the run would go on otherwise:
// exitStatus times out).
TEST_F(LiveCommandTest, StopHoldsWhenTheKeyBufferIsFull) {
    write("large.mod", songWithLargeSamples());
    startShell(80, 51);
    command("orlo large.mod");
    ASSERT_TRUE(waitFor([&] { return screen().find("Loading..") != std::string::npos; }, 5))
        << screen();
    std::string keys;
    for (int i = 0; i < 24; ++i) keys += " x";
    type(keys);
    const pid_t pid = orloPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    // Stopped before its song began, the file counts as played, not as failed.
    EXPECT_EQ(exitStatus(10), 0) << screen();
}

// Ctrl+Z gives the shell its terminal; after fg the player's modes are back
// (Esc acts at once, no Enter needed) and the time stopped is left out.
TEST_F(LiveCommandTest, StoppedAndContinuedPlaysOnInThePlayersModes) {
    write("song.mod", longSong());
    startShell(80, 51);
    startOrlo("song.mod");
    ASSERT_TRUE(waitFor([&] { return elapsedShown() >= 1; })) << screen();
    const int stoppedAt = elapsedShown();
    type("C-z");
    ASSERT_TRUE(waitFor([&] { return screen().find("Stopped") != std::string::npos; })) << screen();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    type("fg Enter");
    ASSERT_TRUE(waitFor([&] { return showsPlayer(); })) << screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(elapsedShown(), stoppedAt + 1) << "the time stopped was counted:\n" << screen();
    type("Escape");
    EXPECT_TRUE(waitFor([&] { return promptBack(); }, 5)) << screen();
}

TEST_F(LiveCommandTest, UnknownTerminalAndMissingSoundAreSaidAtOnce) {
    write("song.mod", longSong());
    startShell(80, 51);
    command("env TERM=no-such-terminal SDL_AUDIODRIVER=no-such-driver orlo song.mod 2> errors.txt");
    ASSERT_TRUE(waitFor([&] { return showsPlayer(); })) << screen();
    EXPECT_TRUE(statusShows("no audio")) << screen();
    const std::string messages = file("errors.txt");
    EXPECT_NE(messages.find("orlo: no audio device"), std::string::npos) << messages;
    EXPECT_NE(messages.find("orlo: terminal type \"no-such-terminal\" is unknown; using "),
              std::string::npos)
        << messages;
    type("q");
    EXPECT_EQ(exitStatus(), 0) << screen();
}

}  // namespace
