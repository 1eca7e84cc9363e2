// orlo as a person uses it: started from a shell in a terminal (a detached
// tmux session), keys typed, the screen read back.
#include "live_terminal.h"

namespace {

using namespace live_terminal;

TEST_F(LiveTerminalTest, PlaysTheSongAndTakesTheKeys) {
    startShell(80, 50);
    startOrlo("song.mod");
    ASSERT_TRUE(waitFor([&] { return showsPlayer(); })) << screen();
    const std::string shown = screen();
    for (const char* label : {"Speed:", "PanMode", "Port"})
        EXPECT_NE(shown.find(label), std::string::npos) << label << "\n" << shown;
    EXPECT_FALSE(cursorShown()) << "the player's screen shows a cursor";

    // Row 0 is the marquee, so channel 0's page row 3 is terminal row 4:
    // instrument, note and volume after its labels.
    EXPECT_TRUE(waitFor([&] { return cell(4, 50) + cell(4, 51) == "01"; })) << screen();
    // Only the instrument cells are polled; the rest of row 4 is read once after them. Column 48
    // holds the mute mark, 49 the P, 50-51 the instrument, 53-55 the note and 57-59 the volume.
    EXPECT_EQ(cell(4, 49), "P") << screen();
    EXPECT_EQ(cell(4, 53) + cell(4, 54) + cell(4, 55), "N48") << screen();
    EXPECT_EQ(cell(4, 57) + cell(4, 58) + cell(4, 59), "V64") << screen();

    // The label cells are white on blue: in 256 colours 231 on 19.
    const std::vector<std::string> coloured = splitLines(screen(true));
    // coloured[1] is read next, so a screen of a single line has to end the test here.
    ASSERT_GT(coloured.size(), 1u);
    // 48;5;n sets the background and 38;5;n the foreground. In the 6x6x6 colour cube 19 is 16 + 3,
    // blue at level 3 of 5, and 231 is 16 + 215, all three parts at 5.
    EXPECT_NE(coloured[1].find("48;5;19"), std::string::npos) << coloured[1];
    EXPECT_NE(coloured[1].find("38;5;231"), std::string::npos) << coloured[1];

    type("F1");
    EXPECT_TRUE(waitFor([&] { return cell(4, 48) == "M"; })) << "channel 0 not marked muted:\n"
                                                             << screen();
    type("F1");
    EXPECT_TRUE(waitFor([&] { return cell(4, 48) == " " || cell(4, 48).empty(); })) << screen();

    // The mode is read before the key is typed, so that finding "standard" afterwards shows a
    // switch.
    EXPECT_NE(screen().find("distributed"), std::string::npos) << screen();
    type("p");
    EXPECT_TRUE(waitFor([&] { return screen().find("standard") != std::string::npos; }))
        << "pan mode not switched:\n"
        << screen();

    type("Escape");
    expectTerminalRestored("song.mod");
}

// Scrolled down on a small terminal, tiny for a moment, then 80x50: the
// whole screen from its top, the status line without the scroll keys.
TEST_F(LiveTerminalTest, SmallTerminalShowsWhatFitsAndRedrawsWhenResized) {
    startShell(80, 24);
    startOrlo("song.mod");
    ASSERT_TRUE(waitFor([&] { return showsPlayer(); })) << screen();
    EXPECT_TRUE(waitFor([&] {
        return splitLines(screen()).back().find("PgUp/PgDn") != std::string::npos;
    })) << screen();
    type("NPage");
    EXPECT_TRUE(waitFor([&] { return cell(1, 49) != "P"; })) << "not scrolled:\n" << screen();

    tmux("resize-window -t live -x 12 -y 3");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tmux("resize-window -t live -x 80 -y 50");
    EXPECT_TRUE(waitFor([&] {
        const std::string shown = screen();
        return cell(1, 49) + cell(1, 50) + cell(1, 51) + cell(1, 52) == "Ptrn" &&
               shown.find("PgUp/PgDn") == std::string::npos && splitLines(shown).size() >= 40;
    })) << screen();
    EXPECT_TRUE(waitFor([&] { return cell(4, 49) == "P"; })) << screen();

    type("Escape");
    expectTerminalRestored("song.mod");
}

struct StopCase {
    const char* name;
    int signal;  // 0: Ctrl+C typed at the terminal
    int status;  // as the shell gives it: 128 + the signal's number
};

class LiveStopTest : public LiveTerminalTest, public ::testing::WithParamInterface<StopCase> {
protected:
    void stop() {
        if (GetParam().signal == 0) {
            type("C-c");
            return;
        }
        const pid_t pid = orloPid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, GetParam().signal), 0);
    }
};

// The status is asked for once the prompt is back: after a command that
// died of SIGINT the shell drops the rest of its line.
TEST_P(LiveStopTest, EndsByTheSignalAndRestoresTheTerminal) {
    startShell(80, 50);
    startOrlo("song.mod");
    ASSERT_TRUE(waitFor([&] { return showsPlayer(); })) << screen();
    stop();
    ASSERT_TRUE(waitFor([&] { return promptBack(); })) << screen();
    type(shellQuoted("echo status-$?") + " Enter");
    EXPECT_EQ(exitStatus(10), GetParam().status) << screen();
    expectTerminalRestored("song.mod");
}

INSTANTIATE_TEST_SUITE_P(Signals, LiveStopTest,
                         ::testing::Values(StopCase{"CtrlC", 0, 130}, StopCase{"Sigint", SIGINT, 130},
                                           StopCase{"Sigterm", SIGTERM, 143},
                                           StopCase{"Sighup", SIGHUP, 129}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return info.param.name;
                         });

// A shell stops its loop only when the command died of SIGINT.
class LiveLoopTest : public LiveStopTest {};

TEST_P(LiveLoopTest, InterruptEndsTheShellsLoop) {
    startShell(80, 50);
    command("for f in a b c; do echo try-$f; orlo song.mod; done");
    ASSERT_TRUE(waitFor([&] { return showsPlayer(); })) << screen();
    stop();
    ASSERT_TRUE(waitFor([&] { return promptBack(); })) << screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string shown = tmux("capture-pane -p -S -200 -t live").output;
    EXPECT_NE(shown.find("try-a"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("try-b"), std::string::npos) << "the loop went on:\n" << shown;
    EXPECT_FALSE(showsPlayer()) << shown;
}

INSTANTIATE_TEST_SUITE_P(Signals, LiveLoopTest,
                         ::testing::Values(StopCase{"CtrlC", 0, 130}, StopCase{"Sigint", SIGINT, 130}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return info.param.name;
                         });

// As under nohup: a hangup ignored by whoever started orlo does not stop it.
TEST_F(LiveTerminalTest, IgnoredHangupStaysIgnored) {
    startShell(80, 50);
    command("sh -c \"trap '' HUP; exec orlo song.mod\"");
    ASSERT_TRUE(waitFor([&] { return showsPlayer(); })) << screen();
    const pid_t pid = orloPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_TRUE(running(pid));
    EXPECT_TRUE(showsPlayer()) << screen();
    type("q");
    EXPECT_EQ(exitStatus(10), 0) << screen();
}

// A stop asked while the program loads (at the PC's own pace) is taken
// once it reads keys again; a Space in between must not pause it and lose
// the stop (the run would go on: exitStatus times out).
struct LoadingStopCase {
    const char* name;
    const char* key;  // typed; nullptr: the signal is sent
    int signal;
    int status;
};

class LiveLoadingStopTest : public LiveTerminalTest,
                            public ::testing::WithParamInterface<LoadingStopCase> {};

TEST_P(LiveLoadingStopTest, SpaceAfterAStopDoesNotPause) {
    write("large.mod", songWithLargeSamples());
    startShell(80, 50);
    command("orlo --paced-start large.mod");
    ASSERT_TRUE(waitFor([&] { return screen().find("Loading..") != std::string::npos; }, 5))
        << screen();
    if (GetParam().key != nullptr) {
        type(GetParam().key);
    } else {
        const pid_t pid = orloPid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, GetParam().signal), 0);
    }
    type("Space");
    EXPECT_EQ(exitStatus(10), GetParam().status) << screen();
}

INSTANTIATE_TEST_SUITE_P(Stops, LiveLoadingStopTest,
                         ::testing::Values(LoadingStopCase{"Q", "q", 0, 0},
                                           LoadingStopCase{"Sigterm", nullptr, SIGTERM, 143}),
                         [](const ::testing::TestParamInfo<LoadingStopCase>& info) {
                             return info.param.name;
                         });

TEST_F(LiveTerminalTest, FatalErrorIsShownWhileItWaitsForAKey) {
    startShell(80, 50);
    startOrlo("broken.xm");
    ASSERT_TRUE(waitFor([&] { return screen().find("Illegal pattern nr.") != std::string::npos; }))
        << screen();
    EXPECT_NE(screen().find("Error! - program aborted"), std::string::npos) << screen();
    EXPECT_FALSE(promptBack()) << "the program did not wait for a key:\n" << screen();

    type("Space");
    ASSERT_TRUE(waitFor([&] { return promptBack(); })) << screen();
    // $? is the status of the last command, so nothing else may run in this shell first. The typed
    // line itself shows status-$?, so only the output of echo can match status-1.
    type(shellQuoted("echo status-$?") + " Enter");
    EXPECT_TRUE(waitFor([&] { return screen().find("status-1") != std::string::npos; }))
        << screen();
}

}  // namespace
