// The part of the machine that every timer interrupt touches: the master
// clock, the due clocks, the CPU's interrupt flag, PIT channel 0, the PIC,
// the VGA and the interrupt vectors. It is kept apart from the rest so that
// the short ways of idle and of the handler's port accesses (pc.h) can be
// compiled into their callers: the player's handler reads the VGA status
// and writes the PIC some 24,000 times a second of song, and its play loop
// idles as often.
#pragma once

#include <array>
#include <cstdint>

#include "pc/port_device.h"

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

// What keeps the timer's request from being taken, one bit for each reason,
// so that a timer edge tests them all at once: the PIC's in-service bit and
// mask bit for IRQ 0, the CPU's interrupt flag, cleared, and a handler, host
// event or device access that runs (Core::nesting above 0).
enum InterruptGate : uint8_t { TimerInService = 1, TimerMasked = 2, CpuInterruptsOff = 4, Nested = 8 };

// The 8259, IRQ 0 only: one request latch, the in-service bit, the mask.
struct Pic final : PortDevice {
    bool requested = false;
    uint8_t mask = 0;
    uint8_t gate = 0;  // InterruptGate bits; the CPU's and the nesting's are kept here too

    bool inService() const { return gate & TimerInService; }
    uint8_t readByte(uint16_t port) override {
        if (port == 0x21) return mask;
        return uint8_t((inService() ? 1 : 0));  // in-service register, IRQ 0 only
    }
    void writeByte(uint16_t port, uint8_t value) override {
        if (port == 0x21) {
            mask = value;
            gate = uint8_t((gate & ~TimerMasked) | ((value & 1) ? TimerMasked : 0));
            return;
        }
        // Non-specific or specific end of interrupt for IRQ 0.
        if (value == 0x20 || value == 0x60) gate = uint8_t(gate & ~TimerInService);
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

// The two accesses the program's timer handler makes at every interrupt,
// while the PC's own devices hold their ports (a test may map another
// device there): see inPortByte and outPortByte.
struct ShortWays {
    bool vgaStatus = false;  // input status 1 is the VGA's
    bool picCommand = false;  // the command port is the PIC's
};

struct Core {
    uint64_t clock = 0;
    // The first clock at which the PIT's next edge, the first host event or
    // the first scripted key is due, or 0 while the PIC holds a request;
    // kept up to date by every change of these. Before it a delivery point
    // has nothing to do. 0 also while no machine is on, so that every short
    // way takes the long one.
    uint64_t nextDue = 0;
    // The first clock of a host event or a scripted key (the largest clock when none).
    uint64_t hostDue = UINT64_MAX;
    // > 0 while an interrupt handler, a host event or a device's access
    // runs: nothing is delivered then. The Nested bit of the PIC's gate
    // follows it (enterNested, leaveNested).
    int nesting = 0;
    // Neither an idle hook nor pacing to real time: idle can go straight to
    // the next due clock.
    bool plainIdle = false;
    ShortWays shortWays;
    // The port table's slot of each port: 0 where no device answers.
    const uint8_t* portSlots = nullptr;
    Pit pit;
    Pic pic;
    Vga vga;
    uint64_t timerInterrupts = 0;
    std::array<void (*)(), 256> vectors{};
};

// The core of the machine that is on; a core of no machine (nextDue 0,
// plainIdle false) before the first power on.
extern Core* activeCore;

// Moves the PIT's edges that the clock has passed into the PIC's request latch.
void updateTimer(Core& c);

// Recomputes nextDue after the PIT's next edge or the PIC's request changed.
inline void refreshNextDue(Core& c) {
    c.nextDue = c.pic.requested ? 0 : c.pit.nextFire < c.hostDue ? c.pit.nextFire : c.hostDue;
}

// True while nothing falls due before an access completes.
inline bool quiet(const Core& c) { return c.clock + PortAccessClocks < c.nextDue; }

// The ways of the accesses and of idle that the short ways do not take.
uint8_t inPortByteLong(uint16_t port);
void outPortByteLong(uint16_t port, uint8_t value);
void idleLong();

inline void enterNested(Core& c) {
    ++c.nesting;
    c.pic.gate = uint8_t(c.pic.gate | Nested);
}
inline void leaveNested(Core& c) {
    if (--c.nesting == 0) c.pic.gate = uint8_t(c.pic.gate & ~Nested);
}

// Puts the timer interrupt in service and runs its handler. An interrupt is
// taken only outside every handler, event and access (nesting 0) and with
// interrupts enabled, which is how the return from it leaves them.
inline void runTimerHandler(Core& c) {
    ++c.timerInterrupts;
    void (*handler)() = c.vectors[8];
    c.pic.gate = uint8_t(c.pic.gate | TimerInService | CpuInterruptsOff | Nested);
    c.nesting = 1;
    struct Restore {
        Core& c;
        ~Restore() {
            c.nesting = 0;
            c.pic.gate = uint8_t(c.pic.gate & ~(CpuInterruptsOff | Nested));
        }
    } restore{c};
    if (handler) handler();
}

// The clock has just reached the PIT's edge and nothing else is due: what
// updateTimer and a delivery point would do, in fewer steps. The edge is
// latched and, when the PIC and the CPU let it through, taken at once.
inline void takeTimerEdge(Core& c, uint64_t edge) {
    const uint64_t next = edge + c.pit.period;
    c.pit.nextFire = next;
    if (c.pic.gate != 0) {
        c.pic.requested = true;
        c.nextDue = 0;
        return;
    }
    c.nextDue = next < c.hostDue ? next : c.hostDue;
    runTimerHandler(c);
    if (c.clock >= c.pit.nextFire) updateTimer(c);
}

}  // namespace pc::detail
