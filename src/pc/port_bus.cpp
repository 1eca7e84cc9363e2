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
using pc::detail::portAccessCost;

namespace {

// Marks the time a device spends on one access: what falls due meanwhile
// (also through pc::spend) waits for the delivery point after the access.
struct InDevice {
    pc::detail::Machine& m = machine();
    InDevice() { ++m.deviceDepth; }
    ~InDevice() { --m.deviceDepth; }
    InDevice(const InDevice&) = delete;
    InDevice& operator=(const InDevice&) = delete;
};

uint8_t readByteFrom(uint16_t port) {
    pc::PortDevice* device = machine().ports[port];
    if (!device) return 0xFF;
    InDevice inDevice;
    return device->readByte(port);
}

uint16_t readWordFrom(uint16_t port) {
    pc::PortDevice* device = machine().ports[port];
    if (!device) return 0xFFFF;
    InDevice inDevice;
    return device->readWord(port);
}

}  // namespace

// The device sees pc::clock() as the time at which its access completes.

uint8_t inPortByte(uint16_t port) {
    portAccessCost();
    const uint8_t value = readByteFrom(port);
    deliveryPoint();
    return value;
}

void outPortByte(uint16_t port, uint8_t value) {
    portAccessCost();
    if (pc::PortDevice* device = machine().ports[port]) {
        InDevice inDevice;
        device->writeByte(port, value);
    }
    deliveryPoint();
}

uint16_t inPortWord(uint16_t port) {
    portAccessCost();
    const uint16_t value = readWordFrom(port);
    deliveryPoint();
    return value;
}

void outPortWord(uint16_t port, uint16_t value) {
    portAccessCost();
    if (pc::PortDevice* device = machine().ports[port]) {
        InDevice inDevice;
        device->writeWord(port, value);
    }
    deliveryPoint();
}

void outPortWords(uint16_t port, const uint16_t* words, uint16_t count) {
    // REP OUTSW can be interrupted between words.
    for (uint16_t i = 0; i < count; ++i) outPortWord(port, words[i]);
}
