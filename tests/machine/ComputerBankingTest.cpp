// The C64's memory map and PLA: what the processor and the VIC-II reach at each
// address for every combination of the processor port and the cartridge lines.
#include <gtest/gtest.h>

#include "ComputerTestSupport.h"

namespace {

using zarn::test::makeComputer;

// Cartridge lines as the expansion port reports them: bit 0 EXROM, bit 1 GAME, 1 = released.
void setLines(Computer& c64, bool exromLow, bool gameLow)
{
    c64.onOutputChanged(nullptr, "ExpansionPort", PinExpansionPort, (exromLow ? 0 : 1) | (gameLow ? 0 : 2), 3);
}

void setMode(Computer& c64, int32_t mode)
{
    setLines(c64, (mode & 8) != 0, (mode & 16) != 0);
    c64.getDataBus()->write(0x0001, mode & 7);
}

// Who answers a range: R RAM, B BASIC, K Kernal, C character ROM, I the I/O chips,
// L ROML read over RAM, l ROML read and written, H ROMH read over RAM, U the Ultimax
// ROMH read and written, X nothing (the VIC-II's last fetch read, writes lost).
struct ModeRow {
    int32_t mode;
    const char* map;  // $8000, $A000, $D000, $E000
};

// The PLA's table (C64 Programmer's Reference Guide, memory map; the Ultimax rows
// from the cartridge port description).
const ModeRow Table[] = {
    {0, "RRRR"},  {1, "RRCR"},  {2, "RRCK"},  {3, "RBCK"},  {4, "RRRR"},  {5, "RRIR"},  {6, "RRIK"},  {7, "RBIK"},
    {8, "RRRR"},  {9, "RRCR"},  {10, "RRCK"}, {11, "LBCK"}, {12, "RRRR"}, {13, "RRIR"}, {14, "RRIK"}, {15, "LBIK"},
    {16, "lXIU"}, {17, "lXIU"}, {18, "lXIU"}, {19, "lXIU"}, {20, "lXIU"}, {21, "lXIU"}, {22, "lXIU"}, {23, "lXIU"},
    {24, "RRRR"}, {25, "RRRR"}, {26, "RHCK"}, {27, "LHCK"}, {28, "RRRR"}, {29, "RRIR"}, {30, "RHIK"}, {31, "LHIK"},
};

struct Expected {
    const INativeMemory* read;
    const INativeMemory* write;
};

Expected expectedFor(Computer& c64, char code, int32_t address)
{
    NativeMemory* ram = &c64.getRAM();
    switch (code) {
    case 'R': return {ram, ram};
    case 'B': return {c64.getROMBus().entry(0xA000).getSlot()->readMemory(), ram};
    case 'K': return {c64.getROMBus().entry(0xE000).getSlot()->readMemory(), ram};
    case 'C': return {c64.getROMBus().entry(0xD000).getSlot()->readMemory(), ram};
    case 'I': {
        const INativeMemory* chip = c64.getIOBus().entry(address).getSlot()->readMemory();
        return {chip, chip};
    }
    case 'L': return {&c64.getExtROMLow(), ram};
    case 'l': return {&c64.getExtROMLow(), &c64.getExtROMLow()};
    case 'H': return {&c64.getExtROMHigh(), ram};
    case 'U': return {&c64.getExtROMHighUltimax(), &c64.getExtROMHighUltimax()};
    case 'X': return {&c64.getOpenBus(), &c64.getBlank()};
    }
    return {nullptr, nullptr};
}

TEST(ComputerBanking, EveryModeMapsTheRangesThePLASelects)
{
    auto c64 = makeComputer();
    const int32_t probes[4][3] = {{0x8000, 0x9FFF, -1}, {0xA000, 0xBFFF, -1}, {0xD000, 0xDC00, 0xDFFF}, {0xE000, 0xFFFF, -1}};
    for (int32_t from : {7, 0, 31, 16, 3}) {  // every mode reached from several others
        for (const ModeRow& row : Table) {
            setMode(*c64, from);
            setMode(*c64, row.mode);
            ASSERT_EQ(c64->getMemoryConfiguration(), row.mode);
            for (int32_t area = 0; area < 4; ++area) {
                for (int32_t address : probes[area]) {
                    if (address < 0)
                        continue;
                    const Expected e = expectedFor(*c64, row.map[area], address);
                    const BankSlot* slot = c64->getDataBus()->entry(address).getSlot();
                    EXPECT_EQ(slot->readMemory(), e.read) << "mode " << row.mode << " from " << from << " at $"
                                                          << std::hex << address;
                    EXPECT_EQ(slot->writeMemory(), e.write) << "mode " << row.mode << " from " << from << " at $"
                                                            << std::hex << address;
                }
            }
            // Ultimax leaves $1000-$7FFF and $C000-$CFFF open; every other mode RAM.
            const bool ultimax = row.mode >= 16 && row.mode <= 23;
            for (int32_t address : {0x1000, 0x7FFF, 0xC000, 0xCFFF}) {
                const Expected e = expectedFor(*c64, ultimax ? 'X' : 'R', address);
                EXPECT_EQ(c64->getDataBus()->entry(address).getSlot()->readMemory(), e.read)
                    << "mode " << row.mode << " at $" << std::hex << address;
            }
            EXPECT_EQ(c64->isUltimax(), ultimax);
        }
    }
}

TEST(ComputerBanking, ConstructionMapsBasicKernalAndIO)
{
    auto c64 = makeComputer();
    NativeDataBus& bus = *c64->getDataBus();
    EXPECT_EQ(c64->getMemoryConfiguration(), 7);
    EXPECT_EQ(bus.read(0xA000), 0xA0);  // BASIC's first byte
    bus.write(0xA000, 0x55);
    EXPECT_EQ(bus.read(0xA000), 0xA0);
    EXPECT_EQ(c64->getRAM().peek(0xA000), 0x55);  // the write went to the RAM below
    EXPECT_EQ(bus.read(0xE001), 0xE1);
    EXPECT_EQ(bus.read(0x0001), 0x37);
    EXPECT_EQ(bus.read(0x0000), 0x2F);
    // $D020 through the CPU bus and the I/O bus reach the same VIC-II register.
    bus.write(0xD020, 0x05);
    EXPECT_EQ(c64->getIOBus().read(0xD020) & 0x0F, 0x05);
    EXPECT_EQ(c64->getIOBus().entry(0xD020).getSlot()->readMemory(), bus.entry(0xD020).getSlot()->readMemory());
    // The VIC-II sees the character ROM at $1000 and $9000; the processor RAM.
    c64->getRAM().poke(0x1000, 0x11);
    EXPECT_EQ(c64->getVICBus().read(0x1000), 0xC0);
    EXPECT_EQ(c64->getVICBus().read(0x9001), 0xC1);
    EXPECT_EQ(bus.read(0x1000), 0x11);
    EXPECT_EQ(c64->getVICBus().read(0x5000), c64->getRAM().peek(0x5000));
}

TEST(ComputerBanking, PortInputsReadTheirPinsAndPokeBypassesTheLatch)
{
    auto c64 = makeComputer();
    NativeDataBus& bus = *c64->getDataBus();
    // Direction $2F: bit 4 is an input pulled up, bits 6 and 7 were never driven.
    bus.write(0x0001, 0x00);
    EXPECT_EQ(c64->getCPUPort().getDataLatch(), 0x00);
    EXPECT_EQ(bus.read(0x0001), 0x10);
    EXPECT_EQ(c64->getMemoryConfiguration(), 0);
    // Inputs: the PLA sees the pull-ups (mode 7), the motor bit reads 0, the latch
    // shows again once the pins are outputs (6510 datasheet; Lorenz "cpuport", "mmu").
    bus.write(0x0000, 0x00);
    EXPECT_EQ(c64->getMemoryConfiguration(), 7);
    EXPECT_EQ(bus.read(0x0001) & 0x37, 0x17);
    bus.write(0x0000, 0x2F);
    EXPECT_EQ(c64->getMemoryConfiguration(), 0);
    bus.write(0x0000, 0xFF);
    bus.write(0x0001, 0xC7);
    EXPECT_EQ(c64->getCPUPort().getDataLatch(), 0xC7);
    EXPECT_EQ(c64->getMemoryConfiguration(), 7);
    // A poke stores the cell (the configuration follows) but not the latch.
    bus.poke(0x0001, 0x30);
    EXPECT_EQ(c64->getMemoryConfiguration(), 0);
    EXPECT_EQ(c64->getCPUPort().getDataLatch(), 0xC7);
    EXPECT_EQ(bus.read(0xA000), c64->getRAM().peek(0xA000));
    EXPECT_STREQ(c64->getCPUPort().getRegisterName(1), "CPU-IO Port Data [0-2?RAM/ROM 3-5?Datasette]");
}

// Bits 3, 6 and 7 of the port have no pull-up: as inputs they read the charge left
// by their last drive, and a one leaks away after the 6510's falloff time.
TEST(ComputerBanking, FloatingPortBitsLoseTheirOneAfterTheFalloffTime)
{
    constexpr uint64_t Falloff = CPUIOPort::FalloffCycles;
    struct Row {
        const char* name;
        uint8_t bit;
        uint8_t driven;  // the level the bit was driven to before it became an input
        uint64_t after;  // cycles as an input
        bool reads;
    } rows[] = {
        {"bit 3 one, at once", 0x08, 0x08, 0, true},
        {"bit 3 one, a cycle before the falloff", 0x08, 0x08, Falloff - 1, true},
        {"bit 3 one, at the falloff", 0x08, 0x08, Falloff, false},
        {"bit 6 one, a cycle before the falloff", 0x40, 0x40, Falloff - 1, true},
        {"bit 6 one, at the falloff", 0x40, 0x40, Falloff, false},
        {"bit 7 one, a cycle before the falloff", 0x80, 0x80, Falloff - 1, true},
        {"bit 7 one, long after", 0x80, 0x80, 10 * Falloff, false},
        {"bit 7 zero", 0x80, 0x00, 0, false},
        {"bit 4 is pulled up", 0x10, 0x00, Falloff, true},
        {"bit 5 (motor) reads 0", 0x20, 0x20, 0, false},
    };
    for (const Row& row : rows) {
        uint64_t cycle = 5000;
        CPUIOPort port(nullptr);
        port.setCycleSource(&cycle);
        port.write(CPUIOPort::Direction, 0xFF);
        port.write(CPUIOPort::Data, row.driven | 0x07);
        port.write(CPUIOPort::Direction, 0x07);
        cycle += row.after / 2;
        port.read(CPUIOPort::Data);  // a read on the way changes nothing
        port.write(CPUIOPort::Data, 0xFF);  // nor does a latch write to an input
        cycle += row.after - row.after / 2;
        EXPECT_EQ((port.read(CPUIOPort::Data) & row.bit) != 0, row.reads) << row.name;
    }
    // Driven again, a bit is charged anew: its falloff counts from its next turn to input.
    uint64_t cycle = 0;
    CPUIOPort port(nullptr);
    port.setCycleSource(&cycle);
    port.write(CPUIOPort::Direction, 0xC7);
    port.write(CPUIOPort::Data, 0xC7);
    port.write(CPUIOPort::Direction, 0x07);
    cycle = Falloff - 10;
    port.write(CPUIOPort::Direction, 0x47);  // bit 6 output again, still 1 in the latch
    port.write(CPUIOPort::Direction, 0x07);
    cycle = Falloff;
    EXPECT_EQ(port.read(CPUIOPort::Data) & 0xC0, 0x40);
    cycle = 2 * Falloff - 10;
    EXPECT_EQ(port.read(CPUIOPort::Data) & 0xC0, 0x00);
}

// The reset line reaches the processor (its port's direction clears, so the pull-ups
// select the Kernal and its reset vector), both CIAs and the SID, each time; a hard
// reset is a power cycle. RAM keeps its bytes over a soft reset.
TEST(ComputerBanking, EveryResetClearsThePortTheCiasAndTheSid)
{
    for (const bool hard : {false, true}) {
        auto c64 = makeComputer();
        NativeDataBus& bus = *c64->getDataBus();
        SID6581& sid = *c64->getSID();
        uint64_t cycle = 0;
        for (int32_t round = 0; round < 2; ++round) {
            const char* name = hard ? "hard" : "soft";
            sid.write(0xD418, 0x1F);
            sid.write(0xD413, 0x00);
            sid.write(0xD414, 0xF0);
            sid.write(0xD40F, 0x21);
            sid.write(0xD412, 0x21);  // voice 3: sawtooth, gate on
            c64->getCIA1().write(0xDC02, 0x55);
            c64->getCIA2().write(0xDD0F, 0x08);
            for (int32_t i = 0; i < 3000; ++i)
                c64->clock(++cycle);
            ASSERT_NE(sid.read(0xD41C), 0) << name;
            // All RAM, with a reset vector of its own below the Kernal.
            c64->getRAM().poke(0xFFFC, 0x00);
            c64->getRAM().poke(0xFFFD, 0x40);
            c64->getRAM().poke(0x4000, 0xEA);
            bus.write(0x0000, 0xEF);
            bus.write(0x0001, 0xB4);
            ASSERT_EQ(c64->getMemoryConfiguration(), 4) << name;
            c64->reset(hard);
            for (int32_t i = 0; i < 20; ++i)
                c64->clock(++cycle);
            EXPECT_EQ(c64->getMemoryConfiguration(), 7) << name << " round " << round;
            EXPECT_GE(c64->getCPU()->ProgramCount, 0xE100) << name << " round " << round << ": the Kernal's vector";
            EXPECT_LE(c64->getCPU()->ProgramCount, 0xE102) << name << " round " << round;
            EXPECT_EQ(c64->getCIA1().peek(0xDC02), 0x00) << name << " round " << round;
            EXPECT_EQ(c64->getCIA2().peek(0xDD0F), 0x00) << name << " round " << round;
            EXPECT_EQ(sid.read(0xD41C), 0) << name << " round " << round;
            EXPECT_EQ(sid.read(0xD41B), 0) << name << " round " << round;
            EXPECT_EQ(sid.read(0xD412), 0) << name << " round " << round;
            EXPECT_EQ(sid.read(0xD418), 0) << name << " round " << round;
            EXPECT_EQ(c64->getRAM().peek(0x4000) == 0xEA, !hard) << name << " round " << round;
            // Bit 7 was driven high before the reset: an input since, it keeps its charge
            // for a while over a soft reset; a power cycle leaves none.
            EXPECT_EQ(bus.read(0x0001) & 0x80, hard ? 0 : 0x80) << name << " round " << round;
            bus.write(0x0000, 0x2F);
            bus.write(0x0001, 0x37);
        }
    }
}

TEST(ComputerBanking, UltimaxComesAndGoesWithGameAndRestoresTheVicView)
{
    auto c64 = makeComputer();
    NativeDataBus& vic = c64->getVICBus();
    setLines(*c64, false, true);  // GAME low, EXROM released
    EXPECT_TRUE(c64->isUltimax());
    // The VIC-II reads RAM (no character ROM) but where A12-A13 are high: there the
    // cartridge's ROMH answers as at $F000, in every bank; without one, RAM does.
    c64->getRAM().poke(0x1000, 0x12);
    c64->getRAM().poke(0x7123, 0x71);
    EXPECT_EQ(vic.read(0x1000), 0x12);
    EXPECT_EQ(vic.read(0x7123), 0x71);
    std::vector<uint8_t> image(0x2000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i >> 8);
    NativeMemory romh(false, "ROMH", 0xE000, 0xFFFF, image.data(), image.size(), nullptr);
    c64->getExtROMHighUltimax().setTarget(&romh);
    for (int32_t address : {0x3123, 0x7123, 0xB123, 0xF123})
        EXPECT_EQ(vic.read(address), 0x11) << std::hex << address;
    c64->getRAM().poke(0x2123, 0x21);
    EXPECT_EQ(vic.read(0x2123), 0x21);  // RAM below
    EXPECT_EQ(vic.read(0x1000), 0x12);
    c64->getExtROMHighUltimax().setTarget(nullptr);
    // Open in Ultimax mode (ComputerBanking.UltimaxHolesReadWhatTheVicFetched).
    EXPECT_EQ(c64->getDataBus()->entry(0x4000).getSlot()->readMemory(), &c64->getOpenBus());
    const int32_t below = c64->getRAM().peek(0x4000);
    c64->getDataBus()->write(0x4000, below ^ 0xFF);  // and writes go nowhere
    EXPECT_EQ(c64->getRAM().peek(0x4000), below);
    // Port writes do not leave Ultimax mode.
    c64->getDataBus()->write(0x0001, 0x30);
    EXPECT_TRUE(c64->isUltimax());
    setLines(*c64, false, false);
    EXPECT_FALSE(c64->isUltimax());
    EXPECT_EQ(vic.read(0x1000), 0xC0);
    EXPECT_EQ(vic.read(0x9000), 0xC0);
    EXPECT_EQ(vic.entry(0x3000).getSlot()->writeMemory(), &c64->getRAM());
    EXPECT_EQ(c64->getDataBus()->entry(0x4000).getSlot()->readMemory(), &c64->getRAM());
}

TEST(ComputerBanking, HardResetReleasesTheCartridgeLines)
{
    auto c64 = makeComputer();
    setLines(*c64, true, true);
    EXPECT_EQ(c64->getMemoryConfiguration(), 31);
    c64->reset(true);
    EXPECT_TRUE(c64->getExrom());
    EXPECT_TRUE(c64->getGame());
    EXPECT_EQ(c64->getMemoryConfiguration(), 7);
}

class SlotRecorder final : public NativeDevice {
public:
    SlotRecorder() : NativeDevice("Probe", 0xDF00, 0xDFFF, 8, nullptr) {}
    void write(int32_t address, int32_t value) override { writes.push_back({address, value}); }
    std::vector<std::pair<int32_t, int32_t>> writes;
};

TEST(ComputerBanking, RamWriteAtFF00ReachesBothSlotDevices)
{
    auto c64 = makeComputer();
    SlotRecorder in1, in2;
    c64->getIO1().setDevice(&in1, "Probe");
    c64->getIO2().setDevice(&in2, "Probe");
    c64->getDataBus()->write(0xFF00, 0x42);  // Kernal slot: the write goes to RAM
    ASSERT_EQ(in1.writes.size(), 1u);
    ASSERT_EQ(in2.writes.size(), 1u);
    EXPECT_EQ(in1.writes[0], std::make_pair(0xFF00, 0x42));
    EXPECT_EQ(in2.writes[0], std::make_pair(0xFF00, 0x42));
    c64->getDataBus()->write(0xFE00, 0x42);
    EXPECT_EQ(in1.writes.size(), 1u);
}

}  // namespace

namespace {

// What the VIC-II fetches in the first half of a cycle. RAM holds screen code 1
// everywhere, its character rows $50 + row at $1008 (row 0 in line 51, the first bad
// line), the sprite pointers $E0-$E7 and $3F00 + n = n ^ $80 (refresh page, $3FFF the
// idle byte). Outside Ultimax mode the VIC-II sees the character ROM at $1000-$1FFF
// (stand-in bytes $C0 + the offset's low bits).
struct VicFetchCase {
    const char* name;
    int32_t line, cycle;
    int32_t value;
    int32_t withCharacterRom = -1;  // the byte outside Ultimax mode where it differs
};

const VicFetchCase VicFetches[] = {
    // The refresh counter starts at $FF in line 0 and counts down 5 a line.
    {"refresh, line 100", 100, 12, ((0xFF - 501) & 0xFF) ^ 0x80},
    {"refresh, line 0", 0, 11, 0xFF ^ 0x80},
    {"sprite 0 pointer", 100, 58, 0xE0},
    {"sprite 2 pointer", 100, 62, 0xE2},
    {"sprite 3 pointer", 100, 1, 0xE3},
    {"sprite 7 pointer", 100, 9, 0xE7},
    {"s-access without DMA", 100, 2, 0x7F},
    {"idle cycle", 100, 56, 0x7F},
    {"character row 1", 100, 30, 0x51, 0xC9},
    {"character row 4", 55, 40, 0x54, 0xCC},
    {"upper border", 20, 30, 0x7F},
};

// A machine whose processor's phase of `c.cycle` is next.
std::unique_ptr<Computer> MachineBeforeTheProcessorsPhase(const VicFetchCase& c, bool ultimax)
{
    auto c64 = makeComputer();
    NativeMemory& ram = c64->getRAM();
    for (int32_t a = 0x0400; a < 0x07E8; ++a)
        ram.poke(a, 0x01);
    for (int32_t row = 0; row < 8; ++row)
        ram.poke(0x1008 + row, 0x50 + row);
    for (int32_t n = 0; n < 8; ++n)
        ram.poke(0x07F8 + n, 0xE0 + n);
    for (int32_t n = 0; n < 256; ++n)
        ram.poke(0x3F00 + n, n ^ 0x80);
    if (ultimax)
        setLines(*c64, false, true);  // GAME low, EXROM released
    NativeDataBus& bus = *c64->getDataBus();
    bus.write(0xD011, 0x1B);
    bus.write(0xD018, 0x14);
    const VIC2::Timing& t = c64->getVIC()->timing();
    uint64_t cycle = 0;
    while (!(t.Rasterline == c.line && t.RasterCycle == 2 * (c.cycle - 1)) && cycle < 400000)
        c64->clock(cycle++);
    EXPECT_LT(cycle, 400000u);
    return c64;
}

}  // namespace

// In Ultimax mode nothing answers the processor at $1000-$7FFF, $A000-$BFFF and
// $C000-$CFFF: it reads the byte the VIC-II fetched in the first half of the cycle.
TEST(ComputerBanking, UltimaxHolesReadWhatTheVicFetched)
{
    for (const VicFetchCase& c : VicFetches) {
        SCOPED_TRACE(c.name);
        auto c64 = MachineBeforeTheProcessorsPhase(c, true);
        for (int32_t address : {0x1000, 0x7FFF, 0xA000, 0xBFFF, 0xC000})
            EXPECT_EQ(c64->getDataBus()->read(address), c.value) << std::hex << address;
    }
}

// The 6510 does not drive the data bus for its own port at $00/$01, but the write
// still reaches the RAM below: it takes the byte the VIC-II left on the bus in the
// first half of the cycle. The port takes the processor's value.
TEST(ComputerBanking, PortWritesLeaveTheVicsByteInTheRamBelow)
{
    for (const VicFetchCase& c : VicFetches) {
        for (const int32_t address : {0x0000, 0x0001}) {
            SCOPED_TRACE(std::string(c.name) + (address ? ", $01" : ", $00"));
            auto c64 = MachineBeforeTheProcessorsPhase(c, false);
            const int32_t value = address ? 0x37 : 0x2F;
            c64->getRAM().poke(address, 0x00);
            c64->getDataBus()->write(address, value);
            EXPECT_EQ(c64->getRAM().peek(address), c.withCharacterRom < 0 ? c.value : c.withCharacterRom);
            EXPECT_EQ(c64->getDataBus()->read(address), value);
        }
    }
}

// The sprite fetches go over the VIC-II's bus like its other fetches: in banks 0 and
// 2 a sprite block at $1000-$1FFF shows the character ROM (stand-in bytes $C0 + the
// offset's low bits), in banks 1 and 3 the RAM at the same place.
TEST(ComputerBanking, SpriteFetchesSeeTheCharacterRomInBanks0And2)
{
    for (int32_t bank = 0; bank < 4; ++bank) {
        SCOPED_TRACE(bank);
        auto c64 = makeComputer();
        NativeDataBus& bus = *c64->getDataBus();
        const int32_t base = bank * 0x4000;
        for (int32_t i = 0; i < 64; ++i)
            c64->getRAM().poke(base + 0x1000 + i, 0x11);
        c64->getRAM().poke(base + 0x07F8, 0x40);  // block $1000, matrix at $0400
        bus.write(0xDD02, 0x03);
        bus.write(0xDD00, 3 - bank);
        bus.write(0xD018, 0x14);
        bus.write(0xD001, 60);
        bus.write(0xD015, 0x01);
        const VIC2& vic = *c64->getVIC();
        uint64_t cycle = 0;
        while (!(vic.timing().Rasterline == 70))
            c64->clock(cycle++);
        for (const uint8_t byte : vic.sprite(0).s.SpriteLine) {
            if (bank == 0 || bank == 2)
                EXPECT_EQ(byte & 0xF0, 0xC0);
            else
                EXPECT_EQ(byte, 0x11);
        }
    }
}
