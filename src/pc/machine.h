// The virtual PC as its host sees it: power on, devices, time, keys, and
// what the front ends read back (screen state, console output).
//
// The player never includes this header; only the front ends, the virtual
// card and the tests do.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "pc/port_device.h"

namespace pc {

struct Settings {
    uint32_t heapBudget = 64u << 20;      // far heap budget in bytes
    bool rows50 = false;                  // screen in 50-row mode at power on
    uint32_t startTimeOfDay = 12 * 3600;  // real-time clock at power on, seconds
    bool live = false;                    // clock held to real time (see pace)
    uint32_t liveLatencyMs = 40;          // how far the clock may run ahead
    std::string rootDirectory = ".";      // host directory that DOS relative paths start from
    // The DOS environment the program starts with: "NAME=value" strings.
    std::vector<std::string> environment;
};

// A fresh machine: clock 0, PIT at 65,536, the BIOS timer handler on vector
// 8, video mode 3 (25 or 50 rows), blank text memory, empty heap and keyboard,
// no devices on the bus but the PC's own. Everything of an earlier machine is
// dropped, also the console sink (back to the host's stdout), the idle hook
// and the keys-from-host setting: set those after powerOn.
void powerOn(const Settings& settings);
const Settings& settings();

// Thrown by programExit; the front ends and tests catch it.
struct ProgramExit {
    int code;
};

// Runs the program's entry on the machine; returns its exit code, whether it
// returned or called programExit.
int runProgram(int (*entry)(int, char**), int argc, char** argv);

// ---- Time.
uint64_t clock();
// Advances the clock by n counts, delivering interrupts that fall due
// (for devices that model a cost of their own). Called by a device while it
// handles an access, it delivers nothing: what fell due waits for the
// delivery point after the access, as an I/O instruction is not interrupted.
void spend(uint64_t clocks);
// Runs fn at the first delivery point at or after the given clock (never
// inside an interrupt handler or a device's access; whether interrupts are
// enabled does not matter). Idle never jumps past a scheduled event.
void at(uint64_t clock, std::function<void()> fn);

// ---- The port bus (devices: pc/port_device.h).
void mapPorts(uint16_t first, uint16_t count, PortDevice* device);
void unmapPorts(uint16_t first, uint16_t count);

// ---- Interrupt controller, as tests look at it.
bool timerInService();           // IRQ 0 delivered and not yet acknowledged
uint64_t timerInterruptCount();  // IRQ 0 deliveries since power on
uint32_t biosTickCount();        // the BIOS time of day counter
uint16_t pitReload();            // current reload value (0 means 65,536)

// ---- VGA state that the display of the screen needs.
struct VgaState {
    uint8_t rows;              // 25 or 50: what the BIOS mode gives
    uint16_t startAddress;     // CRT start address, in character cells
    uint16_t lineCompare;      // 10 bits, from registers 0x18, 0x07 bit 4, 0x09 bit 6
    uint8_t maxScanLine;       // CRT register 0x09
    uint8_t overflow;          // CRT register 0x07
    uint8_t pixelPanning;      // attribute register 0x13
    uint8_t attributeMode;     // attribute register 0x10
    uint8_t cursorStart, cursorEnd;  // cursor shape scan lines
    uint8_t cursorColumn, cursorRow;
    uint64_t frame;            // 70 Hz frame number at the current clock
    uint64_t modeSets;         // count of video mode sets (tests)
    uint64_t fontLoads;        // count of 8x8 font loads (tests)
    bool displayEnabled;       // attribute index's palette-address-source bit
};
VgaState vga();
bool inVerticalRetrace();

// ---- Keyboard.
// Puts a key into the BIOS keyboard buffer now: an ASCII key (scan code
// optional) or, with ascii 0, an extended key. The buffer holds 15 keys; a
// key that finds it full is dropped, as the BIOS drops it.
void pushKey(uint8_t ascii, uint8_t scanCode);
// Scripted keys: each is put into the buffer at its clock. When the script is
// exhausted and the buffer empty, a read returns Esc at once.
void scheduleKey(uint64_t clock, uint8_t ascii, uint8_t scanCode);
// Live: keys come from the host as they are typed; a read blocks (in idle)
// until one arrives instead of returning Esc.
void setKeysFromHost(bool fromHost);
// Asks the program to stop, as Esc does, in a way a full buffer cannot
// lose: the Esc goes into the buffer now when there is room (as pushKey),
// and whenever a read makes room while no Esc is waiting, until the program
// has read an Esc that left the buffer empty (keys read after an Esc within
// one tick would override it).
void requestStop();
// The request has not yet been taken.
bool stopRequested();

// The program's tests whether a key is waiting: the play loop makes one on
// every tick of a song, nothing else in the program makes them.
struct KeyPolls {
    uint64_t count = 0;
    uint64_t firstClock = 0;   // master clock of the first one (0 when none)
    uint64_t secondClock = 0;  // and of the second
    uint64_t lastClock = 0;    // and of the latest
};
KeyPolls keyPolls();

// ---- Console output of the program.
void setConsoleSink(std::function<void(const std::string&)> sink);
// The cursor position set by consoleGotoXY (1-based), 0 when never set.
std::pair<uint8_t, uint8_t> consoleCursor();

// ---- Live pacing and host hooks.
// Called on every idle, before the clock moves: the live front end draws the
// screen, polls the terminal and feeds audio here.
void setIdleHook(std::function<void()> hook);
// Live: a stretch of real time the machine did not see (the host held it
// while paused or stopped). Its real-time reference moves on by as much, so
// that the clock does not race to catch up, and its real-time clock leaves
// the stretch out.
void skipRealTime(std::chrono::nanoseconds stretch);

// ---- Far heap, as tests look at it.
uint32_t heapInUse();
uint32_t heapPeak();
// The next count allocations fail although the budget would allow them, as
// on a fragmented heap.
void failNextAllocations(uint32_t count);

// The byte count asked for by every DOS read since power on, in order.
const std::vector<uint16_t>& dosReadCounts();
// From now until the next power on, a DOS read whose bytes would take in this
// file offset (of any file) reports an error and reads nothing, as a damaged
// disk does.
void failReadsAt(uint32_t offset);

// ---- DOS names of host files, as the directory search gives them.
// An entry of a host folder and the DOS name it goes by. That name is the
// host name in code page 437 (ASCII as it is, a stand-in '?' for what the
// code page lacks), unless other entries of the folder give the same name
// in upper case, or it holds a backslash, a drive's colon or a wildcard
// character of the host name: then it is a numbered name of its own
// (SONG~1.MOD). Opening a DOS name opens its own entry.
struct DosFolderEntry {
    std::string hostName;
    std::string dosName;
    bool numbered = false;  // dosName is a numbered name
    bool listed = false;    // a regular file that the search lists (not hidden)
};
// Every entry of the folder, in host byte order; error tells why it cannot
// be listed (nothing is returned then).
std::vector<DosFolderEntry> dosFolder(const std::string& hostFolder, std::error_code& error);

struct DosSearchResult {
    std::string hostFolder;                // the folder searched
    std::vector<DosFolderEntry> matches;   // in the search's order
};
// What the directory search lists for a pattern as the player passes it (a
// name or DOS wildcard, with a DOS folder before it or not), with hostRoot as
// the drive's root. error tells why the folder cannot be listed.
DosSearchResult dosSearch(const std::string& hostRoot, const std::string& pattern, std::error_code& error);
// The order the search lists host names in: without regard to case, then as
// they are (the host's own directory order differs between runs).
bool beforeInDosOrder(const std::string& hostNameA, const std::string& hostNameB);

// Code page 437 to Unicode, for screens written as text.
char32_t cp437ToUnicode(uint8_t c);
std::string toUtf8(char32_t c);

}  // namespace pc
