/*
 * Runs orloMain on the emulated PC with a new virtual card per run, then decodes the card trace on
 * request. runPlayer must come first: it fills the trace that hostCommands parses, and
 * firstSampleFrames filters those commands. The two free functions build module files in memory as
 * input for such runs.
 */
#include "player_run.h"

#include "driver/driver.h"
#include "pc/machine.h"
#include "support/card_trace.h"
#include "support/modules.h"

void PlayerRunTest::TearDown() {
    card.reset();
    MachineTest::TearDown();
}

int PlayerRunTest::runPlayer(const std::vector<std::string>& arguments, maui::Settings cardSettings) {
    card = std::make_unique<maui::Card>(cardSettings);
    // Without this, a second run in one test would also report the first run's commands.
    trace.str("");
    card->setTrace(&trace);

    std::vector<std::vector<char>> buffers;
    buffers.push_back({'O', 'R', 'L', 'O', '\0'});
    for (const std::string& a : arguments) {
        buffers.emplace_back(a.begin(), a.end());
        buffers.back().push_back('\0');
    }
    // Pointers are taken only now, since appending a terminator can move a buffer's storage.
    std::vector<char*> argv;
    for (auto& b : buffers) argv.push_back(b.data());
    argv.push_back(nullptr);

    // A run that would go on for ever ends like one where Esc was pressed.
    pc::at(30ull * pc::ClockRate, [] { pc::pushKey(27, 1); });
    resetProgramState();
    int returned = -1;
    const int exited = run([&] { returned = orloMain(int(buffers.size()), argv.data()); });
    argumentsAfter.clear();
    // Index 0 is the program name; each copy stops at the first NUL the program left.
    for (size_t i = 1; i < buffers.size(); ++i) argumentsAfter.emplace_back(buffers[i].data());
    // If orloMain never returns and run gives a negative value, the result is -1.
    return exited >= 0 ? exited : returned;
}

std::vector<std::vector<uint8_t>> PlayerRunTest::hostCommands() const {
    std::vector<std::vector<uint8_t>> commands;
    for (const CardMessage& m : cardMessages(parseCardTrace(trace.str()))) {
        if (m.host) commands.push_back(m.bytes);
    }
    return commands;
}

std::vector<uint32_t> PlayerRunTest::firstSampleFrames() const {
    std::vector<uint32_t> frames;
    for (const auto& c : hostCommands()) {
        // SampleHeaderWrite: sample number (2 groups), then the frame count (4 groups).
        if (c.size() < 7 || c[0] != 0x80) continue;
        if ((c[1] | (c[2] << 7)) != 8) continue;
        // Seven bits per group, lowest first: groups 0, 2, 0, 0 give 2 << 7 = 256 frames.
        frames.push_back(uint32_t(c[3]) | uint32_t(c[4]) << 7 | uint32_t(c[5]) << 14 |
                         uint32_t(c[6]) << 21);
    }
    return frames;
}

// rows must be at least 1, because the note goes into row 0.
std::vector<uint8_t> shortXm(uint32_t sampleBytes, uint16_t rows) {
    modules::XmModule xm;
    xm.restartPosition = 0xFFFF;  // the song ends after its pattern
    xm.orders = {0};
    xm.patterns.emplace_back(rows, 4);
    xm.patterns[0].at(0, 0) = modules::XmCell{.note = 48, .instrument = 1};
    modules::XmInstrument instrument;
    instrument.name = "tone";
    modules::XmSample sample;
    for (uint32_t i = 0; i < sampleBytes; ++i) sample.values.push_back(int16_t(i % 2 ? 90 : -90));
    instrument.samples.push_back(sample);
    xm.instruments.push_back(instrument);
    return modules::buildXm(xm);
}

std::vector<uint8_t> refusedXm() {
    modules::XmModule xm;
    xm.orders = {0};
    xm.patterns.emplace_back(1, 4);
    xm.patterns[0].packingType = 1;
    return modules::buildXm(xm);
}
