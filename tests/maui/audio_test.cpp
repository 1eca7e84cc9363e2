// The card's sound, measured on its output: pitch, bend, loops, loudness,
// pan, master volume, mono patches, release, data widths, aliases, timing
// and determinism.
#include <cmath>
#include <functional>
#include <numbers>

#include "support/virtual_card_fixture.h"

namespace {

constexpr double Rate = 44100.0;
constexpr uint32_t Period = 100;        // frames per cycle of the test sine
constexpr uint32_t SineFrames = 20000;  // 200 whole cycles, looped seamlessly

double cents(double measured, double expected) { return 1200.0 * std::log2(measured / expected); }

// Frames per second the pitch law gives for a key and pitch offset, bend centred.
double framesPerSecond(int key, int32_t pitchOffset, double bendSemitones = 0) {
    double p = key * 2048.0 / 12.0 + bendSemitones * 2048.0 / 12.0 - pitchOffset;
    return Rate * std::exp2(p / 2048.0);
}

SampleSpec loopedSine(int32_t pitchOffset) {
    SampleSpec s;
    s.frames = SineFrames;
    s.loopStart = 0;
    s.loopEnd = SineFrames * 16;
    s.end = (SineFrames - 1) * 16;
    s.pitchOffset = pitchOffset;
    s.flags = maui::FlagLoop;
    return s;
}

double maxStep(const std::vector<double>& s) {
    double m = 0;
    for (size_t i = 1; i < s.size(); ++i) m = std::max(m, std::fabs(s[i] - s[i - 1]));
    return m;
}

}  // namespace

class AudioTest : public VirtualCardTest {
protected:
    void SetUp() override {
        VirtualCardTest::SetUp();
        enterUart();
    }
    // Audio of one channel from now for the given time.
    std::vector<double> record(double seconds, int channel = 0) {
        size_t from = nowFrame();
        wait(seconds);
        return channelOf(audio, channel, from, nowFrame());
    }
    // The level of one channel over whole cycles of the sine played at one
    // frame a step (key 0, pitch offset 0).
    double level(int channel = 0) {
        std::vector<double> s = record(0.2, channel);
        s.resize(s.size() / Period * Period);
        return rms(s);
    }
    double level(size_t from, size_t to, int channel) {
        to = from + (to - from) / Period * Period;
        return rms(channelOf(audio, channel, from, to));
    }
    void setup(int32_t pitchOffset, bool mono = false, uint8_t bendRange = 2) {
        instrument(0, 0, loopedSine(pitchOffset), sine16(SineFrames, Period), mono, bendRange);
    }
    // Moves the clock to the start of the next output frame, so that the
    // bytes of the next few port accesses all take effect from that frame.
    void alignToFrame() {
        const uint64_t next = nowFrame() + 1;
        const uint64_t clock = (next * pc::ClockRate + 44099) / 44100;
        pc::spend(clock - pc::clock());
    }
};

TEST_F(AudioTest, KeyAndPitchOffsetGiveThePitch) {
    // Key 48 with the offset 13110 is about the usual C-4 rate of module samples.
    EXPECT_NEAR(framesPerSecond(48, 13110), 8352, 10);
    struct Case {
        uint8_t key;
        int32_t offset;
    };
    const Case cases[] = {{48, 13110}, {60, 13110}, {69, 14000}, {0, -3103}, {33, 8000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << int(c.key) << " offset " << c.offset);
        restart(maui::Settings{});
        enterUart();
        setup(c.offset);
        midi({0x90, c.key, 127});
        wait(0.05);
        double f = frequency(record(1.5));
        EXPECT_LT(std::fabs(cents(f, framesPerSecond(c.key, c.offset) / Period)), 1.0) << f;
    }
}

TEST_F(AudioTest, BendFollowsItsRange) {
    struct Case {
        uint8_t range;
        uint16_t bend;
        double semitones;
    };
    const Case cases[] = {
        {15, 16383, 15.0 * 8191 / 8192},
        {15, 0, -15.0},
        {2, 16383, 2.0 * 8191 / 8192},
        {12, 8192 + 2048, 3.0},
        {0, 16383, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "range " << int(c.range) << " bend " << c.bend);
        restart(maui::Settings{});
        enterUart();
        setup(13110, false, c.range);
        midi({0x90, 60, 127});
        wait(0.05);
        double centre = frequency(record(1.0));
        // The bend applies to the sounding voice.
        midi({0xE0, uint8_t(c.bend & 0x7F), uint8_t(c.bend >> 7)});
        wait(0.05);
        double bent = frequency(record(1.0));
        EXPECT_LT(std::fabs(cents(bent / centre, std::exp2(c.semitones / 12.0))), 1.0);
        // Controller 121 centres it again.
        midi({0xB0, 121, 0});
        wait(0.05);
        EXPECT_LT(std::fabs(cents(frequency(record(1.0)), centre)), 1.0);
    }
}

TEST_F(AudioTest, LoopedSampleLastsWhileHeldAndStopsAfterRelease) {
    setup(0);  // key 0, offset 0: one frame per output frame
    midi({0x90, 0, 127});
    double early = rms(record(0.2));
    wait(1.5);  // far past the sample's 20,000 frames
    double late = rms(record(0.2));
    EXPECT_GT(early, 1000);
    EXPECT_NEAR(late / early, 1.0, 0.01);
    midi({0x80, 0, 0});
    wait(0.02);
    EXPECT_EQ(rms(record(0.1)), 0.0);
    EXPECT_TRUE(maui::voices(card()).empty());
}

TEST_F(AudioTest, SampleWithoutLoopEndsAtItsEnd) {
    // 8,352 frames at the C-4 rate last one second.
    SampleSpec s = loopedSine(13110);
    s.frames = 8352;
    s.flags = 0;
    s.loopEnd = 0;
    s.end = (8352 - 1) * 16;
    instrument(0, 0, s, sine16(8352, 16));
    size_t start = nowFrame();
    midi({0x90, 48, 127});
    wait(2.0);
    std::vector<double> left = channelOf(audio, 0, start, nowFrame());
    size_t last = 0;
    for (size_t i = 0; i < left.size(); ++i)
        if (left[i] != 0) last = i;
    double expected = 8352 / framesPerSecond(48, 13110) * Rate;
    EXPECT_NEAR(double(last), expected, 0.003 * Rate);
    EXPECT_TRUE(maui::voices(card()).empty());
}

TEST_F(AudioTest, PingPongLoopComesBack) {
    // A rising ramp: looped forward it falls back with a jump, back and forth
    // it turns round and falls as smoothly as it rose.
    std::vector<int16_t> ramp(200);
    for (int i = 0; i < 200; ++i) ramp[size_t(i)] = int16_t(-29000 + i * 290);
    struct Case {
        uint16_t flags;
        bool pingPong;
    };
    for (Case c : {Case{maui::FlagLoop, false}, Case{maui::FlagLoop | maui::FlagPingPong, true}}) {
        SCOPED_TRACE(c.pingPong ? "ping-pong" : "forward");
        restart(maui::Settings{});
        enterUart();
        SampleSpec s;
        s.frames = 200;
        s.loopEnd = 200 * 16;
        s.end = 199 * 16;
        s.flags = c.flags;
        instrument(0, 0, s, ramp);
        midi({0x90, 0, 127});
        std::vector<double> out = record(0.5);
        double rise = 0, fall = 0;
        size_t fallingFrames = 0;
        for (size_t i = 1; i < out.size(); ++i) {
            double d = out[i] - out[i - 1];
            rise = std::max(rise, d);
            fall = std::min(fall, d);
            if (d < 0) ++fallingFrames;
        }
        if (c.pingPong) {
            EXPECT_LT(-fall, 2 * rise);  // no jump back
            EXPECT_NEAR(double(fallingFrames) / double(out.size()), 0.5, 0.02);
        } else {
            EXPECT_GT(-fall, 50 * rise);
            EXPECT_LT(double(fallingFrames) / double(out.size()), 0.02);
        }
    }
}

TEST_F(AudioTest, VolumeAndVelocityFollowTheSquareLaw) {
    setup(0);
    midi({0xB0, 7, 127, 0x90, 0, 127});
    wait(0.05);
    double full = level();
    midi({0xB0, 7, 64});
    wait(0.05);
    EXPECT_NEAR(level() / full, std::pow(64.0 / 127, 2), 0.001);
    midi({0xB0, 7, 127, 0x90, 0, 64});  // struck again more softly
    wait(0.05);
    EXPECT_NEAR(level() / full, std::pow(64.0 / 127, 2), 0.001);
    // Controller 7 starts at 100 on a fresh channel.
    midi({0x80, 0, 0, 0xC1, 0, 0x91, 0, 127});
    wait(0.05);
    EXPECT_NEAR(level() / full, std::pow(100.0 / 127, 2), 0.001);
}

TEST_F(AudioTest, PanIsConstantPower) {
    setup(0);
    midi({0xB0, 7, 127, 0xB0, 10, 0, 0x90, 0, 127});
    wait(0.05);
    double hardLeft = level(0);
    struct Case {
        uint8_t pan;
        double left, right;  // of the hard-panned level
    };
    const Case cases[] = {{0, 1, 0}, {127, 0, 1}, {64, std::sqrt(0.5), std::sqrt(0.5)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.pan));
        midi({0xB0, 10, c.pan});
        wait(0.05);
        size_t from = nowFrame();
        wait(0.2);
        EXPECT_NEAR(level(from, nowFrame(), 0) / hardLeft, c.left, 0.001);
        EXPECT_NEAR(level(from, nowFrame(), 1) / hardLeft, c.right, 0.001);
    }
    for (uint8_t pan : {20, 50, 90, 110}) {
        SCOPED_TRACE(int(pan));
        midi({0xB0, 10, pan});
        wait(0.05);
        size_t from = nowFrame();
        wait(0.2);
        double l = level(from, nowFrame(), 0);
        double r = level(from, nowFrame(), 1);
        EXPECT_NEAR((l * l + r * r) / (hardLeft * hardLeft), 1.0, 0.002);
    }
}

TEST_F(AudioTest, MasterVolumeStepsAreHalfDecibels) {
    setup(0);
    midi({0xB0, 7, 127, 0x90, 0, 127});
    wait(0.05);
    double full = level();
    struct Case {
        uint8_t volume;
        double decibels;
    };
    for (Case c : {Case{107, -10}, Case{87, -20}, Case{126, -0.5}, Case{127, 0}}) {
        SCOPED_TRACE(int(c.volume));
        hostCall(0x89, groups(c.volume, 2), 1);
        wait(0.05);
        EXPECT_NEAR(20 * std::log10(level() / full), c.decibels, 0.02);
    }
    hostCall(0x89, groups(0, 1), 1);
    wait(0.05);
    EXPECT_EQ(level(), 0.0);
}

TEST_F(AudioTest, MonoPatchKeepsOneVoicePerChannel) {
    for (bool mono : {true, false}) {
        SCOPED_TRACE(mono ? "mono" : "poly");
        restart(maui::Settings{});
        enterUart();
        setup(13110, mono);
        midi({0x90, 48, 127});
        wait(0.1);
        midi({0x90, 60, 127});
        wait(0.05);
        std::vector<maui::VoiceView> v = maui::voices(card());
        ASSERT_EQ(v.size(), mono ? 1u : 2u);
        EXPECT_EQ(v.back().key, 60);
        if (mono) {
            double f = frequency(record(1.0));
            EXPECT_LT(std::fabs(cents(f, framesPerSecond(60, 13110) / Period)), 1.0);
        }
    }
}

TEST_F(AudioTest, ReleaseFadesWithoutAClick) {
    // 100 Hz at full level: the steepest step of the wave itself bounds the
    // steps around every note-off.
    instrument(0, 0, loopedSine(0), sine16(44100, 441, 1.0));
    midi({0xB0, 7, 127});
    size_t start = nowFrame();
    for (double held : {0.2025, 0.1, 0.0525, 0.0311}) {
        midi({0x90, 0, 127});
        wait(held);
        midi({0x80, 0, 0});
        wait(0.03);
    }
    std::vector<double> left = channelOf(audio, 0, start, nowFrame());
    double amplitude = 0;
    for (double x : left) amplitude = std::max(amplitude, std::fabs(x));
    ASSERT_GT(amplitude, 10000);
    EXPECT_LT(maxStep(left), 1.1 * amplitude * 2 * std::numbers::pi / 441 + amplitude / 150);
}

TEST_F(AudioTest, EightAndSixteenBitDataSoundAlike) {
    std::vector<int16_t> wide = sine16(SineFrames, Period);
    std::vector<int8_t> narrow(SineFrames);
    for (size_t i = 0; i < narrow.size(); ++i) narrow[i] = int8_t(std::lround(wide[i] / 256.0));
    SampleSpec s16 = loopedSine(0);
    SampleSpec s8 = s16;
    s8.number = 9;
    s8.flags |= maui::FlagEightBit;
    defineSample16(s16, wide);
    defineSample8(s8, narrow);
    definePatch(0, 8);
    definePatch(1, 9);
    defineProgram(0, 0);
    defineProgram(1, 1);
    midi({0xC0, 0, 0xC1, 1, 0xB1, 10, 0, 0xB0, 10, 127, 0x90, 0, 127, 0x91, 0, 127});
    wait(0.05);
    size_t from = nowFrame();
    wait(0.3);
    double sixteen = level(from, nowFrame(), 1);
    double eight = level(from, nowFrame(), 0);
    EXPECT_GT(sixteen, 1000);
    EXPECT_NEAR(eight / sixteen, 1.0, 0.005);
}

TEST_F(AudioTest, NoteStartsAtTheClockOfItsLastByte) {
    std::vector<int16_t> level(1000, 16000);
    SampleSpec s;
    s.frames = 1000;
    s.loopEnd = 1000 * 16;
    s.end = 999 * 16;
    s.flags = maui::FlagLoop;
    instrument(0, 0, s, level);
    wait(0.0123);
    outPortByte(Base, 0x90);
    wait(0.001);
    outPortByte(Base, 60);
    wait(0.001);
    outPortByte(Base, 127);
    uint64_t struck = pc::clock();
    wait(0.01);
    size_t first = 0;
    while (first < audio.size() / 2 && audio[2 * first] == 0) ++first;
    EXPECT_EQ(first, size_t(uint64_t((unsigned __int128)struck * 44100 / pc::ClockRate)));
}

TEST_F(AudioTest, EveryChangeWaitsForTheLastByteOfItsMessage) {
    // Time passes with nothing rendered; then a message or command that
    // silences the note arrives. Up to its last byte the note sounds on.
    struct Case {
        const char* what;
        std::function<void()> send;
    };
    const Case cases[] = {
        {"note-off", [this] { midi({0x80, 0, 0}); }},
        {"volume controller", [this] { midi({0xB0, 7, 0}); }},
        {"all notes off", [this] { midi({0xB0, 123, 0}); }},
        {"master volume", [this] { hostCall(0x89, groups(0, 2), 1); }},
        {"sample erase", [this] { hostCall(0x84, groups(8, 2), 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart(maui::Settings{});
        enterUart();
        setup(0);
        midi({0x90, 0, 127});
        wait(0.05);
        const size_t from = nowFrame();
        pc::spend(pc::ClockRate / 10);
        c.send();
        const size_t last = nowFrame();
        wait(0.05);
        const size_t whole = from + (last - from) / Period * Period;
        ASSERT_GT(whole, from + 4000);
        EXPECT_GT(level(from, whole, 0), 1000);
        EXPECT_EQ(rms(channelOf(audio, 0, nowFrame() - 100, nowFrame())), 0.0);
    }
}

TEST_F(AudioTest, LinearInterpolationByDefaultAndABetterOneAsASetting) {
    // A coarse sine (16 frames a cycle) read at a quarter frame a step: the
    // error against the ideal wave shows the interpolation.
    auto distortion = [this](bool better) {
        maui::Settings settings;
        settings.interpolation = better ? maui::Interpolation::Cubic : maui::Interpolation::Linear;
        restart(settings);
        enterUart();
        std::vector<int16_t> coarse = sine16(1600, 16);
        SampleSpec s = loopedSine(4096);
        s.frames = 1600;
        s.loopEnd = 1600 * 16;
        s.end = 1599 * 16;
        instrument(0, 0, s, coarse);
        midi({0x90, 0, 127});
        wait(0.02);
        std::vector<double> out = record(0.2);
        out.resize(64 * 130);  // whole cycles
        // Project onto the wave's own frequency; what is left is error.
        double w = 2 * std::numbers::pi / 64.0, a = 0, b = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            a += out[i] * std::sin(w * double(i));
            b += out[i] * std::cos(w * double(i));
        }
        a *= 2.0 / double(out.size());
        b *= 2.0 / double(out.size());
        double error = 0, total = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            double e = out[i] - a * std::sin(w * double(i)) - b * std::cos(w * double(i));
            error += e * e;
            total += out[i] * out[i];
        }
        return std::sqrt(error / total);
    };
    double linear = distortion(false);
    double cubic = distortion(true);
    EXPECT_LT(linear, 0.02);
    EXPECT_LT(cubic, linear / 4);
}

TEST_F(AudioTest, ThirtyTwoVoicesAndTheOldestGivesWay) {
    setup(13110);
    for (uint8_t key = 30; key < 63; ++key) midi({0x90, key, 100});
    std::vector<maui::VoiceView> v = maui::voices(card());
    size_t sounding = 0;
    for (const maui::VoiceView& voice : v) {
        if (!voice.released) ++sounding;
        if (voice.key == 30) {
            EXPECT_TRUE(voice.released);
        }
    }
    EXPECT_EQ(sounding, 32u);
}

TEST_F(AudioTest, AllNotesOffReleasesOnlyItsChannel) {
    setup(13110);
    midi({0xC1, 0, 0x90, 60, 127, 0x90, 64, 127, 0x91, 67, 127, 0xB0, 123, 0});
    wait(0.05);
    std::vector<maui::VoiceView> v = maui::voices(card());
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].channel, 1);
}

TEST_F(AudioTest, AliasPlaysItsSourcesDataFromItsOwnStart) {
    // The source is silent for its first 4,410 frames (0.1 s at one frame a
    // step); the alias starts there.
    std::vector<int16_t> data = sine16(SineFrames, Period);
    for (size_t i = 0; i < 4410; ++i) data[i] = 0;
    instrument(0, 0, loopedSine(0), data);
    std::vector<uint8_t> alias = groups(20, 2);
    for (auto part : {groups(8, 2), groups(4410 * 16, 4), groups(0, 4), groups(SineFrames * 16, 4),
                      groups((SineFrames - 1) * 16, 4), groups(0, 3), groups(maui::FlagLoop, 2)})
        alias.insert(alias.end(), part.begin(), part.end());
    ASSERT_EQ(hostCall(0x83, alias, 1), std::vector<uint8_t>{0});
    definePatch(1, 20);
    defineProgram(1, 1);
    // Source on the right, alias on the left.
    midi({0xB0, 10, 127, 0xC1, 1, 0xB1, 10, 0, 0x90, 0, 127, 0x91, 0, 127});
    size_t from = nowFrame();
    wait(0.05);
    EXPECT_GT(rms(channelOf(audio, 0, from, nowFrame())), 1000);
    EXPECT_EQ(rms(channelOf(audio, 1, from, nowFrame())), 0.0);
    // Without its source an alias is silent.
    hostCall(0x84, groups(8, 2), 1);
    midi({0x91, 5, 127});
    wait(0.02);
    EXPECT_TRUE(maui::voices(card()).empty());
    EXPECT_EQ(rms(record(0.05, 0)), 0.0);
}

TEST_F(AudioTest, NothingSoundsWithoutItsObjects) {
    // A patch may name a sample that comes later.
    definePatch(0, 8);
    defineProgram(0, 0);
    midi({0x90, 60, 127});
    EXPECT_TRUE(maui::voices(card()).empty());
    defineSample16(loopedSine(13110), sine16(SineFrames, Period));
    midi({0x90, 60, 127});
    EXPECT_EQ(maui::voices(card()).size(), 1u);
    // A program never written, and the drum channel, stay silent.
    midi({0xC2, 50, 0x92, 60, 127, 0xC9, 0, 0x99, 60, 127});
    EXPECT_EQ(maui::voices(card()).size(), 1u);
    hostCall(0xA2, groups(9, 1), 1);
    midi({0x99, 61, 127});
    EXPECT_EQ(maui::voices(card()).size(), 2u);
}

TEST_F(AudioTest, ErasingASoundingSampleFadesItsVoice) {
    setup(13110);
    midi({0x90, 60, 127});
    wait(0.05);
    hostCall(0x84, groups(8, 2), 1);
    std::vector<double> after = record(0.05);
    EXPECT_TRUE(maui::voices(card()).empty());
    EXPECT_EQ(rms(std::vector<double>(after.end() - 100, after.end())), 0.0);

    // The fading voice reads the data it started with, even when the
    // sample's number gets silent data at once.
    setup(13110);
    midi({0x90, 60, 127});
    wait(0.05);
    alignToFrame();
    const size_t from = nowFrame();
    hostCall(0x84, groups(8, 2), 1);
    defineSample16(loopedSine(13110), std::vector<int16_t>(SineFrames, 0));
    wait(0.05);
    EXPECT_GT(rms(channelOf(audio, 0, from, from + 16)), 1000);
    EXPECT_EQ(rms(channelOf(audio, 0, nowFrame() - 100, nowFrame())), 0.0);
}

TEST_F(AudioTest, DataArrivingWhileItPlaysSoundsFromItsClockOn) {
    // A note plays a sample from its middle while the data comes from its
    // start, faster than the voice moves: the voice reads silence until the
    // data overtakes it, and up to each word's clock it reads what was there
    // before. By string output (as the player sends blocks) or word by word,
    // the audio is the same.
    auto play = [&](bool wordByWord) {
        restart(maui::Settings{});
        enterUart();
        definePatch(0, 8);
        defineProgram(0, 0);
        SampleSpec spec = loopedSine(0);
        spec.start = 10000 * 16;
        defineSample16(spec, {});  // the header only: 20,000 silent frames
        alignToFrame();
        const size_t from = nowFrame();
        midi({0x90, 0, 127});
        std::vector<uint8_t> bytes;
        for (int16_t f : sine16(SineFrames, Period)) {
            bytes.push_back(uint8_t(uint16_t(f)));
            bytes.push_back(uint8_t(uint16_t(f) >> 8));
        }
        uploadBlocks(bytes, wordByWord);
        wait(0.05);
        return channelOf(audio, 0, from, nowFrame());
    };
    const std::vector<double> run = play(false);
    const std::vector<double> single = play(true);
    EXPECT_EQ(run, single);
    // Silent at first; the sine once the frames under the voice have come.
    ASSERT_GT(run.size(), 1500u);
    EXPECT_EQ(rms(std::vector<double>(run.begin(), run.begin() + 16)), 0.0);
    EXPECT_GT(rms(std::vector<double>(run.end() - 1000, run.end())), 1000);
}

TEST_F(AudioTest, ShortLoopFilledWhileItPlaysSoundsLikeOneFilledBefore) {
    // A voice on a short loop whose data comes only after the note: once the
    // data is there, the voice plays it exactly as if it had come first.
    constexpr uint32_t Length = 100;
    const std::vector<int16_t> cycle = sine16(Length, Length);
    std::vector<uint8_t> bytes;
    for (int16_t f : cycle) {
        bytes.push_back(uint8_t(uint16_t(f)));
        bytes.push_back(uint8_t(uint16_t(f) >> 8));
    }
    auto play = [&](bool dataFirst) {
        restart(maui::Settings{});
        enterUart();
        SampleSpec s;
        definePatch(0, s.number);
        defineProgram(0, 0);
        s.frames = Length;
        s.loopStart = 0;
        s.loopEnd = Length * 16;
        s.end = (Length - 1) * 16;
        s.flags = maui::FlagLoop;
        defineSample16(s, {});
        if (dataFirst) uploadBlocks(bytes);
        alignToFrame();
        const size_t from = nowFrame();
        midi({0x90, 0, 127});
        wait(0.05);
        if (!dataFirst) uploadBlocks(bytes);
        wait(0.1);
        return channelOf(audio, 0, from, nowFrame());
    };
    const std::vector<double> before = play(true);
    const std::vector<double> during = play(false);
    // Frame k of either run is the k-th after its note-on, at the same place in the loop.
    const size_t n = std::min(before.size(), during.size());
    const size_t tail = size_t(0.05 * Rate);
    ASSERT_GT(n, 2 * tail);
    const std::vector<double> tailBefore(before.begin() + long(n - tail), before.begin() + long(n));
    EXPECT_GT(rms(tailBefore), 1000);
    EXPECT_EQ(tailBefore, std::vector<double>(during.begin() + long(n - tail), during.begin() + long(n)));
    EXPECT_EQ(rms(std::vector<double>(during.begin(), during.begin() + 1000)), 0.0);
}

TEST_F(AudioTest, ShortLoopsSoundLikeTheirLongCopies) {
    // A loop of a few frames comes round every few output frames. The same
    // loop written out many times over, as one long loop, puts the same frames
    // at the same fractions under every output frame: the samples must match.
    struct Case {
        uint32_t lead;    // frames before the loop
        uint32_t length;  // frames of the loop: one cycle of a sine
        uint8_t key;
        int32_t offset;
    };
    const Case cases[] = {
        {0, 8, 0, 1000},       // under one frame a step
        {37, 8, 60, 0},        // 32 frames a step: round the loop four times at once
        {5, 100, 48, 13110},   // the usual module rate
        {0, 512, 69, 3000},
        {11, 513, 50, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "loop of " << c.length << " after " << c.lead << ", key "
                                        << int(c.key));
        auto play = [&](uint32_t copies) {
            restart(maui::Settings{});
            enterUart();
            std::vector<int16_t> data;
            for (uint32_t i = 0; i < c.lead; ++i) data.push_back(int16_t(700 * i));
            const std::vector<int16_t> cycle = sine16(c.length, c.length);
            for (uint32_t r = 0; r < copies; ++r) data.insert(data.end(), cycle.begin(), cycle.end());
            SampleSpec s;
            s.frames = uint32_t(data.size());
            s.loopStart = c.lead * 16;
            s.loopEnd = s.frames * 16;
            s.end = (s.frames - 1) * 16;
            s.pitchOffset = c.offset;
            s.flags = maui::FlagLoop;
            instrument(0, 0, s, data);
            alignToFrame();
            const size_t from = nowFrame();
            midi({0x90, c.key, 127});
            wait(0.25);
            return channelOf(audio, 0, from, nowFrame());
        };
        const std::vector<double> once = play(1);
        const std::vector<double> written = play((20000 + c.length - 1) / c.length);
        const size_t n = std::min(once.size(), written.size());
        ASSERT_GT(n, size_t(0.2 * Rate));
        EXPECT_GT(rms(once), 1000);
        EXPECT_EQ(std::vector<double>(once.begin(), once.begin() + long(n)),
                  std::vector<double>(written.begin(), written.begin() + long(n)));
    }
}

TEST_F(AudioTest, SilentVoiceKeepsItsPlace) {
    // The same note on two channels, hard left and hard right; the right one
    // is turned down to nothing for a while and up again. Meanwhile its voice
    // moves on through its sample, so that afterwards both sides match again
    // sample for sample, and a sample without a loop ends on both at once.
    struct Case {
        const char* what;
        SampleSpec spec;
        std::vector<int16_t> data;
    };
    SampleSpec shortLoop;
    shortLoop.frames = Period;
    shortLoop.loopEnd = Period * 16;
    shortLoop.end = (Period - 1) * 16;
    shortLoop.flags = maui::FlagLoop;
    SampleSpec unlooped = loopedSine(0);
    unlooped.flags = 0;
    unlooped.loopEnd = 0;
    const Case cases[] = {
        {"long loop", loopedSine(1000), sine16(SineFrames, Period)},
        {"short loop", shortLoop, sine16(Period, Period)},
        {"no loop", unlooped, sine16(SineFrames, Period)},  // lasts 0.65 s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart(maui::Settings{});
        enterUart();
        SampleSpec spec = c.spec;
        spec.pitchOffset = 1000;  // 0.71 frames a step
        instrument(0, 0, spec, c.data);
        midi({0xC1, 0, 0xB0, 10, 0, 0xB1, 10, 127});
        alignToFrame();
        const size_t start = nowFrame();
        midi({0x90, 0, 127, 0x91, 0, 127});
        wait(0.1);
        midi({0xB1, 7, 0});
        wait(0.01);
        EXPECT_EQ(rms(record(0.2, 1)), 0.0);
        midi({0xB1, 7, 100});
        wait(0.01);
        const size_t from = nowFrame();
        wait(1.0);
        const std::vector<double> left = channelOf(audio, 0, from, nowFrame());
        const std::vector<double> right = channelOf(audio, 1, from, nowFrame());
        EXPECT_GT(rms(channelOf(audio, 0, start, from)), 1000);
        EXPECT_EQ(left, right);
    }
}

TEST_F(AudioTest, LoudMixSaturatesAtTheSixteenBitLimits) {
    // A full-scale square wave at one frame a step on several channels at
    // once, at full volume: beyond full scale every sample sits at the limit
    // of its sign and never wraps round.
    std::vector<int16_t> square(100);
    for (size_t i = 0; i < square.size(); ++i) square[i] = i < 50 ? 32767 : -32768;
    SampleSpec s;
    s.frames = 100;
    s.loopEnd = 100 * 16;
    s.end = 99 * 16;
    s.flags = maui::FlagLoop;
    for (uint8_t channels : {3, 8}) {
        SCOPED_TRACE(testing::Message() << int(channels) << " channels");
        restart(maui::Settings{});
        enterUart();
        instrument(0, 0, s, square);
        for (uint8_t ch = 0; ch < channels; ++ch) midi({uint8_t(0xC0 | ch), 0, uint8_t(0xB0 | ch), 7, 127});
        alignToFrame();
        const size_t from = nowFrame();
        for (uint8_t ch = 0; ch < channels; ++ch) midi({uint8_t(0x90 | ch), 0, 127});
        wait(0.1);
        for (int side = 0; side < 2; ++side) {
            const std::vector<double> out = channelOf(audio, side, from, nowFrame());
            ASSERT_GT(out.size(), 4000u);
            size_t high = 0, low = 0;
            for (size_t i = 0; i < out.size(); ++i) {
                const double expected = i % 100 < 50 ? 32767 : -32768;
                if (out[i] == expected) (expected > 0 ? high : low) += 1;
            }
            EXPECT_EQ(high + low, out.size());
            EXPECT_GT(low, 0u);
        }
    }
}

TEST_F(AudioTest, SameBytesAtSameClocksGiveTheSameAudio) {
    // Rendered in long or in short slices, as a live run renders it.
    auto run = [this](uint64_t slice, std::vector<uint64_t>& clocks) {
        restart(maui::Settings{});
        enterUart();
        setup(13110);
        auto advance = [&](uint64_t total) {
            for (uint64_t done = 0; done < total; done += slice) {
                pc::spend(std::min(slice, total - done));
                card().renderUntil(pc::clock());
            }
        };
        const uint8_t keys[] = {48, 55, 60, 67};
        for (uint8_t key : keys) {
            midi({0x90, key, 100});
            clocks.push_back(pc::clock());
            advance(119318);
            midi({0xE0, 0, key});
            advance(59659);
            midi({0x80, key, 0});
            advance(35795);
        }
        return audio;
    };
    std::vector<uint64_t> longClocks, shortClocks;
    std::vector<int16_t> longSlices = run(200000, longClocks);
    std::vector<int16_t> shortSlices = run(997, shortClocks);
    ASSERT_EQ(longClocks, shortClocks);
    ASSERT_GT(longSlices.size(), 2 * 30000u);
    EXPECT_EQ(longSlices, shortSlices);
}
