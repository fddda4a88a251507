/*
 * Constructs the blank memory as a NativeMemory spanning $0000 to $FFFF.
 */
#include "core/BlankMemory.h"

BlankMemory::BlankMemory(SystemTrace* trace) : NativeMemory(true, "Blank", 0x0000, 0xFFFF, nullptr, 0, trace) {}
