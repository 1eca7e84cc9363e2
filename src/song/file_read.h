// File reading for the loaders: reads that tell how many bytes the file
// still had, so that a truncated file is read as far as it goes.
#pragma once

#include <cstdint>

// Reads up to count bytes from the current position and fills what the file
// does not supply with zeros. A read error ends the read like the end of the
// file. Returns the bytes that came from the file.
uint32_t readOrZero(uint16_t handle, void* destination, uint32_t count);

// Reads up to count bytes of sample data in pieces of at most 65,535 bytes;
// stops at the end of the file and ends the program with "Dateilesefehler"
// on a read error. Returns the bytes read; the rest is left as it was.
uint32_t readSampleData(uint16_t handle, void* destination, uint32_t count);
