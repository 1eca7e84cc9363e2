// The port bus: devices by port, the cost of every access and the delivery
// point after it.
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

void mapPorts(uint16_t first, uint16_t count, PortDevice* device) {
    auto& ports = detail::machine().ports;
    for (uint32_t port = first; port < uint32_t(first) + count && port < ports.size(); ++port)
        ports[port] = device;
}

void unmapPorts(uint16_t first, uint16_t count) { mapPorts(first, count, nullptr); }

}  // namespace pc

using pc::detail::deliveryPoint;
using pc::detail::machine;
using pc::detail::Machine;

namespace {

// Marks the time a device spends on one access: what falls due meanwhile
// (also through pc::spend) waits for the delivery point after the access.
struct InDevice {
    Machine& m;
    explicit InDevice(Machine& machine) : m(machine) { ++m.deviceDepth; }
    ~InDevice() { --m.deviceDepth; }
    InDevice(const InDevice&) = delete;
    InDevice& operator=(const InDevice&) = delete;
};

}  // namespace

// Every access costs one bus cycle first: the device sees pc::clock() as the
// time at which its access completes.

// The interrupt handler reads the VGA status and writes the PIC at every
// interrupt: the PC's own devices are called directly, not through the
// table's virtual call, as long as they hold their ports.
uint8_t inPortByte(uint16_t port) {
    Machine& m = machine();
    m.clock += pc::PortAccessClocks;
    uint8_t value = 0xFF;
    if (pc::PortDevice* device = m.ports[port]) {
        InDevice inDevice(m);
        if (port == pc::detail::InputStatus1 && device == &m.vga)
            value = m.vga.readInputStatus(m.clock);
        else
            value = device->readByte(port);
    }
    deliveryPoint(m);
    return value;
}

void outPortByte(uint16_t port, uint8_t value) {
    Machine& m = machine();
    m.clock += pc::PortAccessClocks;
    if (pc::PortDevice* device = m.ports[port]) {
        InDevice inDevice(m);
        if (device == &m.pic)
            m.pic.writeByte(port, value);
        else
            device->writeByte(port, value);
    }
    deliveryPoint(m);
}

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
    // REP OUTSW can be interrupted between words.
    for (uint16_t i = 0; i < count; ++i) outPortWord(port, words[i]);
}
