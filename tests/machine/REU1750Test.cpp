#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "RecorderStream.h"
#include "core/BankSlot.h"
#include "core/Configuration.h"
#include "core/Listeners.h"
#include "core/NativeDataBus.h"
#include "core/NativeMemory.h"
#include "core/PlaybackRecorder.h"
#include "core/SystemTrace.h"
#include "REU1750TestSupport.h"
#include "machine/REU1750.h"

namespace {

using Reu = REU1750;

// The unit on a 64 KB bus of RAM, with the C64's side of its pins recorded: the DMA
// pin, the IRQ line, and writes of $FF00 forwarded to the unit as the C64 does.
class Bench final : public IDeviceCallback, public IInterruptLines, public INativeMemoryWriteCallback, public ITraceCallback {
public:
    explicit Bench(int32_t sizeKB = 128)
        : trace(nullptr, "C64"),
          bus(&trace),
          ram(true, "RAM", 0, 0xFFFF, nullptr, 0, &trace),
          reu(sizeKB, &bus, &trace, this, this)
    {
        trace.SetConsoleOutput(nullptr);
        trace.RegisterModule(0, "Global", TraceLevel::Info);
        trace.AddTraceCallback(this);
        for (int32_t i = 0; i <= 0xFFFF; ++i)
            ram.getCells()[i] = 0;
        ram.setWriteCallback(this);
        ramSlot.set(&ram, &ram);
        io2Slot.set(&reu, &reu);
        bus.map(0x0000, 0xFFFF, &ramSlot);
        bus.map(0xDF00, 0xDFFF, &io2Slot);
    }
    ~Bench() { trace.RemoveTraceCallback(this); }

    void tick()
    {
        reu.clock(now);
        ++now;
    }
    // A processor write in cycle `now`, then the unit's clock of that cycle.
    void cpuWrite(int32_t address, int32_t value)
    {
        bus.write(address, value);
        tick();
    }
    void run(int32_t cycles)
    {
        for (int32_t i = 0; i < cycles; ++i)
            tick();
    }
    // Cycles until the DMA pin falls (the cycle that ends the transfer included).
    int32_t runToEnd(int32_t limit = 300000)
    {
        int32_t cycles = 0;
        while (reu.isTransferActive() && cycles < limit) {
            tick();
            ++cycles;
        }
        return cycles;
    }
    // REU $0100 holds $A0, $A1, ... for `length` bytes, to go to the fixed C64 address
    // $1000.
    void stageTransferToC64(int32_t length)
    {
        for (int32_t i = 0; i < length; ++i)
            reu.getMemory()[0x100 + static_cast<size_t>(i)] = static_cast<uint8_t>(0xA0 + i);
        setRegisters(0x1000, 0x100, length);
        bus.write(0xDF0A, 0x80);
    }
    void setRegisters(int32_t c64Address, int32_t reuAddress, int32_t length)
    {
        zarn::test::setReuRegisters(bus, c64Address, reuAddress, length);
    }

    void onOutputChanged(NativeDevice* device, const char* name, int32_t pin, uint32_t value, uint32_t) override
    {
        EXPECT_EQ(device, &reu);
        EXPECT_STREQ(name, "REU_DMA");
        EXPECT_EQ(pin, PinReuDMA);
        dma.push_back({now, value});
    }
    bool onReadInput(NativeDevice*, int32_t, int32_t, uint32_t&, uint32_t&) override { return false; }
    void setIRQ(uint32_t source, const char* name) override { irq.push_back("set " + std::to_string(source) + " " + name); }
    void clearIRQ(uint32_t source, const char* name) override { irq.push_back("clear " + std::to_string(source) + " " + name); }
    void setNMI(uint32_t, const char*) override { ADD_FAILURE() << "the unit raises only IRQ"; }
    void clearNMI(uint32_t, const char*) override { ADD_FAILURE() << "the unit raises only IRQ"; }
    void onWrite(NativeMemory*, int32_t address, int32_t value) override
    {
        if (address == 0xFF00)
            reu.write(0xFF00, value);
        else
            writes.push_back({now, static_cast<uint32_t>(value)});
    }
    void OnTrace(SystemTrace*, SystemBase*, const char* level, const char*, const char*, uint64_t, int32_t,
                 const char* text) override
    {
        lines.push_back(std::string(level) + " " + text);
    }
    void OnConditionDo(SystemTrace*, uint32_t, int32_t, const char*, bool) override {}
    void OnConditionScript(SystemTrace*, uint32_t, int32_t, const char*) override {}

    struct PinChange {
        uint64_t cycle;
        uint32_t value;
    };
    SystemTrace trace;
    NativeDataBus bus;
    NativeMemory ram;
    Reu reu;
    BankSlot ramSlot, io2Slot;
    uint64_t now = 0;
    std::vector<PinChange> dma;
    std::vector<PinChange> writes;  // C64 writes other than $FF00: cycle and value
    std::vector<std::string> irq;
    std::vector<std::string> lines;
};

using zarn::test::fillStream;
using zarn::test::streamBytes;

// Length of the "MEM" chunk of the unit's 256 register cells that precedes "1750".
constexpr size_t MemChunkBytes = 9 + 8 + 4 + 4 + 1 + 8 + 8 + 256 + 8;

bool hasLine(const Bench& b, const std::string& text)
{
    for (const auto& line : b.lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

}  // namespace

// Register read-back; expected values: the 8726's register map (unused bits read 1,
// the command register keeps every bit, five address bits decoded: registers 11-31
// unconnected, the 32 repeating through the page), starting from its reset values.
TEST(REU1750, RegistersReadBack)
{
    const struct {
        int32_t address;
        int32_t write;  // -1: none
        int32_t read;
    } cases[] = {
        {0xDF01, -1, 0x10},   {0xDF03, -1, 0x00},   {0xDF05, -1, 0x00},   {0xDF07, -1, 0xFF},
        {0xDF08, -1, 0xFF},   {0xDF00, -1, 0x10},   {0xDF01, 0x7F, 0x7F}, {0xDF01, 0x4C, 0x4C}, {0xDF02, 0x34, 0x34},
        {0xDF03, 0x12, 0x12}, {0xDF04, 0x78, 0x78}, {0xDF05, 0x56, 0x56}, {0xDF06, 0x00, 0xF8},
        {0xDF06, 0xFF, 0xFF}, {0xDF06, 0x05, 0xFD}, {0xDF07, 0xCD, 0xCD}, {0xDF08, 0xAB, 0xAB},
        {0xDF09, 0x00, 0x1F}, {0xDF09, 0xFF, 0xFF}, {0xDF0A, -1, 0x3F},   {0xDF0A, 0x80, 0xBF},
        {0xDF0B, 0x00, 0xFF}, {0xDF0F, 0x00, 0xFF}, {0xDF10, -1, 0xFF},   {0xDF13, 0x66, 0xFF},
        {0xDF1F, -1, 0xFF},   {0xDF20, -1, 0x10},   {0xDF22, -1, 0x34},   {0xDFF2, -1, 0xFF},
        {0xDFE3, -1, 0x12},
    };
    Bench b;  // 128 KB: the bank register still counts three bits
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        if (c.write >= 0)
            b.bus.write(c.address, c.write);
        EXPECT_EQ(b.bus.peek(c.address), c.read);
        EXPECT_EQ(b.bus.read(c.address), c.read);
    }
    // Every register write also lands in the cell of its register number.
    EXPECT_EQ(b.reu.getCells()[0x0B], 0x00);
    EXPECT_EQ(b.reu.getCells()[0x03], 0x12);
    EXPECT_EQ(b.reu.getCells()[0x13], 0x66);
    EXPECT_TRUE(b.dma.empty());
    EXPECT_EQ(b.reu.getMemorySize(), 128 * 1024);
    EXPECT_EQ(b.reu.getAddressMask(), 0x1FFFFu);
    EXPECT_STREQ(b.reu.getName(), "REU1750");
    EXPECT_STREQ(b.reu.className(), "REU1750");
    EXPECT_EQ(b.reu.getDeviceId(), 8);
    EXPECT_EQ(b.reu.getPins(0), 255u);
    b.reu.setPins(0, 1, 1);  // ignored, no exception
}

// The power-on contents the floating-bus programs rely on: $FF/$00 alternating, the
// order flipped by address bit 17.
TEST(REU1750, MemoryStartsWithItsPowerOnPattern)
{
    const struct {
        uint32_t address;
        uint8_t value;
    } cases[] = {
        {0x00000, 0xFF}, {0x00001, 0x00}, {0x10000, 0xFF}, {0x1FFFF, 0x00},
        {0x20000, 0x00}, {0x30001, 0xFF}, {0x3FFFE, 0x00}, {0x3FFFF, 0xFF},
    };
    Bench b(256);
    ASSERT_EQ(b.reu.getMemory().size(), 256u * 1024);
    for (const auto& c : cases)
        EXPECT_EQ(b.reu.getMemory()[c.address], c.value) << std::hex << c.address;
}

// A 256 KB unit has no DRAM in banks 4-7: writes there are lost, and reads see the
// last byte on the unit's memory data lines (a byte written or read, and after a
// read into the C64 the byte past the last one, read ahead).
TEST(REU1750, UnfittedBanksReadTheMemoryDataLines)
{
    struct Step {
        uint8_t command, control;
        int32_t c64, reuAddress, length;
    };
    constexpr uint8_t ToReu = 0x90, ToC64 = 0x91, Fixed = 0xC0;
    const struct {
        const char* name;
        int32_t sizeKB;
        std::vector<Step> steps;  // the last one reads into $0400
        uint8_t read;
    } cases[] = {
        {"written byte", 256, {{ToReu, Fixed, 0x0900, 0x70000, 1}, {ToC64, Fixed, 0x0400, 0x70000, 1}}, 0x11},
        {"byte read last", 256, {{ToReu, Fixed, 0x0900, 0x70000, 1}, {ToC64, Fixed, 0x0908, 0x10005, 1},
                                 {ToC64, Fixed, 0x0400, 0x50000, 1}}, 0x66},
        {"byte read ahead", 256, {{ToReu, Fixed, 0x0900, 0x70000, 1}, {ToC64, 0x00, 0x0908, 0x10005, 2},
                                  {ToC64, Fixed, 0x0400, 0x40000, 1}}, 0x88},
        {"no mirror of bank 1", 256, {{ToReu, Fixed, 0x0900, 0x10005, 1}, {ToC64, Fixed, 0x0400, 0x50005, 1}}, 0x11},
        {"512 KB fills bank 5", 512, {{ToReu, Fixed, 0x0900, 0x70000, 1}, {ToC64, Fixed, 0x0400, 0x50005, 1}}, 0x99},
        {"128 KB mirrors bank 1", 128, {{ToReu, Fixed, 0x0900, 0x70000, 1}, {ToC64, Fixed, 0x0400, 0x50005, 1}}, 0x66},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(c.sizeKB);
        b.ram.getCells()[0x0900] = 0x11;
        std::vector<uint8_t>& memory = b.reu.getMemory();
        memory[0x10005] = 0x66;
        memory[0x10006] = 0x77;
        memory[0x10007] = 0x88;
        if (memory.size() > 0x50005)
            memory[0x50005] = 0x99;
        const std::vector<uint8_t> before = memory;
        for (const Step& s : c.steps) {
            b.setRegisters(s.c64, s.reuAddress, s.length);
            b.bus.write(0xDF0A, s.control);
            b.cpuWrite(0xDF01, s.command);
            b.runToEnd();
        }
        EXPECT_EQ(b.ram.peek(0x0400), c.read);
        if (c.sizeKB == 256) {
            for (size_t i = 0; i < memory.size(); ++i)
                ASSERT_EQ(memory[i], i == 0x10005 && c.steps[0].reuAddress == 0x10005 ? 0x11 : before[i]) << i;
        }
    }
}

// Transfers, one byte per free cycle. Expected timings: the write that starts the
// transfer, then one cycle per byte (two for a swap); the processor has the bus back
// in the cycle after the last byte. The length counter
// stops at 1 (a length of 0 moves 64 KB), and the REU address counts 19 bits whatever
// memory is fitted.
TEST(REU1750, TransfersMoveOneBytePerCycle)
{
    const struct {
        const char* name;
        uint8_t command;
        uint8_t control;
        int32_t c64, reuAddress, length;
        int32_t cycles;                // until the DMA pin falls
        int32_t c64After, reuAfter, lenAfter;
    } cases[] = {
        {"C64 to REU", 0x90, 0x00, 0xC000, 0x00100, 16, 17, 0xC010, 0x00110, 1},
        {"C64 to REU autoload", 0xB0, 0x00, 0xC000, 0x00100, 16, 17, 0xC000, 0x00100, 16},
        {"REU to C64", 0x91, 0x00, 0x4000, 0x01000, 300, 301, 0x412C, 0x0112C, 1},
        {"fixed C64 address", 0x90, 0x80, 0xC000, 0x00100, 4, 5, 0xC000, 0x00104, 1},
        {"fixed REU address", 0x91, 0x40, 0x4000, 0x01000, 4, 5, 0x4004, 0x01000, 1},
        {"swap", 0x92, 0x00, 0xC000, 0x00100, 8, 17, 0xC008, 0x00108, 1},
        {"length 0", 0x90, 0x00, 0xC000, 0x00100, 0, 0x10001, 0xC000, 0x10100, 1},
        {"length 0 autoload", 0xB0, 0x00, 0xC000, 0x00100, 0, 0x10001, 0xC000, 0x00100, 0},
        {"C64 address wraps", 0x90, 0x00, 0xFFFE, 0x00000, 4, 5, 0x0002, 0x00004, 1},
        {"REU address runs past the memory", 0x91, 0x00, 0x4000, 0x1FFFE, 4, 5, 0x4004, 0x20002, 1},
        {"REU address wraps at bank 7", 0x91, 0x00, 0x4000, 0x7FFFE, 4, 5, 0x4004, 0x00002, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        for (int32_t i = 0; i < 0x10000; ++i)
            b.ram.getCells()[i] = (i * 7 + 3) & 0xFF;
        for (size_t i = 0; i < b.reu.getMemory().size(); ++i)
            b.reu.getMemory()[i] = static_cast<uint8_t>(i * 13 + 5);
        const std::vector<uint8_t> reuBefore = b.reu.getMemory();
        std::vector<int32_t> ramBefore(b.ram.getCells(), b.ram.getCells() + 0x10000);
        b.setRegisters(c.c64, c.reuAddress, c.length);
        b.bus.write(0xDF0A, c.control);
        b.cpuWrite(0xDF01, c.command);  // the processor's cycle: nothing moves yet
        EXPECT_EQ(b.reu.getMemory(), reuBefore);
        for (int32_t i = 0; i < 0x10000; ++i)
            ASSERT_EQ(b.ram.peek(i), ramBefore[static_cast<size_t>(i)]) << i;
        const int32_t cycles = 1 + b.runToEnd();
        EXPECT_EQ(cycles, c.cycles);
        ASSERT_EQ(b.dma.size(), 2u);
        EXPECT_EQ(b.dma[0].value, 1u);
        EXPECT_EQ(b.dma[1].value, 0u);
        EXPECT_EQ(b.dma[1].cycle - b.dma[0].cycle + 1, static_cast<uint64_t>(c.cycles));
        EXPECT_EQ(b.reu.getComputerBase(), static_cast<uint32_t>(c.c64After));
        EXPECT_EQ(b.reu.getReuBase(), static_cast<uint32_t>(c.reuAfter));
        EXPECT_EQ(b.reu.getTransferLen(), static_cast<uint32_t>(c.lenAfter));
        // Execute clears and the $FF00 trigger is off again.
        EXPECT_EQ(b.bus.read(0xDF01), (c.command & 0x7F) | 0x10);
        EXPECT_EQ(b.bus.read(0xDF00), 0x50);
        EXPECT_EQ(b.bus.read(0xDF00), 0x10);

        // What moved where.
        const bool fixC64 = c.control & 0x80, fixReu = c.control & 0x40;
        for (int32_t i = 0; i < (c.length ? c.length : 0x10000); ++i) {
            const uint32_t ca = (c.c64 + (fixC64 ? 0 : i)) & 0xFFFF;
            const uint32_t ra = (c.reuAddress + (fixReu ? 0 : i)) & 0x1FFFF;
            if (ca >= 0xDF00 && ca <= 0xDFFF)
                continue;  // the unit's own registers
            switch (c.command & 3) {
            case 0:
                EXPECT_EQ(b.reu.getMemory()[ra], ramBefore[ca]) << i;
                break;
            case 1:
                if (!fixReu) {
                    EXPECT_EQ(b.ram.peek(ca), reuBefore[ra]) << i;
                }
                break;
            case 2:
                EXPECT_EQ(b.ram.peek(ca), reuBefore[ra]) << i;
                EXPECT_EQ(b.reu.getMemory()[ra], ramBefore[ca]) << i;
                break;
            }
        }
    }
}

// A swap when the VIC-II takes the bus for cycles [taken, free): which cycles read
// the C64 byte. The starting write is cycle 0, pairs (read, write) follow from cycle
// 1. Expected cycles: the 8726 as measured by the reutiming programs. A read in the
// cycle before BA falls is dropped and done again; after a pair that ended, one more
// pair goes in the third and fourth cycle of the taken bus and the unit resumes a
// cycle late; the last byte goes on; a transfer that has moved nothing just waits.
TEST(REU1750, SwapAroundTheBusTakenByTheVic)
{
    const struct {
        const char* name;
        int32_t length, taken, free;
        std::vector<uint64_t> reads;
        uint64_t end;  // the cycle of the last write
    } cases[] = {
        {"a pair ended before", 6, 7, 20, {1, 3, 5, 9, 21, 23}, 24},
        {"a read just before", 6, 6, 20, {1, 3, 20, 22, 24, 26}, 27},
        {"the last byte's write", 3, 6, 20, {1, 3, 5}, 6},
        {"the last byte's read", 3, 5, 20, {1, 3, 5}, 6},
        {"taken from the start", 2, 1, 10, {10, 12}, 13},
        {"one sprite's window", 5, 7, 12, {1, 3, 5, 9, 13}, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.stageTransferToC64(c.length);  // fixed C64 address: it holds the cycle number
        b.cpuWrite(0xDF01, 0x92);
        while (b.reu.isTransferActive() && b.now < 100) {
            b.ram.getCells()[0x1000] = static_cast<int32_t>(b.now);
            b.reu.setBusAvailable(static_cast<int32_t>(b.now) < c.taken || static_cast<int32_t>(b.now) >= c.free);
            b.tick();
        }
        std::vector<uint64_t> reads;
        for (int32_t i = 0; i < c.length; ++i)
            reads.push_back(b.reu.getMemory()[0x100 + static_cast<size_t>(i)]);
        EXPECT_EQ(reads, c.reads);
        // Each REU byte reaches the C64 once, in order, also after a dropped read.
        ASSERT_EQ(b.writes.size(), static_cast<size_t>(c.length));
        for (int32_t i = 0; i < c.length; ++i)
            EXPECT_EQ(b.writes[static_cast<size_t>(i)].value, static_cast<uint32_t>(0xA0 + i)) << i;
        EXPECT_EQ(b.writes.back().cycle, c.end);
        EXPECT_EQ(b.reu.getTransferLen(), 1u);
        EXPECT_EQ(b.reu.getReuBase(), 0x100u + static_cast<uint32_t>(c.length));
    }
}

// A swap meeting the VIC-II's bus requests that do not simply start and end: the
// cycle of each byte's C64 read (the fixed C64 address holds the cycle number).
// `bus` per cycle: '.' free, 'x' taken, '!' released and requested again before the
// unit's clock (a bad line running on into sprite 0's DMA), 'L' requested after the
// port sampled BA (sprite 0's first DMA line: the port sees it from the next cycle).
// Expected: the reutiming2 swap measurements with sprites (e4, e6).
TEST(REU1750, SwapMeetsABusRequestThatChangesUnderIt)
{
    const struct {
        const char* name;
        const char* bus;
        std::vector<uint64_t> reads;
        uint64_t end;  // the cycle of the last write
    } cases[] = {
        // The extra byte read in the third cycle goes back; the unit resumes on time.
        {"requested again after a pair", ".......xxxxxxxxxxxxx!xxxx", {1, 3, 5, 25, 27, 29}, 30},
        // No extra byte was pending: the dropped byte is read when the bus is free.
        {"requested again after a read", "........xxxxxxx!xxxx", {1, 3, 5, 20, 22, 24}, 25},
        // The read in the late cycle is dropped, read again in the second cycle, and
        // the unit resumes a cycle after the bus is free.
        {"requested late in a read", ".......Lxxxx", {1, 3, 5, 9, 13, 15}, 16},
        {"requested late, long", ".......Lxxxxxxxxxxxxx", {1, 3, 5, 9, 22, 24}, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.stageTransferToC64(6);
        const std::string bus = c.bus;
        const auto at = [&](uint64_t cycle) { return cycle < bus.size() ? bus[cycle] : '.'; };
        b.cpuWrite(0xDF01, 0x92);
        while (b.reu.isTransferActive() && b.now < 100) {
            b.ram.getCells()[0x1000] = static_cast<int32_t>(b.now);
            switch (at(b.now)) {
            case 'x':
                b.reu.setBusAvailable(false);
                break;
            case '!':
                b.reu.setBusAvailable(true);
                b.reu.setBusAvailable(false);
                break;
            case 'L':
                b.reu.setBusAvailable(true);
                b.reu.busRequestedLate();
                break;
            default:
                b.reu.setBusAvailable(true);
                break;
            }
            b.tick();
        }
        std::vector<uint64_t> reads;
        for (size_t i = 0; i < 6; ++i)
            reads.push_back(b.reu.getMemory()[0x100 + i]);
        EXPECT_EQ(reads, c.reads);
        ASSERT_EQ(b.writes.size(), 6u);
        EXPECT_EQ(b.writes.back().cycle, c.end);
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(b.writes[i].value, 0xA0u + i) << i;
        EXPECT_EQ(b.reu.getReuBase(), 0x106u);
    }
}

// A transfer to the C64 while the VIC-II takes the bus: the cycle and value of every
// C64 write. `taken` marks the cycles with BA low ('x'); the starting write is cycle 0.
// Expected: the 8726 as the reutiming and badoublewrite programs showed it. The first
// cycle with BA low still writes, but for the last byte; the transfer's first byte
// written there is written again when the bus is free.
TEST(REU1750, TransferToTheC64AroundTheBusTakenByTheVic)
{
    using Write = std::pair<uint64_t, uint32_t>;  // cycle, value
    const struct {
        const char* name;
        int32_t length;
        const char* taken;
        std::vector<Write> writes;
    } cases[] = {
        {"a byte in the middle", 6, "....xxxxxx", {{1, 0xA0}, {2, 0xA1}, {3, 0xA2}, {4, 0xA3}, {10, 0xA4}, {11, 0xA5}}},
        {"the last byte waits", 4, "....xxxxxx", {{1, 0xA0}, {2, 0xA1}, {3, 0xA2}, {10, 0xA3}}},
        {"the first byte twice", 3, ".xxxxxxx", {{1, 0xA0}, {8, 0xA0}, {9, 0xA1}, {10, 0xA2}}},
        {"started with the bus taken", 2, "xxxxxx", {{6, 0xA0}, {7, 0xA1}}},
        {"two windows a cycle apart", 4, "..xx.xxx", {{1, 0xA0}, {2, 0xA1}, {4, 0xA2}, {8, 0xA3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.stageTransferToC64(c.length);
        const std::string taken = c.taken;
        const auto free = [&](uint64_t cycle) { return cycle >= taken.size() || taken[cycle] != 'x'; };
        b.reu.setBusAvailable(free(0));
        b.cpuWrite(0xDF01, 0x91);
        while (b.reu.isTransferActive() && b.now < 100) {
            b.reu.setBusAvailable(free(b.now));
            b.tick();
        }
        std::vector<Write> writes;
        for (const auto& w : b.writes)
            writes.push_back({w.cycle, w.value});
        EXPECT_EQ(writes, c.writes);
        EXPECT_EQ(b.reu.getTransferLen(), 1u);
        EXPECT_EQ(b.reu.getReuBase(), 0x100u + static_cast<uint32_t>(c.length));
    }
}

// The transfer lines are Verbose: at the module's default level (Info) a transfer
// writes nothing.
TEST(REU1750, TransferTracesNameTheDirection)
{
    const struct {
        uint8_t command;
        const char* text;
    } cases[] = {
        {0x90, "REU.Transfer(0x0010) CPU[0xC000] -> REU[0x000100]"},
        {0x91, "REU.Transfer(0x0010) REU[0x000100] -> CPU[0xC000]"},
        {0x92, "REU.Transfer(0x0010) CPU[0xC000] <-> REU[0x000100]"},
        {0x93, "REU.Verify(0x0010) CPU[0xC000] == REU[0x000100]"},
    };
    for (const auto& c : cases) {
        for (const TraceLevel level : {TraceLevel::Info, TraceLevel::Verbose}) {
            Bench b;
            b.trace.SetTraceLevel(0, static_cast<int32_t>(level));
            b.setRegisters(0xC000, 0x100, 16);
            b.cpuWrite(0xDF01, c.command);
            b.runToEnd();
            if (level == TraceLevel::Info) {
                EXPECT_TRUE(b.lines.empty()) << c.text << ": " << b.lines.front();
                continue;
            }
            EXPECT_TRUE(hasLine(b, std::string("V ") + c.text)) << c.text;
            EXPECT_TRUE(hasLine(b, "V REU.Ready"));
        }
    }
}

TEST(REU1750, DmaWaitsWhileTheBusIsTaken)
{
    Bench b;
    b.setRegisters(0xC000, 0, 4);
    b.reu.setBusAvailable(false);
    b.cpuWrite(0xDF01, 0x90);
    b.run(10);
    EXPECT_EQ(b.reu.getComputerBase(), 0xC000u);
    EXPECT_TRUE(b.reu.isTransferActive());
    b.reu.setBusAvailable(true);
    EXPECT_EQ(b.runToEnd(), 4);
}

TEST(REU1750, DelayedStartWaitsForAWriteOfFF00)
{
    Bench b;
    b.trace.SetTraceLevel(0, static_cast<int32_t>(TraceLevel::Verbose));
    b.setRegisters(0xC000, 0, 4);
    b.bus.write(0xFF00, 0);  // command 0: nothing
    EXPECT_FALSE(b.reu.isTransferActive());
    b.cpuWrite(0xDF01, 0x80);
    EXPECT_FALSE(b.reu.isTransferActive());
    EXPECT_TRUE(b.dma.empty());
    EXPECT_TRUE(hasLine(b, "V REU Transfer delayed, wait for write access to 0xFF00"));
    b.run(3);
    b.cpuWrite(0xFF00, 0x12);
    EXPECT_TRUE(hasLine(b, "V REU Start transfer delayed"));
    EXPECT_EQ(1 + b.runToEnd(), 5);
    EXPECT_EQ(b.ram.peek(0xFF00), 0x12);  // the write itself went to RAM
    // Execute is cleared: another $FF00 write starts nothing.
    b.bus.write(0xFF00, 0);
    EXPECT_FALSE(b.reu.isTransferActive());
    EXPECT_EQ(b.dma.size(), 2u);
}

// A delayed transfer into C64 memory that covers $FF00 writes $FF00 itself; that
// write must not restart it.
TEST(REU1750, ATransferWritingFF00GoesOn)
{
    Bench b;
    for (size_t i = 0; i < 0x200; ++i)
        b.reu.getMemory()[i] = static_cast<uint8_t>(i);
    b.setRegisters(0xFE80, 0, 0x100);
    b.cpuWrite(0xDF01, 0x81);
    b.cpuWrite(0xFF00, 0);
    EXPECT_EQ(1 + b.runToEnd(), 0x101);
    EXPECT_EQ(b.ram.peek(0xFF7F), 0xFF);
    EXPECT_EQ(b.reu.getComputerBase(), 0xFF80u);
}

TEST(REU1750, EndOfBlockInterruptIsReleasedByReadingStatus)
{
    Bench b;
    b.bus.write(0xDF09, 0xC0);
    b.setRegisters(0xC000, 0, 2);
    b.cpuWrite(0xDF01, 0x90);
    b.runToEnd();
    EXPECT_EQ(b.irq, (std::vector<std::string>{"set 8 REU Transfer Done"}));
    EXPECT_EQ(b.bus.peek(0xDF00), 0xD0);
    EXPECT_EQ(b.bus.read(0xDF00), 0xD0);
    EXPECT_EQ(b.irq.back(), "clear 8 REU");
    EXPECT_EQ(b.bus.read(0xDF00), 0x10);
    EXPECT_EQ(b.irq.size(), 2u);  // a read without a pending interrupt releases nothing

    // Without the enable bit there is no interrupt.
    Bench quiet;
    quiet.bus.write(0xDF09, 0x40);
    quiet.setRegisters(0xC000, 0, 2);
    quiet.cpuWrite(0xDF01, 0x90);
    quiet.runToEnd();
    EXPECT_TRUE(quiet.irq.empty());
    EXPECT_EQ(quiet.bus.read(0xDF00), 0x50);
}

// The interrupt follows the mask while the status holds its cause: enabling it after
// the transfer raises it, disabling it releases it and clears the pending bit.
TEST(REU1750, TheInterruptFollowsTheMask)
{
    const struct {
        int32_t mask;
        int32_t status;
        const char* irq;  // nullptr: none raised
    } cases[] = {
        {0xC0, 0xD0, "set 8 REU Transfer Done"},
        {0xE0, 0xD0, "set 8 REU Transfer Done"},
        {0x40, 0x50, nullptr},
        {0xA0, 0x50, nullptr},  // end of block without its own mask bit
        {0x80, 0x50, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        Bench b;
        b.setRegisters(0xC000, 0, 2);
        b.cpuWrite(0xDF01, 0x90);
        b.runToEnd();
        EXPECT_TRUE(b.irq.empty());
        b.bus.write(0xDF09, c.mask);
        EXPECT_EQ(b.bus.peek(0xDF00), c.status);
        if (!c.irq) {
            EXPECT_TRUE(b.irq.empty());
            continue;
        }
        EXPECT_EQ(b.irq, (std::vector<std::string>{c.irq}));
        b.bus.write(0xDF09, 0x00);
        EXPECT_EQ(b.irq.back(), "clear 8 REU");
        EXPECT_EQ(b.bus.peek(0xDF00), 0x50);
    }
}

TEST(REU1750, VerifyStopsAtTheFirstDifference)
{
    Bench b;
    for (int32_t i = 0; i < 16; ++i) {
        b.ram.getCells()[0xC000 + i] = i;
        b.reu.getMemory()[0x100 + static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    }
    // Equal: end of block, and its interrupt as for any transfer.
    b.bus.write(0xDF09, 0xE0);
    b.setRegisters(0xC000, 0x100, 16);
    b.cpuWrite(0xDF01, 0x93);
    EXPECT_EQ(1 + b.runToEnd(), 17);
    EXPECT_EQ(b.irq, (std::vector<std::string>{"set 8 REU Transfer Done"}));
    EXPECT_EQ(b.bus.read(0xDF00), 0xD0);

    // A difference ends the transfer in its cycle, with the counters past the byte
    // that differed. End of block comes with it only on the last byte, or on the
    // second last when the last byte is equal; a difference in the second last byte
    // still spends the last byte's cycle, whether that byte differs too or not.
    const struct {
        int32_t at;  // the byte that differs
        bool lastDiffers;
        int32_t cycles;
        uint32_t lenAfter;
        int32_t status;
    } cases[] = {
        {5, false, 7, 10, 0xB0},
        {0, false, 2, 15, 0xB0},
        {13, false, 15, 2, 0xB0},
        {14, false, 17, 1, 0xF0},
        {14, true, 17, 1, 0xB0},
        {15, false, 17, 1, 0xF0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        SCOPED_TRACE(c.lastDiffers);
        b.irq.clear();
        for (int32_t i = 0; i < 16; ++i)
            b.reu.getMemory()[0x100 + static_cast<size_t>(i)] =
                static_cast<uint8_t>(i == c.at || (i == 15 && c.lastDiffers) ? 0xEE : i);
        b.setRegisters(0xC000, 0x100, 16);
        b.cpuWrite(0xDF01, 0x93);
        EXPECT_EQ(1 + b.runToEnd(), c.cycles);
        EXPECT_EQ(b.reu.getComputerBase(), 0xC000u + static_cast<uint32_t>(c.at) + 1);
        EXPECT_EQ(b.reu.getReuBase(), 0x100u + static_cast<uint32_t>(c.at) + 1);
        EXPECT_EQ(b.reu.getTransferLen(), c.lenAfter);
        EXPECT_EQ(b.irq, (std::vector<std::string>{"set 8 REU Verify Failed"}));
        EXPECT_EQ(b.bus.read(0xDF00), c.status);
    }
}

// The end of a verify over short blocks, a difference at each byte (-1: none), with the
// last byte equal or not, the REU address crossing into the next bank before the last
// byte or not, with and without autoload: the cycles spent, the status and the
// registers left. The 8726 notices a difference a cycle late: a difference in the
// second last byte still compares the last byte, and the block counts as ended (END OF
// BLOCK) only when that byte is equal; on the last byte both bits are set. The bank
// crossing changes nothing (a real unit showed END OF BLOCK for a second last
// difference across $01FFFF/$020000 with an equal last byte, and none for one inside a
// bank with a differing last byte).
TEST(REU1750, VerifyEndOfBlockAfterADifference)
{
    for (const int32_t length : {1, 2, 3, 4}) {
        for (int32_t at = -1; at < length; ++at) {
            for (const bool lastDiffers : {false, true}) {
                for (const bool crossing : {false, true}) {
                    for (const bool autoload : {false, true}) {
                        if (lastDiffers && at == length - 1)
                            continue;  // the same row as lastDiffers == false
                        SCOPED_TRACE(testing::Message() << "length " << length << ", difference at " << at
                                                        << (lastDiffers ? ", last differs" : "")
                                                        << (crossing ? ", bank crossed" : "")
                                                        << (autoload ? ", autoload" : ""));
                        Bench b;
                        // Crossing: the last byte is the first of bank 1.
                        const uint32_t reuBase = crossing ? 0x10000u - static_cast<uint32_t>(length - 1) : 0x100u;
                        for (int32_t i = 0; i < length; ++i) {
                            b.ram.getCells()[0xC000 + i] = 0x40 + i;
                            const bool differs = i == at || (i == length - 1 && lastDiffers);
                            b.reu.getMemory()[reuBase + static_cast<size_t>(i)] =
                                static_cast<uint8_t>(differs ? 0x99 : 0x40 + i);
                        }
                        b.setRegisters(0xC000, static_cast<int32_t>(reuBase), length);
                        b.cpuWrite(0xDF01, autoload ? 0xB3 : 0x93);
                        const int32_t cycles = 1 + b.runToEnd();
                        // Where the unit stops: past the first difference.
                        const int32_t first = at >= 0 ? at : (lastDiffers ? length - 1 : -1);
                        const int32_t stop = first >= 0 ? first + 1 : length;
                        const bool secondLast = first == length - 2;
                        const bool endOfBlock = first < 0 || first == length - 1 || (secondLast && !lastDiffers);
                        const int32_t status = 0x10 | (endOfBlock ? 0x40 : 0) | (first >= 0 ? 0x20 : 0);
                        EXPECT_EQ(cycles, 1 + (secondLast ? length : stop));
                        EXPECT_EQ(b.bus.read(0xDF00), status);
                        EXPECT_EQ(b.reu.getComputerBase(), 0xC000u + static_cast<uint32_t>(autoload ? 0 : stop));
                        EXPECT_EQ(b.reu.getReuBase(), reuBase + static_cast<uint32_t>(autoload ? 0 : stop));
                        EXPECT_EQ(b.reu.getTransferLen(),
                                  static_cast<uint32_t>(autoload ? length : std::max(1, length - stop)));
                    }
                }
            }
        }
    }
}

// Autoload after a transfer without it: the unit's counters run on from where the first
// transfer left them, as far as the processor has not rewritten a byte, and autoload
// reloads the registers from the bytes as the processor last wrote them.
TEST(REU1750, AutoloadReloadsTheBytesLastWritten)
{
    const struct {
        const char* name;
        std::vector<std::pair<int32_t, int32_t>> writes;  // register writes between the transfers
        int32_t c64, reuAddress;                          // the first byte the second transfer moves
        int32_t moved;                                    // and how many
    } cases[] = {
        {"nothing rewritten", {}, 0xC010, 0x110, 1},
        {"some bytes rewritten", {{0xDF02, 0x66}, {0xDF06, 0x00}, {0xDF08, 0x00}}, 0xC066, 0x110, 16},
        {"the bank moved", {{0xDF06, 0x01}}, 0xC010, 0x10110, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        for (int32_t i = 0; i < 0x100; ++i)
            b.ram.getCells()[0xC000 + i] = i ^ 0x5A;
        b.setRegisters(0xC000, 0x100, 16);
        b.cpuWrite(0xDF01, 0x90);
        b.runToEnd();
        ASSERT_EQ(b.reu.getComputerBase(), 0xC010u);
        for (const auto& [address, value] : c.writes)
            b.bus.write(address, value);
        b.reu.getMemory()[static_cast<size_t>(c.reuAddress)] = 0;
        b.cpuWrite(0xDF01, 0xB0);  // C64 to REU, autoload
        EXPECT_EQ(b.runToEnd(), c.moved);
        EXPECT_EQ(b.reu.getMemory()[static_cast<size_t>(c.reuAddress)], (c.c64 & 0xFF) ^ 0x5A);
        // Reloaded: $C000, $000100, 16 as first written, with the bytes written since.
        int32_t c64 = 0xC000, reu = 0x100, length = 16;
        for (const auto& [address, value] : c.writes) {
            const int32_t shift = address == 0xDF03 || address == 0xDF05 || address == 0xDF08 ? 8 : address == 0xDF06 ? 16 : 0;
            int32_t& reg = address <= 0xDF03 ? c64 : address <= 0xDF06 ? reu : length;
            reg = (reg & ~(0xFF << shift)) | value << shift;
        }
        EXPECT_EQ(b.reu.getComputerBase(), static_cast<uint32_t>(c64));
        EXPECT_EQ(b.reu.getReuBase(), static_cast<uint32_t>(reu));
        EXPECT_EQ(b.reu.getTransferLen(), static_cast<uint32_t>(length));
    }
}

// The 8726's base registers and counters: a write to one byte of the C64 address, the
// REU address (not the bank) or the length stores the byte in the base register and loads
// the whole 16-bit counter from it, so the other byte comes back as last written, not
// as the previous transfer left it; the bank is loaded by itself. Every transfer type
// then runs from the counters. (A real unit read $E266 and length 4 after the counters
// had reached $FFFB and 1 and only $DF02 = $66 and $DF08 = $00 were written.)
TEST(REU1750, ARegisterWriteLoadsTheWholeCounterFromTheBase)
{
    // After the first transfer: bases $C0F8 / $0001F8 / $0104, counters $C1FC / $0002FC / 1.
    const struct {
        const char* name;
        std::vector<std::pair<int32_t, int32_t>> writes;  // between the two transfers
        uint32_t c64, reu, length;                        // the counters the next transfer starts from
    } rewrites[] = {
        {"nothing rewritten", {}, 0xC1FC, 0x0002FC, 1},
        {"C64 address low", {{0xDF02, 0x20}}, 0xC020, 0x0002FC, 1},
        {"C64 address high", {{0xDF03, 0xD0}}, 0xD0F8, 0x0002FC, 1},
        {"REU address low", {{0xDF04, 0x20}}, 0xC1FC, 0x000120, 1},
        {"REU address high", {{0xDF05, 0x03}}, 0xC1FC, 0x0003F8, 1},
        {"REU bank", {{0xDF06, 0x01}}, 0xC1FC, 0x0102FC, 1},
        {"length low", {{0xDF07, 0x05}}, 0xC1FC, 0x0002FC, 0x0105},
        {"length high", {{0xDF08, 0x00}}, 0xC1FC, 0x0002FC, 0x0004},
        {"length high, then low", {{0xDF08, 0x00}, {0xDF07, 0x03}}, 0xC1FC, 0x0002FC, 3},
    };
    for (const int32_t type : {0, 1, 2, 3})  // C64 to REU, REU to C64, swap, verify
        for (const bool autoload : {false, true})
            for (const auto& r : rewrites) {
                SCOPED_TRACE(testing::Message() << "type " << type << (autoload ? " autoload, " : ", ") << r.name);
                Bench b;
                // The same byte everywhere on both sides, so that a verify runs to the end.
                for (int32_t i = 0; i < 0x10000; ++i)
                    b.ram.getCells()[i] = 0x5A;
                std::fill(b.reu.getMemory().begin(), b.reu.getMemory().end(), 0x5A);
                b.setRegisters(0xC0F8, 0x0001F8, 0x0104);
                b.cpuWrite(0xDF01, 0x90);  // C64 to REU without autoload
                b.runToEnd();
                ASSERT_EQ(b.reu.getComputerBase(), 0xC1FCu);
                ASSERT_EQ(b.reu.getTransferLen(), 1u);
                for (const auto& [address, value] : r.writes)
                    b.bus.write(address, value);
                // What the registers read before the transfer: the counters.
                EXPECT_EQ(b.bus.read(0xDF02) | b.bus.read(0xDF03) << 8, static_cast<int32_t>(r.c64));
                EXPECT_EQ(b.bus.read(0xDF04) | b.bus.read(0xDF05) << 8 | (b.bus.read(0xDF06) & 0x07) << 16,
                          static_cast<int32_t>(r.reu));
                EXPECT_EQ(b.bus.read(0xDF07) | b.bus.read(0xDF08) << 8, static_cast<int32_t>(r.length));

                b.cpuWrite(0xDF01, 0x90 | (autoload ? 0x20 : 0) | type);
                EXPECT_EQ(b.runToEnd(), static_cast<int32_t>(r.length) * (type == 2 ? 2 : 1));
                EXPECT_EQ(b.reu.getStatus() & 0x60, 0x40u);  // end of block, no verify error
                if (autoload) {
                    // The bases: the first transfer's bytes with those written since.
                    uint32_t c64 = 0xC0F8, reu = 0x0001F8, length = 0x0104;
                    for (const auto& [address, value] : r.writes) {
                        const uint32_t v = static_cast<uint32_t>(value);
                        if (address <= 0xDF03)
                            c64 = address == 0xDF02 ? (c64 & 0xFF00) | v : (c64 & 0xFF) | v << 8;
                        else if (address <= 0xDF06)
                            reu = address == 0xDF04 ? (reu & 0xFFFF00) | v
                                  : address == 0xDF05 ? (reu & 0xFF00FF) | v << 8 : (reu & 0xFFFF) | v << 16;
                        else
                            length = address == 0xDF07 ? (length & 0xFF00) | v : (length & 0xFF) | v << 8;
                    }
                    EXPECT_EQ(b.reu.getComputerBase(), c64);
                    EXPECT_EQ(b.reu.getReuBase(), reu);
                    EXPECT_EQ(b.reu.getTransferLen(), length);
                } else {
                    EXPECT_EQ(b.reu.getComputerBase(), (r.c64 + r.length) & 0xFFFF);
                    EXPECT_EQ(b.reu.getReuBase(), r.reu + r.length);
                    EXPECT_EQ(b.reu.getTransferLen(), 1u);
                }
            }
}

TEST(REU1750, ANewCommandDuringATransferStartsAgain)
{
    Bench b;
    b.setRegisters(0xC000, 0, 100);
    b.cpuWrite(0xDF01, 0x90);
    b.run(10);
    b.setRegisters(0x2000, 0x500, 3);
    b.cpuWrite(0xDF01, 0x90);
    EXPECT_EQ(1 + b.runToEnd(), 4);
    EXPECT_EQ(b.reu.getComputerBase(), 0x2003u);
}

namespace {

// Brings a unit into a state with every field in use: a swap halfway through a byte.
void busyState(Bench& b)
{
    for (size_t i = 0; i < b.reu.getMemory().size(); i += 97)
        b.reu.getMemory()[i] = static_cast<uint8_t>(i >> 3);
    b.bus.write(0xDF09, 0xC0);
    b.bus.write(0xDF0A, 0x40);
    b.setRegisters(0xC000, 0x1FF00, 40);
    b.cpuWrite(0xDF01, 0xB2);
    b.run(6);
    ASSERT_TRUE(b.reu.isTransferActive());
}

// The C64's RAM is the computer's state, not the unit's: b takes a's as it is.
void expectSameRun(Bench& a, Bench& b)
{
    std::copy(a.ram.getCells(), a.ram.getCells() + 0x10000, b.ram.getCells());
    a.runToEnd();
    b.runToEnd();
    EXPECT_EQ(a.reu.getMemory(), b.reu.getMemory());
    for (int32_t i = 0; i <= 0xFFFF; ++i)
        ASSERT_EQ(a.ram.peek(i), b.ram.peek(i)) << i;
    for (int32_t r = 0; r < 16; ++r)
        EXPECT_EQ(a.reu.peek(0xDF00 + r), b.reu.peek(0xDF00 + r)) << r;
    EXPECT_EQ(a.irq, b.irq);
}

}  // namespace

TEST(REU1750, ConfigurationRoundTrip)
{
    Bench a;
    busyState(a);
    ConfigurationMap map;
    a.reu.saveConfiguration(map);
    std::string memorySize;
    ASSERT_TRUE(map.GetString("MemorySize", memorySize));
    EXPECT_EQ(memorySize, "131072");
    for (const char* key : {"Memory", "TransferActive", "Ready", "AddressMask", "TransferReuAddress",
                            "TransferComputerAddress", "TransferCount", "SwapByte", "Status", "Command",
                            "ComputerBase", "ReuBase", "TransferLen", "IrqMask", "Control", "Data", "Start", "End"})
        EXPECT_NE(map.Find(key), nullptr) << key;

    Bench b;
    b.irq = a.irq;
    EXPECT_TRUE(b.reu.loadConfiguration(map));
    ConfigurationMap again;
    b.reu.saveConfiguration(again);
    std::string text1, text2;
    map.Write(text1, 0);
    again.Write(text2, 0);
    EXPECT_EQ(text1, text2);
    expectSameRun(a, b);
}

// A length of 0 moves 65536 bytes: a snapshot saved in the transfer's first cycle
// holds that count, one above the length register's 16 bits, and loads as saved.
TEST(REU1750, ASnapshotAtTheStartOfA65536ByteTransferLoads)
{
    Bench a;
    a.setRegisters(0xC000, 0x100, 0);
    a.cpuWrite(0xDF01, 0x90);
    ASSERT_TRUE(a.reu.isTransferActive());
    ConfigurationMap map;
    a.reu.saveConfiguration(map);
    int32_t count = 0;
    ASSERT_TRUE(map.GetInt("TransferCount", count));
    EXPECT_EQ(count, 0x10000);

    ConfigurationFault fault;
    map.CheckReads(&fault);
    Bench b;
    b.irq = a.irq;
    EXPECT_TRUE(b.reu.loadConfiguration(map));
    map.CheckReads(nullptr);
    EXPECT_FALSE(fault.Found()) << fault.Text();
    expectSameRun(a, b);
}

TEST(REU1750, ConfigurationOfAnotherSizeIsNotLoaded)
{
    Bench a(256);
    a.reu.getMemory()[5] = 0x55;
    ConfigurationMap map;
    a.reu.saveConfiguration(map);
    Bench b(128);
    EXPECT_FALSE(b.reu.loadConfiguration(map));
    EXPECT_TRUE(hasLine(b, "E The current REU size[131072] doesn't match the size to be loaded[262144]"));
    EXPECT_EQ(b.reu.getMemory()[5], 0);
}

TEST(REU1750, LoadedAddressesAreCutToTheMemory)
{
    Bench b;
    ConfigurationMap map;
    b.reu.saveConfiguration(map);
    // Beyond their registers: not taken.
    map.SetInt("AddressMask", -1);
    map.SetInt("ReuBase", 0x7FFFFFF0);
    EXPECT_TRUE(b.reu.loadConfiguration(map));
    EXPECT_EQ(b.reu.getAddressMask(), 0x1FFFFu);
    EXPECT_EQ(b.reu.getReuBase(), 0u);
    // Within the counter's 19 bits, beyond the 128 KB: cut to the memory on access.
    map.SetInt("TransferReuAddress", 0x7FFFF);
    map.SetInt("ReuBase", 0x7FFF0);
    map.SetInt("TransferComputerAddress", 0x5678);
    map.SetInt("TransferCount", 3);
    map.SetBool("TransferActive", true);
    map.SetInt("Command", 0x90);
    EXPECT_TRUE(b.reu.loadConfiguration(map));
    EXPECT_EQ(b.reu.getAddressMask(), 0x1FFFFu);
    EXPECT_EQ(b.reu.getReuBase(), 0x7FFF0u);
    b.runToEnd();  // three bytes into the masked addresses, nothing out of bounds
    EXPECT_EQ(b.reu.getComputerBase(), 0x567Bu);
}

TEST(REU1750, RecordingChunkRoundTrip)
{
    Bench a;
    busyState(a);
    PlaybackRecorder recorder(nullptr);
    a.reu.saveState(recorder, 2);
    // "MEM" chunk of the 256 register cells, then "1750" of MemorySize + 65 bytes.
    const std::vector<uint8_t> bytes = streamBytes(recorder);
    const size_t memChunk = MemChunkBytes;
    ASSERT_EQ(bytes.size(), memChunk + 9 + 131072 + 65);
    EXPECT_EQ(std::string(bytes.begin() + memChunk, bytes.begin() + memChunk + 4), "1750");
    const uint32_t payload = bytes[memChunk + 5] | bytes[memChunk + 6] << 8 | bytes[memChunk + 7] << 16 |
                             uint32_t{bytes[memChunk + 8]} << 24;
    EXPECT_EQ(payload, 131072u + 65);
    EXPECT_EQ(bytes[memChunk + 9 + 8 + 131072], 0x03);  // TransferActive and Ready

    Bench b(512);  // the stored size wins
    b.irq = a.irq;
    ASSERT_TRUE(b.reu.restoreState(recorder, 2));
    EXPECT_EQ(b.reu.getMemorySize(), 131072);
    EXPECT_EQ(b.reu.getAddressMask(), 0x1FFFFu);
    expectSameRun(a, b);
}

TEST(REU1750, DamagedRecordingChangesNothing)
{
    Bench a;
    busyState(a);
    PlaybackRecorder saved(nullptr);
    a.reu.saveState(saved, 2);
    const std::vector<uint8_t> bytes = streamBytes(saved);

    // Cut inside the values.
    {
        PlaybackRecorder cut(nullptr);
        fillStream(cut, std::vector<uint8_t>(bytes.begin(), bytes.end() - 20));
        Bench b;
        EXPECT_FALSE(b.reu.restoreState(cut, 2));
        EXPECT_FALSE(b.reu.isTransferActive());
        EXPECT_EQ(b.reu.getMemorySize(), 131072);
    }
    // Another tag.
    {
        std::vector<uint8_t> other = bytes;
        other[MemChunkBytes] = 'X';
        PlaybackRecorder wrong(nullptr);
        fillStream(wrong, other);
        Bench b;
        EXPECT_FALSE(b.reu.restoreState(wrong, 2));
        EXPECT_TRUE(hasLine(b, "E restoreState(1750)"));
    }
}
