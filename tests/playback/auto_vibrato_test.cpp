// Auto-vibrato in the enhanced mode, by the pitch bends sent tick by tick.
// XM rule: the phase (0..255) advances by the rate each tick, before use;
// the amplitude grows by depth x 256 / sweep per tick up to depth x 256;
// at full depth d the pitch swings d / 64 of a semitone either way, and a
// semitone is 8192 / 15 bend units, so d = 15 peaks at 128 units.
#include <string>
#include <vector>

#include "enhanced_fixture.h"

namespace {

using namespace enhanced;

struct VibratoCase {
    std::string name;
    uint8_t type, sweep, depth, rate;
    std::vector<int> offsets;  // bend from the note's own, decided on ticks 0, 1, 2, ...
    bool enhancedMode = true;
};

class AutoVibrato : public EnhancedTest {};

TEST_F(AutoVibrato, BendsTickByTick) {
    const std::vector<VibratoCase> cases = {
        // Phases 64, 128, 192, 0, 64: up, down, down, up, up; 8 x 128 / 15 = 68.27.
        {"square", 1, 0, 8, 64, {68, -68, -68, 68, 68}},
        // Phases 32, 64, ... 192: 128 x sin(45 degrees) = 90.5.
        {"sine", 0, 0, 15, 32, {90, 128, 90, 0, -90, -128}},
        // Ramps run through 0 at phase 0 and jump at phase 128, where both
        // stand at the top: phase 64 half down (or up), 192 the mirror.
        {"ramp", 2, 0, 8, 64, {-34, 68, 34, 0}},
        {"ramp the other way", 3, 0, 8, 64, {34, 68, -34, 0}},
        // Amplitude 1/4, 2/4, 3/4, 4/4 of the depth, then held.
        {"sweep to the depth", 1, 4, 8, 128, {-17, 34, -51, 68, -68, 68}},
        {"depth 0 does nothing", 1, 0, 0, 64, {0, 0, 0}},
        {"without the mode nothing", 1, 0, 8, 64, {0, 0, 0}, false},
    };
    for (const VibratoCase& c : cases) {
        SCOPED_TRACE(c.name);
        modules::XmInstrument ins = instrument();
        ins.vibratoType = c.type;
        ins.vibratoSweep = c.sweep;
        ins.vibratoDepth = c.depth;
        ins.vibratoRate = c.rate;
        modules::XmModule xm = song({ins});
        xm.patterns[0].at(0, 0) = modules::XmCell{.note = 48, .instrument = 1};
        startEnhanced(xm, c.enhancedMode);
        const std::vector<TickMessages> sent = run(unsigned(c.offsets.size()));
        int last = -1;
        for (size_t k = 0; k < c.offsets.size(); ++k) {
            const int bend = noteBend(c.enhancedMode) + c.offsets[k];
            EXPECT_EQ(sent[k].bends, bend == last ? std::vector<int>{} : std::vector<int>{bend}) << "tick " << k;
            last = bend;
        }
        finishSong();
    }
}

// The swing adds to the bend of the note and its effects, and the clamp
// still holds at the top of the range.
TEST_F(AutoVibrato, AddsToTheNotesBend) {
    modules::XmInstrument ins = instrument();
    ins.vibratoType = 1;
    ins.vibratoDepth = 15;
    ins.vibratoRate = 128;
    modules::XmModule xm = song({ins});
    xm.patterns[0].at(0, 0) = modules::XmCell{.note = 48, .instrument = 1, .effect = 1, .parameter = 0xFF};
    startEnhanced(xm);
    const std::vector<TickMessages> sent = run(6);
    // Tick 0: phase 128, the swing down by 128 from the note's own.
    EXPECT_EQ(sent[0].bends, std::vector<int>{noteBend() - 128});
    // Portamento up by 255 period units a tick from period 428 runs far past
    // the top: the bend stays clamped at 16383 whatever the swing.
    EXPECT_EQ(sent[5].bends, std::vector<int>{});
    EXPECT_EQ(channel(0).sentBend, 16383);
}

// A channel that no cell has given an instrument plays none's vibrato, even
// where instrument 127 (which "none" resembles with the offset mark) has one.
TEST_F(AutoVibrato, NoneForAChannelWithoutAnInstrument) {
    std::vector<modules::XmInstrument> instruments(127, instrument());
    instruments[126].vibratoType = 1;
    instruments[126].vibratoDepth = 15;
    instruments[126].vibratoRate = 64;
    modules::XmModule xm = song(instruments);
    xm.patterns[0].at(0, 0) = modules::XmCell{.note = 48};
    xm.patterns[0].at(0, 1) = modules::XmCell{.note = 48, .instrument = 127};
    startEnhanced(xm);
    const std::vector<TickMessages> alone = run(4, 0);
    EXPECT_EQ(alone[0].bends, std::vector<int>{noteBend()});
    for (size_t k = 1; k < alone.size(); ++k) EXPECT_TRUE(alone[k].bends.empty()) << k;
    // The channel that names instrument 127 swings: the last bend sent is
    // tick 3's, at phase 4 x 64 = 0, the square's upper half: up by 128.
    EXPECT_EQ(channel(1).sentBend, noteBend() + 128);
}

}  // namespace
