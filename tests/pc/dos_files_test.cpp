// DOS files, path resolution and the directory search.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pc/pc.h"
#include "support/machine_fixture.h"

namespace {

// The tests write files into the fixture's directory and reach them through the DOS calls: open,
// read and close by handle, search by wildcard, and split a path into pieces. Paths may use either
// slash, a drive letter or another case and must still find the host file. Host names in UTF-8
// appear to the program in code page 437, and a name found by a search must open again. Reading
// runs in chunks until a read succeeds with zero bytes, which is how DOS marks the end of a file.
std::string readAll(uint16_t handle, uint16_t chunk) {
    std::string data;
    std::vector<char> buffer(chunk);
    for (;;) {
        // Reset for each round, so a failed read that leaves it alone ends the loop instead of
        // appending old data again.
        uint16_t got = 0;
        EXPECT_TRUE(dosRead(handle, buffer.data(), chunk, got));
        if (got == 0) return data;
        data.append(buffer.data(), got);
    }
}

class DosFileTest : public MachineTest {};

TEST_F(DosFileTest, ReadsComeInPiecesAndEndWithZeroBytes) {
    // The explicit length of 9 keeps the zero byte and what follows it; without it the string
    // would end after abc. Reads of 4 must then give 4, 4, 1 and 0 bytes, with the CR LF pair
    // unchanged.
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
    // Reading again at the end is no error: the call succeeds with zero bytes, and it fails only
    // once the handle is closed.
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
    ASSERT_TRUE(dosRead(a, buffer, 2, got));
    // File b is read to its end between two reads of a. If the handles shared a position, a would
    // not give exactly its last two bytes.
    EXPECT_EQ(readAll(b, 4), "BBBBBB");
    EXPECT_EQ(readAll(a, 4), "AA");
    dosClose(a);
    dosClose(b);
}

TEST_F(DosFileTest, WhatCannotBeOpened) {
    writeFile("music/x.xm", "x");
    uint16_t handle = 0;
    // A directory, a path through a missing directory and an empty name must all fail just as a
    // missing file does.
    for (const char* name : {"missing.xm", "music", "music/missing.xm", "x.xm/music", "nothere/x.xm", ""})
        EXPECT_FALSE(dosOpen(name, handle)) << '"' << name << '"';
}

TEST_F(DosFileTest, PathsResolveWithoutRegardToCase) {
    writeFile("music/Song.XM", "found");
    const std::string absolute = path("MUSIC/SONG.xm");
    // Both C: and D: lead to the fixture's directory, with or without a slash after the colon, and
    // so does a leading backslash. Dot and double-dot parts are resolved, and the host's own
    // absolute path works too.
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
    // The two names differ only in case, so this test needs a host file system that keeps them
    // apart; elsewhere the second write would replace the first.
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
    void SetUp() override {
        MachineTest::SetUp();
        // Some names are there to be left out: the hidden file, and the directory sub.xm, which
        // fits *.xm but is no normal file. Mixed case shows that the order ignores it.
        for (const char* name : {"b.mod", "A.xm", "c.XM", "d.txt", ".hidden.xm", "noext", "long_name_here.xm",
                                 "ab.xm", "Sub/x.xm", "sub.xm/inner.xm"})
            writeFile(name, "data");
    }

    std::vector<std::string> search(const char* pattern) {
        std::vector<std::string> found;
        FindRecord record;
        // The record carries the search from one call to the next, and its name changes with each
        // match, so the name is copied out before dosFindNext runs.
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
    // Name and extension are matched as separate fields. A question mark also matches the end of a
    // field, so A?.XM finds A.xm as well as ab.xm. *.* takes in names without an extension, while
    // * alone finds nothing but those.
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
    // The directory was made as Sub, so the absolute host path must also be matched without regard
    // to case.
    const std::string pattern = path("SUB") + "/*.XM";
    EXPECT_EQ(search(pattern.c_str()), std::vector<std::string>{"x.xm"});
}

TEST_F(DirectorySearchTest, NextAfterTheLastMatchKeepsFailing) {
    FindRecord record;
    // The pattern fits just A.xm and c.XM, so the third call is the first to fail, and a further
    // call must fail in the same way.
    ASSERT_TRUE(dosFindFirst("?.xm", NormalFileAttribute, record));
    ASSERT_TRUE(dosFindNext(record));
    EXPECT_FALSE(dosFindNext(record));
    EXPECT_FALSE(dosFindNext(record));
}

// Host names in UTF-8 as a DOS program sees them: in code page 437, with a
// stand-in for what the code page does not have.
class DosNameTest : public DirectorySearchTest {};

TEST_F(DosNameTest, SearchGivesCodePage437AndOpensTheHostFile) {
    // Some literals are split after an escape because the next letter is a hex digit: \x9F
    // followed directly by e would be read as one longer escape. A character the code page lacks
    // becomes one question mark, however many bytes it takes in UTF-8.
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
        {"\xE2\x82\xAC" "1.mod", "?1.mod"},                 // the euro sign
        {"\xE2\x80\xB0" "1.mod", "?1.mod"},                 // the per mille sign: the same DOS name
    };
    // Each file holds its own host name, so reading it later tells which host file a DOS name
    // opened.
    for (const auto& name : names) writeFile(std::string("utf/") + name.host, name.host);

    FindRecord record;
    std::vector<std::string> found, opened;
    for (bool more = dosFindFirst("UTF\\*.MOD", NormalFileAttribute, record); more;
         more = dosFindNext(record)) {
        found.emplace_back(record.name);
        uint16_t handle = 0;
        // The file is opened, read and closed between two search calls, so the search must survive
        // other file work. ?1.mod comes up twice, and each time it must open a different host
        // file.
        ASSERT_TRUE(dosOpen(("UTF\\" + std::string(record.name)).c_str(), handle)) << record.name;
        opened.push_back(readAll(handle, 64));
        dosClose(handle);
    }
    ASSERT_EQ(found.size(), std::size(names));
    for (const auto& name : names) {
        // Each match names its host file, also where two share a DOS name.
        const auto at = std::find(opened.begin(), opened.end(), name.host);
        ASSERT_NE(at, opened.end()) << name.host;
        // Both lists grow by one entry per match, so the place of the contents in opened is also
        // the place of the DOS name in found.
        EXPECT_EQ(found[size_t(at - opened.begin())], name.dos) << name.host;
    }
}

TEST_F(DosNameTest, NamesInEitherFormFindTheFile) {
    writeFile("m\xC3\xBCsik/\xC3\xBC" "ber.xm", "uber");
    // Patterns may be in code page 437 or in UTF-8, but the name found always comes back in code
    // page 437.
    for (const char* pattern : {"M\x81SIK\\\x81*.XM", "M\xC3\xBCSIK/\xC3\xBC*.XM", "m\x81sik/*.*"})
        EXPECT_EQ(search(pattern), std::vector<std::string>{"\x81" "ber.xm"}) << pattern;
    for (const char* name : {"M\x81SIK\\\x81" "BER.XM", "m\xC3\xBCsik/\xC3\xBC" "ber.xm"}) {
        uint16_t handle = 0;
        ASSERT_TRUE(dosOpen(name, handle)) << name;
        EXPECT_EQ(readAll(handle, 16), "uber") << name;
        dosClose(handle);
    }
}

class SplitPathTest : public ::testing::Test {};

TEST_F(SplitPathTest, DriveDirectoryNameExtension) {
    // The extension starts at the last dot after the last slash and keeps that dot: file.tar.gz
    // gives .gz, and the dot in a/b.c/name belongs to the directory. The directory keeps its
    // closing slash, so the four pieces joined give the path again.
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
        // The buffers start with undefined contents, so dosSplitPath must write an empty string
        // for each piece the path lacks.
        char drive[MaxPathPiece], directory[MaxPathPiece], name[MaxPathPiece], extension[MaxPathPiece];
        dosSplitPath(c.path, drive, directory, name, extension);
        EXPECT_STREQ(drive, c.drive) << c.path;
        EXPECT_STREQ(directory, c.directory) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
        EXPECT_STREQ(extension, c.extension) << c.path;
    }
}

}  // namespace
