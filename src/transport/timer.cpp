// The fast timer interrupt: drains the output queue into the card, counts
// ticks, keeps the BIOS clock going and pans the marquee row.
#include "transport/transport.h"

#include "card/card.h"
#include "playback/enhanced.h"

volatile bool hostMode = false;
volatile bool hostErrorPending = false;
volatile uint32_t tickCount = 0;
volatile uint16_t chainCountdown = ChainInterval;
InterruptHandler previousTimerHandler = nullptr;

volatile bool retraceSeen = false;
volatile uint8_t panStep = 7;
volatile uint16_t marqueeStart = MarqueeFirstCell;

namespace {

constexpr uint8_t TimerVector = 8;
constexpr uint16_t PitChannel0 = 0x40;
constexpr uint16_t PicCommand = 0x20;
constexpr uint8_t EndOfInterrupt = 0x20;
constexpr uint16_t InputStatus1 = 0x3DA;
constexpr uint8_t VerticalRetrace = 0x08;
constexpr uint16_t CrtIndex = 0x3D4;
constexpr uint16_t AttributeController = 0x3C0;
constexpr uint8_t SwitchMarker = 0xFF;
// Two port accesses a byte: 32 of the timer period's 50 clocks.
constexpr uint8_t MidiBurstBytes = 16;

void loadTimerReload(uint16_t reload) {
    outPortByte(PitChannel0, uint8_t(reload));
    outPortByte(PitChannel0, uint8_t(reload >> 8));
}

void panMarquee() {
    // Reading the input status also resets the attribute controller's
    // index/data flip-flop, which the panning write below relies on.
    const bool retrace = inPortByte(InputStatus1) & VerticalRetrace;
    if (retrace) {
        if (retraceSeen) {
            return;
        }
        retraceSeen = true;
        if (panStep == 7) {
            const uint16_t start = marqueeStart;
            outPortWord(CrtIndex, uint16_t(0x0C | (start & 0xFF00)));
            outPortWord(CrtIndex, uint16_t(0x0D | (start << 8)));
        }
        outPortByte(AttributeController, 0x13);
        outPortByte(AttributeController, panStep);
        outPortByte(AttributeController, 0x20);
    } else if (retraceSeen) {
        retraceSeen = false;
        uint8_t step = uint8_t(panStep + 1);
        if (step == 7) {
            uint16_t start = uint16_t(marqueeStart + 1);
            if (start == marqueeEnd) {
                start = MarqueeFirstCell;
            }
            marqueeStart = start;
        }
        if (step == 9) {
            step = 0;
        }
        panStep = step;
    }
}

// True when a byte went to the MIDI port.
bool sendNextByte() {
    const uint8_t read = outputQueue.readIndex;
    if (read == outputQueue.writeIndex) {
        return false;
    }
    const uint8_t byte = outputQueue.bytes[read];
    const uint16_t base = cardInfo.PortBase;
    if (byte == SwitchMarker) {
        if (!hostMode) {
            hostMode = true;
            outputQueue.readIndex = uint8_t(read + 1);
            return false;
        }
        if (inPortByte(base + HostStatusPort) != HostStatusReply) {
            return false;
        }
        const uint8_t reply = inPortByte(base + HostDataPort);
        if (reply == HostErrorMarker && !hostErrorPending) {
            // An error reply carries a code byte as well; it is read at the
            // marker on a later interrupt so that the card is idle again
            // before the stream goes on.
            hostErrorPending = true;
            return false;
        }
        hostErrorPending = false;
        hostMode = false;
        outputQueue.readIndex = uint8_t(read + 1);
    } else if (hostMode) {
        if (inPortByte(base + HostStatusPort) == HostStatusIdle) {
            outPortByte(base + HostDataPort, byte);
            outputQueue.readIndex = uint8_t(read + 1);
        }
    } else if (!(inPortByte(base + MidiStatusPort) & 0x40)) {
        outPortByte(base + MidiDataPort, byte);
        outputQueue.readIndex = uint8_t(read + 1);
        return true;
    }
    return false;
}

}  // namespace

void installTimer() {
    hostMode = false;
    hostErrorPending = false;
    disableInterrupts();
    previousTimerHandler = getInterruptVector(TimerVector);
    setInterruptVector(TimerVector, timerInterrupt);
    loadTimerReload(TimerReload);
    enableInterrupts();
}

void removeTimer() {
    disableInterrupts();
    // One less than the BIOS's own 65,536, which would be loaded as 0.
    loadTimerReload(0xFFFF);
    setInterruptVector(TimerVector, previousTimerHandler);
    previousTimerHandler = nullptr;
    enableInterrupts();
}

void timerInterrupt() {
    panMarquee();
    // In the format's own law the MIDI bytes go out as fast as the port
    // takes them, up to a number that keeps the handler well inside one
    // timer period, so that a row's note-ons reach the card together.
    uint8_t sent = 0;
    while (sendNextByte() && formatLawPlays() && ++sent < MidiBurstBytes) {
    }
    tickCount = tickCount + 1;
    const uint16_t countdown = uint16_t(chainCountdown - 1);
    if (countdown == 0) {
        chainCountdown = ChainInterval;
        // The previous handler finishes the interrupt, end-of-interrupt included.
        previousTimerHandler();
        return;
    }
    chainCountdown = countdown;
    outPortByte(PicCommand, EndOfInterrupt);
}
