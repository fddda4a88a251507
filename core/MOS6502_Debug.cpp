// MOS6502: the debugging hooks. Nothing here runs unless the system's trace context has
// tracing, conditions, the pause gate or the debug grid in use.
#include "core/MOS6502.h"

#include <cstdarg>

#include "core/MOS6502Steps.h"

// TEMPORARY SEAM: SystemTrace has not landed; until it does a processor with a trace
// context behaves as one without.
bool MOS6502::debugHooksWanted() const { return false; }

void MOS6502::beginInstructionHooks() {}

void MOS6502::fetchHooks() {}

void MOS6502::pauseGate() {}

void MOS6502::feedConditions(int32_t, int32_t) {}

void MOS6502::feedStepConditions(uint8_t, int32_t) {}

void MOS6502::traceInterruptStart() {}

void MOS6502::traceInterruptDone() {}

void MOS6502::traceLine(char, const char*, ...) {}

void MOS6502::traceStartFailure(bool) {}

const char* MOS6502::memoryNameAt(int32_t, bool) { return nullptr; }
