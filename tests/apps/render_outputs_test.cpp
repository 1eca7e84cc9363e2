// What orlo-render leaves on disk: whole files or none, under every way a
// run can end (its song, a limit, a write error, a signal, a refusal).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/audio_file.h"
#include "support/modules.h"
#include "support/render_tool.h"
#include "support/shell.h"
#include "support/songs.h"

namespace fs = std::filesystem;

namespace {

constexpr long Rate = 44100;

// A song of two order positions of one row each: the first breaks to the
// second (D00), which jumps back to the first (B00). The player ends it
// when it is named with its extension, and plays it on and on in its
// single-file mode.
modules::Bytes jumpingBack() {
    modules::ModModule mod = songs::modSong(2);
    mod.patterns[0].at(0, 0) = modules::modNote(48, 1);
    // The jumps sit in channel 1 without a note, so the notes in channel 0 carry no effect.
    mod.patterns[0].at(0, 1) = modules::modNote(modules::NoNote, 0, 0xD, 0x00);
    mod.patterns[1].at(0, 0) = modules::modNote(55, 2);
    mod.patterns[1].at(0, 1) = modules::modNote(modules::NoNote, 0, 0xB, 0x00);
    return modules::buildMod(mod);
}

// The frames a 16-bit stereo WAV says it holds, without reading them;
// -1 when libsndfile does not open it as one.
long wavFrames(const std::string& path) {
    // libsndfile wants the structure cleared before a file is opened for reading. sf_open fills it
    // from the header, which is why the file can be closed before info is looked at.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return -1;
    sf_close(file);
    // format packs the container and the sample encoding into one number; each mask takes out one
    // of the two.
    const bool wav = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV &&
                     (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 && info.channels == 2;
    return wav ? long(info.frames) : -1;
}

// The virtual time a message gives as "... at S s ..." after the prefix.
double secondsAfter(const std::string& text, const std::string& prefix) {
    const size_t at = text.find(prefix);
    if (at == std::string::npos) return -1;
    // strtod stops at the blank before the unit. Without the prefix the result is -1, and since
    // callers demand a value above 0, a missing message fails them.
    return std::strtod(text.c_str() + at + prefix.size(), nullptr);
}

class RenderOutputsTest : public RenderToolFixture {
protected:
    RenderOutputsTest() : RenderToolFixture("orlo-outputs") {}

    void TearDown() override {
        if (dir_.empty()) return;
        // A folder the test took permissions from is given them back first.
        std::error_code error;
        // The iterator opens a folder when it steps on from it, so permissions given back at the
        // visit let the walk go into that same folder. Error codes are used so that cleaning up
        // does not throw.
        for (auto it = fs::recursive_directory_iterator(dir_, fs::directory_options::skip_permission_denied, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            std::error_code ignored;
            // Links are left out because a change of permissions goes through them, to a target
            // that may lie outside the test's folder.
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        RenderToolFixture::TearDown();
    }

    // The command line through a shell of its own; before is put ahead of
    // the command (ulimit, trap).
    ToolRun shell(const std::vector<std::string>& arguments, const std::string& before = "") {
        return RenderToolFixture::render(arguments, {.before = before, .ownShell = true});
    }
    ToolRun render(const std::vector<std::string>& arguments) { return shell(arguments); }

    void writeText(const std::string& name, const std::string& text) {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    }
    bool exists(const std::string& name) const {
        std::error_code error;
        // symlink_status looks at the entry itself, so a link counts even when its target is gone.
        return fs::exists(fs::symlink_status(dir_ + "/" + name, error));
    }
    // Everything in the folder (and below), hidden files too, but the
    // test's own.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(dir_, fs::directory_options::skip_permission_denied, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error))
            names.push_back(it->path().lexically_relative(dir_).string());
        // A directory has no order of its own; sorted, the whole list can be compared at once.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The command started directly, with the signals it is sent at their
    // defaults (or SIGHUP ignored, as nohup leaves it).
    pid_t spawn(const std::vector<std::string>& arguments, bool hangUpIgnored) {
        std::vector<std::string> words = {tool_};
        words.insert(words.end(), arguments.begin(), arguments.end());
        // No shell stands between, so pid is the command's own and kill and waitpid act on it
        // directly. The caller has to wait for it. A failed fork gives -1, which the tests check.
        const pid_t pid = fork();
        if (pid == 0) {
            // From here to execv the code runs in a copy of the test process. It leaves by _exit,
            // so that a failure does not run the test program's own exit work a second time. 126
            // and 127 tell the two failures apart.
            if (chdir(dir_.c_str()) != 0) _exit(126);
            const int out = open(".out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(".err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            // A signal the parent ignores stays ignored across exec, so all three are set outright
            // instead of being inherited from whatever started the tests.
            std::signal(SIGINT, SIG_DFL);
            std::signal(SIGTERM, SIG_DFL);
            std::signal(SIGHUP, hangUpIgnored ? SIG_IGN : SIG_DFL);
            // Files of 1 GiB at most, should the signal not end the render.
            const rlimit size{1u << 30, 1u << 30};
            setrlimit(RLIMIT_FSIZE, &size);
            // execv wants writable char pointers with a null at the end. They point into words,
            // which must not change before the call.
            std::vector<char*> argv;
            for (std::string& word : words) argv.push_back(word.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    // Waits until a hidden file of the folder whose name starts with
    // prefix holds more than bytes; false after ten seconds.
    bool waitForTemporary(const std::string& folder, const std::string& prefix, uintmax_t bytes) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            std::error_code error;
            // A new iterator on each round sees files made since the last one. last, made without
            // a folder, is the end.
            for (fs::directory_iterator it(dir_ + "/" + folder, error), last; !error && it != last; it.increment(error)) {
                const std::string name = it->path().filename().string();
                std::error_code sizeError;
                // On an error file_size returns the largest number there is, which would pass as
                // big enough; the look at sizeError after it rules that out.
                if (name.rfind(prefix, 0) == 0 && fs::file_size(it->path(), sizeError) > bytes && !sizeError)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

TEST_F(RenderOutputsTest, ASongThatJumpsBackEndsAtALimitInSingleFileMode) {
    write("LOOP.MOD", jumpingBack());
    const std::string defaultLimit =
        "stopped at the default limit of 1200 s of virtual time (a name without an extension "
        "plays a song that jumps back over and over; --seconds S sets another limit)\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
        long minFrames, maxFrames;  // of a.wav
    };
    // The upper bounds leave a second for the song to stop after the limit: for 2 s, 88,200 to
    // 132,300 frames. loop finds LOOP.MOD as LOOP does, and the message gives the name as typed.
    const Case cases[] = {
        {{"--wav", "a.wav", "LOOP"}, "orlo-render: LOOP: " + defaultLimit, 1200 * Rate, 1201 * Rate},
        {{"--wav", "a.wav", "--seconds", "2", "loop"},
         "orlo-render: loop: stopped at the --seconds limit, 2 s of virtual time\n", 2 * Rate, 3 * Rate},
        // With its extension the song ends by itself, long before any limit.
        {{"--wav", "a.wav", "LOOP.MOD"}, "", 1, 60 * Rate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back() + " " + c.arguments[0]);
        const auto start = std::chrono::steady_clock::now();
        // A render without end would fill the disk: 600,000 blocks of 512
        // bytes hold 1200 s of audio and end it (SIGXFSZ) a little later.
        const ToolRun run = shell(c.arguments, "ulimit -f 600000; ");
        // Reaching a limit is a normal end with code 0, even though a message is printed.
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.err, c.err);
        const long frames = wavFrames(dir_ + "/a.wav");
        EXPECT_GE(frames, c.minFrames);
        EXPECT_LE(frames, c.maxFrames);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        // The next case writes the same name, and a file left here could be taken for its result.
        fs::remove(dir_ + "/a.wav");
    }
}

TEST_F(RenderOutputsTest, TheLimitIsReportedOnlyWhenItEndedTheRun) {
    write("SONG.MOD", songs::modOfRows(2, 64, true));
    const std::vector<std::vector<std::string>> cases = {
        // The card is not found before the limit's Esc is read.
        {"--seconds", "0", "--no-card", "SONG.MOD"},
        // The song ends long before the limit.
        {"--seconds", "100", "--wav", "a.wav", "SONG.MOD"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments[2]);
        const ToolRun run = render(arguments);
        EXPECT_EQ(run.err.find("limit"), std::string::npos) << run.err;
    }
}

TEST_F(RenderOutputsTest, AFullDiskEndsTheRunWithItsReasonAndLeavesNoFile) {
    write("LOOP.MOD", jumpingBack());
    // 100 blocks of 512 bytes; with SIGXFSZ ignored a write past them fails
    // with EFBIG.
    const std::string limit = "trap '' XFSZ; ulimit -f 100; ";
    // The size limit is 51,200 bytes. At 4 bytes a frame and 44,100 frames a second that is about
    // 0.3 s of WAV, so the write fails long before the 3000 s given below.
    struct Case {
        std::vector<std::string> arguments;
        std::string problem;
    };
    const Case cases[] = {
        {{"--wav", "a.wav"}, "cannot write the audio file a.wav: "},
        {{"--wav", "a.flac"}, "cannot write the audio file a.flac: "},
        {{"--trace", "t.txt"}, "cannot write the trace file t.txt: "},
        {{"--out-dir", "out"}, "cannot write the audio file out/LOOP.wav: "},
    };
    fs::create_directories(dir_ + "/out");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        std::vector<std::string> arguments = c.arguments;
        // The limit and the snapshot are set far off: a run that went on after the failed write
        // would end past the 100 s allowed below. The snapshot must leave no file either.
        for (const char* a : {"--seconds", "3000", "--snap", "2900:late.txt", "LOOP"}) arguments.push_back(a);
        const ToolRun run = shell(arguments, limit);
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find("orlo-render: LOOP: " + c.problem + std::strerror(EFBIG) + "\n"),
                  std::string::npos)
            << run.err;
        // The write error ended the run, not the limit.
        const double end = secondsAfter(run.err, "the run ended at ");
        EXPECT_GT(end, 0) << run.err;
        EXPECT_LT(end, 100) << run.err;
        // Hidden files are listed too, so this also rules out a temporary file left beside the
        // target. out is there from the start in each case.
        EXPECT_EQ(listing(), (std::vector<std::string>{"LOOP.MOD", "out"}));
    }
}

TEST_F(RenderOutputsTest, ASignalKeepsWhatWasRenderedAndEndsTheCommand) {
    write("LOOP.MOD", jumpingBack());
    write("B.MOD", songs::modOfRows(2, 64, true));
    fs::create_directories(dir_ + "/out");
    struct Case {
        int signal;
        std::vector<std::string> arguments;
        std::string folder, file;  // where the audio goes
    };
    const Case cases[] = {
        {SIGINT, {"--wav", "a.wav", "LOOP"}, "", "a.wav"},
        {SIGTERM, {"--out-dir", "out", "LOOP", "B.MOD"}, "out", "LOOP.wav"},
        {SIGHUP, {"--wav", "a.wav", "--trace", "t.txt", "LOOP"}, "", "a.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        // A limit of 100,000 s keeps the render from ending by itself before the signal comes.
        std::vector<std::string> arguments = {"-q", "--seconds", "100000"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const pid_t pid = spawn(arguments, false);
        ASSERT_GT(pid, 0);
        // The audio grows in a hidden file whose name starts with the target's between two dots. 1
        // MiB is about 6 s of sound, so there is something to keep when the signal comes.
        const bool growing = waitForTemporary(c.folder, "." + c.file + ".", 1 << 20);
        // Sent even when no file grew, and the command is waited for before growing is checked;
        // otherwise a failing test would leave the render running behind it.
        kill(pid, c.signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(growing) << read(".err");
        // The command has to catch the signal and exit by itself; killed outright, it would fail
        // here. The code follows the custom of shells: 130 for SIGINT, 143 for SIGTERM, 129 for
        // SIGHUP.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);

        const std::string path = (c.folder.empty() ? "" : c.folder + "/") + c.file;
        const long frames = wavFrames(dir_ + "/" + path);
        ASSERT_GT(frames, 0);
        // The header describes the whole file: 44 bytes, then the frames.
        EXPECT_EQ(fs::file_size(dir_ + "/" + path), uintmax_t(44 + 4 * frames));
        const std::string err = read(".err");
        const double seconds = secondsAfter(err, "orlo-render: LOOP: interrupted at ");
        ASSERT_GT(seconds, 0) << err;
        // 0.1 s is 4410 frames: the time in the message and the length of the file have to agree
        // this closely.
        EXPECT_NEAR(double(frames) / Rate, seconds, 0.1);
        EXPECT_NE(err.find(" s of virtual time; " + path), std::string::npos) << err;
        EXPECT_NE(err.find("what was rendered so far\n"), std::string::npos) << err;
        // Nothing after it ran, nothing half-made is left.
        EXPECT_FALSE(exists("out/B.wav"));
        // .out and .err come from spawn. Apart from these no name may start with a dot, neither at
        // the top nor, found through "/.", inside a folder.
        for (const std::string& name : listing())
            EXPECT_TRUE(name == ".out" || name == ".err" || (name.find("/.") == std::string::npos && name[0] != '.'))
                << name;
        fs::remove(dir_ + "/" + path);
    }
}

TEST_F(RenderOutputsTest, AnIgnoredHangUpStaysIgnored) {
    write("LOOP.MOD", jumpingBack());
    // true leaves SIGHUP ignored across exec. A command that installed its handler regardless
    // would end with 129 instead of 0.
    const pid_t pid = spawn({"--seconds", "60", "--wav", "a.wav", "LOOP"}, true);
    ASSERT_GT(pid, 0);
    const bool growing = waitForTemporary("", ".a.wav.", 1 << 20);
    kill(pid, SIGHUP);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(growing);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(read(".err").find("stopped at the --seconds limit, 60 s"), std::string::npos) << read(".err");
    // The full 60 s, 2,646,000 frames, show that the signal cut nothing off; it was sent once
    // about 6 s were on disk.
    EXPECT_GE(wavFrames(dir_ + "/a.wav"), 60 * Rate);
}

TEST_F(RenderOutputsTest, ARunThatDoesNotPlayLeavesNoFileAndKeepsTheOldOne) {
    write("SONG.MOD", songs::modOfRows(2, 64, true));
    writeText("notes.txt", "hello");
    fs::create_directories(dir_ + "/out");
    struct Case {
        std::vector<std::string> arguments, corrected;
        std::string file, played;  // the audio file of each
    };
    // Three ways not to play: a name without a file, a file that is no module, and a missing card.
    // The same command put right follows each, to show that the failure left nothing in its way.
    const Case cases[] = {
        {{"--wav", "song.wav", "SOGN.MOD"}, {"--wav", "song.wav", "SONG.MOD"}, "song.wav", "song.wav"},
        {{"--wav", "song.wav", "notes.txt"}, {"--wav", "song.wav", "SONG.MOD"}, "song.wav", "song.wav"},
        {{"--wav", "song.flac", "--no-card", "SONG.MOD"}, {"--wav", "song.flac", "SONG.MOD"}, "song.flac", "song.flac"},
        {{"--out-dir", "out", "notes.txt"}, {"--out-dir", "out", "SONG.MOD"}, "out/notes.wav", "out/SONG.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const ToolRun failed = render(c.arguments);
        EXPECT_EQ(failed.code, 1);
        EXPECT_FALSE(exists(c.file));
        // The command corrected is not refused.
        const ToolRun played = render(c.corrected);
        EXPECT_EQ(played.code, 0) << played.err;
        EXPECT_GT(readAudioFile(dir_ + "/" + c.played).frames(), 0);
        fs::remove(dir_ + "/" + c.played);

        // Forced over a file that exists, a run that does not play leaves it.
        writeText(c.file, "old");
        std::vector<std::string> forced = c.arguments;
        // --force lets the run start although the file exists, so it is the failed run, not a
        // refusal to overwrite, that has to spare the old content.
        forced.insert(forced.begin(), "--force");
        EXPECT_EQ(render(forced).code, 1);
        EXPECT_EQ(read(c.file), "old");
        fs::remove(dir_ + "/" + c.file);
        EXPECT_EQ(listing(), (std::vector<std::string>{"SONG.MOD", "notes.txt", "out"}));
    }
}

TEST_F(RenderOutputsTest, StandardOutputCarriesTheSamplesOfTheFile) {
    write("SONG.MOD", songs::modOfRows(64, 64, true));
    ASSERT_EQ(render({"--seconds", "2", "--wav", "file.wav", "SONG.MOD"}).code, 0);
    // Through a pipe, which libsndfile cannot seek in.
    const std::string command = "cd " + shellQuoted(dir_) + " && { " + shellQuoted(tool_) +
                                " --seconds 2 --wav - SONG.MOD 2>.err; echo $? >.code; } | cat >stream.wav";
    // A pipeline gives the status of its last command, here cat, so the tool's own code goes
    // through the file .code.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const ToolRun run{std::atoi(read(".code").c_str()), "", read(".err")};
    ASSERT_EQ(run.code, 0) << run.err;
    // The program's output and the closing notice go to stderr.
    EXPECT_NE(run.err.find("stopped at the --seconds limit"), std::string::npos) << run.err;
    EXPECT_GT(run.err.size(), 200u) << "no closing notice: " << run.err;
    const std::string stream = read("stream.wav");
    ASSERT_GE(stream.size(), 44u);
    EXPECT_EQ(stream.substr(0, 4), "RIFF");
    EXPECT_EQ(stream.substr(8, 4), "WAVE");
    const AudioFile file = readAudioFile(dir_ + "/file.wav");
    const AudioFile streamed = readAudioFile(dir_ + "/stream.wav");
    EXPECT_EQ(streamed.rate, 44100);
    EXPECT_EQ(streamed.channels, 2);
    EXPECT_GE(file.frames(), 2 * Rate - 1);
    // Compared with == inside EXPECT_TRUE, so that a mismatch prints two lengths instead of some
    // 176,000 samples from each file.
    EXPECT_TRUE(streamed.samples == file.samples) << streamed.frames() << " frames against " << file.frames();
    // Sizes are compared here, not bytes: on a pipe the header cannot be gone back to once the
    // length is known.
    EXPECT_EQ(stream.size(), read("file.wav").size());
}

TEST_F(RenderOutputsTest, AReaderThatGoesAwayEndsTheRun) {
    write("LOOP.MOD", jumpingBack());
    // head takes 100 bytes and leaves, after which writes to the pipe fail. The snapshot at 590 s
    // and the limit of 600 s lie far beyond the 100 s within which the run must have ended.
    const std::string command = "cd " + shellQuoted(dir_) + " && { " + shellQuoted(tool_) +
                                " -q --seconds 600 --snap 590:late.txt --wav - LOOP 2>.err; echo $? >.code; }"
                                " | head -c 100 >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // A command killed by SIGPIPE would give 141 and no message. This one has to take the failed
    // write as an error and end with 1.
    EXPECT_EQ(std::atoi(read(".code").c_str()), 1);
    const std::string err = read(".err");
    EXPECT_NE(err.find("orlo-render: LOOP: cannot write the audio to standard output: " +
                       std::string(std::strerror(EPIPE)) + "\n"),
              std::string::npos)
        << err;
    const double end = secondsAfter(err, "the run ended at ");
    EXPECT_GT(end, 0) << err;
    EXPECT_LT(end, 100) << err;
}

TEST_F(RenderOutputsTest, StandardOutputOnATerminalIsRefused) {
    write("SONG.MOD", songs::modOfRows());
    // script runs the command on a terminal of its own making. The line is quoted twice, once for
    // each shell that reads it, which also keeps $? for the inner one. The last status there is
    // that of echo, so the tool's code is printed and looked for in the text.
    const std::string command = "cd " + shellQuoted(dir_) + " && script -qec " +
                                shellQuoted(shellQuoted(tool_) + " --wav - SONG.MOD; echo exit=$?") +
                                " /dev/null > terminal.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string shown = read("terminal.txt");
    EXPECT_NE(shown.find("orlo-render: --wav - writes the audio to standard output, which is a terminal"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("exit=2"), std::string::npos) << shown;
}

TEST_F(RenderOutputsTest, WithoutOutputsATerminalIsToldNothingIsWritten) {
    write("SONG.MOD", songs::modOfRows());
    const std::string line = "orlo-render: nothing is written without --wav, --out-dir, --trace, --snap or --snap-raw";
    struct Case {
        std::string options;
        bool told;
    };
    // -q silences the notice, and with --trace something is written, so neither case may show it.
    const Case cases[] = {{"", true}, {"-q", false}, {"--trace t.txt", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string command = "cd " + shellQuoted(dir_) + " && script -qec " +
                                    shellQuoted(shellQuoted(tool_) + " " + c.options + " SONG.MOD; echo exit=$?") +
                                    " /dev/null > terminal.txt";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string shown = read("terminal.txt");
        EXPECT_EQ(shown.find(line) != std::string::npos, c.told) << shown;
        EXPECT_NE(shown.find("exit=0"), std::string::npos) << shown;
    }
    // Standard output not a terminal: the program's output is wanted there.
    const ToolRun run = render({"SONG.MOD"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "");
}

TEST_F(RenderOutputsTest, OutputsThatCannotBeMadeAreNamedBeforeTheRun) {
    write("SONG.MOD", songs::modOfRows());
    // The link names itself, so resolving it gives ELOOP. plain is a file where a folder is
    // wanted, and 300 letters are more than the 255 Linux allows in a file name.
    fs::create_symlink("loop", dir_ + "/loop");
    writeText("plain", "x");
    const std::string longName(300, 'n');
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    const Case cases[] = {
        {{"--out-dir", "loop/x"}, "orlo-render: loop/x: cannot make the folder: " + std::string(std::strerror(ELOOP))},
        {{"--out-dir", longName + "/x"},
         "orlo-render: " + longName + "/x: cannot make the folder: " + std::strerror(ENAMETOOLONG)},
        {{"--out-dir", "/proc/orlo-render-test"},
         "orlo-render: /proc/orlo-render-test: cannot make the folder: " + std::string(std::strerror(ENOENT))},
        {{"--out-dir", "plain/x"}, "orlo-render: plain/x: cannot make the folder: " + std::string(std::strerror(ENOTDIR))},
        {{"--wav", "no/x.wav"},
         "orlo-render: SONG.MOD: cannot write the audio file no/x.wav: " + std::string(std::strerror(ENOENT))},
        {{"--wav", longName + ".wav"},
         "orlo-render: SONG.MOD: cannot write the audio file " + longName + ".wav: " + std::strerror(ENAMETOOLONG)},
        {{"--trace", "loop/t.txt"},
         "orlo-render: SONG.MOD: cannot write the trace file loop/t.txt: " + std::string(std::strerror(ELOOP))},
        {{"--snap", "1:no/s.txt"},
         "orlo-render: SONG.MOD: cannot write the snapshot no/s.txt: " + std::string(std::strerror(ENOENT))},
        {{"--wav", "out.wav", "--snap", "1:."},
         "orlo-render: SONG.MOD: cannot write the snapshot .: " + std::string(std::strerror(EISDIR))},
    };
    for (const Case& c : cases) {
        // Cut to 20 characters, as two of the names are over 300 long.
        SCOPED_TRACE(c.arguments[1].substr(0, 20));
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("SONG.MOD");
        const ToolRun run = render(arguments);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, c.err + "\n");
        EXPECT_EQ(run.out, "") << "the program ran";
        // Matters to the last case: out.wav could be made but the snapshot cannot, and then the
        // audio file must not appear either.
        EXPECT_FALSE(exists("out.wav"));
    }
}

TEST_F(RenderOutputsTest, AFolderWithoutPermissionIsNamed) {
    // Permissions do not bind root: then the command runs as nobody.
    std::string asUser;
    if (geteuid() == 0) {
        if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "root, and no setpriv";
        // The folder was made by root, so it is opened to all for the command that runs as another
        // user.
        fs::permissions(dir_, fs::perms::all);
        asUser = "setpriv --reuid=65534 --regid=65534 --clear-groups env XDG_CONFIG_HOME=/nonexistent ";
    }
    write("SONG.MOD", songs::modOfRows());
    fs::create_directories(dir_ + "/closed");
    // Closed to its owner too. TearDown gives the permissions back before the folder is cleaned
    // up.
    fs::permissions(dir_ + "/closed", fs::perms::none);
    const std::string denied = std::strerror(EACCES);
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    const Case cases[] = {
        {{"--out-dir", "closed/x"}, "orlo-render: closed/x: cannot make the folder: " + denied},
        {{"--out-dir", "closed"}, "orlo-render: closed: cannot write in the folder: " + denied},
        {{"--wav", "closed/a.wav"}, "orlo-render: SONG.MOD: cannot write the audio file closed/a.wav: " + denied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("SONG.MOD");
        const ToolRun run = shell(arguments, asUser);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, c.err + "\n");
    }
}

TEST_F(RenderOutputsTest, NoOutputReplacesAModuleARunMayPlay) {
    const modules::Bytes module = songs::modOfRows(2, 64, true);
    write("x.mod", module);
    write("x.wav", module);
    // A hard link is the same file under a second name, which comparing names would not catch.
    // x.wav holds a module, so that the file --out-dir makes from it falls on the module itself.
    ASSERT_EQ(link((dir_ + "/x.mod").c_str(), (dir_ + "/linked.wav").c_str()), 0);
    writeText("list.m3u", "x.mod\n");
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    const Case cases[] = {
        {{"--wav", "x.mod", "x.mod"}, "orlo-render: x.mod: x.mod is a file this run may play; not overwritten\n"},
        {{"--wav", "linked.wav", "x.mod"}, "orlo-render: x.mod: linked.wav is a file this run may play; not overwritten\n"},
        {{"--out-dir", ".", "x.wav"}, "orlo-render: x.wav: ./x.wav is a file this run may play; not overwritten\n"},
        {{"--trace", "x.mod", "X"}, "orlo-render: X: x.mod is a file this run may play; not overwritten\n"},
        {{"--trace", "x.mod", "*.MOD"}, "orlo-render: *.MOD: x.mod is a file this run may play; not overwritten\n"},
        // The playlist a run comes from is an input too.
        {{"--wav", "list.m3u", "list.m3u"},
         "orlo-render: x.mod: list.m3u is a file this run may play; not overwritten\n"},
        // The player may give a pattern without extension one.
        {{"--snap", "1:x.wav", "X*"}, "orlo-render: X*: x.wav is a file this run may play; not overwritten\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        std::vector<std::string> arguments = c.arguments;
        // With --force an existing file is no obstacle, so the refusals below come from the inputs
        // alone.
        arguments.insert(arguments.begin(), "--force");
        const ToolRun run = render(arguments);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "") << "the program ran";
        // The files themselves are read after each case, so a message that came too late, after
        // the damage, would be caught.
        EXPECT_EQ(read("x.mod"), std::string(module.begin(), module.end()));
        EXPECT_EQ(read("x.wav"), std::string(module.begin(), module.end()));
        EXPECT_EQ(read("list.m3u"), "x.mod\n");
    }
}

TEST_F(RenderOutputsTest, ForcedOutputsAreReplacedWhole) {
    write("SONG.MOD", songs::modOfRows(2, 64, true));
    writeText("a.wav", "old");
    writeText("t.txt", "old");
    ASSERT_EQ(symlink("a.wav", (dir_ + "/link.wav").c_str()), 0);
    const ToolRun run = render({"--force", "--wav", "link.wav", "--trace", "t.txt", "SONG.MOD"});
    EXPECT_EQ(run.code, 0) << run.err;
    // Through the link, onto the file it names; the link stays.
    EXPECT_TRUE(fs::is_symlink(dir_ + "/link.wav"));
    EXPECT_GT(wavFrames(dir_ + "/a.wav"), 0);
    EXPECT_NE(read("t.txt"), "old");
    // The new files get the permissions a new file gets.
    const mode_t mask = umask(0);
    // umask cannot be read without setting it, so the old value is put back at once.
    umask(mask);
    struct stat status;
    ASSERT_EQ(stat((dir_ + "/a.wav").c_str(), &status), 0);
    // With a mask of 022 this is 0644. A file made by mkstemp and renamed as it is would show here
    // as 0600.
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
    EXPECT_EQ(listing(), (std::vector<std::string>{"SONG.MOD", "a.wav", "link.wav", "t.txt"}));
}

TEST_F(RenderOutputsTest, AFifoIsWrittenInPlace) {
    write("SONG.MOD", songs::modOfRows(2, 64, true));
    ASSERT_EQ(mkfifo((dir_ + "/pipe").c_str(), 0644), 0);
    // Opening a FIFO for writing blocks until a reader opens it, so cat is started first, in the
    // background, with timeout as its bound. wait holds the shell until got is complete.
    const std::string command = "cd " + shellQuoted(dir_) + " && { timeout 10 cat pipe >got & " +
                                shellQuoted(tool_) + " -q --trace pipe SONG.MOD >.out 2>.err; wait; }";
    ASSERT_EQ(std::system(command.c_str()), 0) << read(".err");
    EXPECT_EQ(read(".err"), "");
    // Putting a finished file in the target's place would have turned the pipe into a plain file
    // and left cat without data.
    EXPECT_TRUE(fs::is_fifo(dir_ + "/pipe"));
    EXPECT_NE(read("got").find(" w+"), std::string::npos) << "no port writes in the trace";
}

}  // namespace
