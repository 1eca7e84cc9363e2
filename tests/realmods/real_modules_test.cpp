// Plays every MOD and XM file of some Debian game-data packages to its end in
// virtual time. The files are fetched into a cache outside the repository by
// tools/fetch-modules.sh; without them the tests are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "support/module_cache.h"
#include "support/shell.h"

namespace fs = std::filesystem;

namespace {

struct RunResult {
    // Stays -1 when the shell could not be started or the child was killed by a signal, so the
    // check for exit code 0 fails in both cases.
    int exitCode = -1;
    std::string output;
};

// Runs the command through the shell and reads its output until end of file before pclose collects
// the status, so a long output cannot block the child on a full pipe.
RunResult runCommand(const std::string& command) {
    RunResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    int status = pclose(pipe);
    // WEXITSTATUS only has a meaning after a normal exit.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A run longer than this is taken as one that never ends by itself.
constexpr int LimitSeconds = 1800;

struct Outcome {
    std::string file;
    RunResult run;
    bool endedByItself;
};

Outcome playToEnd(const fs::path& file, const fs::path& scratch) {
    const char* render = std::getenv("ORLO_RENDER");
    // The snapshot is asked for at second 1799 of 1800, so the file exists only if the run got
    // that far. A run that fails early leaves none either, which is why the exit code is checked
    // separately.
    fs::path snap = scratch / (file.filename().string() + ".late");
    std::string command = shellQuoted(render) + " --seconds " + std::to_string(LimitSeconds) +
                          " --snap " + std::to_string(LimitSeconds - 1) + ":" + shellQuoted(snap.string()) +
                          " -- " + shellQuoted(file.string());
    Outcome outcome{file.filename().string(), runCommand(command), false};
    outcome.endedByItself = !fs::exists(snap);
    return outcome;
}

void playPackage(const std::string& package) {
    // GTEST_SKIP returns from this function, so playToEnd never sees a null ORLO_RENDER.
    if (!std::getenv("ORLO_RENDER")) GTEST_SKIP() << "ORLO_RENDER is not set";
    if (modules::realModuleCache().empty())
        GTEST_SKIP() << "real modules not available: tools/fetch-modules.sh could not fetch them";
    fs::path dir = fs::path(modules::realModuleCache()) / package;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
    // Directory order is unspecified; sorting keeps the order of the reports stable.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << "no modules in " << dir;

    fs::path scratch = fs::temp_directory_path() / ("orlo-realmods-" + package + "-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    // hardware_concurrency may return 0, and a step of 0 would keep the batch loop from advancing.
    // With 8 threads, 4 files play at a time.
    unsigned parallel = std::max(1u, std::thread::hardware_concurrency() / 2);
    std::vector<Outcome> outcomes;
    for (size_t first = 0; first < files.size(); first += parallel) {
        std::vector<std::future<Outcome>> running;
        for (size_t i = first; i < std::min(files.size(), first + parallel); ++i)
            running.push_back(std::async(std::launch::async, playToEnd, files[i], scratch));
        // Waits for the whole batch and keeps the outcomes in file order.
        for (auto& r : running) outcomes.push_back(r.get());
    }
    fs::remove_all(scratch);

    // Checked only after every run is over, so one bad module does not keep the others from being
    // reported.
    for (const Outcome& o : outcomes) {
        SCOPED_TRACE(o.file);
        EXPECT_EQ(o.run.exitCode, 0) << o.run.output;
        EXPECT_EQ(o.run.output.find("Program stopped"), std::string::npos) << o.run.output;
        EXPECT_EQ(o.run.output.find("Error!"), std::string::npos) << o.run.output;
        EXPECT_TRUE(o.endedByItself) << "still playing after " << LimitSeconds << " s";
    }
}

}  // namespace

TEST(RealModules, IronseedData) { playPackage("ironseed-data"); }
TEST(RealModules, TecnoballzData) { playPackage("tecnoballz-data"); }
TEST(RealModules, HeroesSoundTracks) { playPackage("heroes-sound-tracks"); }
TEST(RealModules, BombercloneData) { playPackage("bomberclone-data"); }
TEST(RealModules, FreedroidData) { playPackage("freedroid-data"); }
