// --enhanced on both command lines: it hands the program ORLO=ENHANCED in
// its DOS environment, and a render with it shows the mode on the panel.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "support/modules.h"

namespace {

namespace fs = std::filesystem;

// Checks one option first in the parsers and then in a real run of the built tool, whose screen
// snapshot is searched for the mode's mark. The pointers that argvOf returns lead into the
// caller's strings, so the list must outlive them and stay unchanged; the tests therefore keep it
// in a named variable or a case table. Unlike a typed command line, these lists already hold the
// program name.
std::vector<const char*> argvOf(const std::vector<std::string>& arguments) {
    std::vector<const char*> argv;
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    return argv;
}

TEST(EnhancedOption, SetsTheProgramsEnvironment) {
    struct Case {
        std::vector<std::string> arguments;
        bool run;
        std::vector<std::string> environment;
    };
    // The option works before and after the file name, and takes no value: --enhanced=yes is a
    // usage error.
    const Case cases[] = {
        {{"orlo-render", "A.XM"}, true, {}},
        {{"orlo-render", "--enhanced", "A.XM"}, true, {"ORLO=ENHANCED"}},
        {{"orlo-render", "A.XM", "--enhanced"}, true, {"ORLO=ENHANCED"}},
        {{"orlo-render", "--enhanced=yes", "A.XM"}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        host::RenderCommand command;
        const std::vector<const char*> argv = argvOf(c.arguments);
        const host::ParseOutcome outcome = host::parseRenderCommand(int(argv.size()), argv.data(), command);
        EXPECT_EQ(outcome.run, c.run) << outcome.err;
        if (c.run) {
            EXPECT_EQ(command.session.machine.environment, c.environment);
        } else {
            EXPECT_EQ(outcome.exitCode, 2);
        }
    }
    for (const bool given : {false, true}) {
        host::LiveCommand command;
        const std::vector<std::string> arguments =
            given ? std::vector<std::string>{"orlo", "--enhanced", "A.XM"} : std::vector<std::string>{"orlo", "A.XM"};
        const std::vector<const char*> argv = argvOf(arguments);
        ASSERT_TRUE(host::parseLiveCommand(int(argv.size()), argv.data(), command).run);
        // The live command carries the option as a flag of its own, where the render command has
        // the environment string.
        EXPECT_EQ(command.enhanced, given);
        EXPECT_EQ(command.files, std::vector<std::string>{"A.XM"});
    }
}

// The panel's pan-mode row while a song plays (the snapshot's rows start
// with the marquee): "+ENH" after the mode's name with the option only.
TEST(EnhancedOption, RenderShowsTheModeOnThePanel) {
    const char* tool = std::getenv("ORLO_RENDER");
    if (tool == nullptr || !fs::exists(tool)) GTEST_SKIP() << "ORLO_RENDER is not set";
    std::string pattern = (fs::temp_directory_path() / "orlo-enhanced-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs the string's own buffer, and the path
    // is usable only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;

    // A very small song: one pattern of 64 rows on two channels, with a single note in the first
    // row and a sample of 64 equal values.
    modules::XmModule xm;
    xm.channels = 2;
    xm.orders = {0};
    xm.patterns.emplace_back(64, 2);
    xm.patterns[0].at(0, 0) = modules::XmCell{.note = 48, .instrument = 1};
    modules::XmInstrument instrument;
    modules::XmSample sample;
    sample.values = std::vector<int16_t>(64, 40);
    instrument.samples.push_back(sample);
    xm.instruments.push_back(instrument);
    modules::writeModuleFile((dir / "SONG.XM").string(), modules::buildXm(xm));

    for (const bool enhanced : {false, true}) {
        SCOPED_TRACE(enhanced ? "--enhanced" : "default");
        // The snapshot at 1 second falls inside the 2-second limit. The cd makes the relative
        // names SONG.XM and screen.txt refer to the temporary folder.
        const std::string command = "cd '" + dir.string() + "' && '" + tool + "'" +
                                    (enhanced ? " --enhanced" : "") +
                                    " --seconds 2 --snap 1:screen.txt SONG.XM >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        std::ifstream in(dir / "screen.txt");
        std::string line;
        // The loop has no body: it stops at the first line that begins with PanMode, or at the end
        // of the file. rfind from position 0 matches only at the start of a line. If no such line
        // exists, the assertion after the loop fails.
        while (std::getline(in, line) && line.rfind("PanMode", 0) != 0) {
        }
        ASSERT_EQ(line.rfind("PanMode", 0), 0u) << "no pan-mode row on the screen";
        // Comparing with the flag checks both directions: the mark must be there with the option
        // and absent without it.
        EXPECT_EQ(line.find("+ENH") != std::string::npos, enhanced) << line;
    }
    fs::remove_all(dir);
}

}  // namespace
