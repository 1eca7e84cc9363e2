// A fresh virtual PC with the virtual card plugged in, the program's globals
// at their load values, the card's port accesses traced, and helpers to read
// back what the card received and what the program printed when it stopped.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "card/card.h"
#include "driver/driver.h"
#include "maui/inspect.h"
#include "maui/maui.h"
#include "support/card_trace.h"
#include "support/machine_fixture.h"
#include "support/abort_text.h"

class CardProtocolTest : public MachineTest {
protected:
    static constexpr uint16_t DefaultBase = 0x330;

    void SetUp() override {
        MachineTest::SetUp();
        resetProgramState();
        plug(maui::Settings{});
    }

    void TearDown() override {
        unplug();
        MachineTest::TearDown();
    }

    // Replaces the card by one with these settings; the program is told the
    // card's base as detection would have found it.
    void plug(const maui::Settings& settings) {
        unplug();
        card_ = std::make_unique<maui::Card>(settings);
        trace_.str("");
        card_->setTrace(&trace_);
        cardInfo.PortBase = settings.base;
    }

    void plugWithFaults(std::initializer_list<const char*> faults) {
        maui::Settings settings;
        for (const char* fault : faults) settings.faults.push_back(fault);
        plug(settings);
    }

    void unplug() {
        if (card_) card_->setTrace(nullptr);
        card_.reset();
    }

    maui::Card& card() { return *card_; }
    const maui::CardView& view() { return maui::inspect(*card_); }

    // The traced accesses (status reads are not traced) since the last look.
    std::vector<PortAccess> takeTrace() {
        std::vector<PortAccess> accesses = parseCardTrace(trace_.str());
        trace_.str("");
        return accesses;
    }

    // The program stopped through the abort path with this message.
    void expectAbort(int exitCode, const std::string& message, int number, bool fatal) {
        EXPECT_EQ(exitCode, 1);
        const std::string lines = abortLines(message, number, fatal);
        EXPECT_EQ(console().substr(0, lines.size()), lines);
    }

private:
    std::unique_ptr<maui::Card> card_;
    std::stringstream trace_;
};
