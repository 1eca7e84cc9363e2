// The BIOS keyboard buffer, the scripted and the host's keys, and the DOS
// reads of it.
#include "pc/machine_state.h"

namespace pc::detail {

namespace {

// A full buffer drops the key, as the BIOS does (with a beep).
void putKey(Machine& m, Key key) {
    const uint8_t next = uint8_t((m.keyTail + 1) % m.keyBuffer.size());
    if (next == m.keyHead) return;
    m.keyBuffer[m.keyTail] = key;
    m.keyTail = next;
}

constexpr Key EscKey{27, 1};

bool escWaiting(const Machine& m) {
    for (uint8_t i = m.keyHead; i != m.keyTail; i = uint8_t((i + 1) % m.keyBuffer.size()))
        if (m.keyBuffer[i].ascii == EscKey.ascii) return true;
    return false;
}

// After the program has read a key while a stop is requested.
void offerStop(Machine& m, Key taken) {
    if (taken.ascii == EscKey.ascii && m.keyHead == m.keyTail) {
        m.stopRequested = false;
        return;
    }
    if (!escWaiting(m)) putKey(m, EscKey);
}

}  // namespace

void moveDueKeys(Machine& m) {
    while (!m.keyScript.empty() && m.keyScript.begin()->first <= m.clock) {
        putKey(m, m.keyScript.begin()->second);
        m.keyScript.erase(m.keyScript.begin());
        refreshHostDue(m);
    }
}

}  // namespace pc::detail

using pc::detail::Machine;
using pc::detail::machine;

bool keyWaiting() {
    Machine& m = machine();
    if (m.keyPolls < m.firstKeyPollClocks.size()) m.firstKeyPollClocks[m.keyPolls] = m.clock;
    m.lastKeyPollClock = m.clock;
    ++m.keyPolls;
    pc::detail::moveDueKeys(m);
    return m.scanCodePending || m.keyHead != m.keyTail;
}

uint8_t readKeyNoEcho() {
    Machine& m = machine();
    if (m.scanCodePending) {
        m.scanCodePending = false;
        return m.pendingScanCode;
    }
    pc::detail::moveDueKeys(m);
    while (m.keyHead == m.keyTail) {
        // With no script left and no one typing, nothing can ever come: Esc.
        if (m.keyScript.empty() && !m.keysFromHost) return 27;
        idle();
    }
    const pc::detail::Key key = m.keyBuffer[m.keyHead];
    m.keyHead = uint8_t((m.keyHead + 1) % m.keyBuffer.size());
    if (m.stopRequested) pc::detail::offerStop(m, key);
    if (key.ascii == 0) {
        m.scanCodePending = true;
        m.pendingScanCode = key.scanCode;
    }
    return key.ascii;
}

namespace pc {

void pushKey(uint8_t ascii, uint8_t scanCode) { detail::putKey(detail::machine(), {ascii, scanCode}); }

void scheduleKey(uint64_t clock, uint8_t ascii, uint8_t scanCode) {
    detail::Machine& m = detail::machine();
    m.keyScript.emplace(clock, detail::Key{ascii, scanCode});
    detail::refreshHostDue(m);
}

void setKeysFromHost(bool fromHost) { detail::machine().keysFromHost = fromHost; }

void requestStop() {
    detail::Machine& m = detail::machine();
    m.stopRequested = true;
    detail::putKey(m, detail::EscKey);
}

bool stopRequested() { return detail::machine().stopRequested; }

KeyPolls keyPolls() {
    const detail::Machine& m = detail::machine();
    return {m.keyPolls, m.firstKeyPollClocks[0], m.firstKeyPollClocks[1], m.lastKeyPollClock};
}

}  // namespace pc
