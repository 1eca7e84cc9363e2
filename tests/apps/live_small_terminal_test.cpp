// orlo on terminals smaller than the player's 80x50 screen: the part shown,
// the keys that move it, and the status line in the last row.
#include <numeric>
#include <regex>
#include <string>
#include <vector>

#include "live_terminal.h"

namespace {

using namespace live_terminal;

// An Extended Module with more of everything than the screen has room for:
// 18 channels (16 have a row) and 42 instruments (the list has 40 rows),
// one of them of a type other than 0, one with 16-bit data and one with two
// samples. It plays for about half a minute.
modules::Bytes crowdedSong() {
    modules::XmModule xm;
    xm.songName = "view test";
    xm.channels = 18;
    xm.orders = {0, 0, 0, 0};
    xm.patterns.emplace_back(64, 18);
    for (int i = 0; i < 42; ++i) {
        modules::XmInstrument instrument;
        instrument.name = "instrument " + std::to_string(i + 1);
        modules::XmSample sample;
        sample.name = "sample " + std::to_string(i + 1);
        for (int8_t value : modules::square(32)) sample.values.push_back(value);
        sample.loopType = 1;
        sample.loopLength = 32;
        instrument.samples.push_back(sample);
        xm.instruments.push_back(instrument);
    }
    xm.instruments[1].type = 1;
    xm.instruments[2].samples[0].sixteenBit = true;
    xm.instruments[2].samples[0].loopLength = 64;
    xm.instruments[3].samples.push_back(xm.instruments[3].samples[0]);
    for (uint16_t channel = 0; channel < 18; ++channel)
        xm.patterns[0].at(0, channel) = {.note = uint8_t(48 + channel), .instrument = uint8_t(channel + 1)};
    return modules::buildXm(xm);
}

// Rows of the screen and where the parts of it that do not change while a
// song plays are: the left part below the marquee (header, panel,
// instrument list), and the right part from the rule below the channel
// rows down (the loaders' notes).
bool unchanging(int row, int column) {
    return (row >= 1 && column < 48) || (row >= 20 && column >= 48);
}

// Cell i of a line as the terminal shows it, trailing blanks included.
std::string cellOf(const std::vector<std::string>& cells, size_t i) {
    return i < cells.size() ? cells[i] : " ";
}

class SmallTerminalTest : public LiveTerminalTest {
protected:
    void SetUp() override {
        LiveTerminalTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        write("view.xm", crowdedSong());
    }

    // The screen as orlo-render shows it 3 s into the run: 50 lines.
    std::vector<std::string> renderedScreen() {
        const std::string snap = directory_ + "/screen.txt";
        const CommandResult rendered =
            runCommand("cd " + shellQuoted(directory_) + " && " + shellQuoted(orloRender()) +
                       " -q --seconds 4 --snap 3:" + shellQuoted(snap) + " view.xm");
        EXPECT_EQ(rendered.status, 0) << rendered.output;
        return splitLines(readFile(snap));
    }

    // The terminal's rows above its last show the screen's rows from top
    // and its columns from left, as far as the unchanging cells tell.
    bool shows(const std::vector<std::string>& screenLines, int top, int left, int rows, int columns,
               std::string* mismatch = nullptr) {
        const std::vector<std::string> lines = splitLines(screen());
        for (int row = 0; row < rows; ++row) {
            const std::vector<std::string> shown =
                cellsOf(size_t(row) < lines.size() ? lines[size_t(row)] : "");
            const std::vector<std::string> wanted =
                cellsOf(size_t(top + row) < screenLines.size() ? screenLines[size_t(top + row)] : "");
            for (int column = 0; column < columns; ++column) {
                if (!unchanging(top + row, left + column)) continue;
                if (cellOf(shown, size_t(column)) != cellOf(wanted, size_t(left + column))) {
                    if (mismatch != nullptr)
                        *mismatch = "screen row " + std::to_string(top + row) + " column " +
                                    std::to_string(left + column);
                    return false;
                }
            }
        }
        return true;
    }

    std::string lastLine() {
        const std::vector<std::string> lines = splitLines(screen());
        return lines.empty() ? "" : lines.back();
    }
};

TEST_F(SmallTerminalTest, PgDnReachesEveryRowOfTheScreen) {
    const std::vector<std::string> rendered = renderedScreen();
    ASSERT_EQ(rendered.size(), 50u);
    const std::string all = std::accumulate(rendered.begin(), rendered.end(), std::string());
    for (const char* text : {"[more than 16 channels]", "[not all ins displayed]", "instrument 40",
                             "[Multi]", "\xC2\xBF" /* the inverted question mark */})
        ASSERT_NE(all.find(text), std::string::npos) << text << "\n" << all;

    // 80x24: 23 rows of the screen above the status line, moved by 11.
    startShell(80, 24);
    startOrlo("view.xm");
    std::string mismatch;
    ASSERT_TRUE(waitFor([&] { return shows(rendered, 0, 0, 23, 80, &mismatch); }))
        << mismatch << "\n" << screen();
    EXPECT_NE(lastLine().find("PgUp/PgDn"), std::string::npos) << screen();

    const struct {
        const char* key;
        int top;
    } moves[] = {{"NPage", 11}, {"NPage", 22}, {"NPage", 27}, {"NPage", 27}, {"PPage", 16},
                 {"Home", 0},   {"End", 27}};
    for (const auto& move : moves) {
        type(move.key);
        EXPECT_TRUE(waitFor([&] { return shows(rendered, move.top, 0, 23, 80, &mismatch); }))
            << move.key << " to row " << move.top << ": " << mismatch << "\n" << screen();
    }
    // The panel is out of view: the status line has the song's name.
    EXPECT_NE(lastLine().find("view test"), std::string::npos) << screen();

    type("Escape");
    expectTerminalRestored("view.xm");
}

struct SizeCase {
    const char* name;
    int columns, rows;
};

class SmallTerminalSizeTest : public SmallTerminalTest,
                              public ::testing::WithParamInterface<SizeCase> {};

// The song's name, its position and the time stay on the terminal, in view
// or in the status line, at the top of the screen and at its bottom right.
TEST_P(SmallTerminalSizeTest, NamePositionAndTimeStayInSight) {
    startShell(GetParam().columns, GetParam().rows);
    startOrlo("view.xm");
    const std::regex position(R"((Ptrn: *)?\d+/ *\d+-> *\d+/ *\d+ +Row: *\d+)");
    const std::regex time(R"(\d\d:\d\d)");
    auto inSight = [&] {
        const std::string shown = screen();
        return shown.find("view test") != std::string::npos && std::regex_search(shown, position) &&
               std::regex_search(shown, time);
    };
    EXPECT_TRUE(waitFor(inSight)) << screen();
    type("End");
    type("'>'");
    type("'>'");
    // The header's second row is out of view.
    EXPECT_TRUE(waitFor([&] { return cell(1, 15) != "T" && inSight(); })) << screen();
    type("q");
    ASSERT_TRUE(waitFor([&] { return promptBack(); })) << screen();
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmallTerminalSizeTest,
                         ::testing::Values(SizeCase{"Size80x24", 80, 24}, SizeCase{"Size60x40", 60, 40},
                                           SizeCase{"Size40x12", 40, 12}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                             return info.param.name;
                         });

struct PanCase {
    const char* name;
    const char* right;  // the key that moves the view right
};

class SmallTerminalPanTest : public SmallTerminalTest,
                             public ::testing::WithParamInterface<PanCase> {};

// 60 columns: one key right shows the channel rows whole, columns 49 to 79
// of the screen in the terminal's 29 to 59.
TEST_P(SmallTerminalPanTest, NarrowTerminalReachesEveryChannelRow) {
    startShell(60, 40);
    startOrlo("view.xm");
    ASSERT_TRUE(waitFor([&] { return cell(4, 49) == "P"; })) << screen();
    type(GetParam().right);
    auto channelRowsShown = [&] {
        const std::vector<std::string> lines = splitLines(screen());
        if (lines.size() < 21) return false;
        // Channel k in screen row 4 + k: its labels, and the rule below the
        // last one up to the screen's last column.
        for (int row = 4; row < 20; ++row) {
            const std::vector<std::string> cells = cellsOf(lines[size_t(row)]);
            if (cellOf(cells, 29) != "P" || cellOf(cells, 33) != "N" || cellOf(cells, 37) != "V")
                return false;
        }
        const std::vector<std::string> rule = cellsOf(lines[20]);
        for (size_t column = 29; column < 60; ++column)
            if (cellOf(rule, column) != "\xE2\x94\x80") return false;
        return true;
    };
    EXPECT_TRUE(waitFor(channelRowsShown)) << screen();
    type("q");
    ASSERT_TRUE(waitFor([&] { return promptBack(); })) << screen();
}

INSTANTIATE_TEST_SUITE_P(Keys, SmallTerminalPanTest,
                         ::testing::Values(PanCase{"Greater", "'>'"}, PanCase{"ShiftRight", "S-Right"}),
                         [](const ::testing::TestParamInfo<PanCase>& info) {
                             return info.param.name;
                         });

// The view keys never reach the program: there a key it ignores would take
// the place of F1 typed just before it, and channel 1 would stay unmuted.
TEST_F(SmallTerminalTest, ViewKeysLeaveTheProgramsKeysAlone) {
    startShell(60, 40);
    startOrlo("view.xm");
    ASSERT_TRUE(waitFor([&] { return cell(4, 49) == "P"; })) << screen();
    const char* const pairs[] = {"NPage PPage", "End Home", "'>' '<'", "S-Right S-Left"};
    bool muted = false;
    for (const char* pair : pairs) {
        type(std::string("F1 ") + pair);
        muted = !muted;
        EXPECT_TRUE(waitFor([&] { return (cell(4, 48) == "M") == muted; }))
            << "F1 before " << pair << "\n" << screen();
    }
    type("q");
    ASSERT_TRUE(waitFor([&] { return promptBack(); })) << screen();
}

}  // namespace
