// Far memory and chunked file reading. None of these reports a failure to
// its caller: each failure ends in the abort path.
#include <cstring>

#include "driver/driver.h"
#include "pc/pc.h"

namespace {
constexpr uint16_t LargestRead = 65535;  // the largest count one DOS read takes
}

void* allocBlock(uint16_t size) {
    if (farCoreLeft() < size) abortProgram("not enough memory", 0, 0);
    void* block = farAlloc(size);
    // The size goes out as a signed number: sizes above 32,767 show none.
    if (block == nullptr) abortProgram("memory fault #1 :", int16_t(size), 1);
    return block;
}

void* allocHuge(uint32_t size) {
    if (farCoreLeft() < size) abortProgram("not enough memory", 0, 0);
    void* block = farAlloc(size);
    if (block == nullptr) abortProgram("memory fault #2", 0, 1);
    return block;
}

void freeBlock(void* block) {
    if (block == nullptr) abortProgram("memory fault #3", 0, 1);
    farFree(block);
}

uint16_t readIntoHuge(uint16_t handle, void* destination, uint32_t size) {
    uint8_t* bytes = static_cast<uint8_t*>(destination);
    uint32_t done = 0;
    while (done < size) {
        const uint32_t missing = size - done;
        const uint16_t count = missing < LargestRead ? uint16_t(missing) : LargestRead;
        uint16_t bytesRead = 0;
        if (!dosRead(handle, bytes + done, count, bytesRead)) abortProgram("Dateilesefehler", 0, 1);
        if (bytesRead == 0) {
            // The file ended early: what was not read is left zero.
            std::memset(bytes + done, 0, missing);
            break;
        }
        done += bytesRead;
    }
    return 0;
}
