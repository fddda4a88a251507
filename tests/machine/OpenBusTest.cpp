// What the processor reads where nothing drives the data bus: the byte the VIC-II
// fetched in the first half of the same cycle, which the lines still hold.
//
// The expected bytes follow the 6569 and 6567R8 cycle charts (Christian Bauer, "The
// MOS 6567/6569 video controller", 3.6.3 and 3.7): sprite pointer (p) and data (s)
// slots, five refreshes of $3F00 + REF (REF $FF at line 0, one down per refresh),
// g-accesses in cycles 16-55 (character or bitmap data in display state, $3FFF or with
// ECM $39FF in idle state), and idle accesses of $3FFF. A sprite's s-access without DMA
// is an idle access; with DMA the processor is stopped and reads nothing.
#include <gtest/gtest.h>

#include <string>

#include "VicHarness.h"
#include "core/BankSlot.h"
#include "core/NativeDataBus.h"
#include "machine/OpenBusView.h"

namespace {

using zarn::test::VicHarness;

struct OpenBusCase {
    const char* name;
    bool ntsc;
    uint8_t d011;
    uint8_t d015;  // sprites enabled (their Y puts the line inside them)
    int32_t line;
};

// One phase-1 access of the chart.
struct Access {
    char kind;       // 'p', 's', 'r', 'g', 'i'
    int32_t number;  // the sprite, or the refresh of the line (0-4)
};

Access ChartAccess(bool ntsc, int32_t cycle)
{
    if (cycle >= 11 && cycle <= 15)
        return {'r', cycle - 11};
    if (cycle >= 16 && cycle <= 55)
        return {'g', 0};
    if (!ntsc) {
        if (cycle <= 10)
            return {cycle % 2 ? 'p' : 's', 3 + (cycle - 1) / 2};
        if (cycle >= 58)
            return {cycle % 2 ? 's' : 'p', (cycle - 58) / 2};
        return {'i', 0};
    }
    // 6567R8: sprite 0's pointer in cycle 59, sprite 3's in cycle 65 and its data
    // into cycle 1, sprite 7's data in cycle 9.
    if (cycle == 65)
        return {'p', 3};
    if (cycle == 1)
        return {'s', 3};
    if (cycle <= 9)
        return {cycle % 2 ? 's' : 'p', 4 + (cycle - 2) / 2};
    if (cycle >= 59)
        return {cycle % 2 ? 'p' : 's', (cycle - 59) / 2};
    return {'i', 0};
}

class OpenBus : public ::testing::TestWithParam<OpenBusCase> {};

TEST_P(OpenBus, ReadsTheVicsFirstPhaseFetch)
{
    const OpenBusCase& c = GetParam();
    VicHarness h(c.ntsc);
    // Every address of the bank a byte of its own kind, the idle addresses marked.
    for (int32_t a = 0; a < 0x4000; ++a)
        h.ram.poke(a, (a * 37 + (a >> 7) * 11 + 5) & 0xFF);
    h.ram.poke(0x3FFF, 0xA5);
    h.ram.poke(0x39FF, 0x5A);
    NativeDataBus vicBus(&h.trace);
    BankSlot slot(&h.ram, &h.ram);
    vicBus.map(0x0000, 0xFFFF, &slot);
    OpenBusView openBus(*h.vic, vicBus);

    h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
    h.cycle([&] {
        h.vic->write(0xD011, c.d011);
        h.vic->write(0xD016, 0x08);
        h.vic->write(0xD018, 0x18);  // matrix $0400, characters / bitmap $2000
        h.vic->write(0xD015, c.d015);
        for (int32_t n = 0; n < 8; ++n)
            h.vic->write(0xD001 + 2 * n, c.line - 5);
    });
    h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
    h.runTo(c.line, 1);

    const int32_t yScroll = c.d011 & 7;
    const int32_t firstBadLine = 0x30 + yScroll;
    const bool display = c.line >= firstBadLine && c.line < firstBadLine + 200;  // 25 rows
    const bool ecm = (c.d011 & 0x40) != 0;
    const bool bitmap = (c.d011 & 0x20) != 0;
    const int32_t row = (c.line - firstBadLine) / 8;
    const int32_t rc = (c.line - firstBadLine) % 8;

    int32_t checked = 0;
    for (int32_t cycle = 1; cycle <= h.cyclesPerLine(); ++cycle) {
        int32_t got = -1;
        h.cycle([&] {
            if (!h.vic->isBA())  // a stopped processor reads nothing
                got = openBus.lastVicByte();
        });
        if (got < 0)
            continue;
        const Access access = ChartAccess(c.ntsc, cycle);
        int32_t address = 0x3FFF;
        switch (access.kind) {
        case 'p': address = 0x07F8 + access.number; break;
        case 'r': address = 0x3F00 | ((0xFF - 5 * c.line - access.number) & 0xFF); break;
        case 'g':
            if (!display) {
                address = ecm ? 0x39FF : 0x3FFF;
            } else {
                const int32_t vc = row * 40 + cycle - 16;
                const int32_t code = h.ram.peek(0x0400 + vc);
                address = bitmap ? 0x2000 + vc * 8 + rc : 0x2000 + (ecm ? code & 0x3F : code) * 8 + rc;
                if (bitmap && ecm)
                    address &= 0x39FF;
            }
            break;
        default: break;  // idle access; so is a sprite's data slot without DMA
        }
        EXPECT_EQ(got, h.ram.peek(address)) << "cycle " << cycle << " " << access.kind << access.number << " $"
                                            << std::hex << address;
        ++checked;
    }
    EXPECT_GT(checked, 40);
}

// Line $34 is the second line of the first text row (YSCROLL 3), $14 is above the
// display window, $34 with YSCROLL 7 an idle line inside it. With YSCROLL 3 the last
// row runs from $F3 to $FA: $F9 is in it, $FC idle below it.
INSTANTIATE_TEST_SUITE_P(
    Cycles, OpenBus,
    ::testing::Values(OpenBusCase{"PalText", false, 0x1B, 0x00, 0x34}, OpenBusCase{"PalBitmap", false, 0x3B, 0x00, 0x34},
                      OpenBusCase{"PalEcmText", false, 0x5B, 0x00, 0x34},
                      OpenBusCase{"PalEcmBitmap", false, 0x7B, 0x00, 0x34},
                      OpenBusCase{"PalIdleAbove", false, 0x1B, 0x00, 0x14},
                      OpenBusCase{"PalIdleAboveEcm", false, 0x5B, 0x00, 0x14},
                      OpenBusCase{"PalIdleInWindow", false, 0x1F, 0x00, 0x34},
                      OpenBusCase{"PalIdleInWindowEcm", false, 0x5F, 0x00, 0x34},
                      OpenBusCase{"PalSprites0And4", false, 0x1B, 0x11, 0x34},
                      OpenBusCase{"PalSprites2And7", false, 0x1B, 0x84, 0x9A},
                      OpenBusCase{"NtscText", true, 0x1B, 0x00, 0x34}, OpenBusCase{"NtscBitmap", true, 0x3B, 0x00, 0x34},
                      OpenBusCase{"PalEcmLastRowPastF7", false, 0x5B, 0x00, 0xF9},
                      OpenBusCase{"PalIdleBelowEcm", false, 0x5B, 0x00, 0xFC},
                      OpenBusCase{"NtscEcmText", true, 0x5B, 0x00, 0x34},
                      OpenBusCase{"NtscEcmBitmap", true, 0x7B, 0x00, 0x34},
                      OpenBusCase{"NtscEcmLastRowPastF7", true, 0x5B, 0x00, 0xF9},
                      OpenBusCase{"NtscIdleBelowEcm", true, 0x5B, 0x00, 0xFC},
                      OpenBusCase{"NtscIdleAboveEcm", true, 0x5B, 0x00, 0x14},
                      OpenBusCase{"NtscIdleInWindow", true, 0x1F, 0x00, 0x34},
                      OpenBusCase{"NtscSprites0And4", true, 0x1B, 0x11, 0x34},
                      OpenBusCase{"NtscSprites2And7", true, 0x1B, 0x84, 0x9A}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
