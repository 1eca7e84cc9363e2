// orlo: the player as a user runs it, live in the terminal with sound. The
// virtual PC is held to real time; on every idle the screen is drawn from
// video memory, typed keys go into the keyboard buffer and the card's audio
// goes to the sound device.
#include <langinfo.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "host/command_line.h"
#include "host/outcome.h"
#include "host/screen_view.h"
#include "host/session.h"
#include "host/targets.h"
#include "live/audio.h"
#include "live/signals.h"
#include "live/terminal.h"
#include "pc/machine.h"

namespace {

// How often the idle hook does its work, in master-clock counts: keys and
// audio every 5 ms, the screen at most 60 times a second.
constexpr uint64_t ServiceClocks = pc::ClockRate / 200;
constexpr uint64_t DrawClocks = pc::ClockRate / 60;

struct LiveRun {
    maui::Card* card = nullptr;
    std::chrono::steady_clock::time_point powerOn;
    uint64_t nextService = 0;
    uint64_t nextDraw = 0;
    bool splitSeen = false;        // the player's split screen has been shown
    uint64_t modeSetsAtSplit = 0;  // video mode sets when it was last seen
    std::string heldOutput;        // console output while the screen is up
    bool stopped = false;          // a signal asked the whole command to end
    bool escTyped = false;         // the user typed Esc
};

LiveRun run;

void writeOut(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// The player's screen is up while the marquee row is split off the page.
bool playerScreen(const host::ScreenView& view) { return view.topRows < view.rows; }

// The program has given the user's screen back: from now on its output is
// shown as it comes, and a key it waits for can be typed on the plain terminal.
void leaveScreen() {
    live::endScreen();
    writeOut(run.heldOutput);
    run.heldOutput.clear();
}

void onConsole(const std::string& text) {
    if (live::screenActive() && !playerScreen(host::captureScreen())) leaveScreen();
    if (live::screenActive())
        run.heldOutput += text;
    else
        writeOut(text);
}

void pushKey(const live::DosKey& key) {
    if (key.ascii == 27) run.escTyped = true;
    pc::pushKey(key.ascii, key.scanCode);
}

// The virtual PC sleeps in idle whenever its clock gets more than the
// latency ahead of real time, which at the timer interrupt's rate makes
// thousands of tiny sleeps a second. Sleeping here in one piece, down to two
// service intervals below that line, leaves idle nothing to wait for until
// the next service.
void stayBehindRealTime(uint64_t now) {
    using namespace std::chrono;
    constexpr uint64_t Billion = 1000000000;
    const int64_t clockNs =
        int64_t(now / pc::ClockRate * Billion + now % pc::ClockRate * Billion / pc::ClockRate);
    const int64_t realNs = duration_cast<nanoseconds>(steady_clock::now() - run.powerOn).count();
    const int64_t allowedNs = int64_t(pc::settings().liveLatencyMs) * 1000000 -
                              int64_t(2 * ServiceClocks * Billion / pc::ClockRate);
    const int64_t aheadNs = clockNs - realNs - allowedNs;
    if (aheadNs > 0) std::this_thread::sleep_for(nanoseconds(aheadNs));
}

void onIdle() {
    const uint64_t now = pc::clock();
    if (now < run.nextService) return;
    run.nextService = now + ServiceClocks;

    // Ctrl+C, SIGTERM and SIGHUP end the run the way Esc does, so that the
    // program itself takes its timer, card and screen down.
    if (live::takeStopRequests() > 0) {
        run.stopped = true;
        pc::requestStop();
    }

    if (run.card != nullptr) run.card->renderUntil(now);
    live::pumpAudio();
    live::pollKeys(pushKey);
    stayBehindRealTime(now);

    if (!live::screenActive() || now < run.nextDraw) return;
    run.nextDraw = now + DrawClocks;
    const host::ScreenView view = host::captureScreen();
    const pc::VgaState vga = pc::vga();
    if (playerScreen(view)) {
        run.splitSeen = true;
        run.modeSetsAtSplit = vga.modeSets;
    } else if (run.splitSeen && vga.modeSets > run.modeSetsAtSplit) {
        leaveScreen();
        return;
    }
    live::drawScreen(view, vga.attributeMode);
}

// Box drawing and the other characters of code page 437 need a UTF-8
// terminal; a locale that does not say so is taken to be one anyway.
void chooseLocale() {
    std::setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

}  // namespace

int main(int argc, char** argv) {
    host::LiveCommand command;
    const host::ParseOutcome parsed = host::parseLiveCommand(argc, argv, command);
    if (!parsed.run) {
        std::fputs(parsed.out.c_str(), stdout);
        std::fputs(parsed.err.c_str(), stderr);
        return parsed.exitCode;
    }

    chooseLocale();
    live::installSignalHandlers();

    std::string audioError;
    const bool sound = live::startAudio(audioError);
    bool anyFailed = false;
    bool screen = true;

    for (const host::Target& target : host::resolveTargets(command.files)) {
        if (run.stopped) break;
        if (!target.problem.empty()) {
            std::fputs(host::message("orlo", target.name, target.problem).c_str(), stderr);
            anyFailed = true;
            continue;
        }
        host::SessionOptions options;
        options.machine.live = true;
        options.machine.rootDirectory = target.root;
        options.arguments = {target.argument};
        screen = live::startScreen() && screen;
        const bool keys = live::keysFromTerminal();

        host::SessionHooks hooks;
        hooks.console = onConsole;
        hooks.beforeRun = [sound, keys](maui::Card& card) {
            // Just after the machine's power on, where its real-time reference is taken.
            run.powerOn = std::chrono::steady_clock::now();
            run.nextService = 0;
            run.nextDraw = 0;
            run.splitSeen = false;
            run.card = &card;
            if (sound) card.setAudioSink(live::takeAudio);
            // Without a terminal to type on, a key the program waits for would
            // never come: the keyboard then answers Esc.
            pc::setKeysFromHost(keys);
            pc::setIdleHook(onIdle);
        };
        hooks.afterRun = [](maui::Card&) {
            live::pumpAudio();
            pc::setIdleHook(nullptr);
            run.card = nullptr;
        };

        host::SessionResult result;
        try {
            result = host::runSession(options, hooks);
        } catch (...) {
            live::restoreTerminal();
            throw;
        }
        live::restoreTerminal();
        writeOut(run.heldOutput);
        run.heldOutput.clear();

        const host::RunVerdict verdict = host::judgeRun(target, result);
        if (verdict.outcome != host::RunOutcome::Played) {
            std::fputs(host::message("orlo", target.name, verdict.reason).c_str(), stderr);
            anyFailed = true;
        }
        if (!result.problems.empty()) std::fprintf(stderr, "orlo: %s", result.problems.c_str());
        // Esc ends the whole command, not only this run.
        if (run.escTyped) break;
    }

    writeOut(host::exitScreenText());
    if (!sound)
        std::fprintf(stderr, "orlo: no audio device (%s); played without sound\n", audioError.c_str());
    if (!screen && isatty(STDOUT_FILENO)) {
        const char* type = std::getenv("TERM");
        std::fprintf(stderr, "orlo: no screen for terminal type \"%s\"; played without it\n",
                     type != nullptr ? type : "");
    }
    live::finishAudio();
    return anyFailed ? 1 : 0;
}
