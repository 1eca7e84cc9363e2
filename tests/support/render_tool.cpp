/*
 * Runs a command-line tool through the shell in a temporary directory and hands back its exit code
 * and captured output. openFolder sets the tool path and directory that the other methods rely on.
 * render removes only its two capture files, so whatever the tool wrote stays readable until
 * TearDown deletes the directory.
 */
#include "support/render_tool.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/shell.h"

namespace fs = std::filesystem;

void RenderToolFixture::openFolder() {
    const char* tool = std::getenv("ORLO_RENDER");
    if (tool == nullptr || !fs::exists(tool)) GTEST_SKIP() << "ORLO_RENDER is not set";
    tool_ = tool;
    std::string pattern = (fs::temp_directory_path() / (prefix_ + "-XXXXXX")).string();
    // mkdtemp writes the final name into pattern, which is why dir_ is taken from it afterwards. A
    // skip or failure leaves dir_ empty.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
}

void RenderToolFixture::TearDown() {
    std::error_code error;
    if (!dir_.empty()) fs::remove_all(dir_, error);
}

ToolRun RenderToolFixture::render(const std::vector<std::string>& arguments, const RenderWay& way) {
    // way.before stays unquoted so that the shell interprets it, while the directory, tool and
    // arguments are each quoted as single words.
    std::string command = "cd " + shellQuoted(dir_) + " && " + way.before + shellQuoted(tool_);
    for (const std::string& a : arguments) command += " " + shellQuoted(a);
    if (way.inputFromNull) command += " </dev/null";
    command += way.outputKept ? " >.out" : " >/dev/null";
    command += " 2>.err";
    // Quoting the whole line again hands it to the inner sh as one argument, with its own quotes
    // intact.
    const int status = std::system((way.ownShell ? "sh -c " + shellQuoted(command) : command).c_str());
    ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, way.outputKept ? read(".out") : "", read(".err")};
    std::error_code error;
    fs::remove(path(".out"), error);
    fs::remove(path(".err"), error);
    return run;
}

std::string RenderToolFixture::read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void RenderToolFixture::write(const std::string& name, const modules::Bytes& bytes) const {
    modules::writeModuleFile(path(name), bytes);
}

std::string RenderToolFixture::lineStarting(const std::string& name, const std::string& start) const {
    std::ifstream in(path(name));
    std::string line;
    // rfind with position 0 tests only the beginning of the line, so a match further in does not
    // count.
    while (std::getline(in, line))
        if (line.rfind(start, 0) == 0) return line;
    return "";
}

modules::Bytes sustainedXm() {
    modules::XmModule xm;
    xm.channels = 2;
    xm.orders = {0};
    xm.patterns.emplace_back(64, 2);
    xm.patterns[0].at(0, 0) = modules::XmCell{.note = 48, .instrument = 1};
    modules::XmInstrument instrument;
    modules::XmSample sample;
    sample.values = std::vector<int16_t>(64, 40);
    instrument.samples.push_back(sample);
    xm.instruments.push_back(instrument);
    return modules::buildXm(xm);
}
