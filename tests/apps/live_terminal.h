// orlo as a person uses it: started from a shell in a terminal (a detached
// tmux session) in a directory of its own, keys typed, the screen read back.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/modules.h"
#include "support/shell.h"

namespace live_terminal {

namespace fs = std::filesystem;

// The shell's prompt; the terminal shows it without its trailing blank.
const char* const Prompt = "live$ ";
const char* const PromptShown = "live$";

inline std::string orloBinary() {
    const char* render = std::getenv("ORLO_RENDER");
    if (render != nullptr) return (fs::path(render).parent_path() / "orlo").string();
    return std::string(ORLO_BINARY_DIR) + "/apps/orlo";
}

inline std::string orloRender() {
    const char* render = std::getenv("ORLO_RENDER");
    return render != nullptr ? render : std::string(ORLO_BINARY_DIR) + "/apps/orlo-render";
}

struct CommandResult {
    std::string output;
    int status = -1;
};

inline CommandResult runCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, count);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The characters of a UTF-8 line, one string each, so that columns count
// characters rather than bytes.
inline std::vector<std::string> cellsOf(const std::string& line) {
    std::vector<std::string> cells;
    for (size_t i = 0; i < line.size();) {
        const unsigned char lead = static_cast<unsigned char>(line[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        cells.push_back(line.substr(i, length));
        i += length;
    }
    return cells;
}

// A four-channel song that plays for about 23 seconds: a looped square
// wave struck on every channel at row 0 and again every 16 rows.
inline modules::Bytes longSong() {
    modules::ModModule mod;
    mod.title = "live test";
    modules::ModSample sample{.name = "square", .data = modules::square(64)};
    sample.loopBytes(0, 64);
    mod.samples.push_back(sample);
    mod.orders = {0, 0, 0};
    mod.patterns.emplace_back(4);
    for (uint16_t row = 0; row < 64; row += 16)
        for (uint16_t channel = 0; channel < 4; ++channel)
            mod.patterns[0].at(row, channel) = modules::modNote(uint8_t(48 + 4 * channel), 1);
    return modules::buildMod(mod);
}

// An Extended Module whose only order entry names a pattern it does not
// have: the player stops with a fatal error once it starts playing.
inline modules::Bytes songWithMissingPattern() {
    modules::XmModule xm;
    xm.songName = "missing pattern";
    // A jump past the song length to an entry that names no pattern.
    xm.orders = {0, 3};
    xm.songLength = 1;
    xm.patterns.emplace_back(16, 4);
    xm.patterns[0].at(15, 0) = {.effect = 11, .parameter = 1};
    modules::XmInstrument instrument;
    instrument.name = "square";
    modules::XmSample sample;
    for (int8_t value : modules::square(64)) sample.values.push_back(value);
    instrument.samples.push_back(sample);
    xm.instruments.push_back(instrument);
    return modules::buildXm(xm);
}

// A four-channel song of the given number of rows at speed 6 (50 Hz
// ticks, so 0.12 s a row) that ends by itself after them: a looped square
// wave struck on every channel every 8 rows, and a pattern break on the
// last row.
inline modules::Bytes songOfRows(uint16_t rows, const std::string& title) {
    modules::ModModule mod;
    mod.title = title;
    modules::ModSample sample{.name = "square", .data = modules::square(64)};
    sample.loopBytes(0, 64);
    mod.samples.push_back(sample);
    mod.orders = {0};
    mod.patterns.emplace_back(4);
    for (uint16_t row = 0; row < rows; row += 8)
        for (uint16_t channel = 0; channel < 4; ++channel)
            mod.patterns[0].at(row, channel) = modules::modNote(uint8_t(48 + 3 * channel), 1);
    mod.patterns[0].at(uint16_t(rows - 1), 3).effect = 0xD;
    return modules::buildMod(mod);
}

// A song whose 31 samples of 64 KiB each take the card about a second to
// take in through its ports, so that the program shows "Loading.." a while;
// it plays for about a minute.
inline modules::Bytes songWithLargeSamples() {
    modules::ModModule mod;
    mod.title = "large samples";
    for (int i = 0; i < 31; ++i) mod.samples.push_back({.name = "big", .data = modules::saw(65534)});
    mod.orders = {0, 0, 0, 0, 0, 0, 0, 0};  // about a minute
    mod.patterns.emplace_back(4);
    mod.patterns[0].at(0, 0) = modules::modNote(48, 1);
    return modules::buildMod(mod);
}

// A process that exists and has not ended (an ended one may wait to be
// reaped as a zombie).
inline bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t name = line.rfind(')');
    return name != std::string::npos && name + 2 < line.size() && line[name + 2] != 'Z';
}

class LiveTerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (runCommand("command -v tmux").status != 0)
            GTEST_SKIP() << "tmux is not installed: the live terminal tests drive orlo through it";
        orlo_ = orloBinary();
        ASSERT_TRUE(fs::exists(orlo_)) << orlo_ << " has not been built";
        char pattern[] = "/tmp/orlo-live-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        modules::writeModuleFile(directory_ + "/song.mod", longSong());
        modules::writeModuleFile(directory_ + "/broken.xm", songWithMissingPattern());
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        socket_ = "orlo-live-" + std::to_string(getpid()) + "-" + test->name();
        for (char& c : socket_)
            if (c == '/') c = '-';
    }

    void TearDown() override {
        if (!socket_.empty()) {
            const pid_t server =
                pid_t(std::atoi(tmux("display-message -p '#{pid}'").output.c_str()));
            tmux("kill-server");
            if (server > 0 && !waitFor([&] { return !running(server); }, 2)) kill(server, SIGKILL);
        }
        if (!directory_.empty()) fs::remove_all(directory_);
    }

    CommandResult tmux(const std::string& arguments) {
        return runCommand("tmux -L " + shellQuoted(socket_) + " " + arguments);
    }

    // A shell with a known prompt in a terminal of the given size, in the
    // test's directory or a folder under it.
    void startShell(int columns, int rows, const std::string& folder = ".") {
        const std::string shell =
            "env TERM=tmux-256color LANG=C.UTF-8 PS1=" + shellQuoted(Prompt) + " sh";
        const CommandResult started =
            tmux("-f /dev/null new-session -d -s live -x " + std::to_string(columns) + " -y " +
                 std::to_string(rows) + " -c " + shellQuoted(directory_ + "/" + folder) + " " +
                 shellQuoted(shell));
        ASSERT_EQ(started.status, 0) << started.output;
        ASSERT_TRUE(waitFor([&] { return promptBack(); })) << "no shell prompt:\n" << screen();
    }

    void type(const std::string& keys) { tmux("send-keys -t live " + keys); }

    void startOrlo(const std::string& argument) { type(shellQuoted(orlo_ + " " + argument) + " Enter"); }

    std::string screen(bool withColours = false) {
        return tmux(std::string("capture-pane -p -t live") + (withColours ? " -e" : "")).output;
    }

    // The character at a column of a row of the terminal, "" beyond its end.
    std::string cell(int row, int column) {
        const std::vector<std::string> lines = splitLines(screen());
        if (row >= int(lines.size())) return "";
        const std::vector<std::string> cells = cellsOf(lines[size_t(row)]);
        return column < int(cells.size()) ? cells[size_t(column)] : "";
    }

    bool waitFor(const std::function<bool()>& condition, double seconds = 10) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return condition();
    }

    bool showsPlayer() { return screen().find("Ptrn:") != std::string::npos; }

    // The prompt is back on the last line the shell has written.
    bool promptBack() {
        const std::vector<std::string> lines = splitLines(screen());
        for (size_t i = lines.size(); i > 0; --i) {
            if (lines[i - 1].empty()) continue;
            return lines[i - 1] == PromptShown;
        }
        return false;
    }

    // The terminal shows its text cursor.
    bool cursorShown() {
        return tmux("display-message -p -t live '#{cursor_flag}'").output.substr(0, 1) == "1";
    }

    // The pid of the program the shell runs in the pane.
    pid_t orloPid() {
        const std::string shell = tmux("display-message -p -t live '#{pane_pid}'").output;
        const std::string pid = std::to_string(std::atoi(shell.c_str()));
        std::ifstream children("/proc/" + pid + "/task/" + pid + "/children");
        pid_t child = 0;
        children >> child;
        return child;
    }

    // The exit screen that orlo-render leaves for the same file: the text
    // the terminal must show once orlo has ended.
    std::vector<std::string> exitScreenLines(const std::string& argument) {
        const CommandResult rendered = runCommand("cd " + shellQuoted(directory_) + " && { " + shellQuoted(orloRender()) +
                                                  " --seconds 2 " + shellQuoted(argument) + " 2>/dev/null; }");
        std::vector<std::string> lines = splitLines(rendered.output);
        while (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
        return lines;
    }

    // After the run, the shell works as before: what is typed is echoed and
    // runs on Enter.
    void expectTerminalRestored(const std::string& argument) {
        ASSERT_TRUE(waitFor([&] { return promptBack(); })) << "no prompt after the run:\n"
                                                           << screen();
        const std::string shown = screen();
        for (const std::string& line : exitScreenLines(argument))
            EXPECT_NE(shown.find(line), std::string::npos)
                << "exit screen line missing: " << line << "\n"
                << shown;
        EXPECT_TRUE(cursorShown()) << "the cursor is still hidden";
        type(shellQuoted("echo typed-$((6*7))") + " Enter");
        EXPECT_TRUE(waitFor([&] { return screen().find("typed-42") != std::string::npos; }))
            << screen();
        EXPECT_NE(screen().find(std::string(Prompt) + "echo typed-$((6*7))"), std::string::npos)
            << "typing is not echoed:\n"
            << screen();
    }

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

    void write(const std::string& name, const modules::Bytes& bytes) {
        fs::create_directories(fs::path(directory_ + "/" + name).parent_path());
        modules::writeModuleFile(directory_ + "/" + name, bytes);
    }
    std::string file(const std::string& name) { return readFile(directory_ + "/" + name); }

    std::string orlo_;
    std::string directory_;
    std::string socket_;
};

}  // namespace live_terminal
