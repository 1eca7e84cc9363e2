// --enhanced on both command lines: it hands the program ORLO=ENHANCED in
// its DOS environment, and a render with it shows the mode on the panel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/command_line.h"
#include "support/render_tool.h"

namespace {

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

// The command-line cases need no command: only the render opens the folder.
class EnhancedOption : public RenderToolFixture {
protected:
    EnhancedOption() : RenderToolFixture("orlo-enhanced") {}
    void SetUp() override {}
};

TEST_F(EnhancedOption, SetsTheProgramsEnvironment) {
    struct Case {
        std::vector<std::string> arguments;
        bool run;
        std::vector<std::string> environment;
    };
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
        EXPECT_EQ(command.enhanced, given);
        EXPECT_EQ(command.files, std::vector<std::string>{"A.XM"});
    }
}

// The panel's pan-mode row while a song plays (the snapshot's rows start
// with the marquee): "+ENH" after the mode's name with the option only.
TEST_F(EnhancedOption, RenderShowsTheModeOnThePanel) {
    openFolder();
    if (!ready()) return;
    write("SONG.XM", sustainedXm());

    for (const bool enhanced : {false, true}) {
        SCOPED_TRACE(enhanced ? "--enhanced" : "default");
        std::vector<std::string> arguments = {"--seconds", "2", "--snap", "1:screen.txt", "SONG.XM"};
        if (enhanced) arguments.insert(arguments.begin(), "--enhanced");
        ASSERT_TRUE(render(arguments, {.outputKept = false}).exited());
        const std::string line = lineStarting("screen.txt", "PanMode");
        ASSERT_EQ(line.rfind("PanMode", 0), 0u) << "no pan-mode row on the screen";
        EXPECT_EQ(line.find("+ENH") != std::string::npos, enhanced) << line;
    }
}

}  // namespace
