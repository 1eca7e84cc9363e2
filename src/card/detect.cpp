// Finding the card among the I/O bases it can be jumpered to.
#include "card/card.h"

#include "driver/driver.h"
#include "pc/pc.h"

namespace {

// Reads a version word as plain bytes, first byte low: no error check, since
// a card that answers at all answers these.
uint16_t readVersionWord() {
    const uint8_t low = hostReadByte();
    const uint8_t high = hostReadByte();
    return uint16_t(low | (high << 8));
}

}  // namespace

void detectCard() {
    for (const uint16_t base : candidateBases) {
        cardInfo.PortBase = base;
        if (!waitHostStatus(HostStatusIdle)) {
            continue;
        }
        outPortByte(base + HostDataPort, HardwareVersionRead);
        if (!waitHostStatus(HostStatusReply)) {
            continue;
        }
        const uint8_t low = inPortByte(base + HostDataPort);
        const uint8_t high = hostReadByte();
        cardInfo.hardwareVersion = uint16_t(low | (high << 8));

        hostWriteByte(FirmwareVersionRead);
        cardInfo.firmwareVersion = readVersionWord();
        return;
    }
    abortProgram("Couldn't find Maui soundcard", 0, 0);
}
