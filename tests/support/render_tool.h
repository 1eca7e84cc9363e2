// orlo-render run as a user runs it: the built command (ORLO_RENDER) as a
// subprocess through /bin/sh, in a fresh directory of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/modules.h"

struct ToolRun {
    int code;  // the exit status; -1 when the command did not exit
    std::string out, err;

    bool exited() const { return code >= 0; }
};

// How render() starts the command; the default is the plain command line
// with its standard output and error kept.
struct RenderWay {
    // Shell text put right ahead of the command: "timeout 20 ", "ulimit -f 100; ",
    // "env NAME=VALUE ".
    std::string before{};
    // The line run by a `sh -c` of its own under the shell std::system
    // starts, as the tests that set limits in before have it run.
    bool ownShell = false;
    bool inputFromNull = false;
    bool outputKept = true;  // false: standard output to /dev/null
};

// A two-channel XM whose first row starts a note of a short steady sample:
// a song that is playing when its snapshots are taken.
modules::Bytes sustainedXm();

class RenderToolFixture : public ::testing::Test {
protected:
    // prefix begins the directory's name, which tells whose it is.
    explicit RenderToolFixture(std::string prefix = "orlo-render") : prefix_(std::move(prefix)) {}

    void SetUp() override { openFolder(); }
    void TearDown() override;

    // Makes the directory; skips the test when ORLO_RENDER does not name the
    // command. ready() says whether it did.
    void openFolder();
    bool ready() const { return !dir_.empty(); }

    // The command with these arguments, run in the directory; its standard
    // output and error are read from .out and .err there, which are removed.
    ToolRun render(const std::vector<std::string>& arguments, const RenderWay& way = {});

    // A file of the directory, by its name there ("" when it cannot be read).
    std::string read(const std::string& name) const;
    void write(const std::string& name, const modules::Bytes& bytes) const;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // The first line of a text file of the directory that starts with start;
    // "" when none does.
    std::string lineStarting(const std::string& name, const std::string& start) const;

    std::string tool_, dir_;

private:
    std::string prefix_;
};
