// Playlists as FILEs: the entries each form gives, the paths they name, and
// orlo-render playing a list's entries, with --shuffle and --loop-list.
#include "host/playlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "support/render_tool.h"
#include "support/songs.h"

namespace fs = std::filesystem;

namespace {

// "LINE:TEXT" for an entry, "LINE!PROBLEM" for a line that gives none.
std::vector<std::string> entriesOf(const std::string& text, host::PlaylistForm form, std::string* problem = nullptr,
                                   size_t limit = host::PlaylistEntryLimit) {
    // Turns each entry into one string so that a case can list line and result together, as in
    // "3:a.mod". The mark after the number keeps a problem from passing for a name.
    std::istringstream in(text);
    const host::PlaylistContents contents = host::readPlaylist(in, form, limit);
    std::vector<std::string> entries;
    for (const host::PlaylistEntry& entry : contents.entries)
        entries.push_back(std::to_string(entry.line) + (entry.problem.empty() ? ":" + entry.text : "!" + entry.problem));
    // Written on each call, with an empty string too, so a caller that reuses its variable does
    // not see the previous problem.
    if (problem != nullptr) *problem = contents.problem;
    return entries;
}

TEST(PlaylistTest, EachFormGivesItsEntriesInPlayOrder) {
    using host::PlaylistForm;
    const std::string longLine(host::PlaylistLineLimit + 1, 'x');
    const std::string tooLong = "a line longer than " + std::to_string(host::PlaylistLineLimit) + " bytes";
    struct Case {
        const char* what;
        PlaylistForm form;
        std::string text;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"extended m3u", PlaylistForm::M3u, "#EXTM3U\n#EXTINF:123,Artist - Title\na.mod\n\n# note\nsub/b.xm\n",
         {"3:a.mod", "6:sub/b.xm"}},
        {"CR LF, a byte order mark, no last LF", PlaylistForm::M3u, "\xEF\xBB\xBF" "a.mod\r\n\r\nb.mod",
         {"1:a.mod", "3:b.mod"}},
        {"UTF-8 names and blanks around them", PlaylistForm::M3u, "  \xC3\xBC" "ber.mod \t\n", {"1:\xC3\xBC" "ber.mod"}},
        {"a byte order mark only at the start", PlaylistForm::M3u, "a.mod\n\xEF\xBB\xBF" "b.mod\n",
         {"1:a.mod", "2:\xEF\xBB\xBF" "b.mod"}},
        {"nothing but comments", PlaylistForm::M3u, "#EXTM3U\n#EXTINF:1,x\n", {}},
        {"an overlong line keeps its place", PlaylistForm::M3u, "a.mod\n" + longLine + "\nb.mod\n",
         {"1:a.mod", "2!" + tooLong, "3:b.mod"}},
        {"a line of the longest length", PlaylistForm::M3u, std::string(host::PlaylistLineLimit, 'y') + "\n",
         {"1:" + std::string(host::PlaylistLineLimit, 'y')}},
        {"pls in number order", PlaylistForm::Pls,
         "[playlist]\nFile2=b.mod\nTitle2=B\nFile1=a.mod\nLength1=-1\nNumberOfEntries=2\nVersion=2\n",
         {"4:a.mod", "2:b.mod"}},
        {"pls keys in any case, CR LF, File10 after File9", PlaylistForm::Pls,
         "[playlist]\r\nfile10 = c.mod\r\nFILE9=b.mod\r\nFile1=a.mod\r\n", {"4:a.mod", "3:b.mod", "2:c.mod"}},
        {"pls lines that are no FileN entry", PlaylistForm::Pls, "[playlist]\nFile=a.mod\nFilex=b.mod\nc.mod\nFile3=\n",
         {"5:"}},
    };
    for (const Case& c : cases) EXPECT_EQ(entriesOf(c.text, c.form), c.entries) << c.what;
}

TEST(PlaylistTest, AListIsReadUpToItsLimitAndSaysWhereItWasCut) {
    std::string problem;
    EXPECT_EQ(entriesOf("a\n#x\nb\n\nc\nd\n", host::PlaylistForm::M3u, &problem, 2),
              (std::vector<std::string>{"1:a", "3:b"}));
    EXPECT_NE(problem.find("from line 5 on are left out"), std::string::npos) << problem;
    // Two entries fill the limit, but just a blank line and a comment follow, so nothing was cut
    // and the problem is empty.
    EXPECT_EQ(entriesOf("a\nb\n\n#end\n", host::PlaylistForm::M3u, &problem, 2),
              (std::vector<std::string>{"1:a", "2:b"}));
    EXPECT_EQ(problem, "");
}

TEST(PlaylistTest, EntriesNameLocalFilesOnly) {
    struct Case {
        std::string entry, folder;
        std::string path;  // "!" and the problem when there is none
    };
    // A relative entry is put behind the list's folder without resolving ../ and without doubling
    // the slash. In file URLs, %20 and %2E are decoded, the host may be empty or localhost, and
    // the scheme may be in any case. %00 is refused like the incomplete %2, as a NUL would end the
    // path early.
    const Case cases[] = {
        {"a.mod", "lists", "lists/a.mod"},
        {"../mods/a.mod", "lists/", "lists/../mods/a.mod"},
        {"a.mod", "", "a.mod"},
        {"/music/a.mod", "lists", "/music/a.mod"},
        {"file:///music/my%20song%2Emod", "lists", "/music/my song.mod"},
        {"file://localhost/music/%C3%BCber.mod", "lists", "/music/\xC3\xBC" "ber.mod"},
        {"FILE:///a.mod", "lists", "/a.mod"},
        {"file:///a%2.mod", "lists", "!a file URL with a bad %-escape"},
        {"file:///a%00.mod", "lists", "!a file URL with a bad %-escape"},
        {"file://server/a.mod", "lists", "!not a local file"},
        {"http://example.org/a.mod", "lists", "!not a local file"},
        {"HTTPS://example.org/a.mod", "lists", "!not a local file"},
        {"", "lists", "!an entry without a name"},
    };
    for (const Case& c : cases) {
        // Made anew for each case: entryPath reports through it, and while it is empty the
        // returned path counts.
        std::string problem;
        const std::string path = host::entryPath(c.entry, c.folder, problem);
        EXPECT_EQ(problem.empty() ? path : "!" + problem, c.path) << c.entry;
    }
}

TEST(PlaylistTest, FormsAreKnownByTheirExtensionInAnyCase) {
    using host::PlaylistForm;
    EXPECT_EQ(host::playlistForm("a/b.m3u"), PlaylistForm::M3u);
    EXPECT_EQ(host::playlistForm("B.M3U8"), PlaylistForm::M3u);
    EXPECT_EQ(host::playlistForm("x.PlS"), PlaylistForm::Pls);
    EXPECT_EQ(host::playlistForm("x.mod"), std::nullopt);
    // A bare m3u has no dot and so no extension. In the next line the dot belongs to the folder,
    // and the file's own extension decides.
    EXPECT_EQ(host::playlistForm("m3u"), std::nullopt);
    EXPECT_EQ(host::playlistForm("lists.m3u/a.mod"), std::nullopt);
}

// Runs either of the two parsers, whose command types differ, on arguments laid out as main gets
// them. --no-config keeps a configuration file on the machine from changing the outcome.
template <typename Command, typename Parse>
host::ParseOutcome parsed(Parse parse, const char* name, std::vector<std::string> arguments, Command& command) {
    arguments.insert(arguments.begin(), {name, "--no-config"});
    std::vector<const char*> argv;
    // argv borrows from arguments, so that vector must stay unchanged until parse returns.
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    return parse(int(argv.size()), argv.data(), command);
}

TEST(PlaylistTest, ShuffleIsForBothCommandsAndLoopListForTheLivePlayerOnly) {
    host::LiveCommand live;
    const host::ParseOutcome liveOutcome =
        parsed(host::parseLiveCommand, "orlo", {"--shuffle", "--loop-list", "a.m3u"}, live);
    EXPECT_TRUE(liveOutcome.run) << liveOutcome.err;
    EXPECT_TRUE(live.shuffle);
    EXPECT_TRUE(live.loopList);

    host::RenderCommand render;
    const host::ParseOutcome renderOutcome = parsed(host::parseRenderCommand, "orlo-render", {"--shuffle", "a.m3u"}, render);
    EXPECT_TRUE(renderOutcome.run) << renderOutcome.err;
    EXPECT_TRUE(render.shuffle);

    host::RenderCommand looped;
    // Each parse fills a command of its own, so no option carries over from an earlier one. Exit
    // code 2 is the one for usage errors.
    const host::ParseOutcome refused =
        parsed(host::parseRenderCommand, "orlo-render", {"--loop-list", "a.m3u"}, looped);
    EXPECT_FALSE(refused.run);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("orlo-render: --loop-list"), std::string::npos) << refused.err;
}

class PlaylistRenderTest : public RenderToolFixture {
protected:
    PlaylistRenderTest() : RenderToolFixture("orlo-playlist") {}

    // Hides the fixture's render so that each run here is quiet, reads no configuration file and
    // puts its audio into out. timeout ends a run after 30 seconds, should a list that includes
    // itself be followed without end.
    ToolRun render(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"-q", "--no-config", "--out-dir", "out"});
        return RenderToolFixture::render(arguments, {.before = "timeout 30 ", .inputFromNull = true});
    }
    // Each module holds the same song; the tests tell them apart by the names of the audio files.
    void module(const std::string& name) {
        fs::create_directories(fs::path(path(name)).parent_path());
        write(name, songs::modOfRows(4, 64, true));
    }
    void text(const std::string& name, const std::string& contents) {
        fs::create_directories(fs::path(path(name)).parent_path());
        std::ofstream(path(name), std::ios::binary) << contents;
    }
    // With the error code, a missing out folder gives an empty list instead of an exception. The
    // names are sorted because a directory is listed in no fixed order, so the order of play is
    // not seen here.
    std::vector<std::string> outputs() const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(path("out"), error)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(PlaylistRenderTest, AListPlaysWhatItsEntriesNameAndNamesTheMissingOne) {
    if (!ready()) return;
    module("mods/a.mod");
    module("mods/b.mod");
    module("c.mod");
    text("lists/songs.m3u", "#EXTM3U\n#EXTINF:10,A\n../mods/a.mod\n# not played\nmissing.mod\n" + path("c.mod") +
                                "\nhttp://example.org/d.mod\n");
    const ToolRun run = render({"lists/songs.m3u", "mods/b.mod"});
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_EQ(outputs(), (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
    EXPECT_EQ(run.err,
              "orlo-render: lists/songs.m3u:5: missing.mod: no such file\n"
              "orlo-render: lists/songs.m3u:7: http://example.org/d.mod: not a local file\n");
}

TEST_F(PlaylistRenderTest, EachFormPlaysItsEntries) {
    if (!ready()) return;
    module("a.mod");
    module("b.mod");
    module("\xC3\xBC" "ber.mod");
    module("sub/c.mod");
    struct Case {
        const char* list;
        std::string text;
        std::vector<std::string> outputs;
    };
    // The lists name their files by number, in UTF-8 behind a byte order mark, by a folder that is
    // played through, and by a URL in which %63 is the letter c.
    const Case cases[] = {
        {"two.pls", "[playlist]\nFile2=b.mod\nFile1=a.mod\nNumberOfEntries=2\n", {"a.wav", "b.wav"}},
        {"utf8.M3U8", "\xEF\xBB\xBF#EXTM3U\r\n\xC3\xBC" "ber.mod\r\n", {"\xC3\xBC" "ber.wav"}},
        {"folder.m3u", "sub\n", {"c.wav"}},
        {"url.m3u", "file://" + path("sub/%63.mod") + "\n", {"c.wav"}},
    };
    for (const Case& c : cases) {
        // Files of the case before would otherwise be counted among this one's.
        fs::remove_all(path("out"));
        text(c.list, c.text);
        const ToolRun run = render({c.list});
        EXPECT_EQ(run.code, 0) << c.list << ": " << run.err;
        EXPECT_EQ(outputs(), c.outputs) << c.list;
    }
}

TEST_F(PlaylistRenderTest, NestedListsPlayAndALoopIsRefused) {
    if (!ready()) return;
    module("a.mod");
    module("inner/b.mod");
    text("outer.m3u", "a.mod\ninner/inner.pls\nouter.m3u\n");
    text("inner/inner.pls", "[playlist]\nFile1=b.mod\nFile2=../outer.m3u\n");
    const ToolRun run = render({"outer.m3u"});
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_EQ(outputs(), (std::vector<std::string>{"a.wav", "b.wav"}));
    EXPECT_EQ(run.err,
              "orlo-render: outer.m3u:2: inner/inner.pls:3: ../outer.m3u: a playlist that includes itself; not "
              "read again\n"
              "orlo-render: outer.m3u:3: outer.m3u: a playlist that includes itself; not read again\n");
}

TEST_F(PlaylistRenderTest, ListsNestTooDeepOrUnreadableAreNamed) {
    if (!ready()) return;
    module("a.mod");
    // Makes a chain in which each list names the next; l5.m3u is then written again to hold a
    // song. From l1 the chain is five lists deep, one more than allowed; from l2 it is four, and
    // a.mod plays.
    for (int i = 1; i <= 5; ++i) text("l" + std::to_string(i) + ".m3u", "l" + std::to_string(i + 1) + ".m3u\n");
    text("l5.m3u", "a.mod\n");
    text("empty.m3u", "#EXTM3U\n");
    const ToolRun deep = render({"l1.m3u", "empty.m3u", "none.pls"});
    EXPECT_EQ(deep.code, 1) << deep.err;
    EXPECT_EQ(outputs(), std::vector<std::string>{});
    EXPECT_EQ(deep.err,
              "orlo-render: l1.m3u:1: l2.m3u:1: l3.m3u:1: l4.m3u:1: l5.m3u: playlists nested more than 4 deep; "
              "not read\n"
              "orlo-render: empty.m3u: a playlist without entries\n"
              "orlo-render: none.pls: no such file\n");
    const ToolRun four = render({"l2.m3u"});
    EXPECT_EQ(four.code, 0) << four.err;
    EXPECT_EQ(outputs(), std::vector<std::string>{"a.wav"});
}

TEST_F(PlaylistRenderTest, ShufflePlaysTheSameFilesAndKeepsProblemsInTheirPlaces) {
    if (!ready()) return;
    std::vector<std::string> names, expected;
    std::string list;
    for (char c = 'a'; c <= 'f'; ++c) {
        module(std::string(1, c) + ".mod");
        list += std::string(1, c) + ".mod\n";
        expected.push_back(std::string(1, c) + ".wav");
    }
    text("all.m3u", list);
    // The missing files stand before and after the list, and their messages must keep that order
    // although the songs are shuffled. The sorted outputs show that each song was rendered, not
    // when.
    const ToolRun run = render({"--shuffle", "gone.mod", "all.m3u", "gone.xm"});
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_EQ(outputs(), expected);
    EXPECT_EQ(run.err, "orlo-render: gone.mod: no such file\norlo-render: gone.xm: no such file\n");
}

}  // namespace
