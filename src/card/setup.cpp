// Card state at start of the run and its restoration at the end.
#include "card/card.h"

void readFreeMemory() {
    uint8_t reply[4];
    hostCommand(FreeMemoryRead);
    hostRead(4, reply);
    cardInfo.freeMemory = uint32_t(reply[0]) + (uint32_t(reply[1]) << 7) +
                          (uint32_t(reply[2]) << 14) + (uint32_t(reply[3]) << 21);
}

void cardSetup() {
    hostCommand(CardPrepare);
    hostSend14(0);
    hostAcknowledge();

    uint8_t programs[32];
    hostCommand(ChannelProgramsRead);
    hostRead(32, programs);
    for (uint8_t ch = 0; ch < 16; ++ch) {
        cardInfo.savedPrograms[ch] = uint16_t(programs[2 * ch] | (programs[2 * ch + 1] << 8));
    }

    for (uint8_t ch = 0; ch < 16; ++ch) {
        hostCommand(ChannelPrepare);
        hostSend7(ch);
        hostAcknowledge();
        if (cardInfo.savedPrograms[ch] == SpecialChannelWord) {
            hostCommand(SpecialChannelPrepare);
            hostSend7(ch);
            hostAcknowledge();
        }
    }

    hostCommand(VolumeRead);
    hostRead(1, &cardInfo.savedVolume);
}

void cardRestore() {
    for (uint8_t ch = 0; ch < 16; ++ch) {
        const uint16_t word = cardInfo.savedPrograms[ch];
        if (word == SpecialChannelWord) {
            hostCommand(SpecialChannelRelease);
            hostSend14(9);
            hostAcknowledge();
        } else {
            // Runs after the timer is gone, so the program changes go to the
            // MIDI port directly rather than through the output queue.
            const uint8_t first = word & 0xFF;
            const uint8_t second = word >> 8;
            midiWrite(0xC0 | ch);
            midiWrite((first & 0x7F) | ((second & 1) << 7));
        }
    }
    hostCommand(VolumeWrite);
    hostSend7(cardInfo.savedVolume);
    hostAcknowledge();
}
