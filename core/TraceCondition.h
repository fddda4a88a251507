// One condition of a breakpoint entry: a named variable, an operator and a value.
// Conditions of an entry are ANDed over time through their met latches.
#pragma once

#include <cstdint>
#include <string>

// Condition variables, by id. The names (GetConditionVariableName) are what the
// monitor and the breakpoint files use.
enum TraceVariable : int32_t {
    TraceVarNone = 0,
    TraceVarCpuA = 1,
    TraceVarCpuC = 2,  // machine cycle
    TraceVarCpuX = 3,
    TraceVarCpuY = 4,
    TraceVarCpuSP = 5,
    TraceVarCpuPC = 6,
    TraceVarCpuIRQ = 7,
    TraceVarCpuFlagV = 8,
    TraceVarCpuFlagI = 9,
    TraceVarCpuFlagN = 10,
    TraceVarCpuFlagZ = 11,
    TraceVarCpuFlagC = 12,
    TraceVarCpuFlagD = 13,
    TraceVarCpuMRD = 14,  // byte read, extra value its address
    TraceVarCpuMWD = 15,  // byte written, extra value its address
    TraceVarCpuMRA = 16,  // address read, extra value the byte
    TraceVarCpuMWA = 17,  // address written, extra value the byte
    TraceVarVicRL = 18,
    TraceVarVicIRQ = 19,
    TraceVarCia1TA = 20,
    TraceVarCia1TB = 21,
    TraceVarCia2TA = 22,
    TraceVarCia2TB = 23,
    TraceVarCia1IrqTA = 24,
    TraceVarCia1IrqTB = 25,
    TraceVarCia2IrqTA = 26,
    TraceVarCia2IrqTB = 27,
    TraceVar1541Track = 28,
    TraceVar1541Sync = 29,
    TraceVar1541Write = 30,
    TraceVarCount = 31,
};

enum TraceOperator : int32_t {
    TraceOpEqual = 1,
    TraceOpNotEqual = 2,
    TraceOpLess = 3,
    TraceOpGreater = 4,
    TraceOpLessOrEqual = 5,
    TraceOpGreaterOrEqual = 6,
    TraceOpAnd = 7,
    TraceOpNand = 8,
    TraceOpMod = 9,
    TraceOpNmod = 10,
};

struct TraceCondition {
    int32_t variable = TraceVarNone;
    int32_t op = 0;
    int64_t value = 0;
    bool resetAtEveryInstruction = false;  // memory-access variables: met only within one instruction
    bool met = false;

    // True when x satisfies the operator against the value. MOD and NMOD by 0 (and
    // the one overflowing division) are never met.
    bool evaluate(int64_t x) const;
    // False for an operator the evaluation does not know and for MOD/NMOD by 0:
    // such a condition is refused when an entry is added.
    bool isValid() const;
};

// The variable's id for a name (compared upper-cased) when it is available for the
// systems of the mask (bit 0 the C64, bits 1 and 2 the drives), else 0.
// resetAtEveryInstruction is set for the memory-access variables.
int32_t GetConditionVariableId(const std::string& name, uint32_t systemMask, bool& resetAtEveryInstruction);
const char* GetConditionVariableName(int32_t id);
const char* GetConditionOperatorName(int32_t code);
