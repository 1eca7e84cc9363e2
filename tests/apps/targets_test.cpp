// Host paths as the commands are given them, turned into runs of the player.
#include "host/targets.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Checks how host::resolveTargets turns path strings into a list of targets, each holding either a
// root and an argument or the text of a problem. Each fixture test works in a fresh temporary
// folder, dir_, which it fills with files, links or pipes before it resolves paths in it. The
// results are flattened to short strings so that a whole list can be compared at once. The tests
// of message, shownName and shuffleRuns need no fixture, as they work on values in memory.
class TargetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "orlo-targets-XXXXXX").string();
        // mkdtemp writes the real name over the six X's in place, so it needs the string's own
        // writable buffer.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // TearDown also runs when SetUp has failed; dir_ is then still empty and there is nothing
        // to remove.
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    void touch(const std::string& name) {
        fs::create_directories(fs::path(dir_ + "/" + name).parent_path());
        // One byte is enough to keep the file from counting as empty, which is a problem of its
        // own. The temporary stream closes at the end of the statement, so the byte is written
        // before any path is resolved.
        std::ofstream(dir_ + "/" + name) << "x";
    }
    std::string dir_;
};

TEST_F(TargetsTest, EachPathBecomesARunOrAProblem) {
    // 150 bytes long, so its case shows that the 79-byte limit is on the file name and not on the
    // folder. The name of 80 n's plus ".mod" has 84 bytes and is refused.
    const std::string longFolder = "l" + std::string(140, 'o') + "ng folder";
    touch("songs/b.MOD");
    touch("songs/A.xm");
    touch("songs/c.mod");
    touch("songs/e.S3M");
    touch("songs/f.It");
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
        {"songs", {"songs|A.xm", "songs|b.MOD", "songs|c.mod", "songs|e.S3M", "songs|f.It"}},
        {"songs/", {"songs/|A.xm", "songs/|b.MOD", "songs/|c.mod", "songs/|e.S3M", "songs/|f.It"}},
        {"texts", {"!a folder without modules (no .mod, .xm, .s3m or .it files in it)"}},
        {"empty", {"!a folder without modules (no .mod, .xm, .s3m or .it files in it)"}},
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
                // A problem carries the path exactly as given, and its root and argument are not
                // looked at.
                EXPECT_EQ(t.name, path);
                continue;
            }
            // rfind from position 0 can match only at the start, so this is a prefix test. It has
            // to hold before the next line cuts the prefix and its slash off.
            ASSERT_EQ(t.root.rfind(dir_ + "/", 0), 0u) << t.root;
            runs.push_back(t.root.substr(dir_.size() + 1) + "|" + t.argument);
            // Only a prefix is asked for, because a target found in a folder adds the file's name
            // to the path.
            EXPECT_EQ(t.name.rfind(path, 0), 0u) << "the name starts as the user wrote it: " << t.name;
        }
        EXPECT_EQ(runs, c.runs);
    }
}

// Paths that cannot run say why, before any run, with the system's own
// reason where a call failed.
TEST_F(TargetsTest, WhatCannotPlayIsAProblemWithItsReason) {
    touch("songs/c.mod");
    touch("songs/.hidden.mod");
    // Opening the stream creates the file with no bytes in it, which touch cannot do.
    std::ofstream(dir_ + "/songs/empty.mod").flush();
    // Opening a FIFO for reading normally blocks until a writer comes, so its type must be found
    // out without such an open.
    ASSERT_EQ(mkfifo((dir_ + "/songs/pipe.mod").c_str(), 0600), 0);
    // The link names itself, so following it never reaches a file.
    fs::create_symlink("loop.mod", dir_ + "/songs/loop.mod");
    fs::create_symlink("gone.mod", dir_ + "/songs/dangling.mod");
    // Each round adds 201 bytes until the path is over 4096. The single names stay at 200, so the
    // length of the whole path is what fails here, while the case with 300 n's fails on one name.
    std::string deep = dir_;
    while (deep.size() <= 4096) deep += "/" + std::string(200, 'd');

    const struct {
        std::string path;  // under the test's folder unless absolute
        std::string run;   // "ROOT|ARGUMENT" or "!PROBLEM", ROOT under the test's folder
    } cases[] = {
        {"songs/pipe.mod", "!not a regular file (a FIFO)"},
        {"/dev/null", "!not a regular file (a device)"},
        {"songs/" + std::string(300, 'n') + ".mod", "!file name too long"},
        {deep + "/c.mod", "!file name too long"},
        {"songs/loop.mod", "!too many levels of symbolic links"},
        {"songs/dangling.mod", "!a symbolic link to a file that does not exist"},
        {"songs/c.mod/x.mod", "!not a directory"},
        {"songs/empty.mod", "!an empty file"},
        {"songs/.hidden.mod", "!a hidden file (its name begins with a dot), which the player does not list"},
        {"songs/*.s3m", "!no file matches it"},
        {"songs/nothing", "!no such file, with any extension"},
        {"songs/missing.mod", "!no such file"},
        {"songs/C.MOD", "songs|C.MOD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 80));
        // The deep path already begins with dir_, so like /dev/null it is taken as it stands.
        const std::string path = c.path[0] == '/' ? c.path : dir_ + "/" + c.path;
        const std::vector<host::Target> targets = host::resolveTargets({path});
        ASSERT_EQ(targets.size(), 1u);
        const host::Target& t = targets[0];
        EXPECT_EQ(t.name, path);
        if (t.problem.empty())
            EXPECT_EQ(t.root.substr(dir_.size() + 1) + "|" + t.argument, c.run);
        else
            EXPECT_EQ("!" + t.problem, c.run);
    }
}

TEST_F(TargetsTest, FoldersThatCannotBeReadSayWhy) {
    // Permission bits do not stop root, so the expected failures would not occur.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    touch("locked/a.mod");
    touch("unlisted/a.mod");
    fs::permissions(dir_ + "/locked", fs::perms::none);
    // Without the read bit the folder cannot be listed, but with the execute bit a file in it can
    // still be reached by name. That separates this case from the locked folder, where both fail.
    fs::permissions(dir_ + "/unlisted", fs::perms::owner_write | fs::perms::owner_exec);
    const struct {
        std::string path, problem;
    } cases[] = {
        {"locked/a.mod", "permission denied"},
        {"locked", "cannot read the folder: permission denied"},
        {"unlisted/a.mod", "the player cannot list its folder " + dir_ + "/unlisted: permission denied"},
        {"unlisted/*.mod", "the player cannot list its folder " + dir_ + "/unlisted: permission denied"},
    };
    for (const auto& c : cases) {
        const std::vector<host::Target> targets = host::resolveTargets({dir_ + "/" + c.path});
        ASSERT_EQ(targets.size(), 1u) << c.path;
        EXPECT_EQ(targets[0].problem, c.problem) << c.path;
    }
    // remove_all must list and enter both folders to empty them, so the rights have to be back
    // before TearDown.
    fs::permissions(dir_ + "/locked", fs::perms::owner_all);
    fs::permissions(dir_ + "/unlisted", fs::perms::owner_all);
}

// Where names of a folder are one DOS name in upper case, each file is named
// to the player by its own numbered DOS name.
TEST_F(TargetsTest, FilesWhoseNamesCollideGetTheirOwnArguments) {
    // These two are separate files only on a file system that tells case apart.
    touch("cases/Song.mod");
    touch("cases/song.mod");
    touch("cases/other.mod");
    touch("cp/?.mod");
    touch("cp/\xE6\x97\xA5.mod");
    touch("cp/\xE6\x97\xA5\xE6\x9C\xAC.mod");
    touch("wild/a?.mod");
    // Taken as a wildcard, "a?.mod" would match this file too, so the file of that name needs an
    // argument without the question mark.
    touch("wild/ab.mod");
    const struct {
        std::string path;
        std::vector<std::string> runs;  // "NAME|ARGUMENT", NAME under the test's folder
    } cases[] = {
        {"cases/Song.mod", {"cases/Song.mod|SONG~1.MOD"}},
        {"cases/song.mod", {"cases/song.mod|SONG~2.MOD"}},
        {"cases/other.mod", {"cases/other.mod|other.mod"}},
        // Neither file has the name as given: both play, each in its own run.
        {"cases/SONG.MOD", {"cases/Song.mod|SONG~1.MOD", "cases/song.mod|SONG~2.MOD"}},
        {"cases", {"cases/other.mod|other.mod", "cases/Song.mod|SONG~1.MOD", "cases/song.mod|SONG~2.MOD"}},
        // Wildcards and names without extension stay the player's to resolve.
        {"cases/s*.mod", {"cases/s*.mod|s*.mod"}},
        {"cases/song", {"cases/song|song"}},
        // "?" is what code page 437 shows for a character it lacks.
        {"cp/?.mod", {"cp/?.mod|_~1.MOD"}},
        {"cp/\xE6\x97\xA5.mod", {"cp/\xE6\x97\xA5.mod|_~2.MOD"}},
        {"cp/\xE6\x97\xA5\xE6\x9C\xAC.mod", {"cp/\xE6\x97\xA5\xE6\x9C\xAC.mod|\xE6\x97\xA5\xE6\x9C\xAC.mod"}},
        // A file whose name holds a wildcard character is that file alone.
        {"wild/a?.mod", {"wild/a?.mod|A_~1.MOD"}},
        {"wild", {"wild/a?.mod|A_~1.MOD", "wild/ab.mod|ab.mod"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<std::string> runs;
        for (const host::Target& t : host::resolveTargets({dir_ + "/" + c.path})) {
            EXPECT_EQ(t.problem, "");
            ASSERT_EQ(t.name.rfind(dir_ + "/", 0), 0u) << t.name;
            // The name, not the root, shows which host file a numbered argument stands for.
            runs.push_back(t.name.substr(dir_.size() + 1) + "|" + t.argument);
        }
        EXPECT_EQ(runs, c.runs);
    }
}

TEST_F(TargetsTest, RunsKeepTheOrderOfThePaths) {
    touch("x.mod");
    touch("a/y.mod");
    const std::vector<host::Target> targets =
        host::resolveTargets({dir_ + "/x.mod", dir_ + "/nowhere/missing.xm", dir_ + "/a", dir_ + "/x.mod"});
    // The folder gives one run, the missing file keeps its place as a problem, and the path given
    // twice gives two runs.
    ASSERT_EQ(targets.size(), 4u);
    EXPECT_EQ(targets[0].argument, "x.mod");
    EXPECT_EQ(targets[1].problem, "no such file");
    EXPECT_EQ(targets[2].name, dir_ + "/a/y.mod");
    EXPECT_EQ(targets[3].argument, "x.mod");
}

TEST_F(TargetsTest, ARelativeNameRunsInTheCurrentFolder) {
    touch("song.mod");
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    const std::vector<host::Target> targets =
        host::resolveTargets({"song.mod", "SONG.MOD", "no-such-song.mod"});
    // The current folder belongs to the whole process, so it is put back before an assertion can
    // leave the test early.
    fs::current_path(before);
    ASSERT_EQ(targets.size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(targets[i].root, ".");
        EXPECT_EQ(targets[i].problem, "");
    }
    EXPECT_EQ(targets[0].argument, "song.mod");
    // The file is song.mod, but the argument keeps the case that was typed.
    EXPECT_EQ(targets[1].argument, "SONG.MOD");
    EXPECT_EQ(targets[2].problem, "no such file");
}

TEST(MessageTest, NamesTheCommandAndTheFileAndEndsTheLine) {
    EXPECT_EQ(host::message("orlo-render", "a b.mod", "no such file"),
              "orlo-render: a b.mod: no such file\n");
}

// Each byte of a control character or of invalid UTF-8 is shown as a backslash, an x and two
// upper-case hex digits, so a newline becomes the four characters \x0A.
TEST(MessageTest, ANameCannotDriveTheTerminal) {
    struct Case {
        std::string name, shown;
    };
    // The literal with "2J" is split in two because a hex escape takes in every hex digit that
    // follows, and the 2 would join \x9b.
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
    // The name passes through the same escaping, so the only line break in the message is its last
    // character.
    EXPECT_EQ(host::message("orlo", "a\rb", "no such file"), "orlo: a\\x0Db: no such file\n");
}

}  // namespace

namespace {

TEST(ShuffleRunsTest, RunsChangePlacesAndProblemsKeepTheirs) {
    std::vector<host::Target> targets;
    for (int i = 0; i < 40; ++i) {
        host::Target target;
        target.name = std::to_string(i);
        // Entries 3, 13, 23 and 33 become problems, which leaves 36 runs.
        if (i % 10 == 3) target.problem = "no such file";
        targets.push_back(target);
    }
    std::vector<host::Target> shuffled = targets;
    bool moved = false;
    // 36 runs stay in order once in 36! shuffles; two tries rule out a fluke.
    for (int attempt = 0; attempt < 2 && !moved; ++attempt) {
        // Each try starts from the original order, so the second does not build on the first.
        shuffled = targets;
        host::shuffleRuns(shuffled);
        for (size_t i = 0; i < targets.size(); ++i) moved = moved || shuffled[i].name != targets[i].name;
    }
    EXPECT_TRUE(moved);
    std::multiset<std::string> before, after;
    for (size_t i = 0; i < targets.size(); ++i) {
        // Names are unique, so an equal name at the same index means the problem has not moved;
        // the other places must still hold runs.
        if (!targets[i].problem.empty()) EXPECT_EQ(shuffled[i].name, targets[i].name) << i;
        else EXPECT_TRUE(shuffled[i].problem.empty()) << i;
        before.insert(targets[i].name);
        after.insert(shuffled[i].name);
    }
    // Multisets ignore order but count duplicates, so a run lost or doubled by the shuffle would
    // show.
    EXPECT_EQ(after, before);
}

}  // namespace
