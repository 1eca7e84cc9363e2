// A fresh virtual PC for every test: its own temporary root directory and
// its console output captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pc/machine.h"

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Powers on again with other settings; the root directory and the
    // console capture stay.
    void restart(pc::Settings settings);

    // Everything the program printed since power on.
    const std::string& console() const { return console_; }

    // Writes a host file under the root directory (parent folders created).
    void writeFile(const std::string& name, const std::string& bytes);
    void writeFile(const std::string& name, const std::vector<uint8_t>& bytes);
    // The host path of a name under the root directory.
    std::string path(const std::string& name) const;

    // Calls fn on the machine: the code it passed to programExit, or -1 when
    // it returned normally.
    int run(const std::function<void()>& fn);

private:
    std::string root_;
    std::string console_;
};
