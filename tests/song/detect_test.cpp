/*
 * Checks what detectModuleFormat answers for small files built in memory, and that it gives its
 * buffer back. The table test plants tag texts at chosen offsets in a blank file, writes it out
 * through the fixture and compares the returned code. A second test asks for a file that does not
 * exist and expects the program to end with exit code 1 and the error text on the console.
 */
#include <cstring>

#include "song_fixture.h"

namespace {

using modules::Bytes;

// A file of the given size with text written at an offset.
Bytes fileWith(size_t size, std::initializer_list<std::pair<size_t, std::string>> texts) {
    Bytes bytes(size, 0x20);
    for (const auto& [offset, text] : texts) {
        // Text that runs past the size is dropped instead of growing the file: a size of 1083 with
        // "M.K." at 1080 keeps the three bytes at 1080 to 1082 and so has no full tag.
        for (size_t i = 0; i < text.size() && offset + i < size; ++i) bytes[offset + i] = uint8_t(text[i]);
    }
    return bytes;
}

struct DetectCase {
    const char* what;
    Bytes file;
    // 0 where no format is recognised, 1 for XM, and the channel count for the MOD tags used here.
    uint16_t code;
};

class DetectTest : public SongTest {};

TEST_F(DetectTest, AnswersFromTheTagAndTheIdentificationText) {
    // Seventeen bytes with the closing blank, so the table's files of 17 and 16 bytes are the
    // exact fit and one byte short.
    const std::string xm = "Extended Module: ";
    const DetectCase cases[] = {
        {"M.K.", fileWith(2000, {{1080, "M.K."}}), 4},
        {"FLT4", fileWith(2000, {{1080, "FLT4"}}), 4},
        {"FLT8", fileWith(2000, {{1080, "FLT8"}}), 8},
        {"6CHN", fileWith(2000, {{1080, "6CHN"}}), 6},
        {"8CHN", fileWith(2000, {{1080, "8CHN"}}), 8},
        {"XM text", fileWith(400, {{0, xm}}), 1},
        {"XM text and a MOD tag", fileWith(2000, {{0, xm}, {1080, "M.K."}}), 1},
        {"lower-case tag", fileWith(2000, {{1080, "m.k."}}), 0},
        {"tag cut by a zero byte", fileWith(2000, {{1080, std::string("M.K\0", 4)}}), 0},
        {"other tag", fileWith(2000, {{1080, "M!K!"}}), 0},
        {"blanks and no tag", fileWith(2000, {}), 0},
        {"XM text without the blank", fileWith(400, {{0, "Extended Module:X"}}), 0},
        {"XM text in lower case", fileWith(400, {{0, "extended module: "}}), 0},
        {"tag that just fits a 1084-byte file", fileWith(1084, {{1080, "M.K."}}), 4},
        {"tag cut off by the end of the file", fileWith(1083, {{1080, "M.K."}}), 0},
        {"XM text that is the whole file", fileWith(17, {{0, xm}}), 1},
        {"XM text cut off by the end of the file", fileWith(16, {{0, xm}}), 0},
        {"empty file", Bytes{}, 0},
        {"SCRM and type 16", fileWith(200, {{29, "\x10"}, {44, "SCRM"}}), S3mForm},
        {"SCRM and type 17", fileWith(200, {{29, "\x11"}, {44, "SCRM"}}), 0},
        {"type 16 without SCRM", fileWith(200, {{29, "\x10"}, {44, "SCRS"}}), 0},
        {"SCRM in lower case", fileWith(200, {{29, "\x10"}, {44, "scrm"}}), 0},
        {"SCRM and a MOD tag in its sample data", fileWith(2000, {{29, "\x10"}, {44, "SCRM"}, {1080, "M.K."}}),
         S3mForm},
        {"SCRM that just fits", fileWith(48, {{29, "\x10"}, {44, "SCRM"}}), S3mForm},
        {"SCRM cut off by the end of the file", fileWith(47, {{29, "\x10"}, {44, "SCRM"}}), 0},
        {"XM text and SCRM", fileWith(400, {{0, xm}, {29, "\x10"}, {44, "SCRM"}}), 1},
    };
    for (const DetectCase& c : cases) {
        std::string name = put(c.file, "FILE.BIN");
        // Taken after put, so that what the fixture allocates while writing the file is not
        // counted against detection.
        uint32_t heapBefore = pc::heapInUse();
        EXPECT_EQ(detectModuleFormat(name.c_str()), c.code) << c.what;
        EXPECT_EQ(pc::heapInUse(), heapBefore) << c.what << ": the buffer is freed";
    }
    EXPECT_EQ(console(), "");
}

TEST_F(DetectTest, AMissingFileEndsTheProgram) {
    EXPECT_EQ(run([] { detectModuleFormat("NOSUCH.MOD"); }), 1);
    EXPECT_NE(console().find("Error! - program aborted"), std::string::npos);
    EXPECT_NE(console().find(":Couldn't open file #3"), std::string::npos);
}

}  // namespace
