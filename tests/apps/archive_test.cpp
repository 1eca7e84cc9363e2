// Modules inside archives and compressed files, as orlo-render plays them:
// the archives are written here with libarchive, of small modules.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "live_terminal.h"
#include "support/render_tool.h"
#include "support/shell.h"
#include "support/songs.h"

namespace fs = std::filesystem;

namespace {

// One entry for writeArchive. A link leaves bytes empty, because writeArchive then declares a size
// of 0 and writes only the header.
struct Entry {
    std::string name;
    modules::Bytes bytes;
    std::string symlink{};  // not empty: a symbolic link to this
};

// Writes the entries to path with the format and filter set by setUp.
void writeArchive(const std::string& path, const std::vector<Entry>& entries,
                  const std::function<void(archive*)>& setUp) {
    archive* writer = archive_write_new();
    // libarchive wants the format and filters chosen before the output is opened, so setUp has to
    // run here.
    setUp(writer);
    // A failed assertion leaves only this helper, not the test that called it.
    ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK) << archive_error_string(writer);
    for (const Entry& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        if (item.symlink.empty()) {
            archive_entry_set_filetype(entry, AE_IFREG);
            // The size goes into the header ahead of the data, and libarchive takes no more data
            // than was declared.
            archive_entry_set_size(entry, la_int64_t(item.bytes.size()));
        } else {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.symlink.c_str());
            archive_entry_set_size(entry, 0);
        }
        archive_entry_set_perm(entry, 0644);
        EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << archive_error_string(writer);
        if (!item.bytes.empty()) {
            EXPECT_EQ(archive_write_data(writer, item.bytes.data(), item.bytes.size()), la_ssize_t(item.bytes.size()));
        }
        archive_entry_free(entry);
    }
    // Closing writes what the format keeps for the end, such as a zip's central directory. The
    // file on disk is complete only after this.
    EXPECT_EQ(archive_write_close(writer), ARCHIVE_OK) << archive_error_string(writer);
    archive_write_free(writer);
}

void zipFormat(archive* writer) { archive_write_set_format_zip(writer); }

// Two songs that end by themselves and sound unlike each other.
const modules::Bytes First = songs::modOfRows(2);
const modules::Bytes Second = songs::modOfRows(4, 128, true);

// Runs orlo-render on archives in the fixture's folder, with a TMPDIR of its own, and compares the
// WAV files with those of the same modules rendered from plain files. Each test asks ready()
// again, because the early return in SetUp doesn't skip the test body.
class ArchiveTest : public RenderToolFixture {
protected:
    ArchiveTest() : RenderToolFixture("orlo-archive") {}

    void SetUp() override {
        RenderToolFixture::SetUp();
        if (!ready()) return;
        // The folder must exist even if a run extracts nothing, since fs::is_empty throws on a
        // missing path.
        fs::create_directory(path("tmp"));
    }

    // The command with its own TMPDIR, so that what it leaves there shows.
    ToolRun renderHere(const std::vector<std::string>& arguments, const std::string& seconds = "10",
                       const std::string& before = "") {
        std::vector<std::string> all = {"--seconds", seconds};
        all.insert(all.end(), arguments.begin(), arguments.end());
        RenderWay way;
        // The caller's prefix stands after env's assignment, so a wrapper such as timeout inherits
        // TMPDIR and hands it on to the tool.
        way.before = "env TMPDIR=" + shellQuoted(path("tmp")) + " " + before;
        return render(all, way);
    }

    bool tmpIsEmpty() const { return fs::is_empty(path("tmp")); }

    // The audio of the module rendered from a plain file.
    std::string plainAudio(const modules::Bytes& module) {
        // Clears the previous call's result: a test may call this twice, and an old PLAIN.wav must
        // not pass for the output of a run that failed.
        fs::remove_all(path("plain"));
        fs::create_directory(path("plain"));
        write("plain/PLAIN.MOD", module);
        const ToolRun run = renderHere({"--out-dir", "plain", "plain/PLAIN.MOD"});
        EXPECT_EQ(run.code, 0) << run.err;
        return read("plain/PLAIN.wav");
    }
};

TEST_F(ArchiveTest, ZipModulesRenderAsTheirPlainFilesInNameOrder) {
    if (!ready()) GTEST_SKIP();
    // The entries are stored out of name order, second.mod ahead of First.MOD, so that playing
    // them in stored order would fail the order check below.
    writeArchive(path("pack.zip"),
                 {{"readme.txt", {'h', 'i'}}, {"second.mod", Second}, {"music/First.MOD", First}}, zipFormat);
    const ToolRun run = renderHere({"--out-dir", "out", "pack.zip"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(fs::is_regular_file(path("out/pack-readme.wav")), false);
    // An output is named after the archive and the module, without the module's folder:
    // music/First.MOD in pack.zip becomes pack-First.wav.
    const std::string first = read("out/pack-First.wav"), second = read("out/pack-second.wav");
    EXPECT_FALSE(first.empty());
    EXPECT_FALSE(second.empty());
    // If both songs gave the same audio, the two comparisons below could not show a mix-up.
    // Comparing inside EXPECT_TRUE keeps the WAV bytes out of the failure message.
    EXPECT_TRUE(first != second) << "the two songs must sound unlike each other";
    EXPECT_TRUE(first == plainAudio(First));
    EXPECT_TRUE(second == plainAudio(Second));
    EXPECT_TRUE(tmpIsEmpty()) << "the extracted modules are left behind";

    // Messages name each module as ARCHIVE:MODULE, in name order.
    const ToolRun limited = renderHere({"--out-dir", "short", "pack.zip"}, "0.01");
    EXPECT_EQ(limited.code, 0) << limited.err;
    const size_t firstAt = limited.err.find("orlo-render: pack.zip:First.MOD: ");
    const size_t secondAt = limited.err.find("orlo-render: pack.zip:second.mod: ");
    EXPECT_NE(firstAt, std::string::npos) << limited.err;
    EXPECT_NE(secondAt, std::string::npos) << limited.err;
    // A missing second line would pass this check by itself, because npos is the largest size_t.
    // The checks for npos above are therefore needed too.
    EXPECT_LT(firstAt, secondAt) << limited.err;
}

TEST_F(ArchiveTest, ACompressedModuleRendersLikeThePlainOne) {
    if (!ready()) GTEST_SKIP();
    const std::string plain = plainAudio(First);
    struct Case {
        const char* name;
        int (*filter)(archive*);
    };
    // The last name is in capitals, so the endings have to be recognised in either case.
    for (const Case& kind : {Case{"song.mod.gz", archive_write_add_filter_gzip},
                             Case{"song.mod.bz2", archive_write_add_filter_bzip2},
                             Case{"SONG.MOD.XZ", archive_write_add_filter_xz}}) {
        SCOPED_TRACE(kind.name);
        // The .gz and .bz2 cases both write out/song.wav, so a leftover from the first could hide
        // a failure of the second.
        fs::remove_all(path("out"));
        writeArchive(path(kind.name), {{"data", First}}, [&](archive* writer) {
            // The raw format has no container: the file is just the module's bytes passed through
            // the filter, and the entry name "data" is not stored. The output name can come only
            // from the file's name.
            archive_write_set_format_raw(writer);
            kind.filter(writer);
        });
        const ToolRun run = renderHere({"--out-dir", "out", kind.name});
        EXPECT_EQ(run.code, 0) << run.err;
        // Both endings are dropped and no archive prefix is added: song.mod.gz gives song.wav and
        // SONG.MOD.XZ gives SONG.wav.
        const std::string stem = std::string(kind.name).substr(0, 4);
        EXPECT_TRUE(read("out/" + stem + ".wav") == plain);
        EXPECT_TRUE(tmpIsEmpty());
    }
}

TEST_F(ArchiveTest, AnArchiveThatCannotPlayIsNamedAndTheNextFilePlays) {
    if (!ready()) GTEST_SKIP();
    writeArchive(path("whole.zip"), {{"song.mod", First}}, zipFormat);
    const std::string whole = read("whole.zip");
    // Both entries hold a playable module. The first is passed over for its .txt ending, the
    // second for the leading dot in its name.
    writeArchive(path("text.zip"), {{"song.txt", First}, {"folder/.hidden.mod", First}}, zipFormat);
    const modules::Bytes noise = {0x13, 0x37, 0x00, 0xFF, 0x42, 0x99, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    struct Case {
        std::string name;
        modules::Bytes bytes;  // empty: already written
        std::string reason;
    };
    // The cut file keeps only the first half of whole.zip, which loses the end record that closes
    // a zip.
    const std::vector<Case> cases = {
        {"noise.zip", noise, "cannot read the archive: "},
        {"cut.zip", modules::Bytes(whole.begin(), whole.begin() + long(whole.size()) / 2),
         "cannot read the archive: "},
        {"noise.gz", noise, "cannot read the archive: "},
        {"text.zip", {}, "an archive without modules (no .mod, .xm, .s3m or .it files in it)"},
    };
    write("good.mod", First);
    for (const Case& bad : cases) {
        SCOPED_TRACE(bad.name);
        if (!bad.bytes.empty()) write(bad.name, bad.bytes);
        fs::remove_all(path("out"));
        // The bad file comes first, so good.wav shows that the run went on after it. The exit code
        // is still 1.
        const ToolRun run = renderHere({"--out-dir", "out", bad.name, "good.mod"});
        EXPECT_EQ(run.code, 1) << run.err;
        const std::string said = "orlo-render: " + bad.name + ": " + bad.reason;
        const size_t at = run.err.find(said);
        // This has to stop the test, because the position is used as an index below.
        ASSERT_NE(at, std::string::npos) << run.err;
        // A reason that ends in ": " goes on with what libarchive says.
        if (bad.reason.back() == ' ') {
            EXPECT_NE(run.err[at + said.size()], '\n') << run.err;
        }
        EXPECT_FALSE(read("out/good.wav").empty());
        EXPECT_TRUE(tmpIsEmpty());
    }
}

TEST_F(ArchiveTest, EntryNamesNeverLeaveThePrivateFolder) {
    if (!ready()) GTEST_SKIP();
    fs::create_directory(path("inner"));
    // The entries try parent folders, an absolute path, DOS separators, a repeated name, a
    // symbolic link and a bare "..". Folders are stripped, so the first and fourth both become
    // evil.mod. They hold different songs, which lets the audio show that the first one was kept.
    writeArchive(path("inner/pack.zip"),
                 {{"../../../evil.mod", First},
                  {"/abs/folder/deep.mod", First},
                  {"dos\\path\\DOS.MOD", First},
                  {"again/evil.mod", Second},
                  {"link.mod", {}, "/etc/hostname"},
                  {"..", First}},
                 zipFormat);
    const ToolRun run = renderHere({"--out-dir", "out", "inner/pack.zip"});
    EXPECT_EQ(run.code, 1) << run.err;
    // symlink_status doesn't follow links, so even a dangling link left at one of these places
    // would be found.
    for (const char* name : {"evil.mod", "inner/evil.mod", "deep.mod", "abs", "inner/abs", "tmp/evil.mod"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(path(name)))) << name;
    EXPECT_TRUE(read("out/pack-evil.wav") == plainAudio(First));
    EXPECT_FALSE(read("out/pack-deep.wav").empty());
    EXPECT_FALSE(read("out/pack-DOS.wav").empty());
    EXPECT_FALSE(fs::exists(path("out/pack-link.wav")));
    EXPECT_NE(run.err.find("orlo-render: inner/pack.zip:evil.mod: a second file of this name in the archive, "
                           "skipped\n"),
              std::string::npos)
        << run.err;
    // The link is passed over without a message, unlike the repeated name.
    EXPECT_EQ(run.err.find("link.mod"), std::string::npos) << run.err;
    EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(ArchiveTest, AStopSignalStillRemovesTheExtractedModules) {
    if (!ready()) GTEST_SKIP();
    // A song of 22 hours (speed 31, each row held 16 times over 128
    // positions), which even an unpaced run takes many seconds to play: the
    // signal ends the run long before it does.
    modules::ModModule slow = songs::modSong(1);
    slow.patterns[0].at(0, 0) = modules::modNote(48, 1);
    slow.patterns[0].at(0, 1) = modules::modNote(modules::NoNote, 0, 0xF, 0x1F);
    // The row delay sits in channel 2, clear of the note and the speed command in row 0. At the
    // default 50 ticks a second the song takes 31 * 16 * 64 * 128 = 4,063,232 ticks, or about
    // 81,265 seconds, just over the limit of 80000 given below.
    for (uint16_t row = 0; row < 64; ++row) slow.patterns[0].at(row, 2) = modules::modNote(modules::NoNote, 0, 0xE, 0xEF);
    slow.orders.assign(128, 0);
    writeArchive(path("slow.zip"), {{"slow.mod", modules::buildMod(slow)}}, zipFormat);
    // timeout sends SIGTERM after one second. Without --preserve-status it would return its own
    // 124 and hide how the tool ended.
    const ToolRun run = renderHere({"--out-dir", "out", "slow.zip"}, "80000", "timeout --preserve-status -s TERM 1 ");
    EXPECT_EQ(run.code, 128 + 15) << run.err;
    EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(ArchiveTest, AnEntryLargerThanTheLimitIsNotExtracted) {
    if (!ready()) GTEST_SKIP();
    // Zeros, which deflate packs into a small fraction of the archive.
    writeArchive(path("bomb.zip"), {{"big.mod", modules::Bytes((size_t(64) << 20) + 1, 0)}, {"small.mod", First}},
                 zipFormat);
    // big.mod is 67,108,865 bytes, one more than 64 MiB, so it tests the limit's edge. Refusing it
    // sets the exit code to 1 but must not keep small.mod from rendering.
    const ToolRun run = renderHere({"--out-dir", "out", "bomb.zip"});
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find("orlo-render: bomb.zip:big.mod: larger than 64 MiB, not extracted\n"), std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(path("out/bomb-big.wav")));
    EXPECT_TRUE(read("out/bomb-small.wav") == plainAudio(First));
    EXPECT_TRUE(tmpIsEmpty());
}

// orlo names the module of an archive in its status line, and a stop
// signal, which it raises again once the terminal is back, leaves nothing
// extracted behind.
class ArchiveLiveTest : public live_terminal::LiveTerminalTest {};

TEST_F(ArchiveLiveTest, StatusLineNamesTheArchiveAndASignalRemovesItsFiles) {
    writeArchive(directory_ + "/music.zip", {{"tunes/song.mod", live_terminal::longSong()}}, zipFormat);
    fs::create_directory(directory_ + "/tmp");
    startShell(100, 50);
    // SDL's disk driver writes the audio to a file, here /dev/null, so the test needs no sound
    // device. The shell in the terminal expands $PWD.
    command("env TERM=dumb TMPDIR=\"$PWD/tmp\" SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null orlo music.zip");
    ASSERT_TRUE(waitFor([&] { return screen().find("music.zip:song.mod") != std::string::npos; })) << screen();
    // Once the status line names the module, its extracted file must be there. Without this check,
    // the empty folder at the end would prove nothing.
    EXPECT_FALSE(fs::is_empty(directory_ + "/tmp"));
    const pid_t pid = orloPid();
    // kill treats 0 as the caller's own process group and -1 as every process it may signal, so a
    // failed lookup must stop the test here.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    // The wait for the exit status comes before the folder check, because orlo may still be
    // removing files until it ends.
    EXPECT_EQ(exitStatus(10), 128 + SIGTERM) << screen();
    EXPECT_TRUE(fs::is_empty(directory_ + "/tmp"));
}

}  // namespace
