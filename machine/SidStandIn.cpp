/*
 * Keeps the bytes written to the register image and passes a test program's result to the
 * run-status word.
 */
#include "machine/SidStandIn.h"

SidStandIn::SidStandIn(SystemTrace* trace, PlaybackRecorder*) : NativeDevice("SID", 0xD400, 0xD7FF, DeviceId, trace) {}

void SidStandIn::write(int32_t address, int32_t value)
{
    if (address == TestResultAddress && runStatus_ &&
        (runStatus_->load(std::memory_order_relaxed) & RunStatusTestMode))
        runStatus_->store(RunStatusTestMode | RunStatusTestResult | (value & RunStatusResultMask),
                          std::memory_order_relaxed);
    // Runs for the result port too: $D7FF lands in cell $3F.
    cells_[(address - 0xD400) & 0x3F] = value & 0xFF;
}
