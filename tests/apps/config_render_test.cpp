// orlo-render as a process with a configuration file in its home folder:
// the file's settings reach the run, and a bad line stops it before it
// writes anything.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/modules.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;

TEST(ConfigRender, TheFilesSettingsReachTheRun) {
    const char* tool = std::getenv("ORLO_RENDER");
    if (tool == nullptr || !fs::exists(tool)) GTEST_SKIP() << "ORLO_RENDER is not set";
    std::string pattern = (fs::temp_directory_path() / "orlo-config-render-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    fs::create_directories(dir / "home/.config/orlo");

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

    struct Case {
        const char* name;
        std::string file;
        int status;
        bool enhanced;    // the panel shows +ENH
        std::string err;  // a line stderr has
    };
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
        fs::remove(dir / "screen.txt");
        const std::string command = "cd " + shellQuoted(dir.string()) + " && env -u XDG_CONFIG_HOME HOME=" +
                                    shellQuoted((dir / "home").string()) + " " + shellQuoted(tool) +
                                    " --seconds 2 --snap 1:screen.txt SONG.XM >/dev/null 2>err.txt";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        std::stringstream err;
        err << std::ifstream(dir / "err.txt").rdbuf();
        EXPECT_NE(err.str().find(c.err), std::string::npos) << err.str();
        if (c.status != 0) {
            EXPECT_FALSE(fs::exists(dir / "screen.txt"));
            continue;
        }
        std::ifstream in(dir / "screen.txt");
        std::string line;
        while (std::getline(in, line) && line.rfind("PanMode", 0) != 0) {
        }
        ASSERT_EQ(line.rfind("PanMode", 0), 0u) << "no pan-mode row on the screen";
        EXPECT_EQ(line.find("+ENH") != std::string::npos, c.enhanced) << line;
    }
    fs::remove_all(dir);
}

}  // namespace
