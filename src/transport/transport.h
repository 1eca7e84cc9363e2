// Timing and output transport: the timer interrupt, the output queue that it
// drains into the card, the tick count and the real-time clock.
#pragma once

#include <cstdint>

#include "pc/pc.h"

struct OutputQueue {
    uint8_t bytes[256];
    volatile uint8_t writeIndex;  // main flow only
    volatile uint8_t readIndex;   // timer interrupt only
};
extern OutputQueue outputQueue;

extern volatile bool hostMode;
// Set at a closing marker whose reply was the card's error marker: the error
// code is still to be read before the stream returns to the MIDI port.
extern volatile bool hostErrorPending;
extern volatile uint32_t tickCount;
extern volatile uint16_t chainCountdown;
extern InterruptHandler previousTimerHandler;  // null: timer not installed

// Marquee panning state, owned by the interrupt.
extern volatile bool retraceSeen;
extern volatile uint8_t panStep;
extern volatile uint16_t marqueeStart;
constexpr uint16_t MarqueeFirstCell = 0x1800;
constexpr uint16_t marqueeEnd = 0x1DB7;

// The timer's input clock in Hz; it interrupts once every TimerReload counts.
constexpr uint32_t PitClockRate = 1193182;
constexpr uint16_t TimerReload = 50;
constexpr uint16_t ChainInterval = 1311;

void installTimer();
void removeTimer();
void timerInterrupt();

void queueByte(uint8_t value);
void queueSwitchMarker();
void queueValue14(uint16_t value);
void queueValue21(int32_t value);
void queueValue28(uint32_t value);

// The producer's waits on the queue (a full queue, the drain at the end of a
// song) end the program with the card-silence abort once no byte has left the
// queue for this many timer interrupts (about 2.7 seconds): a card that never
// answers a queued host command holds the closing marker for ever.
constexpr uint32_t QueueStallInterrupts = 65535;
// Returns once the interrupt has sent every queued byte.
void waitQueueEmpty();
// Lets the interrupt finish a host command it has begun sending, so that the
// card's host port is free for direct commands; gives up silently once no
// byte has left the queue for HostCommandFinishInterrupts (about 0.17 s; a
// command in progress normally ends within a few dozen). The abort path calls
// it before it removes the timer.
constexpr uint32_t HostCommandFinishInterrupts = 4096;
void finishHostCommand();

uint32_t clockSeconds();
