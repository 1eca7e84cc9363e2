// orlo-render as a process with a configuration file in its home folder:
// the file's settings reach the run, and a bad line stops it before it
// writes anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/render_tool.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;

// The test sets HOME to a folder inside the fixture's own, so the default configuration a run
// finds is the one written there.
class ConfigRender : public RenderToolFixture {
protected:
    ConfigRender() : RenderToolFixture("orlo-config-render") {}
};

TEST_F(ConfigRender, TheFilesSettingsReachTheRun) {
    const fs::path dir = dir_;
    fs::create_directories(dir / "home/.config/orlo");
    write("SONG.XM", sustainedXm());

    struct Case {
        const char* name;
        std::string file;
        int status;
        bool enhanced;    // the panel shows +ENH
        std::string err;  // a line stderr has
    };
    // The last file differs from the first in its third line, heap = lots. That one line turns a
    // run that ends with 0 into an exit with 2.
    const Case cases[] = {
        {"enhanced", "# both commands\nenhanced = true\nseconds = 2\n", 0, true,
         "stopped at the --seconds limit, 2 s"},
        {"none", "", 0, false, ""},
        {"a bad line", "enhanced = true\nseconds = 2\nheap = lots\n", 2, false,
         "orlo-render: ~/.config/orlo/config:3: bad size 'lots' for --heap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir / "home/.config/orlo/config") << c.file;
        // Removes the snapshot of the case before, so that the file's presence after the run tells
        // something about this run.
        fs::remove(dir / "screen.txt");
        // XDG_CONFIG_HOME is dropped for the process because an absolute value there would be used
        // instead of HOME.
        const ToolRun run =
            render({"--seconds", "2", "--snap", "1:screen.txt", "SONG.XM"},
                   {.before = "env -u XDG_CONFIG_HOME HOME=" + shellQuoted((dir / "home").string()) + " ",
                    .outputKept = false});
        ASSERT_TRUE(run.exited());
        EXPECT_EQ(run.code, c.status);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        if (c.status != 0) {
            EXPECT_FALSE(fs::exists(dir / "screen.txt"));
            continue;
        }
        const std::string line = lineStarting("screen.txt", "PanMode");
        // Without this row the search for "+ENH" would fail as well and look like the mode being
        // off, so the row has to be found first.
        ASSERT_EQ(line.rfind("PanMode", 0), 0u) << "no pan-mode row on the screen";
        EXPECT_EQ(line.find("+ENH") != std::string::npos, c.enhanced) << line;
    }
}

}  // namespace
