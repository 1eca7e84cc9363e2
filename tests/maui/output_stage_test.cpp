// The card's output options: stereo width and gain on the mix before the
// conversion to 16 bits, and the nearest-frame interpolation.
#include <algorithm>
#include <cmath>

#include "support/virtual_card_fixture.h"

namespace {

constexpr uint32_t SineFrames = 20000;

SampleSpec loopedWhole(uint16_t number, uint32_t frames, int32_t pitchOffset) {
    SampleSpec s;
    s.number = number;
    s.frames = frames;
    s.loopStart = 0;
    s.loopEnd = frames * 16;
    s.end = (frames - 1) * 16;
    s.pitchOffset = pitchOffset;
    s.flags = maui::FlagLoop;
    return s;
}

double saturated(double x) { return std::clamp(x, -32768.0, 32767.0); }

}  // namespace

class OutputStageTest : public VirtualCardTest {
protected:
    // Two sines of different periods, one panned towards each side, so that
    // left and right differ in shape as well as in level.
    std::vector<int16_t> twoSines(const maui::Settings& settings) {
        restart(settings);
        enterUart();
        instrument(0, 0, loopedWhole(8, SineFrames, 0), sine16(SineFrames, 100));
        instrument(1, 1, loopedWhole(9, SineFrames, 0), sine16(SineFrames, 80));
        midi({0xB0, 7, 127, 0xB1, 7, 127, 0xB0, 10, 20, 0xB1, 10, 100, 0x90, 0, 127, 0x91, 0, 127});
        wait(0.3);
        return audio;
    }
};

// Each output sample against mid and side of the default mix: with width
// s = PERCENT / 100 and gain g, L' = g (mid + s side), R' = g (mid - s side).
// The default output is itself rounded, which gives the tolerance.
TEST_F(OutputStageTest, WidthAndGainFollowMidAndSide) {
    const std::vector<int16_t> plain = twoSines(maui::Settings{});
    int16_t loudest = 0;
    for (int16_t v : plain) loudest = std::max<int16_t>(loudest, int16_t(std::abs(v)));
    ASSERT_GT(loudest, 8000);
    ASSERT_LT(loudest, 32767) << "the default mix itself saturates";

    struct Case {
        int separation;
        double decibels;
    };
    const Case cases[] = {{100, 0}, {0, 0}, {50, 0}, {200, 0}, {100, 6}, {100, -6},
                          {150, 3.5}, {0, -60}, {100, 24}, {200, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "separation " << c.separation << ", gain " << c.decibels << " dB");
        maui::Settings settings;
        settings.stereoSeparation = c.separation;
        settings.gainDecibels = c.decibels;
        const std::vector<int16_t> shaped = twoSines(settings);
        ASSERT_EQ(shaped.size(), plain.size());
        if (c.separation == 100 && c.decibels == 0) {
            EXPECT_EQ(shaped, plain);
            EXPECT_EQ(card().clippedSamples(), 0u);
            continue;
        }
        const double s = c.separation / 100.0, g = std::pow(10.0, c.decibels / 20.0);
        const double inputError = 0.5 * g * std::max(1.0, s);
        uint64_t surelyClipped = 0, maybeClipped = 0, mismatches = 0;
        for (size_t i = 0; i + 1 < plain.size(); i += 2) {
            const double mid = (plain[i] + plain[i + 1]) / 2.0, side = (plain[i] - plain[i + 1]) / 2.0;
            const double expected[2] = {g * (mid + s * side), g * (mid - s * side)};
            for (int channel = 0; channel < 2; ++channel) {
                const double e = expected[channel];
                if (std::fabs(shaped[i + channel] - saturated(e)) > inputError + 0.5) ++mismatches;
                surelyClipped += e > 32767.5 + inputError || e < -32768.5 - inputError;
                maybeClipped += e > 32767.5 - inputError || e < -32768.5 + inputError;
            }
            if (c.separation == 0) {
                EXPECT_EQ(shaped[i], shaped[i + 1]) << "frame " << i / 2;
            }
        }
        EXPECT_EQ(mismatches, 0u);
        EXPECT_GE(card().clippedSamples(), surelyClipped);
        EXPECT_LE(card().clippedSamples(), maybeClipped);
        if (c.decibels >= 12) {
            EXPECT_GT(surelyClipped, 0u) << "the case should clip";
        }
    }
}

// Without interpolation a voice holds each frame of its sample until the
// next: at a quarter frame a step, every frame gives four equal output
// samples, their values the frames' own scaled by the voice's gain. The
// same for the card's two data widths.
TEST_F(OutputStageTest, NearestFrameHoldsEachFrameOfTheSample) {
    const std::vector<int8_t> eightBit = {0, 48, -28, 80, 12, -60, 36, -8};
    constexpr size_t Loudest = 3;
    for (const bool sixteenBit : {true, false}) {
        SCOPED_TRACE(sixteenBit ? "16-bit data" : "8-bit data");
        std::vector<int16_t> frames;
        for (int8_t v : eightBit) frames.push_back(int16_t(v * (sixteenBit ? 256 : 1)));
        maui::Settings settings;
        settings.interpolation = maui::Interpolation::Nearest;
        restart(settings);
        enterUart();
        const SampleSpec spec = loopedWhole(8, uint32_t(frames.size()), 4096);
        if (sixteenBit) {
            defineSample16(spec, frames);
        } else {
            SampleSpec eight = spec;
            eight.flags |= maui::FlagEightBit;
            defineSample8(eight, eightBit);
        }
        definePatch(0, spec.number);
        defineProgram(0, 0);
        midi({0xC0, 0, 0xB0, 7, 127, 0x90, 0, 127});
        wait(0.05);  // past the note's attack
        const size_t from = nowFrame();
        wait(0.05);
        const std::vector<double> out = channelOf(audio, 0, from, nowFrame());

        // The runs of equal samples, whole ones only (not the first and last).
        std::vector<double> values;
        std::vector<size_t> lengths;
        for (size_t i = 0; i < out.size();) {
            size_t j = i;
            while (j < out.size() && out[j] == out[i]) ++j;
            if (i > 0 && j < out.size()) {
                values.push_back(out[i]);
                lengths.push_back(j - i);
            }
            i = j;
        }
        ASSERT_GT(values.size(), 100u);
        for (size_t k = 0; k < lengths.size(); ++k) EXPECT_EQ(lengths[k], 4u) << "run " << k;

        // The loudest frame sets the scale; the runs follow the frames in
        // their order, through the loop's wrap.
        const size_t loudestRun = size_t(std::max_element(values.begin(), values.begin() + 8) - values.begin());
        const double scale = values[loudestRun] / frames[Loudest];
        ASSERT_GT(scale, 0.0);
        for (size_t k = 0; k < values.size(); ++k) {
            const int16_t frame = frames[(Loudest + k + frames.size() - loudestRun) % frames.size()];
            EXPECT_NEAR(values[k], frame * scale, 1.0) << "run " << k;
        }
    }
}
