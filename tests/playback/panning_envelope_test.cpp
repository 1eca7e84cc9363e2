// The panning envelope in the enhanced mode, by the pan controllers sent.
// XM rule: final pan = pan + (value - 32) x (128 - |pan - 128|) / 32 for an
// envelope value 0..64 and a pan 0..255; the controller value is the pan
// modes' level for that pan (panLevels at pan x 100 / 1417).
#include <string>
#include <vector>

#include "enhanced_fixture.h"

namespace {

using namespace enhanced;

struct PanCase {
    std::string name;
    uint8_t samplePan;
    bool panSelect;  // an XM song: "normal" with it, "static" without
    bool enhancedMode;
    std::vector<uint8_t> pans;  // controller 10 values on channel 0, in order
};

class PanningEnvelope : public EnhancedTest {};

TEST_F(PanningEnvelope, MovesThePanTickByTick) {
    // Envelope values 0, 16, 32, 48, 64 on ticks 0 to 4, then 64.
    const modules::XmEnvelope envelope{{{0, 0}, {4, 64}}, {}, 0, 0, 0, 1};
    const std::vector<PanCase> cases = {
        // Pans 0, 64, 128, 192, 255 (256 clamped): levels 0, 4, 9, 13, 17.
        // The pan goes out at the end of each tick; the program change at
        // the start of tick 1 sends the sample's (enveloped) pan once more.
        {"centred sample", 128, true, true, {127, 127, 99, 58, 30, 0}},
        // Pans 0, 32, 64, 96, 128: levels 0, 2, 4, 6, 9.
        {"sample left of centre", 64, true, true, {127, 127, 113, 99, 85, 58}},
        {"a fixed pan mode ignores it", 128, false, true, {}},
        {"without the mode only the sample's pan", 128, true, false, {58}},
    };
    for (const PanCase& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerFlags = uint8_t(c.panSelect ? PlayerFlags | PanSelect : PlayerFlags & ~PanSelect);
        modules::XmInstrument ins = instrument({tone(64, c.samplePan)});
        ins.panningEnvelope = envelope;
        modules::XmModule xm = song({ins});
        xm.patterns[0].at(0, 0) = modules::XmCell{.note = 48, .instrument = 1};
        startEnhanced(xm, c.enhancedMode);
        std::vector<uint8_t> pans;
        for (int k = 0; k < 8; ++k) {
            tick();
            for (const CardMessage& m : controllers(take(), 10))
                if (m.bytes[0] == 0xB0) pans.push_back(m.bytes[2]);
        }
        EXPECT_EQ(pans, c.pans);
        finishSong();
    }
}

// Effect 8 and the volume column set the pan the envelope moves from.
TEST_F(PanningEnvelope, SetPanningGivesItsCentre) {
    PlayerFlags = uint8_t(PlayerFlags | PanSelect);
    modules::XmInstrument ins = instrument();
    // Held at 48 by the sustain point: pan + 16 x (room) / 32.
    ins.panningEnvelope = modules::XmEnvelope{{{0, 48}}, {}, 0, 0, 0, 1 | 2};
    modules::XmModule xm = song({ins});
    xm.patterns[0].at(0, 0) = modules::XmCell{.note = 48, .instrument = 1};
    xm.patterns[0].at(1, 0) = modules::XmCell{.effect = 8, .parameter = 64};  // 64 + 16 x 64 / 32 = 96: level 6
    xm.patterns[0].at(2, 0) = modules::XmCell{.volume = 0xCF};  // 15 x 17 = 255, room 1: 255, level 17
    xm.patterns[0].at(3, 0) = modules::XmCell{.volume = 0xC0};  // 0, room 0: level 0
    startEnhanced(xm);
    std::vector<uint8_t> pans;
    for (int k = 0; k < 24; ++k) {
        tick();
        for (const CardMessage& m : controllers(take(), 10))
            if (m.bytes[0] == 0xB0) pans.push_back(m.bytes[2]);
    }
    // Row 0: 128 + 16 x 128 / 32 = 192, level 13 (30), and again with the
    // program change.
    EXPECT_EQ(pans, (std::vector<uint8_t>{30, 30, 85, 0, 127}));
}

// Effect L moves the panning envelope only where the instrument's volume
// envelope has its sustain flag set, on or not: the format's own tracker
// tests that flag for both envelopes. Envelope 0 to 64 over ticks 0 to 8
// from a centred sample: pan 32 x tick, level at pan x 100 / 1417.
TEST_F(PanningEnvelope, EffectLMovesItWhereTheVolumeEnvelopeHasASustainFlag) {
    const struct {
        std::string name;
        uint8_t volumeType;
        std::vector<uint8_t> pans;  // sent on ticks 6 and 7, after L01 on tick 6
    } cases[] = {
        // Ticks 1 and 2 of the envelope: pans 32 and 64, levels 2 and 4.
        {"volume envelope with a sustain point", 1 | 2, {113, 99}},
        {"volume envelope off, its sustain flag set", 2, {113, 99}},
        // Ticks 6 and 7 as before: pans 192 and 224, levels 13 and 15.
        {"volume envelope without a sustain point", 1, {30, 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerFlags = uint8_t(PlayerFlags | PanSelect);
        modules::XmInstrument ins = instrument();
        ins.volumeEnvelope = modules::XmEnvelope{{{0, 64}}, {}, 0, 0, 0, c.volumeType};
        ins.panningEnvelope = modules::XmEnvelope{{{0, 0}, {8, 64}}, {}, 0, 0, 0, 1};
        modules::XmModule xm = song({ins});
        xm.patterns[0].at(0, 0) = modules::XmCell{.note = 48, .instrument = 1};
        xm.patterns[0].at(1, 0) = modules::XmCell{.effect = 21, .parameter = 1};
        startEnhanced(xm);
        std::vector<uint8_t> pans;
        for (int k = 1; k <= 8; ++k) {
            tick();
            for (const CardMessage& m : controllers(take(), 10))
                if (m.bytes[0] == 0xB0 && k >= 7) pans.push_back(m.bytes[2]);
        }
        EXPECT_EQ(pans, c.pans);
        finishSong();
    }
}

}  // namespace
