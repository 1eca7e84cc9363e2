// The port bus: devices by port, the cost of every access and the delivery
// point after it.
#include <algorithm>
#include <stdexcept>

#include "pc/machine_state.h"

namespace pc {

uint16_t PortDevice::readWord(uint16_t port) {
    const uint8_t low = readByte(port);
    return uint16_t(low | (readByte(uint16_t(port + 1)) << 8));
}

void PortDevice::writeWord(uint16_t port, uint16_t value) {
    writeByte(port, uint8_t(value));
    writeByte(uint16_t(port + 1), uint8_t(value >> 8));
}

bool PortDevice::writeWordRun(uint16_t, const uint16_t*, size_t) { return false; }

void mapPorts(uint16_t first, uint16_t count, PortDevice* device) {
    detail::Machine& m = detail::machine();
    for (uint32_t port = first; port < uint32_t(first) + count && port <= 0xFFFF; ++port)
        m.ports.set(uint16_t(port), device);
    detail::refreshShortWays(m);
}

void unmapPorts(uint16_t first, uint16_t count) { mapPorts(first, count, nullptr); }

}  // namespace pc

namespace pc::detail {

void PortTable::set(uint16_t port, PortDevice* to) {
    const uint8_t old = slot[port];
    if (old != 0 && --mapped[old] == 0) device[old] = nullptr;
    slot[port] = 0;
    if (to == nullptr) return;
    size_t free = 0;
    for (size_t s = 1; s < device.size(); ++s) {
        if (device[s] == to) {
            free = s;
            break;
        }
        if (free == 0 && device[s] == nullptr) free = s;
    }
    if (free == 0) throw std::length_error("more than 255 devices on the port bus");
    device[free] = to;
    ++mapped[free];
    slot[port] = uint8_t(free);
}

}  // namespace pc::detail

using pc::detail::deliveryPoint;
using pc::detail::machine;
using pc::detail::Machine;

namespace {

// Marks the time a device spends on one access: what falls due meanwhile
// (also through pc::spend) waits for the delivery point after the access.
struct InDevice {
    Machine& m;
    explicit InDevice(Machine& machine) : m(machine) { pc::detail::enterNested(m); }
    ~InDevice() { pc::detail::leaveNested(m); }
    InDevice(const InDevice&) = delete;
    InDevice& operator=(const InDevice&) = delete;
};

}  // namespace

// Every access costs one bus cycle first: the device sees pc::clock() as the
// time at which its access completes.

namespace pc::detail {

uint8_t inPortByteLong(uint16_t port) {
    Machine& m = machine();
    m.clock += pc::PortAccessClocks;
    uint8_t value = 0xFF;
    if (pc::PortDevice* device = m.ports[port]) {
        InDevice inDevice(m);
        value = device->readByte(port);
    }
    deliveryPoint(m);
    return value;
}

void outPortByteLong(uint16_t port, uint8_t value) {
    Machine& m = machine();
    m.clock += pc::PortAccessClocks;
    if (pc::PortDevice* device = m.ports[port]) {
        InDevice inDevice(m);
        device->writeByte(port, value);
    }
    deliveryPoint(m);
}

}  // namespace pc::detail

uint16_t inPortWord(uint16_t port) {
    Machine& m = machine();
    m.clock += pc::PortAccessClocks;
    uint16_t value = 0xFFFF;
    if (pc::PortDevice* device = m.ports[port]) {
        InDevice inDevice(m);
        value = device->readWord(port);
    }
    deliveryPoint(m);
    return value;
}

void outPortWord(uint16_t port, uint16_t value) {
    Machine& m = machine();
    m.clock += pc::PortAccessClocks;
    if (pc::PortDevice* device = m.ports[port]) {
        InDevice inDevice(m);
        device->writeWord(port, value);
    }
    deliveryPoint(m);
}

void outPortWords(uint16_t port, const uint16_t* words, uint16_t count) {
    // REP OUTSW can be interrupted between words. The words up to the first
    // one after which something falls due go to the device as one run; the
    // delivery point after that word then comes as usual.
    Machine& m = machine();
    uint16_t i = 0;
    while (i < count) {
        pc::PortDevice* device = m.ports[port];
        const uint64_t first = m.clock + pc::PortAccessClocks;
        if (device == nullptr || m.nextDue <= first) {
            outPortWord(port, words[i++]);
            continue;
        }
        const uint64_t room = (m.nextDue - first) / pc::PortAccessClocks + 1;
        const uint16_t run = uint16_t(std::min<uint64_t>(room, uint64_t(count - i)));
        m.clock = first;
        bool taken;
        {
            InDevice inDevice(m);
            taken = device->writeWordRun(port, words + i, run);
        }
        if (!taken) {
            m.clock = first - pc::PortAccessClocks;
            for (; i < count; ++i) outPortWord(port, words[i]);
            return;
        }
        m.clock = first + uint64_t(run - 1) * pc::PortAccessClocks;
        i = uint16_t(i + run);
        deliveryPoint(m);
    }
}
