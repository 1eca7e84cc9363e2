// One run over every cached real module with the wildcard argument: each
// file is loaded, starts playing and is left with N, and when the run ends
// the far heap holds nothing. Built with the sanitizers, LeakSanitizer also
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

namespace fs = std::filesystem;

namespace {

std::string lowerCase(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The file name field of the song panel: columns 9 to 29 of page row 3.
constexpr unsigned NameColumn = 9;
constexpr unsigned NameWidth = 21;

const uint8_t* nameCells() { return textMemory() + 3 * 160 + NameColumn * 2; }

std::string shownFileName() {
    std::string name;
    for (unsigned i = 0; i < NameWidth; ++i) name += char(nameCells()[i * 2]);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    return name;
}

constexpr uint64_t SecondsBetweenKeys = 2;

TEST(WildcardRun, EveryModuleIsPlayedAndTheHeapEndsEmpty) {
    const std::string& cache = modules::realModuleCache();
    if (cache.empty())
        GTEST_SKIP() << "real modules not available: tools/fetch-modules.sh could not fetch them";

    const fs::path dir = fs::temp_directory_path() / ("orlo-wildcard-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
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

    host::SessionOptions options;
    options.machine.rootDirectory = dir.string();
    options.arguments = {"*.*"};
    const uint64_t keys = 2 * expected.size() + 4;
    for (uint64_t k = 1; k <= keys; ++k)
        options.keys.push_back({k * SecondsBetweenKeys * pc::ClockRate, 'n', 49});
    options.escClock = (keys + 20) * SecondsBetweenKeys * pc::ClockRate;

    // A song is playing while the play loop holds its channel records; its
    // name is in the panel by then. The next file is loaded without a wait,
    // so a new song shows as a new name.
    std::vector<std::string> played;
    std::string console;
    uint32_t heapLeft = UINT32_MAX;  // stays so if the run never ends
    host::SessionHooks hooks;
    hooks.console = [&console](const std::string& text) { console += text; };
    hooks.beforeRun = [&played](maui::Card&) {
        pc::setIdleHook([&played, cells = std::string()]() mutable {
            if (channelStates == nullptr) return;
            const char* now = reinterpret_cast<const char*>(nameCells());
            if (cells.compare(0, std::string::npos, now, NameWidth * 2) == 0) return;
            cells.assign(now, NameWidth * 2);
            played.push_back(shownFileName());
        });
    };
    hooks.afterRun = [&heapLeft](maui::Card&) { heapLeft = pc::heapInUse(); };

    const host::SessionResult result = host::runSession(options, hooks);
    pc::setIdleHook(nullptr);
    fs::remove_all(dir);

    ASSERT_TRUE(result.ran) << result.problems;
    EXPECT_EQ(result.exitCode, 0) << console;
    EXPECT_EQ(console.find("Program stopped"), std::string::npos) << console;
    EXPECT_EQ(console.find("Error!"), std::string::npos) << console;
    EXPECT_LT(result.endClock, *options.escClock) << "the run was cut off";
    EXPECT_EQ(heapLeft, 0u) << "bytes of the far heap still in use";

    std::set<std::string> seen;
    for (const std::string& name : played) seen.insert(lowerCase(name));
    EXPECT_EQ(played.size(), expected.size());
    EXPECT_EQ(seen, expected);
}

}  // namespace
