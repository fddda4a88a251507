// Cartridges in the whole C64: the PLA sees the lines, the CPU bus the banks, the
// IO slots the registers, and the Kernal starts a cartridge's CBM80 program.
#include <gtest/gtest.h>

#include "CartridgeTestSupport.h"
#include "MediaTestSupport.h"
#include "TestSupport.h"
#include "drive/CRT.h"
#include "drive/MediaImage.h"
#include "machine/ComputerTestSupport.h"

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
