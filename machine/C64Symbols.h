// Names the debugging tools show for C64 addresses: comments on BASIC and Kernal
// routine entry points (printed when the "CPU" module traces an instruction fetch
// there), symbols for the monitor, and labels of CPU-bus entries that the bus's
// memory trace lines carry.
#pragma once

class Computer;
class SystemTrace;

// Operation comments of BASIC and Kernal routines; touches only the trace context.
void AddRomRoutineComments(SystemTrace& trace);
// The C64's predefined symbols and the labels of zero-page and system locations on
// the CPU bus (which must be filled already).
void AddSystemSymbols(Computer& computer);
