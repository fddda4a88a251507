// EasyFlash's flash chips written through their command protocol (the AM29F040B's
// command table): the unlock cycles, program, sector and chip erase, autoselect and
// reset as the cartridge's windows show them, broken sequences that must leave the
// chip alone, and the status read while the chip is busy.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CartridgeTestSupport.h"
#include "drive/Am29F040.h"
#include "drive/CRT.h"

using namespace zarn::test;
using Chip = CartridgeFile::Chip;
using Mode = Am29F040::Mode;

namespace {

// Banks 0-3 and 8 of both chips from the file (ROML byte i of bank n: n * $10 + i / 256,
// ROMH: $80 + n * $10 + i / 256); the others are erased.
std::unique_ptr<CRT> insertEasyFlash(FakeCartridgePort& port)
{
    CartridgeFile file;
    file.type = CRT::EasyFlash;
    file.exrom = 1;
    file.game = 0;
    for (uint16_t n : {0, 1, 2, 3, 8}) {
        file.chips.push_back({2, n, 0x8000, 0x2000, static_cast<uint8_t>(n * 0x10)});
        file.chips.push_back({2, n, 0xA000, 0x2000, static_cast<uint8_t>(0x80 + n * 0x10)});
    }
    auto crt = std::make_unique<CRT>("flash.crt", file.bytes(), &port);
    crt->load(0, port.ram);
    EXPECT_TRUE(crt->isInserted()) << crt->getError();
    return crt;
}

// A write as the processor makes it: $DE00/$DE02 go to the registers, $8000-$9FFF to
// ROML and $E000-$FFFF to ROMH (both selected for writes in Ultimax mode only: the
// window then reports the write to the cartridge), $A000-$BFFF to 16K mode's ROMH.
void cpuWrite(FakeCartridgePort& port, int32_t address, int32_t value)
{
    if (address >= 0xDE00 && address <= 0xDFFF)
        port.bus.write(address, value);
    else if (address >= 0xE000)
        port.windows[2].write(address, value);
    else if (address >= 0xA000)
        port.windows[1].write(address, value);
    else
        port.windows[0].write(address, value);
}

int32_t cpuRead(FakeCartridgePort& port, int32_t address)
{
    return port.bus.read(address);
}

// A write, or with address Wait the cycles to let pass.
struct Write {
    int32_t address;
    int32_t value;
};
constexpr int32_t Wait = -1;

// The array after the writes and the time they need: a cell of a chip (0 ROML, 1 ROMH)
// by bank and offset.
struct Cell {
    int32_t chip;
    int32_t bank;
    int32_t offset;
    int32_t value;
};

int32_t arrayCell(const CRT& crt, int32_t chip, int32_t bank, int32_t offset)
{
    for (const auto& b : crt.getBanks())
        if (b->getBankNumber() == bank && b->getStart() == (chip == 0 ? 0x8000 : 0xA000))
            return b->getCells()[offset];
    return -1;
}

constexpr Write U1{0x8555, 0xAA};
constexpr Write U2{0x82AA, 0x55};
constexpr Write H1{0xE555, 0xAA};  // ROMH's unlock cycles in Ultimax mode
constexpr Write H2{0xE2AA, 0x55};

}  // namespace

TEST(CRTFlash, CommandSequences)
{
    const uint64_t program = Am29F040::ProgramCycles;
    const uint64_t sector = Am29F040::EraseTimeoutCycles + Am29F040::SectorEraseCycles;
    struct Case {
        const char* name;
        std::vector<Write> writes;
        uint64_t time;  // cycles run after the last write
        std::vector<Cell> cells;
        Mode romlAfter = Mode::Array;
    } cases[] = {
        // Bank 1 is selected; ROML cell $123 of bank 1 holds $11, ROMH's $91.
        {"program ROML", {U1, U2, {0x8555, 0xA0}, {0x8123, 0x5A}}, program, {{0, 1, 0x123, 0x10}, {1, 1, 0x123, 0x91}}},
        {"program ROMH at $E000", {H1, H2, {0xE555, 0xA0}, {0xE123, 0x5A}}, program, {{1, 1, 0x123, 0x10}, {0, 1, 0x123, 0x11}}},
        {"program an erased bank", {{0xDE00, 5}, U1, U2, {0x8555, 0xA0}, {0x9FFF, 0x5A}}, program, {{0, 5, 0x1FFF, 0x5A}}},
        // Bits go from 1 to 0 only: a second program ANDs.
        {"program twice",
         {{0xDE00, 5}, U1, U2, {0x8555, 0xA0}, {0x8000, 0x5A}, {Wait, 7}, U1, U2, {0x8555, 0xA0}, {0x8000, 0x0F}},
         program, {{0, 5, 0, 0x0A}}},
        // A11-A18 are not decoded in the command cycles: any bank, any 2 KB block.
        {"unlock in another bank and block",
         {{0xDE00, 2}, {0x9D55, 0xAA}, {0x8AAA, 0x55}, {0xDE00, 1}, {0x9555, 0xA0}, {0x8123, 0x5A}}, program,
         {{0, 1, 0x123, 0x10}}},
        {"program data $F0 is data", {U1, U2, {0x8555, 0xA0}, {0x8123, 0xF0}}, program, {{0, 1, 0x123, 0x10}}},
        // Broken sequences program nothing.
        {"wrong first address", {{0x8554, 0xAA}, U2, {0x8555, 0xA0}, {0x8123, 0x5A}}, program, {{0, 1, 0x123, 0x11}}},
        {"wrong first value", {{0x8555, 0xAB}, U2, {0x8555, 0xA0}, {0x8123, 0x5A}}, program, {{0, 1, 0x123, 0x11}}},
        {"wrong second address", {U1, {0x82AB, 0x55}, {0x8555, 0xA0}, {0x8123, 0x5A}}, program, {{0, 1, 0x123, 0x11}}},
        {"wrong second value", {U1, {0x82AA, 0x54}, {0x8555, 0xA0}, {0x8123, 0x5A}}, program, {{0, 1, 0x123, 0x11}}},
        {"command at the wrong address", {U1, U2, {0x8554, 0xA0}, {0x8123, 0x5A}}, program, {{0, 1, 0x123, 0x11}}},
        {"unknown command", {U1, U2, {0x8555, 0xA1}, {0x8123, 0x5A}}, program, {{0, 1, 0x123, 0x11}}},
        {"reset inside the sequence", {U1, U2, {0x8000, 0xF0}, {0x8555, 0xA0}, {0x8123, 0x5A}}, program,
         {{0, 1, 0x123, 0x11}}},
        {"cycles split over the two chips", {U1, H2, {0x8555, 0xA0}, {0x8123, 0x5A}}, program, {{0, 1, 0x123, 0x11}}},
        // In 16K mode the PLA gives ROML and ROMH on reads only: the writes reach the
        // C64's RAM and the flash never sees them.
        {"16K mode", {{0xDE02, 0x07}, U1, U2, {0x8555, 0xA0}, {0x8123, 0x5A}}, program, {{0, 1, 0x123, 0x11}}},
        {"16K mode at $A000", {{0xDE02, 0x07}, {0xA555, 0xAA}, {0xA2AA, 0x55}, {0xA555, 0xA0}, {0xA123, 0x5A}}, program,
         {{1, 1, 0x123, 0x91}}},
        {"8K mode", {{0xDE02, 0x06}, U1, U2, {0x8555, 0xA0}, {0x8123, 0x5A}}, program, {{0, 1, 0x123, 0x11}}},
        // Writes while programming are ignored.
        {"writes while busy", {U1, U2, {0x8555, 0xA0}, {0x8123, 0x5A}, U1, U2, {0x8555, 0xA0}, {0x8124, 0x00}}, program,
         {{0, 1, 0x123, 0x10}, {0, 1, 0x124, 0x11}}},
        // Autoselect stays until a reset: a program command there does nothing.
        {"program in autoselect", {U1, U2, {0x8555, 0x90}, U1, U2, {0x8555, 0xA0}, {0x8123, 0x5A}}, program,
         {{0, 1, 0x123, 0x11}}, Mode::Autoselect},
        // Sector erase: bank 1 lies in sector 0 (banks 0-7), bank 8 in sector 1.
        {"sector erase", {U1, U2, {0x8555, 0x80}, U1, U2, {0x8000, 0x30}}, sector,
         {{0, 0, 0, 0xFF}, {0, 1, 0x1FFF, 0xFF}, {0, 3, 0x100, 0xFF}, {0, 8, 0, 0x80}, {1, 1, 0, 0x90}}},
        {"sector erase of ROMH", {H1, H2, {0xE555, 0x80}, H1, H2, {0xE000, 0x30}}, sector,
         {{1, 1, 0, 0xFF}, {0, 1, 0, 0x10}}},
        {"second sector in the time-out",
         {U1, U2, {0x8555, 0x80}, U1, U2, {0x8000, 0x30}, {0xDE00, 8}, {0x8000, 0x30}},
         sector + Am29F040::SectorEraseCycles, {{0, 1, 0, 0xFF}, {0, 8, 0, 0xFF}}},
        {"other command in the time-out", {U1, U2, {0x8555, 0x80}, U1, U2, {0x8000, 0x30}, {0x8000, 0xA0}}, sector,
         {{0, 1, 0, 0x10}}},
        {"erase with a broken second unlock", {U1, U2, {0x8555, 0x80}, U1, {0x82AA, 0x56}, {0x8000, 0x30}}, sector,
         {{0, 1, 0, 0x10}}},
        {"erase with a wrong final command", {U1, U2, {0x8555, 0x80}, U1, U2, {0x8555, 0x20}}, sector,
         {{0, 1, 0, 0x10}}},
        {"chip erase", {U1, U2, {0x8555, 0x80}, U1, U2, {0x8555, 0x10}}, Am29F040::ChipEraseCycles,
         {{0, 0, 0, 0xFF}, {0, 8, 0x1FFF, 0xFF}, {1, 1, 0, 0x90}}},
        {"chip erase at the wrong address", {U1, U2, {0x8555, 0x80}, U1, U2, {0x8554, 0x10}},
         Am29F040::ChipEraseCycles, {{0, 0, 0, 0x00}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCartridgePort port;
        auto crt = insertEasyFlash(port);
        cpuWrite(port, 0xDE00, 1);
        for (const Write& w : c.writes) {
            if (w.address == Wait) {
                port.now += static_cast<uint64_t>(w.value);
                continue;
            }
            cpuWrite(port, w.address, w.value);
            ++port.now;
        }
        port.now += c.time;
        EXPECT_EQ(crt->getFlash(0)->getMode(), c.romlAfter);
        EXPECT_EQ(crt->getFlash(1)->getMode(), Mode::Array);
        for (const Cell& cell : c.cells)
            EXPECT_EQ(arrayCell(*crt, cell.chip, cell.bank, cell.offset), cell.value)
                << "chip " << cell.chip << " bank " << cell.bank << std::hex << " offset $" << cell.offset;
    }
}

// What the windows read while the chip is busy or identifies itself, and that the
// array shows again when the time is over (or after a reset).
TEST(CRTFlash, StatusAndIdentification)
{
    FakeCartridgePort port;
    auto crt = insertEasyFlash(port);
    cpuWrite(port, 0xDE00, 1);

    // Program $5A: DQ7 reads the complement of bit 7 (1), DQ6 toggles with every read,
    // in any bank of the chip; the other chip reads its array.
    for (const Write& w : {U1, U2, Write{0x8555, 0xA0}, Write{0x8123, 0x5A}})
        cpuWrite(port, w.address, w.value);
    const int32_t first = cpuRead(port, 0x8123);
    const int32_t second = cpuRead(port, 0x9FFF);
    EXPECT_EQ(first & 0x80, 0x80);
    EXPECT_EQ(second & 0x80, 0x80);
    EXPECT_EQ((first ^ second) & 0x40, 0x40);
    EXPECT_EQ(cpuRead(port, 0xE000), 0x90);
    port.now += Am29F040::ProgramCycles - 1;
    EXPECT_NE(cpuRead(port, 0x8123), 0x10);
    port.now += 1;
    EXPECT_EQ(cpuRead(port, 0x8123), 0x10);
    EXPECT_EQ(cpuRead(port, 0x8123), 0x10);  // no more toggling
    EXPECT_EQ(port.bus.peek(0x8124), 0x11);

    // Sector erase of sector 0: during the time-out DQ3 is 0, then 1; DQ7 is 0;
    // DQ2 toggles with reads of the erased sector only, DQ6 with every read.
    for (const Write& w : {U1, U2, Write{0x8555, 0x80}, U1, U2, Write{0x8000, 0x30}})
        cpuWrite(port, w.address, w.value);
    const int32_t a = cpuRead(port, 0x8000), b = cpuRead(port, 0x8000);
    EXPECT_EQ(a & 0x88, 0x00);
    EXPECT_EQ((a ^ b) & 0x44, 0x44);
    port.now += Am29F040::EraseTimeoutCycles;
    cpuWrite(port, 0xDE00, 8);  // sector 1: not erased
    const int32_t c = cpuRead(port, 0x8000), d = cpuRead(port, 0x8000);
    EXPECT_EQ(c & 0x88, 0x08);
    EXPECT_EQ((c ^ d) & 0x44, 0x40);
    port.now += Am29F040::SectorEraseCycles - 1;
    EXPECT_NE(cpuRead(port, 0x8000), 0x80);
    port.now += 1;
    EXPECT_EQ(cpuRead(port, 0x8000), 0x80);
    cpuWrite(port, 0xDE00, 1);
    EXPECT_EQ(cpuRead(port, 0x8000), 0xFF);

    // Autoselect: $01 (AMD) at A1-A0 = 0, $A4 at 1, $00 (unprotected) at 2, in every
    // bank; the ROMH chip through $E000 on its own command.
    for (const Write& w : {U1, U2, Write{0x8555, 0x90}})
        cpuWrite(port, w.address, w.value);
    EXPECT_EQ(cpuRead(port, 0x8000), Am29F040::ManufacturerId);
    EXPECT_EQ(cpuRead(port, 0x8001), Am29F040::DeviceId);
    EXPECT_EQ(cpuRead(port, 0x9A02), 0x00);
    EXPECT_EQ(cpuRead(port, 0xE000), 0x90);
    for (const Write& w : {H1, H2, Write{0xE555, 0x90}})
        cpuWrite(port, w.address, w.value);
    EXPECT_EQ(cpuRead(port, 0xE001), Am29F040::DeviceId);
    // Reset, alone or after the unlock cycles.
    cpuWrite(port, 0x8000, 0xF0);
    EXPECT_EQ(cpuRead(port, 0x8000), 0xFF);
    EXPECT_EQ(cpuRead(port, 0xE001), Am29F040::DeviceId);
    for (const Write& w : {H1, H2, Write{0xE555, 0xF0}})
        cpuWrite(port, w.address, w.value);
    EXPECT_EQ(cpuRead(port, 0xE001), 0x90);
}
