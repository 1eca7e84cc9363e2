// Runs the whole program on the fixture's machine with the virtual card,
// and reads back what reached the card's host port.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "maui/maui.h"
#include "support/machine_fixture.h"

class PlayerRunTest : public MachineTest {
protected:
    void TearDown() override;

    // orloMain with the program name and these arguments; the exit code,
    // whether the program returned it or called programExit. A card with
    // present = false leaves the bus empty.
    int runPlayer(const std::vector<std::string>& arguments, maui::Settings card = {});

    // The argument buffers as the program left them.
    std::vector<std::string> argumentsAfter;

    // Host commands written to the card, each its command byte and data bytes.
    std::vector<std::vector<uint8_t>> hostCommands() const;
    // The frame counts of the sample headers for the first instrument (card
    // sample 8), one per file that reached the download, in the order sent.
    std::vector<uint32_t> firstSampleFrames() const;

    std::unique_ptr<maui::Card> card;
    std::ostringstream trace;
};

// An Extended Module that the loader refuses (a pattern packing type of 1).
std::vector<uint8_t> refusedXm();
// A playable Extended Module with one instrument of sampleBytes bytes and
// one pattern of the given rows (a row lasts 120 ms).
std::vector<uint8_t> shortXm(uint32_t sampleBytes, uint16_t rows = 1);
