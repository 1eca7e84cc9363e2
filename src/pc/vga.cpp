// The VGA: text memory, attribute and CRT controllers, input status 1 with
// the vertical retrace, and the video BIOS's mode set and font load.
#include <algorithm>

#include "pc/machine_state.h"

namespace pc::detail {

namespace {

// Keeps the VGA's registers as plain tables in the machine's Vga record, which two paths change.
// Port writes come through writeByte, where CRT controller data passes writeCrtc and its write
// protection; the BIOS functions under videoInterrupt store into the same tables directly, so the
// protection does not stop them. vga() turns the registers into a snapshot for the host, joining
// the fields that are split over several registers.
constexpr uint8_t CrtProtectRegister = 0x11;

// CRT controller and attribute controller as the BIOS programs them for mode 3.
constexpr std::array<uint8_t, 0x19> Mode3Crtc = {
    0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
    0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
// Entry 0x11 of the CRT table above is 0x8E, with bit 7 set, so registers 0 to 7 are
// write-protected after each mode set.
constexpr std::array<uint8_t, 0x15> Mode3Attribute = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
    0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00};

// Bit 5 of the attribute index. It is no part of the register number, and vga() reports the
// display as enabled while it is set.
constexpr uint8_t PaletteAddressSource = 0x20;

}  // namespace

uint8_t Vga::readByte(uint16_t port) {
    switch (port) {
    case 0x3C0:
        return attributeIndex;
    case 0x3C1: {
        // Five bits reach up to 31 but the table has 21 entries, so indices 0x15 to 0x1F read
        // 0xFF.
        const uint8_t index = attributeIndex & 0x1F;
        return index < attribute.size() ? attribute[index] : 0xFF;
    }
    case 0x3D4:
        return crtcIndex;
    case 0x3D5:
        return crtcIndex < crtc.size() ? crtc[crtcIndex] : 0xFF;
    case InputStatus1:
        return readInputStatus(machine().clock);
    default:
        return 0xFF;
    }
}

// Port 0x3C0 takes index and data in turn, with attributeData telling which comes next; the CRT
// controller has separate ports for the two.
void Vga::writeByte(uint16_t port, uint8_t value) {
    switch (port) {
    case 0x3C0:
        if (!attributeData) {
            attributeIndex = value & 0x3F;
        } else {
            const uint8_t index = attributeIndex & 0x1F;
            if (index < attribute.size()) attribute[index] = value;
        }
        // Flips even when the index had no register, so that the next write is still taken as an
        // index.
        attributeData = !attributeData;
        break;
    case 0x3D4:
        crtcIndex = value;
        break;
    case 0x3D5:
        writeCrtc(crtcIndex, value);
        break;
    default:
        break;
    }
}

// Register 0x11 is outside the protected range, so a program can clear its bit 7 and then change
// registers 0 to 7. While protected, writing 0x00 to register 7 holding 0x1F leaves 0x0F.
void Vga::writeCrtc(uint8_t index, uint8_t value) {
    if (index >= crtc.size()) return;
    if (index <= 7 && (crtc[CrtProtectRegister] & 0x80)) {
        // Protected: of registers 0 to 7 only the line compare's bit 8 can change.
        if (index == 7) crtc[7] = uint8_t((crtc[7] & ~0x10) | (value & 0x10));
        return;
    }
    crtc[index] = value;
}

void setVideoMode3(Machine& m, bool clear) {
    Vga& vga = m.vga;
    vga.rows = 25;
    vga.crtc = Mode3Crtc;
    vga.crtcIndex = 0;
    vga.attribute = Mode3Attribute;
    // The display is on at once, and with attributeData false the next write to 0x3C0 is an index.
    vga.attributeIndex = PaletteAddressSource;
    vga.attributeData = false;
    vga.cursorColumn = 0;
    vga.cursorRow = 0;
    if (clear) {
        // Each cell is a character byte and an attribute byte: a blank in light grey on black.
        for (uint32_t i = 0; i < TextMemorySize; i += 2) {
            m.text[i] = 0x20;
            m.text[i + 1] = 0x07;
        }
    }
    ++vga.modeSets;
}

void loadFont8x8(Machine& m) {
    Vga& vga = m.vga;
    vga.rows = 50;
    // The BIOS sets the scan-line field of the maximum scan line register and
    // keeps its upper bits; the cursor follows the character height.
    vga.crtc[0x09] = uint8_t((vga.crtc[0x09] & 0xE0) | 7);
    vga.crtc[0x0A] = 6;
    vga.crtc[0x0B] = 7;
    ++vga.fontLoads;
}

void powerOnVideo(Machine& m) {
    setVideoMode3(m, true);
    if (m.settings.rows50) loadFont8x8(m);
    // The power-on set-up above counts as neither a mode set nor a font load, so the counters
    // start after it.
    m.vga.modeSets = 0;
    m.vga.fontLoads = 0;
}

// Works on the caller's registers in place; a function not handled here leaves them as they were.
void videoInterrupt(Registers& regs) {
    Machine& m = machine();
    Vga& vga = m.vga;
    switch (regs.ah()) {
    case 0x00:
        // Bit 7 of the mode number keeps the memory as it is.
        if ((regs.al() & 0x7F) == 3) setVideoMode3(m, !(regs.al() & 0x80));
        break;
    case 0x01:
        vga.crtc[0x0A] = regs.ch();
        vga.crtc[0x0B] = regs.cl();
        break;
    case 0x02:
        vga.cursorRow = regs.dh();
        vga.cursorColumn = regs.dl();
        break;
    case 0x03:
        regs.cx = uint16_t(vga.crtc[0x0A] << 8 | vga.crtc[0x0B]);
        regs.dx = uint16_t(vga.cursorRow << 8 | vga.cursorColumn);
        break;
    case 0x11:
        if (regs.al() == 0x12 && regs.bl() == 0) {
            loadFont8x8(m);
        } else if (regs.al() == 0x30) {
            regs.cx = vga.rows == 50 ? 8 : 16;
            // DL gets the last row's number, 24 or 49, and DH is kept.
            regs.dx = uint16_t((regs.dx & 0xFF00) | uint8_t(vga.rows - 1));
        }
        break;
    default:
        break;
    }
}

}  // namespace pc::detail

uint8_t* textMemory() { return pc::detail::machine().text.data(); }

namespace pc {

VgaState vga() {
    const detail::Machine& m = detail::machine();
    const detail::Vga& v = m.vga;
    VgaState state{};
    state.rows = v.rows;
    state.startAddress = uint16_t(v.crtc[0x0C] << 8 | v.crtc[0x0D]);
    // The line compare has ten bits: 0 to 7 in register 0x18, bit 8 in bit 4 of register 7 and bit
    // 9 in bit 6 of register 9. Mode 3's 0xFF, 0x1F and 0x4F give 0x3FF.
    state.lineCompare = uint16_t(v.crtc[0x18] | ((v.crtc[0x07] >> 4) & 1) << 8 |
                                 ((v.crtc[0x09] >> 6) & 1) << 9);
    state.maxScanLine = v.crtc[0x09];
    state.overflow = v.crtc[0x07];
    state.pixelPanning = v.attribute[0x13];
    state.attributeMode = v.attribute[0x10];
    state.cursorStart = v.crtc[0x0A];
    state.cursorEnd = v.crtc[0x0B];
    state.cursorColumn = v.cursorColumn;
    state.cursorRow = v.cursorRow;
    state.frame = m.clock / detail::FrameClocks;
    state.modeSets = v.modeSets;
    state.fontLoads = v.fontLoads;
    state.displayEnabled = (v.attributeIndex & detail::PaletteAddressSource) != 0;
    return state;
}

bool inVerticalRetrace() { return detail::retraceAt(detail::machine().clock); }

}  // namespace pc
