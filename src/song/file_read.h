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

// The whole file in memory, for the loaders that read by offsets (S3M, IT),
// and the checked little-endian reads they make of it.
struct FileImage {
    uint8_t* bytes;
    uint32_t size;
};
FileImage readWholeFile(uint16_t handle);
inline uint16_t word(const uint8_t* at) { return uint16_t(at[0] | (at[1] << 8)); }
inline uint32_t dword(const uint8_t* at) { return uint32_t(word(at)) | (uint32_t(word(at + 2)) << 16); }
// True when count bytes from offset lie inside the file.
inline bool fits(const FileImage& file, uint32_t offset, uint32_t count) {
    return offset <= file.size && count <= file.size - offset;
}
// A text field of the song records: the text, cut to the field, and blanks.
void fillText(char* field, uint16_t size, const char* text);
