// The options for the card's output (--gain, --stereo-separation,
// --interpolation): what the command lines take, and what orlo-render's
// audio and port trace become with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "support/audio_file.h"
#include "support/modules.h"
#include "support/render_tool.h"

namespace fs = std::filesystem;

namespace {

// Puts the command's name in front as argv[0], then calls the parser with a count and pointers, as
// main would get them. The arguments come by value so that the insert leaves the caller's list
// alone.
template <typename Command, typename Parse>
host::ParseOutcome parse(const char* name, std::vector<std::string> arguments, Command& command, Parse parser) {
    arguments.insert(arguments.begin(), name);
    std::vector<const char*> argv;
    // The pointers refer into the strings of arguments, so the list must have its final size
    // before this loop: a later insert could move the strings and leave argv dangling. No null
    // pointer closes the array; the count is its only bound.
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    return parser(int(argv.size()), argv.data(), command);
}

// The settings each command gives the card for one option and its value.
TEST(SoundOptionsCommandLineTest, BothCommandsTakeTheValues) {
    // Each row sets one option, and its other two expectations are the defaults: 0 dB, 100
    // percent, Linear. A parser that let one option disturb another would fail here.
    struct Case {
        const char* option;
        const char* value;
        double decibels;
        int separation;
        maui::Interpolation interpolation;
    };
    using maui::Interpolation;
    const Case cases[] = {
        {"--gain", "6", 6, 100, Interpolation::Linear},
        {"--gain", "-6", -6, 100, Interpolation::Linear},
        {"--gain", "+3.5", 3.5, 100, Interpolation::Linear},
        {"--gain", "-.5", -0.5, 100, Interpolation::Linear},
        {"--gain", "24", 24, 100, Interpolation::Linear},
        {"--gain", "-60", -60, 100, Interpolation::Linear},
        {"--gain", "-0", 0, 100, Interpolation::Linear},
        {"--stereo-separation", "0", 0, 0, Interpolation::Linear},
        {"--stereo-separation", "200", 0, 200, Interpolation::Linear},
        {"--stereo-separation", "100", 0, 100, Interpolation::Linear},
        {"--interpolation", "none", 0, 100, Interpolation::Nearest},
        {"--interpolation", "linear", 0, 100, Interpolation::Linear},
        {"--interpolation", "cubic", 0, 100, Interpolation::Cubic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        host::RenderCommand render;
        // Option and value are two separate arguments here, so "-6" and "-.5" must be read as
        // values although they begin with a dash. The bad-value test uses the joined form with
        // "=".
        ASSERT_TRUE(parse("orlo-render", {c.option, c.value, "A.MOD"}, render, host::parseRenderCommand).run);
        host::LiveCommand live;
        ASSERT_TRUE(parse("orlo", {c.option, c.value, "A.MOD"}, live, host::parseLiveCommand).run);
        // The two commands keep their settings in different places, session.card and sound. Going
        // through pointers puts both to the same checks.
        for (const maui::Settings* card : {&render.session.card, &live.sound}) {
            EXPECT_EQ(card->gainDecibels, c.decibels);
            // Negative zero compares equal to zero, so the check above would let it through. The
            // sign bit tells them apart, which matters for the "-0" row: it has to arrive as plain
            // 0.
            if (c.decibels == 0) {
                EXPECT_FALSE(std::signbit(card->gainDecibels));
            }
            EXPECT_EQ(card->stereoSeparation, c.separation);
            EXPECT_EQ(card->interpolation, c.interpolation);
        }
    }
}

TEST(SoundOptionsCommandLineTest, BadValuesAreUsageErrors) {
    struct Case {
        const char* option;
        const char* value;
        const char* message;  // after "COMMAND: "
    };
    // The rows cover values just past each end of a range (24.5, -60.01, 201, -1), spellings that
    // a general number parser might take (1e1, inf, "3."), trailing text (6dB, 50%), a bare sign
    // and an unknown mode.
    const Case cases[] = {
        {"--gain", "24.5", "bad gain '24.5' for --gain (decibels, -60 to 24)"},
        {"--gain", "-60.01", "bad gain '-60.01' for --gain (decibels, -60 to 24)"},
        {"--gain", "1e1", "bad gain '1e1' for --gain (decibels, -60 to 24)"},
        {"--gain", "inf", "bad gain 'inf' for --gain (decibels, -60 to 24)"},
        {"--gain", "6dB", "bad gain '6dB' for --gain (decibels, -60 to 24)"},
        {"--gain", "3.", "bad gain '3.' for --gain (decibels, -60 to 24)"},
        {"--gain", "+", "bad gain '+' for --gain (decibels, -60 to 24)"},
        {"--stereo-separation", "201", "bad separation '201' for --stereo-separation (percent, 0 to 200)"},
        {"--stereo-separation", "-1", "bad separation '-1' for --stereo-separation (percent, 0 to 200)"},
        {"--stereo-separation", "50%", "bad separation '50%' for --stereo-separation (percent, 0 to 200)"},
        {"--interpolation", "sinc", "bad mode 'sinc' for --interpolation (none, linear or cubic)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " '" + c.value + "'");
        const std::string option = std::string(c.option) + "=" + c.value;
        host::RenderCommand render;
        const host::ParseOutcome rendered = parse("orlo-render", {option, "A.MOD"}, render, host::parseRenderCommand);
        EXPECT_FALSE(rendered.run);
        EXPECT_EQ(rendered.exitCode, 2);
        // Only the first line of the error text is compared, so whatever follows it may change
        // freely. Without a newline, find gives npos and substr keeps the whole text.
        EXPECT_EQ(rendered.err.substr(0, rendered.err.find('\n')), std::string("orlo-render: ") + c.message);
        host::LiveCommand live;
        const host::ParseOutcome played = parse("orlo", {option, "A.MOD"}, live, host::parseLiveCommand);
        EXPECT_FALSE(played.run);
        EXPECT_EQ(played.exitCode, 2);
        EXPECT_EQ(played.err.substr(0, played.err.find('\n')), std::string("orlo: ") + c.message);
    }
}

struct Rendered {
    // Stays -1 until a run has filled it in, so an unused result doesn't look like success.
    int status = -1;
    std::string err;
    std::vector<int16_t> samples;  // interleaved left/right
    std::string wav, trace;        // the files' bytes
};

// Two looped tones, one on a left and one on a right channel of the MOD
// (channels 1 and 2), different in shape and pitch, for two seconds.
modules::Bytes twoTones(uint8_t volume) {
    modules::ModModule mod;
    mod.samples.push_back({.name = "square", .data = modules::square(64), .volume = volume});
    // The loop spans bytes 0 to 64, the whole waveform, so the note sounds on after its first
    // pass. The saw does the same with 50 bytes, which gives it another period.
    mod.samples[0].loopBytes(0, 64);
    mod.samples.push_back({.name = "saw", .data = modules::saw(50), .volume = volume});
    mod.samples[1].loopBytes(0, 50);
    mod.orders = {0};
    mod.patterns.emplace_back(4);
    mod.patterns[0].at(0, 0) = modules::modNote(48, 1);
    mod.patterns[0].at(0, 1) = modules::modNote(43, 2);
    // Effect D ends the pattern after its row, so only rows 0 to 15 play. At the usual MOD default
    // of 6 ticks a row and 20 ms a tick, that is 16 * 120 ms = 1.92 s. It sits on a third channel
    // to leave the two tones alone.
    mod.patterns[0].at(15, 2) = modules::modNote(modules::NoNote, 0, 0xD, 0);
    return modules::buildMod(mod);
}

class SoundOptionsRenderTest : public RenderToolFixture {
protected:
    SoundOptionsRenderTest() : RenderToolFixture("orlo-sound") {}

    void SetUp() override {
        RenderToolFixture::SetUp();
        // A return inside the base SetUp doesn't leave this one, so the state has to be asked for
        // before anything is written.
        if (!ready()) return;
        // Both songs have the same notes and differ only in sample volume, 64 against 16. The
        // quiet one leaves headroom for the clipping test.
        write("song.mod", twoTones(64));
        write("soft.mod", twoTones(16));
    }
    // orlo-render with these options on a module, writing its WAV and trace.
    Rendered render(const std::vector<std::string>& options, const std::string& module = "song.mod") {
        // The output names are the same for each call and a test renders several times, hence
        // --force. Results are read into memory before returning, so an earlier Rendered stays
        // valid when the next run replaces the files.
        std::vector<std::string> arguments = {"--force", "--seconds", "10", "--wav", "out.wav", "--trace", "out.txt"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(module);
        // The qualified name is needed because this class's own render hides the base one. The
        // limit passed along counts blocks, whose size depends on the shell: 65536 of them are 32
        // MiB at 512 bytes or 64 MiB at 1024.
        const ToolRun tool = RenderToolFixture::render(arguments, limited);
        Rendered run;
        run.status = tool.code;
        run.err = tool.err;
        run.wav = read("out.wav");
        run.trace = read("out.txt");
        run.samples = readAudioFile(path("out.wav")).samples;
        return run;
    }

    // A limit on the files' size, should a render run away.
    const RenderWay limited{.before = "ulimit -f 65536 && ", .ownShell = true, .outputKept = false};
};

TEST_F(SoundOptionsRenderTest, DefaultValuesGiveTheSameFiles) {
    const Rendered plain = render({});
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Guards against comparing empty or very short files, which would be equal for no good reason.
    // Left and right are interleaved, so 44100 values are 22050 frames.
    ASSERT_GT(plain.samples.size(), 44100u);
    const std::vector<std::vector<std::string>> cases = {
        {"--gain", "0"}, {"--gain", "-0.0"}, {"--stereo-separation", "100"}, {"--interpolation", "linear"}};
    for (const auto& options : cases) {
        SCOPED_TRACE(options[0] + " " + options[1]);
        const Rendered run = render(options);
        EXPECT_EQ(run.status, 0) << run.err;
        // The whole file is compared, header included, so a default value given outright must not
        // alter a single byte.
        EXPECT_EQ(run.wav, plain.wav);
        EXPECT_EQ(run.trace, plain.trace);
        EXPECT_EQ(run.err.find("clipped"), std::string::npos) << run.err;
    }
}

// The options change what the card puts out, never what the program sends
// it: the port trace stays the same to the byte.
TEST_F(SoundOptionsRenderTest, OtherValuesChangeTheAudioOnly) {
    const Rendered plain = render({});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::vector<std::vector<std::string>> cases = {
        {"--gain", "6"},
        {"--gain", "-6"},
        {"--stereo-separation", "0"},
        {"--stereo-separation", "200"},
        {"--interpolation", "none"},
        {"--interpolation", "cubic"},
        {"--gain", "-3", "--stereo-separation", "50", "--interpolation", "none"},
    };
    for (const auto& options : cases) {
        SCOPED_TRACE(testing::PrintToString(options));
        const Rendered run = render(options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.trace, plain.trace);
        // The length must not change either. With equal sizes, the inequality below can only come
        // from differing sample values, and one such value is enough.
        EXPECT_EQ(run.samples.size(), plain.samples.size());
        EXPECT_NE(run.samples, plain.samples);
    }
}

// Each sample is the default one times 10^(dB/20), rounded and saturated
// at 16 bits. The default is itself rounded: the two differ by less than
// 1 + factor / 2, which is within one for any factor below 2.
TEST_F(SoundOptionsRenderTest, GainScalesEverySampleWithSaturation) {
    const Rendered plain = render({});
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const char* decibels : {"6", "-6", "3.5", "-20", "12"}) {
        SCOPED_TRACE(std::string("--gain ") + decibels);
        const Rendered run = render({"--gain", decibels});
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(run.samples.size(), plain.samples.size());
        const double factor = std::pow(10.0, std::atof(decibels) / 20.0);
        // Both sides are whole numbers, so this is the largest whole difference strictly below 1 +
        // factor / 2. At 6 dB the factor is 1.995 and the bound 1.998, giving 1; at 12 dB they are
        // 3.981 and 2.991, giving 2.
        const double tolerance = std::ceil(1 + 0.5 * factor) - 1;
        size_t mismatches = 0, saturated = 0;
        for (size_t i = 0; i < plain.samples.size(); ++i) {
            // Rounding comes before clamping, as in the output. At 12 dB a sample of 10000 would
            // become 39811 and is held at 32767.
            const double expected = std::clamp(std::round(plain.samples[i] * factor), -32768.0, 32767.0);
            if (std::fabs(run.samples[i] - expected) > tolerance) ++mismatches;
            saturated += run.samples[i] == 32767 || run.samples[i] == -32768;
        }
        EXPECT_EQ(mismatches, 0u);
        // With a factor below 1 the 16-bit limits are out of reach: at -6 dB even -32768 only
        // comes to about -16423.
        if (factor < 1) {
            EXPECT_EQ(saturated, 0u);
        }
    }
}

TEST_F(SoundOptionsRenderTest, WidthZeroIsMonoAndTwoHundredWidens) {
    const Rendered plain = render({});
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Sums the absolute left-right differences, since signed ones could cancel out. A song that is
    // mono already would meet the checks below whatever the option did.
    double plainSide = 0;
    for (size_t i = 0; i + 1 < plain.samples.size(); i += 2)
        plainSide += std::fabs(plain.samples[i] - plain.samples[i + 1]);
    ASSERT_GT(plainSide, 0) << "the song is mono already";

    const Rendered mono = render({"--stereo-separation", "0"});
    ASSERT_EQ(mono.samples.size(), plain.samples.size());
    // The allowed 1.0 is 0.5 for the mid, taken from two samples each rounded by up to 0.5, plus
    // 0.5 for rounding the mono output itself.
    for (size_t i = 0; i + 1 < mono.samples.size(); i += 2) {
        // An assertion, so that a wrong render stops at its first bad frame and doesn't report
        // thousands.
        ASSERT_EQ(mono.samples[i], mono.samples[i + 1]) << "frame " << i / 2;
        // The mid of the default frame, within the rounding of its two samples.
        EXPECT_LE(std::fabs(mono.samples[i] - (plain.samples[i] + plain.samples[i + 1]) / 2.0), 1.0);
    }

    // At 200 % the side doubles: L' - R' = 2 (L - R), within the roundings.
    const Rendered wide = render({"--stereo-separation", "200"});
    ASSERT_EQ(wide.samples.size(), plain.samples.size());
    size_t mismatches = 0;
    for (size_t i = 0; i + 1 < wide.samples.size(); i += 2) {
        // Splits the frame into mid and side and rebuilds it with the side doubled. Left 1000 and
        // right 400 give mid 700 and side 300, so 1300 and 100: the difference grows from 600 to
        // 1200.
        const double mid = (plain.samples[i] + plain.samples[i + 1]) / 2.0;
        const double side = (plain.samples[i] - plain.samples[i + 1]) / 2.0;
        const double left = std::clamp(mid + 2 * side, -32768.0, 32767.0);
        const double right = std::clamp(mid - 2 * side, -32768.0, 32767.0);
        // Left works out as 1.5 L - 0.5 R, so input roundings of up to 0.5 add 0.75 + 0.25, and
        // the output's own rounding another 0.5: 1.5 in all. Right is the mirror image.
        if (std::fabs(wide.samples[i] - left) > 1.5 || std::fabs(wide.samples[i + 1] - right) > 1.5) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
}

// The warning counts the samples the output saturated: at +24 dB a loud
// song clips, a soft one at +6 dB does not; without an audio file there is
// nothing to warn about.
TEST_F(SoundOptionsRenderTest, ClippingIsCountedInAWarning) {
    const Rendered plain = render({});
    ASSERT_EQ(plain.status, 0) << plain.err;
    // The exact count can't be had from the default render, whose samples are already rounded by
    // up to 0.5. Scaled by the factor of about 15.85, that doubt becomes a margin of about 7.92
    // either side of the limit.
    const double factor = std::pow(10.0, 24 / 20.0), margin = 0.5 * factor;
    size_t surely = 0, maybe = 0;
    for (int16_t v : plain.samples) {
        const double x = v * factor;
        // A value saturates once it would round past 16 bits, beyond 32767.5 or -32768.5. A sample
        // of 2068 scales to 32775.6 and surely clips, 2067 gives 32759.7 and may, 2066 gives
        // 32743.9 and counts in neither.
        surely += x > 32767.5 + margin || x < -32768.5 - margin;
        maybe += x > 32767.5 - margin || x < -32768.5 + margin;
    }
    // Without a sample that surely clips, the lower bound would be 0 and prove nothing.
    ASSERT_GT(surely, 0u);

    const Rendered loud = render({"--gain", "24"});
    EXPECT_EQ(loud.status, 0) << loud.err;
    const std::string prefix = "orlo-render: song.mod: ";
    const std::string suffix = " samples clipped at --gain 24 dB\n";
    const size_t at = loud.err.find(prefix);
    ASSERT_NE(at, std::string::npos) << loud.err;
    const size_t end = loud.err.find('\n', at);
    // The newline is kept in the line because the suffix ends with one.
    const std::string line = loud.err.substr(at, end + 1 - at);
    // Strictly longer, so at least one character remains for the count and the subtractions below
    // can't wrap around.
    ASSERT_GT(line.size(), prefix.size() + suffix.size()) << line;
    ASSERT_EQ(line.substr(line.size() - suffix.size()), suffix) << line;
    const std::string count = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    ASSERT_FALSE(count.empty());
    // Checked before std::stoull, which would accept trailing text and throw where there is no
    // number.
    ASSERT_TRUE(std::all_of(count.begin(), count.end(), ::isdigit)) << line;
    EXPECT_GE(std::stoull(count), surely);
    EXPECT_LE(std::stoull(count), maybe);

    // A separation other than the default is named in the warning too, while the run above, with
    // gain alone, mentions only --gain.
    const Rendered wide = render({"--gain", "24", "--stereo-separation", "150"});
    EXPECT_NE(wide.err.find(" samples clipped at --gain 24 dB and --stereo-separation 150\n"), std::string::npos)
        << wide.err;

    // Volume 16 times a factor of 1.995 comes to about 32, half the 64 that song.mod plays at
    // without gain.
    const Rendered soft = render({"--gain", "6"}, "soft.mod");
    EXPECT_EQ(soft.status, 0) << soft.err;
    EXPECT_EQ(soft.err.find("clipped"), std::string::npos) << soft.err;

    // Calls the base render directly, because this class's own one adds --wav each time. The gain
    // is the one that clipped above, so the silence here comes from the missing audio file.
    const ToolRun traced = RenderToolFixture::render(
        {"--seconds", "10", "--gain", "24", "--trace", "t.txt", "song.mod"}, {.ownShell = true, .outputKept = false});
    ASSERT_EQ(traced.code, 0);
    EXPECT_EQ(traced.err.find("clipped"), std::string::npos) << traced.err;
}

}  // namespace
