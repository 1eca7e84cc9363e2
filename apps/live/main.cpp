// orlo: the player as a user runs it, live in the terminal with sound. Each
// file named on the command line is one run of the program on a fresh
// virtual PC held to real time. A host event every few milliseconds of the
// machine's clock draws the screen from video memory, puts typed keys into
// the keyboard buffer and hands the card's audio to the sound device; the
// keys of the player around the program (pause, quit, previous file,
// volume, seeking, repeat, key list) are taken there too.
//
// The virtual PC is deterministic, so time can be skipped exactly: the
// machine runs ahead of real time, unpaced, silent and undrawn, to a later
// clock (a seek forward, --start, and card detection and sample upload
// before the song), and a seek back makes the same run again on a fresh
// machine, with the keys given to the program at their clocks, to the
// earlier clock. What sounds from there is what a render of the run with
// those keys writes from there.
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/archive.h"
#include "host/command_line.h"
#include "host/outcome.h"
#include "host/screen_view.h"
#include "host/session.h"
#include "host/targets.h"
#include "live/audio.h"
#include "live/host_keys.h"
#include "live/run_lengths.h"
#include "live/signals.h"
#include "live/status.h"
#include "live/terminal.h"
#include "maui/maui.h"
#include "pc/machine.h"

namespace {

using namespace std::chrono;

// How often the host event does its work, in master-clock counts: keys and
// audio every 5 ms, the screen at most 60 times a second.
constexpr uint64_t ServiceClocks = pc::ClockRate / 200;
constexpr uint64_t DrawClocks = pc::ClockRate / 60;
constexpr int VolumeStepPercent = 10;
// Past 100 % the device's frames are amplified, saturating at 16 bits.
constexpr int MaxVolumePercent = 100 * live::MaxLevel / live::MaxVolume;
constexpr auto PausePoll = milliseconds(20);
constexpr uint64_t SoundAtLatest = pc::ClockRate / 2;  // when the screen is slow to come
constexpr auto NoteTime = seconds(6);  // how long a message stays in the status line
constexpr auto VolumeNoteTime = seconds(3);  // how long the volume shows after its keys
// Running ahead to the song, the screen is drawn as often as a terminal
// shows frames in real time.
constexpr auto AheadDrawTime = milliseconds(20);
constexpr uint64_t NoFrame = UINT64_MAX;

uint64_t frameOf(uint64_t clock) { return clock * maui::OutputRate / pc::ClockRate; }
// --start and --end are the user's times: the nearest frame, as orlo-render takes them.
uint64_t framesIn(uint64_t clock) { return (clock * maui::OutputRate + pc::ClockRate / 2) / pc::ClockRate; }

int64_t clockNanoseconds(uint64_t clock) {
    constexpr uint64_t Billion = 1000000000;
    return int64_t(clock / pc::ClockRate * Billion + clock % pc::ClockRate * Billion / pc::ClockRate);
}

// What holds over the whole command.
struct Player {
    size_t file = 0;  // the run playing, from 0
    size_t files = 0;
    bool quit = false;      // Esc, Q or a stop signal: no further run
    bool previous = false;  // B: the run before this one next
    bool paused = false;
    bool muted = false;
    int volumePercent = 100;
    bool help = false;
    // Where the player shows: its screen on the terminal, a one-line status
    // (a terminal without cursor addressing, or output that goes elsewhere
    // while stderr is a terminal), or nothing.
    enum class Show { Screen, Line, Nothing } show = Show::Nothing;
    std::string name;  // the file playing, for the one-line status
    // The sound device is opened once the screen is up: opening it (trying
    // the sound servers in turn) can take longer than the screen may.
    enum class Sound { NotYet, On, None } sound = Sound::NotYet;
    std::vector<int16_t> earlyAudio;  // the card's frames until the device is open
    live::RunLengths lengths;
    // Messages for stderr while the screen is up on the terminal they would
    // be written to; they come after it, and the last one shows in the
    // status line for a while.
    bool holdMessages = false;
    std::string heldMessages;
    std::string note;
    steady_clock::time_point noteUntil;
    steady_clock::time_point volumeUntil;  // the volume shows until then
    // --start, --end and --paced-start.
    std::optional<uint64_t> startClock, endClock;
    bool pacedStart = false;
    // The file playing plays again this many times (-1: until R turns it off).
    int repeatsLeft = 0;
    // The keys given to the program in this file's run, at their clocks: a
    // seek back gives them again.
    std::vector<host::ScriptedKey> givenKeys;
    bool nextGiven = false;  // the program's N: its run ends for the next file
    // A seek back: the run is made again and run ahead to this clock.
    std::optional<uint64_t> restartAt;
};

// What holds for one run.
struct LiveRun {
    maui::Card* card = nullptr;
    steady_clock::time_point powerOn;
    uint64_t nextDraw = 0;
    bool playerShown = false;      // the player's split screen is up
    bool stopAsked = false;        // the program has been asked to stop
    bool endAsked = false;         // asked to stop at --end
    std::string heldOutput;        // console output while the screen is up
    // Live: held to real time. Ahead: unpaced and silent, to aheadUntil or
    // (toSong) to the song's start and --start. Leaving: the run ends for a
    // seek back, unpaced, silent and undrawn.
    enum class Pace { Live, Ahead, Leaving } pace = Pace::Live;
    bool toSong = false;
    uint64_t aheadUntil = 0;
    steady_clock::time_point lastAheadDraw;
    // The card's frames: counted from power on; those before soundFrom and
    // from soundUntil on never reach the device. While soundFrom is not
    // known yet they are held.
    uint64_t frames = 0;
    uint64_t soundFrom = 0;
    uint64_t soundUntil = NoFrame;
    std::vector<int16_t> held;
    // The song's position: the clock since its start plus offset, which
    // the order moves of the keys change to where a render without keys
    // plays that order position (the visit-th of its order positions).
    std::optional<uint64_t> songStart;
    std::optional<uint16_t> order;
    std::optional<size_t> visit;
    int64_t offset = 0;
};

Player player;
LiveRun run;

bool outputLineOpen = false;  // the program's last output left a line unended

void writeOut(const std::string& text) {
    if (text.empty()) return;
    const live::TerminalStopHold hold;
    live::clearLineStatus();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    outputLineOpen = text.back() != '\n';
}

// A message on the terminal starts on a line of its own, also after the
// program's text that ends without a line break (its abort message).
void writeMessages(const std::string& messages) {
    if (messages.empty()) return;
    const live::TerminalStopHold hold;
    live::clearLineStatus();
    if (outputLineOpen && isatty(STDERR_FILENO)) writeOut("\n");
    std::fputs(messages.c_str(), stderr);
    std::fflush(stderr);
}

void say(const std::string& message) {
    if (player.holdMessages && live::screenActive())
        player.heldMessages += message;
    else
        writeMessages(message);
}

void showNote(const std::string& text) {
    player.note = text;
    player.noteUntil = steady_clock::now() + NoteTime;
}

// A message about a file, also shown in the status line for a while.
void tell(const std::string& name, const std::string& text) {
    say(host::message("orlo", name, text));
    showNote(host::shownName(name) + ": " + text);
}

// The player's screen is up while the marquee row is split off the page.
bool playerScreen(const host::ScreenView& view) { return view.topRows < view.rows; }

// The program has given the user's screen back and waits for a key (after
// an abort): from now on its output is shown as it comes, and the key can
// be typed on the plain terminal.
void leaveScreen() {
    live::endScreen();
    run.playerShown = false;
    writeOut(run.heldOutput);
    run.heldOutput.clear();
}

void onConsole(const std::string& text) {
    if (live::screenActive())
        run.heldOutput += text;
    else
        writeOut(text);
}

void onIdle() {
    if (run.pace == LiveRun::Pace::Leaving) return;
    if (!run.heldOutput.empty() && live::screenActive() && !playerScreen(host::captureScreen()))
        leaveScreen();
}

void setVolume() {
    live::setVolume(player.muted ? 0 : (player.volumePercent * live::MaxVolume + 50) / 100);
    player.volumeUntil = steady_clock::now() + VolumeNoteTime;
}

// Once a stop has been asked the program must run to take it: nothing may
// pause it then.
bool stopPending() { return player.quit || player.previous || run.stopAsked || run.endAsked; }

// Real time the machine did not see: its clock must not race to catch up.
void skipRealTime(nanoseconds stretch) {
    pc::skipRealTime(stretch);
    run.powerOn += stretch;
}

int64_t realNanoseconds() { return duration_cast<nanoseconds>(steady_clock::now() - run.powerOn).count(); }

// Running ahead: the real-time reference is kept ahead of the clock, so that
// neither the machine's pace nor the service sleeps.
void keepAhead(uint64_t now) {
    const int64_t lead = clockNanoseconds(now + 4 * ServiceClocks) - realNanoseconds();
    if (lead > 0) skipRealTime(nanoseconds(-lead));
}

// Back to real time from here on.
void holdToRealTimeFrom(uint64_t now) {
    skipRealTime(nanoseconds(realNanoseconds() - clockNanoseconds(now)));
}

void takeCardAudio(const int16_t* frames, size_t count);

// The card's frames of the run from frame number first: those for the
// device go on.
void passFrames(uint64_t first, const int16_t* frames, size_t count) {
    const uint64_t from = std::max(first, run.soundFrom);
    const uint64_t to = std::min(first + count, run.soundUntil);
    if (from < to) takeCardAudio(frames + 2 * (from - first), size_t(to - from));
}

void cardAudio(const int16_t* frames, size_t count) {
    const uint64_t first = run.frames;
    run.frames += count;
    if (run.soundFrom == NoFrame)
        run.held.insert(run.held.end(), frames, frames + 2 * count);
    else
        passFrames(first, frames, count);
}

void soundFromFrame(uint64_t frame) {
    const bool holding = run.soundFrom == NoFrame;
    run.soundFrom = frame;
    if (!holding) return;
    passFrames(0, run.held.data(), run.held.size() / 2);
    run.held = {};
}

// Runs the machine ahead, unpaced and silent, to the clock.
void runAheadTo(uint64_t clock) {
    run.pace = LiveRun::Pace::Ahead;
    run.aheadUntil = clock;
    if (run.soundFrom != NoFrame) run.soundFrom = std::max(run.soundFrom, frameOf(clock));
}

// The seek keys: forward runs the machine ahead; back makes the run again
// from power on to the earlier clock, not before the song's start.
void seek(int64_t seconds) {
    if (stopPending() || !run.songStart || run.pace != LiveRun::Pace::Live) return;
    player.paused = false;
    const uint64_t now = pc::clock();
    const uint64_t stretch = uint64_t(seconds < 0 ? -seconds : seconds) * pc::ClockRate;
    live::dropAudio();
    if (seconds > 0) {
        runAheadTo(now + stretch);
        return;
    }
    const uint64_t target = std::max(now - std::min(now, stretch), *run.songStart);
    std::erase_if(player.givenKeys, [target](const host::ScriptedKey& key) { return key.clock > target; });
    player.nextGiven = std::any_of(player.givenKeys.begin(), player.givenKeys.end(),
                                   [](const host::ScriptedKey& key) { return key.ascii == 'n' || key.ascii == 'N'; });
    player.restartAt = target;
    run.pace = LiveRun::Pace::Leaving;
    run.soundUntil = 0;
    run.stopAsked = true;
    pc::requestStop();
}

void onKey(const live::DosKey& key) {
    const live::HostKey hostKey = run.playerShown ? live::hostKeyFor(key) : live::HostKey::None;
    switch (hostKey) {
        case live::HostKey::Pause:
            if (!stopPending()) player.paused = !player.paused;
            return;
        case live::HostKey::Quit: player.quit = true; return;
        case live::HostKey::Previous: player.previous = true; return;
        case live::HostKey::Louder:
            player.volumePercent = std::min(player.volumePercent + VolumeStepPercent, MaxVolumePercent);
            player.muted = false;
            setVolume();
            return;
        case live::HostKey::Softer:
            player.volumePercent = std::max(player.volumePercent - VolumeStepPercent, 0);
            setVolume();
            return;
        case live::HostKey::Mute:
            player.muted = !player.muted;
            setVolume();
            return;
        case live::HostKey::Help: player.help = !player.help; return;
        case live::HostKey::SeekBack: seek(-int64_t(live::SeekSeconds)); return;
        case live::HostKey::SeekForward: seek(live::SeekSeconds); return;
        case live::HostKey::SeekFarBack: seek(-int64_t(live::SeekFarSeconds)); return;
        case live::HostKey::SeekFarForward: seek(live::SeekFarSeconds); return;
        case live::HostKey::Repeat: player.repeatsLeft = player.repeatsLeft == 0 ? -1 : 0; return;
        case live::HostKey::None: break;
    }
    // A key for the program ends a pause: it acts at once.
    player.paused = false;
    if (key.ascii == 27) player.quit = true;
    if (key.ascii == 'n' || key.ascii == 'N') player.nextGiven = true;
    player.givenKeys.push_back({pc::clock(), key.ascii, key.scanCode});
    pc::pushKey(key.ascii, key.scanCode);
}

// The song's length as a render without keys plays it, cut at --end.
std::optional<uint64_t> songLength() {
    const live::RunTimeline& natural = player.lengths.timeline(player.file);
    std::optional<uint64_t> length;
    if (natural.songStart && natural.end) length = *natural.end - std::min(*natural.end, *natural.songStart);
    if (player.endClock && (natural.complete || length))
        length = std::min(length.value_or(UINT64_MAX), *player.endClock);
    return length;
}

uint64_t songPosition() {
    if (!run.songStart) return 0;
    const int64_t position = int64_t(pc::clock() - *run.songStart) + run.offset;
    return position > 0 ? uint64_t(position) : 0;
}

// A new order position, as the song goes on or by a move of the keys: the
// position is where a render without keys plays it first from here on (or
// else from the song's start).
void placeOrder(uint16_t order, uint64_t now) {
    const live::RunTimeline& natural = player.lengths.timeline(player.file);
    if (!natural.songStart) return;
    const std::vector<live::OrderVisit>& visits = natural.visits;
    const size_t next = run.visit ? *run.visit + 1 : 0;
    std::optional<size_t> found;
    for (size_t i = next; i < visits.size() && !found; ++i)
        if (visits[i].order == order) found = i;
    for (size_t i = 0; i < next && i < visits.size() && !found; ++i)
        if (visits[i].order == order) found = i;
    if (!found) return;
    run.visit = found;
    run.offset = int64_t(visits[*found].clock - std::min(visits[*found].clock, *natural.songStart)) -
                 int64_t(now - *run.songStart);
}

// Where the song is; where it starts, --start and --end.
void followSong(uint64_t now) {
    if (!run.songStart) {
        run.songStart = live::songStartClock();
        if (!run.songStart) return;
        const uint64_t start = player.startClock.value_or(0);
        if (player.endClock) run.soundUntil = frameOf(*run.songStart) + framesIn(*player.endClock);
        if (run.toSong) {
            run.toSong = false;
            run.aheadUntil = *run.songStart + start;
            soundFromFrame(frameOf(*run.songStart) + framesIn(start));
        } else if (player.startClock && run.pace == LiveRun::Pace::Live) {
            live::dropAudio();
            run.soundFrom = frameOf(*run.songStart) + framesIn(start);
            runAheadTo(*run.songStart + start);
        }
    }
    if (const std::optional<uint16_t> order = live::playedOrder(); order && order != run.order) {
        placeOrder(*order, now);
        run.order = order;
    }
    if (player.endClock && !run.endAsked && !run.stopAsked && now >= *run.songStart + *player.endClock) {
        run.endAsked = true;
        player.paused = false;
        pc::requestStop();
    }
}

live::Status currentStatus() {
    live::Status status;
    status.file = player.file + 1;
    status.files = player.files;
    status.elapsedClock = songPosition();
    status.totalClock = songLength();
    status.repeats = player.repeatsLeft;
    status.paused = player.paused;
    status.muted = player.muted;
    status.volumePercent = player.volumePercent;
    status.noAudio = player.sound == Player::Sound::None;
    status.volumeKey = steady_clock::now() < player.volumeUntil;
    if (steady_clock::now() < player.noteUntil) status.note = player.note;
    return status;
}

// The status items without the reminder of the key list, which only the
// screen shows, and with the file's name after the time.
std::string lineStatus() {
    std::vector<std::string> items = live::statusItems(currentStatus());
    items.pop_back();
    items.insert(items.begin() + 2, host::shownName(player.name));
    std::string line;
    for (const std::string& item : items) line += (line.empty() ? "" : "  ") + item;
    return line;
}

void draw() {
    const host::ScreenView view = host::captureScreen();
    // Without the screen on the terminal, the player's keys hold while the
    // program shows its player; with it, while the terminal shows that.
    run.playerShown = playerScreen(view) &&
                      (live::screenActive() || player.show != Player::Show::Screen);
    if (player.show == Player::Show::Line) live::showLineStatus(lineStatus());
    if (!live::screenActive()) return;
    live::drawScreen(view, pc::vga().attributeMode, currentStatus(), player.help);
}

// Stop signals and requests from the keys: the program ends its run itself,
// taking its timer, card and screen down.
void askStop() {
    if (live::takeStopRequests() > 0) player.quit = true;
    if ((player.quit || player.previous) && !run.stopAsked) {
        run.stopAsked = true;
        pc::requestStop();
    }
    if (stopPending()) player.paused = false;
}

// While paused the machine does not run: nothing the program sees changes,
// and the card makes no audio, so the device stops when it has played what
// it was given.
void holdWhilePaused() {
    const auto start = steady_clock::now();
    while (player.paused) {
        nanoseconds stopped;
        if (live::takeContinued(stopped)) live::resumeScreen();
        live::pollKeys(onKey);
        askStop();
        draw();
        if (player.paused) std::this_thread::sleep_for(PausePoll);
    }
    skipRealTime(steady_clock::now() - start);
}

// The virtual PC sleeps in idle whenever its clock gets more than the
// latency ahead of real time, which at the timer interrupt's rate makes
// thousands of tiny sleeps a second. Sleeping here in one piece, down to two
// service intervals below that line, leaves idle nothing to wait for until
// the next service.
void stayBehindRealTime(uint64_t now) {
    constexpr uint64_t Billion = 1000000000;
    const int64_t clockNs =
        int64_t(now / pc::ClockRate * Billion + now % pc::ClockRate * Billion / pc::ClockRate);
    const int64_t realNs = duration_cast<nanoseconds>(steady_clock::now() - run.powerOn).count();
    const int64_t allowedNs = int64_t(pc::settings().liveLatencyMs) * 1000000 -
                              int64_t(2 * ServiceClocks * Billion / pc::ClockRate);
    const int64_t aheadNs = clockNs - realNs - allowedNs;
    if (aheadNs > 0) std::this_thread::sleep_for(nanoseconds(aheadNs));
}

void takeCardAudio(const int16_t* frames, size_t count) {
    if (player.sound == Player::Sound::On)
        live::takeAudio(frames, count);
    else if (player.sound == Player::Sound::NotYet)
        player.earlyAudio.insert(player.earlyAudio.end(), frames, frames + 2 * count);
}

// The device gets the frames the card made while it was being opened; the
// time that took is left out, as a pause is.
void startSound() {
    const auto start = steady_clock::now();
    std::string error;
    if (live::startAudio(error)) {
        player.sound = Player::Sound::On;
        live::takeAudio(player.earlyAudio.data(), player.earlyAudio.size() / 2);
    } else {
        player.sound = Player::Sound::None;
        say("orlo: no audio device (" + error + "); playing without sound\n");
    }
    player.earlyAudio = {};
    skipRealTime(steady_clock::now() - start);
}

// Running ahead: only what the program sees and the card's frames go on;
// on the way to the song the screen shows what passes, at most as often as
// in real time.
void serviceAhead(uint64_t now) {
    nanoseconds stopped;
    if (live::takeContinued(stopped)) live::resumeScreen();
    player.lengths.poll();
    if (run.card != nullptr) run.card->renderUntil(now);
    askStop();
    keepAhead(now);
    if (run.pace == LiveRun::Pace::Ahead && run.toSong) {
        if (steady_clock::now() - run.lastAheadDraw >= AheadDrawTime) {
            run.lastAheadDraw = steady_clock::now();
            draw();
        }
        if (player.sound == Player::Sound::NotYet) startSound();
    }
}

void service() {
    const uint64_t now = pc::clock();
    pc::at(now + ServiceClocks, service);
    followSong(now);
    // Back in real time, the screen shows where the run is before any key
    // typed meanwhile is taken: the player's keys hold on its screen.
    if (run.pace == LiveRun::Pace::Ahead && !run.toSong && now >= run.aheadUntil) {
        run.pace = LiveRun::Pace::Live;
        holdToRealTimeFrom(now);
        run.nextDraw = now + DrawClocks;
        draw();
    }
    if (run.pace != LiveRun::Pace::Live) {
        serviceAhead(now);
        return;
    }
    if (player.sound == Player::Sound::NotYet &&
        (run.playerShown || !live::screenActive() || now >= SoundAtLatest))
        startSound();

    nanoseconds stopped;
    if (live::takeContinued(stopped)) {
        live::resumeScreen();
        skipRealTime(stopped);
    }
    player.lengths.poll();
    if (run.card != nullptr) run.card->renderUntil(now);
    live::pumpAudio();
    live::pollKeys(onKey);
    askStop();
    if (player.paused) holdWhilePaused();
    stayBehindRealTime(now);
    if (now >= run.nextDraw) {
        run.nextDraw = now + DrawClocks;
        draw();
    }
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

    std::vector<host::Target> targets = host::resolveTargets(command.files);
    if (command.shuffle) host::shuffleRuns(targets);
    std::vector<std::optional<host::SessionOptions>> runs;
    for (const host::Target& target : targets) {
        if (!target.problem.empty()) {
            runs.emplace_back();
            continue;
        }
        host::SessionOptions options;
        options.machine.live = true;
        options.machine.rootDirectory = target.root;
        if (command.enhanced) options.machine.environment.push_back(host::EnhancedEnvironment);
        options.card.gainDecibels = command.sound.gainDecibels;
        options.card.stereoSeparation = command.sound.stereoSeparation;
        options.card.interpolation = command.sound.interpolation;
        options.arguments = {target.argument};
        runs.emplace_back(options);
    }
    player.files = targets.size();
    player.startClock = command.startClock;
    player.endClock = command.endClock;
    player.pacedStart = command.pacedStart;
    player.lengths.start(runs);
    live::installSignalHandlers();

    // What stands in the way of screen and sound is said at once: on
    // stderr when it is not the terminal the screen takes, else before the
    // screen comes up and in the status line or, for the sound, in the
    // status line and once the screen has gone.
    const live::ScreenChoice choice = live::chooseScreenType(std::getenv("TERM"));
    if (isatty(STDOUT_FILENO)) {
        player.show = choice.type.empty() ? Player::Show::Line : Player::Show::Screen;
        if (player.show == Player::Show::Line) live::startLineStatus(STDOUT_FILENO);
        if (!choice.notice.empty()) {
            writeMessages("orlo: " + choice.notice + "\n");
            if (player.show == Player::Show::Screen) showNote(choice.notice);
        }
    } else if (isatty(STDERR_FILENO)) {
        player.show = Player::Show::Line;
        live::startLineStatus(STDERR_FILENO);
    }
    player.holdMessages = isatty(STDERR_FILENO) && isatty(STDOUT_FILENO);

    host::SessionHooks hooks;
    hooks.console = onConsole;
    hooks.beforeRun = [](maui::Card& card) {
        // Just after the machine's power on, where its real-time reference is taken.
        run = LiveRun{};
        run.powerOn = steady_clock::now();
        run.card = &card;
        if (player.restartAt) {
            run.soundFrom = frameOf(*player.restartAt);
            runAheadTo(*player.restartAt);
            player.restartAt.reset();
        } else if (!player.pacedStart) {
            // Sound from where the song starts, as a render with the start trimmed.
            run.pace = LiveRun::Pace::Ahead;
            run.toSong = true;
            run.soundFrom = NoFrame;
        }
        if (player.sound != Player::Sound::None) card.setAudioSink(cardAudio);
        // Without a terminal to type on, a key the program waits for would
        // never come: the keyboard then answers Esc.
        pc::setKeysFromHost(live::keysFromTerminal());
        pc::setIdleHook(onIdle);
        pc::at(0, service);
    };
    hooks.afterRun = [](maui::Card&) {
        live::pumpAudio();
        pc::setIdleHook(nullptr);
        run.card = nullptr;
    };

    bool anyFailed = false;
    std::vector<bool> told(targets.size(), false);
    std::string closingNotice;
    std::string programOutput;  // what the program printed while the screen was up
    // B goes back to the previous file that plays, over those that do not.
    bool goingBack = false;
    // --loop-list starts again only after a pass that played: a list of
    // files that do not play ends.
    bool playedInPass = false;
    // The next run is the same file's again: a seek back or a repeat.
    bool again = false;
    try {
        while (player.file < targets.size()) {
            if (live::takeStopRequests() > 0) player.quit = true;
            if (player.quit) break;
            const size_t index = player.file;
            const host::Target& target = targets[index];
            if (!again) player.repeatsLeft = command.repeats;
            if (!player.restartAt) {
                player.givenKeys.clear();
                player.nextGiven = false;
            }
            again = false;
            bool played = false;
            if (!runs[index]) {
                if (!told[index]) tell(target.name, target.problem);
            } else {
                // The screen comes up only for a run, never for files that
                // do not play; after an abort the program gave the terminal
                // back, and the next run has the screen again.
                if (player.show == Player::Show::Screen && !live::screenActive() &&
                    !live::startScreen(choice.type)) {
                    player.show = Player::Show::Line;
                    live::startLineStatus(STDOUT_FILENO);
                }
                if (!live::screenActive()) live::startKeys();
                player.name = target.name;
                host::SessionOptions options = *runs[index];
                options.keys = player.givenKeys;
                const host::SessionResult result = host::runSession(options, hooks);
                if (player.restartAt && !player.quit && !player.previous && live::stopSignal() == 0) {
                    run.heldOutput.clear();
                    again = true;
                    continue;
                }
                player.restartAt.reset();
                programOutput += run.heldOutput;
                run.heldOutput.clear();
                const std::string notice = host::exitScreenText();
                if (!notice.empty()) closingNotice = notice;
                const host::RunVerdict verdict = host::judgeRun(target, result);
                // Stopped by the user (Q, B, a signal) before its song began: not a failure.
                played = verdict.outcome == host::RunOutcome::Played ||
                         (verdict.outcome == host::RunOutcome::NotPlayed && run.stopAsked);
                if (!told[index] && !played) tell(target.name, verdict.reason);
            }
            if (!played) anyFailed = true;
            told[index] = true;
            if (played && !player.quit && !player.previous && !player.nextGiven && !run.stopAsked &&
                player.repeatsLeft != 0) {
                if (player.repeatsLeft > 0) --player.repeatsLeft;
                again = true;
                continue;
            }
            if (player.previous) {
                goingBack = true;
                player.file = index > 0 ? index - 1 : 0;
            } else if (goingBack && !played && index > 0) {
                player.file = index - 1;
            } else {
                goingBack = false;
                player.file = index + 1;
            }
            playedInPass = playedInPass || played;
            if (command.loopList && player.file == targets.size() && playedInPass) {
                player.file = 0;
                playedInPass = false;
            }
            player.previous = false;
        }
    } catch (...) {
        live::restoreTerminal();
        player.lengths.stop();
        throw;
    }
    live::restoreTerminal();
    player.lengths.stop();

    writeOut(programOutput);
    writeMessages(player.heldMessages);
    writeOut(closingNotice);
    live::finishAudio();
    // A stop signal ends the command as it ends any other: by that signal,
    // once the terminal and the sound are back in order.
    if (const int signal = live::stopSignal(); signal != 0) {
        std::fflush(nullptr);
        host::removeExtractedModules();
        live::endBySignal(signal);
    }
    return anyFailed ? 1 : 0;
}
