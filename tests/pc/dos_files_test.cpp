// DOS files, path resolution and the directory search.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "pc/pc.h"
#include "support/machine_fixture.h"

namespace {

// Checks the DOS file calls against real host files: tests create them with writeFile, then reach
// them again through dosOpen, dosFindFirst and dosFindNext under DOS spellings. File contents
// often say which host file was opened, so a name that resolves to the wrong file shows up as
// wrong text. readAll drains a handle chunk by chunk until a read gives zero bytes, and leaves
// closing to its caller. The search fixtures share one set of files in the root, so tests that
// need other names put them in folders of their own. pc::dosFolder and pc::dosSearch are also
// called directly, with host paths, where a test needs the host name behind a DOS name.
std::string readAll(uint16_t handle, uint16_t chunk) {
    std::string data;
    std::vector<char> buffer(chunk);
    for (;;) {
        uint16_t got = 0;
        EXPECT_TRUE(dosRead(handle, buffer.data(), chunk, got));
        if (got == 0) return data;
        data.append(buffer.data(), got);
    }
}

class DosFileTest : public MachineTest {};

TEST_F(DosFileTest, ReadsComeInPiecesAndEndWithZeroBytes) {
    // The length 9 is given because a string built from the bare literal would end at the NUL.
    // Read 4 bytes at a time, the file comes as "abc\0", "\r\nxy", "z" and then nothing, so
    // neither the NUL nor the line end is treated specially.
    writeFile("song.mod", std::string("abc\0\r\nxyz", 9));
    uint16_t handle = 0;
    ASSERT_TRUE(dosOpen("song.mod", handle));
    char buffer[4];
    uint16_t got = 0;
    ASSERT_TRUE(dosRead(handle, buffer, 4, got));
    EXPECT_EQ(got, 4);
    EXPECT_EQ(std::string(buffer, 4), std::string("abc\0", 4));
    ASSERT_TRUE(dosRead(handle, buffer, 4, got));
    EXPECT_EQ(std::string(buffer, got), "\r\nxy");
    ASSERT_TRUE(dosRead(handle, buffer, 4, got));
    EXPECT_EQ(std::string(buffer, got), "z");
    ASSERT_TRUE(dosRead(handle, buffer, 4, got));
    EXPECT_EQ(got, 0);
    // End of file is not an error and does not wear off: a further read also succeeds with zero
    // bytes. Only the read after dosClose fails.
    ASSERT_TRUE(dosRead(handle, buffer, 4, got));
    EXPECT_EQ(got, 0);
    dosClose(handle);
    EXPECT_FALSE(dosRead(handle, buffer, 4, got));
}

TEST_F(DosFileTest, TwoOpenFilesKeepTheirOwnPositions) {
    writeFile("a.xm", "AAAA");
    writeFile("b.xm", "BBBBBB");
    uint16_t a = 0, b = 0;
    ASSERT_TRUE(dosOpen("a.xm", a));
    ASSERT_TRUE(dosOpen("b.xm", b));
    EXPECT_NE(a, b);
    char buffer[2];
    uint16_t got = 0;
    // Two bytes of a are taken before b is read to its end. If the handles shared a position, the
    // later read of a would not give exactly the remaining "AA".
    ASSERT_TRUE(dosRead(a, buffer, 2, got));
    EXPECT_EQ(readAll(b, 4), "BBBBBB");
    EXPECT_EQ(readAll(a, 4), "AA");
    dosClose(a);
    dosClose(b);
}

TEST_F(DosFileTest, WhatCannotBeOpened) {
    writeFile("music/x.xm", "x");
    // Opening a FIFO would wait for a writer; a device is no file either.
    ASSERT_EQ(mkfifo(path("music/pipe.mod").c_str(), 0600), 0);
    uint16_t handle = 0;
    // "x.xm/music" and "x.xm" inside "music" are different cases: a path may not go through a name
    // that is no folder. The empty name and a folder by itself must fail as well.
    for (const char* name : {"missing.xm", "music", "music/missing.xm", "x.xm/music", "nothere/x.xm", "",
                             "music/pipe.mod", "MUSIC\\PIPE.MOD", "/dev/null"})
        EXPECT_FALSE(dosOpen(name, handle)) << '"' << name << '"';
    // The search has to agree with dosOpen: the FIFO would match *.* by name, yet x.xm is the only
    // result.
    FindRecord record;
    ASSERT_TRUE(dosFindFirst("MUSIC\\*.*", NormalFileAttribute, record));
    EXPECT_STREQ(record.name, "x.xm");
    EXPECT_FALSE(dosFindNext(record));
}

TEST_F(DosFileTest, PathsResolveWithoutRegardToCase) {
    writeFile("music/Song.XM", "found");
    // An absolute host path with its last two parts in the wrong case, so ignoring case has to
    // work for host paths as well as for DOS ones.
    const std::string absolute = path("MUSIC/SONG.xm");
    // C: and D:, with or without a separator after the colon, lead to the same folder as a plain
    // relative path. Both kinds of slash, "." and ".." are accepted too.
    for (const std::string& name :
         {std::string("music/Song.XM"), std::string("MUSIC\\SONG.XM"), std::string("D:\\MUSIC\\..\\MUSIC\\SONG.XM"),
          std::string("d:music/song.xm"), std::string("C:/Music/./song.Xm"), std::string("\\music\\song.xm"),
          absolute}) {
        uint16_t handle = 0;
        ASSERT_TRUE(dosOpen(name.c_str(), handle)) << name;
        EXPECT_EQ(readAll(handle, 16), "found") << name;
        dosClose(handle);
    }
}

TEST_F(DosFileTest, ExactNameWinsOverOneOfOtherCase) {
    // The two names differ only in case, so this test needs a host file system that tells them
    // apart; otherwise the second write would replace the first file. Opening both in turn shows
    // that the result does not hang on which one the folder lists first.
    writeFile("Tune.mod", "upper");
    writeFile("tune.mod", "lower");
    uint16_t handle = 0;
    ASSERT_TRUE(dosOpen("tune.mod", handle));
    EXPECT_EQ(readAll(handle, 16), "lower");
    dosClose(handle);
    ASSERT_TRUE(dosOpen("Tune.mod", handle));
    EXPECT_EQ(readAll(handle, 16), "upper");
    dosClose(handle);
}

class DirectorySearchTest : public MachineTest {
protected:
    // The override replaces the base SetUp, so it has to call it. Among the files, ".hidden.xm"
    // and the folder "sub.xm" fit *.xm by name but must stay out of the results, while "Sub" gives
    // the tests a folder to search in.
    void SetUp() override {
        MachineTest::SetUp();
        for (const char* name : {"b.mod", "A.xm", "c.XM", "d.txt", ".hidden.xm", "noext", "long_name_here.xm",
                                 "ab.xm", "Sub/x.xm", "sub.xm/inner.xm"})
            writeFile(name, "data");
    }

    // The record carries the search from one call to the next, so the same one is passed on and
    // its name is copied out before dosFindNext refills it. A search that fails at once gives an
    // empty list, whether nothing matched or the folder is missing.
    std::vector<std::string> search(const char* pattern) {
        std::vector<std::string> found;
        FindRecord record;
        bool more = dosFindFirst(pattern, NormalFileAttribute, record);
        while (more) {
            found.emplace_back(record.name);
            more = dosFindNext(record);
        }
        return found;
    }
};

TEST_F(DirectorySearchTest, WildcardsInNameOrder) {
    using Names = std::vector<std::string>;
    // Name and extension are matched as separate fields. "*" has no extension and so finds only
    // "noext", while "*.*" also takes names without one. "?" may stand for no character at the end
    // of a field: "A?.XM" finds both "A.xm" and "ab.xm", but "?.XM" leaves "ab.xm" out.
    const struct {
        const char* pattern;
        Names expected;
    } cases[] = {
        {"*.xm", {"A.xm", "ab.xm", "c.XM", "long_name_here.xm"}},
        {"*.*", {"A.xm", "ab.xm", "b.mod", "c.XM", "d.txt", "long_name_here.xm", "noext"}},
        {"?.XM", {"A.xm", "c.XM"}},
        {"A?.XM", {"A.xm", "ab.xm"}},
        {"A*.X?", {"A.xm", "ab.xm"}},
        {"a*z.xm", {"A.xm", "ab.xm"}},  // after a star the field is not looked at
        {"*", {"noext"}},
        {"NOEXT.", {"noext"}},
        {"C.XM", {"c.XM"}},
        {"D:\\*.MOD", {"b.mod"}},
        {"SUB\\*.XM", {"x.xm"}},
        {"d:/sub/*.*", {"x.xm"}},
        {"*.s3m", {}},
        {"missing\\*.xm", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(search(c.pattern), c.expected) << c.pattern;
}

TEST_F(DirectorySearchTest, AbsoluteDirectory) {
    const std::string pattern = path("SUB") + "/*.XM";
    EXPECT_EQ(search(pattern.c_str()), std::vector<std::string>{"x.xm"});
}

TEST_F(DirectorySearchTest, NextAfterTheLastMatchKeepsFailing) {
    FindRecord record;
    // "?.xm" has exactly two matches in the fixture, A.xm and c.XM, so the first two calls use
    // them up.
    ASSERT_TRUE(dosFindFirst("?.xm", NormalFileAttribute, record));
    ASSERT_TRUE(dosFindNext(record));
    EXPECT_FALSE(dosFindNext(record));
    EXPECT_FALSE(dosFindNext(record));
}

// Host names in UTF-8 as a DOS program sees them: in code page 437, with a
// stand-in for what the code page does not have.
class DosNameTest : public DirectorySearchTest {};

TEST_F(DosNameTest, SearchGivesCodePage437AndOpensTheHostFile) {
    // Some literals are split because a hex escape takes in all hex digits that follow: without
    // the break, the "e" after \x9F would become part of the escape.
    const struct {
        const char* host;
        const char* dos;
    } names[] = {
        {"\xC3\xBCmlaut.mod", "\x81mlaut.mod"},            // ü
        {"Stra\xC3\x9F" "e.mod", "Stra\xE1" "e.mod"},       // ß
        {"caf\xC3\xA9 \xC2\xBD.mod", "caf\x82 \xAB.mod"},  // é, ½
        {"\xE6\x97\xA5\xE6\x9C\xAC.mod", "??.mod"},      // two characters the code page lacks
        {"latin\xFC.mod", "latin?.mod"},                   // not UTF-8
        {"\xC3.mod", "?.mod"},                              // a sequence cut short
        // The euro and per mille signs share "?1.mod": each gets a numbered
        // name, in host byte order (E2 80 B0 before E2 82 AC).
        {"\xE2\x82\xAC" "1.mod", "_1~2.MOD"},
        {"\xE2\x80\xB0" "1.mod", "_1~1.MOD"},
    };
    // Each file holds its own host name, so what is read back tells which file a DOS name opened.
    for (const auto& name : names) writeFile(std::string("utf/") + name.host, name.host);

    FindRecord record;
    std::vector<std::string> found, opened;
    for (bool more = dosFindFirst("UTF\\*.MOD", NormalFileAttribute, record); more;
         more = dosFindNext(record)) {
        found.emplace_back(record.name);
        uint16_t handle = 0;
        ASSERT_TRUE(dosOpen(("UTF\\" + std::string(record.name)).c_str(), handle)) << record.name;
        opened.push_back(readAll(handle, 64));
        dosClose(handle);
    }
    ASSERT_EQ(found.size(), std::size(names));
    for (const auto& name : names) {
        // Each match names its host file.
        const auto at = std::find(opened.begin(), opened.end(), name.host);
        ASSERT_NE(at, opened.end()) << name.host;
        // found and opened grow together, one entry per match, so the index of the contents in one
        // gives the DOS name in the other.
        EXPECT_EQ(found[size_t(at - opened.begin())], name.dos) << name.host;
    }
}

TEST_F(DosNameTest, NamesInEitherFormFindTheFile) {
    writeFile("m\xC3\xBCsik/\xC3\xBC" "ber.xm", "uber");
    // The folder part as well as the pattern may be in code page 437 or UTF-8, but the name
    // returned is in code page 437 either way. Byte 81 stays the same in the upper-case patterns,
    // since only ASCII letters change case.
    for (const char* pattern : {"M\x81SIK\\\x81*.XM", "M\xC3\xBCSIK/\xC3\xBC*.XM", "m\x81sik/*.*"})
        EXPECT_EQ(search(pattern), std::vector<std::string>{"\x81" "ber.xm"}) << pattern;
    for (const char* name : {"M\x81SIK\\\x81" "BER.XM", "m\xC3\xBCsik/\xC3\xBC" "ber.xm"}) {
        uint16_t handle = 0;
        ASSERT_TRUE(dosOpen(name, handle)) << name;
        EXPECT_EQ(readAll(handle, 16), "uber") << name;
        dosClose(handle);
    }
}

// Host names that give one DOS name in upper case each get a name of their
// own, so that every file of a folder can be named and opened alone.
class UniqueDosNameTest : public DirectorySearchTest {
protected:
    std::string contentOf(const std::string& dosPath) {
        uint16_t handle = 0;
        // The failure comes back as text, so a comparison with the expected contents fails and
        // shows the reason.
        if (!dosOpen(dosPath.c_str(), handle)) return "(cannot open)";
        std::string data = readAll(handle, 64);
        dosClose(handle);
        return data;
    }
};

TEST_F(UniqueDosNameTest, SharedNamesAreNumberedAndEachOpensItsOwnFile) {
    using Names = std::vector<std::pair<std::string, std::string>>;  // host name, DOS name
    // Numbers go by the byte order of the host names: "Song.mod", "sONG.mod", "song.mod" get 1, 2,
    // 3. In "taken", "a~1.mod" and "A~2.MOD" hold 1 and 2, case ignored, so the clashing pair
    // starts at 3. An unusable name is numbered even without a clash, whereas a "?" that stands
    // for a missing character stays if the name is alone.
    const struct {
        const char* what;
        Names names;
    } cases[] = {
        {"case", {{"Song.mod", "SONG~1.MOD"}, {"sONG.mod", "SONG~2.MOD"}, {"song.mod", "SONG~3.MOD"}}},
        // "?" stands in for what code page 437 lacks, and for itself; no
        // numbered name holds a wildcard.
        {"code page", {{"?.mod", "_~1.MOD"}, {"\xE6\x97\xA5.mod", "_~2.MOD"}}},
        // Upper case is ASCII only, as the program compares: U+00DC and U+00FC stay apart.
        {"case and code page",
         {{"\xC3\x9C.xm", "\x9A.xm"}, {"\xC3\xBC.XM", "\x81~1.XM"}, {"\xC3\xBC.xm", "\x81~2.XM"}}},
        // Numbers that other files already have as names are passed over.
        {"taken",
         {{"A.mod", "A~3.MOD"}, {"a.mod", "A~4.MOD"}, {"a~1.mod", "a~1.mod"}, {"A~2.MOD", "A~2.MOD"}}},
        {"no extension", {{"README", "README~1"}, {"readme", "README~2"}}},
        // Names the program would read as a folder, a drive or a wildcard.
        {"unusable",
         {{"a\\b.mod", "A_B~1.MOD"}, {"c:d.xm", "C_D~1.XM"}, {"what?.mod", "WHAT_~1.MOD"}, {"*.xm", "_~1.XM"}}},
        {"alone",
         {{"Tune.mod", "Tune.mod"},
          {"\xC3\xBC" "ber.xm", "\x81" "ber.xm"},
          {"\xE6\x97\xA5\xE6\x9C\xAC.mod", "??.mod"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = std::string("u/") + c.what;
        for (const auto& [host, dos] : c.names) writeFile(folder + "/" + host, host);
        std::error_code error;
        const std::vector<pc::DosFolderEntry> entries = pc::dosFolder(path(folder), error);
        ASSERT_FALSE(error) << error.message();
        // With equal counts, and each expected host name found below, the folder can hold no extra
        // entry.
        ASSERT_EQ(entries.size(), c.names.size());
        for (const auto& [host, dos] : c.names) {
            SCOPED_TRACE(host);
            const auto entry = std::find_if(entries.begin(), entries.end(),
                                            [&](const pc::DosFolderEntry& e) { return e.hostName == host; });
            ASSERT_NE(entry, entries.end());
            EXPECT_EQ(entry->dosName, dos);
            EXPECT_TRUE(entry->listed);
            // The program upper-cases what it opens, and DOS names carry no folder of their own.
            std::string upper = dos;
            // Only a to z are changed, so code page bytes pass through: "\x81" "ber.xm" becomes
            // "\x81" "BER.XM". Changing byte 81 to 9A would name a different file.
            for (char& ch : upper)
                if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
            EXPECT_EQ(contentOf(folder + "\\" + dos), host);
            EXPECT_EQ(contentOf(folder + "/" + upper), host);
            // A search for the DOS name lists that file alone.
            EXPECT_EQ(search((folder + "/" + upper).c_str()), std::vector<std::string>{dos});
        }
    }
}

TEST_F(UniqueDosNameTest, APatternListsEachFileOnceUnderItsOwnName) {
    writeFile("m/Song.mod", "upper");
    writeFile("m/song.mod", "lower");
    writeFile("m/other.mod", "other");
    writeFile("m/song.xm", "xm");
    // "other.mod" comes before "SONG~1.MOD", which plain byte order would reverse, so the order
    // ignores case.
    EXPECT_EQ(search("M\\*.MOD"), (std::vector<std::string>{"other.mod", "SONG~1.MOD", "SONG~2.MOD"}));
    // The numbered files are found here through their host names, as "SONG~1" does not fit "SONG".
    // They also come before "song.xm", which follows the order of the host names: by DOS name, "."
    // would sort before "~".
    EXPECT_EQ(search("M\\SONG.*"), (std::vector<std::string>{"SONG~1.MOD", "SONG~2.MOD", "song.xm"}));
    // The shared name, as the user may type it, still finds both.
    EXPECT_EQ(search("m/song.mod"), (std::vector<std::string>{"SONG~1.MOD", "SONG~2.MOD"}));
    EXPECT_EQ(search("M\\SONG~?.MOD"), (std::vector<std::string>{"SONG~1.MOD", "SONG~2.MOD"}));
    // The error code is local to the lambda and not looked at; a failed search would show as a
    // wrong match count.
    const pc::DosSearchResult result = [&] {
        std::error_code error;
        return pc::dosSearch(path("m"), "SONG~2.MOD", error);
    }();
    ASSERT_EQ(result.matches.size(), 1u);
    EXPECT_EQ(result.matches[0].hostName, "song.mod");
    EXPECT_EQ(contentOf("M\\SONG~1.MOD"), "upper");
    EXPECT_EQ(contentOf("M\\SONG~2.MOD"), "lower");
}

TEST_F(UniqueDosNameTest, AFolderThatCannotBeListedSaysWhy) {
    // One error code serves both calls, so the second has to replace what the first left in it.
    std::error_code error;
    EXPECT_TRUE(pc::dosFolder(path("missing"), error).empty());
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    writeFile("file.mod", "x");
    EXPECT_TRUE(pc::dosFolder(path("file.mod"), error).empty());
    EXPECT_EQ(error, std::errc::not_a_directory);
}

// Splitting a path works on the text alone, so the plain test base is enough and no machine is
// started.
class SplitPathTest : public ::testing::Test {};

TEST_F(SplitPathTest, DriveDirectoryNameExtension) {
    // The four pieces joined together give the path back: separators stay with the directory and
    // the dot with the extension. The last dot counts, so "file.tar.gz" splits into "file.tar" and
    // ".gz", but only after the last separator: the dot in "a/b.c/name" belongs to the directory.
    const struct {
        const char* path;
        const char* drive;
        const char* directory;
        const char* name;
        const char* extension;
    } cases[] = {
        {"D:\\MUSIC\\SONG.XM", "D:", "\\MUSIC\\", "SONG", ".XM"},
        {"song", "", "", "song", ""},
        {"*.MOD", "", "", "*", ".MOD"},
        {"C:file.tar.gz", "C:", "", "file.tar", ".gz"},
        {"a/b.c/name", "", "a/b.c/", "name", ""},
        {"mods\\", "", "mods\\", "", ""},
        {"x.", "", "", "x", "."},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        // The buffers start out unset, so dosSplitPath has to write a terminated string to all
        // four, even for an empty path.
        char drive[MaxPathPiece], directory[MaxPathPiece], name[MaxPathPiece], extension[MaxPathPiece];
        dosSplitPath(c.path, drive, directory, name, extension);
        EXPECT_STREQ(drive, c.drive) << c.path;
        EXPECT_STREQ(directory, c.directory) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
        EXPECT_STREQ(extension, c.extension) << c.path;
    }
}

}  // namespace
