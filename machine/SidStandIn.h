// SidStandIn: a placeholder for the SID until the real chip joins the machine. It
// keeps the register image at $D400-$D7FF (64 registers repeated) and the test
// programs' result port: a write to $D7FF while the run-status word is in test mode
// stores the result there.
//
// NOT MODELLED: any sound; the oscillator and envelope read-backs ($D41B, $D41C) and
// the paddles ($D419, $D41A) read the last byte written.
#pragma once

#include <cstdint>

#include "core/NativeDevice.h"
#include "core/RunStatus.h"

class PlaybackRecorder;

class SidStandIn final : public NativeDevice {
public:
    static constexpr int32_t DeviceId = 16;
    static constexpr int32_t TestResultAddress = 0xD7FF;

    SidStandIn(SystemTrace* trace, PlaybackRecorder* recorder);

    // The word a test program's result goes to; null ignores results.
    void setRunStatus(RunStatusWord* word) { runStatus_ = word; }

    using NativeDevice::clock;
    void clock(uint64_t) override {}
    void setNTSC(bool) override {}
    void setSpeed(double) {}

    int32_t read(int32_t address) override { return cells_[(address - 0xD400) & 0x3F]; }
    int32_t peek(int32_t address) override { return read(address); }
    void write(int32_t address, int32_t value) override;
    void poke(int32_t address, int32_t value) override { write(address, value); }

private:
    RunStatusWord* runStatus_ = nullptr;
};
