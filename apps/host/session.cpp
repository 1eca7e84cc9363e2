#include "host/session.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>

#include "driver/driver.h"
#include "host/screen_view.h"
#include "pc/pc.h"

namespace host {

namespace {

std::string describeClock(uint64_t clock) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", double(clock) / pc::ClockRate);
    return text;
}

// The card hands its audio over in short pieces, often a frame or two;
// libsndfile writes each call straight to the file, so the frames are
// gathered here and written in large blocks. With the start trimmed, frames
// are held back until the first song's second tick is known, and the ones
// before it dropped: a tick's notes are sent at the start of the next, so
// the song's first row sounds from there.
class AudioWriter {
public:
    AudioWriter(SNDFILE* file, bool trimStart) : file_(file), waitingForSong_(trimStart) {
        pending_.reserve(2 * BlockFrames);
    }

    void add(const int16_t* frames, size_t count) {
        if (waitingForSong_) {
            held_.insert(held_.end(), frames, frames + 2 * count);
            const pc::KeyPolls polls = pc::keyPolls();
            if (polls.count >= 2) startAt(polls.secondClock);
            return;
        }
        // The card renders up to its last access, which may lie before the
        // start that the program has already passed.
        const size_t dropped = std::min(count, toDrop_);
        toDrop_ -= dropped;
        write(frames + 2 * dropped, count - dropped);
    }

    // Writes what is gathered. A song that ended on its first tick starts
    // there; a run in which no song played keeps its audio whole.
    void finish() {
        if (waitingForSong_) {
            const pc::KeyPolls polls = pc::keyPolls();
            startAt(polls.count > 0 ? polls.firstClock : 0);
        }
        flush();
    }

    bool failed() const { return failed_; }

private:
    static constexpr size_t BlockFrames = 16384;

    void write(const int16_t* frames, size_t count) {
        while (count > 0) {
            const size_t room = BlockFrames - pending_.size() / 2;
            const size_t n = std::min(count, room);
            pending_.insert(pending_.end(), frames, frames + 2 * n);
            frames += 2 * n;
            count -= n;
            if (pending_.size() == 2 * BlockFrames) flush();
        }
    }

    void flush() {
        if (pending_.empty()) return;
        const sf_count_t count = sf_count_t(pending_.size() / 2);
        if (sf_writef_short(file_, pending_.data(), count) != count) failed_ = true;
        pending_.clear();
    }

    // Writes the held frames from the one at the clock on; the frames that
    // follow go to the file from there.
    void startAt(uint64_t clock) {
        waitingForSong_ = false;
        const size_t start = size_t(clock * maui::OutputRate / pc::ClockRate);
        const size_t heldFrames = held_.size() / 2;
        if (start < heldFrames) write(held_.data() + 2 * start, heldFrames - start);
        else toDrop_ = start - heldFrames;
        std::vector<int16_t>().swap(held_);
    }

    SNDFILE* file_;
    bool waitingForSong_;
    std::vector<int16_t> pending_;
    std::vector<int16_t> held_;
    size_t toDrop_ = 0;
    bool failed_ = false;
};

bool writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), std::streamsize(content.size()));
    out.close();
    return bool(out);
}

}  // namespace

bool isFlacName(const std::string& path) {
    constexpr std::string_view suffix = ".flac";
    if (path.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(path[path.size() - suffix.size() + i])) != suffix[i])
            return false;
    return true;
}

SessionResult runSession(const SessionOptions& options, const SessionHooks& hooks) {
    SessionResult result;

    std::ofstream trace;
    if (!options.traceFile.empty()) {
        trace.open(options.traceFile, std::ios::binary);
        if (!trace) {
            result.ran = false;
            result.outputFailed = true;
            result.problems += "cannot write the trace file " + options.traceFile + "\n";
            return result;
        }
    }

    SNDFILE* wav = nullptr;
    if (!options.wavFile.empty()) {
        SF_INFO info{};
        info.samplerate = int(maui::OutputRate);
        info.channels = 2;
        info.format = (isFlacName(options.wavFile) ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
        wav = sf_open(options.wavFile.c_str(), SFM_WRITE, &info);
        if (wav == nullptr) {
            result.ran = false;
            result.outputFailed = true;
            result.problems += "cannot write the audio file " + options.wavFile + ": " +
                               sf_strerror(nullptr) + "\n";
            return result;
        }
    }

    pc::powerOn(options.machine);
    // Shared with the sink, which the machine keeps until its next power on.
    auto console = std::make_shared<std::string>();
    pc::setConsoleSink([console, forward = hooks.console](const std::string& text) {
        *console += text;
        if (forward) {
            forward(text);
        } else {
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
        }
    });
    if (options.machine.live) pc::setKeysFromHost(true);

    // Nothing inspects the card of a session: it keeps no traffic lists.
    maui::Settings cardSettings = options.card;
    cardSettings.trafficLog = false;
    auto card = std::make_unique<maui::Card>(cardSettings);
    if (trace.is_open()) card->setTrace(&trace);
    std::optional<AudioWriter> wavWriter;
    if (wav != nullptr) {
        wavWriter.emplace(wav, options.trimStart);
        card->setAudioSink([&wavWriter](const int16_t* frames, size_t count) {
            wavWriter->add(frames, count);
        });
    }

    for (const ScriptedKey& key : options.keys) pc::scheduleKey(key.clock, key.ascii, key.scanCode);
    auto limitReached = std::make_shared<bool>(false);
    if (options.escClock)
        pc::at(*options.escClock, [limitReached] {
            *limitReached = true;
            pc::requestStop();
        });

    // Shared with the scheduled events, which outlive this call if the
    // machine is used on after the run.
    struct SnapshotState {
        std::vector<Snapshot> snapshots;
        std::vector<bool> taken;
        std::string problems;
    };
    auto snapshots = std::make_shared<SnapshotState>();
    snapshots->snapshots = options.snapshots;
    snapshots->taken.assign(options.snapshots.size(), false);
    for (size_t i = 0; i < options.snapshots.size(); ++i) {
        pc::at(options.snapshots[i].clock, [snapshots, i] {
            const Snapshot& snapshot = snapshots->snapshots[i];
            snapshots->taken[i] = true;
            const std::string content =
                snapshot.raw ? rawTextMemory() : screenText(captureScreen());
            if (!writeFile(snapshot.file, content))
                snapshots->problems += "cannot write the snapshot " + snapshot.file + "\n";
        });
    }

    if (hooks.beforeRun) hooks.beforeRun(*card);

    // The player's command line: its name, then the arguments, in buffers
    // the program may change (it upper-cases its argument in place).
    std::vector<std::vector<char>> buffers;
    buffers.emplace_back(std::vector<char>{'O', 'R', 'L', 'O', '\0'});
    for (const std::string& argument : options.arguments) {
        buffers.emplace_back(argument.begin(), argument.end());
        buffers.back().push_back('\0');
    }
    std::vector<char*> argv;
    for (auto& buffer : buffers) argv.push_back(buffer.data());
    argv.push_back(nullptr);

    resetProgramState();
    result.exitCode = pc::runProgram(orloMain, int(buffers.size()), argv.data());
    result.endClock = pc::clock();
    result.console = *console;
    result.limitReached = *limitReached;
    result.keyPolls = pc::keyPolls();
    result.dosReads = pc::dosReadCounts().size();

    card->renderUntil(result.endClock);
    if (hooks.afterRun) hooks.afterRun(*card);
    card->setAudioSink(nullptr);
    card->setTrace(nullptr);

    bool audioFailed = false;
    if (wavWriter) {
        wavWriter->finish();
        audioFailed = wavWriter->failed();
    }
    if (wav != nullptr && sf_close(wav) != 0) audioFailed = true;
    if (audioFailed) {
        result.outputFailed = true;
        result.problems += "cannot write the audio file " + options.wavFile + "\n";
    }
    if (trace.is_open()) {
        trace.close();
        if (!trace) {
            result.outputFailed = true;
            result.problems += "cannot write the trace file " + options.traceFile + "\n";
        }
    }
    if (!snapshots->problems.empty()) {
        result.outputFailed = true;
        result.problems += snapshots->problems;
    }
    for (size_t i = 0; i < options.snapshots.size(); ++i) {
        if (!snapshots->taken[i])
            result.problems += "snapshot " + options.snapshots[i].file + " at " +
                               describeClock(options.snapshots[i].clock) +
                               " s not taken: the run ended at " + describeClock(result.endClock) +
                               " s\n";
    }
    card.reset();
    return result;
}

}  // namespace host
