// A VIC-II alone on a flat 64 KB memory: the RAM doubles as the VIC's bus view, colour
// RAM is its own memory, and the harness records the IRQ line and BA as the VIC drives
// them, stamped with the raster position at which they changed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/IDeviceCallback.h"
#include "core/IInterruptLines.h"
#include "core/MOS6502.h"
#include "core/NativeMemory.h"
#include "core/SystemTrace.h"
#include "machine/VIC2.h"

namespace zarn::test {

struct LineEvent {
    int32_t line;   // raster line of the cycle (counted from reset, so line 0 starts in cycle 1)
    int32_t cycle;  // machine cycle 1..63/65 within the line
    int32_t half;   // 0 first half (VIC phase), 1 second half
    bool level;
};

class VicHarness final : public IInterruptLines, public IDeviceCallback {
public:
    SystemTrace trace{nullptr, "C64"};  // first: the memories draw their power-on pattern from it

    explicit VicHarness(bool ntsc = false)
        : ram(true, "RAM", 0x0000, 0xFFFF, nullptr, 0, &trace),
          color(true, "Color", 0xD800, 0xDBFF, nullptr, 0, &trace),
          vic(std::make_unique<VIC2>("VIC2", &trace))
    {
        trace.SetConsoleOutput(nullptr);
        wire(*vic);
        vic->setNTSC(ntsc);
        clearMemory();
    }

    // Wires a VIC (the harness's own or a second one) to the harness's memories.
    void wire(VIC2& chip)
    {
        chip.setInterruptLines(this);
        chip.setDeviceCallback(this);
        chip.attachBus(&ram, &ram, &color, nullptr);
        chip.setProgramCounter(&pc);
        chip.setProcessor(&cpu);
    }

    void clearMemory()
    {
        for (int32_t a = 0; a <= 0xFFFF; ++a)
            ram.poke(a, 0);
        for (int32_t a = 0xD800; a <= 0xDBFF; ++a)
            color.poke(a, 0);
    }

    int32_t cyclesPerLine() const { return vic->timing().RasterHalfCyclesPerLine / 2; }
    int32_t linesPerFrame() const { return vic->timing().yResolution; }
    int64_t cyclesPerFrame() const { return int64_t{cyclesPerLine()} * linesPerFrame(); }

    // One machine cycle: the VIC's phase, the processor's (the action), the second half.
    void cycle(const std::function<void()>& cpu = nullptr)
    {
        const int64_t inFrame = cycles % cyclesPerFrame();
        position = {static_cast<int32_t>(inFrame / cyclesPerLine()), static_cast<int32_t>(inFrame % cyclesPerLine()) + 1,
                    0, false};
        vic->clock();
        position.half = 1;
        if (cpu)
            cpu();
        vic->clock();
        ++cycles;
    }

    void run(int64_t n)
    {
        for (int64_t i = 0; i < n; ++i)
            cycle();
    }

    // Runs until the next cycle to execute is `cycleInLine` (1-based) of `line` in the
    // frame after the one running (or the first frame after reset while no frame ended).
    void runTo(int32_t line, int32_t cycleInLine)
    {
        const int64_t perFrame = int64_t{cyclesPerLine()} * linesPerFrame();
        const int64_t target = int64_t{line} * cyclesPerLine() + (cycleInLine - 1);
        const int64_t frameStart = cycles - cycles % perFrame;
        int64_t goal = frameStart + target;
        if (goal < cycles)
            goal += perFrame;
        run(goal - cycles);
    }

    // The raster line as the processor reads it now.
    int32_t currentLine() { return vic->peek(0xD012) | ((vic->peek(0xD011) & 0x80) << 1); }

    void writeAt(int32_t line, int32_t cycleInLine, int32_t address, int32_t value)
    {
        runTo(line, cycleInLine);
        cycle([&] { vic->write(address, value); });
    }

    // Idle state all frame: DEN off through line $30 (no bad line), on again with
    // `d011` before the border opens in line 51.
    void skipBadLines(int32_t d011)
    {
        writeAt(47, 60, 0xD011, d011 & ~0x10);
        writeAt(49, 10, 0xD011, d011);
    }

    // Writes `address` in every cycle of the line, one line a cycle from `firstLine`,
    // `linesPerFrame` lines a frame: b in the first line, then a, b, ... alternating
    // (a also at the end of the line before). After each frame, check(frame, k, cycle)
    // for its lines (line firstLine + k written in `cycle`). idleD011 >= 0 keeps the
    // frames in idle state with that $D011.
    template <typename Check>
    void writeInEveryCycle(int32_t firstLine, int32_t linesPerFrame, int32_t address, int32_t a, int32_t b,
                           int32_t idleD011, Check check)
    {
        const int32_t cycles = cyclesPerLine();
        for (int32_t base = 0; base < cycles; base += linesPerFrame) {
            if (idleD011 >= 0)
                skipBadLines(idleD011);
            writeAt(firstLine - 1, cycles, address, a);
            const int32_t count = std::min(linesPerFrame, cycles - base);
            for (int32_t k = 0; k < count; ++k)
                writeAt(firstLine + k, base + k + 1, address, k % 2 ? a : b);
            runTo(firstLine + linesPerFrame + 2, 1);
            const uint8_t* frame = vic->getCurrentFrame();
            for (int32_t k = 0; k < count; ++k)
                check(frame, k, base + k + 1);
        }
    }

    // IInterruptLines
    void setIRQ(uint32_t source, const char*) override
    {
        irqSource |= source;
        irqEvents.push_back({position.line, position.cycle, position.half, true});
    }
    void clearIRQ(uint32_t source, const char*) override
    {
        irqSource &= ~source;
        irqEvents.push_back({position.line, position.cycle, position.half, false});
    }
    void setNMI(uint32_t, const char*) override {}
    void clearNMI(uint32_t, const char*) override {}

    // IDeviceCallback
    void onOutputChanged(NativeDevice*, const char* name, int32_t pin, uint32_t value, uint32_t mask) override
    {
        if (pin == PinVicBA && mask == 1 && std::string(name) == "BA")
            baEvents.push_back({position.line, position.cycle, position.half, value != 0});
    }
    bool onReadInput(NativeDevice*, int32_t, int32_t, uint32_t&, uint32_t&) override { return false; }

    NativeMemory ram;
    NativeMemory color;
    std::unique_ptr<VIC2> vic;
    int32_t pc = 0;
    // A processor that never runs: its DataBus is the last data-bus byte the VIC sees.
    MOS6502 cpu{nullptr, ram, nullptr};
    int64_t cycles = 0;  // machine cycles since reset
    uint32_t irqSource = 0;
    LineEvent position{};
    std::vector<LineEvent> irqEvents;
    std::vector<LineEvent> baEvents;
};

}  // namespace zarn::test
