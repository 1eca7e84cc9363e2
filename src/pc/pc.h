// Platform services of the PC and of DOS, as the player uses them.
//
// The player's own code (driver, song, card, playback, transport, screen)
// reaches the machine only through this header. On today's hosts the
// services are provided by the virtual PC in this folder; a layer for real
// hardware could replace it without touching the player.
#pragma once

#include <cstdint>

#include "pc/core.h"

// ---- Port I/O. Every access costs one ISA bus cycle of the master clock
// and is a point where a pending interrupt may be delivered.
// The timer handler's VGA status read and PIC command write, and reads of
// ports without a device, take a short way, compiled into the caller, while
// nothing falls due by the end of the access (and, for the first two, the
// PC's own devices hold these ports).
inline uint8_t inPortByte(uint16_t port) {
    pc::detail::Core& c = *pc::detail::activeCore;
    if (pc::detail::quiet(c)) {
        if (port == pc::detail::InputStatus1 && c.shortWays.vgaStatus) {
            c.clock += pc::PortAccessClocks;
            return c.vga.readInputStatus(c.clock);
        }
        // The bus floats high where no device answers: the probes for a
        // card poll such ports hundreds of thousands of times.
        if (c.portSlots[port] == 0) {
            c.clock += pc::PortAccessClocks;
            return 0xFF;
        }
    }
    return pc::detail::inPortByteLong(port);
}
inline void outPortByte(uint16_t port, uint8_t value) {
    pc::detail::Core& c = *pc::detail::activeCore;
    if (port == pc::detail::PicCommand && c.shortWays.picCommand && pc::detail::quiet(c)) {
        c.clock += pc::PortAccessClocks;
        c.pic.writeByte(port, value);
        return;
    }
    pc::detail::outPortByteLong(port, value);
}
uint16_t inPortWord(uint16_t port);
void outPortWord(uint16_t port, uint16_t value);
// String output of 16-bit words to one port (one access per word).
void outPortWords(uint16_t port, const uint16_t* words, uint16_t count);

// ---- CPU.
void disableInterrupts();
void enableInterrupts();  // delivers an interrupt that became due meanwhile
// HLT: waits for the next interrupt. Every loop that waits for something an
// interrupt or a device changes calls it in its body. The usual case, where
// the next due clock is the PIT's edge, is compiled into the caller; inside
// a handler, event or access the edge is only latched (see takeTimerEdge).
inline void idle() {
    pc::detail::Core& c = *pc::detail::activeCore;
    const uint64_t target = c.nextDue;
    if (c.plainIdle && c.clock < target && target < c.hostDue) {
        c.clock = target;
        pc::detail::takeTimerEdge(c, target);
        return;
    }
    pc::detail::idleLong();
}

// ---- Interrupt vectors, read and set through DOS.
using InterruptHandler = void (*)();
InterruptHandler getInterruptVector(uint8_t vector);
void setInterruptVector(uint8_t vector, InterruptHandler handler);

// ---- BIOS services by software interrupt: 0x10 (video) and 0x1A (clock).
struct Registers {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    uint8_t al() const { return uint8_t(ax); }
    uint8_t ah() const { return uint8_t(ax >> 8); }
    uint8_t bl() const { return uint8_t(bx); }
    uint8_t bh() const { return uint8_t(bx >> 8); }
    uint8_t cl() const { return uint8_t(cx); }
    uint8_t ch() const { return uint8_t(cx >> 8); }
    uint8_t dl() const { return uint8_t(dx); }
    uint8_t dh() const { return uint8_t(dx >> 8); }
};
void callInterrupt(uint8_t number, Registers& regs);

// ---- The colour text buffer: segment 0xB800, 32 KiB.
constexpr uint32_t TextMemorySize = 0x8000;
uint8_t* textMemory();

// ---- Console (DOS): keyboard without echo, formatted output, exit.
bool keyWaiting();
// Waits for a key. An extended key reads as 0, then its scan code.
uint8_t readKeyNoEcho();
void consolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Puts the text cursor at column x, row y, both counted from 1.
void consoleGotoXY(uint8_t x, uint8_t y);
[[noreturn]] void programExit(int code);

// ---- The DOS environment. The value of the variable called name (names
// are compared exactly, as DOS keeps them upper-cased), or null.
const char* dosEnvironment(const char* name);

// ---- DOS files, opened untranslated (binary).
// Returns false when the file cannot be opened.
bool dosOpen(const char* path, uint16_t& handle);
// Reads up to count bytes; bytesRead tells how many came (0 at the end of the
// file). Returns false on a read error.
bool dosRead(uint16_t handle, void* destination, uint16_t count, uint16_t& bytesRead);
void dosClose(uint16_t handle);

// ---- DOS directory search with wildcards, normal files only.
constexpr uint8_t NormalFileAttribute = 0;
// Found names are host names and may be longer than DOS's 8.3 form.
constexpr uint16_t MaxFoundName = 256;
struct FindRecord {
    char name[MaxFoundName];  // the found file's name, without directory
    uint32_t search;          // the search this record belongs to (internal)
    uint32_t next;            // position of the next match (internal)
};
// Both return true when a match was found.
bool dosFindFirst(const char* pattern, uint8_t attributes, FindRecord& record);
bool dosFindNext(FindRecord& record);

// ---- Split of a path into drive ("D:"), directory (with its trailing
// separator), name and extension (with its dot). Each buffer must hold
// MaxPathPiece bytes; the path itself is at most MaxPathPiece - 1 characters.
constexpr uint16_t MaxPathPiece = 80;
void dosSplitPath(const char* path, char* drive, char* directory, char* name, char* extension);

// ---- The far heap against its budget.
void* farAlloc(uint32_t size);  // null when the block cannot be had
void farFree(void* block);
uint32_t farCoreLeft();  // bytes the heap can still grow into
