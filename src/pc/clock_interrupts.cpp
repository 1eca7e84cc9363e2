// The master clock, PIT channel 0, the PIC and the delivery of the timer
// interrupt, host events and idle.
#include <thread>

#include "pc/machine_state.h"

namespace pc::detail {

namespace {

// The BIOS time of day wraps after 24 hours of 65,536-clock ticks.
constexpr uint32_t BiosTicksPerDay = 0x1800B0;

bool timerDeliverable(const Machine& m) {
    return m.pic.requested && m.pic.gate == 0;
}

void deliverTimer(Machine& m) {
    m.pic.requested = false;
    refreshNextDue(m);
    runTimerHandler(m);
}

// Runs the first host event that is due; false when none is.
bool runDueEvent(Machine& m) {
    auto first = m.events.begin();
    if (first == m.events.end() || first->first > m.clock) return false;
    std::function<void()> fn = std::move(first->second);
    m.events.erase(first);
    refreshHostDue(m);
    enterNested(m);
    struct Restore {
        Machine& m;
        ~Restore() { leaveNested(m); }
    } restore{m};
    fn();
    return true;
}

// The first clock after now at which the timer, a host event or a scripted
// key is due.
uint64_t nextWakeUp(const Machine& m) {
    if (m.nextDue > m.clock) return m.nextDue;
    uint64_t target = m.pit.nextFire;
    const auto event = m.events.upper_bound(m.clock);
    if (event != m.events.end() && event->first < target) target = event->first;
    const auto key = m.keyScript.upper_bound(m.clock);
    if (key != m.keyScript.end() && key->first < target) target = key->first;
    return target;
}

// Live: holds the clock to at most the allowed latency ahead of real time.
void pace(const Machine& m, uint64_t target) {
    const auto elapsed = std::chrono::steady_clock::now() - m.realStart;
    const uint64_t realNs =
        uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
    const uint64_t allowedNs = realNs + uint64_t(m.settings.liveLatencyMs) * 1000000u;
    const uint64_t targetNs =
        target / ClockRate * 1000000000u + target % ClockRate * 1000000000u / ClockRate;
    if (targetNs > allowedNs) std::this_thread::sleep_for(std::chrono::nanoseconds(targetNs - allowedNs));
}

}  // namespace

void updateTimer(Core& m) {
    Pit& pit = m.pit;
    if (m.clock < pit.nextFire) return;
    // Edges that come while a request is already latched are lost, as on an 8259.
    m.pic.requested = true;
    const uint64_t late = m.clock - pit.nextFire;
    const uint64_t period = pit.period;
    // Mostly the clock has just reached the edge: no division needed.
    pit.nextFire += late < period ? period : (late / period + 1) * period;
    refreshNextDue(m);
}

bool deliverDue(Machine& m) {
    updateTimer(m);
    // A handler runs to its end, and an access is not interrupted inside its device.
    if (m.nesting > 0) return false;
    bool happened = false;
    for (;;) {
        // Keys and events can be due only once the clock has reached nextDue.
        if (m.clock >= m.nextDue) moveDueKeys(m);
        if (m.clock >= m.nextDue && runDueEvent(m)) {
            happened = true;
            updateTimer(m);
            continue;
        }
        // One interrupt per point: the main flow goes on between two
        // interrupts even when a handler is slower than the timer's period.
        if (timerDeliverable(m)) {
            deliverTimer(m);
            happened = true;
            updateTimer(m);
        }
        return happened;
    }
}

void biosTimerHandler() {
    Machine& m = machine();
    if (++m.biosTicks >= BiosTicksPerDay) m.biosTicks = 0;
    outPortByte(0x20, 0x20);
}

uint16_t Pit::currentCount() const {
    const uint64_t left = nextFire - machine().clock;
    return uint16_t(left);
}

uint8_t Pit::readByte(uint16_t port) {
    Machine& m = machine();
    updateTimer(m);
    if (port != 0x40) return 0xFF;
    const uint16_t count = latched ? latch : currentCount();
    uint8_t value;
    if (accessMode == 1) {
        value = uint8_t(count);
        latched = false;
    } else if (accessMode == 2) {
        value = uint8_t(count >> 8);
        latched = false;
    } else {
        value = readHighNext ? uint8_t(count >> 8) : uint8_t(count);
        if (readHighNext) latched = false;
        readHighNext = !readHighNext;
    }
    return value;
}

void Pit::writeByte(uint16_t port, uint8_t value) {
    Machine& m = machine();
    updateTimer(m);
    if (port == 0x43) {
        if ((value >> 6) != 0) return;  // channels 1 and 2 drive nothing here
        const uint8_t access = (value >> 4) & 3;
        if (access == 0) {
            latch = currentCount();
            latched = true;
            readHighNext = false;
            return;
        }
        accessMode = access;
        highByteNext = false;
        readHighNext = false;
        return;
    }
    if (port != 0x40) return;
    uint16_t newReload;
    if (accessMode == 1) {
        newReload = value;
    } else if (accessMode == 2) {
        newReload = uint16_t(value << 8);
    } else if (!highByteNext) {
        lowByte = value;
        highByteNext = true;
        return;
    } else {
        newReload = uint16_t(lowByte | (value << 8));
        highByteNext = false;
    }
    reload = newReload;
    period = reload == 0 ? 65536u : reload;
    nextFire = m.clock + period;
    refreshNextDue(m);
}

}  // namespace pc::detail

using pc::detail::machine;

void disableInterrupts() {
    pc::detail::Machine& m = machine();
    m.pic.gate = uint8_t(m.pic.gate | pc::detail::CpuInterruptsOff);
}

void enableInterrupts() {
    pc::detail::Machine& m = machine();
    m.pic.gate = uint8_t(m.pic.gate & ~pc::detail::CpuInterruptsOff);
    pc::detail::deliveryPoint(m);
}

namespace pc::detail {

void idleLong() {
    Machine& m = machine();
    if (m.idleHook) m.idleHook();
    const uint64_t target = m.nextDue;
    if (m.clock < target) {
        // Nothing can happen before the next due clock.
        if (m.settings.live) pace(m, target);
        m.clock = target;
        if (target < m.hostDue && m.nesting == 0) {
            takeTimerEdge(m, target);
            return;
        }
        deliverDue(m);
        return;
    }
    // Like HLT, idle returns at once when something was waiting to be delivered.
    if (deliverDue(m)) return;
    const uint64_t wakeUp = nextWakeUp(m);
    if (wakeUp > m.clock) {
        if (m.settings.live) pace(m, wakeUp);
        m.clock = wakeUp;
    }
    deliveryPoint(m);
}

}  // namespace pc::detail

InterruptHandler getInterruptVector(uint8_t vector) { return machine().vectors[vector]; }

void setInterruptVector(uint8_t vector, InterruptHandler handler) {
    machine().vectors[vector] = handler;
}

namespace pc {

uint64_t clock() { return detail::machine().clock; }

void spend(uint64_t clocks) {
    detail::Machine& m = detail::machine();
    const uint64_t end = m.clock + clocks;
    // Step from one due time to the next so that every interrupt on the way
    // is delivered at its own time.
    while (m.clock < end) {
        uint64_t step = detail::nextWakeUp(m);
        if (step > end) step = end;
        m.clock = step;
        detail::deliveryPoint(m);
    }
}

void at(uint64_t clock, std::function<void()> fn) {
    detail::Machine& m = detail::machine();
    m.events.emplace(clock, std::move(fn));
    detail::refreshHostDue(m);
}

bool timerInService() { return detail::machine().pic.inService(); }
uint64_t timerInterruptCount() { return detail::machine().timerInterrupts; }
uint32_t biosTickCount() { return detail::machine().biosTicks; }
uint16_t pitReload() { return detail::machine().pit.reload; }

void setIdleHook(std::function<void()> hook) {
    detail::Machine& m = detail::machine();
    m.idleHook = std::move(hook);
    detail::refreshPlainIdle(m);
}

void skipRealTime(std::chrono::nanoseconds stretch) {
    detail::Machine& m = detail::machine();
    m.realStart += stretch;
    m.realTimeSkipped += stretch;
}

}  // namespace pc
