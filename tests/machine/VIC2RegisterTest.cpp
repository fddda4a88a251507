// VIC-II register file: read-back rules, mirrors, the memory pointers and bank, the
// DEN/border rule and the debugger texts.
#include <gtest/gtest.h>

#include <cstring>

#include "VicHarness.h"

namespace {

using zarn::test::VicHarness;

struct ReadBack {
    int32_t writeAddress;
    int32_t value;
    int32_t readAddress;
    int32_t expected;
    const char* why;
};

// Unused bits read 1: colour registers are four bits wide, $D016 has five bits, $D018
// bit 0 and $D019/$D01A bits 4-6 do not exist. $D02F-$D03F are not decoded.
const ReadBack ReadBackCases[] = {
    {0xD000, 0x12, 0xD000, 0x12, "sprite 0 X"},
    {0xD00F, 0x34, 0xD00F, 0x34, "sprite 7 Y"},
    {0xD010, 0xA5, 0xD010, 0xA5, "X bit 8"},
    {0xD013, 0x55, 0xD013, 0x55, "light pen keeps the byte written"},
    {0xD015, 0xFF, 0xD015, 0xFF, "sprite enable"},
    {0xD016, 0x08, 0xD016, 0xC8, "CR2 bits 6-7 read 1"},
    {0xD017, 0x81, 0xD017, 0x81, "Y expansion"},
    {0xD018, 0x14, 0xD018, 0x15, "memory pointers bit 0 reads 1"},
    {0xD019, 0x0F, 0xD019, 0x70, "IRQ latch, nothing pending"},
    {0xD01A, 0x01, 0xD01A, 0xF1, "IRQ enable bits 4-7 read 1"},
    {0xD01B, 0x3C, 0xD01B, 0x3C, "priority"},
    {0xD01C, 0xC3, 0xD01C, 0xC3, "sprite multicolour"},
    {0xD01D, 0x18, 0xD01D, 0x18, "X expansion"},
    {0xD01E, 0xFF, 0xD01E, 0x00, "collision registers are read only"},
    {0xD020, 0x03, 0xD020, 0xF3, "border colour"},
    {0xD021, 0x1F, 0xD021, 0xFF, "background 0"},
    {0xD024, 0x0A, 0xD024, 0xFA, "background 3"},
    {0xD025, 0x02, 0xD025, 0xF2, "sprite multicolour 0"},
    {0xD026, 0x0E, 0xD026, 0xFE, "sprite multicolour 1"},
    {0xD027, 0x05, 0xD027, 0xF5, "sprite 0 colour"},
    {0xD02E, 0xE7, 0xD02E, 0xF7, "sprite 7 colour"},
    {0xD02F, 0x00, 0xD02F, 0xFF, "unused"},
    {0xD03F, 0x00, 0xD03F, 0xFF, "unused"},
    {0xD3FF, 0x00, 0xD3FF, 0xFF, "last mirror of $D03F"},
    {0xD040, 0x99, 0xD000, 0x99, "$D040 mirrors $D000"},
    {0xD3E0, 0x07, 0xD020, 0xF7, "$D3E0 mirrors $D020"},
};

TEST(VIC2Registers, ReadBackRules)
{
    for (const ReadBack& c : ReadBackCases) {
        VicHarness h;
        h.vic->write(c.writeAddress, c.value);
        EXPECT_EQ(h.vic->read(c.readAddress), c.expected) << c.why;
        EXPECT_EQ(h.vic->peek(c.readAddress), c.expected) << c.why;
    }
}

TEST(VIC2Registers, ControlRegisterReadsBit8OfTheRasterLine)
{
    VicHarness h;
    h.runTo(100, 10);
    h.vic->write(0xD011, 0x9B);  // bit 7 written is the compare's bit 8, not read back
    EXPECT_EQ(h.vic->read(0xD011), 0x1B);
    h.runTo(300, 10);
    EXPECT_EQ(h.vic->read(0xD011), 0x9B);
    EXPECT_EQ(h.vic->read(0xD012), 300 - 256);
}

TEST(VIC2Registers, MemoryPointersFollowD018AndTheBank)
{
    VicHarness h;
    h.vic->write(0xD018, 0x3A);  // screen $0C00, characters $2800, bitmap $2000
    EXPECT_EQ(h.vic->registers().BaseAddressScreenMemory, 0x0C00);
    EXPECT_EQ(h.vic->registers().BaseAddressCharMemory, 0x2800);
    EXPECT_EQ(h.vic->registers().BaseAddressBitmap, 0x2000);
    h.vic->setBank(2);
    EXPECT_EQ(h.vic->registers().VICBankAddress, 0x8000);
    EXPECT_EQ(h.vic->registers().BaseAddressScreenMemory, 0x8C00);
    EXPECT_EQ(h.vic->registers().BaseAddressCharMemory, 0xA800);
    EXPECT_EQ(h.vic->registers().BaseAddressBitmap, 0xA000);
    EXPECT_EQ(h.vic->sprite(5).s.SpriteDataPointerAddress, 0x8C00 + 0x3F8 + 5);
    EXPECT_EQ(h.vic->sprite(5).s.VICBankAddress, 0x8000);
}

TEST(VIC2Registers, ModeFollowsEcmBmmMcm)
{
    const struct {
        int32_t d011;
        int32_t d016;
        int32_t mode;
        const char* name;
    } cases[] = {
        {0x1B, 0xC8, 0, "Text"},
        {0x3B, 0xC8, 1, "Bitmap"},
        {0x5B, 0xC8, 2, "Text Extended Color"},
        {0x7B, 0xC8, 3, "Invalid (Bitmap Extended Color)"},
        {0x1B, 0xD8, 4, "Text Multi Color"},
        {0x3B, 0xD8, 5, "Bitmap Multi Color"},
        {0x5B, 0xD8, 6, "Invalid (Text Multi+Extended Color)"},
        {0x7B, 0xD8, 7, "Invalid (Bitmap Multi+Extended Color)"},
    };
    for (const auto& c : cases) {
        VicHarness h;
        h.vic->write(0xD011, c.d011);
        h.vic->write(0xD016, c.d016);
        EXPECT_EQ(h.vic->registers().GraphicsMode, c.mode);
        EXPECT_STREQ(VIC2::modeName(c.mode), c.name);
    }
}

// Clearing DEN only keeps the top compare from opening the border; it does not clear
// the vertical border flip-flop that is already set.
TEST(VIC2Registers, ClearingDisplayEnableLeavesTheBorderClosed)
{
    VicHarness h;
    h.runTo(260, 20);
    ASSERT_TRUE(h.vic->registers().VerticalBorderFlipFlop);
    h.vic->write(0xD011, 0x0B);
    EXPECT_TRUE(h.vic->registers().VerticalBorderFlipFlop);
    h.runTo(100, 20);  // next frame, DEN still off: the top compare did not open it
    EXPECT_TRUE(h.vic->registers().VerticalBorderFlipFlop);
    h.vic->write(0xD011, 0x1B);
    h.run(1);
    h.runTo(100, 20);  // DEN on at line 51 of the next frame
    EXPECT_FALSE(h.vic->registers().VerticalBorderFlipFlop);
}

// The light pen: the first falling edge of LP in a frame latches the beam position
// (X in two-pixel units, twelve pixels after the write's half-cycle; the raster line)
// and raises cause 8; later edges in that frame are ignored; the next frame re-arms.
TEST(VIC2Registers, LightPenLatchesTheFirstEdgeOfAFrame)
{
    VicHarness h;
    h.vic->write(0xD01A, 0x08);
    h.runTo(100, 30);
    h.cycle([&] { h.vic->setLightPen(true); });
    EXPECT_EQ(h.vic->peek(0xD013), (128 + 12) / 2);  // X 128 in the second half of cycle 30
    EXPECT_EQ(h.vic->peek(0xD014), 100);
    EXPECT_EQ(h.vic->peek(0xD019) & 0x88, 0x88);
    EXPECT_NE(h.irqSource, 0u);
    h.vic->write(0xD019, 0x08);
    EXPECT_EQ(h.irqSource, 0u);

    h.cycle([&] { h.vic->setLightPen(false); });
    h.runTo(200, 20);
    h.cycle([&] { h.vic->setLightPen(true); });  // same frame: no latch
    EXPECT_EQ(h.vic->peek(0xD014), 100);
    EXPECT_EQ(h.vic->peek(0xD019) & 0x08, 0);
    h.runTo(50, 40);  // held low into the next frame: latched as line 0 started
    EXPECT_EQ(h.vic->peek(0xD014), 0);
    EXPECT_EQ(h.vic->peek(0xD013), 0xD1);
    h.vic->write(0xD019, 0x08);
    h.cycle([&] { h.vic->setLightPen(false); });
    h.cycle([&] { h.vic->setLightPen(true); });  // a new edge in that frame: ignored
    EXPECT_EQ(h.vic->peek(0xD014), 0);
    EXPECT_EQ(h.vic->peek(0xD019) & 0x08, 0);
    h.cycle([&] { h.vic->setLightPen(false); });
    h.runTo(50, 40);
    h.cycle([&] { h.vic->setLightPen(true); });
    EXPECT_EQ(h.vic->peek(0xD014), 50);
    EXPECT_EQ(h.vic->peek(0xD019) & 0x88, 0x88);
}

// Around the frame's end LP is sampled a cycle after the write: an edge in the last
// cycle of line 310 latches line 311; later edges in line 311 and in the first cycle
// of line 0 are lost, but a pen still low when line 0 starts latches there (X 418).
TEST(VIC2Registers, LightPenAroundTheFrameStart)
{
    struct Case {
        int32_t line, cycle;  // where the write pulls LP low
        int32_t lowFor;       // cycles until it is released
        int32_t lpx, lpy;     // latched; -1: no latch
    };
    const Case cases[] = {
        {310, 63, 2, 0xCA, 0x37},  // sampled in cycle 1 of line 311
        {311, 1, 2, -1, -1},       // sampled in cycle 2: lost
        {311, 40, 4, -1, -1},      // lost, released before line 0
        {311, 60, 10, 0xD1, 0},    // still low as line 0 starts
        {0, 1, 10, 0xD1, 0},       // first cycle of line 0
        {0, 2, 2, 0xD2, 0},        // from cycle 2 on the edge counts again
        {100, 30, 2, (128 + 12) / 2, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << " cycle " << c.cycle);
        VicHarness h;
        h.vic->write(0xD01A, 0x08);
        h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
        h.runTo(c.line, c.cycle);
        h.vic->write(0xD019, 0x0F);
        h.cycle([&] { h.vic->setLightPen(true); });
        h.run(c.lowFor - 1);
        h.cycle([&] { h.vic->setLightPen(false); });
        h.run(h.cyclesPerLine() * 3);
        if (c.lpx < 0) {
            EXPECT_EQ(h.vic->peek(0xD019) & 0x08, 0);
        } else {
            EXPECT_EQ(h.vic->peek(0xD019) & 0x08, 0x08);
            EXPECT_EQ(h.vic->peek(0xD013), c.lpx);
            EXPECT_EQ(h.vic->peek(0xD014), c.lpy);
        }
    }
}

TEST(VIC2Registers, ResetKeepsSpritePositionsAndReleasesAPendingInterrupt)
{
    VicHarness h;
    h.vic->write(0xD000, 0x40);
    h.vic->write(0xD001, 0x80);
    h.vic->write(0xD01A, 0x01);
    h.writeAt(60, 5, 0xD012, 60);
    ASSERT_EQ(h.irqSource, uint32_t{VIC2::DeviceId});
    h.vic->reset();
    EXPECT_EQ(h.irqSource, 0u);
    EXPECT_EQ(h.vic->read(0xD000), 0x40);
    EXPECT_EQ(h.vic->read(0xD001), 0x80);
    EXPECT_EQ(h.vic->read(0xD020), 0xFE);  // border 14
    EXPECT_EQ(h.vic->read(0xD021), 0xF6);  // background 6
    EXPECT_EQ(h.vic->read(0xD011) & 0x7F, 0x00);
    EXPECT_EQ(h.vic->timing().Rasterline, -1);
}

TEST(VIC2Registers, DebuggerTexts)
{
    VicHarness h;
    VIC2& v = *h.vic;
    EXPECT_STREQ(v.getRegisterName(0xD000, false), "Sprite 0 X");
    EXPECT_STREQ(v.getRegisterName(0xD00F, false), "Sprite 7 Y");
    EXPECT_STREQ(v.getRegisterName(0xD012, false), "Rasterline");
    EXPECT_STREQ(v.getRegisterName(0xD012, true), "Rasterline for IRQ");
    EXPECT_STREQ(v.getRegisterName(0xD019, true), "IRQ Reset");
    EXPECT_STREQ(v.getRegisterName(0xD01F, true), "Sprite-Background Collision Mask (ReadOnly)");
    EXPECT_STREQ(v.getRegisterName(0xD02E, false), "Sprite 7 Color");
    EXPECT_STREQ(v.getRegisterName(0xD030, false), "C128 (Testmode,Mhz)");
    EXPECT_STREQ(v.getRegisterName(0xD031, false), "Unknown Register");
    EXPECT_STREQ(v.getRegisterName(0xD040, false), "Unknown Register");  // mirrors are not folded
    uint32_t mask = 0;
    EXPECT_STREQ(v.getBitNames(0xD011, 5, mask), "Rasterline+0,Rasterline+256");
    EXPECT_EQ(mask, 128u);
    EXPECT_STREQ(v.getBitNames(0xD019, 4, mask), "IRQ[ ],IRQ[X]");
    EXPECT_EQ(mask, 128u);
    ASSERT_NE(v.getBitNames(0xD027, 0, mask), nullptr);
    EXPECT_EQ(mask, 15u);
    EXPECT_EQ(v.getBitNames(0xD011, 6, mask), nullptr);
    EXPECT_EQ(v.getBitNames(0xD015, 0, mask), nullptr);
}

TEST(VIC2Registers, StartupPictureGoesThroughTheBusView)
{
    VicHarness h;
    h.vic->attachBus(&h.ram, &h.ram, &h.color, nullptr);
    EXPECT_EQ(h.ram.peek(0x0400), 48);        // "0" in the top-left corner
    EXPECT_EQ(h.ram.peek(0x0400 + 41), 41);   // screen codes 0..255 elsewhere
    EXPECT_EQ(h.ram.peek(0x2002), 225);       // bitmap pattern
    EXPECT_EQ(h.ram.peek(0x2001), 15);
    EXPECT_EQ(h.ram.peek(0x2040), 2);         // first byte of sprite block 129
    EXPECT_EQ(h.vic->read(0xD022), 0xF1);
    EXPECT_EQ(h.vic->read(0xD024), 0xF3);
}

}  // namespace
