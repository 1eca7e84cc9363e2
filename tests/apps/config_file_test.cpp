// The configuration file of both commands: where it is looked for, how its
// settings become option defaults, and how a bad line is reported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "pc/machine.h"
#include "support/parse_commands.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own HOME and no XDG_CONFIG_HOME, so that the user's own
// configuration never takes part; both are put back afterwards.
class ConfigFileTest : public ::testing::Test {
protected:
    // The old values are saved before anything is changed, because TearDown restores from saved_.
    // If the folder cannot be made, the assertion ends SetUp while HOME still has its own value,
    // and the test body does not run.
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            // An unset variable is kept apart from one set to an empty string, so that each can be
            // put back as it was. The text is copied because the pointer from getenv may not
            // outlast the setenv below.
            saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        }
        // mkdtemp writes the final name over the six X characters in place, so it needs a string
        // it can modify. Only after the call does pattern hold the folder's real path.
        std::string pattern = (fs::temp_directory_path() / "orlo-config-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // The home folder itself does not exist yet. Until a test writes a file through
        // homeConfig, the default configuration is simply missing.
        setenv("HOME", (dir_ / "home").c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
    }

    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        // With an error code, remove_all reports a failure through it instead of throwing out of
        // TearDown.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Writes a file below dir_, making its parent folders first, and returns its full path. An
    // existing file is replaced, which lets a loop over cases reuse one name. The stream is a
    // temporary, so it is closed, and its text written out, before the parser opens the file.
    std::string write(const fs::path& relative, const std::string& text) {
        const fs::path path = dir_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        return path.string();
    }

    // This is the default place while XDG_CONFIG_HOME is unset, as SetUp leaves it.
    std::string homeConfig(const std::string& text) { return write("home/.config/orlo/config", text); }

    fs::path dir_;

private:
    // The variables as they were before the test; no value means that the variable was unset and
    // has to be unset again.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// For orlo-render the mode shows only as an entry in the machine's environment, so the tests
// search for it there. LiveCommand has a plain flag instead.
bool enhanced(const host::RenderCommand& command) {
    const auto& environment = command.session.machine.environment;
    return std::find(environment.begin(), environment.end(), host::EnhancedEnvironment) != environment.end();
}

TEST_F(ConfigFileTest, SettingsAreDefaultsThatTheCommandLineOverrides) {
    // Each case states the whole expected result, including what the file should leave alone: 1200
    // seconds, no enhanced mode and no keys are the values when neither the file nor the command
    // line sets them.
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> arguments;
        double limitSeconds;
        bool enhanced;
        size_t keys;
    };
    // Precedence rises from the shared settings to the command's own section to the command line.
    // With seconds = 60 on top and seconds = 5 under [orlo-render], 5 is used. Lists are replaced,
    // not joined, across file and command line: two keys in the file and one --keys give one key.
    // Within the file, repeated keys lines do add up, even with another setting between them.
    const Case cases[] = {
        {"a flag", "enhanced = true\n", {"A.MOD"}, 1200, true, 0},
        {"a flag set false", "enhanced = false\n", {"A.MOD"}, 1200, false, 0},
        {"a value", "seconds = 60\n", {"A.MOD"}, 60, false, 0},
        {"the command line wins", "seconds = 60\n", {"--seconds", "2", "A.MOD"}, 2, false, 0},
        {"no file read", "seconds = 60\nenhanced = true\n", {"--no-config", "A.MOD"}, 1200, false, 0},
        {"a flag of the file turned off", "enhanced = true\n", {"--no-enhanced", "A.MOD"}, 1200, false, 0},
        {"turned off in the file", "enhanced = true\n[orlo-render]\nno-enhanced = true\n", {"A.MOD"}, 1200,
         false, 0},
        {"comments and blank lines", "# limit\n\n  seconds = 7.5  # seconds\n", {"A.MOD"}, 7.5, false, 0},
        {"a quoted value", "seconds = \"3\"\n", {"A.MOD"}, 3, false, 0},
        {"a repeated option as an array", "keys = [\"1:esc\", \"2:n\"]\n", {"A.MOD"}, 1200, false, 2},
        {"a repeated option on several lines", "keys = 1:esc\nseconds = 8\nkeys = 2:n\nkeys = 3:p\n", {"A.MOD"}, 8,
         false, 3},
        {"an array over lines", "keys = [\"1:esc\",\n   \"2:n\",\n   \"3:p\"]\nseconds = 9\n", {"A.MOD"}, 9,
         false, 3},
        {"the command line's keys replace the file's", "keys = [\"1:esc\", \"2:n\"]\n",
         {"--keys", "1:p", "A.MOD"}, 1200, false, 1},
        {"the command's own section wins", "seconds = 60\n[orlo-render]\nseconds = 5\n", {"A.MOD"}, 5, false,
         0},
        {"the other command's section is left alone", "seconds = 60\n[orlo]\nenhanced = true\n", {"A.MOD"}, 60,
         false, 0},
        {"options of the other command only are left alone", "enhanced = true\n", {"A.MOD"}, 1200, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        homeConfig(c.file);
        host::RenderCommand command;
        const host::ParseOutcome outcome = parseRender(c.arguments, command);
        ASSERT_TRUE(outcome.run) << outcome.err;
        // escClock is dereferenced next, so an empty one must stop the test here.
        ASSERT_TRUE(command.session.escClock.has_value());
        EXPECT_EQ(*command.session.escClock, uint64_t(c.limitSeconds * pc::ClockRate));
        EXPECT_EQ(enhanced(command), c.enhanced);
        EXPECT_EQ(command.session.keys.size(), c.keys);
    }
}

TEST_F(ConfigFileTest, RenderTakesEveryKindOfOption) {
    // card-base is on the fourth line, which is the 4 in the message expected below. The flags are
    // written as yes and on, which count as true just as "true" does.
    homeConfig("wav = a.wav\ntrim-start = yes\ncard-memory = 4194304\ncard-base = 0x220\ncard-fault = "
               "[mpu-dead, \"slow:3\"]\nquiet = on\nclock = 08:30:00\n");
    host::RenderCommand command;
    // 220 is not a base the card takes: the file's value is checked like the command line's.
    const host::ParseOutcome refused = parseRender({"A.MOD"}, command);
    EXPECT_EQ(refused.exitCode, 2);
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with this message. What follows it is left open.
    EXPECT_EQ(refused.err.rfind("orlo-render: ~/.config/orlo/config:4: bad base '0x220'", 0), 0u) << refused.err;
    host::RenderCommand overridden;
    // The command line's base replaces the file's, so the bad 0x220 is no longer an error and the
    // other settings of the same file still apply. "260" is read as hexadecimal without a prefix.
    const host::ParseOutcome outcome = parseRender({"--card-base", "260", "A.MOD"}, overridden);
    ASSERT_TRUE(outcome.run) << outcome.err;
    EXPECT_EQ(overridden.session.wavFile, "a.wav");
    EXPECT_TRUE(overridden.session.trimStart);
    EXPECT_EQ(overridden.session.card.memoryBytes, 4194304u);
    EXPECT_EQ(overridden.session.card.base, 0x260);
    EXPECT_EQ(overridden.session.card.faults, (std::vector<std::string>{"mpu-dead", "slow:3"}));
    EXPECT_TRUE(overridden.quiet);
    // Seconds since midnight: 08:30:00 is 28800 + 1800 = 30600.
    EXPECT_EQ(overridden.session.machine.startTimeOfDay, 8u * 3600 + 30 * 60);
}

TEST_F(ConfigFileTest, OrloReadsTheSameFileAndLeavesTheRendersOptions) {
    // orlo has no wav, keys or seconds option. It passes over them in the shared part because
    // orlo-render has them, and it passes over the [orlo-render] section as well.
    homeConfig("enhanced = true\nwav = a.wav\nkeys = 1:esc\nseconds = 3\n[orlo-render]\nheap = 1000\n");
    host::LiveCommand command;
    const host::ParseOutcome outcome = parseLive({"A.MOD"}, command);
    ASSERT_TRUE(outcome.run) << outcome.err;
    EXPECT_TRUE(command.enhanced);
    EXPECT_EQ(command.files, std::vector<std::string>{"A.MOD"});

    host::LiveCommand without;
    ASSERT_TRUE(parseLive({"--no-config", "A.MOD"}, without).run);
    EXPECT_FALSE(without.enhanced);

    host::LiveCommand turnedOff;
    ASSERT_TRUE(parseLive({"--no-enhanced", "A.MOD"}, turnedOff).run);
    EXPECT_FALSE(turnedOff.enhanced);
}

// The file in HOME sets enhanced and the one in XDG_CONFIG_HOME sets only seconds, so the parsed
// command shows which of the two was read, or that neither was.
TEST_F(ConfigFileTest, TheFileIsFoundInXdgConfigHomeElseInHome) {
    const std::string inHome = homeConfig("enhanced = true\n");
    const std::string xdg = (dir_ / "xdg").string();
    struct Case {
        const char* name;
        std::optional<std::string> xdgConfigHome;
        bool fileInXdg;
        std::string expected;
        bool enhanced;
    };
    // An empty or relative XDG_CONFIG_HOME counts as unset. An absolute one decides the place even
    // when it holds no file: the last case does not fall back to HOME, so enhanced stays false and
    // the limit stays 1200.
    const Case cases[] = {
        {"unset", std::nullopt, false, inHome, true},
        {"empty", "", false, inHome, true},
        {"not absolute", "relative/config", false, inHome, true},
        {"absolute, with the file", xdg, true, xdg + "/orlo/config", false},
        {"absolute, without the file", xdg, false, xdg + "/orlo/config", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what an earlier case wrote, or the case without a file would find the one from
        // the case before it.
        fs::remove_all(dir_ / "xdg");
        if (c.fileInXdg) write("xdg/orlo/config", "seconds = 4\n");
        if (c.xdgConfigHome) setenv("XDG_CONFIG_HOME", c.xdgConfigHome->c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(host::defaultConfigFile(), c.expected);
        host::RenderCommand command;
        const host::ParseOutcome outcome = parseRender({"A.MOD"}, command);
        ASSERT_TRUE(outcome.run) << outcome.err;
        EXPECT_EQ(enhanced(command), c.enhanced);
        EXPECT_EQ(*command.session.escClock, (c.fileInXdg ? 4 : 1200) * pc::ClockRate);
    }
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    // With neither variable there is no default path, and an empty string says so. The command
    // then runs without a configuration instead of failing.
    EXPECT_EQ(host::defaultConfigFile(), "");
    host::RenderCommand homeless;
    EXPECT_TRUE(parseRender({"A.MOD"}, homeless).run);
}

// The file given with --config is read in place of the default one: the limit is 5 seconds, not
// the 60 from the home folder.
TEST_F(ConfigFileTest, ConfigOptionNamesTheFileToRead) {
    homeConfig("seconds = 60\n");
    const std::string other = write("other.conf", "seconds = 5\n");
    host::RenderCommand command;
    const host::ParseOutcome outcome = parseRender({"--config", other, "A.MOD"}, command);
    ASSERT_TRUE(outcome.run) << outcome.err;
    EXPECT_EQ(*command.session.escClock, 5 * pc::ClockRate);

    const std::string missing = (dir_ / "missing.conf").string();
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // A file asked for by name has to be readable, while a missing default file is passed over. An
    // empty name is an error of its own, and so is asking for a file and for none at once.
    const Case refused[] = {
        {{"--config", missing, "A.MOD"}, "orlo-render: " + missing + ": cannot read the configuration file: no such file"},
        {{"--config", dir_.string(), "A.MOD"},
         "orlo-render: " + dir_.string() + ": cannot read the configuration file: a folder, not a file"},
        {{"--config", other, "--no-config", "A.MOD"}, "orlo-render: --config and --no-config exclude each other"},
        {{"--config", "", "A.MOD"}, "orlo-render: option --config needs a name"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.message);
        host::RenderCommand bad;
        const host::ParseOutcome error = parseRender(c.arguments, bad);
        EXPECT_FALSE(error.run);
        EXPECT_EQ(error.exitCode, 2);
        EXPECT_EQ(error.err.rfind(c.message, 0), 0u) << error.err;
    }

    // Help and version need no readable file.
    homeConfig("colour = red\n");
    for (const char* option : {"--help", "--version"}) {
        host::LiveCommand live;
        const host::ParseOutcome shown = parseLive({option}, live);
        EXPECT_EQ(shown.exitCode, 0) << option << shown.err;
        EXPECT_FALSE(shown.out.empty());
    }
    host::LiveCommand live;
    host::RenderCommand render;
    // Both commands must describe the two options, since both read the configuration.
    for (const std::string& help : {parseLive({"--help"}, live).out, parseRender({"--help"}, render).out}) {
        EXPECT_NE(help.find("--config FILE"), std::string::npos);
        EXPECT_NE(help.find("--no-config"), std::string::npos);
    }
}

TEST_F(ConfigFileTest, ABadLineIsNamedByFileAndLineNumber) {
    struct Case {
        const char* name;
        // Selects the command that reads the file, since the same line can be right for one and
        // wrong for the other.
        bool live;
        std::string file;
        std::string message;  // after "COMMAND: FILE:"
    };
    const Case cases[] = {
        {"unknown key", true, "enhanced = true\n\ncolour = red\n", "3: unknown option 'colour'"},
        {"unknown key under a section", false, "[orlo-render]\nseconds = 3\ncolor = 1\n",
         "3: orlo-render has no option 'color'"},
        {"a value convert refuses", false, "# limit\nseconds = soon\n", "2: bad time 'soon' for --seconds"},
        {"a value after an array over lines", false, "keys = [\"1:esc\",\n\"2:n\"]\nheap = lots\n",
         "3: bad size 'lots' for --heap (bytes, at most 4294967295)"},
        {"a sound option's value", true, "gain = loud\n", "1: bad gain 'loud' for --gain (decibels, -60 to 24)"},
        {"a card fault", false, "card-fault = [mpu-dead, bogus]\n", "1: unknown card fault 'bogus' for --card-fault"},
        {"a line without a name", true, "enhanced = true\nthis is not a setting\n",
         "2: cannot read this line (expected NAME = VALUE)"},
        {"an empty name", true, "= 3\n", "1: cannot read this line (expected NAME = VALUE)"},
        {"a flag's value", true, "enhanced = maybe\n", "1: bad value for 'enhanced' (true or false)"},
        {"two values for one", false, "seconds = [1, 2]\n", "1: 'seconds' takes one value"},
        {"a value set again", false, "seconds = 1\nheap = 5\nseconds = 2\n",
         "3: 'seconds' is set again (first on line 1)"},
        {"a flag set again on the next line", true, "# mode\nenhanced = true\nenhanced = false\n",
         "3: 'enhanced' is set again (first on line 2)"},
        {"an unquoted value with a space", false, "out-dir = my music\n", "1: 'out-dir' takes one value"},
        {"an option of the other command in its own section", true, "[orlo]\nwav = a.wav\n",
         "2: orlo has no option 'wav'"},
        {"an option neither has in the other's section", true, "[orlo-render]\nvolume = 3\n",
         "2: orlo-render has no option 'volume'"},
        {"an unknown section", false, "seconds = 1\n[sound]\ngain = 3\n", "3: unknown section 'sound'"},
        {"the files", false, "FILE = a.mod\n", "1: unknown option 'FILE'"},
        {"help", true, "help = true\n", "1: 'help' cannot be set in the configuration file"},
        {"another file", false, "config = other\n", "1: 'config' cannot be set in the configuration file"},
        {"a cross check", false, "\nflac = true\n", "2: --flac is for --out-dir"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write("bad.conf", c.file);
        // Declared outside the branches because the two commands fill different types but return
        // the same outcome, which is checked once below.
        host::ParseOutcome outcome;
        if (c.live) {
            host::LiveCommand command;
            outcome = parseLive({"--config", path, "A.MOD"}, command);
        } else {
            host::RenderCommand command;
            outcome = parseRender({"--config", path, "A.MOD"}, command);
        }
        EXPECT_FALSE(outcome.run);
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_EQ(outcome.out, "");
        // The message begins with the line number, so for the first case this gives "orlo: ", the
        // path, and then ":3: unknown option 'colour'". The path appears in full because the file
        // was given with --config and was not found through HOME.
        const std::string expected = std::string(c.live ? "orlo" : "orlo-render") + ": " + path + ":" + c.message;
        EXPECT_EQ(outcome.err.rfind(expected, 0), 0u) << outcome.err;
    }
}

TEST_F(ConfigFileTest, TheDefaultFileIsNamedFromHome) {
    homeConfig("seconds = 1\nloop = true\n");
    host::LiveCommand command;
    const host::ParseOutcome outcome = parseLive({"A.MOD"}, command);
    EXPECT_EQ(outcome.exitCode, 2);
    // The whole text is compared here, so nothing may follow the message, not even the hint to try
    // --help that other usage errors carry.
    EXPECT_EQ(outcome.err, "orlo: ~/.config/orlo/config:2: unknown option 'loop'\n");

    // A folder in the file's place is not taken for a missing file.
    fs::remove(dir_ / "home/.config/orlo/config");
    fs::create_directories(dir_ / "home/.config/orlo/config");
    host::LiveCommand folder;
    EXPECT_EQ(parseLive({"A.MOD"}, folder).err,
              "orlo: ~/.config/orlo/config: cannot read the configuration file: a folder, not a file\n");
    // Removes the folder, which is still empty, so that homeConfig can write a file under this
    // name again.
    fs::remove(dir_ / "home/.config/orlo/config");

    // A value from the command line is not the file's fault, also where
    // the file sets the same option.
    homeConfig("heap = 1000\n");
    host::RenderCommand render;
    const host::ParseOutcome refused = parseRender({"--heap", "x", "A.MOD"}, render);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.err.rfind("orlo-render: bad size 'x' for --heap", 0), 0u) << refused.err;
}

}  // namespace
