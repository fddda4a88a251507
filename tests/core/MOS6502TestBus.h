// A flat 64 KiB bus for processor tests: every access is logged with its cycle.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/MOS6502.h"

struct BusAccess {
    uint64_t cycle;
    int32_t address;
    int32_t value;
    bool write;
    bool operator==(const BusAccess&) const = default;
};

class MOS6502TestBus final : public INativeMemory {
public:
    int32_t getStart() const override { return 0; }
    int32_t getEnd() const override { return 0xFFFF; }
    bool isWriteable(int32_t) const override { return true; }
    int32_t read(int32_t address) override
    {
        const int32_t v = ram[address & 0xFFFF];
        if (logging)
            log.push_back({cycle, address, v, false});
        return v;
    }
    int32_t readWord(int32_t address) override { return read(address) | (read(address + 1) << 8); }
    void write(int32_t address, int32_t value) override
    {
        if (logging)
            log.push_back({cycle, address & 0xFFFF, value, true});
        ram[address & 0xFFFF] = static_cast<uint8_t>(value);
    }
    int32_t peek(int32_t address) override { return ram[address & 0xFFFF]; }
    void poke(int32_t address, int32_t value) override { ram[address & 0xFFFF] = static_cast<uint8_t>(value); }
    SystemTrace* getTrace() const override { return nullptr; }

    void load(int32_t address, std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            ram[address++ & 0xFFFF] = b;
    }
    void setVector(int32_t vector, int32_t target)
    {
        ram[vector] = static_cast<uint8_t>(target);
        ram[vector + 1] = static_cast<uint8_t>(target >> 8);
    }

    std::array<uint8_t, 0x10000> ram{};
    std::vector<BusAccess> log;
    uint64_t cycle = 0;
    bool logging = true;
};

// A processor on a test bus, clocked cycle by cycle.
struct CpuHarness {
    MOS6502TestBus bus;
    MOS6502 cpu{nullptr, bus, nullptr};
    uint64_t cycle = 0;

    // Power-on with PC at start, then discard the vector reads.
    void start(int32_t pc)
    {
        bus.setVector(0xFFFC, pc);
        cpu.init();
        // As if a NOP had just ended: the first boundary polls the interrupt lines,
        // which it does not right after power-on's reset sequence.
        cpu.OpCode = 0xEA;
        bus.log.clear();
    }
    void clock()
    {
        ++cycle;
        bus.cycle = cycle;
        cpu.clock(cycle);
    }
    void run(int cycles)
    {
        for (int i = 0; i < cycles; ++i)
            clock();
    }
    // Runs until the next instruction boundary (at least one cycle); returns the cycles.
    int step()
    {
        int n = 0;
        do {
            clock();
            ++n;
        } while (cpu.NextOpIndex != 0 && n < 100);
        return n;
    }
};
