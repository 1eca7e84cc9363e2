// Host paths as the commands are given them, turned into runs of the player.
#include "host/targets.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class TargetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "orlo-targets-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    void touch(const std::string& name) {
        fs::create_directories(fs::path(dir_ + "/" + name).parent_path());
        std::ofstream(dir_ + "/" + name) << "x";
    }
    std::string dir_;
};

TEST_F(TargetsTest, EachPathBecomesARunOrAProblem) {
    const std::string longFolder = "l" + std::string(140, 'o') + "ng folder";
    touch("songs/b.MOD");
    touch("songs/A.xm");
    touch("songs/c.mod");
    touch("songs/.hidden.mod");
    touch("songs/notes.txt");
    touch("songs/sub/d.mod");
    touch("texts/readme.txt");
    touch(longFolder + "/ümlaut song.mod");
    fs::create_directories(dir_ + "/empty");

    struct Case {
        std::string path;  // under the test's folder
        std::vector<std::string> runs;  // "ROOT|ARGUMENT" or "!PROBLEM"; ROOT under the test's folder
    };
    const Case cases[] = {
        {"songs/c.mod", {"songs|c.mod"}},
        // A folder: its modules, in name order without regard to case;
        // hidden files, other files and subfolders left out.
        {"songs", {"songs|A.xm", "songs|b.MOD", "songs|c.mod"}},
        {"songs/", {"songs/|A.xm", "songs/|b.MOD", "songs/|c.mod"}},
        {"texts", {"!a folder without modules (no .mod or .xm files in it)"}},
        {"empty", {"!a folder without modules (no .mod or .xm files in it)"}},
        // Names the player resolves itself: wildcards, a name without
        // extension, another case.
        {"songs/*.MOD", {"songs|*.MOD"}},
        {"songs/c", {"songs|c"}},
        {"songs/C.MOD", {"songs|C.MOD"}},
        {"songs/sub/../c.mod", {"songs/sub/..|c.mod"}},
        {longFolder + "/ümlaut song.mod", {longFolder + "|ümlaut song.mod"}},
        {"nowhere/c.mod", {"!no such file"}},
        {"nowhere/*.mod", {"!no such folder"}},
        {"songs/" + std::string(80, 'n') + ".mod",
         {"!name longer than the player takes (79 bytes)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string path = dir_ + "/" + c.path;
        const std::vector<host::Target> targets = host::resolveTargets({path});
        std::vector<std::string> runs;
        for (const host::Target& t : targets) {
            if (!t.problem.empty()) {
                runs.push_back("!" + t.problem);
                EXPECT_EQ(t.name, path);
                continue;
            }
            ASSERT_EQ(t.root.rfind(dir_ + "/", 0), 0u) << t.root;
            runs.push_back(t.root.substr(dir_.size() + 1) + "|" + t.argument);
            EXPECT_EQ(t.name.rfind(path, 0), 0u) << "the name starts as the user wrote it: " << t.name;
        }
        EXPECT_EQ(runs, c.runs);
    }
}

TEST_F(TargetsTest, RunsKeepTheOrderOfThePaths) {
    touch("x.mod");
    touch("a/y.mod");
    const std::vector<host::Target> targets =
        host::resolveTargets({dir_ + "/x.mod", dir_ + "/nowhere/missing.xm", dir_ + "/a", dir_ + "/x.mod"});
    ASSERT_EQ(targets.size(), 4u);
    EXPECT_EQ(targets[0].argument, "x.mod");
    EXPECT_EQ(targets[1].problem, "no such file");
    EXPECT_EQ(targets[2].name, dir_ + "/a/y.mod");
    EXPECT_EQ(targets[3].argument, "x.mod");
}

TEST_F(TargetsTest, ARelativeNameRunsInTheCurrentFolder) {
    const std::vector<host::Target> targets = host::resolveTargets({"no-such-song.mod"});
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].root, ".");
    EXPECT_EQ(targets[0].argument, "no-such-song.mod");
    EXPECT_EQ(targets[0].problem, "");
}

TEST(MessageTest, NamesTheCommandAndTheFileAndEndsTheLine) {
    EXPECT_EQ(host::message("orlo-render", "a b.mod", "no such file"),
              "orlo-render: a b.mod: no such file\n");
}

TEST(MessageTest, ANameCannotDriveTheTerminal) {
    struct Case {
        std::string name, shown;
    };
    const Case cases[] = {
        {"plain song.mod", "plain song.mod"},
        {"\xc3\xbcmlaut \xe6\x97\xa5.mod", "\xc3\xbcmlaut \xe6\x97\xa5.mod"},  // valid UTF-8 stays
        {"a\nb.mod", "a\\x0Ab.mod"},
        {"\x1b]0;title\x07x.mod", "\\x1B]0;title\\x07x.mod"},
        {"del\x7f.mod", "del\\x7F.mod"},
        {"csi\xc2\x9b" "2J.mod", "csi\\xC2\\x9B2J.mod"},  // C1 control, as UTF-8
        {"latin1 \xfc.mod", "latin1 \\xFC.mod"},                // not UTF-8
        {"cut \xe6\x97", "cut \\xE6\\x97"},                    // a sequence cut short
        {"over\xc0\xaflong", "over\\xC0\\xAFlong"},            // an overlong form
    };
    for (const Case& c : cases) EXPECT_EQ(host::shownName(c.name), c.shown) << c.shown;
    EXPECT_EQ(host::message("orlo", "a\rb", "no such file"), "orlo: a\\x0Db: no such file\n");
}

}  // namespace
