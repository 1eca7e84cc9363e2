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

#include "pc/machine.h"
#include "pc/pc.h"

namespace pc::detail {

// PIT channel 0 as the timer interrupt needs it: a rate generator whose
// period starts again whenever a complete reload value is written.
struct Pit final : PortDevice {
    uint16_t reload = 0;         // 0 means 65,536
    uint32_t period = 65536;     // clocks from one output edge to the next
    uint64_t nextFire = 65536;   // clock of the next output edge
    uint8_t accessMode = 3;      // 1 low only, 2 high only, 3 low then high
    bool highByteNext = false;   // write flip-flop of the low/high access
    uint8_t lowByte = 0;         // low byte waiting for its high byte
    bool latched = false;
    uint16_t latch = 0;
    bool readHighNext = false;

    uint16_t currentCount() const;
    uint8_t readByte(uint16_t port) override;
    void writeByte(uint16_t port, uint8_t value) override;
};

// The 8259, IRQ 0 only: one request latch, the in-service bit, the mask.
struct Pic final : PortDevice {
    bool requested = false;
    bool inService = false;
    uint8_t mask = 0;

    uint8_t readByte(uint16_t port) override {
        if (port == 0x21) return mask;
        return uint8_t((inService ? 1 : 0));  // in-service register, IRQ 0 only
    }
    void writeByte(uint16_t port, uint8_t value) override {
        if (port == 0x21) {
            mask = value;
            return;
        }
        // Non-specific or specific end of interrupt for IRQ 0.
        if (value == 0x20 || value == 0x60) inService = false;
    }
};

// One 70 Hz frame of 449 scan lines; the vertical retrace takes about two of
// them at the end of the frame.
constexpr uint64_t FrameClocks = ClockRate / 70;
constexpr uint64_t RetraceClocks = 76;
constexpr uint16_t InputStatus1 = 0x3DA;
constexpr uint16_t PicCommand = 0x20;

inline bool retraceAt(uint64_t clock) { return clock % FrameClocks >= FrameClocks - RetraceClocks; }

// Attribute controller, CRT controller and input status 1.
struct Vga final : PortDevice {
    uint8_t rows = 25;
    std::array<uint8_t, 0x19> crtc{};
    uint8_t crtcIndex = 0;
    std::array<uint8_t, 0x15> attribute{};
    uint8_t attributeIndex = 0;   // with the palette-address-source bit
    bool attributeData = false;   // flip-flop: false = next write is an index
    uint8_t cursorColumn = 0, cursorRow = 0;
    uint64_t modeSets = 0;
    uint64_t fontLoads = 0;
    uint64_t frameEnd = 0;  // the end of the frame the last status read fell in
    uint64_t retraceStart = 0;  // where that frame's retrace starts

    uint8_t readByte(uint16_t port) override;
    void writeByte(uint16_t port, uint8_t value) override;
    void writeCrtc(uint8_t index, uint8_t value);

    // Input status 1 at the given clock; reading it resets the attribute
    // controller's flip-flop. The clock only moves on, so the frame it is
    // in needs a division only once a frame.
    uint8_t readInputStatus(uint64_t clock) {
        attributeData = false;
        if (clock >= frameEnd) {
            frameEnd = (clock / FrameClocks + 1) * FrameClocks;
            retraceStart = frameEnd - RetraceClocks;
        }
        return clock >= retraceStart ? 0x09 : 0x00;
    }
};

struct OpenFile {
    std::FILE* stream = nullptr;
    ~OpenFile();
};

struct Search {
    std::string directory;           // the host directory searched
    std::vector<std::string> names;  // host names of the matches in their final order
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

// The two accesses the program's timer handler makes at every interrupt,
// while the PC's own devices hold their ports (a test may map another
// device there): see inPortByte and outPortByte.
struct ShortWays {
    bool vgaStatus = false;  // input status 1 is the VGA's
    bool picCommand = false;  // the command port is the PIC's
};

struct Machine {
    Settings settings;
    uint64_t clock = 0;
    // The first clock at which the PIT's next edge, the first host event or
    // the first scripted key is due, or 0 while the PIC holds a request;
    // kept up to date by every change of these. Before it a delivery point
    // has nothing to do.
    uint64_t nextDue = 0;
    // The first clock of a host event or a scripted key (the largest clock when none).
    uint64_t hostDue = UINT64_MAX;
    bool interruptsEnabled = true;
    // > 0 while an interrupt handler, a host event or a device's access
    // runs: nothing is delivered then.
    int nesting = 0;
    std::chrono::steady_clock::time_point realStart = std::chrono::steady_clock::now();
    std::chrono::nanoseconds realTimeSkipped{0};  // see skipRealTime

    Pit pit;
    Pic pic;
    Vga vga;
    uint64_t timerInterrupts = 0;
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

    std::function<void(const std::string&)> consoleSink;
    std::pair<uint8_t, uint8_t> consoleCursor{0, 0};
    std::function<void()> idleHook;
    // Neither an idle hook nor pacing to real time: idle can go straight to
    // the next due clock.
    bool plainIdle = true;
    ShortWays shortWays;

    uint32_t heapInUse = 0;
    uint32_t heapPeak = 0;
    uint32_t allocationsToFail = 0;
    std::vector<uint16_t> dosReadCounts;
    uint64_t unreadableOffset = UINT64_MAX;  // a DOS read that takes in this file byte fails
    std::unordered_map<void*, uint32_t> heapBlocks;

    std::map<uint16_t, std::unique_ptr<OpenFile>> files;
    std::map<uint32_t, Search> searches;
    uint32_t nextSearch = 1;
    // The host name behind the DOS name a search handed out last, by host
    // directory and DOS name: several host names may share one DOS name.
    std::map<std::pair<std::string, std::string>, std::string> foundNames;

    // The large tables come last, so that the fields every port access and
    // every interrupt use share a few cache lines.
    std::array<InterruptHandler, 256> vectors{};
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

// Recomputes Machine::nextDue after the PIT's next edge or the PIC's request changed.
inline void refreshNextDue(Machine& m) {
    m.nextDue = m.pic.requested ? 0 : m.pit.nextFire < m.hostDue ? m.pit.nextFire : m.hostDue;
}

// Recomputes Machine::hostDue and nextDue after the events or the key script changed.
inline void refreshHostDue(Machine& m) {
    uint64_t due = UINT64_MAX;
    if (!m.events.empty()) due = m.events.begin()->first;
    if (!m.keyScript.empty() && m.keyScript.begin()->first < due) due = m.keyScript.begin()->first;
    m.hostDue = due;
    refreshNextDue(m);
}

// Moves the PIT's edges that the clock has passed into the PIC's request latch.
void updateTimer(Machine& m);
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
// each component matched without regard to case. Nothing when a component
// does not exist.
std::optional<std::string> resolvePath(const std::string& dosPath);
// ASCII upper case, as DOS compares names.
std::string upperCase(const std::string& text);
// A host name (UTF-8) as DOS shows it, in code page 437: each character that
// the code page has becomes its byte, any other (and every byte that is not
// UTF-8) becomes DosStandIn. ASCII stays as it is.
constexpr char DosStandIn = '?';
std::string dosName(const std::string& hostName);
void clockInterrupt(Registers& regs);

}  // namespace pc::detail
