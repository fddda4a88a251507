// The cartridge types driven by a control register as a whole: the freezers,
// EasyFlash and Pagefox. Each row writes a register and checks what the windows,
// the lines and the I/O area then show.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CartridgeTestSupport.h"
#include "TestSupport.h"
#include "drive/CRT.h"

using namespace zarn::test;
using Window = ICartridgePort::Window;
using Chip = CartridgeFile::Chip;

namespace {

std::unique_ptr<CRT> insertRegisterCart(FakeCartridgePort& port, uint16_t type, uint8_t subtype,
                                        std::vector<Chip> chips, uint8_t exrom, uint8_t game)
{
    CartridgeFile file;
    file.type = type;
    file.exrom = exrom;
    file.game = game;
    file.chips = std::move(chips);
    std::vector<uint8_t> bytes = file.bytes();
    bytes[26] = subtype;
    auto crt = std::make_unique<CRT>("test.crt", bytes, &port);
    crt->load(0, port.ram);
    EXPECT_TRUE(crt->isInserted()) << crt->getError();
    return crt;
}

std::vector<Chip> eightKBanks(int32_t count)
{
    std::vector<Chip> chips;
    for (int32_t n = 0; n < count; ++n)
        chips.push_back({0, static_cast<uint16_t>(n), 0x8000, 0x2000, static_cast<uint8_t>(n * 0x10)});
    return chips;
}

// What the port shows after a write: the window's bank (-1 empty) and whether it is
// the cartridge's RAM, the lines last told (GAME * 2 + EXROM), and a bus read.
struct RegisterStep {
    int32_t address;
    int32_t value;  // -1: nothing written
    int32_t lowBank;
    bool lowRam;
    int32_t highBank;
    bool highRam;
    uint32_t lines;
    int32_t readAddress;
    int32_t readValue;
};

void runRegisterSteps(FakeCartridgePort& port, const std::vector<RegisterStep>& steps)
{
    for (const RegisterStep& s : steps) {
        SCOPED_TRACE(testing::Message() << std::hex << "write $" << s.address << " = $" << s.value);
        if (s.value >= 0)
            port.bus.write(s.address, s.value);
        EXPECT_EQ(port.bankIn(Window::RomLow), s.lowBank);
        if (const NativeMemory* low = port.target(Window::RomLow)) {
            EXPECT_EQ(low->isWriteable(0), s.lowRam);
        }
        EXPECT_EQ(port.bankIn(Window::RomHigh), s.highBank);
        if (const NativeMemory* high = port.target(Window::RomHigh)) {
            EXPECT_EQ(high->isWriteable(0), s.highRam);
        }
        ASSERT_FALSE(port.lines.empty());
        EXPECT_EQ(port.lines.back().value, s.lines);
        if (s.readAddress >= 0) {
            EXPECT_EQ(port.bus.read(s.readAddress), s.readValue) << std::hex << s.readAddress;
        }
    }
}

}  // namespace

// $DE00: bit 0 GAME active, bit 1 EXROM released, bit 2 off for good, bits 3-4 (and
// Retro Replay's bit 7) the bank, bit 5 RAM at $8000 and in the IO2 window ($1F00 of
// the bank: ROM byte = bank * $10 + $1F).
TEST(CRTRegisters, FreezerControlRegister)
{
    const struct {
        const char* name;
        uint16_t type;
        uint8_t subtype;
        int32_t banks;
        std::vector<RegisterStep> steps;
    } cases[] = {
        {"Action Replay", CRT::ActionReplay, 0, 4,
         {{0, -1, 0, false, 0, false, 2, 0xDF00, 0x1F},
          {0xDE00, 0x08, 1, false, 1, false, 2, 0xDF00, 0x2F},
          {0xDE00, 0x18, 3, false, 3, false, 2, 0xDF80, 0x4F},
          {0xDE00, 0x23, 0, true, 0, false, 1, 0xDF00, 0x00},  // Ultimax with RAM
          {0xDF05, 0x55, 0, true, 0, false, 1, 0xDF05, 0x55},
          {0xDE00, 0x22, 0, true, 0, false, 3, 0xDF05, 0x55},  // both lines released
          {0xDE00, 0x01, 0, false, 0, false, 0, -1, 0},        // 16K
          {0xDE00, 0x04, 0, false, 0, false, 3, 0xDF00, 0xFF},
          {0xDE00, 0x00, 0, false, 0, false, 3, 0xDF00, 0xFF}}},  // off until a reset
        {"Atomic Power", CRT::AtomicPower, 0, 4,
         // $22 (and with bits 3-4 set): ROM at $8000, RAM at $A000, 16K.
         {{0xDE00, 0x22, 0, false, 0, true, 0, 0xDF00, 0x00},
          {0xDE00, 0x3A, 3, false, 0, true, 0, -1, 0},
          {0xDE00, 0x62, 0, true, 0, false, 3, -1, 0},
          {0xDE00, 0x20, 0, true, 0, false, 2, -1, 0}}},
        {"Retro Replay", CRT::RetroReplay, 0, 8,
         {{0xDE00, 0x80, 4, false, 4, false, 2, 0xDF00, 0x5F},
          {0xDE00, 0x22, 0, true, 0, false, 3, -1, 0},  // no Nordic mode
          // $DE01: bank bits as $DE00; bit 6 moves the window to $DE02-$DEFF.
          {0xDE01, 0x58, 3, true, 3, false, 3, 0xDE00, 0x58},
          {0xDE00, 0x00, 0, false, 0, false, 2, 0xDE02, 0x1E},
          {0xDF00, -1, 0, false, 0, false, 2, 0xDF00, 0xFF},
          // Bit 6 takes the first write only.
          {0xDE01, 0x00, 0, false, 0, false, 2, 0xDE01, 0x40}}},
        {"Nordic Replay", CRT::RetroReplay, CRT::SubtypeNordicReplay, 8,
         {{0xDE00, 0x22, 0, false, 0, true, 0, -1, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCartridgePort port;
        auto crt = insertRegisterCart(port, c.type, c.subtype, eightKBanks(c.banks), 0, 1);
        EXPECT_NE(port.getIODevice(1), nullptr);
        EXPECT_NE(port.getIODevice(2), nullptr);
        runRegisterSteps(port, c.steps);
    }
}

// With Retro Replay's RAM banking allowed ($DE01 bit 1) the IO window shows the RAM
// bank of the bank bits; without, always RAM bank 0.
TEST(CRTRegisters, RetroReplayBanksItsIoRamOnlyWhenAllowed)
{
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        FakeCartridgePort port;
        auto crt = insertRegisterCart(port, CRT::RetroReplay, 0, eightKBanks(8), 0, 1);
        port.bus.write(0xDE01, allowed ? 0x02 : 0x00);
        port.bus.write(0xDE00, 0x20);  // RAM bank 0
        port.bus.write(0xDF10, 0x10);
        port.bus.write(0xDE00, 0x28);  // RAM bank 1
        EXPECT_EQ(port.bus.read(0xDF10), allowed ? 0x00 : 0x10);
        port.bus.write(0xDF10, 0x11);
        port.bus.write(0xDE00, 0x20);
        EXPECT_EQ(port.bus.read(0xDF10), allowed ? 0x10 : 0x11);
    }
}

// A RAM expansion unit already in IO2 keeps it: the freezer takes IO1 only.
TEST(CRTRegisters, AFreezerLeavesIo2ToADeviceAlreadyThere)
{
    FakeCartridgePort port;
    NativeDevice reu("REU", 0xDF00, 0xDFFF, 8, nullptr);
    port.setIODevice(2, &reu);
    auto crt = insertRegisterCart(port, CRT::RetroReplay, 0, eightKBanks(8), 0, 1);
    EXPECT_NE(port.getIODevice(1), nullptr);
    EXPECT_EQ(port.getIODevice(2), &reu);
}

// EasyFlash: $DE00 the bank of a ROML and a ROMH chip, $DE02 the lines (bit 2 off:
// the boot jumper holds GAME active, so it starts in Ultimax mode with ROMH at
// $E000); 256 bytes of RAM at $DF00.
TEST(CRTRegisters, EasyFlashBankAndControl)
{
    std::vector<Chip> chips;
    for (uint16_t n = 0; n < 4; ++n) {
        chips.push_back({2, n, 0x8000, 0x2000, static_cast<uint8_t>(n * 0x10)});
        chips.push_back({2, n, 0xA000, 0x2000, static_cast<uint8_t>(0x80 + n * 0x10)});
    }
    FakeCartridgePort port;
    auto crt = insertRegisterCart(port, CRT::EasyFlash, 0, chips, 1, 0);
    runRegisterSteps(port, {
                       {0, -1, 0, false, 0, false, 1, 0xE000, 0x80},
                       {0xDE00, 0x42, 2, false, 2, false, 1, 0xFF00, 0xBF},  // bank 2 (bits 0-5)
                       {0xDE02, 0x07, 2, false, 2, false, 0, 0x8100, 0x21},  // 16K
                       {0xDE02, 0x06, 2, false, 2, false, 2, -1, 0},         // 8K
                       {0xDE02, 0x04, 2, false, 2, false, 3, -1, 0},         // off
                       {0xDE02, 0x05, 2, false, 2, false, 1, -1, 0},         // Ultimax
                       {0xDF10, 0x77, 2, false, 2, false, 1, 0xDF10, 0x77},
                   });
}

// Pagefox, $DE80-$DEFF: bit 1 the 16K half, bits 2-3 the chip (ROM 0, ROM 1, RAM),
// bit 4 off.
TEST(CRTRegisters, PagefoxChipSelect)
{
    std::vector<Chip> chips;
    for (uint16_t n = 0; n < 4; ++n)
        chips.push_back({0, n, 0x8000, 0x4000, static_cast<uint8_t>(n * 0x40)});
    FakeCartridgePort port;
    auto crt = insertRegisterCart(port, CRT::Pagefox, 0, chips, 0, 0);
    runRegisterSteps(port, {
                       {0xDE80, 0x02, 1, false, 1, false, 0, 0xA000, 0x60},
                       {0xDE80, 0x06, 3, false, 3, false, 0, 0x8000, 0xC0},
                       {0xDE80, 0x0A, 1, true, 1, true, 0, -1, 0},
                       {0xDE80, 0x10, 1, true, 1, true, 3, -1, 0},
                       {0xDE00, 0x00, 1, true, 1, true, 3, -1, 0},  // below $DE80: no register
                       {0xDE80, 0x08, 0, true, 0, true, 0, -1, 0},
                   });
    // The RAM halves keep what is written through the windows.
    port.windows[0].write(0x8001, 0x5A);
    port.bus.write(0xDE80, 0x0A);
    EXPECT_EQ(port.bus.read(0x8001), 0x00);
    port.bus.write(0xDE80, 0x08);
    EXPECT_EQ(port.bus.read(0x8001), 0x5A);
}
