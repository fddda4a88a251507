// A stand-in for the SID as the MIDI-to-SID player sees it: 32 register images that
// peek shows, and the writes in their order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "core/INativeMemory.h"

namespace zarn::test {

class SidImage final : public INativeMemory {
public:
    int32_t getStart() const override { return 0xD400; }
    int32_t getEnd() const override { return 0xD7FF; }
    bool isWriteable(int32_t) const override { return true; }
    int32_t read(int32_t address) override { return peek(address); }
    int32_t readWord(int32_t address) override { return peek(address) | peek(address + 1) << 8; }
    void write(int32_t address, int32_t value) override
    {
        EXPECT_GE(value, 0);
        EXPECT_LE(value, 255);
        reg[(address - 0xD400) & 0x1F] = static_cast<uint8_t>(value);
        writes.push_back({(address - 0xD400) & 0x1F, value});
    }
    int32_t peek(int32_t address) override { return reg[(address - 0xD400) & 0x1F]; }
    void poke(int32_t address, int32_t value) override { write(address, value); }
    SystemTrace* getTrace() const override { return nullptr; }

    uint16_t frequency(int32_t voice) const { return static_cast<uint16_t>(reg[7 * voice] | reg[7 * voice + 1] << 8); }

    uint8_t reg[32] = {};
    std::vector<std::pair<int32_t, int32_t>> writes;  // (register, value)
};

}  // namespace zarn::test
