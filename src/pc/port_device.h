// The master clock's rate, the cost of a port access and what a device on
// the port bus implements. Shared by the host's view of the machine and by
// the short ways of port access that the player's code compiles in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// The PIT's input clock: the master clock counts these from power on.
constexpr uint32_t ClockRate = 1193182;
// One ISA bus cycle, the cost of each port access, in master-clock counts.
constexpr uint32_t PortAccessClocks = 1;

// A port without a device reads 0xFF and ignores writes. A device sees
// clock() as the time its access completes (after its cost).
class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual uint8_t readByte(uint16_t port) = 0;
    virtual void writeByte(uint16_t port, uint8_t value) = 0;
    // Word accesses default to two byte accesses, low byte first.
    virtual uint16_t readWord(uint16_t port);
    virtual void writeWord(uint16_t port, uint16_t value);
    // A run of word writes to one port (a string output) during which
    // nothing falls due. clock() is the time the first access completes;
    // access k (from 0) completes k bus cycles later, and the bus moves the
    // clock on to the last one's time afterwards. A device that takes runs
    // must not spend time or schedule anything in it. The default takes
    // none: it returns false and the bus writes word by word.
    virtual bool writeWordRun(uint16_t port, const uint16_t* words, size_t count);
};

}  // namespace pc
