#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "CartridgeTestSupport.h"
#include "MediaTestSupport.h"
#include "TestSupport.h"
#include "core/String.h"
#include "drive/CRT.h"
#include "drive/MediaImage.h"

using namespace zarn::test;
using Window = ICartridgePort::Window;
using Chip = CartridgeFile::Chip;

namespace {

std::unique_ptr<CRT> insert(FakeCartridgePort& port, const CartridgeFile& file)
{
    auto crt = std::make_unique<CRT>("test.crt", file.bytes(), &port);
    crt->open();
    const MediaLoadResult result = crt->load(0, port.ram);
    // A cartridge loads nothing into memory, whether it went in or not.
    EXPECT_FALSE(result.loaded);
    EXPECT_EQ(result.start, 0u);
    EXPECT_EQ(result.end, 0u);
    return crt;
}

std::unique_ptr<CRT> insert(FakeCartridgePort& port, uint16_t type, std::vector<Chip> chips, uint8_t exrom = 0,
                            uint8_t game = 1)
{
    CartridgeFile file;
    file.type = type;
    file.exrom = exrom;
    file.game = game;
    file.chips = std::move(chips);
    return insert(port, file);
}

bool hasLine(const FakeCartridgePort& port, const std::string& text)
{
    return std::any_of(port.trace.lines.begin(), port.trace.lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

}  // namespace

// Which windows a cartridge's first banks go to, the lines it reports and what the
// bus then reads. Expected mappings: the C64 PLA's ROML/ROMH decoding for 8K,
// 16K and Ultimax cartridges.
TEST(CRT, FirstBanksGoToTheWindowsTheyFit)
{
    struct Case {
        const char* name;
        uint8_t exrom, game;
        std::vector<Chip> chips;
        int32_t low, high, ultimax;  // bank number in each window, -1 empty
        uint32_t lines;              // GAME * 2 + EXROM
        int32_t read8000, readA000, readE000;
    } cases[] = {
        {"8K", 0, 1, {{0, 0, 0x8000, 0x2000, 0x10}}, 0, -1, -1, 2, 0x10, -1, -1},
        // One 16 KB chip in both windows: $A000 reaches its cell $2000.
        {"16K one chip", 0, 0, {{0, 0, 0x8000, 0x4000, 0x20}}, 0, 0, -1, 0, 0x20, 0x40, -1},
        {"16K two chips", 0, 0, {{0, 0, 0x8000, 0x2000, 0x30}, {0, 0, 0xA000, 0x2000, 0x50}}, 0, 0, -1, 0, 0x30, 0x50, -1},
        {"Ultimax", 1, 0, {{0, 0, 0xE000, 0x2000, 0x60}}, -1, -1, 0, 1, -1, -1, 0x60},
        {"Ultimax with ROML", 1, 0, {{0, 0, 0x8000, 0x2000, 0x70}, {0, 0, 0xE000, 0x2000, 0x90}}, 0, -1, 0, 1, 0x70, -1, 0x90},
        // A 4 KB chip fills the 8 KB window (in both halves, tested below).
        {"4K", 0, 1, {{0, 0, 0x8000, 0x1000, 0x10}}, 0, -1, -1, 2, 0x10, -1, -1},
        // Bank 1 is not switched in at the start.
        {"bank 1 only", 0, 1, {{0, 1, 0x8000, 0x2000, 0x10}}, -1, -1, -1, 2, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCartridgePort port;
        auto crt = insert(port, 0, c.chips, c.exrom, c.game);
        ASSERT_TRUE(crt->isInserted()) << crt->getError();
        EXPECT_EQ(port.bankIn(Window::RomLow), c.low);
        EXPECT_EQ(port.bankIn(Window::RomHigh), c.high);
        EXPECT_EQ(port.bankIn(Window::RomHighUltimax), c.ultimax);
        ASSERT_EQ(port.lines.size(), 1u);
        EXPECT_EQ(port.lines[0].value, c.lines);
        EXPECT_EQ(port.lines[0].mask, 3u);
        EXPECT_EQ(port.resets, 1);
        EXPECT_EQ(port.cpuPort.peek(0), 0);  // the processor port's direction cleared
        EXPECT_EQ(port.cpuPort.peek(1), 0);  // and its data latch (initvalue)
        // The port knows its cartridge by the banks in its windows.
        const bool mapped = c.low >= 0 || c.high >= 0 || c.ultimax >= 0;
        EXPECT_EQ(port.getCartridge(), mapped ? crt.get() : nullptr);
        // An empty window reads 0.
        EXPECT_EQ(port.bus.read(0x8000), c.read8000 < 0 ? 0 : c.read8000);
        EXPECT_EQ(port.bus.read(0xA000), c.readA000 < 0 ? 0 : c.readA000);
        EXPECT_EQ(port.bus.read(0xE000), c.readE000 < 0 ? 0 : c.readE000);
        EXPECT_FALSE(hasLine(port, "can not be set to address"));
    }
}

// The cartridge leaves A12 undecoded: a 4 KB chip answers in both halves of its
// 8 KB window, unless a second 4 KB chip of the same bank fills the other half.
TEST(CRT, FourKilobyteChipsAnswerInBothHalvesOfTheirWindow)
{
    struct Read {
        int32_t address;
        int32_t value;
    };
    struct Case {
        const char* name;
        uint8_t exrom, game;
        std::vector<Chip> chips;
        size_t banks;
        std::vector<Read> reads;
    } cases[] = {
        {"at $8000", 0, 1, {{0, 0, 0x8000, 0x1000, 0x10}}, 1,
         {{0x8000, 0x10}, {0x8FFF, 0x1F}, {0x9000, 0x10}, {0x9FFF, 0x1F}}},
        {"at $9000", 0, 1, {{0, 0, 0x9000, 0x1000, 0x20}}, 1, {{0x8000, 0x20}, {0x9FFF, 0x2F}}},
        {"ROMH of 16K", 0, 0, {{0, 0, 0x8000, 0x2000, 0x40}, {0, 0, 0xA000, 0x1000, 0x80}}, 2,
         {{0x9000, 0x50}, {0xA000, 0x80}, {0xB000, 0x80}, {0xBFFF, 0x8F}}},
        {"Ultimax at $F000", 1, 0, {{0, 0, 0xF000, 0x1000, 0x30}}, 1,
         {{0xE000, 0x30}, {0xF000, 0x30}, {0xFFFF, 0x3F}}},
        {"two chips in one window", 0, 1, {{0, 0, 0x8000, 0x1000, 0x10}, {0, 0, 0x9000, 0x1000, 0x60}}, 1,
         {{0x8000, 0x10}, {0x9000, 0x60}, {0x9FFF, 0x6F}}},
        {"upper chip first", 0, 1, {{0, 0, 0x9000, 0x1000, 0x60}, {0, 0, 0x8000, 0x1000, 0x10}}, 1,
         {{0x8000, 0x10}, {0x9000, 0x60}}},
        // Chips of different banks never share a window.
        {"other bank", 0, 1, {{0, 0, 0x8000, 0x1000, 0x10}, {0, 1, 0x9000, 0x1000, 0x60}}, 2,
         {{0x8000, 0x10}, {0x9000, 0x10}}},
        // A third chip for a half already taken makes a bank of its own.
        {"three chips", 0, 1,
         {{0, 0, 0x8000, 0x1000, 0x10}, {0, 0, 0x9000, 0x1000, 0x60}, {0, 0, 0x8000, 0x1000, 0x70}}, 2,
         {{0x8000, 0x10}, {0x9000, 0x60}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCartridgePort port;
        auto crt = insert(port, 0, c.chips, c.exrom, c.game);
        ASSERT_TRUE(crt->isInserted()) << crt->getError();
        EXPECT_EQ(crt->getBanks().size(), c.banks);
        for (const Read& r : c.reads)
            EXPECT_EQ(port.bus.peek(r.address), r.value) << std::hex << r.address;
        EXPECT_FALSE(hasLine(port, "can not be set to address"));
        // The trace still tells each chip where the file put it.
        const Chip& last = c.chips.back();
        EXPECT_TRUE(hasLine(port, FormatString("Address[$%04X-$%04X] Size[$1000]", last.loadAddress,
                                               last.loadAddress + 0xFFF)));
    }
}

// The VIC-II reads an Ultimax cartridge's ROMH itself (at $3000 of each bank), so
// inserting one writes nothing into the C64's RAM.
TEST(CRT, UltimaxLeavesTheRamAlone)
{
    for (const uint16_t load : {0xE000, 0xF000}) {
        SCOPED_TRACE(load);
        FakeCartridgePort port;
        auto crt = insert(port, 0, {{0, 0, load, static_cast<uint16_t>(0x10000 - load), 0x40}}, 1, 0);
        ASSERT_TRUE(crt->isInserted());
        for (int32_t at = 0; at <= 0xFFFF; ++at)
            ASSERT_EQ(port.ram.peek(at), 0) << std::hex << at;
    }
}

TEST(CRT, InsertTracesTheCartridgeAndItsChips)
{
    FakeCartridgePort port;
    auto crt = insert(port, 0, {{0, 0, 0x8000, 0x2000, 0}, {1, 3, 0xA000, 0x2000, 0}});
    EXPECT_TRUE(hasLine(port, "Insert Cartridge[TEST CART] Type[0:Normal cartridge] Exrom[Low] Game[Hi]"));
    EXPECT_TRUE(hasLine(port, "Cartridge[TEST CART] Bank[00] Type[ROM] Address[$8000-$9FFF] Size[$2000]"));
    EXPECT_TRUE(hasLine(port, "Cartridge[TEST CART] Bank[03] Type[RAM] Address[$A000-$BFFF] Size[$2000]"));
    ASSERT_EQ(crt->getBanks().size(), 2u);
    EXPECT_STREQ(crt->getBanks()[0]->getName(), "TEST CART-$0000-$8000-$2000");
}

TEST(CRT, RamChipsAreWriteableAndEveryOtherChipTypeIsRom)
{
    FakeCartridgePort port;
    auto crt = insert(port, 0, {{2, 0, 0x8000, 0x2000, 0x11}, {1, 0, 0xA000, 0x2000, 0x22}}, 0, 0);
    // Through the windows, as the C64 hands a cartridge its writes.
    port.windows[0].write(0x8000, 0x99);
    port.windows[1].write(0xA000, 0x99);
    EXPECT_EQ(port.bus.read(0x8000), 0x11);
    EXPECT_EQ(port.bus.read(0xA000), 0x99);
}

// A refused file changes nothing: no lines, no reset, no windows, no RAM.
TEST(CRT, MalformedFilesAreRefusedBeforeAnythingChanges)
{
    auto base = [] {
        CartridgeFile file;
        file.chips = {{0, 0, 0x8000, 0x2000, 0x10}};
        return file.bytes();
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    std::vector<Case> cases;
    cases.push_back({"well formed", base(), true});
    {
        auto b = base();
        b.resize(63);
        cases.push_back({"63 bytes", b, false});
    }
    {
        auto b = base();
        b[4] = 'c';
        cases.push_back({"signature", b, false});
    }
    {
        auto b = base();
        b[20] = 2, b[21] = 0;
        cases.push_back({"version 2.0", b, true});
        b[21] = 1;
        cases.push_back({"version 2.1", b, false});
    }
    {
        auto b = base();
        CartridgeFile::putBE32(b, 16, static_cast<uint32_t>(b.size() + 1));
        cases.push_back({"header longer than the file", b, false});
    }
    {
        auto b = base();
        CartridgeFile::putBE32(b, 64 + 4, 8);
        cases.push_back({"packet shorter than its header", b, false});
        CartridgeFile::putBE32(b, 64 + 4, 0);
        cases.push_back({"packet of length 0", b, false});
    }
    {
        auto b = base();
        b.resize(b.size() - 1);
        cases.push_back({"image cut short", b, false});
    }
    {
        auto b = base();
        CartridgeFile::putBE32(b, 64 + 4, 16 + 0x1000);  // the packet says 4 KB, the image 8 KB
        cases.push_back({"image larger than its packet", b, false});
    }
    for (uint16_t load : {0x0000, 0x7000, 0xC000, 0xD000}) {
        auto b = base();
        CartridgeFile::putBE16(b, 64 + 12, load);
        cases.push_back({"outside the windows", b, false});
    }
    {
        CartridgeFile file;
        file.chips = {{0, 0, 0xA000, 0x4000, 0}};  // $A000-$DFFF runs into I/O
        cases.push_back({"16K at $A000", file.bytes(), false});
        file.chips = {{0, 0, 0xF000, 0x2000, 0}};  // past $FFFF
        cases.push_back({"8K at $F000", file.bytes(), false});
    }
    {
        // Garbage after the last packet ends the walk; it is not a packet.
        auto b = base();
        b.insert(b.end(), {'J', 'U', 'N', 'K', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        cases.push_back({"trailing bytes", b, true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCartridgePort port;
        CRT crt("test.crt", c.bytes, &port);
        crt.load(0, port.ram);
        EXPECT_EQ(crt.isInserted(), c.accepted);
        EXPECT_EQ(crt.getError().empty(), c.accepted) << crt.getError();
        if (c.accepted)
            continue;
        EXPECT_TRUE(port.lines.empty());
        EXPECT_EQ(port.resets, 0);
        EXPECT_EQ(port.getCartridge(), nullptr);
        EXPECT_EQ(port.target(Window::RomLow), nullptr);
        EXPECT_EQ(port.cpuPort.peek(0), 0x2F);
        EXPECT_TRUE(crt.getBanks().empty());
    }
}

// A CHIP whose bank no cartridge window of its type takes (a size other than 4, 8 or
// 16K, or a load address off the windows' starts) is refused by its packet, so no
// window ever points at a bank smaller than itself: every window stays empty and
// the bus reads nothing through a bank. Window layout: the C64 PLA's ROML at $8000,
// ROMH at $A000 and $E000 (Ultimax); the register types switch 8K (freezers,
// EasyFlash) or 16K (Pagefox) banks only.
TEST(CRT, ChipsThatNoWindowTakesAreRefusedByTheirPacket)
{
    const std::string normal = "(type 0 takes 8K at $8000, $A000 or $E000, 16K at $8000, or 4K in one of these)";
    const std::string freezer = "takes 8K at $8000, or 4K in it)";
    const struct {
        const char* name;
        uint16_t type;
        uint8_t exrom, game;
        std::vector<Chip> chips;
        std::string error;
    } cases[] = {
        {"Retro Replay, first chip of 1 byte",
         CRT::RetroReplay,
         0,
         1,
         {{0, 0, 0x8000, 0x0001}, {0, 1, 0x8000, 0x2000}, {0, 2, 0x8000, 0x2000}, {0, 3, 0x8000, 0x2000}},
         "CHIP packet at $40 (bank 0) of size $0001 at $8000 fits no cartridge window (type 36 " + freezer},
        {"Action Replay, an empty chip", CRT::ActionReplay, 0, 1, {{0, 0, 0x8000, 0}},
         "CHIP packet at $40 (bank 0) of size $0000 at $8000 fits no cartridge window (type 1 " + freezer},
        {"Atomic Power, 8K at $A000", CRT::AtomicPower, 0, 1, {{0, 0, 0x8000, 0x2000}, {0, 1, 0xA000, 0x2000}},
         "CHIP packet at $2050 (bank 1) of size $2000 at $A000 fits no cartridge window (type 9 " + freezer},
        {"normal, 8K at $9000", CRT::Normal, 0, 1, {{0, 0, 0x9000, 0x2000}},
         "CHIP packet at $40 (bank 0) of size $2000 at $9000 fits no cartridge window " + normal},
        {"normal, a RAM chip of 256 bytes", CRT::Normal, 0, 1, {{CRT::ChipTypeRAM, 0, 0x8000, 0x100}},
         "CHIP packet at $40 (bank 0) of size $0100 at $8000 fits no cartridge window " + normal},
        {"Ultimax, 2K at $F800", CRT::Normal, 1, 0, {{0, 0, 0xF800, 0x0800}},
         "CHIP packet at $40 (bank 0) of size $0800 at $F800 fits no cartridge window " + normal},
        {"Ocean, second chip of 1 byte", CRT::Ocean1, 0, 1, {{0, 0, 0x8000, 0x2000}, {0, 1, 0xA000, 0x0001}},
         "CHIP packet at $2050 (bank 1) of size $0001 at $A000 fits no cartridge window (type 5 takes 8K at $8000, "
         "$A000 or $E000, 16K at $8000, or 4K in one of these)"},
        {"Super Games, 12K", CRT::SuperGames, 0, 0, {{0, 0, 0x8000, 0x3000}},
         "CHIP packet at $40 (bank 0) of size $3000 at $8000 fits no cartridge window (type 8 takes 8K at $8000, "
         "$A000 or $E000, 16K at $8000, or 4K in one of these)"},
        {"Zaxxon, 2K answering twice", CRT::Zaxxon, 0, 0, {{0, 0, 0x8000, 0x0800}, {0, 0, 0xA000, 0x2000}},
         "CHIP packet at $40 (bank 0) of size $0800 at $8000 fits no cartridge window (type 18 takes 8K at $8000, "
         "$A000 or $E000, 16K at $8000, or 4K in one of these)"},
        {"EasyFlash, 8K at $E000", CRT::EasyFlash, 1, 0, {{2, 0, 0x8000, 0x2000}, {2, 0, 0xE000, 0x2000}},
         "CHIP packet at $2050 (bank 0) of size $2000 at $E000 fits no cartridge window (type 32 takes 8K at $8000 "
         "or $A000, or 4K in these)"},
        {"Pagefox, 8K", CRT::Pagefox, 0, 0, {{0, 0, 0x8000, 0x2000}},
         "CHIP packet at $40 (bank 0) of size $2000 at $8000 fits no cartridge window (type 53 takes 16K at $8000)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCartridgePort port;
        auto crt = insert(port, c.type, c.chips, c.exrom, c.game);
        EXPECT_FALSE(crt->isInserted());
        EXPECT_EQ(crt->getError(), c.error);
        EXPECT_TRUE(hasLine(port, "Cartridge[test.crt] refused: " + c.error));
        EXPECT_TRUE(crt->getBanks().empty());
        EXPECT_TRUE(port.lines.empty());
        EXPECT_EQ(port.resets, 0);
        EXPECT_EQ(port.getIODevice(1), nullptr);
        EXPECT_EQ(port.getIODevice(2), nullptr);
        for (Window w : {Window::RomLow, Window::RomHigh, Window::RomHighUltimax})
            EXPECT_EQ(port.target(w), nullptr);
        for (int32_t address : {0x8000, 0x8001, 0x9FFF, 0xA000, 0xBFFF, 0xE000, 0xFFFF})
            EXPECT_EQ(port.bus.read(address), 0) << "address " << address;
    }
}

// A bank smaller than the window that points at it (a state no file can make any
// more) reads as open bus beyond its cells and keeps writes out of memory it lacks.
TEST(CRT, ABankReadsOpenBusBeyondItsCells)
{
    FakeCartridgePort port;
    const uint8_t image[1] = {0x42};
    ExpansionMemory empty("EMPTY", 0, 0x8000, nullptr, 0, true, &port.trace.trace);
    ExpansionMemory one("ONE", 0, 0xA000, image, 1, true, &port.trace.trace);
    port.windows[0].setTarget(&empty);
    port.windows[1].setTarget(&one);
    port.bus.write(0x8000, 0x11);
    port.bus.write(0xA001, 0x22);
    EXPECT_EQ(port.bus.read(0x8000), 0xFF);
    EXPECT_EQ(port.bus.read(0x9FFF), 0xFF);
    EXPECT_EQ(port.windows[0].peek(0x8000), 0xFF);
    EXPECT_EQ(port.bus.read(0xA000), 0x42);
    EXPECT_EQ(port.bus.read(0xA001), 0xFF);
    EXPECT_EQ(port.windows[1].peek(0xBFFF), 0xFF);
    EXPECT_EQ(port.bus.read(0x9FFF) | port.bus.read(0xA001) << 8, 0xFFFF);
}

TEST(CRT, ARefusedFileLeavesThePluggedCartridgeIn)
{
    FakeCartridgePort port;
    CartridgeFile file;
    file.chips = {{0, 0, 0x8000, 0x2000, 0x10}};
    auto first = insert(port, file);
    auto bytes = file.bytes();
    bytes.resize(bytes.size() - 10);
    CRT broken("broken.crt", bytes, &port);
    broken.load(0, port.ram);
    EXPECT_FALSE(broken.isInserted());
    EXPECT_EQ(port.getCartridge(), first.get());
    EXPECT_EQ(port.bankIn(Window::RomLow), 0);
    EXPECT_TRUE(hasLine(port, "Cartridge[broken.crt] refused: CHIP packet at $40"));
}

// Writes to the bank-switching register and what they switch. Expected values:
// the cartridges' documented register layouts (Ocean: bank in bits 0-5; Super
// Games: bits 0-1 at $DF00; C64GS: the low address bits; Magic Desk: bits 0-6,
// bit 7 disables the cartridge).
TEST(CRT, BankSwitchingWritesSelectBanks)
{
    struct Access {
        int32_t address;
        int32_t value;  // -1: a read
        int32_t bank;   // expected bank in the window afterwards
        uint32_t linesTold;  // reports of pin 26 so far
    };
    struct Case {
        const char* name;
        uint16_t type;
        uint8_t exrom, game;
        std::vector<Chip> chips;
        Window window;
        std::vector<Access> accesses;
    } cases[] = {
        {"Ocean type 1", CRT::Ocean1, 0, 0,
         {{0, 0, 0x8000, 0x2000, 0}, {0, 1, 0x8000, 0x2000, 1}, {0, 5, 0x8000, 0x2000, 5}},
         Window::RomLow,
         {{0xDE00, 0x85, 5, 1}, {0xDE00, 0x01, 1, 1}, {0xDE00, 0x45, 5, 1}, {0xDE7F, 0x00, 0, 1}}},
        {"C64 Game System", CRT::GameSystem, 0, 1,
         {{0, 0, 0x8000, 0x2000, 0}, {0, 2, 0x8000, 0x2000, 2}, {0, 3, 0x8000, 0x2000, 3}},
         Window::RomLow,
         {{0xDE02, 0x00, 2, 1}, {0xDE03, 0xFF, 3, 1}, {0xDE40, 0x02, 0, 1}}},
        {"Super Games", CRT::SuperGames, 0, 0,
         {{0, 0, 0x8000, 0x4000, 0}, {0, 2, 0x8000, 0x4000, 2}, {0, 3, 0x8000, 0x4000, 3}},
         Window::RomHigh,
         // Bit 2 switches the cartridge off (lines released), bit 3 locks the register.
         {{0xDF00, 2, 2, 1}, {0xDF00, 6, 2, 2}, {0xDF00, 3, 3, 3}, {0xDE00, 0, 3, 3}, {0xDF00, 0x0A, 2, 3},
          {0xDF00, 0, 2, 3}, {0xDF00, 4, 2, 3}}},
        {"Magic Desk", CRT::MagicDesk, 0, 1,
         {{0, 0, 0x8000, 0x2000, 0}, {0, 1, 0x8000, 0x2000, 1}},
         Window::RomLow,
         {{0xDE00, 0x01, 1, 1}, {0xDE01, 0x00, 1, 1}, {0xDE00, 0x80, 0, 2}, {0xDE00, 0x01, 1, 2}}},
        {"Zaxxon", CRT::Zaxxon, 0, 0,
         {{0, 0, 0x8000, 0x1000, 0x10}, {0, 0, 0xA000, 0x2000, 0xA0}, {0, 1, 0xA000, 0x2000, 0xB0}},
         Window::RomHigh,
         {{0x9123, -1, 1, 1}, {0x8123, -1, 0, 1}, {0x8FFF, -1, 0, 1}, {0x9000, -1, 1, 1}, {0xA000, -1, 1, 1}}},
        // Types without their own switching map like type 0 and get no register.
        {"KCS Power Cartridge", 2, 0, 1,
         {{0, 0, 0x8000, 0x2000, 0}, {0, 1, 0x8000, 0x2000, 1}},
         Window::RomLow,
         {{0xDE00, 0x01, 0, 1}, {0xDF00, 0x01, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCartridgePort port;
        auto crt = insert(port, c.type, c.chips, c.exrom, c.game);
        ASSERT_TRUE(crt->isInserted()) << crt->getError();
        for (const Access& a : c.accesses) {
            SCOPED_TRACE(a.address);
            if (a.value < 0)
                port.bus.read(a.address);
            else
                port.bus.write(a.address, a.value);
            EXPECT_EQ(port.bankIn(c.window), a.bank);
            EXPECT_EQ(port.lines.size(), a.linesTold);
        }
    }
}

TEST(CRT, BankSwitchingDevicesSitInTheirSlot)
{
    const struct {
        uint16_t type;
        int32_t slot;
        const char* name;
        int32_t first, deviceId;
    } cases[] = {
        {CRT::SimonsBasic, 1, "CRT BankSwitch [Simon]", 0xDE00, 4},
        {CRT::Ocean1, 1, "CRT BankSwitch [Ocean1]", 0xDE00, 4},
        {CRT::SuperGames, 2, "CRT BankSwitch [Super Games]", 0xDF00, 8},
        {CRT::GameSystem, 1, "CRT BankSwitch [C64 Game System]", 0xDE00, 4},
        {CRT::MagicDesk, 1, "CRT BankSwitch [OCEAN]", 0xDE00, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCartridgePort port;
        CartridgeFile file;
        file.type = c.type;
        file.chips = {{0, 0, 0x8000, 0x2000, 0}};
        auto crt = insert(port, file);
        auto* device = dynamic_cast<CRTBankSwitchingDevice*>(port.getIODevice(c.slot));
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(port.getIODevice(3 - c.slot), nullptr);
        EXPECT_STREQ(device->getName(), c.name);
        EXPECT_EQ(device->getStart(), c.first);
        EXPECT_EQ(device->getEnd(), c.first + 0xFF);
        EXPECT_EQ(device->getDeviceId(), c.deviceId);
        EXPECT_STREQ(device->className(), "CRTBankSwitchingDevice");
        // The register keeps what was written.
        port.bus.write(c.first + 0x10, 0x5A);
        EXPECT_EQ(device->peek(c.first + 0x10), 0x5A);
    }
}

TEST(CRT, MagicDeskReleasesTheLinesForGood)
{
    FakeCartridgePort port;
    auto crt = insert(port, CRT::MagicDesk, {{0, 0, 0x8000, 0x2000, 0}, {0, 1, 0x8000, 0x2000, 1}});
    port.bus.write(0xDE00, 0x80);
    ASSERT_EQ(port.lines.size(), 2u);
    EXPECT_EQ(port.lines[1].value, 3u);
    EXPECT_EQ(port.lines[1].mask, 0u);
    port.bus.write(0xDE00, 0x01);
    EXPECT_EQ(port.lines.size(), 2u);
    uint32_t value = 0, mask = 0;
    EXPECT_TRUE(crt->onReadInput(nullptr, PinExpansionPort, 0, value, mask));
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(mask, 0u);
    EXPECT_TRUE(hasLine(port, "Magic Desk, Domark, HES Australia ROM deactivates Game and Exrom line"));
}

// Simons' BASIC: a write to $DE00 makes it a 16 KB cartridge (GAME low), a read of
// $DE00 an 8 KB one again.
TEST(CRT, SimonsBasicSwitchesGameByWriteAndRead)
{
    FakeCartridgePort port;
    auto crt = insert(port, CRT::SimonsBasic, {{0, 0, 0x8000, 0x2000, 0}, {0, 0, 0xA000, 0x2000, 0x20}});
    ASSERT_EQ(port.lines.size(), 1u);
    EXPECT_EQ(port.lines[0].value, 2u);  // EXROM low, GAME high
    EXPECT_EQ(port.bankIn(Window::RomHigh), 0);

    port.bus.write(0xDE01, 0);
    EXPECT_EQ(port.lines.size(), 1u);
    port.bus.write(0xDE00, 0);
    ASSERT_EQ(port.lines.size(), 2u);
    EXPECT_EQ(port.lines[1].value, 0u);
    EXPECT_EQ(port.lines[1].mask, 3u);
    port.bus.read(0xDE01);
    EXPECT_EQ(port.lines.size(), 2u);
    port.bus.read(0xDE00);
    ASSERT_EQ(port.lines.size(), 3u);
    EXPECT_EQ(port.lines[2].value, 2u);
    EXPECT_TRUE(hasLine(port, "Simons Basic ROM sets Game line"));
    EXPECT_TRUE(hasLine(port, "Simons Basic ROM released Game line"));
}

TEST(CRT, ZaxxonTracesOnlyAChangedBank)
{
    FakeCartridgePort port;
    auto crt = insert(port, CRT::Zaxxon, {{0, 0, 0x8000, 0x1000, 0x10}, {0, 0, 0xA000, 0x2000, 0xA0}, {0, 1, 0xA000, 0x2000, 0xB0}});
    // The 4 KB chip answers at $8000 and again at $9000.
    EXPECT_EQ(port.bus.peek(0x8000), 0x10);
    EXPECT_EQ(port.bus.peek(0x9000), 0x10);
    EXPECT_EQ(port.bus.peek(0x9FFF), 0x1F);
    port.bus.read(0x9123);
    EXPECT_EQ(port.bus.peek(0xA000), 0xB0);
    port.bus.read(0x8123);
    EXPECT_EQ(port.bus.peek(0xA000), 0xA0);
    const auto count = std::count_if(port.trace.lines.begin(), port.trace.lines.end(), [](const std::string& l) {
        return l.find("Zaxxon ROM switches $A000 to Bank 0") != std::string::npos;
    });
    port.bus.read(0x8123);
    EXPECT_EQ(std::count_if(port.trace.lines.begin(), port.trace.lines.end(),
                            [](const std::string& l) {
                                return l.find("Zaxxon ROM switches $A000 to Bank 0") != std::string::npos;
                            }),
              count);
    EXPECT_EQ(count, 1);
}

TEST(CRT, ZaxxonWithoutItsLowChipSaysSo)
{
    FakeCartridgePort port;
    auto crt = insert(port, CRT::Zaxxon, {{0, 0, 0xA000, 0x2000, 0}});
    EXPECT_TRUE(crt->isInserted());
    EXPECT_TRUE(hasLine(port, "Zaxxon ROM doesn't have a ROM chip at 0x8000 on bank 0"));
}

TEST(CRT, SelectBankReportsMissingAndRepeatedBanks)
{
    FakeCartridgePort port;
    auto crt = insert(port, CRT::Ocean1, {{0, 0, 0x8000, 0x2000, 0}, {0, 1, 0xA000, 0x2000, 0}});
    EXPECT_FALSE(crt->selectBank(0, 0x8000));  // already selected last
    EXPECT_TRUE(crt->selectBank(1, CRT::AnyAddress));
    EXPECT_EQ(port.bankIn(Window::RomHigh), 1);
    EXPECT_FALSE(crt->selectBank(7, CRT::AnyAddress));
    EXPECT_TRUE(hasLine(port, "Ocean type 1 ROM memorybank 7 with address $10000 not found"));
    EXPECT_TRUE(hasLine(port, "Ocean type 1 ROM set memory TEST CART-$0001-$A000-$2000[0xa000-0xbfff]"));
}

TEST(CRT, UnknownTypesAreWarnedAboutAndMappedLikeType0)
{
    FakeCartridgePort port;
    auto crt = insert(port, 33, {{0, 0, 0x8000, 0x2000, 0}});
    EXPECT_EQ(port.bankIn(Window::RomLow), 0);
    EXPECT_TRUE(hasLine(port, "Cartridge[TEST CART]: No special handling for Type[33:Unknown]"));
    EXPECT_STREQ(CRT::TypeName(27), "Rex EP256");
    EXPECT_STREQ(CRT::TypeName(28), "Unknown");
}

TEST(CRT, DestroyingThePluggedCartridgeTakesItOut)
{
    FakeCartridgePort port;
    auto crt = insert(port, CRT::Ocean1, {{0, 0, 0x8000, 0x4000, 0}}, 0, 0);
    ASSERT_NE(port.getIODevice(1), nullptr);
    crt.reset();
    ASSERT_EQ(port.lines.size(), 2u);
    EXPECT_EQ(port.lines[1].value, 3u);
    EXPECT_EQ(port.lines[1].mask, 3u);
    for (Window w : {Window::RomLow, Window::RomHigh, Window::RomHighUltimax})
        EXPECT_EQ(port.target(w), nullptr);
    EXPECT_EQ(port.getIODevice(1), nullptr);
    EXPECT_EQ(port.getCartridge(), nullptr);
    port.bus.write(0xDE00, 1);  // nothing left to switch
}

// A new cartridge takes the old one out; the old image, destroyed later, leaves
// the new one in the port.
TEST(CRT, ANewCartridgeReplacesTheOld)
{
    FakeCartridgePort port;
    CartridgeFile ocean;
    ocean.type = CRT::Ocean1;
    ocean.chips = {{0, 0, 0x8000, 0x2000, 0x10}, {0, 1, 0x8000, 0x2000, 0x11}};
    CartridgeFile normal;
    normal.chips = {{0, 0, 0x8000, 0x2000, 0x20}};
    auto first = insert(port, ocean);
    auto second = insert(port, normal);
    EXPECT_FALSE(first->isInserted());
    EXPECT_TRUE(second->isInserted());
    EXPECT_EQ(port.getIODevice(1), nullptr);
    EXPECT_EQ(port.bus.read(0x8000), 0x20);
    const size_t told = port.lines.size();
    first.reset();
    EXPECT_EQ(port.lines.size(), told);
    EXPECT_EQ(port.getCartridge(), second.get());
    EXPECT_EQ(port.bus.read(0x8000), 0x20);
    EXPECT_EQ(port.resets, 2);
}

TEST(CRT, WithoutAC64NothingIsPluggedIn)
{
    FakeCartridgePort port;
    CartridgeFile file;
    file.chips = {{0, 0, 0x8000, 0x2000, 0}};
    CRT crt("test.crt", file.bytes(), nullptr);
    EXPECT_TRUE(crt.isValid());
    crt.load(0, port.ram);
    EXPECT_FALSE(crt.isInserted());
    EXPECT_FALSE(crt.getError().empty());
}
