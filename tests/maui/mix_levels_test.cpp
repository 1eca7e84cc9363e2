// The mixer's vector paths against its plain scalar code: whatever the
// processor runs, the card's output is the same, sample for sample.
#include <cstdint>
#include <vector>

#include "support/virtual_card_fixture.h"

namespace {

// Noise over the whole range of the data, both extremes included, so that a
// frame fetched from the wrong place or converted the wrong way shows.
std::vector<int16_t> noise16(size_t frames) {
    std::vector<int16_t> out(frames);
    uint32_t x = 12345;
    for (size_t i = 0; i < frames; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = int16_t(x >> 16);
    }
    out[frames / 3] = 32767;
    out[frames / 3 + 1] = -32768;
    return out;
}

std::vector<int8_t> noise8(size_t frames) {
    const std::vector<int16_t> wide = noise16(frames);
    std::vector<int8_t> out(frames);
    for (size_t i = 0; i < frames; ++i) out[i] = int8_t(wide[i] >> 8);
    return out;
}

}  // namespace

class MixLevelTest : public VirtualCardTest {
protected:
    struct Case {
        const char* what;
        bool eightBit;
        uint32_t frames;
        uint32_t loopStart, loopEnd, end;  // sixteenths of a frame
        uint16_t loopFlags;
    };

    // Five voices of one sample at 0.5, 2/3, 1 (exactly), 1.5 and 5 frames a
    // step, panned apart; on the way volume glides, a voice goes silent and
    // comes back, a bend moves two steps off their exact values, notes end
    // and start again. The waits are odd, so the card renders chunks that
    // start and end anywhere in a loop.
    std::vector<int16_t> play(const Case& c, maui::MixLevel level) {
        restart(maui::Settings{});
        EXPECT_TRUE(maui::setMixLevel(card(), level));
        enterUart();
        SampleSpec s;
        s.frames = c.frames;
        s.loopStart = c.loopStart;
        s.loopEnd = c.loopEnd;
        s.end = c.end;
        s.pitchOffset = 2048;  // an octave down: key 12 steps one frame
        s.flags = uint16_t(c.loopFlags | (c.eightBit ? maui::FlagEightBit : 0));
        if (c.eightBit)
            defineSample8(s, noise8(c.frames));
        else
            defineSample16(s, noise16(c.frames));
        definePatch(0, s.number, 12);
        defineProgram(0, 0);
        const uint8_t keys[] = {0, 5, 12, 19, 40};
        const uint8_t pans[] = {0, 30, 64, 100, 127};
        for (uint8_t ch = 0; ch < 5; ++ch) midi({uint8_t(0xC0 | ch), 0, uint8_t(0xB0 | ch), 10, pans[ch]});
        const size_t from = audio.size();
        for (uint8_t ch = 0; ch < 5; ++ch) midi({uint8_t(0x90 | ch), keys[ch], uint8_t(127 - 9 * ch)});
        wait(0.0311);
        midi({0xB1, 7, 50});
        wait(0.0173);
        midi({0xB2, 7, 0, 0xE3, 0x12, 0x47});
        wait(0.0457);
        midi({0xB2, 7, 127, 0xE0, 0x70, 0x20, 0xB4, 10, 10});
        wait(0.0529);
        midi({0x84, keys[4], 0, 0x90, keys[0], 90});
        wait(0.0613);
        for (uint8_t ch = 0; ch < 5; ++ch) midi({uint8_t(0xB0 | ch), 123, 0});
        wait(0.0101);
        return std::vector<int16_t>(audio.begin() + long(from), audio.end());
    }
};

TEST_F(MixLevelTest, EveryLevelGivesTheSamplesOfThePlainCode) {
    const Case cases[] = {
        {"16-bit, no loop", false, 3000, 0, 0, 2999 * 16, 0},
        {"8-bit, no loop", true, 3000, 0, 0, 2999 * 16, 0},
        {"16-bit, loop with fractions", false, 3000, 1000 * 16 + 5, 2500 * 16 + 11, 2999 * 16, maui::FlagLoop},
        {"8-bit, loop with fractions", true, 3000, 1000 * 16 + 5, 2500 * 16 + 11, 2999 * 16, maui::FlagLoop},
        {"16-bit, ping-pong", false, 900, 300 * 16 + 3, 700 * 16 + 9, 899 * 16, maui::FlagLoop | maui::FlagPingPong},
        {"8-bit, ping-pong", true, 900, 300 * 16, 700 * 16, 899 * 16, maui::FlagLoop | maui::FlagPingPong},
        {"8-bit, short ping-pong", true, 60, 20 * 16, 29 * 16, 59 * 16, maui::FlagLoop | maui::FlagPingPong},
        {"16-bit, short loop", false, 60, 11 * 16, 48 * 16, 59 * 16, maui::FlagLoop},
        {"8-bit, short loop", true, 60, 11 * 16, 48 * 16, 59 * 16, maui::FlagLoop},
        {"16-bit, loop of three frames", false, 10, 4 * 16, 7 * 16, 9 * 16, maui::FlagLoop},
        {"8-bit, loop of one frame", true, 10, 9 * 16, 10 * 16, 9 * 16, maui::FlagLoop},
    };
    const maui::MixLevel levels[] = {maui::MixLevel::Sse2, maui::MixLevel::Avx2};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<int16_t> plain = play(c, maui::MixLevel::Scalar);
        ASSERT_GT(plain.size(), size_t(2 * 0.2 * 44100));
        EXPECT_GT(rms(channelOf(plain, 0, 0, plain.size() / 2)), 1000);
        EXPECT_GT(rms(channelOf(plain, 1, 0, plain.size() / 2)), 1000);
        for (maui::MixLevel level : levels) {
            if (level > maui::widestMixLevel()) continue;
            SCOPED_TRACE(testing::Message() << "level " << int(level));
            EXPECT_EQ(play(c, level), plain);
        }
    }
}
