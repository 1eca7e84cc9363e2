// The two commands' command lines: what each option sets, the time limit's
// defaults, and the usage errors.
#include "host/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "support/parse_commands.h"

namespace {

// The limit is read back from session.escClock, which counts ticks of pc::ClockRate and is empty
// when there is no limit. Without --wav or --out-dir the default is 1200 seconds. Either of them
// removes that default, and --seconds decides in both situations, so 2.5 given together with --wav
// stays 2.5.
TEST(RenderCommandLineTest, RunsWriteAudioWithoutALimitUnlessOneIsGiven) {
    struct Case {
        std::vector<std::string> arguments;
        // Empty means that escClock must be unset. That is different from 0, which is a limit
        // given by the user and must arrive as a clock of 0.
        std::optional<double> limitSeconds;
    };
    const Case cases[] = {
        {{"A.MOD"}, 1200},
        {{"--trace", "t.txt", "A.MOD"}, 1200},
        {{"--wav", "a.wav", "A.MOD"}, std::nullopt},
        {{"--out-dir", "out", "A.MOD", "B.MOD"}, std::nullopt},
        {{"--wav", "a.wav", "--seconds", "2.5", "A.MOD"}, 2.5},
        {{"--seconds", "0", "A.MOD"}, 0},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments) shown += a + " ";
        SCOPED_TRACE(shown);
        host::RenderCommand command;
        const host::ParseOutcome outcome = parseRender(c.arguments, command);
        ASSERT_TRUE(outcome.run) << outcome.err;
        // This asks whether a limit is expected, not whether it is nonzero, so the "--seconds 0"
        // case is checked in this branch too.
        if (c.limitSeconds) {
            ASSERT_TRUE(command.session.escClock.has_value());
            // The product is a double and the cast drops any fraction of a tick. The comparison is
            // exact, so the parser has to convert seconds to ticks with the same result.
            EXPECT_EQ(*command.session.escClock, uint64_t(*c.limitSeconds * pc::ClockRate));
        } else {
            EXPECT_FALSE(command.session.escClock.has_value());
        }
    }
}

// Files stand between options and after "--", where "--B.MOD" is a file name although it looks
// like an option. Options that may be repeated, --keys and --card-fault, add to what came before.
TEST(RenderCommandLineTest, OptionsSetTheRunAndFilesFollowInOrder) {
    host::RenderCommand command;
    const host::ParseOutcome outcome =
        parseRender({"--keys", "2:p,1:esc", "A.MOD", "--keys", "1.5:f1", "--card-fault", "mpu-dead",
                     "--card-fault", "slow:3", "--out-dir", "out", "--flac", "--force", "-q",
                     "--trim-start", "--rows50", "--no-card", "--card-base", "0x338", "--",
                     "--B.MOD", "C.XM"},
                    command);
    ASSERT_TRUE(outcome.run) << outcome.err;
    EXPECT_EQ(command.files, (std::vector<std::string>{"A.MOD", "--B.MOD", "C.XM"}));
    // The checks below index the list, so a wrong size has to end the test here.
    ASSERT_EQ(command.session.keys.size(), 3u);
    EXPECT_EQ(command.session.keys[0].ascii, 27);  // by time: 1 s, 1.5 s, 2 s
    // F1 has no ASCII character, so this key is recognised by its scan code, while Esc (27) and
    // 'p' are checked by their characters.
    EXPECT_EQ(command.session.keys[1].scanCode, 59);
    EXPECT_EQ(command.session.keys[2].ascii, 'p');
    EXPECT_EQ(command.session.card.faults, (std::vector<std::string>{"mpu-dead", "slow:3"}));
    EXPECT_EQ(command.outDir, "out");
    EXPECT_TRUE(command.flac);
    EXPECT_TRUE(command.force);
    EXPECT_TRUE(command.quiet);
    EXPECT_TRUE(command.session.trimStart);
    EXPECT_TRUE(command.session.machine.rows50);
    // --no-card and --card-base are accepted together: the card is absent, yet the base is still
    // stored.
    EXPECT_FALSE(command.session.card.present);
    EXPECT_EQ(command.session.card.base, 0x338);
}

TEST(RenderCommandLineTest, UsageErrorsExitWithTwoAndPointAtHelp) {
    // In order: no file at all, options without a file, two outputs that exclude each other,
    // --flac without --out-dir, --trim-start without an audio output, empty output names, a value
    // for a flag and an unknown option. In the last case --seconds takes "A.MOD" as its value,
    // which is no time and leaves no file.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--seconds", "3"},
        {"--wav", "a.wav", "--out-dir", "out", "A.MOD"},
        {"--flac", "A.MOD"},
        {"--flac", "--wav", "a.flac", "A.MOD"},
        {"--trim-start", "A.MOD"},
        {"--out-dir", "", "A.MOD"},
        {"--wav", "", "A.MOD"},
        {"--quiet=yes", "A.MOD"},
        {"--bogus", "A.MOD"},
        {"--seconds", "A.MOD"},
    };
    for (const auto& arguments : cases) {
        // The first case is an empty list, where arguments[0] would be out of range.
        SCOPED_TRACE(arguments.empty() ? "(none)" : arguments[0]);
        host::RenderCommand command;
        const host::ParseOutcome outcome = parseRender(arguments, command);
        EXPECT_FALSE(outcome.run);
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_EQ(outcome.out, "");
        EXPECT_NE(outcome.err.find("orlo-render"), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find("Try 'orlo-render --help'"), std::string::npos) << outcome.err;
    }
}

TEST(CommandLineTest, HelpAndVersionExitWithZero) {
    for (const char* option : {"--help", "-h", "--version"}) {
        SCOPED_TRACE(option);
        host::RenderCommand render;
        const host::ParseOutcome fromRender = parseRender({option}, render);
        host::LiveCommand live;
        const host::ParseOutcome fromLive = parseLive({option}, live);
        for (const host::ParseOutcome& outcome : {fromRender, fromLive}) {
            // Help and version leave run false just as an error does. A caller tells them apart by
            // exitCode, 0 here and 2 for usage errors, and by which of out and err has the text.
            EXPECT_FALSE(outcome.run);
            EXPECT_EQ(outcome.exitCode, 0);
            EXPECT_EQ(outcome.err, "");
            EXPECT_FALSE(outcome.out.empty());
        }
    }
    host::LiveCommand live;
    EXPECT_EQ(parseLive({"--version"}, live).out, std::string("orlo ") + host::version() + "\n");
}

TEST(CommandLineTest, HelpNamesEveryOptionAndTheExitStatus) {
    host::RenderCommand render;
    const std::string renderHelp = parseRender({"--help"}, render).out;
    // The names are written out by hand, so an option added to the command is checked here only
    // once it is added to this list too.
    for (const char* option :
         {"--wav", "--out-dir", "--flac", "--force", "--trim-start", "--seconds", "--quiet", "--keys",
          "--snap", "--snap-raw", "--trace", "--clock", "--rows50", "--heap", "--no-card",
          "--card-base", "--card-memory", "--card-fault", "--version", "--help", "Exit status"})
        EXPECT_NE(renderHelp.find(option), std::string::npos) << option;
    host::LiveCommand live;
    const std::string liveHelp = parseLive({"--help"}, live).out;
    for (const char* text : {"--version", "--help", "Exit status", "Esc"})
        EXPECT_NE(liveHelp.find(text), std::string::npos) << text;
}

TEST(LiveCommandLineTest, TakesFilesAfterTheDoubleDash) {
    host::LiveCommand command;
    const host::ParseOutcome outcome = parseLive({"a.mod", "--", "-b.mod"}, command);
    ASSERT_TRUE(outcome.run) << outcome.err;
    EXPECT_EQ(command.files, (std::vector<std::string>{"a.mod", "-b.mod"}));

    // The "--" alone ends the options but names no file, so it is refused like an empty command
    // line.
    for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"--"}, {"--bogus", "a.mod"}}) {
        host::LiveCommand refused;
        const host::ParseOutcome error = parseLive(arguments, refused);
        EXPECT_FALSE(error.run);
        EXPECT_EQ(error.exitCode, 2);
        EXPECT_NE(error.err.find("Try 'orlo --help'"), std::string::npos) << error.err;
    }
}

}  // namespace
