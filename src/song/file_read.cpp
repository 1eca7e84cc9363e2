/*
 * Reads a byte count in pieces of at most 65535, the limit of a 16-bit DOS count, until it is
 * complete, the file ends or a read fails. readOrZero clears the missing rest, while
 * readSampleData aborts on an error.
 */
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
