// The cursor shape and the blank page, used at start, at the end and by the
// abort path.
#include "driver/driver.h"
#include "pc/pc.h"

namespace {
constexpr uint16_t PageCells = 80 * 50;
}

void setCursorShape(uint8_t flag) {
    Registers regs;
    regs.ax = 0x0100;
    // Start line 1 after end line 0 hides the cursor; 20 to 21 is a low bar.
    regs.cx = flag == 0 ? 0x0100 : 0x1415;
    callInterrupt(0x10, regs);
}

void blankScreen() {
    uint8_t* memory = textMemory();
    for (uint16_t cell = 0; cell < PageCells; ++cell) {
        memory[cell * 2] = 0;
        memory[cell * 2 + 1] = 0x07;
    }
}
