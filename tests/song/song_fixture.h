// A fresh machine with the virtual card where detection would find it, the
// program's globals at their load values, and helpers to put a built module
// into the machine's directory and look at the screen and the card.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "card/card.h"
#include "driver/driver.h"
#include "maui/inspect.h"
#include "maui/maui.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "song/song.h"
#include "support/machine_fixture.h"
#include "support/modules.h"
#include "support/screen_cells.h"

class SongTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        resetProgramState();
        card_ = std::make_unique<maui::Card>(maui::Settings{});
        cardInfo.PortBase = 0x330;
        cardInfo.freeMemory = 8u << 20;
        cardInfo.usedMemory = 0;
    }

    void TearDown() override {
        card_.reset();
        MachineTest::TearDown();
    }

    // Writes the module under name and returns the name the program opens.
    std::string put(const modules::Bytes& bytes, const std::string& name) {
        writeFile(name, bytes);
        return name;
    }

    uint16_t loadMod(const modules::ModModule& module, uint16_t channels = 4) {
        std::string name = put(modules::buildMod(module), "SONG.MOD");
        return loadModFile(name.c_str(), channels);
    }

    uint16_t loadXm(const modules::XmModule& module) {
        std::string name = put(modules::buildXm(module), "SONG.XM");
        return loadXmFile(name.c_str());
    }

    // What loading a file that should end the program gave: the exit code
    // and what the program printed on the way out.
    struct Outcome {
        int exitCode;
        std::string printed;
    };
    Outcome loadXmExpectingExit(const modules::Bytes& bytes) {
        std::string name = put(bytes, "BAD.XM");
        size_t before = console().size();
        int code = run([&] { loadXmFile(name.c_str()); });
        // The abort leaves the model as it was; the next case starts afresh.
        resetProgramState();
        cardInfo.PortBase = 0x330;
        cardInfo.freeMemory = 8u << 20;
        return {code, console().substr(before)};
    }

    static uint8_t character(uint8_t column, uint8_t row) { return charAt(column, row); }

    static std::string screenText(uint8_t column, uint8_t row, uint8_t count) { return textAt(column, row, count); }

    const maui::CardView& cardView() const { return maui::inspect(*card_); }

    // The data a card sample received, its zero padding left off.
    std::vector<uint8_t> cardData(uint16_t cardSample, uint32_t length) const {
        const auto& data = cardView().samples[cardSample].data;
        return std::vector<uint8_t>(data.begin(), data.begin() + std::min<size_t>(length, data.size()));
    }

private:
    std::unique_ptr<maui::Card> card_;
};

// A field of a packed song record by value: the test macros take references,
// which a packed field cannot give.
template <typename T>
T copyOf(T value) {
    return value;
}

// Bytes of signed 8-bit sample values as a file holds them.
inline std::vector<uint8_t> asBytes(const std::vector<int8_t>& values) {
    return std::vector<uint8_t>(values.begin(), values.end());
}
