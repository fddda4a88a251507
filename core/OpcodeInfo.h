// OpcodeInfo: what one 6502 opcode is. The processor builds its cycle sequences from
// the mode and operation columns, and the trace texts, the debugger panel, the
// assembler and the disassembler read the text columns, so all of them agree.
#pragma once

#include <cstdint>

// How the operand is addressed (the bus pattern of the cycles before the operation).
enum class AddressMode : uint8_t {
    Implied,
    Accumulator,
    Immediate,
    ZeroPage,
    ZeroPageX,
    ZeroPageY,
    Absolute,
    AbsoluteX,
    AbsoluteY,
    IndirectX,  // (zp,X)
    IndirectY,  // (zp),Y
    Indirect,   // JMP (abs)
    Relative,   // branches
};

// The operation, named by its mnemonic; undocumented ones use the common names
// (SLO, RLA, SRE, RRA, SAX, LAX, DCP, ISB, ANC, ASR, ARR, ANE, LXA, SBX, SHA, SHS,
// SHY, SHX, LAS, KIL).
enum class Operation : uint8_t {
    ADC, ANC, AND, ANE, ARR, ASL, ASR, BCC, BCS, BEQ, BIT, BMI, BNE, BPL, BRK, BVC,
    BVS, CLC, CLD, CLI, CLV, CMP, CPX, CPY, DCP, DEC, DEX, DEY, EOR, INC, INX, INY,
    ISB, JMP, JSR, KIL, LAS, LAX, LDA, LDX, LDY, LSR, LXA, NOP, ORA, PHA, PHP, PLA,
    PLP, RLA, ROL, ROR, RRA, RTI, RTS, SAX, SBC, SBX, SEC, SED, SEI, SHA, SHS, SHX,
    SHY, SLO, SRE, STA, STX, STY, TAX, TAY, TSX, TXA, TXS, TYA,
};

// What the last cycles of an addressed operation do on the bus.
enum class BusPattern : uint8_t {
    Read,    // reads the operand (loads, arithmetic, compares, reading NOPs)
    Write,   // writes without reading (stores)
    Modify,  // reads, writes the old value back, writes the result
    Other,   // implied, stack, jumps, branches
};

// Operand kinds of the assembler and disassembler.
enum OperandKind : int32_t {
    OperandNone = 0,
    OperandImmediate = 1,
    OperandBranchTarget = 2,
    OperandJumpTarget = 3,
    OperandIndirectPointer = 4,
    OperandSubroutine = 5,
    OperandZeroPage = 6,
    OperandAbsolute = 7,
};

struct OpcodeInfo {
    // Assembler template: "%1" is the first operand byte, "%2" the second, each shown
    // as two hex digits without a dollar sign ("LDA %2%1,X"). Not a printf format.
    const char* mnemonic;
    // Description with the placeholders of MOS6502::expandDescription; an asterisk
    // after the name marks an undocumented instruction. Not a printf format.
    const char* description;
    int32_t cycles;        // without page-crossing and branch-taken extra cycles
    int32_t length;        // bytes, 1..3
    int32_t undocumented;  // 1 for the undocumented opcodes (KIL counts as documented)
    int32_t operandKind;   // OperandKind
    AddressMode mode;
    Operation operation;
};

constexpr BusPattern busPatternOf(Operation op)
{
    switch (op) {
    case Operation::ADC: case Operation::AND: case Operation::BIT: case Operation::CMP:
    case Operation::CPX: case Operation::CPY: case Operation::EOR: case Operation::LAS:
    case Operation::LAX: case Operation::LDA: case Operation::LDX: case Operation::LDY:
    case Operation::NOP: case Operation::ORA: case Operation::SBC: case Operation::ANC:
    case Operation::ANE: case Operation::ARR: case Operation::ASR: case Operation::LXA:
    case Operation::SBX:
        return BusPattern::Read;
    case Operation::SAX: case Operation::SHA: case Operation::SHS: case Operation::SHX:
    case Operation::SHY: case Operation::STA: case Operation::STX: case Operation::STY:
        return BusPattern::Write;
    case Operation::ASL: case Operation::DCP: case Operation::DEC: case Operation::INC:
    case Operation::ISB: case Operation::LSR: case Operation::RLA: case Operation::ROL:
    case Operation::ROR: case Operation::RRA: case Operation::SLO: case Operation::SRE:
        return BusPattern::Modify;
    default:
        return BusPattern::Other;
    }
}
