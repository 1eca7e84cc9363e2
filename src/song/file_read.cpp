#include "song/file_read.h"

#include <cstring>

#include "driver/driver.h"
#include "pc/pc.h"

namespace {

constexpr uint32_t LargestDosRead = 65535;

// Returns the bytes read; failed tells whether a read reported an error.
uint32_t readPieces(uint16_t handle, uint8_t* destination, uint32_t count, bool& failed) {
    uint32_t done = 0;
    failed = false;
    while (done < count) {
        uint32_t missing = count - done;
        uint16_t piece = uint16_t(missing < LargestDosRead ? missing : LargestDosRead);
        uint16_t got = 0;
        if (!dosRead(handle, destination + done, piece, got)) {
            failed = true;
            break;
        }
        // No bytes and no error means the end of the file; without this exit the loop would never
        // finish.
        if (got == 0) break;
        done += got;
    }
    return done;
}

}  // namespace

uint32_t readOrZero(uint16_t handle, void* destination, uint32_t count) {
    uint8_t* bytes = static_cast<uint8_t*>(destination);
    bool failed = false;
    uint32_t done = readPieces(handle, bytes, count, failed);
    std::memset(bytes + done, 0, count - done);
    return done;
}

uint32_t readSampleData(uint16_t handle, void* destination, uint32_t count) {
    bool failed = false;
    uint32_t done = readPieces(handle, static_cast<uint8_t*>(destination), count, failed);
    if (failed) abortProgram("Dateilesefehler", 0, 1);
    // An early end of file is no error: the caller gets the shorter count and the rest stays
    // unfilled.
    return done;
}

// The first piece a whole-file read takes; it doubles while the file fills it.
constexpr uint32_t FirstPiece = 65536;

// Reads the whole file into a buffer that grows with what the file holds.
FileImage readWholeFile(uint16_t handle) {
    uint32_t capacity = FirstPiece;
    uint8_t* buffer = static_cast<uint8_t*>(allocHuge(capacity));
    uint32_t got = readSampleData(handle, buffer, capacity);
    while (got == capacity) {
        uint8_t* grown = static_cast<uint8_t*>(allocHuge(capacity * 2));
        std::memcpy(grown, buffer, got);
        freeBlock(buffer);
        buffer = grown;
        capacity *= 2;
        got += readSampleData(handle, buffer + got, capacity - got);
    }
    return FileImage{buffer, got};
}

void fillText(char* field, uint16_t size, const char* text) {
    std::memset(field, ' ', size);
    const size_t length = std::strlen(text);
    std::memcpy(field, text, length < size ? length : size);
}
