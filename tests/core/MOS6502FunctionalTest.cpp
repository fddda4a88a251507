// Klaus Dormann's 6502 functional test: every documented opcode and addressing mode,
// decimal mode included, on a flat 64 KiB bus.
#include <gtest/gtest.h>

#include <fstream>

#include "MOS6502TestBus.h"
#include "TestSupport.h"

namespace {

// The image's success trap ("JMP *" at $3469) and its start address.
constexpr int32_t SuccessTrap = 0x3469;
constexpr int32_t StartAddress = 0x0400;

TEST(MOS6502Functional, ReachesTheSuccessTrap)
{
    ZARN_REQUIRE_SHARED(image, "testdata/cpu/6502_functional_test.bin");
    CpuHarness h;
    std::ifstream in(image, std::ios::binary);
    in.read(reinterpret_cast<char*>(h.bus.ram.data()), h.bus.ram.size());
    ASSERT_EQ(in.gcount(), 0x10000);
    h.bus.logging = false;
    h.cpu.init();
    h.cpu.ProgramCount = StartAddress;

    // A test that fails, and the final success, end in a jump to itself.
    constexpr uint64_t budget = 120'000'000;
    int32_t trap = -1;
    for (uint64_t cycle = 1; cycle <= budget; ++cycle) {
        h.cpu.clock(cycle);
        if (h.cpu.NextOpIndex == 0 && h.cpu.OpCode == 0x4C && h.cpu.ProgramCount == h.cpu.OpCodeProgramCount) {
            trap = h.cpu.ProgramCount;
            break;
        }
    }
    EXPECT_EQ(trap, SuccessTrap) << std::hex << "trapped at $" << trap;
}

}  // namespace
