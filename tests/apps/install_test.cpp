// What `cmake --install` puts under a prefix, and the manual pages: clean for
// groff, rendered by man, and naming every option the commands take.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "support/shell.h"

namespace fs = std::filesystem;

namespace {

// Runs outside tools through the shell and compares what they leave or print with what the command
// parsers report. One test installs the build into a temporary prefix and starts the installed
// renderer; the other formats the manual pages and looks up in them each option taken from the
// help text. A status of -1 means that the command could not be started or did not exit normally,
// so it never passes for success.
struct CommandResult {
    int status = -1;
    std::string output;  // stdout and stderr
};

// The output is read to its end before pclose, since a command that fills the pipe would otherwise
// wait for a reader while pclose waits for the command. pclose returns a wait status, from which
// the exit code still has to be extracted.
CommandResult runCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, count);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

const std::string ManFolder = std::string(ORLO_SOURCE_DIR) + "/man";

// The long options a --help text lists.
std::set<std::string> optionsOf(const std::string& help) {
    std::set<std::string> options;
    // An option counts only at the start or after a space or comma, so "-q, --quiet" gives
    // --quiet. The second group leaves that separator out, and the set drops repeats.
    const std::regex option(R"((^|[ ,])(--[a-z0-9][a-z0-9-]*))");
    for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it)
        options.insert((*it)[2]);
    return options;
}

// The help text comes from the parser linked into this test, so no installed or built command has
// to be started for it.
std::string helpOf(const char* command) {
    const char* argv[] = {command, "--help"};
    if (std::string(command) == "orlo") {
        host::LiveCommand live;
        return host::parseLiveCommand(2, argv, live).out;
    }
    host::RenderCommand render;
    return host::parseRenderCommand(2, argv, render).out;
}

TEST(InstallTest, PutsBothCommandsAndTheirManualPagesUnderThePrefix) {
    std::string pattern = (fs::temp_directory_path() / "orlo-install-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string prefix = pattern;
    const CommandResult install =
        runCommand("cmake --install " + shellQuoted(ORLO_BINARY_DIR) + " --prefix " + shellQuoted(prefix));
    EXPECT_EQ(install.status, 0) << install.output;
    for (const char* command : {"bin/orlo", "bin/orlo-render"}) {
        const fs::path path = fs::path(prefix) / command;
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
        // Being a regular file is not enough for a command: its owner must also be allowed to
        // execute it.
        EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none) << path;
    }
    for (const char* page : {"share/man/man1/orlo.1", "share/man/man1/orlo-render.1"})
        EXPECT_TRUE(fs::is_regular_file(fs::path(prefix) / page)) << page;
    const CommandResult version = runCommand(shellQuoted(prefix + "/bin/orlo-render") + " --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, std::string("orlo-render ") + host::version() + "\n");
    fs::remove_all(prefix);
}

TEST(ManualPageTest, RendersCleanlyAndNamesEveryOption) {
    for (const char* command : {"orlo", "orlo-render"}) {
        SCOPED_TRACE(command);
        const std::string page = ManFolder + "/" + command + ".1";
        // -ww turns on all of groff's warnings and -z suppresses the formatted page, so whatever
        // is printed is a complaint.
        const CommandResult groff = runCommand("groff -ww -z -man " + shellQuoted(page));
        EXPECT_EQ(groff.status, 0);
        EXPECT_EQ(groff.output, "") << "groff warns";
        // The fixed width keeps the line breaks independent of the terminal, and -l reads the page
        // as a local file instead of searching the manual path.
        const CommandResult man = runCommand("MANWIDTH=80 man -l " + shellQuoted(page));
        EXPECT_EQ(man.status, 0) << man.output;
        for (const char* section : {"SYNOPSIS", "OPTIONS", "EXIT STATUS", "FORMATS AND LIMITS"})
            EXPECT_NE(man.output.find(section), std::string::npos) << section;
        const std::set<std::string> options = optionsOf(helpOf(command));
        // With an empty set the loop below would pass without checking anything; --help and
        // --version alone make two.
        EXPECT_GE(options.size(), 2u);
        for (const std::string& option : options)
            EXPECT_NE(man.output.find(option), std::string::npos) << option << " is not in the page";
    }
}

}  // namespace
