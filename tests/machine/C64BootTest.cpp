// The whole machine with the genuine ROMs: power on to the BASIC prompt, type a line.
#include <gtest/gtest.h>

#include <string>

#include "ComputerTestSupport.h"

namespace {

// Screen codes of the upper-case character set back to text.
std::string screenRow(Computer& c64, int32_t row)
{
    std::string text;
    for (int32_t column = 0; column < 40; ++column) {
        const int32_t code = c64.getRAM().peek(0x0400 + row * 40 + column) & 0x7F;
        if (code >= 1 && code <= 26)
            text += static_cast<char>('A' + code - 1);
        else if (code >= 32 && code <= 63)
            text += static_cast<char>(code);
        else if (code == 0)
            text += '@';
        else
            text += '?';
    }
    return text;
}

int32_t findRow(Computer& c64, const std::string& text, int32_t from = 0)
{
    for (int32_t row = from; row < 25; ++row)
        if (screenRow(c64, row).find(text) != std::string::npos)
            return row;
    return -1;
}

// Runs until `done` or the cycle limit; returns the cycle reached.
template <typename Done>
uint64_t runUntil(Computer& c64, uint64_t& cycle, uint64_t limit, Done done)
{
    const uint64_t end = cycle + limit;
    while (cycle < end) {
        for (int i = 0; i < 10000; ++i)
            c64.clock(cycle++);
        if (done())
            break;
    }
    return cycle;
}

class C64Boot : public ::testing::TestWithParam<bool> {};

TEST_P(C64Boot, ReachesReadyAndPrintsASum)
{
    ZARN_REQUIRE_ROMS(roms);
    auto c64 = zarn::test::makeRealComputer(roms, zarn::test::scratchDir());
    c64->setNTSC(GetParam());
    c64->reset(true);

    uint64_t cycle = 0;
    int32_t bytesFree = -1;
    int32_t ready = -1;
    runUntil(*c64, cycle, 3000000, [&] {
        bytesFree = findRow(*c64, "38911 BASIC BYTES FREE");
        ready = bytesFree < 0 ? -1 : findRow(*c64, "READY.", bytesFree + 1);
        return ready >= 0;
    });
    ASSERT_GE(bytesFree, 0) << screenRow(*c64, 1);
    ASSERT_GE(ready, 0) << "no READY. under the bytes-free line after " << cycle << " cycles";
    EXPECT_EQ(screenRow(*c64, ready).substr(0, 6), "READY.");
    EXPECT_EQ(c64->getRAM().peek(0x02A6), GetParam() ? 0 : 1);  // the Kernal's own PAL/NTSC test agrees

    c64->typeText("PRINT 2+2\n");
    int32_t answer = -1;
    runUntil(*c64, cycle, 2000000, [&] {
        const int32_t typed = findRow(*c64, "PRINT 2+2", ready + 1);
        answer = typed < 0 ? -1 : findRow(*c64, " 4 ", typed + 1);
        return answer >= 0 && findRow(*c64, "READY.", answer + 1) >= 0;
    });
    ASSERT_GE(answer, 0) << screenRow(*c64, ready + 1) << "\n" << screenRow(*c64, ready + 2);
    EXPECT_EQ(screenRow(*c64, answer).substr(0, 3), " 4 ");
    EXPECT_EQ(findRow(*c64, "READY.", answer + 1), answer + 2);  // after an empty row, as on the real machine
}

INSTANTIATE_TEST_SUITE_P(PalAndNtsc, C64Boot, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "NTSC" : "PAL"; });

}  // namespace
