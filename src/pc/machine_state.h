// The one virtual machine's state, shared by the files of this folder only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <cstdio>
#include <optional>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pc/core.h"
#include "pc/machine.h"
#include "pc/pc.h"

namespace pc::detail {

struct OpenFile {
    std::FILE* stream = nullptr;
    ~OpenFile();
};

struct Search {
    std::string directory;                // the host directory searched
    std::vector<DosFolderEntry> matches;  // in their final order
};

struct Key {
    uint8_t ascii;
    uint8_t scanCode;
};

// Devices by port: a byte per port names a slot of a short device list, so
// the table takes 64 KiB rather than half a megabyte of pointers.
struct PortTable {
    std::array<uint8_t, 0x10000> slot{};
    std::array<PortDevice*, 256> device{};  // slot 0 is no device
    std::array<uint32_t, 256> mapped{};     // ports held by each slot's device

    PortDevice* operator[](uint16_t port) const { return device[slot[port]]; }
    void set(uint16_t port, PortDevice* to);
};


struct Machine : Core {
    Settings settings;
    std::chrono::steady_clock::time_point realStart = std::chrono::steady_clock::now();
    std::chrono::nanoseconds realTimeSkipped{0};  // see skipRealTime

    uint32_t biosTicks = 0;

    std::multimap<uint64_t, std::function<void()>> events;

    // BIOS keyboard buffer: 16 slots, one always free, as in the BIOS data area.
    std::array<Key, 16> keyBuffer{};
    uint8_t keyHead = 0, keyTail = 0;
    bool scanCodePending = false;
    uint8_t pendingScanCode = 0;
    std::multimap<uint64_t, Key> keyScript;
    bool keysFromHost = false;
    bool stopRequested = false;  // an Esc is offered until the program has taken it
    uint64_t keyPolls = 0;       // key-waiting tests of the program
    std::array<uint64_t, 2> firstKeyPollClocks{};
    uint64_t lastKeyPollClock = 0;

    std::function<void(const std::string&)> consoleSink;
    std::pair<uint8_t, uint8_t> consoleCursor{0, 0};
    std::function<void()> idleHook;

    uint32_t heapInUse = 0;
    uint32_t heapPeak = 0;
    uint32_t allocationsToFail = 0;
    std::vector<uint16_t> dosReadCounts;
    uint64_t unreadableOffset = UINT64_MAX;  // a DOS read that takes in this file byte fails
    std::unordered_map<void*, uint32_t> heapBlocks;

    std::map<uint16_t, std::unique_ptr<OpenFile>> files;
    std::map<uint32_t, Search> searches;
    uint32_t nextSearch = 1;

    PortTable ports;
    std::array<uint8_t, TextMemorySize> text{};

    Machine() = default;
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
};

// The machine that is on, null before the first power on.
extern Machine* currentMachine;
// Powers a machine on with default settings and returns it.
Machine& powerOnDefault();

// The machine; powers one on with default settings if none is yet.
inline Machine& machine() { return currentMachine ? *currentMachine : powerOnDefault(); }

// After the port table changed.
inline void refreshShortWays(Machine& m) {
    m.shortWays.vgaStatus = m.ports[InputStatus1] == &m.vga;
    m.shortWays.picCommand = m.ports[PicCommand] == &m.pic;
}
// After the idle hook or the settings changed.
inline void refreshPlainIdle(Machine& m) { m.plainIdle = !m.idleHook && !m.settings.live; }

// Recomputes Machine::hostDue and nextDue after the events or the key script changed.
inline void refreshHostDue(Machine& m) {
    uint64_t due = UINT64_MAX;
    if (!m.events.empty()) due = m.events.begin()->first;
    if (!m.keyScript.empty() && m.keyScript.begin()->first < due) due = m.keyScript.begin()->first;
    m.hostDue = due;
    refreshNextDue(m);
}

// The full delivery point, for when something may be due.
bool deliverDue(Machine& m);
// A point where due host events run and a pending interrupt is delivered;
// true when anything ran. Before the next due clock there is nothing to do.
inline bool deliveryPoint(Machine& m) {
    if (m.clock < m.nextDue) return false;
    return deliverDue(m);
}

// What vector 8 holds at power on: counts the BIOS time of day, sends EOI.
void biosTimerHandler();

void moveDueKeys(Machine& m);
void powerOnVideo(Machine& m);
void setVideoMode3(Machine& m, bool clear);
void loadFont8x8(Machine& m);
void videoInterrupt(Registers& regs);

// The host path a DOS path names: drive ignored, / and \ both separators,
// each component matched without regard to case, relative paths from
// hostRoot (the machine's root directory when not given). Nothing when a
// component does not exist.
std::optional<std::string> resolvePath(const std::string& dosPath);
std::optional<std::string> resolvePath(const std::string& hostRoot, const std::string& dosPath);
// The entries of a host folder with their DOS names (see pc::dosFolder);
// whether each is listed is found out only when withTypes is set.
std::vector<DosFolderEntry> folderEntries(const std::string& folder, bool withTypes, std::error_code& error);
// A regular file (after symbolic links), not hidden, with a name the search
// can hand out.
bool isListed(const std::string& folder, const DosFolderEntry& entry);
// The matches of a directory search pattern, with hostRoot as the drive's
// root; false when the pattern names no folder that can be listed.
bool searchFolder(const std::string& hostRoot, const std::string& pattern, Search& search,
                  std::error_code& error);
// ASCII upper case, as DOS compares names.
std::string upperCase(const std::string& text);
// A host name (UTF-8) as DOS shows it, in code page 437: each character that
// the code page has becomes its byte, any other (and every byte that is not
// UTF-8) becomes DosStandIn. ASCII stays as it is.
constexpr char DosStandIn = '?';
std::string dosName(const std::string& hostName);
void clockInterrupt(Registers& regs);

}  // namespace pc::detail
