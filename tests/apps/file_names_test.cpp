// orlo-render given host names that DOS cannot tell apart, files that are no
// regular files and names that match nothing: the file named is the file
// that plays, and everything else is named with its reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/audio_file.h"
#include "support/modules.h"
#include "support/render_tool.h"
#include "support/shell.h"
#include "support/songs.h"

namespace fs = std::filesystem;

namespace {

class FileNamesTest : public RenderToolFixture {
protected:
    FileNamesTest() : RenderToolFixture("orlo-names") {}

    // A run that would hang on a FIFO ends at the time limit (exit 124).
    ToolRun render(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "-q");
        return RenderToolFixture::render(
            arguments, {.before = "timeout 20 ", .inputFromNull = true, .outputKept = false});
    }
    void write(const std::string& name, const modules::Bytes& bytes) {
        fs::create_directories(fs::path(dir_ + "/" + name).parent_path());
        RenderToolFixture::write(name, bytes);
    }
    std::vector<int16_t> samples(const std::string& name) const {
        return readAudioFile(dir_ + "/" + name).samples;
    }

    // The audio of one module, rendered alone under a plain name.
    std::vector<int16_t> aloneAudio(const modules::Bytes& module, const std::string& tag) {
        const std::string name = "alone-" + tag + "/SONG.MOD";
        write(name, module);
        const ToolRun run = render({"--wav", "alone-" + tag + ".wav", name});
        EXPECT_EQ(run.code, 0) << run.err;
        return samples("alone-" + tag + ".wav");
    }
};

// Two modules that sound different: tones of other lengths, so other pitches.
modules::Bytes firstModule() { return songs::modOfRows(4, 64, true); }
modules::Bytes secondModule() { return songs::modOfRows(4, 32, true); }

TEST_F(FileNamesTest, EachOfTwoNamesThatDosCannotTellApartPlaysItsOwnFile) {
    const std::vector<int16_t> first = aloneAudio(firstModule(), "first");
    const std::vector<int16_t> second = aloneAudio(secondModule(), "second");
    ASSERT_FALSE(first.empty());
    ASSERT_NE(first, second);
    const struct {
        std::string folder, firstName, secondName;
    } cases[] = {
        {"case", "Song.mod", "song.mod"},
        // Both are "?.MOD" in code page 437.
        {"code-page", "\xE6\x97\xA5.mod", "?.mod"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string& folder = c.folder;
        write(folder + "/" + c.firstName, firstModule());
        write(folder + "/" + c.secondName, secondModule());
        const std::pair<std::string, const std::vector<int16_t>*> plays[] = {{c.firstName, &first},
                                                                             {c.secondName, &second}};
        for (const auto& [name, expected] : plays) {
            SCOPED_TRACE(name);
            fs::remove(dir_ + "/played.wav");
            const ToolRun run = render({"--wav", "played.wav", folder + "/" + name});
            EXPECT_EQ(run.code, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(samples("played.wav") == *expected);
        }
        // One audio file per module, each under its module's own name.
        fs::remove_all(dir_ + "/out");
        const ToolRun run = render({"--out-dir", "out", folder});
        EXPECT_EQ(run.code, 0) << run.err;
        for (const auto& [name, expected] : plays) {
            const std::string output = "out/" + fs::path(name).stem().string() + ".wav";
            ASSERT_TRUE(fs::exists(dir_ + "/" + output)) << output;
            EXPECT_TRUE(samples(output) == *expected) << output;
        }
    }
}

TEST_F(FileNamesTest, WhatIsNoModuleFileIsNamedAtOnceAndTheRestPlays) {
    write("good/A.MOD", firstModule());
    write("good/B.MOD", secondModule());
    ASSERT_EQ(mkfifo((dir_ + "/good/pipe.mod").c_str(), 0600), 0);
    std::ofstream(dir_ + "/good/\x1b[31mred.mod").flush();
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string err;
        std::vector<std::string> outputs;  // in out/
    };
    const Case cases[] = {
        {{"good/pipe.mod"}, 1, "orlo-render: good/pipe.mod: not a regular file (a FIFO)\n", {}},
        // The name is shown escaped: it does not turn the terminal red.
        {{"good/\x1b[31mred.mod"}, 1, "orlo-render: good/\\x1B[31mred.mod: an empty file\n", {}},
        // A pattern of the shell that matched nothing reaches the command as
        // it is; it does not keep the files that are there from playing.
        {{"--out-dir", "out", "good/A.MOD", "good/*.xm", "good/B.MOD"},
         1,
         "orlo-render: good/*.xm: no file matches it\n",
         {"A.wav", "B.wav"}},
        {{"--out-dir", "out", "good/A.MOD", "good/pipe.mod", "good/none"},
         1,
         "orlo-render: good/pipe.mod: not a regular file (a FIFO)\n"
         "orlo-render: good/none: no such file, with any extension\n",
         {"A.wav"}},
        // The folder's search passes over the FIFO and the empty file's
        // run finds no module in it.
        {{"--out-dir", "out", "good"},
         1,
         "orlo-render: good/\\x1B[31mred.mod: an empty file\n",
         {"A.wav", "B.wav"}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        fs::remove_all(dir_ + "/out");
        const ToolRun run = render(c.arguments);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.err, c.err);
        std::vector<std::string> outputs;
        std::error_code error;
        for (fs::directory_iterator it(dir_ + "/out", error), end; !error && it != end; it.increment(error))
            outputs.push_back(it->path().filename().string());
        std::sort(outputs.begin(), outputs.end());
        EXPECT_EQ(outputs, c.outputs);
    }
}

}  // namespace
