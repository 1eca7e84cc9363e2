#include "host/session.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string_view>

#include "driver/driver.h"
#include "host/output_file.h"
#include "host/screen_view.h"
#include "host/targets.h"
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
// the song's first row sounds from there. A stretch (start and end) counts
// its frames from there. A write that fails, or a file that reaches the
// frames it can hold, ends the run through stop. Each run of a repeated
// session starts its count again.
class AudioWriter {
public:
    struct Stretch {
        bool trimStart = false;
        std::optional<uint64_t> startClock, endClock;  // from the song's start
    };

    AudioWriter(SNDFILE* file, const Stretch& stretch, uint64_t maxFrames, std::function<void()> stop)
        : file_(file), stretch_(stretch), maxFrames_(maxFrames), stop_(std::move(stop)) {
        pending_.reserve(2 * BlockFrames);
        beginRun();
    }

    // A fresh run: its frames count from its power on.
    void beginRun() {
        runFrames_ = 0;
        songKnown_ = false;
        writeFrom_ = trims() ? NotYet : 0;
        endAt_ = NotYet;
        std::vector<int16_t>().swap(held_);
    }

    void add(const int16_t* frames, size_t count) {
        const uint64_t first = runFrames_;
        runFrames_ += count;
        if (writeFrom_ == NotYet)
            held_.insert(held_.end(), frames, frames + 2 * count);
        if (!songKnown_) {
            const pc::KeyPolls polls = pc::keyPolls();
            if (polls.count >= 2) {
                const bool holding = writeFrom_ == NotYet;
                songAt(polls.secondClock);
                if (holding) return;
            }
        }
        if (writeFrom_ != NotYet) emit(first, frames, count);
    }

    // Writes what is gathered. A song that ended on its first tick starts
    // there; a run in which no song played keeps its audio whole.
    void finishRun() {
        if (writeFrom_ == NotYet) {
            const pc::KeyPolls polls = pc::keyPolls();
            writeFrom_ = frameOf(polls.count > 0 ? polls.firstClock : 0);
            emit(0, held_.data(), held_.size() / 2);
            std::vector<int16_t>().swap(held_);
        }
    }

    void finish() {
        finishRun();
        flush();
    }

    bool failed() const { return error_ != 0; }
    int error() const { return error_; }
    bool full() const { return full_; }
    uint64_t written() const { return written_; }

private:
    static constexpr size_t BlockFrames = 16384;
    static constexpr uint64_t NotYet = UINT64_MAX;

    static uint64_t frameOf(uint64_t clock) { return clock * maui::OutputRate / pc::ClockRate; }
    // A stretch's times are the user's: the nearest frame.
    static uint64_t framesIn(uint64_t clock) {
        return (clock * maui::OutputRate + pc::ClockRate / 2) / pc::ClockRate;
    }

    bool trims() const { return stretch_.trimStart || stretch_.startClock.has_value(); }

    // The song's first sound is at this clock: the stretch is known, and
    // the held frames go out.
    void songAt(uint64_t clock) {
        songKnown_ = true;
        const uint64_t song = frameOf(clock);
        if (stretch_.endClock) endAt_ = song + framesIn(*stretch_.endClock);
        if (writeFrom_ != NotYet) return;
        writeFrom_ = song + (stretch_.startClock ? framesIn(*stretch_.startClock) : 0);
        emit(0, held_.data(), held_.size() / 2);
        std::vector<int16_t>().swap(held_);
    }

    // Frames of the run from its frame number first: those within the
    // stretch go to the file. The card renders up to its last access, which
    // may lie before the start that the program has already passed.
    void emit(uint64_t first, const int16_t* frames, size_t count) {
        const uint64_t from = std::max(first, writeFrom_);
        const uint64_t to = std::min(first + count, endAt_);
        if (from < to) write(frames + 2 * (from - first), size_t(to - from));
    }

    void write(const int16_t* frames, size_t count) {
        if (error_ != 0 || full_) return;
        if (maxFrames_ != 0 && written_ + count >= maxFrames_) {
            count = size_t(maxFrames_ - written_);
            full_ = true;
            stop_();
        }
        written_ += count;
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
        if (pending_.empty() || error_ != 0) return;
        const sf_count_t count = sf_count_t(pending_.size() / 2);
        errno = 0;
        if (sf_writef_short(file_, pending_.data(), count) != count) {
            error_ = errno != 0 ? errno : EIO;
            stop_();
        }
        pending_.clear();
    }

    SNDFILE* file_;
    Stretch stretch_;
    uint64_t maxFrames_;  // 0: no limit
    std::function<void()> stop_;
    std::vector<int16_t> pending_;
    std::vector<int16_t> held_;  // the run's frames from its power on, while writeFrom_ is not known
    uint64_t runFrames_ = 0;     // frames of this run so far
    bool songKnown_ = false;
    uint64_t writeFrom_ = 0;     // the run's first frame for the file
    uint64_t endAt_ = NotYet;    // the run's frame after the last for the file
    uint64_t written_ = 0;
    int error_ = 0;
    bool full_ = false;
};

// The most 16-bit stereo frames a WAV file holds: its RIFF chunk's 32-bit
// size counts "WAVE", the 24 bytes of the fmt chunk, the data chunk's
// 8-byte header and the samples.
constexpr uint64_t MaxWavFrames = (UINT32_MAX - 4 - 24 - 8) / 4;

// The trace goes to its file through this buffer, which keeps the reason a
// write failed and ends the run at the first one.
class TraceBuffer : public std::streambuf {
public:
    TraceBuffer(int fd, std::function<void()> stop) : fd_(fd), stop_(std::move(stop)), buffer_(1 << 16) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }
    ~TraceBuffer() override {
        if (fd_ >= 0) ::close(fd_);
    }

    bool failed() const { return error_ != 0; }
    // Writes what is buffered and closes the file; 0, or the reason it failed.
    int finish() {
        flush();
        if (::close(fd_) != 0 && error_ == 0) error_ = errno;
        fd_ = -1;
        return error_;
    }

protected:
    int overflow(int c) override {
        if (!flush()) return traits_type::eof();
        if (c != traits_type::eof()) {
            *pptr() = char(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return flush() ? 0 : -1; }

private:
    bool flush() {
        if (error_ == 0 && pptr() > pbase() && !writeAll(fd_, pbase(), size_t(pptr() - pbase()))) {
            error_ = errno;
            stop_();
        }
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return error_ == 0;
    }

    int fd_;
    std::function<void()> stop_;
    std::vector<char> buffer_;
    int error_ = 0;
};

// A WAV stream on standard output, where nothing can be written again:
// libsndfile writes its header at the start and rewrites it at the end, so
// the writes at places already sent are dropped, and the sizes of the first
// header say "unknown" (0xFFFFFFFF) as readers of streamed WAV expect.
struct StandardOutputStream {
    sf_count_t position = 0;
    sf_count_t sent = 0;
    int error = 0;

    static SF_VIRTUAL_IO callbacks() {
        SF_VIRTUAL_IO io{};
        io.get_filelen = [](void* self) { return of(self).sent; };
        io.seek = [](sf_count_t offset, int whence, void* self) {
            StandardOutputStream& s = of(self);
            s.position = whence == SEEK_SET ? offset : whence == SEEK_CUR ? s.position + offset : s.sent + offset;
            return s.position;
        };
        io.read = [](void*, sf_count_t, void*) { return sf_count_t(0); };
        io.write = [](const void* data, sf_count_t count, void* self) { return of(self).write(data, count); };
        io.tell = [](void* self) { return of(self).position; };
        return io;
    }

private:
    static StandardOutputStream& of(void* self) { return *static_cast<StandardOutputStream*>(self); }

    sf_count_t write(const void* data, sf_count_t count) {
        if (error != 0) return 0;
        if (position != sent) {
            position += count;
            return count;
        }
        std::vector<char> bytes(static_cast<const char*>(data), static_cast<const char*>(data) + count);
        constexpr size_t RiffSize = 4, DataSize = 40, HeaderSize = 44;
        if (sent == 0 && bytes.size() >= HeaderSize && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
            std::memcmp(bytes.data() + DataSize - 4, "data", 4) == 0) {
            std::memset(bytes.data() + RiffSize, 0xFF, 4);
            std::memset(bytes.data() + DataSize, 0xFF, 4);
        }
        if (!writeAll(STDOUT_FILENO, bytes.data(), bytes.size())) {
            error = errno;
            return 0;
        }
        position += count;
        sent += count;
        return count;
    }
};

bool writeSnapshot(const std::string& path, const std::string& content, int& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errno;
        return false;
    }
    bool written = writeAll(fd, content.data(), content.size());
    if (!written) error = errno;
    if (::close(fd) != 0 && written) {
        error = errno;
        written = false;
    }
    return written;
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
    auto refuse = [&result](const std::string& text) {
        result.ran = false;
        result.outputFailed = true;
        result.problems += text + "\n";
        return result;
    };

    // Every output file is made before the machine starts, so that a name
    // that cannot be written is known before anything runs.
    std::string error;
    OutputFile traceOutput;
    if (!options.traceFile.empty() && !traceOutput.create(options.traceFile, error))
        return refuse("cannot write the trace file " + shownName(options.traceFile) + ": " + error);
    const bool audioToStream = options.wavFile == "-";
    auto audioWhere = [&options, audioToStream] {
        return audioToStream ? std::string("cannot write the audio to standard output")
                             : "cannot write the audio file " + shownName(options.wavFile);
    };
    OutputFile audioOutput;
    if (!options.wavFile.empty() && !audioToStream && !audioOutput.create(options.wavFile, error))
        return refuse(audioWhere() + ": " + error);

    // Shared with the scheduled events, which outlive this call if the
    // machine is used on after the run.
    struct SnapshotState {
        std::vector<Snapshot> snapshots;
        std::vector<std::unique_ptr<OutputFile>> files;
        std::vector<bool> taken;
        std::string problems;
    };
    auto snapshots = std::make_shared<SnapshotState>();
    snapshots->snapshots = options.snapshots;
    snapshots->taken.assign(options.snapshots.size(), false);
    for (const Snapshot& snapshot : options.snapshots) {
        snapshots->files.push_back(std::make_unique<OutputFile>());
        if (!snapshots->files.back()->create(snapshot.file, error))
            return refuse("cannot write the snapshot " + shownName(snapshot.file) + ": " + error);
    }

    std::unique_ptr<TraceBuffer> traceBuffer;
    std::unique_ptr<std::ostream> trace;
    // The program is asked to stop once, while it runs, when an output fails.
    auto running = std::make_shared<bool>(true);
    auto stopRun = [running] {
        if (*running) pc::requestStop();
    };
    if (!options.traceFile.empty()) {
        const int fd = ::open(traceOutput.writePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            return refuse("cannot write the trace file " + shownName(options.traceFile) + ": " +
                          std::strerror(errno));
        traceBuffer = std::make_unique<TraceBuffer>(fd, stopRun);
        trace = std::make_unique<std::ostream>(traceBuffer.get());
    }

    SNDFILE* wav = nullptr;
    StandardOutputStream stream;
    SF_VIRTUAL_IO streamCallbacks = StandardOutputStream::callbacks();
    uint64_t maxFrames = 0;
    if (!options.wavFile.empty()) {
        SF_INFO info{};
        info.samplerate = int(maui::OutputRate);
        info.channels = 2;
        const bool flac = !audioToStream && isFlacName(options.wavFile);
        info.format = (flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
        wav = audioToStream ? sf_open_virtual(&streamCallbacks, SFM_WRITE, &info, &stream)
                            : sf_open(audioOutput.writePath().c_str(), SFM_WRITE, &info);
        if (wav == nullptr) return refuse(audioWhere() + ": " + sf_strerror(nullptr));
        if (!flac && !audioToStream) maxFrames = MaxWavFrames;
    }

    std::optional<AudioWriter> wavWriter;
    if (wav != nullptr)
        wavWriter.emplace(wav, AudioWriter::Stretch{options.trimStart, options.startClock, options.endClock},
                          maxFrames, stopRun);
    // Shared with the sink, which the machine keeps until its next power on.
    auto console = std::make_shared<std::string>();
    std::unique_ptr<maui::Card> card;
    bool interrupted = false;
    for (unsigned pass = 0; pass <= options.repeats; ++pass) {
        card.reset();
        *running = true;
        pc::powerOn(options.machine);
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
        card = std::make_unique<maui::Card>(cardSettings);
        if (trace) card->setTrace(trace.get());
        if (wavWriter) {
            wavWriter->beginRun();
            card->setAudioSink([&wavWriter](const int16_t* frames, size_t count) {
                wavWriter->add(frames, count);
            });
        }

        for (const ScriptedKey& key : options.keys) pc::scheduleKey(key.clock, key.ascii, key.scanCode);
        auto limitFired = std::make_shared<bool>(false);
        if (options.escClock)
            pc::at(*options.escClock, [limitFired] {
                *limitFired = true;
                pc::requestStop();
            });

        for (size_t i = 0; i < options.snapshots.size() && pass == 0; ++i) {
            pc::at(options.snapshots[i].clock, [snapshots, i, stopRun] {
                const Snapshot& snapshot = snapshots->snapshots[i];
                snapshots->taken[i] = true;
                const std::string content =
                    snapshot.raw ? rawTextMemory() : screenText(captureScreen());
                int error = 0;
                if (!writeSnapshot(snapshots->files[i]->writePath(), content, error)) {
                    snapshots->problems += "cannot write the snapshot " + shownName(snapshot.file) + ": " +
                                           std::strerror(error) + "\n";
                    stopRun();
                }
            });
        }

        // The end of a stretch is asked for once the song's start is known,
        // which the play loop's key polls tell; idle comes between them.
        bool endScheduled = false;
        if (hooks.stopWanted || options.endClock)
            pc::setIdleHook([&interrupted, &hooks, &options, &endScheduled] {
                if (hooks.stopWanted && !interrupted && hooks.stopWanted()) {
                    interrupted = true;
                    pc::requestStop();
                }
                if (options.endClock && !endScheduled && pc::keyPolls().count >= 2) {
                    endScheduled = true;
                    pc::at(pc::keyPolls().secondClock + *options.endClock, [] { pc::requestStop(); });
                }
            });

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
        ++result.runs;
        *running = false;
        pc::setIdleHook(nullptr);
        result.endClock = pc::clock();
        result.keyPolls = pc::keyPolls();
        result.dosReads = pc::dosReadCounts().size();
        result.interrupted = interrupted;
        // The limit ended the run when the program took its Esc and ended
        // normally after a song had played; not when it ended otherwise first.
        result.limitReached = *limitFired && !pc::stopRequested() && result.exitCode == 0 &&
                              result.keyPolls.count > 0;

        card->renderUntil(result.endClock);
        result.clippedSamples += card->clippedSamples();
        if (hooks.afterRun) hooks.afterRun(*card);
        card->setAudioSink(nullptr);
        card->setTrace(nullptr);
        if (wavWriter) wavWriter->finishRun();
        // A repeat follows only a run that played and ended as it should.
        const bool failed = (traceBuffer && traceBuffer->failed()) || (wavWriter && wavWriter->failed()) ||
                            (wavWriter && wavWriter->full()) || !snapshots->problems.empty();
        if (interrupted || failed || result.exitCode != 0 || result.keyPolls.count == 0) break;
    }
    result.console = *console;

    int audioError = 0;
    if (wavWriter) {
        wavWriter->finish();
        audioError = wavWriter->error();
        result.audioFull = wavWriter->full();
        result.audioFrames = wavWriter->written();
    }
    if (wav != nullptr) {
        errno = 0;
        const int closed = sf_close(wav);
        if (closed != 0 && audioError == 0) audioError = errno != 0 ? errno : EIO;
        if (stream.error != 0) audioError = stream.error;
    }
    if (audioError != 0) {
        result.outputFailed = true;
        result.problems += audioWhere() + ": " + std::strerror(audioError) + "\n";
    }
    if (traceBuffer) {
        trace.reset();
        if (const int traceError = traceBuffer->finish(); traceError != 0) {
            result.outputFailed = true;
            result.problems += "cannot write the trace file " + shownName(options.traceFile) + ": " +
                               std::strerror(traceError) + "\n";
        }
    }
    if (!snapshots->problems.empty()) {
        result.outputFailed = true;
        result.problems += snapshots->problems;
    }
    for (size_t i = 0; i < options.snapshots.size(); ++i) {
        if (!snapshots->taken[i])
            result.problems += "snapshot " + shownName(options.snapshots[i].file) + " at " +
                               describeClock(options.snapshots[i].clock) +
                               " s not taken: the run ended at " + describeClock(result.endClock) +
                               " s\n";
    }

    // The files appear whole, or not at all.
    std::vector<std::pair<OutputFile*, bool>> outputs;
    if (!options.wavFile.empty() && !audioToStream)
        outputs.emplace_back(&audioOutput, !hooks.keepAudio || result.outputFailed || hooks.keepAudio(result));
    if (!options.traceFile.empty()) outputs.emplace_back(&traceOutput, true);
    for (size_t i = 0; i < options.snapshots.size(); ++i)
        if (snapshots->taken[i]) outputs.emplace_back(snapshots->files[i].get(), true);
    for (auto [output, wanted] : outputs) {
        if (result.outputFailed || !wanted) {
            output->discard();
        } else if (output->commit(error)) {
            result.kept.push_back(output->name());
        } else {
            result.outputFailed = true;
            result.problems += "cannot put " + shownName(output->name()) + " in place: " + error + "\n";
        }
    }
    for (auto& file : snapshots->files) file->discard();
    card.reset();
    return result;
}

}  // namespace host
