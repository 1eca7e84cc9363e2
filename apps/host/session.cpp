#include "host/session.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "card/card.h"
#include "driver/driver.h"
#include "host/screen_view.h"
#include "pc/pc.h"

namespace host {

namespace {

constexpr uint64_t DefaultEscSeconds = 1200;
constexpr uint32_t MaxCardMemory = (1u << 28) - 1;  // the free-memory reply has 28 bits

struct NamedKey {
    const char* name;
    uint8_t ascii;
    uint8_t scanCode;
};

constexpr NamedKey NamedKeys[] = {
    {"esc", 27, 1},        {"enter", 13, 28},     {"space", 32, 57},
    {"n", 'n', 49},        {"p", 'p', 25},        {"left", 0, 75},
    {"right", 0, 77},      {"f1", 0, 59},         {"f2", 0, 60},
    {"f3", 0, 61},         {"f4", 0, 62},         {"f5", 0, 63},
    {"f6", 0, 64},         {"f7", 0, 65},         {"f8", 0, 66},
    {"f9", 0, 67},         {"f10", 0, 68},        {"f11", 0, 133},
    {"f12", 0, 134},       {"shift-f1", 0, 84},   {"shift-f2", 0, 85},
    {"shift-f3", 0, 86},   {"shift-f4", 0, 87},
};

std::string lowerCase(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool parseUnsigned(const std::string& text, int base, uint64_t limit, uint64_t& value) {
    if (text.empty()) return false;
    uint64_t result = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        if (digit >= base) return false;
        result = result * uint64_t(base) + uint64_t(digit);
        if (result > limit) return false;
    }
    value = result;
    return true;
}

// "SECONDS:REST", split at the first colon.
bool splitTimed(const std::string& text, uint64_t& clock, std::string& rest) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    if (!parseSeconds(text.substr(0, colon), clock)) return false;
    rest = text.substr(colon + 1);
    return true;
}

bool parseKeyList(const std::string& list, std::vector<ScriptedKey>& keys, std::string& error) {
    size_t begin = 0;
    while (begin <= list.size()) {
        size_t end = list.find(',', begin);
        // A lone "," is the comma key when it stands after the colon.
        if (end != std::string::npos && end > 0 && list[end - 1] == ':') end = list.find(',', end + 1);
        const std::string item = list.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        uint64_t clock;
        std::string name;
        ScriptedKey key{};
        if (!splitTimed(item, clock, name) || !parseKeyName(name, key.ascii, key.scanCode)) {
            error = "bad key '" + item + "' in --keys (expected SECONDS:KEY)";
            return false;
        }
        key.clock = clock;
        keys.push_back(key);
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return true;
}

bool parseTimeOfDay(const std::string& text, uint32_t& seconds) {
    uint64_t parts[3];
    size_t begin = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t end = i < 2 ? text.find(':', begin) : text.size();
        if (end == std::string::npos) return false;
        const std::string part = text.substr(begin, end - begin);
        if (part.size() > 2 || !parseUnsigned(part, 10, 99, parts[i])) return false;
        begin = end + 1;
    }
    if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return false;
    seconds = uint32_t(parts[0] * 3600 + parts[1] * 60 + parts[2]);
    return true;
}

std::string describeClock(uint64_t clock) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", double(clock) / pc::ClockRate);
    return text;
}

// The card hands its audio over in short pieces, often a frame or two;
// libsndfile writes each call straight to the file, so the frames are
// gathered here and written in large blocks.
class WavWriter {
public:
    explicit WavWriter(SNDFILE* file) : file_(file) { pending_.reserve(2 * BlockFrames); }

    void add(const int16_t* frames, size_t count) {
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

    bool failed() const { return failed_; }

private:
    static constexpr size_t BlockFrames = 16384;
    SNDFILE* file_;
    std::vector<int16_t> pending_;
    bool failed_ = false;
};

bool writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), std::streamsize(content.size()));
    out.close();
    return bool(out);
}

}  // namespace

bool parseKeyName(const std::string& name, uint8_t& ascii, uint8_t& scanCode) {
    const std::string lower = lowerCase(name);
    for (const NamedKey& key : NamedKeys) {
        if (lower == key.name) {
            ascii = key.ascii;
            scanCode = key.scanCode;
            return true;
        }
    }
    if (name.size() == 1 && name[0] >= 0x21 && name[0] <= 0x7E) {
        ascii = uint8_t(name[0]);
        scanCode = 0;
        return true;
    }
    return false;
}

bool parseSeconds(const std::string& text, uint64_t& clock) {
    const size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    if (whole.empty() && fraction.empty()) return false;
    if (dot != std::string::npos && fraction.empty()) return false;
    if (fraction.size() > 9) return false;
    uint64_t seconds = 0, parts = 0;
    // At most about four years of virtual time: far beyond any run.
    if (!whole.empty() && !parseUnsigned(whole, 10, 1u << 27, seconds)) return false;
    if (!fraction.empty() && !parseUnsigned(fraction, 10, 999999999, parts)) return false;
    uint64_t scale = 1;
    for (size_t i = 0; i < fraction.size(); ++i) scale *= 10;
    clock = seconds * pc::ClockRate + (parts * pc::ClockRate + scale / 2) / scale;
    return true;
}

const char* renderUsage() {
    return "Usage: orlo-render [OPTIONS] [--] ARGUMENTS...\n"
           "Runs the player in virtual time; ARGUMENTS are the player's command line.\n"
           "  --keys LIST            keys typed at virtual times: SECONDS:KEY,...\n"
           "                         KEY: esc n p f1..f12 shift-f1..shift-f4 left right\n"
           "                         enter space, or one printable character\n"
           "  --seconds S            Esc is typed at S seconds if the run goes on (1200)\n"
           "  --snap SECONDS:FILE    the screen as shown, as 50 lines of text\n"
           "  --snap-raw SECONDS:FILE  the 32 KiB of text memory as they are\n"
           "  --clock HH:MM:SS       real-time clock at power on (12:00:00)\n"
           "  --rows50               the screen is in 50-row mode at power on\n"
           "  --heap BYTES           far heap budget\n"
           "  --trace FILE           the card's port accesses, one line each\n"
           "  --wav FILE             the card's audio, 44,100 Hz 16-bit stereo\n"
           "  --no-card              no card at any base\n"
           "  --card-base HEX        the card's base (0x330)\n"
           "  --card-memory BYTES    the card's sample memory (8388608)\n"
           "  --card-fault KIND      a fault of the card; repeatable\n";
}

bool parseRenderOptions(int argc, const char* const* argv, SessionOptions& options,
                        std::string& error) {
    options.escClock = DefaultEscSeconds * pc::ClockRate;
    int i = 0;
    for (; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--") {
            ++i;
            break;
        }
        if (option.size() < 2 || option[0] != '-') break;

        std::string value;
        bool hasValue = false;
        const size_t equals = option.find('=');
        if (option.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = option.substr(equals + 1);
            option = option.substr(0, equals);
            hasValue = true;
        }
        auto takeValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= argc) {
                error = "option " + option + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        auto flag = [&]() -> bool {
            if (hasValue) {
                error = "option " + option + " takes no value";
                return false;
            }
            return true;
        };

        if (option == "--keys") {
            if (!takeValue() || !parseKeyList(value, options.keys, error)) return false;
        } else if (option == "--seconds") {
            if (!takeValue()) return false;
            uint64_t clock;
            if (!parseSeconds(value, clock)) {
                error = "bad time '" + value + "' for --seconds";
                return false;
            }
            options.escClock = clock;
        } else if (option == "--snap" || option == "--snap-raw") {
            if (!takeValue()) return false;
            Snapshot snapshot{0, "", option == "--snap-raw"};
            if (!splitTimed(value, snapshot.clock, snapshot.file) || snapshot.file.empty()) {
                error = "bad value '" + value + "' for " + option + " (expected SECONDS:FILE)";
                return false;
            }
            options.snapshots.push_back(snapshot);
        } else if (option == "--clock") {
            if (!takeValue()) return false;
            if (!parseTimeOfDay(value, options.machine.startTimeOfDay)) {
                error = "bad time of day '" + value + "' for --clock (expected HH:MM:SS)";
                return false;
            }
        } else if (option == "--rows50") {
            if (!flag()) return false;
            options.machine.rows50 = true;
        } else if (option == "--heap") {
            if (!takeValue()) return false;
            uint64_t bytes;
            if (!parseUnsigned(value, 10, UINT32_MAX, bytes)) {
                error = "bad size '" + value + "' for --heap (bytes, at most 4294967295)";
                return false;
            }
            options.machine.heapBudget = uint32_t(bytes);
        } else if (option == "--trace") {
            if (!takeValue()) return false;
            if (value.empty()) {
                error = "option --trace needs a file name";
                return false;
            }
            options.traceFile = value;
        } else if (option == "--wav") {
            if (!takeValue()) return false;
            if (value.empty()) {
                error = "option --wav needs a file name";
                return false;
            }
            options.wavFile = value;
        } else if (option == "--no-card") {
            if (!flag()) return false;
            options.card.present = false;
        } else if (option == "--card-base") {
            if (!takeValue()) return false;
            std::string digits = value;
            if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
                digits = digits.substr(2);
            uint64_t base;
            const bool parsed = parseUnsigned(digits, 16, 0xFFFF, base);
            if (!parsed || std::find(std::begin(candidateBases), std::end(candidateBases), base) ==
                               std::end(candidateBases)) {
                error = "bad base '" + value +
                        "' for --card-base (one of 210 230 260 290 300 320 330 338, hexadecimal)";
                return false;
            }
            options.card.base = uint16_t(base);
        } else if (option == "--card-memory") {
            if (!takeValue()) return false;
            uint64_t bytes;
            if (!parseUnsigned(value, 10, MaxCardMemory, bytes)) {
                error = "bad size '" + value + "' for --card-memory (bytes, at most 268435455)";
                return false;
            }
            options.card.memoryBytes = uint32_t(bytes);
        } else if (option == "--card-fault") {
            if (!takeValue()) return false;
            if (!maui::validFault(value)) {
                error = "unknown card fault '" + value + "'";
                return false;
            }
            options.card.faults.push_back(value);
        } else {
            error = "unknown option '" + option + "'";
            return false;
        }
    }
    for (; i < argc; ++i) options.arguments.push_back(argv[i]);
    std::stable_sort(options.keys.begin(), options.keys.end(),
                     [](const ScriptedKey& a, const ScriptedKey& b) { return a.clock < b.clock; });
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
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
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
    if (hooks.console) {
        pc::setConsoleSink(hooks.console);
    } else {
        pc::setConsoleSink([](const std::string& text) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
        });
    }
    if (options.machine.live) pc::setKeysFromHost(true);

    auto card = std::make_unique<maui::Card>(options.card);
    if (trace.is_open()) card->setTrace(&trace);
    std::optional<WavWriter> wavWriter;
    if (wav != nullptr) {
        wavWriter.emplace(wav);
        card->setAudioSink([&wavWriter](const int16_t* frames, size_t count) {
            wavWriter->add(frames, count);
        });
    }

    for (const ScriptedKey& key : options.keys) pc::scheduleKey(key.clock, key.ascii, key.scanCode);
    if (options.escClock) pc::at(*options.escClock, [] { pc::pushKey(27, 1); });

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

    card->renderUntil(result.endClock);
    if (hooks.afterRun) hooks.afterRun(*card);
    card->setAudioSink(nullptr);
    card->setTrace(nullptr);

    bool audioFailed = false;
    if (wavWriter) {
        wavWriter->flush();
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
