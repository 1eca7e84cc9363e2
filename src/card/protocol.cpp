// The byte-level host protocol of the card and its MIDI port.
#include "card/card.h"

#include "driver/driver.h"
#include "pc/pc.h"

CardInfo cardInfo;

const uint16_t candidateBases[8] = {0x210, 0x230, 0x260, 0x290, 0x300, 0x320, 0x330, 0x338};

namespace {

constexpr uint8_t MidiBusy = 0x40;
constexpr uint8_t MidiNoData = 0x80;
constexpr uint8_t MpuAcknowledge = 0xFE;

[[noreturn]] void noAnswer() {
    abortProgram("Maui doesn't answer #3", 0, 1);
}

}  // namespace

bool waitHostStatus(uint8_t wanted) {
    uint16_t counter = HostPollLimit;
    for (;;) {
        if (inPortByte(cardInfo.PortBase + HostStatusPort) == wanted) {
            return true;
        }
        --counter;
        if (counter == 0) {
            return false;
        }
    }
}

void hostWriteByte(uint8_t value) {
    // The card gets the same poll bound before each byte as for a reply, so
    // a card that stops taking bytes ends the program instead of hanging it.
    if (!waitHostStatus(HostStatusIdle)) {
        noAnswer();
    }
    outPortByte(cardInfo.PortBase + HostDataPort, value);
}

uint8_t hostReadByte() {
    if (!waitHostStatus(HostStatusReply)) {
        noAnswer();
    }
    return inPortByte(cardInfo.PortBase + HostDataPort);
}

void hostCommand(uint8_t command) {
    hostWriteByte(command | 0x80);
}

void hostSend7(uint16_t value) {
    hostWriteByte(value & 0x7F);
}

void hostSend14(uint16_t value) {
    hostWriteByte(value & 0x7F);
    hostWriteByte((value >> 7) & 0x7F);
}

void hostSend21(int32_t value) {
    const uint32_t bits = uint32_t(value);
    hostWriteByte(bits & 0x7F);
    hostWriteByte((bits >> 7) & 0x7F);
    hostWriteByte((bits >> 14) & 0x7F);
}

void hostSend28(uint32_t value) {
    hostWriteByte(value & 0x7F);
    hostWriteByte((value >> 7) & 0x7F);
    hostWriteByte((value >> 14) & 0x7F);
    hostWriteByte((value >> 21) & 0x7F);
}

void hostRead(uint16_t count, uint8_t* buffer) {
    for (uint16_t i = 0; i < count; ++i) {
        buffer[i] = hostReadByte();
        // Only the first byte of a reply can be the error marker; 0xFF later
        // on is data.
        if (i == 0 && buffer[0] == HostErrorMarker) {
            if (!waitHostStatus(HostStatusReply)) {
                abortProgram("Maui doesn't answer #4", 0, 1);
            }
            const uint8_t code = inPortByte(cardInfo.PortBase + HostDataPort);
            abortProgram("Maui error: ", code, 1);
        }
    }
}

void hostAcknowledge() {
    uint8_t scratch;
    hostRead(1, &scratch);
}

void midiWrite(uint8_t byte) {
    uint16_t counter = HostPollLimit;
    while (inPortByte(cardInfo.PortBase + MidiStatusPort) & MidiBusy) {
        --counter;
        if (counter == 0) {
            noAnswer();
        }
    }
    outPortByte(cardInfo.PortBase + MidiDataPort, byte);
}

uint8_t midiCommand(uint8_t command) {
    const uint16_t status = cardInfo.PortBase + MidiStatusPort;
    uint16_t counter = HostPollLimit;
    while (inPortByte(status) & MidiBusy) {
        --counter;
        if (counter == 0) {
            return 0xFF;
        }
    }
    outPortByte(status, command);

    // Only polls that find no byte use up the counter; stray bytes ahead of
    // the acknowledge are dropped.
    counter = HostPollLimit;
    for (;;) {
        uint8_t state = inPortByte(status);
        while ((state & MidiNoData) && counter != 0) {
            --counter;
            state = inPortByte(status);
        }
        if (counter == 0) {
            return 0xFF;
        }
        if (inPortByte(cardInfo.PortBase + MidiDataPort) == MpuAcknowledge) {
            return 0;
        }
    }
}

void midiReset() {
    if (midiCommand(0xFF) == 0xFF) {
        // A port already in UART mode takes the first reset back to its
        // intelligent mode without acknowledging it.
        midiWrite(0xFE);
        if (midiCommand(0xFF) == 0xFF) {
            abortProgram("Couldn't reset MPU", 0, 1);
        }
    }
    midiCommand(0x3F);
    for (uint8_t ch = 0; ch < 16; ++ch) {
        midiWrite(0xB0 | ch);
        midiWrite(121);
        midiWrite(0);
        midiWrite(0xB0 | ch);
        midiWrite(123);
        midiWrite(0);
    }
}
