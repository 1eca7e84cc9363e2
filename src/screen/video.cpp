// The 80x50 split screen with the marquee row, and the user's screen back.
#include "driver/driver.h"
#include "pc/pc.h"
#include "screen/screen.h"
#include "transport/transport.h"

bool screenWas50Rows = true;

namespace {

constexpr uint8_t VideoInterrupt = 0x10;
constexpr uint16_t InputStatus1 = 0x3DA;
constexpr uint16_t AttributeController = 0x3C0;
constexpr uint16_t AttributeRead = 0x3C1;
constexpr uint16_t CrtController = 0x3D4;
constexpr uint8_t AttributeModeControl = 0x10;
constexpr uint8_t PanningModeBit = 0x20;
constexpr uint8_t PaletteAddressSource = 0x20;
constexpr uint8_t MarqueeAttribute = 0x0F;

void videoBios(uint16_t ax, uint16_t bx) {
    Registers regs;
    regs.ax = ax;
    regs.bx = bx;
    callInterrupt(VideoInterrupt, regs);
}

void setMode3() { videoBios(0x0003, 0); }
void load8x8Font() { videoBios(0x1112, 0); }

void crtWrite(uint8_t index, uint8_t value) {
    outPortWord(CrtController, uint16_t(index | (value << 8)));
}

}  // namespace

void videoSetup() {
    Registers regs;
    regs.ax = 0x1130;
    callInterrupt(VideoInterrupt, regs);
    if (regs.dl() != 49) {
        screenWas50Rows = false;
        setMode3();
        load8x8Font();
    }

    uint8_t* memory = textMemory();
    for (uint32_t i = 0; marqueeText[i] != '\0'; ++i) {
        const uint32_t offset = (MarqueeFirstCell + i) * 2;
        if (offset + 1 >= TextMemorySize) break;
        memory[offset] = uint8_t(marqueeText[i]);
        memory[offset + 1] = MarqueeAttribute;
    }

    // Panning mode: the lines after the split are shown unpanned, so the
    // timer interrupt's panning moves only the marquee row.
    inPortByte(InputStatus1);
    outPortByte(AttributeController, AttributeModeControl);
    const uint8_t mode = inPortByte(AttributeRead);
    outPortByte(AttributeController, uint8_t(mode | PanningModeBit));
    outPortByte(AttributeController, PaletteAddressSource);

    // With registers 0 to 7 write-protected, only the overflow's bit 4 (line
    // compare bit 8) takes the value.
    crtWrite(0x07, 0x00);
    crtWrite(0x18, 0x07);
    crtWrite(0x09, 0x07);
    crtWrite(0x0C, uint8_t(MarqueeFirstCell >> 8));
    crtWrite(0x0D, uint8_t(MarqueeFirstCell & 0xFF));
}

void videoRestore() {
    setMode3();
    if (screenWas50Rows) load8x8Font();
}
