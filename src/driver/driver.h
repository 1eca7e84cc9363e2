// Program control: the entry, the file loop, the one abort path, far memory
// and chunked file reading.
#pragma once

#include <cstdint>

// ---- Entry (program driver).
int orloMain(int argc, char** argv);

// File-loop mode: 0xFF every match, 1 single file (no extension given),
// 0 the loop ends. The sequencer reads it too.
extern uint8_t fileSearchMode;

// 1 when ORLO=ENHANCED was in the environment at start: the enhanced play
// mode (instrument envelopes, key-off, fadeout, auto-vibrato, the
// note-to-sample map and pattern loops). A flag beside PlayerFlags, whose
// bits the loaders set and clear.
extern uint8_t enhancedMode;

// Flag 0 hides the cursor while the player runs, flag 1 gives it back.
void setCursorShape(uint8_t flag);
// Every cell of the 80x50 page: character 0, attribute 7.
void blankScreen();

// Texts the program keeps scrambled and restores at start.
extern char headerLine1[49];
extern char headerLine2[49];
extern char fatalTrailer[];
extern char marqueeText[];
void restoreScrambledTexts();
// Puts the scrambled images back, as the program holds them at load.
void loadScrambledTexts();

// Puts every global of the program back to its value at program load, so a
// second run in the same process starts like the first.
void resetProgramState();

// ---- Abort path. Never returns.
[[noreturn]] void abortProgram(const char* message, int16_t number, uint8_t fatal);

// ---- Far memory. None of them returns a failure: they abort instead.
void* allocBlock(uint16_t size);
void* allocHuge(uint32_t size);
void freeBlock(void* block);
// Reads size bytes from the file's current position into destination in
// pieces of at most 65,535 bytes. Returns 0.
uint16_t readIntoHuge(uint16_t handle, void* destination, uint32_t size);
