// libFuzzer target: the whole player on the virtual PC and card, given one
// module file made of the fuzzer's bytes. Each input is written into a
// scratch directory of this process, played for a couple of virtual seconds
// (a few keys, then Esc), in the default or the enhanced mode as a hash of
// its bytes decides, and left behind; the program's own aborts for a
// file it cannot take are ordinary outcomes. What counts as a finding: a
// sanitizer report; a run that goes on long after Esc in virtual time; a
// far-heap peak, or a refused request, that the size of the file cannot
// explain; and the aborts no file should cause: the output queue's guard
// against a 0xFF data byte, and the fault-free virtual card refusing or not
// answering what the program sent it.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "host/command_line.h"
#include "host/session.h"
#include "pc/machine.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t Second = pc::ClockRate;
constexpr uint64_t EscClock = 2 * Second;
// Loading a large module uploads its samples word by word; even the
// largest file the fuzzer makes is on the card well within this.
constexpr uint64_t HangClock = 60 * Second;

// Heap a file can claim whatever its size: the cell blocks of the most
// patterns a header may declare (256 patterns of 256 rows and 32 channels
// of 5 bytes), plus the song's small records.
constexpr uint64_t DeclaredCellBytes = 256ull * 256 * 32 * 5;
constexpr uint64_t FixedRecordBytes = 1u << 20;
// Sample buffers grow with the data actually read, so they stay within a
// small multiple of the file.
constexpr uint64_t BytesPerFileByte = 4;

struct Key {
    uint64_t clock;
    uint8_t ascii;
    uint8_t scanCode;
};
// Keys that move through the order list, change the pan mode and mute and
// unmute channels while the song plays, so that those paths meet odd songs.
constexpr Key Keys[] = {
    {Second / 2, 0, 77},          // cursor right
    {Second * 3 / 4, 'p', 25},    // pan mode
    {Second, 0, 59},              // F1
    {Second * 9 / 8, 0, 133},     // F11
    {Second * 5 / 4, 0, 75},      // cursor left
    {Second * 3 / 2, 0, 77},      // cursor right
    {Second * 7 / 4, 0, 59},      // F1 again
};

// Messages of aborts that mean the program itself went wrong.
constexpr const char* FaultMessages[] = {"Das darf nicht sein", "Maui doesn't answer", "Maui error"};

std::string scratchDirectory;
bool verbose = false;
// Smaller budgets make the memory aborts strike in the middle of loading.
uint32_t heapBudget = 64u << 20;
uint32_t cardMemory = 8u << 20;

uint32_t sizeFromEnvironment(const char* name, uint32_t otherwise, uint32_t largest) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return otherwise;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*end != '\0' || value == 0 || value > largest) {
        std::fprintf(stderr, "orlo_fuzz: %s must be a number of bytes from 1 to %u\n", name, unsigned(largest));
        std::exit(2);
    }
    return uint32_t(value);
}

void removeScratch() {
    std::error_code ignored;
    fs::remove_all(scratchDirectory, ignored);
}

// A process that crashed left its directory behind; its number is free again.
void removeOrphanedScratch(const fs::path& base) {
    const std::string prefix = "orlo-fuzz-";
    std::error_code error;
    for (fs::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        if (pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

bool startsWith(const uint8_t* data, size_t size, const char* text) {
    const size_t length = std::strlen(text);
    return size >= length && std::memcmp(data, text, length) == 0;
}

// Half the inputs play in the enhanced mode. The choice hashes every byte
// rather than taking a bit of one, so that no byte the format detection
// reads is tied to a mode and a change anywhere in a seed may play it in the
// other mode.
bool playsEnhanced(const uint8_t* data, size_t size) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    return (hash >> 31) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    removeOrphanedScratch(base);
    scratchDirectory = std::string(base) + "/orlo-fuzz-" + std::to_string(getpid());
    fs::create_directories(scratchDirectory);
    std::atexit(removeScratch);
    verbose = std::getenv("ORLO_FUZZ_VERBOSE") != nullptr;
    heapBudget = sizeFromEnvironment("ORLO_FUZZ_HEAP", heapBudget, 0xFFFFFFFFu);
    // The card reports its free memory in 28 bits.
    cardMemory = sizeFromEnvironment("ORLO_FUZZ_CARD_MEMORY", cardMemory, (1u << 28) - 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Detection reads only the file's bytes; the name just follows them.
    const std::string name = startsWith(data, size, "Extended Module: ") ? "FUZZ.XM" : "FUZZ.MOD";
    for (const char* old : {"FUZZ.XM", "FUZZ.MOD"}) {
        std::error_code ignored;
        fs::remove(scratchDirectory + "/" + old, ignored);
    }
    {
        std::ofstream file(scratchDirectory + "/" + name, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        if (!file) {
            std::fprintf(stderr, "orlo_fuzz: cannot write into %s\n", scratchDirectory.c_str());
            std::abort();
        }
    }

    host::SessionOptions options;
    options.machine.heapBudget = heapBudget;
    options.machine.rootDirectory = scratchDirectory;
    options.card.base = 0x210;  // the first base the program probes
    options.card.memoryBytes = cardMemory;
    for (const Key& key : Keys) options.keys.push_back({key.clock, key.ascii, key.scanCode});
    options.escClock = EscClock;
    options.arguments = {name};
    const bool enhanced = playsEnhanced(data, size);
    if (enhanced) options.machine.environment.push_back(host::EnhancedEnvironment);

    std::string console;
    host::SessionHooks hooks;
    hooks.console = [&console](const std::string& text) {
        if (verbose) std::fwrite(text.data(), 1, text.size(), stderr);
        // The program prints a few lines at most; a flood is kept short.
        if (console.size() < 4096) console += text;
    };
    hooks.beforeRun = [](maui::Card&) {
        pc::at(HangClock, [] {
            std::fprintf(stderr, "orlo_fuzz: the program still runs %llu virtual seconds after Esc\n",
                         static_cast<unsigned long long>((HangClock - EscClock) / Second));
            std::abort();
        });
    };

    const host::SessionResult result = host::runSession(options, hooks);

    for (const char* message : FaultMessages) {
        if (console.find(message) != std::string::npos) {
            std::fprintf(stderr, "orlo_fuzz: an abort no file should cause:\n%s\n", console.c_str());
            std::abort();
        }
    }

    const uint64_t peak = pc::heapPeak();
    const uint64_t bound = DeclaredCellBytes + FixedRecordBytes + BytesPerFileByte * size;
    if (peak > bound) {
        std::fprintf(stderr, "orlo_fuzz: far-heap peak of %llu bytes for a file of %zu bytes\n",
                     static_cast<unsigned long long>(peak), size);
        std::abort();
    }
    // A request the heap refuses never shows in the peak: with a budget above
    // what the file can claim, running out means asking for too much.
    if (heapBudget >= bound && console.find(":not enough memory") != std::string::npos) {
        std::fprintf(stderr, "orlo_fuzz: out of a %u-byte heap with a file of %zu bytes\n", unsigned(heapBudget),
                     size);
        std::abort();
    }
    if (verbose)
        std::fprintf(stderr, "orlo_fuzz: %s mode, exit code %d at %.3f virtual seconds, heap peak %llu\n",
                     enhanced ? "enhanced" : "default", result.exitCode, double(result.endClock) / Second,
                     static_cast<unsigned long long>(peak));
    return 0;
}
