// The expansion unit in the C64's IO2 slot: DMA holds the processor, $FF00 writes
// reach the unit, the interrupt goes to the processor.
#include <gtest/gtest.h>

#include "ComputerTestSupport.h"
#include "core/Configuration.h"
#include "core/PlaybackRecorder.h"
#include "REU1750TestSupport.h"
#include "machine/REU1750.h"

using namespace zarn::test;

namespace {

struct Rig {
    Rig()
        : c64(makeComputer()),
          reu(128, c64->getDataBus(), &c64->getTrace(), c64.get(), c64->getCPU())
    {
        reu.setPortRam(&c64->getRAM());
        c64->getIO2().setDevice(&reu, REU1750::ClassName, &reu);
    }
    ~Rig() { c64->getIO2().setDevice(nullptr); }
    void run(int32_t cycles)
    {
        for (int32_t i = 0; i < cycles; ++i)
            c64->clock(cycle++);
    }
    // Past the start-up, to the first cycle of an instruction.
    void runToInstructionStart()
    {
        run(100);
        while (c64->getCPU()->NextOpIndex != 0)
            run(1);
    }
    void setRegisters(int32_t c64Address, int32_t reuAddress, int32_t length)
    {
        zarn::test::setReuRegisters(*c64->getDataBus(), c64Address, reuAddress, length);
    }

    std::unique_ptr<Computer> c64;
    REU1750 reu;
    uint64_t cycle = 0;
};

}  // namespace

TEST(REU1750Computer, DmaHoldsTheProcessorWhileItCopies)
{
    Rig rig;
    rig.run(100);
    for (int32_t i = 0; i < 64; ++i)
        rig.c64->getRAM().poke(0xC000 + i, i ^ 0x5A);
    rig.setRegisters(0xC000, 0x100, 64);
    rig.c64->getDataBus()->write(0xDF01, 0x90);
    EXPECT_TRUE(rig.c64->isIoDMA());
    EXPECT_FALSE(rig.c64->getCPU()->Ready);
    rig.run(64);
    EXPECT_TRUE(rig.c64->isIoDMA());
    rig.run(1);
    EXPECT_FALSE(rig.c64->isIoDMA());
    EXPECT_TRUE(rig.c64->getCPU()->Ready);
    for (int32_t i = 0; i < 64; ++i)
        ASSERT_EQ(rig.reu.getMemory()[0x100 + static_cast<size_t>(i)], (i ^ 0x5A)) << i;
    EXPECT_EQ(rig.c64->getDataBus()->read(0xDF00), 0x50);
}

TEST(REU1750Computer, AWriteOfFF00StartsADelayedTransfer)
{
    Rig rig;
    rig.setRegisters(0x0400, 0, 16);
    rig.c64->getDataBus()->write(0xDF01, 0x80);
    rig.run(10);
    EXPECT_FALSE(rig.reu.isTransferActive());
    // The Kernal is mapped at $E000: the write goes to the RAM below and on to IO2.
    rig.c64->getDataBus()->write(0xFF00, 0);
    EXPECT_TRUE(rig.reu.isTransferActive());
    EXPECT_TRUE(rig.c64->isIoDMA());
    rig.run(17);
    EXPECT_FALSE(rig.reu.isTransferActive());
}

TEST(REU1750Computer, EndOfBlockInterruptReachesTheProcessor)
{
    Rig rig;
    NativeDataBus& bus = *rig.c64->getDataBus();
    bus.write(0xDF09, 0xC0);
    rig.setRegisters(0xC000, 0, 4);
    bus.write(0xDF01, 0x90);
    rig.run(5);
    EXPECT_EQ(bus.peek(0xDF00), 0xD0);
    EXPECT_NE(rig.c64->getCPU()->TriggerIRQ & 8, 0);
    bus.read(0xDF00);
    EXPECT_EQ(rig.c64->getCPU()->TriggerIRQ & 8, 0);
}

// The IO2 slot saves the unit as "class REU1750" with its own keys and blocks, and
// loads them into a unit of the same class.
TEST(REU1750Computer, SlotStateRoundTrip)
{
    Rig a;
    for (int32_t i = 0; i < 32; ++i)
        a.c64->getRAM().poke(0xC000 + i, 0x80 + i);
    a.setRegisters(0xC000, 0x1F000, 32);
    a.c64->getDataBus()->write(0xDF01, 0x90);
    a.run(10);  // halfway

    ConfigurationMap map;
    a.c64->getIO2().saveConfiguration(map);
    std::string type;
    ASSERT_TRUE(map.GetString("IODeviceType", type));
    EXPECT_EQ(type, "class REU1750");
    ASSERT_NE(map.FindMap("IODevice"), nullptr);
    Rig b;
    EXPECT_TRUE(b.c64->getIO2().loadConfiguration(map));
    EXPECT_TRUE(b.reu.isTransferActive());

    PlaybackRecorder recorder(nullptr);
    a.c64->getIO2().saveState(recorder, 2);
    recorder.SetReadOffset(0);
    Rig c;
    ASSERT_TRUE(c.c64->getIO2().restoreState(recorder, 2));

    a.run(30);
    for (Rig* other : {&b, &c}) {
        for (int32_t i = 0; i < 32; ++i)
            other->c64->getRAM().poke(0xC000 + i, 0x80 + i);
        other->run(30);
        EXPECT_EQ(other->reu.getMemory(), a.reu.getMemory());
        EXPECT_EQ(other->reu.getReuBase(), a.reu.getReuBase());
    }
}

// A read-modify-write of $FF00 starts the transfer with its first (unchanged) write. The
// unit's DMA takes the bus in the next cycle, which is the instruction's second write:
// the processor runs that cycle with its lines off the bus, so the changed value is lost.
TEST(REU1750Computer, TheSecondWriteOfAnFF00TriggerIsLostUnderTheDma)
{
    Rig rig;
    NativeDataBus& bus = *rig.c64->getDataBus();
    MOS6502& cpu = *rig.c64->getCPU();
    rig.runToInstructionStart();
    const int32_t rom = bus.read(0xFF00);  // the Kernal is mapped
    rig.c64->getRAM().poke(0xFF00, rom ^ 0x55);
    rig.c64->getRAM().poke(0xC100, 0x10);
    for (int32_t i = 0; i < 4; ++i)
        rig.c64->getRAM().poke(0xC000 + i, 0xA0 + i);
    // INC $FF00; INC $C100; JMP *
    const uint8_t program[] = {0xEE, 0x00, 0xFF, 0xEE, 0x00, 0xC1, 0x4C, 0x06, 0xC2};
    for (size_t i = 0; i < sizeof program; ++i)
        rig.c64->getRAM().poke(0xC200 + static_cast<int32_t>(i), program[i]);
    rig.setRegisters(0xC000, 0x40, 4);
    bus.write(0xDF01, 0x80);  // C64 to REU, started by a write of $FF00
    cpu.ProgramCount = 0xC200;
    rig.run(40);
    EXPECT_FALSE(rig.reu.isTransferActive());
    EXPECT_EQ(rig.c64->getRAM().peek(0xFF00), rom) << "only the unchanged first write lands";
    EXPECT_EQ(rig.c64->getRAM().peek(0xC100), 0x11) << "the processor goes on after the transfer";
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(rig.reu.getMemory()[0x40 + static_cast<size_t>(i)], 0xA0 + i) << i;
}

// A DMA write reaches the VIC-II in the processor's phase of its cycle, as a processor
// write does: a border colour written by the unit in the cycle after a processor's
// write shows exactly one cycle (8 pixels) after that write's colour would.
TEST(REU1750Computer, ADmaWriteReachesTheVicInTheProcessorsPhase)
{
    const auto firstBorderPixel = [](bool dma) {
        Rig rig;
        NativeDataBus& bus = *rig.c64->getDataBus();
        MOS6502& cpu = *rig.c64->getCPU();
        rig.runToInstructionStart();
        rig.reu.getMemory()[0] = 3;
        rig.setRegisters(0xD020, 0, 1);
        // Wait for line $20 (border only), ten NOPs, then the store: LDA #v; STA $D020 or $DF01 (to
        // the C64 at once); JMP *.
        std::vector<uint8_t> program = {0xA9, 0x20, 0xCD, 0x12, 0xD0, 0xD0, 0xFB};
        program.insert(program.end(), 10, 0xEA);
        const uint8_t store[] = {0xA9, static_cast<uint8_t>(dma ? 0x91 : 0x03), 0x8D, static_cast<uint8_t>(dma ? 0x01 : 0x20),
                                 static_cast<uint8_t>(dma ? 0xDF : 0xD0)};
        program.insert(program.end(), store, store + 5);
        const int32_t loop = 0xC200 + static_cast<int32_t>(program.size());
        program.insert(program.end(), {0x4C, static_cast<uint8_t>(loop & 0xFF), static_cast<uint8_t>(loop >> 8)});
        for (size_t i = 0; i < program.size(); ++i)
            rig.c64->getRAM().poke(0xC200 + static_cast<int32_t>(i), program[i]);
        cpu.ProgramCount = 0xC200;
        while ((bus.peek(0xD020) & 0x0F) != 3 && rig.cycle < 100000)
            rig.run(1);
        while (bus.peek(0xD012) != 0x22 && rig.cycle < 100000)
            rig.run(1);
        const uint8_t* row = rig.c64->getVIC()->getCurrentFrame() + 0x20 * VIC2::FrameStride;
        // The row's first and last few columns are drawn at the next line's start.
        for (int32_t x = 8; x < 496; ++x)
            if (row[x] == 3)
                return x;
        return -1;
    };
    const int32_t processor = firstBorderPixel(false);
    ASSERT_GE(processor, 0);
    EXPECT_EQ(firstBorderPixel(true), processor + 8);
}

// The unit's DMA sees the memory map the PLA makes of the processor port's lines, as a
// processor access would: ROM where it is mapped (a write goes to the RAM below), the
// I/O chips where they are mapped, RAM everywhere else. Address $0000/$0001 is RAM:
// the port answers only the processor's own accesses. One byte per row, both ways.
TEST(REU1750Computer, DmaSeesTheMemoryMapOfTheProcessorPort)
{
    enum Sees { Ram, Basic, Kernal, Chars, Io };
    // What $A000, $D000 and $E000 show for the port's LORAM/HIRAM/CHAREN lines (value & 7).
    const Sees map[8][3] = {
        {Ram, Ram, Ram},       {Ram, Chars, Ram},       {Ram, Chars, Kernal}, {Basic, Chars, Kernal},
        {Ram, Ram, Ram},       {Ram, Io, Ram},          {Ram, Io, Kernal},    {Basic, Io, Kernal},
    };
    const struct {
        int32_t address;
        int32_t range;  // index into `map`, -1: RAM whatever the port holds
    } places[] = {{0x0000, -1}, {0x0001, -1}, {0x8005, -1}, {0xA005, 0}, {0xBFFE, 0}, {0xD020, 1}, {0xE005, 2}, {0xFFF5, 2}};
    for (int32_t port = 0x30; port <= 0x37; ++port) {
        for (const auto& place : places) {
            for (const bool toC64 : {false, true}) {
                SCOPED_TRACE(testing::Message() << "$01=" << std::hex << port << " at $" << place.address
                                                << (toC64 ? " REU to C64" : " C64 to REU"));
                const Sees sees = place.range < 0 ? Ram : map[port & 7][place.range];
                Rig rig;
                NativeDataBus& bus = *rig.c64->getDataBus();
                rig.run(100);
                bus.write(0xD020, 0x06);
                const int32_t ramByte = 0x3C;
                rig.reu.getMemory()[0x10] = 0x5C;
                // Programmed with I/O in view, started by a write of $FF00 after the switch.
                rig.setRegisters(place.address, 0x10, 1);
                bus.write(0xDF01, toC64 ? 0x81 : 0x80);
                bus.write(0x0000, 0x2F);
                bus.write(0x0001, port);
                // After the port writes: they leave the VIC-II's byte in the RAM below.
                rig.c64->getRAM().poke(place.address, ramByte);
                bus.write(0xFF00, 0);
                rig.run(3);
                ASSERT_FALSE(rig.reu.isTransferActive());
                const int32_t low = place.address & 0x0F;
                if (!toC64) {
                    const int32_t expected[] = {ramByte, 0xA0 | low, 0xE0 | low, 0xC0 | low, 0xF6};
                    EXPECT_EQ(rig.reu.getMemory()[0x10], expected[sees]);
                } else if (sees == Io) {
                    EXPECT_EQ(bus.peek(0xD020) & 0x0F, 0x0C);
                    EXPECT_EQ(rig.c64->getRAM().peek(place.address), ramByte);
                } else {
                    EXPECT_EQ(rig.c64->getRAM().peek(place.address), 0x5C);
                    if (place.address == 0x0001) {
                        EXPECT_EQ(bus.read(0x0001) & 0x07, port & 0x07) << "the port keeps its value";
                    }
                }
            }
        }
    }
}

// Every transfer type started at every cycle of a line that is a bad line, has sprite
// 0's DMA, or neither, on PAL and NTSC, watched cycle by cycle against the VIC-II's bus
// requests. The 8726's rules as documented: it holds the processor off (DMA) from the
// start to the end; it uses the bus only while AEC is high, which the VIC-II keeps for
// the first three cycles with BA low, so no byte moves from the fourth; it waits for
// BA high and moves one byte (half a swap pair) a cycle as soon as the bus is free again
// (at the latest in the second cycle with BA high); every byte arrives once; and a
// verify, which reads the C64 as a transfer to the REU does, takes as long as one.
TEST(REU1750Computer, TransfersMeetBadLinesAndSpriteDmaAtEveryStartCycle)
{
    enum Scene { Neither, BadLine, Sprite };
    constexpr int32_t Line = 0x63;  // a bad line with Y-scroll 3
    constexpr int32_t Length = 70;
    constexpr int32_t C64 = 0x4000, ReuAt = 0x1000;
    for (const bool ntsc : {false, true}) {
        const int32_t cyclesPerLine = ntsc ? 65 : 63;
        for (const Scene scene : {Neither, BadLine, Sprite}) {
            std::vector<int32_t> readCycles(static_cast<size_t>(cyclesPerLine), -1);  // ToReu: cycles taken
            for (const uint8_t type : {0, 1, 2, 3}) {
                for (int32_t start = 0; start < cyclesPerLine; ++start) {
                    SCOPED_TRACE(testing::Message() << (ntsc ? "NTSC" : "PAL") << ", scene " << scene << ", type "
                                                    << int{type} << ", start cycle " << start);
                    Rig rig;
                    NativeDataBus& bus = *rig.c64->getDataBus();
                    rig.c64->setNTSC(ntsc);
                    rig.run(100);
                    bus.write(0xD011, scene == BadLine ? 0x1B : 0x0B);
                    bus.write(0xD015, scene == Sprite ? 0x01 : 0x00);
                    bus.write(0xD001, Line - 5);
                    // C64 bytes 1.., REU bytes $81..: every arrival shows.
                    for (int32_t i = 0; i < Length; ++i) {
                        rig.c64->getRAM().poke(C64 + i, type == 1 ? 0 : 1 + i);
                        rig.reu.getMemory()[static_cast<size_t>(ReuAt + i)] =
                            static_cast<uint8_t>(type == 0 ? 0 : type == 3 ? 1 + i : 0x81 + i);
                    }
                    rig.setRegisters(C64, ReuAt, Length);
                    VIC2& vic = *rig.c64->getVIC();
                    // To the cycle before the start write, two frames on.
                    while (vic.timing().Rasterline != Line - 1)
                        rig.run(1);
                    while (vic.timing().Rasterline != Line || vic.timing().RasterCycle / 2 != start)
                        rig.run(1);
                    const auto arrived = [&] {
                        int32_t reads = 0, writes = 0;
                        for (int32_t i = 0; i < Length; ++i) {
                            const size_t r = static_cast<size_t>(ReuAt + i);
                            if (type != 1 && type != 3 && rig.reu.getMemory()[r] == 1 + i)
                                ++reads;
                            if ((type == 1 || type == 2) && rig.c64->getRAM().peek(C64 + i) == 0x81 + i)
                                ++writes;
                        }
                        return std::pair{reads, writes};
                    };
                    bus.write(0xDF01, 0x90 | type);
                    int32_t baLow = 0, baHigh = 0, cycles = 0;
                    auto before = arrived();
                    while (rig.reu.isTransferActive() && cycles < 1000) {
                        ASSERT_FALSE(rig.c64->getCPU()->Ready) << "cycle " << cycles;
                        rig.run(1);
                        ++cycles;
                        baLow = vic.isBA() ? baLow + 1 : 0;
                        baHigh = vic.isBA() ? 0 : baHigh + 1;
                        const auto now = arrived();
                        const int32_t moved = (now.first - before.first) + (now.second - before.second);
                        if (type != 3) {
                            EXPECT_LE(moved, 1) << "cycle " << cycles;
                            if (baLow >= 4) {
                                EXPECT_LE(moved, 0) << "cycle " << cycles << ": the bus is the VIC's";
                            }
                            if (baHigh >= 2 && cycles >= 2 && rig.reu.isTransferActive()) {
                                EXPECT_NE(now, before) << "cycle " << cycles << ": the bus was free";
                            }
                        }
                        before = now;
                    }
                    EXPECT_FALSE(rig.reu.isTransferActive());
                    const auto end = arrived();
                    if (type == 0 || type == 2) {
                        EXPECT_EQ(end.first, Length);
                    }
                    if (type == 1 || type == 2) {
                        EXPECT_EQ(end.second, Length);
                    }
                    if (type == 0)
                        readCycles[static_cast<size_t>(start)] = cycles;
                    if (type == 3) {
                        EXPECT_EQ(cycles, readCycles[static_cast<size_t>(start)]);
                        EXPECT_EQ(bus.read(0xDF00) & 0x60, 0x40) << "equal: end of block, no verify error";
                    }
                }
            }
        }
    }
}

// The C64's RESET line reaches the 8726 (soft and hard reset, each twice): a running
// transfer stops and lets the processor go, a pending interrupt is released, and the
// registers read the 8726's reset values (STATUS the size bit, COMMAND $10, addresses
// 0, length $FFFF, IRQ MASK and ADDRESS CONTROL clear). The base registers go with
// them: one byte written after the reset loads a counter whose other byte is 0. The
// unit's memory keeps its bytes.
TEST(REU1750Computer, TheResetLineClearsTheRegistersButNotTheMemory)
{
    const struct {
        int32_t address;
        int32_t value;
    } resetValues[] = {
        {0xDF01, 0x10}, {0xDF02, 0x00}, {0xDF03, 0x00}, {0xDF04, 0x00}, {0xDF05, 0x00}, {0xDF06, 0xF8},
        {0xDF07, 0xFF}, {0xDF08, 0xFF}, {0xDF09, 0x1F}, {0xDF0A, 0x3F}, {0xDF00, 0x10},
    };
    for (const bool hard : {false, true}) {
        Rig rig;
        NativeDataBus& bus = *rig.c64->getDataBus();
        rig.run(100);
        for (int32_t round = 0; round < 2; ++round) {
            SCOPED_TRACE(testing::Message() << (hard ? "hard" : "soft") << " reset, round " << round);
            for (size_t i = 0; i < 0x40; ++i)
                rig.reu.getMemory()[0x1000 + i] = static_cast<uint8_t>(0xA0 + i + round);
            // A short transfer ends with its interrupt pending, then a long one runs.
            bus.write(0xDF09, 0xE0);
            rig.setRegisters(0xC000, 0x2000, 4);
            bus.write(0xDF01, 0x90);
            rig.run(6);
            ASSERT_NE(rig.c64->getCPU()->TriggerIRQ & 8, 0);
            bus.write(0xDF0A, 0xC0);
            rig.setRegisters(0x1234, 0x35678, 0x4321);
            bus.write(0xDF01, 0xB1);  // REU to C64, autoload, no trigger
            rig.run(3);
            ASSERT_TRUE(rig.reu.isTransferActive());
            ASSERT_TRUE(rig.c64->isIoDMA());

            rig.c64->requestReset(hard);
            rig.run(1);
            EXPECT_FALSE(rig.reu.isTransferActive());
            EXPECT_FALSE(rig.c64->isIoDMA());
            EXPECT_EQ(rig.c64->getCPU()->TriggerIRQ & 8, 0);
            for (const auto& r : resetValues)
                EXPECT_EQ(bus.read(r.address), r.value) << std::hex << r.address;
            for (size_t i = 0; i < 0x40; ++i)
                ASSERT_EQ(rig.reu.getMemory()[0x1000 + i], static_cast<uint8_t>(0xA0 + i + round)) << i;
            bus.write(0xDF02, 0x34);
            bus.write(0xDF07, 0x10);
            EXPECT_EQ(rig.reu.getComputerBase(), 0x0034u);
            EXPECT_EQ(rig.reu.getTransferLen(), 0xFF10u);
            // Nothing starts at $FF00 until a command asks for it.
            bus.write(0xFF00, 0);
            EXPECT_FALSE(rig.reu.isTransferActive());
            // Autoload reloads the bank as well, from its base register, which the
            // reset cleared with the others: the next transfer stays in bank 0.
            bus.write(0xDF04, 0x78);
            bus.write(0xDF05, 0x56);
            bus.write(0xDF07, 1);
            bus.write(0xDF08, 0);
            bus.write(0xDF01, 0xB0);  // C64 to REU, autoload, no trigger
            rig.run(8);
            ASSERT_FALSE(rig.reu.isTransferActive());
            EXPECT_EQ(rig.reu.getReuBase(), 0x005678u);
        }
    }
}
