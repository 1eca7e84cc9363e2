/*
 * Gives each test a temporary directory and a freshly powered virtual PC whose console text is
 * collected in a string. SetUp must store root_ before it calls restart, which copies it into the
 * settings.
 */
#include "support/machine_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

void MachineTest::SetUp() {
    // mkdtemp replaces the X characters in place, so afterwards this string holds the real
    // directory name.
    std::string pattern = (fs::temp_directory_path() / "orlo-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    restart(pc::Settings{});
}

void MachineTest::TearDown() {
    // A machine left behind must not write into this test's captured text.
    pc::powerOn(pc::Settings{});
    // With an error code, remove_all reports a failed deletion there instead of throwing out of
    // TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void MachineTest::restart(pc::Settings settings) {
    settings.rootDirectory = root_;
    pc::powerOn(settings);
    console_.clear();
    pc::setConsoleSink([this](const std::string& text) { console_ += text; });
}

void MachineTest::writeFile(const std::string& name, const std::string& bytes) {
    const fs::path file = fs::path(root_) / name;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << file;
}

void MachineTest::writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    writeFile(name, std::string(bytes.begin(), bytes.end()));
}

std::string MachineTest::path(const std::string& name) const {
    return (fs::path(root_) / name).string();
}

int MachineTest::run(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const pc::ProgramExit& exit) {
        return exit.code;
    }
    return -1;
}
