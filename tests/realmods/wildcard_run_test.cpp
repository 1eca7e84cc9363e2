// Runs over a folder with the wildcard argument, of every cached real module
// and of small modules built here in the ways editors write them: each file
// is loaded, starts playing and is left with N, and when the run ends the
// far heap holds nothing. Built with the sanitizers, LeakSanitizer also
// checks the host side of the same run.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/session.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "playback/playback.h"
#include "support/module_cache.h"
#include "support/modules.h"
#include "support/screen_cells.h"

namespace fs = std::filesystem;

namespace {

std::string lowerCase(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The file name field of the song panel: columns 9 to 29 of page row 3.
constexpr unsigned NameColumn = 9;
constexpr unsigned NameWidth = 21;

std::string shownFileName() {
    std::string name = textAt(NameColumn, 3, NameWidth);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    return name;
}

constexpr uint64_t SecondsBetweenKeys = 2;

struct WildcardRun {
    host::SessionResult result;
    uint64_t escClock = 0;
    std::string console;
    uint32_t heapLeft = UINT32_MAX;  // stays so if the run never ends
    std::vector<std::string> played;  // file names as the song panel showed them
};

// Plays "*.*" in dir, leaving each song with N after two seconds. A song is
// playing while the play loop holds its channel records; its name is in the
// panel by then. The next file is loaded without a wait, so a new song shows
// as a new name.
WildcardRun playEveryFile(const fs::path& dir, size_t files) {
    host::SessionOptions options;
    options.machine.rootDirectory = dir.string();
    options.arguments = {"*.*"};
    const uint64_t keys = 2 * files + 4;
    for (uint64_t k = 1; k <= keys; ++k)
        options.keys.push_back({k * SecondsBetweenKeys * pc::ClockRate, 'n', 49});
    options.escClock = (keys + 20) * SecondsBetweenKeys * pc::ClockRate;

    WildcardRun run;
    run.escClock = *options.escClock;
    host::SessionHooks hooks;
    hooks.console = [&run](const std::string& text) { run.console += text; };
    hooks.beforeRun = [&run](maui::Card&) {
        pc::setIdleHook([&run, cells = std::string()]() mutable {
            if (channelStates == nullptr) return;
            const char* now = reinterpret_cast<const char*>(textCell(NameColumn, 3));
            if (cells.compare(0, std::string::npos, now, NameWidth * 2) == 0) return;
            cells.assign(now, NameWidth * 2);
            run.played.push_back(shownFileName());
        });
    };
    hooks.afterRun = [&run](maui::Card&) { run.heapLeft = pc::heapInUse(); };

    run.result = host::runSession(options, hooks);
    pc::setIdleHook(nullptr);
    return run;
}

void expectEveryFilePlayed(const WildcardRun& run, const std::set<std::string>& expected) {
    ASSERT_TRUE(run.result.ran) << run.result.problems;
    EXPECT_EQ(run.result.exitCode, 0) << run.console;
    EXPECT_EQ(run.console.find("Program stopped"), std::string::npos) << run.console;
    EXPECT_EQ(run.console.find("Error!"), std::string::npos) << run.console;
    EXPECT_EQ(run.console.find("skipped"), std::string::npos) << run.console;
    EXPECT_LT(run.result.endClock, run.escClock) << "the run was cut off";
    EXPECT_EQ(run.heapLeft, 0u) << "bytes of the far heap still in use";

    std::set<std::string> seen;
    for (const std::string& name : run.played) seen.insert(lowerCase(name));
    EXPECT_EQ(run.played.size(), expected.size());
    EXPECT_EQ(seen, expected);
}

fs::path freshDirectory(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

TEST(WildcardRun, EveryModuleIsPlayedAndTheHeapEndsEmpty) {
    const std::string& cache = modules::realModuleCache();
    if (cache.empty())
        GTEST_SKIP() << "real modules not available: tools/fetch-modules.sh could not fetch them";

    const fs::path dir = freshDirectory("orlo-wildcard");
    std::set<std::string> expected;
    for (const auto& package : fs::directory_iterator(cache)) {
        if (!package.is_directory()) continue;
        for (const auto& file : fs::directory_iterator(package.path())) {
            const std::string name = file.path().filename().string();
            ASSERT_TRUE(expected.insert(lowerCase(name).substr(0, NameWidth)).second)
                << "two modules shown as " << name;
            fs::copy_file(file.path(), dir / name);
        }
    }
    ASSERT_FALSE(expected.empty()) << "no modules in " << cache;

    const WildcardRun run = playEveryFile(dir, expected.size());
    fs::remove_all(dir);
    expectEveryFilePlayed(run, expected);
}

// ---------------------------------------------------------------- conventions

modules::XmInstrument toneInstrument(const std::string& name) {
    modules::XmInstrument instrument;
    instrument.name = name;
    modules::XmSample sample;
    for (int8_t value : modules::square(64)) sample.values.push_back(value);
    sample.loopType = 1;
    sample.loopLength = 64;
    instrument.samples.push_back(sample);
    return instrument;
}

// One pattern of four channels, a note of instrument 1 on its first row.
modules::XmModule plainXm() {
    modules::XmModule xm;
    xm.orders = {0};
    xm.patterns.emplace_back(16, 4);
    xm.patterns[0].at(0, 0) = {.note = 48, .instrument = 1};
    xm.instruments.push_back(toneInstrument("tone"));
    return xm;
}

// Extended Modules as editors other than the format's own write them, and
// as its own editor leaves out trailing empty patterns.
std::vector<std::pair<std::string, modules::XmModule>> conventionModules() {
    std::vector<std::pair<std::string, modules::XmModule>> files;
    {
        modules::XmModule xm = plainXm();
        xm.orders = {0, 1, 2};
        files.emplace_back("unstored.xm", xm);
    }
    {
        modules::XmModule xm = plainXm();
        xm.instruments.insert(xm.instruments.begin(), modules::XmInstrument{.name = "empty", .headerSize = 29});
        xm.patterns[0].at(0, 0).instrument = 2;
        files.emplace_back("header29.xm", xm);
    }
    {
        modules::XmModule xm = plainXm();
        xm.instruments[0].headerSize = 243;
        files.emplace_back("header243.xm", xm);
    }
    {
        modules::XmModule xm = plainXm();
        xm.channels = 33;
        xm.patterns[0] = modules::XmPattern(64, 33);
        xm.patterns[0].at(0, 32) = {.note = 48, .instrument = 1};
        xm.patterns[0].at(1, 0) = {.note = 50, .instrument = 1};
        files.emplace_back("channels33.xm", xm);
    }
    {
        modules::XmModule xm = plainXm();
        xm.patterns[0] = modules::XmPattern(300, 4);
        xm.patterns[0].at(299, 3) = {.note = 48, .instrument = 1};
        files.emplace_back("rows300.xm", xm);
    }
    {
        modules::XmModule xm = plainXm();
        xm.patterns.resize(257, modules::XmPattern(1, 4));
        files.emplace_back("patterns257.xm", xm);
    }
    for (uint16_t count : {253, 255, 256}) {
        modules::XmModule xm = plainXm();
        xm.instruments.assign(count, toneInstrument("tone"));
        xm.patterns[0].at(1, 0) = {.note = 50, .instrument = 255};
        xm.patterns[0].at(2, 1) = {.note = 52, .instrument = 200, .effect = 9, .parameter = 1};
        files.emplace_back("instruments" + std::to_string(count) + ".xm", xm);
    }
    return files;
}

TEST(WildcardRun, ExtendedModulesOfOtherEditorsArePlayedInTurn) {
    const fs::path dir = freshDirectory("orlo-conventions");
    std::set<std::string> expected;
    const auto files = conventionModules();
    for (const auto& [name, xm] : files) {
        modules::writeModuleFile((dir / name).string(), modules::buildXm(xm));
        expected.insert(name);
    }
    const WildcardRun run = playEveryFile(dir, files.size());
    fs::remove_all(dir);
    expectEveryFilePlayed(run, expected);
}

// A file that ends inside its last instrument header plays what it holds,
// and the run goes on to the files after it.
TEST(WildcardRun, AFileCutInsideItsLastInstrumentHeaderDoesNotEndTheRun) {
    const fs::path dir = freshDirectory("orlo-cut");
    modules::XmModule xm = plainXm();
    xm.instruments.push_back(toneInstrument("cut"));
    modules::Bytes cut = modules::buildXm(xm);
    // The second instrument's header (263 bytes), sample header (40) and
    // data (64) end the file; it ends 100 bytes into that header.
    cut.resize(cut.size() - 64 - 40 - 263 + 100);
    modules::writeModuleFile((dir / "a-cut.xm").string(), cut);
    modules::writeModuleFile((dir / "b-after.xm").string(), modules::buildXm(plainXm()));
    const WildcardRun run = playEveryFile(dir, 2);
    fs::remove_all(dir);
    expectEveryFilePlayed(run, {"a-cut.xm", "b-after.xm"});
}

// A song whose order list names a pattern that the file leaves out plays 64
// empty rows there and then ends, without a restart position, by itself.
TEST(WildcardRun, AnUnstoredPatternPlaysAsSixtyFourEmptyRows) {
    const fs::path dir = freshDirectory("orlo-unstored");
    modules::XmModule xm = plainXm();
    xm.orders = {0, 1};
    xm.restartPosition = 0xFFFF;
    modules::writeModuleFile((dir / "unstored.xm").string(), modules::buildXm(xm));

    host::SessionOptions options;
    options.machine.rootDirectory = dir.string();
    options.arguments = {"unstored.xm"};
    options.escClock = 60 * pc::ClockRate;
    std::string console;
    host::SessionHooks hooks;
    hooks.console = [&console](const std::string& text) { console += text; };
    const host::SessionResult result = host::runSession(options, hooks);
    fs::remove_all(dir);

    ASSERT_TRUE(result.ran) << result.problems;
    EXPECT_EQ(result.exitCode, 0) << console;
    EXPECT_EQ(console.find("Error!"), std::string::npos) << console;
    // 16 + 64 rows of 6 ticks at 125 BPM: 477 timer interrupts a tick, the
    // timer at 1,193,182 / 50 Hz.
    const double songSeconds = (16 + 64) * 6 * 477 / (1193182.0 / 50);
    const double endSeconds = double(result.endClock) / double(pc::ClockRate);
    EXPECT_GT(endSeconds, songSeconds);
    EXPECT_LT(endSeconds, songSeconds + 1.0) << "the song ends by itself after its last row";
}

}  // namespace
