// Cartridges in the whole C64: the PLA sees the lines, the CPU bus the banks, the
// IO slots the registers, and the Kernal starts a cartridge's CBM80 program.
#include <gtest/gtest.h>

#include <algorithm>

#include "CartridgeTestSupport.h"
#include "MediaTestSupport.h"
#include "TestSupport.h"
#include "drive/CRT.h"
#include "drive/MediaImage.h"
#include "machine/ComputerTestSupport.h"
#include "machine/IRenderScreen.h"
#include "machine/VIC2.h"

using namespace zarn::test;
using Chip = CartridgeFile::Chip;

namespace {

std::unique_ptr<IDisc> insertFile(Computer& c64, const CartridgeFile& file, const char* name = "game.crt")
{
    auto path = writeFixture(scratchDir() / name, file.bytes());
    auto image = OpenMediaImage(path.string(), nullptr, &c64);
    auto* crt = dynamic_cast<CRT*>(image.get());
    EXPECT_NE(crt, nullptr);
    if (!crt)
        return image;
    EXPECT_EQ(crt->getNextEntryName(), path.string());
    EXPECT_EQ(crt->getNextEntryName(), "");
    image->load(0, *c64.getDataBus());
    EXPECT_TRUE(crt->isInserted()) << crt->getError();
    return image;
}

}  // namespace

// PLA modes with the cartridge lines: 8K EXROM only (15), 16K both (31), Ultimax
// GAME only (16-23); expected reads from the C64's memory map.
TEST(CRTComputer, TheLinesReachThePla)
{
    const struct {
        const char* name;
        uint8_t exrom, game;
        std::vector<Chip> chips;
        int32_t mode;
        int32_t read8000, readA000, readE000;  // -1: not the cartridge there
    } cases[] = {
        {"8K", 0, 1, {{0, 0, 0x8000, 0x2000, 0x10}}, 15, 0x10, -1, -1},
        {"16K", 0, 0, {{0, 0, 0x8000, 0x4000, 0x20}}, 31, 0x20, 0x40, -1},
        {"Ultimax", 1, 0, {{0, 0, 0x8000, 0x2000, 0x30}, {0, 0, 0xE000, 0x2000, 0x50}}, 23, 0x30, -1, 0x50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto c64 = makeComputer();
        CartridgeFile file;
        file.exrom = c.exrom;
        file.game = c.game;
        file.chips = c.chips;
        auto image = insertFile(*c64, file);
        EXPECT_EQ(c64->getMemoryConfiguration(), c.mode);
        EXPECT_EQ(c64->isUltimax(), c.mode >= 16 && c.mode < 24);
        NativeDataBus& bus = *c64->getDataBus();
        EXPECT_EQ(bus.peek(0x8000), c.read8000);
        if (c.readA000 >= 0) {
            EXPECT_EQ(bus.peek(0xA000), c.readA000);
        } else if (c.mode == 15) {
            EXPECT_EQ(bus.peek(0xA000) & 0xF0, 0xA0);  // BASIC
        } else {
            EXPECT_EQ(bus.entry(0xA000).getSlot()->readMemory(), &c64->getOpenBus());  // Ultimax's open bus
        }
        if (c.readE000 >= 0) {
            EXPECT_EQ(bus.peek(0xE000), c.readE000);
        } else {
            EXPECT_EQ(bus.peek(0xE000) & 0xF0, 0xE0);  // the Kernal
        }
        EXPECT_EQ(c64->getPendingReset(), SystemBase::SoftReset);

        // Out again: lines released, the C64's own map back.
        image.reset();
        EXPECT_EQ(c64->getMemoryConfiguration(), 7);
        EXPECT_EQ(bus.peek(0xA000) & 0xF0, 0xA0);
        EXPECT_EQ(c64->getExtROMLow().getTarget(), nullptr);
    }
}

TEST(CRTComputer, BankSwitchingRegisterSitsInIO1)
{
    auto c64 = makeComputer();
    CartridgeFile file;
    file.type = CRT::Ocean1;
    file.chips = {{0, 0, 0x8000, 0x2000, 0x10}, {0, 1, 0x8000, 0x2000, 0x11}, {0, 2, 0x8000, 0x2000, 0x12}};
    auto image = insertFile(*c64, file);
    NativeDataBus& bus = *c64->getDataBus();
    EXPECT_EQ(c64->getIO1().getDeviceType(), "class CRTBankSwitchingDevice");
    bus.write(0xDE00, 0x82);
    EXPECT_EQ(bus.peek(0x8000), 0x12);
    bus.write(0xDE00, 0x01);
    EXPECT_EQ(bus.peek(0x8000), 0x11);
    image.reset();
    EXPECT_EQ(c64->getIO1().getDevice(), nullptr);
}

// The Kernal's reset looks for "CBM80" at $8004 and jumps through $8000: the
// cartridge's program then runs (it marks $C001 and counts at $C000).
TEST(CRTComputer, EightKCartridgeStartsItsProgram)
{
    ZARN_REQUIRE_ROMS(roms);
    auto c64 = makeRealComputer(roms, scratchDir());
    c64->reset(true);
    uint64_t cycle = 0;
    for (; cycle < 100000; ++cycle)
        c64->clock(cycle);

    CartridgeFile file;
    file.chips = {{0, 0, 0x8000, 0x2000, 0}};
    std::vector<uint8_t> bytes = file.bytes();
    const uint8_t program[] = {
        0x09, 0x80, 0x09, 0x80, 0xC3, 0xC2, 0xCD, 0x38, 0x30,  // vectors $8009, "CBM80"
        0x78,                                                  // $8009 SEI
        0xA9, 0x05, 0x8D, 0x01, 0xC0,                          // LDA #$05, STA $C001
        0xEE, 0x00, 0xC0,                                      // $800F INC $C000
        0x4C, 0x0F, 0x80,                                      // JMP $800F
    };
    std::copy(std::begin(program), std::end(program), bytes.begin() + 64 + 16);
    auto path = writeFixture(scratchDir() / "cbm80.crt", bytes);
    auto image = OpenMediaImage(path.string(), nullptr, c64.get());
    ASSERT_NE(image, nullptr);
    image->load(0, *c64->getDataBus());
    ASSERT_TRUE(dynamic_cast<CRT*>(image.get())->isInserted());

    c64->getRAM().poke(0xC000, 0);
    c64->getRAM().poke(0xC001, 0);
    for (const uint64_t end = cycle + 20000; cycle < end; ++cycle)
        c64->clock(cycle);
    EXPECT_GT(c64->getRAM().peek(0xC000), 0);
    const int32_t pc = c64->getCPU()->OpCodeProgramCount;
    EXPECT_TRUE(pc == 0x800F || pc == 0x8012) << std::hex << pc;
    EXPECT_EQ(c64->getRAM().peek(0xC001), 5);
}

// The C64 hands its RAM writes at $FF00 to the IO devices (the REU's trigger); a
// cartridge register must not take them for a write of its own.
TEST(CRTComputer, AWriteToFF00LeavesTheBankRegisterAlone)
{
    auto c64 = makeComputer();
    CartridgeFile file;
    file.type = CRT::Ocean1;
    file.chips = {{0, 0, 0x8000, 0x2000, 0x10}, {0, 1, 0x8000, 0x2000, 0x11}};
    auto image = insertFile(*c64, file);
    NativeDataBus& bus = *c64->getDataBus();
    bus.write(0x0001, 0x35);  // RAM at $E000-$FFFF
    bus.write(0xFF00, 0x01);
    EXPECT_EQ(bus.peek(0x8000), 0x10);
    EXPECT_EQ(c64->getRAM().peek(0xFF00), 0x01);
}

// Writes under a cartridge window go to the C64's RAM and reach a RAM chip in the
// window too (Pagefox's RAM at $8000-$BFFF in 16K mode); with the cartridge off they
// reach the C64's RAM only.
TEST(CRTComputer, WritesUnderAWindowReachTheCartridgeRam)
{
    auto c64 = makeComputer();
    CartridgeFile file;
    file.type = CRT::Pagefox;
    file.exrom = 0;
    file.game = 0;
    file.chips = {{0, 0, 0x8000, 0x4000, 0x10}, {0, 1, 0x8000, 0x4000, 0x50}};
    auto image = insertFile(*c64, file);
    NativeDataBus& bus = *c64->getDataBus();
    bus.write(0xDE80, 0x08);  // the RAM's first half
    for (int32_t address : {0x8000, 0xBFFF})
        bus.write(address, 0x5A);
    bus.write(0xDE80, 0x10);  // off
    bus.write(0x8000, 0xA5);
    EXPECT_EQ(bus.peek(0x8000), 0xA5);
    EXPECT_EQ(c64->getRAM().peek(0xBFFF), 0x5A);  // BASIC shows at $A000 now
    bus.write(0xDE80, 0x00);  // ROM: writes leave it as it is
    bus.write(0x8000, 0x33);
    EXPECT_EQ(bus.peek(0x8000), 0x10);
    bus.write(0xDE80, 0x08);
    EXPECT_EQ(bus.peek(0x8000), 0x5A);
    EXPECT_EQ(bus.peek(0xBFFF), 0x5A);
    EXPECT_EQ(c64->getRAM().peek(0x8000), 0x33);
}

// How a freezer's RAM meets the C64's RAM beside the PLA's selects. The cartridge
// RAM starts with $43 and the C64's RAM with $08 at $8000-$8001 and $A000-$A001; a
// row reads the first byte in its $DE00 state, writes $C8 to the second, and the
// cartridge RAM is then read back in Ultimax mode ($DE00 = $23).
TEST(CRTComputer, FreezerRamDecodesTheBusAsTheCartridgeDoes)
{
    const struct {
        const char* name;
        uint16_t type;
        uint8_t subtype;
        uint8_t state;
        int32_t address;
        int32_t read;      // the first byte in the row's state
        int32_t c64Ram;    // the second byte in the C64's RAM after the write
        int32_t cartRam;   // and in the cartridge RAM
    } cases[] = {
        // The Action Replay's RAM decodes $8000-$9FFF itself: with RAM on and the
        // lines released, it drives reads beside the C64's RAM and takes writes.
        {"AR RAM on, lines released", CRT::ActionReplay, 0, 0x22, 0x8000, 0x4B, 0xC8, 0xC8},
        {"AR RAM at ROML", CRT::ActionReplay, 0, 0x20, 0x8000, 0x43, 0xC8, 0xC8},
        {"AR RAM off", CRT::ActionReplay, 0, 0x02, 0x8000, 0x08, 0xC8, 0x43},
        // The Retro Replay's RAM answers ROML only, which the PLA gives on reads.
        {"RR RAM at ROML", CRT::RetroReplay, 0, 0x20, 0x8000, 0x43, 0xC8, 0x43},
        {"RR RAM on, lines released", CRT::RetroReplay, 0, 0x22, 0x8000, 0x08, 0xC8, 0x43},
        {"NR RAM at ROML", CRT::RetroReplay, CRT::SubtypeNordicReplay, 0x20, 0x8000, 0x43, 0xC8, 0xC8},
        // Nordic mode $22: the RAM at $A000 takes the writes there alone.
        {"NR RAM at $A000", CRT::RetroReplay, CRT::SubtypeNordicReplay, 0x22, 0xA000, 0x43, 0x08, 0xC8},
        {"Atomic Power RAM at $A000", CRT::AtomicPower, 0, 0x22, 0xA000, 0x43, 0x08, 0xC8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto c64 = makeComputer();
        CartridgeFile file;
        file.type = c.type;
        file.subtype = c.subtype;
        for (uint16_t bank = 0; bank < 4; ++bank)
            file.chips.push_back({0, bank, 0x8000, 0x2000, static_cast<uint8_t>(0x10 * bank)});
        auto image = insertFile(*c64, file);
        NativeDataBus& bus = *c64->getDataBus();
        NativeMemory& ram = c64->getRAM();
        bus.write(0x0000, 0x2F);
        bus.write(0x0001, 0x37);
        bus.write(0xDE00, 0x23);
        for (int32_t at : {0x8000, 0x8001})
            bus.write(at, 0x43);
        bus.write(0xDE00, 0x02);
        for (int32_t at : {0x8000, 0x8001, 0xA000, 0xA001})
            ram.poke(at, 0x08);

        bus.write(0xDE00, c.state);
        EXPECT_EQ(bus.read(c.address), c.read);
        bus.write(c.address + 1, 0xC8);
        EXPECT_EQ(ram.peek(c.address + 1), c.c64Ram);
        bus.write(0xDE00, 0x23);
        EXPECT_EQ(bus.read(0x8001), c.cartRam);
        EXPECT_EQ(ram.peek(0x8000), 0x08);
    }

    // Taken out, the cartridge leaves the C64's RAM alone again.
    auto c64 = makeComputer();
    CartridgeFile file;
    file.type = CRT::ActionReplay;
    file.chips = {{0, 0, 0x8000, 0x2000, 0x10}};
    auto image = insertFile(*c64, file);
    NativeDataBus& bus = *c64->getDataBus();
    bus.write(0x0000, 0x2F);
    bus.write(0x0001, 0x37);
    bus.write(0xDE00, 0x23);
    bus.write(0x8000, 0x43);
    bus.write(0xDE00, 0x02);
    c64->getRAM().poke(0x8000, 0x08);
    bus.write(0xDE00, 0x22);
    ASSERT_EQ(bus.read(0x8000), 0x4B);
    dynamic_cast<CRT&>(*image).eject();
    EXPECT_EQ(bus.read(0x8000), 0x08);
}

// A program in RAM programs a byte of the EasyFlash's ROML chip in Ultimax mode (the
// boot state: the jumper holds GAME active) through the unlock cycles and polls the
// toggle bit until the chip is done, as a flash tool does; it then reads the byte.
TEST(CRTComputer, AProgramWritesTheEasyFlashThroughItsCommands)
{
    CartridgeFile file;
    file.type = CRT::EasyFlash;
    file.exrom = 1;
    file.game = 0;
    file.chips = {{2, 0, 0x8000, 0x2000, 0xFE}, {2, 0, 0xA000, 0x2000, 0x80}};
    std::vector<uint8_t> bytes = file.bytes();
    uint8_t* romh = bytes.data() + 64 + 16 + 0x2000 + 16;
    romh[0x1FFC] = 0x00;  // reset vector $0200
    romh[0x1FFD] = 0x02;
    const uint8_t program[] = {
        0xA9, 0xAA, 0x8D, 0x55, 0x85,  // LDA #$AA, STA $8555
        0xA9, 0x55, 0x8D, 0xAA, 0x82,  // LDA #$55, STA $82AA
        0xA9, 0xA0, 0x8D, 0x55, 0x85,  // LDA #$A0, STA $8555
        0xA9, 0x42, 0x8D, 0x00, 0x81,  // LDA #$42, STA $8100
        0xAD, 0x00, 0x81,              // $0214 LDA $8100
        0xCD, 0x00, 0x81,              // CMP $8100: DQ6 toggles while busy
        0xD0, 0xF8,                    // BNE $0214
        0xAD, 0x00, 0x81,              // LDA $8100
        0x8D, 0x00, 0x03,              // STA $0300
        0x4C, 0x22, 0x02,              // $0222 JMP $0222
    };
    auto c64 = makeComputer();
    for (size_t i = 0; i < sizeof program; ++i)
        c64->getRAM().poke(0x0200 + static_cast<int32_t>(i), program[i]);
    c64->getRAM().poke(0x0300, 0);
    const int32_t below = c64->getRAM().peek(0x8100);
    auto path = writeFixture(scratchDir() / "easyflash.crt", bytes);
    auto image = OpenMediaImage(path.string(), nullptr, c64.get());
    ASSERT_NE(image, nullptr);
    image->load(0, *c64->getDataBus());
    auto* crt = dynamic_cast<CRT*>(image.get());
    ASSERT_TRUE(crt && crt->isInserted());
    ASSERT_EQ(crt->getBanks()[0]->getCells()[0x100], 0xFF);

    for (uint64_t cycle = 0; cycle < 2000; ++cycle)
        c64->clock(cycle);
    EXPECT_EQ(c64->getCPU()->OpCodeProgramCount, 0x0222);
    EXPECT_EQ(c64->getRAM().peek(0x0300), 0x42);
    EXPECT_EQ(crt->getBanks()[0]->getCells()[0x100], 0x42);
    EXPECT_EQ(c64->getRAM().peek(0x8100), below);  // the C64's RAM is not written in Ultimax mode
}

namespace {

// The last finished frame the VIC-II handed over.
class FrameGrab final : public IRenderScreen {
public:
    void onNewFrame() override {}
    void onRasterLine(int32_t, int32_t, const uint8_t*) override {}
    void onFrameReady(int32_t, int32_t, int32_t stride, const uint8_t*, const uint8_t* frame) override
    {
        pixels.assign(frame, frame + static_cast<size_t>(stride) * 312);
        ++frames;
    }
    void onFrameEnd() override {}

    // A pixel by its sprite X coordinate and raster line.
    int32_t at(int32_t line, int32_t x) const { return pixels[static_cast<size_t>(line) * 520 + x + 103]; }

    std::vector<uint8_t> pixels;
    int frames = 0;
};

}  // namespace

// In Ultimax mode the PLA selects ROMH for the VIC-II wherever its A12 and A13 are
// high: $3000-$3FFF of each 16 KB bank shows the upper 4 KB of the cartridge's ROMH,
// every other address the C64's RAM (no character ROM). This holds for every fetch:
// the video matrix, the character and bitmap data, the sprite pointers and the sprite
// data. Each row draws a frame in one bank with an Ultimax cartridge and the same
// frame on a C64 without one whose RAM holds what the rule lets the VIC-II see; the
// two must agree pixel for pixel. Inserting the cartridge leaves the RAM alone.
TEST(CRTComputer, UltimaxVicFetchesSeeRomhAt3000OfEveryBank)
{
    CartridgeFile file;
    file.exrom = 1;
    file.game = 0;
    file.chips = {{0, 0, 0xE000, 0x2000, 0}};
    std::vector<uint8_t> bytes = file.bytes();
    uint8_t* romh = bytes.data() + 64 + 16;
    for (int32_t i = 0; i < 0x2000; ++i)
        romh[i] = static_cast<uint8_t>((i * 37 + (i >> 7)) ^ 0x5A);
    const uint8_t loop[3] = {0x4C, 0x00, 0xE0};  // JMP $E000, where every vector points
    std::copy(loop, loop + 3, romh);
    for (int32_t v = 0x1FFA; v < 0x2000; v += 2)
        romh[v] = 0x00, romh[v + 1] = 0xE0;
    romh[0x1FF8] = 0x90;  // sprite 0's block $2400 where the matrix is at $3C00

    const auto ramByte = [](int32_t a) { return static_cast<uint8_t>((a * 11 + (a >> 8) * 3) ^ 0xC3); };
    auto ultimax = makeComputer();
    auto plain = makeComputer();
    for (int32_t a = 0x0000; a <= 0xFFFF; ++a) {
        ultimax->getRAM().poke(a, ramByte(a));
        plain->getRAM().poke(a, ramByte(a));
    }
    auto path = writeFixture(scratchDir() / "ultimax.crt", bytes);
    auto image = OpenMediaImage(path.string(), nullptr, ultimax.get());
    ASSERT_NE(image, nullptr);
    image->load(0, *ultimax->getDataBus());
    ASSERT_TRUE(dynamic_cast<CRT*>(image.get())->isInserted());
    for (int32_t a = 0x0000; a <= 0xFFFF; ++a)
        ASSERT_EQ(ultimax->getRAM().peek(a), ramByte(a)) << std::hex << a;  // nothing copied into RAM

    struct Machine {
        Computer& c64;
        FrameGrab grab;
        uint64_t cycle = 0;
        void nextFrame()
        {
            for (const int start = grab.frames; grab.frames == start;)
                c64.clock(cycle++);
        }
    } machines[2] = {{*ultimax, {}}, {*plain, {}}};
    for (Machine& m : machines) {
        m.c64.getVIC()->setRenderScreen(&m.grab);
        m.nextFrame();
    }
    ASSERT_TRUE(ultimax->isUltimax());
    ASSERT_FALSE(plain->isUltimax());

    enum Kind { Text, Bitmap, Sprite };
    const struct Row {
        const char* name;
        Kind kind;
        int32_t d018;  // screen and character/bitmap base
    } rows[] = {
        {"characters at $3000", Text, 0x1C},
        {"characters at $2000", Text, 0x18},
        {"video matrix at $3C00", Text, 0xF8},
        {"bitmap at $2000-$3F3F", Bitmap, 0x18},
        {"sprite data at $3000", Sprite, 0x18},
        {"sprite pointers at $3FF8", Sprite, 0xF8},
    };
    for (int32_t bank = 0; bank < 4; ++bank) {
        const int32_t base = bank * 0x4000;
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << "bank " << bank << ", " << row.name);
            const int32_t screen = (row.d018 >> 4) * 0x400;
            for (Machine& m : machines) {
                NativeMemory& ram = m.c64.getRAM();
                for (int32_t i = 0; i < 1000; ++i) {
                    ram.poke(base + screen + i, row.kind == Bitmap ? 0x10 : (i * 7) & 0xFF);  // white on black
                    m.c64.getColorRAM().poke(0xD800 + i, 1);
                }
                ram.poke(base + 0x07F8, 0xC0);  // sprite 0's block $3000 where the matrix is at $0400
                if (&m.c64 == plain.get())
                    for (int32_t i = 0; i < 0x1000; ++i)
                        ram.poke(base + 0x3000 + i, romh[0x1000 + i]);
                NativeDataBus& bus = *m.c64.getDataBus();
                const int32_t registers[][2] = {
                    {0xDD02, 0x03}, {0xDD00, 3 - bank}, {0xD020, 14}, {0xD021, 0},
                    {0xD011, row.kind == Bitmap ? 0x3B : 0x1B}, {0xD016, 0x08}, {0xD018, row.d018},
                    {0xD000, 100}, {0xD001, 100}, {0xD010, 0}, {0xD017, 0}, {0xD01B, 0}, {0xD01C, 0}, {0xD01D, 0},
                    {0xD027, 2}, {0xD015, row.kind == Sprite ? 1 : 0},
                };
                for (const auto& r : registers)
                    bus.write(r[0], r[1]);
                m.nextFrame();
                m.nextFrame();
            }
            const std::vector<uint8_t>& got = machines[0].grab.pixels;
            const std::vector<uint8_t>& want = machines[1].grab.pixels;
            ASSERT_EQ(got.size(), want.size());
            size_t differences = 0, first = 0;
            for (size_t i = 0; i < got.size(); ++i)
                if (got[i] != want[i] && differences++ == 0)
                    first = i;
            EXPECT_EQ(differences, 0u) << "first at line " << first / 520 << ", column " << first % 520;
            // The frame shows the row's fetches: graphics, and the sprite where it has one.
            EXPECT_GT(std::count(got.begin(), got.end(), 1), 1000);
            if (row.kind == Sprite) {
                EXPECT_GT(std::count(got.begin(), got.end(), 2), 50);
            }
        }
    }
}

namespace {

std::vector<Chip> cartBanks(int32_t count, uint16_t size, uint8_t step, uint16_t chipType = 0)
{
    std::vector<Chip> chips;
    for (int32_t n = 0; n < count; ++n)
        chips.push_back({chipType, static_cast<uint16_t>(n), 0x8000, size, static_cast<uint8_t>(0x10 + n * step)});
    return chips;
}

std::vector<Chip> easyFlashBanks()
{
    std::vector<Chip> chips = cartBanks(4, 0x2000, 0x10, 2);
    for (const Chip& low : cartBanks(4, 0x2000, 0x10, 2))
        chips.push_back({2, low.bank, 0xA000, 0x2000, static_cast<uint8_t>(low.fill + 0x80)});
    return chips;
}

}  // namespace

// The C64's RESET line reaches the expansion port: a cartridge with a register starts
// again as it was plugged in (registers 0, bank 0, the file's lines; a freezer or
// Super Games switched off or locked "until reset" is back), after a soft and a hard
// reset alike, every time. Each round first moves the cartridge away from that state
// (checked through the lines and a read), then resets; Retro Replay's write-once bits
// of $DE01 take the first write after each reset. Its RAM and ROM keep their bytes:
// the probe selects the RAM again after the reset and reads what went in before.
TEST(CRTComputer, TheResetLineBringsBackTheCartridgesResetState)
{
    constexpr int32_t Own = -1;   // the C64's own ROM there (BASIC $Ax, Kernal $Ex)
    constexpr int32_t Skip = -2;  // not checked
    using Writes = std::vector<std::pair<int32_t, int32_t>>;
    const struct {
        const char* name;
        uint16_t type;
        uint8_t fileExrom, fileGame;  // the file's lines
        std::vector<Chip> chips;
        Writes writes;               // away from the reset state
        bool exromBefore, gameBefore;  // the C64's lines then (true: released)
        int32_t movedAddress, movedRead;  // Skip: no read
        int32_t read8000, readA000, readE000;  // after the reset
        bool exrom, game;
        Writes probe;  // after the reset, then probeAddress reads probeRead
        int32_t probeAddress, probeRead;
    } cases[] = {
        {"Action Replay switched off", CRT::ActionReplay, 0, 1, cartBanks(4, 0x2000, 0x10),
         {{0xDE00, 0x20}, {0x8000, 0x5A}, {0xDE00, 0x19}, {0xDE00, 0x1E}}, true, true, Skip, 0,
         0x10, Own, Own, false, true, {{0xDE00, 0x20}}, 0x8000, 0x5A},
        {"Atomic Power switched off", CRT::AtomicPower, 0, 1, cartBanks(4, 0x2000, 0x10),
         {{0xDE00, 0x22}, {0xA000, 0x5A}, {0xDE00, 0x0C}}, true, true, Skip, 0, 0x10, Own, Own, false, true,
         {{0xDE00, 0x22}}, 0xA000, 0x5A},
        {"Retro Replay bank 7, $DE01 written", CRT::RetroReplay, 0, 1, cartBanks(8, 0x2000, 0x10),
         {{0xDE01, 0x42}, {0xDE00, 0x98}}, false, true, 0xDE00, 0xDA, 0x10, Own, Own, false, true, {}, 0xDE00,
         0x00},
        {"EasyFlash bank 3, 16K", CRT::EasyFlash, 1, 0, easyFlashBanks(),
         {{0xDE00, 0x03}, {0xDE02, 0x07}, {0xDF10, 0x77}}, false, false, 0x8000, 0x40, 0x10, Skip, 0x90, true,
         false, {}, 0xDF10, 0x77},
        {"Pagefox switched off", CRT::Pagefox, 0, 0, cartBanks(4, 0x4000, 0x40),
         {{0xDE80, 0x0A}, {0x8001, 0x5A}, {0xDE80, 0x16}}, true, true, Skip, 0, 0x10, 0x30, Own, false, false,
         {{0xDE80, 0x0A}}, 0x8001, 0x5A},
        {"Ocean type 1 bank 2", CRT::Ocean1, 0, 1, cartBanks(4, 0x2000, 0x10), {{0xDE00, 0x02}}, false, true, 0x8000,
         0x30, 0x10, Own, Own, false, true, {}, Skip, 0},
        {"Magic Desk bank 3, lines released", CRT::MagicDesk, 0, 1, cartBanks(4, 0x2000, 0x10), {{0xDE00, 0x83}},
         true, true, Skip, 0, 0x10, Own, Own, false, true, {}, Skip, 0},
        {"Super Games off and locked", CRT::SuperGames, 0, 0, cartBanks(4, 0x4000, 0x40),
         {{0xDF00, 0x0D}, {0xDF00, 0x02}}, true, true, Skip, 0, 0x10, 0x30, Own, false, false, {{0xDF00, 0x02}},
         0x8000, 0x90},
        {"C64 Game System bank 3", CRT::GameSystem, 0, 1, cartBanks(4, 0x2000, 0x10), {{0xDE03, 0x00}}, false, true,
         0x8000, 0x40, 0x10, Own, Own, false, true, {}, Skip, 0},
        {"Simons' BASIC 16K", CRT::SimonsBasic, 0, 1,
         {{0, 0, 0x8000, 0x2000, 0x10}, {0, 0, 0xA000, 0x2000, 0x20}}, {{0xDE00, 0x00}}, false, false, 0xA000, 0x20,
         0x10, Own, Own, false, true, {}, Skip, 0},
    };
    auto expectRead = [](NativeDataBus& bus, int32_t address, int32_t expected) {
        if (expected == Own) {
            EXPECT_EQ(bus.peek(address) & 0xF0, address >> 8 & 0xF0) << std::hex << address;
        } else if (expected != Skip) {
            EXPECT_EQ(bus.peek(address), expected) << std::hex << address;
        }
    };
    for (const auto& c : cases) {
        for (const bool hard : {false, true}) {
            auto c64 = makeComputer();
            CartridgeFile file;
            file.type = c.type;
            file.exrom = c.fileExrom;
            file.game = c.fileGame;
            file.chips = c.chips;
            auto image = insertFile(*c64, file);
            const auto* crt = dynamic_cast<CRT*>(image.get());
            ASSERT_NE(crt, nullptr);
            NativeDataBus& bus = *c64->getDataBus();
            uint64_t cycle = 0;
            for (int32_t round = 0; round < 2; ++round) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << (hard ? "hard" : "soft") << " reset, round "
                                                << round);
                for (const auto& [address, value] : c.writes)
                    bus.write(address, value);
                EXPECT_EQ(c64->getExrom(), c.exromBefore);
                EXPECT_EQ(c64->getGame(), c.gameBefore);
                if (c.movedAddress != Skip) {
                    EXPECT_EQ(bus.peek(c.movedAddress), c.movedRead);
                }

                c64->requestReset(hard);
                c64->clock(++cycle);
                EXPECT_EQ(crt->getControl(), 0);
                EXPECT_EQ(crt->getExtendedControl(), 0);
                EXPECT_EQ(c64->getExrom(), c.exrom);
                EXPECT_EQ(c64->getGame(), c.game);
                expectRead(bus, 0x8000, c.read8000);
                expectRead(bus, 0xA000, c.readA000);
                expectRead(bus, 0xE000, c.readE000);
                for (const auto& [address, value] : c.probe)
                    bus.write(address, value);
                if (c.probeAddress != Skip) {
                    EXPECT_EQ(bus.peek(c.probeAddress), c.probeRead);
                }
            }
        }
    }
}

// Switching off and on with a cartridge plugged in: the cartridge still holds EXROM
// and GAME, so the Kernal finds it and starts it again, as at power-on; one with a
// register starts from its reset state whatever its program made of it (another bank,
// the lines released, switched off). A soft reset afterwards starts it once more.
// Each cartridge's program marks $0341 and counts at $0340, RAM in every mode.
TEST(CRTComputer, AHardResetStartsThePluggedCartridgeAgain)
{
    ZARN_REQUIRE_ROMS(roms);
    using Writes = std::vector<std::pair<int32_t, int32_t>>;
    // "CBM80" at $8004 with both vectors at $8009: SEI, LDA #mark, STA $0341, then
    // INC $0340 in a loop at $800F.
    const auto cbm80 = [](uint8_t mark) {
        return std::vector<uint8_t>{0x09, 0x80, 0x09, 0x80, 0xC3, 0xC2, 0xCD, 0x38, 0x30, 0x78, 0xA9,
                                    mark, 0x8D, 0x41, 0x03, 0xEE, 0x40, 0x03, 0x4C, 0x0F, 0x80};
    };
    // Ultimax: the reset vector in the cartridge's $FFFC points at the same steps at
    // $E000 (loop at $E006).
    const auto ultimax = [](uint8_t mark) {
        std::vector<uint8_t> code(0x2000, 0xEA);
        const uint8_t steps[] = {0x78, 0xA9, mark, 0x8D, 0x41, 0x03, 0xEE, 0x40, 0x03, 0x4C, 0x06, 0xE0};
        std::copy(std::begin(steps), std::end(steps), code.begin());
        code[0x1FFC] = 0x00;
        code[0x1FFD] = 0xE0;
        return code;
    };
    const struct {
        const char* name;
        uint16_t type;
        uint8_t exrom, game;
        std::vector<Chip> chips;  // the program goes into the first
        std::vector<uint8_t> program;
        Writes moved;  // from outside, just before the reset
        int32_t loopFirst, loopLast;
    } cases[] = {
        {"plain 8K", CRT::Normal, 0, 1, {{0, 0, 0x8000, 0x2000, 0}}, cbm80(0x51), {}, 0x800F, 0x8014},
        {"plain 16K", CRT::Normal, 0, 0, {{0, 0, 0x8000, 0x4000, 0}}, cbm80(0x52), {}, 0x800F, 0x8014},
        {"Ultimax", CRT::Normal, 1, 0, {{0, 0, 0xE000, 0x2000, 0}}, ultimax(0x53), {}, 0xE006, 0xE00B},
        {"Ocean type 1 moved to bank 2", CRT::Ocean1, 0, 1, cartBanks(4, 0x2000, 0x10), cbm80(0x54),
         {{0xDE00, 0x02}}, 0x800F, 0x8014},
        {"Magic Desk with its lines released", CRT::MagicDesk, 0, 1, cartBanks(4, 0x2000, 0x10), cbm80(0x55),
         {{0xDE00, 0x80}}, 0x800F, 0x8014},
        {"Action Replay switched off", CRT::ActionReplay, 0, 1, cartBanks(4, 0x2000, 0x10), cbm80(0x56),
         {{0xDE00, 0x06}}, 0x800F, 0x8014},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto c64 = makeRealComputer(roms, scratchDir());
        c64->reset(true);
        uint64_t cycle = 0;
        const auto run = [&](uint64_t cycles) {
            for (const uint64_t end = cycle + cycles; cycle < end; ++cycle)
                c64->clock(cycle);
        };
        run(100000);
        CartridgeFile file;
        file.type = c.type;
        file.exrom = c.exrom;
        file.game = c.game;
        file.chips = c.chips;
        std::vector<uint8_t> bytes = file.bytes();
        std::copy(c.program.begin(), c.program.end(), bytes.begin() + 64 + 16);
        auto path = writeFixture(scratchDir() / "started.crt", bytes);
        auto image = OpenMediaImage(path.string(), nullptr, c64.get());
        ASSERT_NE(image, nullptr);
        image->load(0, *c64->getDataBus());
        ASSERT_TRUE(dynamic_cast<CRT*>(image.get())->isInserted());

        NativeMemory& ram = c64->getRAM();
        const uint8_t mark = c.type == CRT::Normal && c.exrom ? c.program[2] : c.program[11];
        for (const bool hard : {false, true, false}) {
            SCOPED_TRACE(hard ? "hard reset" : "soft reset");
            if (hard) {
                NativeDataBus& bus = *c64->getDataBus();
                for (const auto& [address, value] : c.moved)
                    bus.write(address, value);
            }
            ram.poke(0x0341, 0);
            c64->requestReset(hard);
            run(20000);
            EXPECT_EQ(ram.peek(0x0341), mark);
            const int32_t pc = c64->getCPU()->OpCodeProgramCount;
            EXPECT_TRUE(pc >= c.loopFirst && pc <= c.loopLast) << std::hex << pc;
        }
        // Taken out, it holds nothing: the next power cycle releases both lines.
        image.reset();
        EXPECT_EQ(c64->getLineHolder(), nullptr);
        c64->requestReset(true);
        run(1);
        EXPECT_TRUE(c64->getExrom());
        EXPECT_TRUE(c64->getGame());
    }
}
