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

// Where the card's samples begin in the device's: the device may have
// played whole periods of silence before the run's first frame.
void findLead(const std::vector<int16_t>& card, const std::vector<int16_t>& device, ptrdiff_t& lead) {
    ASSERT_FALSE(card.empty());
    const auto cardSound = std::find_if(card.begin(), card.end(), [](int16_t v) { return v != 0; });
    const auto deviceSound = std::find_if(device.begin(), device.end(), [](int16_t v) { return v != 0; });
    ASSERT_NE(cardSound, card.end());
    ASSERT_NE(deviceSound, device.end());
    lead = (deviceSound - device.begin()) - (cardSound - card.begin());
    ASSERT_GE(lead, 0);
    ASSERT_GE(device.size(), size_t(lead) + card.size());
}

using namespace live_terminal;

// A terminal one row taller than the player's screen: the status line goes
// below it, on row 50.
constexpr int StatusRow = 50;
// Page row 3 (terminal row 4, below the marquee) holds the panel's file name.
constexpr int FileRow = 4;

class LiveCommandTest : public LiveTerminalTest {
protected:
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
        runCommand("cd " + shellQuoted(directory_) + " && " + shellQuoted(orloRender()) +
                   " --trim-start --wav song.wav song.mod");
    ASSERT_EQ(rendered.status, 0) << rendered.output;
    const std::vector<int16_t> card = readAudioFile(directory_ + "/song.wav").samples;
    const std::vector<int16_t> device = pcm16Samples(file("out.raw"));
    ptrdiff_t lead = 0;
    ASSERT_NO_FATAL_FAILURE(findLead(card, device, lead));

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

// The sound options reach the card as orlo-render's do: the device gets
// the frames orlo-render writes with them. Ten steps up give 200 %, each
// sample doubled and saturated at 16 bits, and no step goes beyond.
TEST_F(LiveCommandTest, SoundOptionsReachTheCardAndTheVolumeGoesToTwiceFull) {
    write("song.mod", songOfRows(32, "louder"));
    const std::string options = " --gain 6 --stereo-separation 50 --interpolation none";
    startShell(80, 51);
    command("env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=out.raw orlo" + options + " song.mod");
    ASSERT_TRUE(statusShows("file 1 of 1")) << screen();
    type("+ + + + + + + + + + + +");
    EXPECT_TRUE(statusShows("volume 200%")) << screen();
    EXPECT_EQ(exitStatus(), 0) << screen();

    const CommandResult rendered = runCommand("cd " + shellQuoted(directory_) + " && " +
                                              shellQuoted(orloRender()) + options + " --trim-start --wav song.wav song.mod");
    ASSERT_EQ(rendered.status, 0) << rendered.output;
    const std::vector<int16_t> card = readAudioFile(directory_ + "/song.wav").samples;
    const std::vector<int16_t> device = pcm16Samples(file("out.raw"));
    ptrdiff_t lead = 0;
    ASSERT_NO_FATAL_FAILURE(findLead(card, device, lead));

    size_t doubled = 0, saturated = 0, lastFull = 0, firstDoubled = card.size();
    for (size_t i = 0; i < card.size(); ++i) {
        const int c = card[i], d = device[size_t(lead) + i];
        const int twice = std::clamp(2 * c, -32768, 32767);
        const bool isFull = d == c, isDoubled = d == twice;
        ASSERT_TRUE(isFull || isDoubled) << "sample " << i << ": card " << c << ", device " << d;
        if (isFull && !isDoubled) lastFull = i;
        if (isDoubled && !isFull) doubled++, firstDoubled = std::min(firstDoubled, i);
        saturated += isDoubled && twice != 2 * c;
    }
    EXPECT_LT(lastFull, firstDoubled) << "full-level samples after doubled ones";
    EXPECT_GT(doubled, card.size() / 2);
    EXPECT_GT(saturated, 0u) << "no doubled sample reached the 16-bit limit";
}

// The song's length: the audio of a render from where the song starts.
TEST_F(LiveCommandTest, StatusShowsTheLengthOrloRenderGives) {
    fs::copy_file(fs::path(ORLO_SOURCE_DIR) / "demo" / "demo.mod", directory_ + "/demo.mod");
    const CommandResult rendered = runCommand("cd " + shellQuoted(directory_) + " && " + shellQuoted(orloRender()) +
                                              " --trim-start --wav demo.wav demo.mod");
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

// What the program draws while it starts at the PC's own pace (the frame
// before the card is found, "Loading.." while the samples go to the card)
// shows as it comes.
TEST_F(LiveCommandTest, TheScreenShowsFromTheStart) {
    write("large.mod", songWithLargeSamples());
    startShell(80, 51);
    const auto typed = std::chrono::steady_clock::now();
    command("orlo --paced-start large.mod");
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
// while the program loads at the PC's own pace and reads none (the run
// would go on otherwise: exitStatus times out).
TEST_F(LiveCommandTest, StopHoldsWhenTheKeyBufferIsFull) {
    write("large.mod", songWithLargeSamples());
    startShell(80, 51);
    command("orlo --paced-start large.mod");
    ASSERT_TRUE(waitFor([&] { return screen().find("Loading..") != std::string::npos; }, 5))
        << screen();
    std::string keys;
    for (int i = 0; i < 24; ++i) keys += " x";
    type(keys);
    const pid_t pid = orloPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(exitStatus(10), 128 + SIGTERM) << screen();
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

// Started from a script, orlo and the script's shell stop together; the
// interactive shell may take the terminal back before orlo has put its modes
// back, and orlo must not stop itself again once continued.
TEST_F(LiveCommandTest, StoppedAndContinuedUnderAScriptAgainAndAgain) {
    write("song.mod", longSong());
    std::ofstream(directory_ + "/wrapper.sh") << "echo $$ >wrapper.pid\n\"$@\"\necho wrapped-$?\n";
    startShell(80, 51);
    type(shellQuoted("sh wrapper.sh " + shellQuoted(orlo_) + " song.mod") + " Enter");
    ASSERT_TRUE(waitFor([&] { return showsPlayer(); })) << screen();
    // The shell waits only for the script, so its "Stopped" may come while
    // orlo still holds the screen and be wiped with it: the process's own
    // state tells when the stop has taken hold.
    const std::string orloState = "ps -o stat= --ppid \"$(cat " + shellQuoted(directory_ + "/wrapper.pid") + ")\"";
    const auto orloStopped = [&] { return runCommand(orloState).output.rfind('T', 0) == 0; };
    for (int round = 0; round < 4; ++round) {
        type("C-z");
        ASSERT_TRUE(waitFor(orloStopped)) << round << "\n" << screen();
        type("fg Enter");
        ASSERT_TRUE(waitFor([&] { return showsPlayer() && statusShows("file 1 of 1", 1); }))
            << round << "\n" << screen();
    }
    // Continued with fg, the script alone is the shell's job: it prints the status.
    type("Escape");
    EXPECT_TRUE(waitFor([&] { return screen().find("wrapped-0") != std::string::npos; })) << screen();
    type(shellQuoted("echo typed-$((6*7))") + " Enter");
    EXPECT_TRUE(waitFor([&] { return screen().find("typed-42") != std::string::npos; })) << screen();
}

struct TerminalTypeCase {
    const char* name;
    const char* environment;  // for env, before SDL_AUDIODRIVER
    const char* notice;       // on stderr after "orlo: ", and in the status line
};

class LiveTerminalTypeTest : public LiveCommandTest,
                             public ::testing::WithParamInterface<TerminalTypeCase> {};

TEST_P(LiveTerminalTypeTest, UnknownTerminalAndMissingSoundAreSaidAtOnce) {
    write("song.mod", longSong());
    startShell(120, 51);
    command(std::string("env ") + GetParam().environment +
            " SDL_AUDIODRIVER=no-such-driver orlo song.mod 2> errors.txt");
    ASSERT_TRUE(waitFor([&] { return showsPlayer(); })) << screen();
    EXPECT_TRUE(statusShows("no audio")) << screen();
    EXPECT_TRUE(statusShows(GetParam().notice)) << screen();
    const std::string messages = file("errors.txt");
    EXPECT_NE(messages.find("orlo: no audio device"), std::string::npos) << messages;
    EXPECT_NE(messages.find(std::string("orlo: ") + GetParam().notice + "; using "), std::string::npos)
        << messages;
    type("q");
    EXPECT_EQ(exitStatus(), 0) << screen();
}

INSTANTIATE_TEST_SUITE_P(
    Types, LiveTerminalTypeTest,
    ::testing::Values(TerminalTypeCase{"Unknown", "TERM=no-such-terminal",
                                       "terminal type \"no-such-terminal\" is unknown"},
                      TerminalTypeCase{"Unset", "-u TERM", "TERM is not set"}),
    [](const ::testing::TestParamInfo<TerminalTypeCase>& info) { return info.param.name; });

// Each volume key shows the volume for a while, also at full volume and
// without a sound device; then the status shows the states alone again.
struct VolumeCase {
    const char* name;
    const char* audio;  // for env
    const char* suffix;  // after the volume
    const char* after;   // what the status shows once the volume went
};

class LiveVolumeTest : public LiveCommandTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(LiveVolumeTest, VolumeKeysShowTheVolume) {
    write("song.mod", longSong());
    startShell(80, 51);
    command(std::string("env ") + GetParam().audio + " orlo song.mod 2> errors.txt");
    ASSERT_TRUE(statusShows("file 1 of 1")) << screen();
    const struct {
        const char* key;
        const char* shown;
    } steps[] = {
        {"+", "volume 110%"}, {"-", "volume 100%"}, {"/", "volume 90%"}, {"/", "volume 80%"},
        {"*", "volume 90%"},  {"m", "muted"},        {"m", "volume 90%"},
    };
    for (const auto& step : steps) {
        type(shellQuoted(step.key));
        const std::string wanted = std::string("  ") + step.shown + GetParam().suffix + "  ";
        EXPECT_TRUE(statusShows(wanted, 3)) << step.key << ": " << wanted << "\n" << statusLine();
    }
    EXPECT_TRUE(waitFor([&] {
        const std::string line = statusLine();
        return line.find(GetParam().after) != std::string::npos &&
               (*GetParam().suffix == '\0' || line.find(GetParam().suffix) == std::string::npos);
    })) << statusLine();
    type("q");
    EXPECT_EQ(exitStatus(), 0) << screen();
}

INSTANTIATE_TEST_SUITE_P(
    Devices, LiveVolumeTest,
    ::testing::Values(VolumeCase{"NoDevice", "SDL_AUDIODRIVER=no-such-driver", " (no audio)", "  no audio  "},
                      VolumeCase{"Device", "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null", "",
                                 "  volume 90%  "}),
    [](const ::testing::TestParamInfo<VolumeCase>& info) { return info.param.name; });

// With standard output or input elsewhere, the keys come from the terminal
// all the same, and what was typed does not reach the shell afterwards.
struct RedirectCase {
    const char* name;
    const char* redirections;
};

class LiveRedirectTest : public LiveCommandTest, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(LiveRedirectTest, KeysComeFromTheTerminalAndStayOutOfTheShell) {
    write("a.mod", longSong());
    write("b.mod", longSong());
    startShell(80, 51);
    command(std::string("orlo a.mod b.mod ") + GetParam().redirections);
    const auto shows = [&](const char* text) {
        return waitFor([&] { return screen().find(text) != std::string::npos; });
    };
    ASSERT_TRUE(shows("file 1 of 2")) << screen();
    type("n");
    EXPECT_TRUE(shows("file 2 of 2")) << screen();
    type("zz");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    type("q");
    EXPECT_EQ(exitStatus(10), 0) << screen();
    ASSERT_TRUE(waitFor([&] { return promptBack(); })) << screen();
    type(shellQuoted("echo clean-$((6*7))") + " Enter");
    EXPECT_TRUE(waitFor([&] {
        for (const std::string& line : splitLines(screen()))
            if (line == "clean-42") return true;
        return false;
    })) << "typed keys reached the shell:\n"
        << screen();
    EXPECT_EQ(screen().find("zz"), std::string::npos) << screen();
}

INSTANTIATE_TEST_SUITE_P(Redirections, LiveRedirectTest,
                         ::testing::Values(RedirectCase{"OutputToAFile", "> out.txt"},
                                           RedirectCase{"InputFromNothing", "< /dev/null"}),
                         [](const ::testing::TestParamInfo<RedirectCase>& info) {
                             return info.param.name;
                         });

// A terminal without cursor addressing cannot show the screen: orlo says so
// and keeps one status line, rewritten in place, with the player's keys.
TEST_F(LiveCommandTest, DumbTerminalGetsOneStatusLine) {
    write("song.mod", longSong());
    startShell(80, 51);
    command("env TERM=dumb SDL_AUDIODRIVER=no-such-driver orlo song.mod");
    const auto statusLines = [&] {
        std::vector<std::string> found;
        for (const std::string& line : splitLines(screen()))
            if (line.rfind("file 1 of 1  ", 0) == 0) found.push_back(line);
        return found;
    };
    ASSERT_TRUE(waitFor([&] { return statusLines().size() == 1; })) << screen();
    EXPECT_NE(screen().find("orlo: terminal type \"dumb\" cannot move the cursor"), std::string::npos)
        << screen();
    EXPECT_NE(statusLines()[0].find("  song.mod  no audio"), std::string::npos) << screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // the time goes on in place
    EXPECT_EQ(statusLines().size(), 1u) << screen();
    EXPECT_FALSE(showsPlayer()) << screen();
    type("-");
    EXPECT_TRUE(waitFor([&] {
        const std::vector<std::string> lines = statusLines();
        return lines.size() == 1 && lines[0].find("volume 90% (no audio)") != std::string::npos;
    })) << screen();
    type("q");
    EXPECT_EQ(exitStatus(), 0) << screen();
}

// Files that do not play never bring the screen up: the terminal gets the
// messages and nothing else (no escape sequence at all).
TEST_F(LiveCommandTest, NoScreenForFilesThatDoNotPlay) {
    startShell(80, 51);
    const std::string raw = directory_ + "/raw.out";
    ASSERT_EQ(tmux("pipe-pane -o -t live " + shellQuoted("cat >> " + shellQuoted(raw))).status, 0);
    command("orlo nowhere/missing.mod 'nowhere/*.mod'");
    EXPECT_EQ(exitStatus(), 1) << screen();
    EXPECT_TRUE(waitFor([&] { return file("raw.out").find("status-1") != std::string::npos; }))
        << file("raw.out");
    const std::string written = file("raw.out");
    EXPECT_NE(written.find("orlo: nowhere/missing.mod: no such file"), std::string::npos) << written;
    EXPECT_EQ(written.find('\033'), std::string::npos) << written;
}

}  // namespace
