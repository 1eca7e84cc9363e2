// The enhanced mode plays each format's own pitch, tick length and volume
// law: measured in the audio the virtual card renders for small songs, and
// in the times its MIDI bytes arrive. The expected values come from the
// formats' rules: an Amiga plays period P at 7,093,789.2 / (2 P) frames a
// second, an Extended Module's C-4 at 8,363; a tick lasts 2.5 / BPM seconds;
// volume and envelope scale the level linearly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "driver/driver.h"
#include "host/command_line.h"
#include "host/session.h"
#include "pc/machine.h"
#include "playback/playback.h"
#include "support/audio_file.h"
#include "support/modules.h"
#include "support/playback_fixture.h"
#include "support/songs.h"

namespace fs = std::filesystem;

namespace {

constexpr double FrameRate = 44100;
constexpr double PalClock = 7093789.2;
constexpr double XmMiddleRate = 8363;
// One period of a sine: the tone's frequency is the playing rate / 64.
constexpr unsigned SineFrames = 64;
constexpr unsigned RowsPerNote = 16;
// At speed 6 and 125 BPM a row lasts 0.12 s.
constexpr double RowSeconds = 0.12;

double amigaRate(uint16_t period, int fineTune) { return PalClock / (2.0 * period) * std::exp2(fineTune / 96.0); }

double xmRate(int note, int relativeNote, int fineTune) {
    return XmMiddleRate * std::exp2((note - 48 + relativeNote) / 12.0 + fineTune / 1536.0);
}

std::vector<int8_t> sine8() {
    std::vector<int8_t> data;
    for (unsigned k = 0; k < SineFrames; ++k)
        data.push_back(int8_t(std::lround(100 * std::sin(2 * M_PI * k / SineFrames))));
    return data;
}

modules::ModSample modSine(uint8_t fineTuneNibble = 0) {
    modules::ModSample s;
    s.name = "sine";
    s.data = sine8();
    s.loopBytes(0, SineFrames);
    s.finetune = fineTuneNibble;
    return s;
}

modules::XmSample xmSine(int8_t fineTune = 0, int8_t relativeNote = 0) {
    modules::XmSample s;
    for (int8_t v : sine8()) s.values.push_back(v);
    s.loopType = 1;
    s.loopLength = SineFrames;
    s.finetune = fineTune;
    s.relativeNote = relativeNote;
    return s;
}

size_t frameAt(uint64_t clock) { return size_t(double(clock) * FrameRate / pc::ClockRate); }

// Frames a second of a 64-frame sine played between the two frames, from
// the first and last rising zero crossings (interpolated between frames).
double playingRate(const std::vector<double>& x, size_t from, size_t to) {
    double first = -1, last = -1;
    unsigned crossings = 0;
    for (size_t i = from + 1; i < to && i < x.size(); ++i) {
        if (!(x[i - 1] < 0 && x[i] >= 0)) continue;
        const double t = double(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
        if (first < 0) first = t;
        last = t;
        ++crossings;
    }
    if (crossings < 2) return 0;
    return (crossings - 1) / (last - first) * FrameRate * SineFrames;
}

double rms(const std::vector<double>& x, size_t from, size_t to) {
    to = std::min(to, x.size());
    if (to <= from) return 0;
    double energy = 0;
    for (size_t i = from; i < to; ++i) energy += x[i] * x[i];
    return std::sqrt(energy / double(to - from));
}

struct Rendered {
    std::vector<double> mono;       // left + right
    std::vector<uint64_t> noteOns;  // master clock of each note-on, in the order sent
};

class EnhancedLaw : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("orlo-enhanced-law-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The whole run from power on, in the enhanced mode, up to `seconds`.
    Rendered render(const modules::Bytes& file, const std::string& name, double seconds) {
        modules::writeModuleFile((dir_ / name).string(), file);
        host::SessionOptions options;
        options.machine.rootDirectory = dir_.string();
        options.machine.environment.push_back(host::EnhancedEnvironment);
        options.arguments = {name};
        options.wavFile = (dir_ / "out.wav").string();
        options.escClock = uint64_t(seconds * pc::ClockRate);
        options.traceFile = (dir_ / "out.trace").string();
        host::SessionHooks hooks;
        hooks.console = [](const std::string&) {};
        const host::SessionResult result = host::runSession(options, hooks);
        EXPECT_TRUE(result.ran);
        Rendered out;
        // Trace lines "CLOCK w+0 HEX" are the bytes written to the MIDI port.
        std::ifstream trace(dir_ / "out.trace");
        std::string line;
        while (std::getline(trace, line)) {
            std::istringstream fields(line);
            uint64_t clock = 0;
            std::string access, hex;
            fields >> clock >> access >> hex;
            if (access != "w+0") continue;
            const unsigned byte = unsigned(std::stoul(hex, nullptr, 16));
            if ((byte & 0xF0) != 0x90) continue;
            out.noteOns.push_back(clock);
        }
        const AudioFile wav = readAudioFile((dir_ / "out.wav").string());
        EXPECT_EQ(wav.channels, 2);
        for (size_t i = 0; i + 1 < wav.samples.size(); i += 2)
            out.mono.push_back(double(wav.samples[i]) + wav.samples[i + 1]);
        return out;
    }

    fs::path dir_;
};

double cents(double measured, double expected) { return 1200 * std::log2(measured / expected); }

struct PitchCase {
    uint8_t note;
    uint8_t instrument;
    double expectedRate;
    const char* what;
};

// Each case's note is held for 16 rows on channel 0; the rate is measured
// over the middle of them.
void expectRates(const Rendered& run, const std::vector<PitchCase>& cases) {
    ASSERT_GE(run.noteOns.size(), cases.size());
    for (size_t k = 0; k < cases.size(); ++k) {
        const size_t start = frameAt(run.noteOns[k]);
        const size_t from = start + size_t(0.3 * FrameRate);
        const size_t to = start + size_t((RowsPerNote * RowSeconds - 0.2) * FrameRate);
        const double rate = playingRate(run.mono, from, to);
        EXPECT_NEAR(cents(rate, cases[k].expectedRate), 0.0, 0.5)
            << cases[k].what << ": " << rate << " frames a second, expected " << cases[k].expectedRate;
    }
}

TEST_F(EnhancedLaw, ModNotesPlayTheirAmigaPeriodsAndFineTuneInEighthsOfASemitone) {
    modules::ModModule mod;
    // Fine-tune nibbles 0, +1, -8 (8) and -1 (15).
    mod.samples = {modSine(0), modSine(1), modSine(8), modSine(15)};
    mod.orders = {0};
    mod.patterns.emplace_back(4);
    const std::vector<PitchCase> cases = {
        {48, 1, amigaRate(428, 0), "period 428"},
        {48, 2, amigaRate(428, 1), "period 428, fine tune +1"},
        {47, 1, amigaRate(453, 0), "period 453"},
        {60, 3, amigaRate(214, -8), "period 214, fine tune -8"},
    };
    for (size_t k = 0; k < cases.size(); ++k)
        mod.patterns[0].at(uint16_t(k * RowsPerNote), 0) = modules::modNote(cases[k].note, cases[k].instrument);
    const Rendered run = render(modules::buildMod(mod), "PITCH.MOD", 9.0);
    expectRates(run, cases);

    // Fine tune -1 (nibble 15) on its own: one eighth of a semitone below.
    mod.patterns[0] = modules::ModPattern(4);
    mod.patterns[0].at(0, 0) = modules::modNote(48, 4);
    expectRates(render(modules::buildMod(mod), "FINE.MOD", 3.0), {{48, 4, amigaRate(428, -1), "fine tune -1"}});
}

TEST_F(EnhancedLaw, XmNotesPlayFromMiddleCAt8363WithFineTuneIn128thsOfASemitone) {
    modules::XmModule xm = songs::xmSong(2, 64,
                                         {songs::xmInstrument({xmSine()}), songs::xmInstrument({xmSine(16)}),
                                          songs::xmInstrument({xmSine(-64)}), songs::xmInstrument({xmSine(0, 7)})});
    xm.restartPosition = 0xFFFF;
    const std::vector<PitchCase> cases = {
        {48, 1, xmRate(48, 0, 0), "C-4"},
        {48, 2, xmRate(48, 0, 16), "C-4, fine tune +16"},
        {60, 3, xmRate(60, 0, -64), "C-5, fine tune -64"},
        {43, 4, xmRate(43, 7, 0), "G-3, relative note +7"},
    };
    for (size_t k = 0; k < cases.size(); ++k)
        xm.patterns[0].at(uint16_t(k * RowsPerNote), 0) = {cases[k].note, cases[k].instrument, 0, 0, 0};
    expectRates(render(modules::buildXm(xm), "PITCH.XM", 9.0), cases);
}

TEST_F(EnhancedLaw, ThousandTicksLastThousandTimesTwoAndAHalfSecondsOverTheTempo) {
    struct Case {
        uint8_t tempoEffect;  // 0: the song's 125
        double bpm;
    };
    for (const Case& c : {Case{0, 125}, Case{0x96, 150}, Case{0x21 + 0x40, 97}}) {
        SCOPED_TRACE(c.bpm);
        // A short unlooped square struck on rows 1 and 51 at speed 20: a
        // silence before each, and 1,000 ticks between them.
        modules::ModModule mod;
        mod.samples.push_back({.name = "click", .data = modules::square(32)});
        mod.orders = {0};
        mod.patterns.emplace_back(4);
        mod.patterns[0].at(0, 0) = modules::modNote(48, 1);
        mod.patterns[0].at(0, 1) = modules::modNote(modules::NoNote, 0, 0xF, 20);
        if (c.tempoEffect != 0) mod.patterns[0].at(0, 2) = modules::modNote(modules::NoNote, 0, 0xF, c.tempoEffect);
        mod.patterns[0].at(1, 0) = modules::modNote(48);
        mod.patterns[0].at(51, 0) = modules::modNote(48);
        const double between = 1000 * 2.5 / c.bpm;
        const Rendered run = render(modules::buildMod(mod), "TICKS.MOD", between + 4);

        // The first frame above the noise after at least 0.1 s of quiet.
        std::vector<size_t> onsets;
        size_t quiet = 0;
        for (size_t i = 0; i < run.mono.size(); ++i) {
            if (std::abs(run.mono[i]) > 500 && quiet >= size_t(0.1 * FrameRate)) onsets.push_back(i);
            quiet = std::abs(run.mono[i]) < 50 ? quiet + 1 : 0;
        }
        ASSERT_EQ(onsets.size(), 3u);
        // One timer interrupt (50 clocks), and a frame for where the onset falls.
        const double tolerance = 50 * FrameRate / pc::ClockRate + 1;
        EXPECT_NEAR(double(onsets[2] - onsets[1]), between * FrameRate, tolerance)
            << (onsets[2] - onsets[1]) / FrameRate << " s";
    }
}

// Held sines: the level of each volume against full volume.
TEST_F(EnhancedLaw, VolumeAndEnvelopeScaleTheLevelLinearly) {
    struct Case {
        uint8_t volume;
        double decibels;  // 20 log10(volume / 64)
    };
    const std::vector<Case> modCases = {{64, 0}, {32, -6.02}, {16, -12.04}, {4, -24.08}};
    modules::ModModule mod;
    mod.samples = {modSine()};
    mod.orders = {0};
    mod.patterns.emplace_back(4);
    for (size_t k = 0; k < modCases.size(); ++k)
        mod.patterns[0].at(uint16_t(k * RowsPerNote), 0) = modules::modNote(48, 1, 0xC, modCases[k].volume);
    const Rendered modRun = render(modules::buildMod(mod), "VOLUME.MOD", 9.0);

    // An Extended Module: volume-column values and an instrument whose
    // volume envelope holds at 32.
    modules::XmInstrument halved = songs::xmInstrument({xmSine()});
    halved.volumeEnvelope = {.points = {{0, 32}, {10, 32}}, .sustain = 1, .flags = 1 | 2};
    modules::XmModule xm = songs::xmSong(2, 64, {songs::xmInstrument({xmSine()}), halved});
    xm.restartPosition = 0xFFFF;
    struct XmCase {
        uint8_t instrument;
        uint8_t volumeColumn;
        double decibels;
    };
    const std::vector<XmCase> xmCases = {{1, 0x50, 0}, {1, 0x30, -6.02}, {2, 0x50, -6.02}, {2, 0x30, -12.04}};
    for (size_t k = 0; k < xmCases.size(); ++k)
        xm.patterns[0].at(uint16_t(k * RowsPerNote), 0) = {48, xmCases[k].instrument, xmCases[k].volumeColumn, 0, 0};
    const Rendered xmRun = render(modules::buildXm(xm), "VOLUME.XM", 9.0);

    auto levels = [](const Rendered& run) {
        std::vector<double> out;
        for (size_t k = 0; k < 4; ++k) {
            const size_t start = frameAt(run.noteOns.at(0)) + size_t(k * RowsPerNote * RowSeconds * FrameRate);
            out.push_back(rms(run.mono, start + size_t(0.3 * FrameRate), start + size_t(1.6 * FrameRate)));
        }
        return out;
    };
    const std::vector<double> modLevels = levels(modRun);
    for (size_t k = 1; k < modCases.size(); ++k)
        EXPECT_NEAR(20 * std::log10(modLevels[k] / modLevels[0]), modCases[k].decibels, 0.3)
            << "MOD volume " << int(modCases[k].volume);
    const std::vector<double> xmLevels = levels(xmRun);
    for (size_t k = 1; k < xmCases.size(); ++k)
        EXPECT_NEAR(20 * std::log10(xmLevels[k] / xmLevels[0]), xmCases[k].decibels, 0.3)
            << "XM instrument " << int(xmCases[k].instrument) << ", volume column " << std::hex
            << int(xmCases[k].volumeColumn);
}

// Eight channels strike notes on the same row, each with its own program,
// volume and pan to send first: the note-ons still reach the card together.
TEST_F(EnhancedLaw, ARowsNoteOnsReachTheCardTogether) {
    std::vector<modules::XmInstrument> instruments;
    for (int k = 0; k < 8; ++k) {
        modules::XmSample s = xmSine();
        s.volume = uint8_t(20 + 5 * k);
        s.panning = uint8_t(30 * k);
        instruments.push_back(songs::xmInstrument({s}));
    }
    modules::XmModule xm = songs::xmSong(8, 16, instruments);
    xm.restartPosition = 0xFFFF;
    for (uint8_t c = 0; c < 8; ++c) xm.patterns[0].at(0, c) = {uint8_t(48 + c), uint8_t(c + 1), 0, 0, 0};
    const Rendered run = render(modules::buildXm(xm), "ROW.XM", 2.0);
    ASSERT_EQ(run.noteOns.size(), 8u);
    const auto [first, last] = std::minmax_element(run.noteOns.begin(), run.noteOns.end());
    EXPECT_LT(double(*last - *first) / pc::ClockRate, 0.0001) << "seconds between the first and the last note-on";
}

// Effect A with parameter 0 after a slide down by 2: an Extended Module
// slides again with the remembered parameter, a MOD, whose slides have no
// memory, holds its volume; the default mode keeps the original player's
// memory for both.
class VolumeSlideMemory : public PlaybackFixture {};

TEST_F(VolumeSlideMemory, ZeroParameterSlidesOnlyWhereTheFormatRemembers) {
    struct Case {
        bool mod;
        bool enhanced;
        uint8_t effect;  // A, or 5 and 6 whose volume slide is the same
        int16_t expected;
    };
    // Volume 64, five inner ticks of -2 (54), then a row of parameter 0.
    const std::vector<Case> cases = {
        {true, true, 0xA, 54},  {true, true, 0x5, 54},  {true, true, 0x6, 54},   {true, false, 0xA, 44},
        {false, true, 0xA, 44}, {false, true, 0x6, 44}, {false, false, 0xA, 44},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << (k.mod ? "MOD" : "XM") << (k.enhanced ? " enhanced" : " default")
                                        << " effect " << std::hex << int(k.effect));
        ::enhancedMode = k.enhanced ? 1 : 0;
        if (k.mod) {
            modules::ModModule mod = songs::modSong(1);
            mod.patterns[0].at(0, 0) = modules::modNote(48, 1);
            mod.patterns[0].at(1, 0) = modules::modNote(modules::NoNote, 0, k.effect, 0x02);
            mod.patterns[0].at(2, 0) = modules::modNote(modules::NoNote, 0, k.effect, 0x00);
            loadMod(mod);
        } else {
            modules::XmModule xm = songs::xmSong(2, 16);
            xm.patterns[0].at(0, 0) = {48, 1, 0, 0, 0};
            xm.patterns[0].at(1, 0) = {modules::NoNote, 0, 0, k.effect, 0x02};
            xm.patterns[0].at(2, 0) = {modules::NoNote, 0, 0, k.effect, 0x00};
            loadXm(xm);
        }
        start();
        ticks(3 * 6);
        EXPECT_EQ(channel(0).channelVolume, k.expected);
        finishSong();
    }
    ::enhancedMode = 0;
}

}  // namespace
