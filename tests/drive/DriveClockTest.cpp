// The 1541's own clock against the C64's, and the serial bus between the two.
//
// Expected values: the 1541 runs at 16 MHz / 16 = 1,000,000 Hz whatever the C64 runs
// at; a PAL C64 at 17,734,475 / 18 = 985,248.6 Hz, an NTSC one at 14,318,180 / 14 =
// 1,022,727.1 Hz. So 709,379 PAL machine cycles hold exactly 720,000 drive cycles
// (18,000,000 / 17,734,475 reduced) and 715,909 NTSC ones exactly 700,000
// (14,000,000 / 14,318,180), and any 1000 machine cycles hold 1014 or 1015 (PAL), 977
// or 978 (NTSC). The handshake: the 6526's port output and the bus's drivers delay
// a C64 write by about a microsecond, so a drive answers one machine cycle later than
// the bus cycles alone would let it. The real programs' two-bit transfer shows the
// bounds: after pulling ATN the C64 reads two bits every 8 cycles from its 14th (PAL)
// or 15th (NTSC) cycle on, while the drive, polling ATN every 7 of its cycles, puts
// them out every 8 drive cycles from the 6th after it saw ATN; on both standards that
// works at every phase only with a round trip between 0.67 and 1.21 microseconds.
#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DriveTestSupport.h"
#include "MechanicsTestSupport.h"
#include "core/Configuration.h"
#include "core/MOS6502.h"

using namespace zarn::test;

namespace {

// A drive without ROMs (its processor loops at $E000 and touches nothing) and the
// C64's side of its bus, clocked slot by slot from `cycle` on: in each machine cycle
// the C64 acts first, then the drive's slot runs.
struct ClockRig {
    ClockRig(bool ntsc, uint64_t first) : cycle(first)
    {
        rig.drive->isNTSC = ntsc;
        // Past the processor's reset sequence.
        for (int32_t i = 0; i < 20; ++i)
            slot();
    }
    void slot()
    {
        rig.drive->getTrace().cycle = cycle;
        rig.drive->clock(cycle++);
    }
    // Runs the drive's processor from `pc` (at its next instruction).
    void jump(int32_t pc)
    {
        MOS6502& cpu = *rig.drive->getCPU();
        while (cpu.NextOpIndex != 0)
            slot();
        cpu.ProgramCount = pc;
    }
    // The drive's view of ATN: VIA1 PB7 as its processor reads it (1: held low).
    bool driveSeesAtn() { return (rig.read(0x1800) & 0x80) != 0; }

    DriveRig rig{false};
    SerialBusPort port{rig.bus};
    uint64_t cycle;
};

// The first machine cycle from `from` on whose slot is odd (or, `odd` false, plain)
// and whose neighbours are as asked.
uint64_t FindSlot(bool ntsc, uint64_t from, bool odd, bool nextOdd)
{
    for (uint64_t c = from;; ++c)
        if (DiscDrive1541::OddSlot(c, ntsc) == odd && DiscDrive1541::OddSlot(c + 1, ntsc) == nextOdd)
            return c;
}

struct CountRow {
    const char* name;
    bool ntsc;
    uint64_t first;          // machine cycle of the first slot
    uint64_t machineCycles;  // counted over this many
    uint64_t driveCycles;    // exactly
    uint64_t perThousandLow, perThousandHigh;
};
void PrintTo(const CountRow& row, std::ostream* out) { *out << row.name; }

class DriveClockCount : public ::testing::TestWithParam<CountRow> {};

TEST_P(DriveClockCount, DriveCyclesKeepTheDrivesOwnMegahertz)
{
    const CountRow& row = GetParam();
    ClockRig r(row.ntsc, row.first);
    // VIA2 timer 2 counts every drive cycle; after zero it goes on from $FFFF.
    MOS6522& via2 = r.rig.drive->getVIA2();
    r.rig.write(0x1C08, 0xFF);
    r.rig.write(0x1C09, 0xFF);
    uint64_t counted = 0;
    uint64_t done = 0;
    while (done < row.machineCycles) {
        const uint64_t chunk = std::min<uint64_t>(1000, row.machineCycles - done);
        const uint16_t before = via2.getCounter2();
        for (uint64_t i = 0; i < chunk; ++i)
            r.slot();
        const uint64_t ran = static_cast<uint16_t>(before - via2.getCounter2());
        if (chunk == 1000) {
            ASSERT_GE(ran, row.perThousandLow) << "machine cycle " << r.cycle;
            ASSERT_LE(ran, row.perThousandHigh) << "machine cycle " << r.cycle;
        }
        counted += ran;
        done += chunk;
    }
    EXPECT_EQ(counted, row.driveCycles);
}

// A period from power-on and one deep into a long session (the slots are worked out
// from the machine cycle's number alone).
INSTANTIATE_TEST_SUITE_P(Standards, DriveClockCount,
                         ::testing::Values(CountRow{"Pal", false, 1, 709379, 720000, 1014, 1015},
                                           CountRow{"PalLateInASession", false, 1000000000017ull, 709379, 720000,
                                                    1014, 1015},
                                           CountRow{"Ntsc", true, 1, 715909, 700000, 977, 978},
                                           CountRow{"NtscLateInASession", true, 1000000000017ull, 715909, 700000,
                                                    977, 978}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LatencyRow {
    const char* name;
    bool ntsc;
    bool writeSlotOdd;  // the slot of the C64's write
    bool nextSlotOdd;   // the slot after it, where the write arrives
    bool c64Reads;      // the C64 reads the bus in the next cycle (before the slot)
};
void PrintTo(const LatencyRow& row, std::ostream* out) { *out << row.name; }

class DriveClockLatency : public ::testing::TestWithParam<LatencyRow> {};

// The C64 pulls ATN in machine cycle w: the drive's slot of w still sees it high,
// the slot of w + 1 low, whether an odd slot (two drive cycles at PAL, none at NTSC)
// falls there or not. The C64 reading in w + 1 finds DATA low already: the drive's
// ATN acknowledge gate answers ATN without its processor.
TEST_P(DriveClockLatency, AC64WriteReachesTheDriveInTheNextSlot)
{
    const LatencyRow& row = GetParam();
    const uint64_t w = FindSlot(row.ntsc, 100, row.writeSlotOdd, row.nextSlotOdd);
    ClockRig r(row.ntsc, w - 30);
    while (r.cycle < w)
        r.slot();
    r.port.writeCPULines(SerialBus::CPU_ATN_OUT, w);
    EXPECT_FALSE(r.driveSeesAtn());
    r.slot();
    EXPECT_FALSE(r.driveSeesAtn()) << "the slot of the write";
    if (row.c64Reads) {
        EXPECT_EQ(r.port.getDataLevel(), 0) << "the gate's answer in the next cycle";
    }
    r.slot();
    EXPECT_TRUE(r.driveSeesAtn()) << "the slot after the write";
    EXPECT_EQ(r.port.getDataLevel(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Slots, DriveClockLatency,
    ::testing::Values(LatencyRow{"PalPlain", false, false, false, false},
                      LatencyRow{"PalPlainC64Reads", false, false, false, true},
                      LatencyRow{"PalBeforeTwoDriveCycles", false, false, true, false},
                      LatencyRow{"PalInTwoDriveCycles", false, true, false, true},
                      LatencyRow{"NtscPlain", true, false, false, false},
                      LatencyRow{"NtscPlainC64Reads", true, false, false, true},
                      LatencyRow{"NtscBeforeASkippedSlot", true, false, true, false},
                      LatencyRow{"NtscBeforeASkippedSlotC64Reads", true, false, true, true},
                      LatencyRow{"NtscInASkippedSlot", true, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The drive's side of the two-bit transfer: ready (CLOCK and DATA low), wait for ATN,
// then the four pairs of $10-$13 on CLOCK (bit 3) and DATA (bit 1), 8 cycles apart
// from the 6th cycle after the BIT that saw ATN; and again.
const uint8_t TransferProgram[] = {
    0xA9, 0x0A,        // $0300 LDA #$0A
    0x8D, 0x00, 0x18,  // $0302 STA $1800
    0xA6, 0x10,        // $0305 LDX $10
    0x2C, 0x00, 0x18,  // $0307 BIT $1800
    0x10, 0xFB,        // $030A BPL $0307
    0x8E, 0x00, 0x18,  // $030C STX $1800
    0xAD, 0x11, 0x00,  // $030F LDA $0011
    0x8D, 0x00, 0x18,  // $0312 STA $1800
    0xAD, 0x12, 0x00,  // $0315 LDA $0012
    0x8D, 0x00, 0x18,  // $0318 STA $1800
    0xAD, 0x13, 0x00,  // $031B LDA $0013
    0x8D, 0x00, 0x18,  // $031E STA $1800
    0x4C, 0x00, 0x03,  // $0321 JMP $0300
};
const uint8_t Pairs[4] = {0x02, 0x08, 0x0A, 0x00};

class DriveClockTransfer : public ::testing::TestWithParam<bool> {};

// The C64 pulls ATN in cycle w and lets it go in w + 8 (PAL) or w + 9 (NTSC: its
// code takes a cycle more there), and reads from w + 14 (w + 15) on every 8 cycles.
// Transfers 101 machine cycles apart meet every phase of the drive's polling loop
// and of the odd slots; each must bring the four pairs in order.
TEST_P(DriveClockTransfer, TwoBitTransferHoldsAtEveryPhase)
{
    const bool ntsc = GetParam();
    const uint64_t release = ntsc ? 9 : 8;
    const uint64_t firstRead = ntsc ? 15 : 14;
    ClockRig r(ntsc, 1000);
    for (size_t i = 0; i < sizeof TransferProgram; ++i)
        r.rig.poke(0x0300 + static_cast<int32_t>(i), TransferProgram[i]);
    for (int32_t i = 0; i < 4; ++i)
        r.rig.poke(0x10 + i, Pairs[i]);
    r.jump(0x0300);
    int32_t broken = 0;
    for (int32_t transfer = 0; transfer < 500; ++transfer) {
        const uint64_t w = r.cycle + 60;
        while (r.cycle < w)
            r.slot();
        int32_t wrong = 0;
        for (uint64_t t = 0; t < firstRead + 25; ++t, r.slot()) {
            if (t == 0)
                r.port.writeCPULines(SerialBus::CPU_ATN_OUT, r.cycle);
            if (t == release)
                r.port.writeCPULines(0, r.cycle);
            if (t >= firstRead && (t - firstRead) % 8 == 0) {
                const uint8_t pair = Pairs[(t - firstRead) / 8];
                const uint8_t clock = r.port.getClockLevel();
                const uint8_t data = r.port.getDataLevel();
                wrong += (clock != ((pair & 0x08) ? 0 : 1) || data != ((pair & 0x02) ? 0 : 1)) ? 1 : 0;
            }
        }
        broken += wrong != 0 ? 1 : 0;
    }
    EXPECT_EQ(broken, 0) << "of 500 transfers";
}

INSTANTIATE_TEST_SUITE_P(Standards, DriveClockTransfer, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Ntsc" : "Pal"); });

}  // namespace

namespace {

// The drive on its own (nothing on the bus) does the same thing at the same drive
// cycle wherever the odd slots fall: here VIA2 timer 1 interrupts a loop every 300
// drive cycles at NTSC, where a skipped slot also skips a cycle number of the
// processor. Each start one machine cycle later moves the skipped slots by one
// against the program; the drive cycles (VIA2 timer 2) at which the handler's INC
// lands must not move.
TEST(DriveClockInterrupt, InterruptsComeAtTheSameDriveCycleWhereverSlotsAreSkipped)
{
    const uint8_t handler[] = {0xE6, 0x80, 0xAD, 0x04, 0x1C, 0x40};  // $0000 INC $80; LDA $1C04; RTI
    const uint8_t loop[] = {0x58, 0xE8, 0x4C, 0x01, 0x03};           // $0300 CLI; INX; JMP $0301
    std::vector<uint16_t> first;
    for (uint64_t start = 5000; start < 5045; ++start) {
        ClockRig r(true, start);
        r.jump(0x0300);
        for (size_t i = 0; i < sizeof handler; ++i)
            r.rig.poke(static_cast<int32_t>(i), handler[i]);
        for (size_t i = 0; i < sizeof loop; ++i)
            r.rig.poke(0x0300 + static_cast<int32_t>(i), loop[i]);
        r.rig.poke(0x80, 0);
        r.rig.write(0x1C08, 0x00);  // timer 2 counts the drive cycles: 1 - counter
        r.rig.write(0x1C09, 0x00);
        r.rig.write(0x1C0B, 0x40);  // timer 1 free-running, its flag to the IRQ
        r.rig.write(0x1C0E, 0xC0);
        r.rig.write(0x1C06, 298 & 0xFF);
        r.rig.write(0x1C05, 298 >> 8);
        MOS6522& via2 = r.rig.drive->getVIA2();
        std::vector<uint16_t> entries;
        uint8_t count = 0;
        while (entries.size() < 12) {
            r.slot();
            if (r.rig.ram(0x80) != count) {
                count = r.rig.ram(0x80);
                entries.push_back(static_cast<uint16_t>(1 - via2.getCounter2()));
            }
            ASSERT_LT(static_cast<uint16_t>(1 - via2.getCounter2()), 6000)
                << "no interrupts from machine cycle " << start;
        }
        if (first.empty())
            first = entries;
        EXPECT_EQ(entries, first) << "from machine cycle " << start;
    }
}

// Byte ready pulls the 6502's SO pin. The data sheet: SO is sampled on the trailing
// edge of phi1, and the flag it sets is seen from the next cycle on; a drive cycle's
// 16 mechanics steps span its phi1 (the first 8) and phi2. So V shows 0.5 to 1.5
// cycles after the byte-ready edge, and a BVC whose operand cycle (where it tests V)
// is the first one after that exits. A copy-protection check measures this on real
// drives: a SYNC mark that begins a few bit cells after a byte must be seen, or not,
// by a poll a fixed number of cycles after the BVC that caught the byte, at every
// phase of the byte against the drive's clock and of the BVC loop.
struct SoRow {
    const char* name;
    uint8_t density;   // of the track and the drive's bit rate
    uint8_t lastByte;  // the byte before the SYNC: its trailing 1 bits count into the mark
    int32_t pollAfter;  // cycles from the BVC's operand cycle to the read of $1C00
    bool seen;
};
void PrintTo(const SoRow& row, std::ostream* out) { *out << row.name; }

// A track: `shift` bits of gap more or less (they move the bytes' phase against the
// drive cycle by a bit cell, 52-64 steps), a SYNC, ten $55, the byte, a SYNC, gap.
std::vector<uint8_t> SoTrack(uint8_t lastByte, int32_t shift)
{
    std::string bits;
    for (int32_t i = 0; i < 400 + shift; ++i)
        bits += (i & 1) ? '1' : '0';
    bits += std::string(40, '1');
    auto add = [&](uint8_t byte) {
        for (int32_t b = 7; b >= 0; --b)
            bits += ((byte >> b) & 1) ? '1' : '0';
    };
    for (int32_t i = 0; i < 10; ++i)
        add(0x55);
    add(lastByte);
    bits += std::string(40, '1');
    while (bits.size() < 8 * 1000)
        bits += (bits.size() & 1) ? '1' : '0';
    bits.resize(8 * 1000);
    std::vector<uint8_t> track(1000, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1')
            track[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return track;
}

// The drive on the track, reading at its density, with the poll program at $0300.
struct SoRig : ClockRig {
    SoRig(bool ntsc, const SoRow& row, int32_t shift) : ClockRig(ntsc, 1000)
    {
        rig.insert(zarn::test::MakeG64(70, {{0, SoTrack(row.lastByte, shift), row.density, {}}}), "so.g64");
        rig.write(0x1C0C, 0xEE);  // read mode, byte ready on
        rig.write(0x1C00, 0x04 | (row.density << 5));  // motor on
        rig.drive->getMechanics().setCurrentTrack(0);
        // $0300 CLV; BVC *; (pad); LDX $1C00; STX $80; INC $81; JMP *
        std::vector<uint8_t> code = {0xB8, 0x50, 0xFE};
        int32_t pad = row.pollAfter - 4;
        if (pad & 1) {
            code.insert(code.end(), {0xA5, 0x00});  // LDA $00: 3 cycles
            pad -= 3;
        }
        code.insert(code.end(), static_cast<size_t>(pad / 2), 0xEA);
        code.insert(code.end(), {0xAE, 0x00, 0x1C, 0x86, 0x80, 0xE6, 0x81});
        const int32_t end = 0x0300 + static_cast<int32_t>(code.size());
        code.insert(code.end(), {0x4C, static_cast<uint8_t>(end & 0xFF), static_cast<uint8_t>(end >> 8)});
        for (size_t i = 0; i < code.size(); ++i)
            rig.poke(0x0300 + static_cast<int32_t>(i), code[i]);
        rig.poke(0x81, 0);
        // Meanwhile NOPs: the program can start at any cycle.
        for (int32_t a = 0x0400; a < 0x0700; ++a)
            rig.poke(a, 0xEA);
        rig.poke(0x0700, 0x4C);
        rig.poke(0x0701, 0x00);
        rig.poke(0x0702, 0x04);
        jump(0x0400);
    }
};

class DriveSoSampling : public ::testing::TestWithParam<SoRow> {};

TEST_P(DriveSoSampling, ASyncAfterAByteIsSeenByAPollTimedFromTheBvc)
{
    const SoRow& row = GetParam();
    for (const bool ntsc : {false, true}) {
        for (int32_t shift = 0; shift < 4; ++shift) {
            // The slot of the byte's byte ready, found on a drive of its own (the
            // run is the same on each).
            uint64_t ready = 0;
            {
                SoRig r(ntsc, row, shift);
                for (int32_t i = 0; i < 5000 && ready == 0; ++i) {
                    r.slot();
                    if ((r.rig.read(0x1C0D) & 0x02) != 0 && r.rig.read(0x1C01) == row.lastByte)
                        ready = r.cycle - 1;
                }
                ASSERT_NE(ready, 0u) << "the byte never came";
            }
            // The program starts 8 to 13 cycles before it: every phase of the BVC loop.
            for (uint64_t lead = 8; lead <= 13; ++lead) {
                SoRig r(ntsc, row, shift);
                while (r.cycle < ready - lead)
                    r.slot();
                r.jump(0x0300);
                while (r.rig.ram(0x81) == 0 && r.cycle < ready + 200)
                    r.slot();
                ASSERT_NE(r.rig.ram(0x81), 0) << "the BVC never exited";
                EXPECT_EQ((r.rig.ram(0x80) & 0x80) == 0, row.seen)
                    << (ntsc ? "NTSC" : "PAL") << ", gap shifted by " << shift << " bits, started " << lead
                    << " cycles before byte ready";
            }
        }
    }
}

// The byte's last 1 bits and the SYNC's first make ten: the mark begins 6 bit cells
// after $AF's byte ready (19.5, 21, 22.5, 24 cycles by density), 8 after $2B's (26).
// Each poll is the earliest that sees the $AF mark at every phase when V shows 0.5
// to 1.5 cycles after the edge; half a cycle earlier misses it at some phase.
INSTANTIATE_TEST_SUITE_P(Zones, DriveSoSampling,
                         ::testing::Values(SoRow{"Density3", 3, 0xAF, 18, true},
                                           SoRow{"Density2", 2, 0xAF, 20, true},
                                           SoRow{"Density1", 1, 0xAF, 21, true},
                                           SoRow{"Density0", 0, 0xAF, 23, true},
                                           SoRow{"Density3MarkTwoCellsLater", 3, 0x2B, 18, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A snapshot taken after the byte-ready edge but before V shows keeps the edge: the
// drive it is loaded into sets V in the same cycle as the one it was taken from.
TEST(DriveSoSampling, AnEdgeNotYetSampledIsSavedWithTheDrive)
{
    const SoRow row{"Density3", 3, 0xAF, 18, true};
    uint64_t ready = 0;
    {
        SoRig r(false, row, 0);
        for (int32_t i = 0; i < 5000 && ready == 0; ++i) {
            r.slot();
            if ((r.rig.read(0x1C0D) & 0x02) != 0 && r.rig.read(0x1C01) == row.lastByte)
                ready = r.cycle - 1;
        }
        ASSERT_NE(ready, 0u);
    }
    // The processor waits in CLV / BVC * while the byte comes.
    auto firstV = [&](SoRig& r) {
        for (int32_t i = 0; i < 4; ++i) {
            if (r.rig.drive->getCPU()->FlagV)
                return r.cycle;
            r.slot();
        }
        return uint64_t{0};
    };
    SoRig a(false, row, 0);
    SoRig b(false, row, 0);
    while (a.cycle < ready - 20)
        a.slot();
    a.jump(0x0300);
    while (a.cycle <= ready)
        a.slot();
    ASSERT_FALSE(a.rig.drive->getCPU()->FlagV) << "V shows a cycle after the edge at the earliest";
    ConfigurationMap map("Drive8");
    a.rig.drive->saveConfiguration(map);
    b.rig.drive->loadConfiguration(map);
    b.cycle = a.cycle;
    const uint64_t expected = firstV(a);
    ASSERT_NE(expected, 0u);
    EXPECT_EQ(firstV(b), expected);
}

// A byte ready in the cycle that stops the motor (or the one before) still sets V
// when the drive runs in batches: the cycles after it see the motor still but SO
// pulled. The program stops the motor at every phase of the bytes (each turn moves
// the track a cycle less than a byte on) and counts the V flags it finds; a drive
// run in batches of random length must count, and be, as the one clocked slot by slot.
TEST(DriveSoSampling, AByteReadyAsTheMotorStopsSetsVInBatchesToo)
{
    const auto setUp = [](ClockRig& r) {
        r.rig.insert(zarn::test::MakeG64(70, {{0, SoTrack(0xAF, 0), 3, {}}}), "so.g64");
        r.rig.write(0x1C0C, 0xEE);  // read mode, byte ready on
        r.rig.write(0x1C00, 0x64);  // motor on, density 3
        r.rig.drive->getMechanics().setCurrentTrack(0);
        // $0300 STA $1C00 (on); 9 NOP; LDY $00; STX $1C00 (off); BVC +3; INC $80; CLV; JMP $0300
        std::vector<uint8_t> code = {0x8D, 0x00, 0x1C};
        code.insert(code.end(), 9, 0xEA);
        code.insert(code.end(), {0xA4, 0x00, 0x8E, 0x00, 0x1C, 0x50, 0x03, 0xE6, 0x80, 0xB8, 0x4C, 0x00, 0x03});
        for (size_t i = 0; i < code.size(); ++i)
            r.rig.poke(0x0300 + static_cast<int32_t>(i), code[i]);
        r.rig.poke(0x80, 0);
        r.jump(0x0300);
        MOS6502& cpu = *r.rig.drive->getCPU();
        cpu.RegA = 0x64;
        cpu.RegX = 0x60;
    };
    ClockRig stepped(false, 1000);
    ClockRig batched(false, 1000);
    setUp(stepped);
    setUp(batched);
    ASSERT_EQ(stepped.cycle, batched.cycle);
    uint32_t seed = 12345;
    bool counted = false;
    while (stepped.cycle < 60000) {
        seed = seed * 1103515245u + 12345u;
        const uint64_t end = stepped.cycle + 1 + (seed >> 16) % 40;
        while (stepped.cycle < end)
            stepped.slot();
        batched.rig.drive->clockRunInBatch(batched.cycle, end);
        batched.rig.drive->endBatch();
        batched.cycle = end;
        const MOS6502& a = *stepped.rig.drive->getCPU();
        const MOS6502& b = *batched.rig.drive->getCPU();
        ASSERT_EQ(b.ProgramCount, a.ProgramCount) << "cycle " << end;
        ASSERT_EQ(b.FlagV, a.FlagV) << "cycle " << end;
        ASSERT_EQ(batched.rig.ram(0x80), stepped.rig.ram(0x80)) << "cycle " << end;
        counted = counted || stepped.rig.ram(0x80) != 0;
    }
    EXPECT_TRUE(counted) << "the program never saw V set";
}

// A stretch run right after the conditions went finds the processor's copy still set
// by the last cycle; the processor must see them gone all the same, also in a stretch
// too short to hold an odd slot (whose cycles store the copy).
TEST(DriveClockConditions, AStretchRightAfterTheConditionsWentSeesThemGone)
{
    for (const uint64_t length : {1u, 2u, 40u}) {
        SCOPED_TRACE(length);
        ClockRig r(false, 1000);
        const uint64_t start = FindSlot(false, r.cycle + 2, false, false);
        SystemTrace& trace = r.rig.drive->getTrace();
        TraceCondition never;
        never.variable = TraceVarCpuC;
        never.op = TraceOpEqual;
        never.value = 1;
        ASSERT_TRUE(trace.AddCondition(SystemMaskDrive8, 1, {never}, TraceActionInfo, "", false, true, true));
        while (r.cycle < start)
            r.slot();
        ASSERT_TRUE(r.rig.drive->getCPU()->conditionsActive);
        trace.RemoveCondition(1);
        r.rig.drive->clockRunInBatch(r.cycle, r.cycle + length);
        r.rig.drive->endBatch();
        EXPECT_FALSE(r.rig.drive->getCPU()->conditionsActive);
    }
}

}  // namespace
