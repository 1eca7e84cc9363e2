// The VGA registers, the video BIOS and the vertical retrace.
#include "pc/pc.h"
#include "support/machine_fixture.h"

namespace {

// Drives the emulated video hardware through interrupt 0x10 and the VGA ports, then compares the
// snapshot from pc::vga() with the expected register state. video() hands back the registers as
// the interrupt left them, so queries read their answer from its result, while writeCrtc() and
// readCrtc() pair an index with its data. Order matters in the register tests: CRTC registers 0 to
// 7 stay protected until bit 7 of register 0x11 is cleared, and writes to 0x3C0 alternate between
// index and data. The retrace tests move the clock with pc::spend() to chosen points of a frame.
Registers video(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Registers regs;
    regs.ax = ax;
    regs.bx = bx;
    regs.cx = cx;
    regs.dx = dx;
    callInterrupt(0x10, regs);
    return regs;
}

// One word write serves both ports, low byte to the index at 0x3D4 and high byte to the data at
// 0x3D5: index 0x0C with value 0x18 goes out as 0x180C.
void writeCrtc(uint8_t index, uint8_t value) { outPortWord(0x3D4, uint16_t(value << 8 | index)); }

uint8_t readCrtc(uint8_t index) {
    outPortByte(0x3D4, index);
    return inPortByte(0x3D5);
}

class VideoBiosTest : public MachineTest {};

TEST_F(VideoBiosTest, RowsQueryFollowsThePowerOnSetting) {
    const struct {
        bool rows50;
        uint8_t rows;
    } cases[] = {{false, 25}, {true, 50}};
    for (const auto& c : cases) {
        pc::Settings settings;
        settings.rows50 = c.rows50;
        restart(settings);
        // The query returns the number of the last row, not the row count, so 25 rows read as 24.
        EXPECT_EQ(video(0x1130).dl(), c.rows - 1) << "rows50=" << c.rows50;
        EXPECT_EQ(pc::vga().rows, c.rows);
        // Rows chosen at power-on count neither as a mode set nor as a font load.
        EXPECT_EQ(pc::vga().modeSets, 0u);
        EXPECT_EQ(pc::vga().fontLoads, 0u);
    }
}

TEST_F(VideoBiosTest, ModeSetClearsThePageAndResetsTheRegisters) {
    uint8_t* text = textMemory();
    text[0] = 'X';
    text[1] = 0x4F;
    text[TextMemorySize - 2] = 'Y';
    // Bit 7 of 0x0E is clear. Without this write, the next one could change only bit 4 of register
    // 0x07.
    writeCrtc(0x11, 0x0E);  // write protection off
    writeCrtc(0x07, 0x00);
    writeCrtc(0x09, 0x07);
    writeCrtc(0x0C, 0x18);
    writeCrtc(0x18, 0x07);
    // The status read makes the next write to 0x3C0 an index, so 0x13 selects pixel panning and
    // 0x03 is its value. Index 0x13 has bit 5 clear, which also turns the display off until the
    // mode set.
    inPortByte(0x3DA);
    outPortByte(0x3C0, 0x13);
    outPortByte(0x3C0, 0x03);
    video(0x1112, 0x0000);

    video(0x0003);
    const pc::VgaState vga = pc::vga();
    EXPECT_EQ(vga.rows, 25);
    EXPECT_EQ(vga.startAddress, 0);
    // Line compare has ten bits: the low eight in register 0x18, bit 8 in bit 4 of 0x07 and bit 9
    // in bit 6 of 0x09. All ones puts the split below the picture.
    EXPECT_EQ(vga.lineCompare, 0x3FF);
    EXPECT_EQ(vga.maxScanLine, 0x4F);
    EXPECT_EQ(vga.overflow, 0x1F);
    EXPECT_EQ(vga.pixelPanning, 0x08);
    EXPECT_EQ(vga.attributeMode, 0x0C);
    EXPECT_TRUE(vga.displayEnabled);
    EXPECT_EQ(vga.modeSets, 1u);
    for (uint32_t i = 0; i < TextMemorySize; i += 2) {
        ASSERT_EQ(text[i], 0x20) << "cell " << i / 2;
        ASSERT_EQ(text[i + 1], 0x07) << "cell " << i / 2;
    }
    // Mode 3 leaves registers 0 to 7 protected again.
    EXPECT_EQ(readCrtc(0x11) & 0x80, 0x80);
}

TEST_F(VideoBiosTest, FontLoadGivesFiftyRows) {
    video(0x1112, 0x0000);
    const pc::VgaState vga = pc::vga();
    EXPECT_EQ(vga.rows, 50);
    // The low five bits hold a character's last scan line: 7 means eight lines each, and 400 lines
    // / 8 = 50 rows.
    EXPECT_EQ(vga.maxScanLine & 0x1F, 7);
    EXPECT_EQ(vga.fontLoads, 1u);
    EXPECT_EQ(video(0x1130).dl(), 49);
    video(0x0003);
    EXPECT_EQ(video(0x1130).dl(), 24);
}

TEST_F(VideoBiosTest, CursorShapeAndPosition) {
    // The start line travels in the high byte of cx and the end line in the low byte, so 0x0100
    // means start 1, end 0, a cursor that ends before it starts and is not shown. In dx the row is
    // high and the column low: 0x0E05 is row 14, column 5.
    video(0x0100, 0, 0x0100);
    video(0x0200, 0, 0, 0x0E05);
    pc::VgaState vga = pc::vga();
    EXPECT_EQ(vga.cursorStart, 1);
    EXPECT_EQ(vga.cursorEnd, 0);
    EXPECT_EQ(vga.cursorRow, 14);
    EXPECT_EQ(vga.cursorColumn, 5);
    video(0x0100, 0, 0x1415);
    vga = pc::vga();
    EXPECT_EQ(vga.cursorStart, 0x14);
    EXPECT_EQ(vga.cursorEnd, 0x15);
}

class CrtControllerTest : public MachineTest {};

TEST_F(CrtControllerTest, ProtectionLeavesOnlyLineCompareBit8) {
    // Under protection just bit 4 follows the write: 0x1F becomes 0x0F here, and 0xFF then brings
    // back 0x1F without setting bits 5 to 7.
    writeCrtc(0x07, 0x00);
    EXPECT_EQ(pc::vga().overflow, 0x0F);
    writeCrtc(0x07, 0xFF);
    EXPECT_EQ(pc::vga().overflow, 0x1F);
    writeCrtc(0x00, 0x12);
    EXPECT_EQ(readCrtc(0x00), 0x5F);
    writeCrtc(0x11, readCrtc(0x11) & 0x7F);
    writeCrtc(0x07, 0x00);
    writeCrtc(0x00, 0x12);
    EXPECT_EQ(pc::vga().overflow, 0x00);
    EXPECT_EQ(readCrtc(0x00), 0x12);
}

TEST_F(CrtControllerTest, SplitAndStartAddressAsTheMarqueeProgramsThem) {
    // Protection is still on, yet this clears bit 8 of the line compare. Writing 0x07 to register
    // 0x09 clears bit 9, which leaves the 7 from register 0x18.
    writeCrtc(0x07, 0x00);
    writeCrtc(0x18, 0x07);
    writeCrtc(0x09, 0x07);
    writeCrtc(0x0C, 0x18);
    writeCrtc(0x0D, 0x00);
    const pc::VgaState vga = pc::vga();
    EXPECT_EQ(vga.lineCompare, 7);
    EXPECT_EQ(vga.startAddress, 0x1800);
    EXPECT_EQ(vga.maxScanLine, 0x07);
    // Byte writes to index and data port work the same way.
    outPortByte(0x3D4, 0x0D);
    // Only the low byte of the start address changes, so 0x1800 becomes 0x1834.
    outPortByte(0x3D5, 0x34);
    EXPECT_EQ(pc::vga().startAddress, 0x1834);
}

class AttributeControllerTest : public MachineTest {};

TEST_F(AttributeControllerTest, StatusReadPutsTheFlipFlopBackToIndex) {
    inPortByte(0x3DA);
    outPortByte(0x3C0, 0x10);
    const uint8_t mode = inPortByte(0x3C1);
    EXPECT_EQ(mode, 0x0C);
    // Reading 0x3C1 did not move the flip-flop, so this write is still the data for index 0x10:
    // 0x0C | 0x20 = 0x2C. The 0x20 after it is an index again, whose bit 5 turns the display back
    // on.
    outPortByte(0x3C0, uint8_t(mode | 0x20));
    outPortByte(0x3C0, 0x20);
    EXPECT_EQ(pc::vga().attributeMode, 0x2C);
    EXPECT_TRUE(pc::vga().displayEnabled);

    outPortByte(0x3C0, 0x13);  // index, then the status read abandons it
    inPortByte(0x3DA);
    // Had the flip-flop still expected data, this 0x13 would have landed in the panning register;
    // the unchanged 0x08 shows it was taken as an index.
    outPortByte(0x3C0, 0x13);
    EXPECT_EQ(pc::vga().pixelPanning, 0x08);
    outPortByte(0x3C0, 0x07);
    EXPECT_EQ(pc::vga().pixelPanning, 0x07);
    EXPECT_FALSE(pc::vga().displayEnabled);
    outPortByte(0x3C0, 0x20);
    EXPECT_TRUE(pc::vga().displayEnabled);
}

class RetraceTest : public MachineTest {};

TEST_F(RetraceTest, RetraceIsTheEndOfEachSeventiethOfASecond) {
    constexpr uint64_t Frame = pc::ClockRate / 70;
    // About two of the frame's 449 scan lines.
    constexpr uint64_t Retrace = 2 * Frame / 449;
    const struct {
        uint64_t clock;
        bool retrace;
        uint64_t frame;
    } cases[] = {
        {0, false, 0},
        {Frame - Retrace - 10, false, 0},
        {Frame - Retrace + 5, true, 0},
        {Frame - 1, true, 0},
        {Frame, false, 1},
        {2 * Frame - 1, true, 1},
        {3 * Frame + Frame / 2, false, 3},
    };
    disableInterrupts();
    for (const auto& c : cases) {
        // The cases must be in rising clock order: the clocks are unsigned, so a step backwards
        // would wrap to a huge spend.
        ASSERT_LE(pc::clock(), c.clock);
        pc::spend(c.clock - pc::clock());
        EXPECT_EQ(pc::inVerticalRetrace(), c.retrace) << "clock " << c.clock;
        EXPECT_EQ(pc::vga().frame, c.frame) << "clock " << c.clock;
    }
}

TEST_F(RetraceTest, InputStatusBit3ShowsTheRetrace) {
    disableInterrupts();
    constexpr uint64_t Frame = pc::ClockRate / 70;
    // The first read falls within the last 30 clocks of frame 0, inside the retrace; the 40 clocks
    // after it carry the second read into frame 1.
    pc::spend(Frame - 30);
    EXPECT_EQ(inPortByte(0x3DA) & 0x08, 0x08);
    pc::spend(40);
    EXPECT_EQ(inPortByte(0x3DA) & 0x08, 0x00);
}

TEST_F(RetraceTest, InputStatusFollowsTheRetraceFrameAfterFrame) {
    // Read in turn within a frame, at its retrace, in the next frame and
    // frames later; a read sees the clock at the end of its own access.
    constexpr uint64_t Frame = pc::ClockRate / 70;
    constexpr uint64_t Retrace = 2 * Frame / 449;
    const struct {
        uint64_t clock;
        bool retrace;
    } cases[] = {
        {100, false},
        {Frame - Retrace + 5, true},
        {Frame - 1, true},
        {Frame, false},
        {Frame + 1, false},
        {2 * Frame - Retrace - 10, false},
        {2 * Frame - 2, true},
        {5 * Frame - 20, true},
        {5 * Frame + Frame / 2, false},
        {40 * Frame - 1, true},
        {40 * Frame, false},
    };
    // The later cases lie several timer periods away, and a handler's port access on the way would
    // push the clock past the exact value wanted.
    disableInterrupts();
    for (const auto& c : cases) {
        ASSERT_LT(pc::clock(), c.clock);
        // The access's own cost is taken off beforehand, so the read completes exactly at c.clock.
        pc::spend(c.clock - pc::PortAccessClocks - pc::clock());
        // In retrace the status has bit 3 for the retrace and bit 0 for the display being
        // inactive, together 0x09.
        EXPECT_EQ(inPortByte(0x3DA), c.retrace ? 0x09 : 0x00) << "clock " << c.clock;
    }
}

}  // namespace
