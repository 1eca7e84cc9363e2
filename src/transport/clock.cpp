// Time of day from the real-time clock.
#include "transport/transport.h"

namespace {

uint32_t fromBcd(uint8_t value) {
    return uint32_t(value >> 4) * 10 + (value & 0x0F);
}

}  // namespace

uint32_t clockSeconds() {
    Registers regs;
    regs.ax = 0x0200;
    callInterrupt(0x1A, regs);
    return fromBcd(regs.ch()) * 3600 + fromBcd(regs.cl()) * 60 + fromBcd(regs.dh());
}
