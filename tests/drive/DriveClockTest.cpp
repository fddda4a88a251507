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
    if (row.c64Reads)
        EXPECT_EQ(r.port.getDataLevel(), 0) << "the gate's answer in the next cycle";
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

}  // namespace
