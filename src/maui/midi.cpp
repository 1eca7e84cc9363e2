// The MIDI byte stream of UART mode: channel messages with running status;
// system exclusive, system common and real-time bytes are passed over.
#include "maui/impl.h"

namespace maui {

namespace {

uint8_t channelDataLength(uint8_t status) {
    uint8_t kind = status & 0xF0;
    return (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
}

uint8_t systemCommonLength(uint8_t status) {
    switch (status) {
    case 0xF1:
    case 0xF3: return 1;
    case 0xF2: return 2;
    default: return 0;
    }
}

}  // namespace

void Card::Impl::midiByte(uint8_t b) {
    if (b >= 0xF8) return;  // real-time bytes may come anywhere and change nothing
    if (b >= 0xF0) {
        inSysEx = b == 0xF0;
        runningStatus = 0;
        midiCount = 0;
        systemBytesLeft = systemCommonLength(b);
        return;
    }
    if (b & 0x80) {
        inSysEx = false;
        systemBytesLeft = 0;
        runningStatus = b;
        midiCount = 0;
        return;
    }
    if (inSysEx) return;
    if (systemBytesLeft > 0) {
        --systemBytesLeft;
        return;
    }
    if (runningStatus == 0) return;
    midiData[midiCount++] = b;
    if (midiCount < channelDataLength(runningStatus)) return;
    midiCount = 0;
    channelMessage(runningStatus, midiData[0], midiData[1]);
}

void Card::Impl::channelMessage(uint8_t status, uint8_t first, uint8_t second) {
    catchUp();
    uint8_t ch = status & 0x0F;
    ChannelView& c = view.channels[ch];
    switch (status & 0xF0) {
    case 0x80: noteOff(ch, first); break;
    case 0x90:
        if (second == 0)
            noteOff(ch, first);
        else
            noteOn(ch, first, second);
        break;
    case 0xB0: controller(ch, first, second); break;
    case 0xC0: c.program = first; break;
    case 0xE0:
        c.bend = uint16_t(first | (second << 7));
        updateChannel(ch, true, false);
        break;
    default: break;  // key and channel pressure are not used
    }
}

void Card::Impl::controller(uint8_t ch, uint8_t number, uint8_t value) {
    ChannelView& c = view.channels[ch];
    c.controllers[number] = value;
    switch (number) {
    case 7:
    case 10: updateChannel(ch, false, true); break;
    case 121:  // reset all controllers: the bend goes back to its centre
        c.bend = 8192;
        updateChannel(ch, true, false);
        break;
    case 120:  // all sound off
    case 123:  // all notes off
        c.soundingKeys.reset();
        releaseChannel(ch);
        break;
    default: break;
    }
}

}  // namespace maui
