// OpcodeInfoTable: the 256 opcode records, indexed by opcode. Never modified.
//
// Two rows differ from the older table this one replaces, to match the NMOS chip:
// $9E SHX indexes with Y ("SHX %2%1,Y"), $93 SHA (zp),Y always takes 6 cycles, and
// $FF is ISB absolute,X (7 cycles, 3 bytes) rather than an unknown opcode.
#pragma once

#include "core/OpcodeInfo.h"

// A row's position is its opcode; the trailing hex is only a label, so inserting or dropping a row
// shifts every later opcode. A short list would still compile, leaving null texts at the end.
// Columns follow the field order of OpcodeInfo. For $BD, the bytes BD 34 12 fill "LDA %2%1,X" as
// "LDA 1234,X": 4 base cycles, 3 bytes, documented, operand kind 7. Mode alone does not give the
// kind: Absolute has 7 for data, 5 for JSR and 3 for JMP. Being inline, the table is one object
// shared by all including sources.
inline constexpr OpcodeInfo OpcodeInfoTable[256] = {
    {"BRK", "Break", 7, 1, 0, 0, AddressMode::Implied, Operation::BRK},  // $00
    {"ORA (%1,X)", "OR *(Zeropage[%MR8]+X[%X]) with Accu[%A]", 6, 2, 0, 6, AddressMode::IndirectX, Operation::ORA},  // $01
    {"KIL", "KIL", 1, 1, 0, 0, AddressMode::Implied, Operation::KIL},  // $02
    {"SLO (%1,X)", "SLO* (%1,X[%X])  M <- (M >> 1) + A + C", 8, 2, 1, 6, AddressMode::IndirectX, Operation::SLO},  // $03
    {"NOP %1", "No Operation", 3, 2, 0, 6, AddressMode::ZeroPage, Operation::NOP},  // $04
    {"ORA %1", "OR *(Zeropage[%MR8]) with Accumulator[%A]", 3, 2, 0, 6, AddressMode::ZeroPage, Operation::ORA},  // $05
    {"ASL %1", "Arithmetic Shift Left *(Zeropage[%MW8])", 5, 2, 0, 6, AddressMode::ZeroPage, Operation::ASL},  // $06
    {"SLO %1", "SLO* Zeropage   M <- (M >> 1) + A + C", 5, 2, 1, 6, AddressMode::ZeroPage, Operation::SLO},  // $07
    {"PHP", "Push Processor Status on Stack", 3, 1, 0, 0, AddressMode::Implied, Operation::PHP},  // $08
    {"ORA #%1", "OR Value[%1] with Accumulator[%A]", 2, 2, 0, 1, AddressMode::Immediate, Operation::ORA},  // $09
    {"ASL A", "Arithmetic Shift Left Accu[%A]", 2, 1, 0, 0, AddressMode::Accumulator, Operation::ASL},  // $0A
    {"ANC", "ANC** Immediate  A <- A & M, C=~A7", 2, 2, 1, 0, AddressMode::Immediate, Operation::ANC},  // $0B
    {"NOP %2%1", "No Operation", 4, 3, 0, 7, AddressMode::Absolute, Operation::NOP},  // $0C
    {"ORA %2%1", "OR *(Memory[%MR16]) with Accu[%A]", 4, 3, 0, 7, AddressMode::Absolute, Operation::ORA},  // $0D
    {"ASL %2%1", "Arithmetic Shift Left *(Memory[%MW16])", 6, 3, 0, 7, AddressMode::Absolute, Operation::ASL},  // $0E
    {"SLO %2%1", "SLO* Absolute  M <- (M >> 1) + A + C", 6, 3, 1, 7, AddressMode::Absolute, Operation::SLO},  // $0F
    {"BPL %1", "Branch on Negative[%FN] Clear", 2, 2, 0, 2, AddressMode::Relative, Operation::BPL},  // $10
    {"ORA (%1),Y", "OR *((*Zeropage[%MR8])+Y[%Y]) with Accu[%A]", 5, 2, 0, 6, AddressMode::IndirectY, Operation::ORA},  // $11
    {"KIL", "KIL", 1, 1, 0, 0, AddressMode::Implied, Operation::KIL},  // $12
    {"SLO (%1),Y", "SLO* (indir),y    M <- (M >. 1) + A + C", 8, 2, 1, 6, AddressMode::IndirectY, Operation::SLO},  // $13
    {"NOP %1,X", "No Operation", 4, 2, 0, 6, AddressMode::ZeroPageX, Operation::NOP},  // $14
    {"ORA %1,X", "OR *(Zeropage[%MR8]+X[%X]) with Accu[%A]", 4, 2, 0, 6, AddressMode::ZeroPageX, Operation::ORA},  // $15
    {"ASL %1,X", "Arithmetic Shift Left *(Zeropage[%MW8]+X[%X])", 6, 2, 0, 6, AddressMode::ZeroPageX, Operation::ASL},  // $16
    {"SLO %1,X", "SLO* Zeropage,x    M <- (M >> 1) + A + C", 6, 2, 1, 6, AddressMode::ZeroPageX, Operation::SLO},  // $17
    {"CLC", "Clear Carry[%FC] Flag", 2, 1, 0, 0, AddressMode::Implied, Operation::CLC},  // $18
    {"ORA %2%1,Y", "OR *(Memory[%MR16]+Y[%Y]) with Accu[%A]", 4, 3, 0, 7, AddressMode::AbsoluteY, Operation::ORA},  // $19
    {"NOP", "No Operation", 2, 1, 0, 0, AddressMode::Implied, Operation::NOP},  // $1A
    {"SLO %2%1,Y", "SLO* Absolute,y  M <- (M >> 1) + A + C", 7, 3, 1, 7, AddressMode::AbsoluteY, Operation::SLO},  // $1B
    {"NOP %2%1,X", "No Operation", 4, 3, 0, 7, AddressMode::AbsoluteX, Operation::NOP},  // $1C
    {"ORA %2%1,X", "OR *(Memory[%MR16]+X[%X]) with Accu[%A]", 4, 3, 0, 7, AddressMode::AbsoluteX, Operation::ORA},  // $1D
    {"ASL %2%1,X", "Arithmetic Shift Left *Memory([%MW16]+X[%X])", 7, 3, 0, 7, AddressMode::AbsoluteX, Operation::ASL},  // $1E
    {"SLO %2%1,X", "SLO* Absolute,x    M <- (M >> 1) + A + C", 7, 3, 1, 7, AddressMode::AbsoluteX, Operation::SLO},  // $1F
    {"JSR %2%1", "Jump Subroutine[%MR16]", 6, 3, 0, 5, AddressMode::Absolute, Operation::JSR},  // $20
    {"AND (%1,X)", "AND Memory with Accumulator[%A]", 6, 2, 0, 6, AddressMode::IndirectX, Operation::AND},  // $21
    {"KIL", "KIL", 1, 1, 0, 0, AddressMode::Implied, Operation::KIL},  // $22
    {"RLA (%1,X)", "RLA* (indir,x)    M <- (M << 1) & (A)", 8, 2, 1, 6, AddressMode::IndirectX, Operation::RLA},  // $23
    {"BIT %1", "Test Bits in *(Zeropage[%MR8]) with Accu[%A]", 3, 2, 0, 6, AddressMode::ZeroPage, Operation::BIT},  // $24
    {"AND %1", "AND Value in *(Zeropage[%MR8]) with Accu[%A]", 3, 2, 0, 6, AddressMode::ZeroPage, Operation::AND},  // $25
    {"ROL %1", "Rotate One Bit Left in *(Zeropage[%MW8])", 5, 2, 0, 6, AddressMode::ZeroPage, Operation::ROL},  // $26
    {"RLA %1", "RLA* Zeropage  M <- (M << 1) & (A)", 5, 2, 1, 6, AddressMode::ZeroPage, Operation::RLA},  // $27
    {"PLP", "Pull Processor Status[%FX] from Stack[%S]", 4, 1, 0, 0, AddressMode::Implied, Operation::PLP},  // $28
    {"AND #%1", "AND Value[%1] with Accumulator[%A]", 2, 2, 0, 1, AddressMode::Immediate, Operation::AND},  // $29
    {"ROL A", "Rotate One Bit Left in Accumulator[%A]", 2, 1, 0, 0, AddressMode::Accumulator, Operation::ROL},  // $2A
    {"ANC #%1", "AND Value[%1] with Acc[%A], set Carry with bit 7", 2, 2, 0, 1, AddressMode::Immediate, Operation::ANC},  // $2B
    {"BIT %2%1", "Test Bits in Memory[%MR16] with Accu[%A]", 4, 3, 0, 7, AddressMode::Absolute, Operation::BIT},  // $2C
    {"AND %2%1", "AND *(Memory[%MW16]) with Accu[%A]", 4, 3, 0, 7, AddressMode::Absolute, Operation::AND},  // $2D
    {"ROL %2%1", "Rotate One Bit Left in Memory[%MR16]", 6, 3, 0, 7, AddressMode::Absolute, Operation::ROL},  // $2E
    {"RLA %2%1", "RLA* Absolute   M <- (M << 1) & (A)", 6, 3, 1, 7, AddressMode::Absolute, Operation::RLA},  // $2F
    {"BMI %1", "Branch on Negative[%FN] Set", 2, 2, 0, 2, AddressMode::Relative, Operation::BMI},  // $30
    {"AND (%1),Y", "AND *((*Zeropage[%MW8])+Y[%Y]) with Accu[%A]", 5, 2, 0, 6, AddressMode::IndirectY, Operation::AND},  // $31
    {"KIL", "KIL", 1, 1, 0, 0, AddressMode::Implied, Operation::KIL},  // $32
    {"RLA (%1),Y", "RLA* (indir),y    M <- (M << 1) & (A)", 8, 2, 1, 6, AddressMode::IndirectY, Operation::RLA},  // $33
    {"NOP %1,X", "No Operation", 4, 2, 0, 6, AddressMode::ZeroPageX, Operation::NOP},  // $34
    {"AND %1,X", "AND *(Zeropage[%MW8]+X[%X]) with Accu[%A]", 4, 2, 0, 6, AddressMode::ZeroPageX, Operation::AND},  // $35
    {"ROL %1,X", "Rotate One Bit Left at *(Zeropage[%MW8]+X[%X])", 6, 2, 0, 6, AddressMode::ZeroPageX, Operation::ROL},  // $36
    {"RLA %1,X", "RLA* Zeropage,x   M <- (M << 1) & (A)", 6, 2, 1, 6, AddressMode::ZeroPageX, Operation::RLA},  // $37
    {"SEC", "Set Carry[%FC] Flag", 2, 1, 0, 0, AddressMode::Implied, Operation::SEC},  // $38
    {"AND %2%1,Y", "AND *Memory[%MR16]+Y[%Y] with Accu[%A]", 4, 3, 0, 7, AddressMode::AbsoluteY, Operation::AND},  // $39
    {"NOP", "No Operation", 2, 1, 0, 0, AddressMode::Implied, Operation::NOP},  // $3A
    {"RLA %2%1,Y", "RLA* Absolute,y   M <- (M << 1) & (A)", 7, 3, 1, 7, AddressMode::AbsoluteY, Operation::RLA},  // $3B
    {"NOP %2%1,X", "No Operation", 4, 3, 0, 7, AddressMode::AbsoluteX, Operation::NOP},  // $3C
    {"AND %2%1,X", "AND *(Memory[%MR16]+X[%X]) with Accu[%A]", 4, 3, 0, 7, AddressMode::AbsoluteX, Operation::AND},  // $3D
    {"ROL %2%1,X", "Rotate One Bit Left in *(Memory[%MR16]+X[%X])", 7, 3, 0, 7, AddressMode::AbsoluteX, Operation::ROL},  // $3E
    {"RLA %2%1,X", "RLA* Absolute,x   M <- (M << 1) & (A)", 7, 3, 1, 7, AddressMode::AbsoluteX, Operation::RLA},  // $3F
    {"RTI", "Return from Interrupt[%FX]", 6, 1, 0, 0, AddressMode::Implied, Operation::RTI},  // $40
    {"EOR (%1,X)", "XOR *(Zeropage[%MR8]+X[%X]) with Accu[%A]", 6, 2, 0, 6, AddressMode::IndirectX, Operation::EOR},  // $41
    {"KIL", "KIL", 1, 1, 0, 0, AddressMode::Implied, Operation::KIL},  // $42
    {"SRE (%1,X)", "SRE* (indir,x)   M <- (M >> 1) ^ A", 8, 2, 1, 6, AddressMode::IndirectX, Operation::SRE},  // $43
    {"NOP %1", "No Operation", 3, 2, 0, 6, AddressMode::ZeroPage, Operation::NOP},  // $44
    {"EOR %1", "XOR *(Zeropage[%MR8]) with Accu[%A]", 3, 2, 0, 6, AddressMode::ZeroPage, Operation::EOR},  // $45
    {"LSR %1", "Shift Value *(Zeropage[%MR8]) One Bit Right", 5, 2, 0, 6, AddressMode::ZeroPage, Operation::LSR},  // $46
    {"SRE %1", "SRE* Zeropage   M <- (M >> 1) ^ A", 5, 2, 1, 6, AddressMode::ZeroPage, Operation::SRE},  // $47
    {"PHA", "Push Accumulator[%A] on Stack", 3, 1, 0, 0, AddressMode::Implied, Operation::PHA},  // $48
    {"EOR #%1", "XOR Value[%1] with Accu[%A]", 2, 2, 0, 1, AddressMode::Immediate, Operation::EOR},  // $49
    {"LSR A", "Shift Accumulator[%A] One Bit Right", 2, 1, 0, 0, AddressMode::Accumulator, Operation::LSR},  // $4A
    {"ASR", "ASR** Immediate  A <- [(A & M) >> 1]", 2, 2, 1, 0, AddressMode::Immediate, Operation::ASR},  // $4B
    {"JMP %2%1", "Jump to New Location[%MR16]", 3, 3, 0, 3, AddressMode::Absolute, Operation::JMP},  // $4C
    {"EOR %2%1", "XOR *(Memory[%MR16]) with Accumulator[%A]", 4, 3, 0, 7, AddressMode::Absolute, Operation::EOR},  // $4D
    {"LSR %2%1", "Shift *(Memory[%MR16]) One Bit Right", 6, 3, 0, 7, AddressMode::Absolute, Operation::LSR},  // $4E
    {"SRE %2%1", "SRE* Absolute     M <- (M >> 1) ^ A", 6, 3, 1, 7, AddressMode::Absolute, Operation::SRE},  // $4F
    {"BVC %1", "Branch if Overflow[%FV] Clear", 2, 2, 0, 2, AddressMode::Relative, Operation::BVC},  // $50
    {"EOR (%1),Y", "XOR *((*Zeropage[%MW8])+Y[%Y])) with Accu[%A]", 5, 2, 0, 6, AddressMode::IndirectY, Operation::EOR},  // $51
    {"KIL", "KIL", 1, 1, 0, 0, AddressMode::Implied, Operation::KIL},  // $52
    {"SRE (%1),Y", "SRE* (indir),y   M <- (M >> 1) ^ A", 8, 2, 1, 6, AddressMode::IndirectY, Operation::SRE},  // $53
    {"NOP %1,X", "No Operation", 4, 2, 0, 6, AddressMode::ZeroPageX, Operation::NOP},  // $54
    {"EOR %1,X", "XOR with Accu[%A] and *(Zeropage[%MR8]+X[%X])", 4, 2, 0, 6, AddressMode::ZeroPageX, Operation::EOR},  // $55
    {"LSR %1,X", "Shift Value *(Zeropage[%MR8]+X[%X]) One Bit Right", 6, 2, 0, 6, AddressMode::ZeroPageX, Operation::LSR},  // $56
    {"SRE %1,X", "SRE* Zeropage,x   M <- (M >> 1) ^ A", 6, 2, 1, 6, AddressMode::ZeroPageX, Operation::SRE},  // $57
    {"CLI", "Clear Interrupt Disable Bit[%FI]", 2, 1, 0, 0, AddressMode::Implied, Operation::CLI},  // $58
    {"EOR %2%1,Y", "XOR *(Memory[%MR16]+Y[%Y]) with Accu[%A]", 4, 3, 0, 7, AddressMode::AbsoluteY, Operation::EOR},  // $59
    {"NOP", "No Operation", 2, 1, 0, 0, AddressMode::Implied, Operation::NOP},  // $5A
    {"SRE %2%1,Y", "SRE* Absolute,y   M <- (M >> 1) ^ A", 7, 3, 1, 7, AddressMode::AbsoluteY, Operation::SRE},  // $5B
    {"NOP %2%1,X", "No Operation", 4, 3, 0, 7, AddressMode::AbsoluteX, Operation::NOP},  // $5C
    {"EOR %2%1,X", "XOR *(Memory[%MR16]+X[%X]) with Accu[%A]", 4, 3, 0, 7, AddressMode::AbsoluteX, Operation::EOR},  // $5D
    {"LSR %2%1,X", "Shift *(Memory[%MR16]+X[%X]) One Bit Right", 7, 3, 0, 7, AddressMode::AbsoluteX, Operation::LSR},  // $5E
    {"SRE %2%1,X", "SRE* Absolute,x   M <- (M >> 1) ^ A", 7, 3, 1, 7, AddressMode::AbsoluteX, Operation::SRE},  // $5F
    {"RTS", "Return from Subroutine", 6, 1, 0, 0, AddressMode::Implied, Operation::RTS},  // $60
    {"ADC (%1,X)", "Add *(Zeropage[%MR8]+X[%X]) to Accu[%A] with Carry[%FC]", 6, 2, 0, 6, AddressMode::IndirectX, Operation::ADC},  // $61
    {"KIL", "KIL", 1, 1, 0, 0, AddressMode::Implied, Operation::KIL},  // $62
    {"RRA* (%1,X)", "RRA* (indir,x)   M <- (M >> 1) + (A) + C", 8, 2, 1, 6, AddressMode::IndirectX, Operation::RRA},  // $63
    {"NOP %1", "No Operation", 3, 2, 0, 6, AddressMode::ZeroPage, Operation::NOP},  // $64
    {"ADC %1", "Add *(Zeropage[%MR8]) to Accu[%A] with Carry[%FC]", 3, 2, 0, 6, AddressMode::ZeroPage, Operation::ADC},  // $65
    {"ROR %1", "Rotate One Bit Right in *(Zeropage[%MW8])", 5, 2, 0, 6, AddressMode::ZeroPage, Operation::ROR},  // $66
    {"RRA %1", "RRA* Zeropage     M <- (M >> 1) + (A) + C", 5, 2, 1, 6, AddressMode::ZeroPage, Operation::RRA},  // $67
    {"PLA", "Pull Accumulator from Stack", 4, 1, 0, 0, AddressMode::Implied, Operation::PLA},  // $68
    {"ADC #%1", "Add Value[%1] to Accu[%A] with Carry[%FC]", 2, 2, 0, 1, AddressMode::Immediate, Operation::ADC},  // $69
    {"ROR A", "Rotate One Bit Right in Accu[%A]", 2, 1, 0, 0, AddressMode::Accumulator, Operation::ROR},  // $6A
    {"ARR #%1", "ARR** Immediate   A <- [(A & M) >> 1]", 2, 2, 1, 1, AddressMode::Immediate, Operation::ARR},  // $6B
    {"JMP (%2%1)", "Jump to New *(Location[%MR16])", 5, 3, 0, 4, AddressMode::Indirect, Operation::JMP},  // $6C
    {"ADC %2%1", "Add *(Memory[%MR16]) to Accumulator[%A] with Carry[%FC]", 4, 3, 0, 7, AddressMode::Absolute, Operation::ADC},  // $6D
    {"ROR %2%1", "Rotate One Bit Right in Memory[%MR16]", 6, 3, 0, 7, AddressMode::Absolute, Operation::ROR},  // $6E
    {"RRA %2%1", "RRA* Absolute   M <- (M >> 1) + (A) + C", 6, 3, 1, 7, AddressMode::Absolute, Operation::RRA},  // $6F
    {"BVS %1", "Branch if Overflow[%FV] Set", 2, 2, 0, 2, AddressMode::Relative, Operation::BVS},  // $70
    {"ADC (%1),Y", "Add *((*Zeropage[%MW8])+Y[%Y])) to Accu[%A] with Carry[%FC]", 5, 2, 0, 6, AddressMode::IndirectY, Operation::ADC},  // $71
    {"KIL", "KIL", 1, 1, 0, 0, AddressMode::Implied, Operation::KIL},  // $72
    {"RRA (%1),Y", "RRA* (indir),y  M <- (M >> 1) + (A) + C", 8, 2, 1, 6, AddressMode::IndirectY, Operation::RRA},  // $73
    {"NOP %1,X", "No Operation", 4, 2, 0, 6, AddressMode::ZeroPageX, Operation::NOP},  // $74
    {"ADC %1,X", "Add *(Zeropage[%MR8]+X[%X]) to Accu[%A] with Carry[%FC]", 4, 2, 0, 6, AddressMode::ZeroPageX, Operation::ADC},  // $75
    {"ROR %1,X", "Rotate *(Zeropage[%MR8]+X[%X]) one bit to right", 6, 2, 0, 6, AddressMode::ZeroPageX, Operation::ROR},  // $76
    {"RRA %1,X", "RRA* Zeropage,x   M <- (M >> 1) + (A) + C", 6, 2, 1, 6, AddressMode::ZeroPageX, Operation::RRA},  // $77
    {"SEI", "Set Interrupt Disable", 2, 1, 0, 0, AddressMode::Implied, Operation::SEI},  // $78
    {"ADC %2%1,Y", "Add *(Memory[%MR16]+Y[%Y]) to Accu[%A] with Carry[%FC]", 4, 3, 0, 7, AddressMode::AbsoluteY, Operation::ADC},  // $79
    {"NOP", "No Operation", 2, 1, 0, 0, AddressMode::Implied, Operation::NOP},  // $7A
    {"RRA %2%1,Y", "RRA* Absolute,y   M <- (M >> 1) + (A) + C", 7, 3, 1, 7, AddressMode::AbsoluteY, Operation::RRA},  // $7B
    {"NOP %2%1,X", "No Operation", 4, 3, 0, 7, AddressMode::AbsoluteX, Operation::NOP},  // $7C
    {"ADC %2%1,X", "Add *(Memory[%MR16]+X[%X]) to Accu[%A] with Carry[%FC]", 4, 3, 0, 7, AddressMode::AbsoluteX, Operation::ADC},  // $7D
    {"ROR %2%1,X", "Rotate One Bit Right in *(Memory[%MR16]+X[%X])", 7, 3, 0, 7, AddressMode::AbsoluteX, Operation::ROR},  // $7E
    {"RRA* %2%1,X", "RRA* Absolute,x   M <- (M >> 1) + (A) + C", 7, 3, 1, 7, AddressMode::AbsoluteX, Operation::RRA},  // $7F
    {"NOP #%1", "No Operation", 2, 2, 0, 0, AddressMode::Immediate, Operation::NOP},  // $80
    {"STA (%1,X)", "Store Accu[%A] in *(Zeropage[%MR8]+X[%X])", 6, 2, 0, 6, AddressMode::IndirectX, Operation::STA},  // $81
    {"NOP #%1", "No Operation", 2, 2, 0, 1, AddressMode::Immediate, Operation::NOP},  // $82
    {"SAX (%1,X)", "SAX* (indir,x)    M <- (A) & (X)", 6, 2, 1, 6, AddressMode::IndirectX, Operation::SAX},  // $83
    {"STY %1", "Store Index Y[%Y] in *Zeropage[%MW8]", 3, 2, 0, 6, AddressMode::ZeroPage, Operation::STY},  // $84
    {"STA %1", "Store Accumulator[%A] in *(Zeropage[%MW8])", 3, 2, 0, 6, AddressMode::ZeroPage, Operation::STA},  // $85
    {"STX %1", "Store Index X[%X] in *Zeropage[%MW8]", 3, 2, 0, 6, AddressMode::ZeroPage, Operation::STX},  // $86
    {"SAX %1", "SAX* Zeropage    M <- (A) & (X)", 3, 2, 1, 6, AddressMode::ZeroPage, Operation::SAX},  // $87
    {"DEY", "Decrement Index Y[%Y] by One", 2, 1, 0, 0, AddressMode::Implied, Operation::DEY},  // $88
    {"NOP #%1", "No Operation", 2, 2, 0, 1, AddressMode::Immediate, Operation::NOP},  // $89
    {"TXA", "Transfer Index X[%X] to Accu[%A]", 2, 1, 0, 0, AddressMode::Implied, Operation::TXA},  // $8A
    {"ANE #%1", "ANE** Immediate   M <-[(A)|$EE] & (X)&(M)", 2, 2, 1, 1, AddressMode::Immediate, Operation::ANE},  // $8B
    {"STY %2%1", "Store Index Y[%Y] in *Memory[%MW16]", 4, 3, 0, 7, AddressMode::Absolute, Operation::STY},  // $8C
    {"STA %2%1", "Store Accu[%A] in *Memory[%MW16]", 4, 3, 0, 7, AddressMode::Absolute, Operation::STA},  // $8D
    {"STX %2%1", "Store Index X[%X] in *Memory[%MW16]", 4, 3, 0, 7, AddressMode::Absolute, Operation::STX},  // $8E
    {"SAX %2%1", "SAX* Absolute M <- (A) & (X)", 4, 3, 1, 7, AddressMode::Absolute, Operation::SAX},  // $8F
    {"BCC %1", "Branch on Carry[%FC] Clear", 2, 2, 0, 2, AddressMode::Relative, Operation::BCC},  // $90
    {"STA (%1),Y", "Store Accu[%A] in *((*Zeropage[%MW8])+Y[%Y])", 6, 2, 0, 6, AddressMode::IndirectY, Operation::STA},  // $91
    {"KIL", "KIL", 1, 1, 0, 0, AddressMode::Implied, Operation::KIL},  // $92
    {"SHA (%1),Y", "SHA* (indir),y  M <- (A) & (X) & (PCH+1)", 6, 2, 1, 6, AddressMode::IndirectY, Operation::SHA},  // $93
    {"STY %1,X", "Store Y[%Y] in *(Zeropage[%MW8]+X[%X])", 4, 2, 0, 6, AddressMode::ZeroPageX, Operation::STY},  // $94
    {"STA %1,X", "Store Accu[%A] in *(Zeropage[%MW8]+X[%X])", 4, 2, 0, 6, AddressMode::ZeroPageX, Operation::STA},  // $95
    {"STX %1,Y", "Store X[%X] in *(Zeropage[%MW8]+X[%X])", 4, 2, 0, 6, AddressMode::ZeroPageY, Operation::STX},  // $96
    {"SAX %1,Y", "SAX* Zeropage,y   M <- (A) & (X)", 4, 2, 1, 6, AddressMode::ZeroPageY, Operation::SAX},  // $97
    {"TYA", "Transfer Index Y[%Y] to Accu[%A]", 2, 1, 0, 0, AddressMode::Implied, Operation::TYA},  // $98
    {"STA %2%1,Y", "Store Accu[%A] in *(Memory[%MW16]+Y[%Y])", 5, 3, 0, 7, AddressMode::AbsoluteY, Operation::STA},  // $99
    {"TXS", "Transfer Index X[%X] to Stack Register[%S]", 2, 1, 0, 0, AddressMode::Implied, Operation::TXS},  // $9A
    {"SHS %2%1,Y", "SHS** Absolute,y   X <- (A) & (X), S <- (X)   M <- (X) & (PCH+1)", 5, 3, 1, 7, AddressMode::AbsoluteY, Operation::SHS},  // $9B
    {"SHY %2%1,X", "SHY** Absolute,x    M <- (Y) & (PCH+1)", 5, 3, 1, 7, AddressMode::AbsoluteX, Operation::SHY},  // $9C
    {"STA %2%1,X", "Store Accu[%A] in *(Memory[%MW16]+X[%X])", 5, 3, 0, 7, AddressMode::AbsoluteX, Operation::STA},  // $9D
    {"SHX %2%1,Y", "SHX** Absolute,y    M <- (X) & (PCH+1)", 5, 3, 1, 7, AddressMode::AbsoluteY, Operation::SHX},  // $9E
    {"SHA %2%1,Y", "SHA** Absolute,y    M <- (A) & (X) & (PCH+1)", 5, 3, 1, 7, AddressMode::AbsoluteY, Operation::SHA},  // $9F
    {"LDY #%1", "Load Y[%Y] with Value[%1]", 2, 2, 0, 1, AddressMode::Immediate, Operation::LDY},  // $A0
    {"LDA (%1,X)", "Load Accu[%A] with *(Zeropage[%MR8]+X[%X])", 6, 2, 0, 6, AddressMode::IndirectX, Operation::LDA},  // $A1
    {"LDX #%1", "Load X[%X] with Value[%1]", 2, 2, 0, 1, AddressMode::Immediate, Operation::LDX},  // $A2
    {"LAX (%1,X)", "LAX* (indir,x)    A <- M, X <- M", 6, 2, 1, 6, AddressMode::IndirectX, Operation::LAX},  // $A3
    {"LDY %1", "Load Y[%Y] with *(Zeropage[%MR8])", 3, 2, 0, 6, AddressMode::ZeroPage, Operation::LDY},  // $A4
    {"LDA %1", "Load Accu[%A] with *(Zeropage[%MR8])", 3, 2, 0, 6, AddressMode::ZeroPage, Operation::LDA},  // $A5
    {"LDX %1", "Load X[%X] with *(Zeropage[%MR8])", 3, 2, 0, 6, AddressMode::ZeroPage, Operation::LDX},  // $A6
    {"LAX %1", "LAX* Zeropage     A <- M, X <- M", 3, 2, 1, 6, AddressMode::ZeroPage, Operation::LAX},  // $A7
    {"TAY", "Transfer Accumulator[%A] to Index Y", 2, 1, 0, 0, AddressMode::Implied, Operation::TAY},  // $A8
    {"LDA #%1", "Load Accumulator[%A] with Value[%1]", 2, 2, 0, 1, AddressMode::Immediate, Operation::LDA},  // $A9
    {"TAX", "Transfer Accumulator[%A] to Index X[%X]", 2, 1, 0, 0, AddressMode::Implied, Operation::TAX},  // $AA
    {"LXA #%1", "LXA* Immediate  X04 <- (X04) & M04    A04 <- (A04) & M04", 2, 2, 1, 1, AddressMode::Immediate, Operation::LXA},  // $AB
    {"LDY %2%1", "Load Y[%Y] with *(Memory[%MR16])", 4, 3, 0, 7, AddressMode::Absolute, Operation::LDY},  // $AC
    {"LDA %2%1", "Load Accu[%A] with *(Memory[%MR16])", 4, 3, 0, 7, AddressMode::Absolute, Operation::LDA},  // $AD
    {"LDX %2%1", "Load X[%X] with *(Memory[%MR16])", 4, 3, 0, 7, AddressMode::Absolute, Operation::LDX},  // $AE
    {"LAX %2%1", "LAX* Absolute    A <- M, X <- M", 4, 3, 1, 7, AddressMode::Absolute, Operation::LAX},  // $AF
    {"BCS %1", "Branch on Carry[%FC] Set", 2, 2, 0, 2, AddressMode::Relative, Operation::BCS},  // $B0
    {"LDA (%1),Y", "Load Accu with *((*Zeropage[%MR8])+Y[%Y])", 5, 2, 0, 6, AddressMode::IndirectY, Operation::LDA},  // $B1
    {"KIL", "KIL", 1, 1, 0, 0, AddressMode::Implied, Operation::KIL},  // $B2
    {"LAX (%1),Y", "LAX* (indir),y    A <- M, X <- M", 5, 2, 1, 6, AddressMode::IndirectY, Operation::LAX},  // $B3
    {"LDY %1,X", "Load Index Y[%Y] with *(Zeropage[%MR8]+X[%X])", 4, 2, 0, 6, AddressMode::ZeroPageX, Operation::LDY},  // $B4
    {"LDA %1,X", "Load Accu with *(Zeropage[%MR8]+X[%X])", 4, 2, 0, 6, AddressMode::ZeroPageX, Operation::LDA},  // $B5
    {"LDX %1,Y", "Load Index X with *(Zeropage[%MR8]+Y[%Y])", 4, 2, 0, 6, AddressMode::ZeroPageY, Operation::LDX},  // $B6
    {"LAX %1,Y", "LAX* Zeropage,y   A <- M, X <- M", 4, 2, 1, 6, AddressMode::ZeroPageY, Operation::LAX},  // $B7
    {"CLV", "Clear Overflow Flag[%FV]", 2, 1, 0, 0, AddressMode::Implied, Operation::CLV},  // $B8
    {"LDA %2%1,Y", "Load Acc[%A] with *(Memory[%MR16]+Y[%Y])", 4, 3, 0, 7, AddressMode::AbsoluteY, Operation::LDA},  // $B9
    {"TSX", "Transfer Stack Pointer[%S] to Index X[%X]", 2, 1, 0, 0, AddressMode::Implied, Operation::TSX},  // $BA
    {"LAS %2%1,Y", "LAS** Absolute,y  X,S,A <- (S & M)", 4, 3, 1, 7, AddressMode::AbsoluteY, Operation::LAS},  // $BB
    {"LDY %2%1,X", "Load Index Y[%Y] with *(Memory[%MR16]+X[%X])", 4, 3, 0, 7, AddressMode::AbsoluteX, Operation::LDY},  // $BC
    {"LDA %2%1,X", "Load Accu[%A] with *(Memory[%MR16]+X[%X])", 4, 3, 0, 7, AddressMode::AbsoluteX, Operation::LDA},  // $BD
    {"LDX %2%1,Y", "Load Index X[%X] with *(Memory[%MR16]+Y[%Y])", 4, 3, 0, 7, AddressMode::AbsoluteY, Operation::LDX},  // $BE
    {"LAX %2%1,Y", "LAX* Absolute,y    A <- M, X <- M", 4, 3, 1, 7, AddressMode::AbsoluteY, Operation::LAX},  // $BF
    {"CPY #%1", "Compare Value[%1] and Index Y[%Y]", 2, 2, 0, 1, AddressMode::Immediate, Operation::CPY},  // $C0
    {"CMP (%1,X)", "Compare *(Zeropage[%MR8]+X[%X]) with Accu[%A]", 6, 2, 0, 6, AddressMode::IndirectX, Operation::CMP},  // $C1
    {"NOP #%1", "No Operation", 2, 2, 0, 1, AddressMode::Immediate, Operation::NOP},  // $C2
    {"DCP (%1,X)", "DCP* (indir,x)    M <- (M)-1, (A-M) -> NZC", 8, 2, 1, 6, AddressMode::IndirectX, Operation::DCP},  // $C3
    {"CPY %1", "Compare *(Zeropage[%MR8]) and Index Y[%Y]", 3, 2, 0, 6, AddressMode::ZeroPage, Operation::CPY},  // $C4
    {"CMP %1", "Compare *(Zeropage[%MR8]) and Accu[%A]", 3, 2, 0, 6, AddressMode::ZeroPage, Operation::CMP},  // $C5
    {"DEC %1", "Decrement *(Zeropage[%MW8]) by One", 5, 2, 0, 6, AddressMode::ZeroPage, Operation::DEC},  // $C6
    {"DCP %1", "DCP* Zeropage   M <- (M)-1, (A-M) -> NZC", 5, 2, 1, 6, AddressMode::ZeroPage, Operation::DCP},  // $C7
    {"INY", "Increment Index Y[%Y] by One", 2, 1, 0, 0, AddressMode::Implied, Operation::INY},  // $C8
    {"CMP #%1", "Compare Value[%1] with Accumulator[%A]", 2, 2, 0, 1, AddressMode::Immediate, Operation::CMP},  // $C9
    {"DEX", "Decrement Index X[%X] by One", 2, 1, 0, 0, AddressMode::Implied, Operation::DEX},  // $CA
    {"SBX #%1", "SBX** Immediate   X <- (X)/\\(A) - M", 2, 2, 1, 1, AddressMode::Immediate, Operation::SBX},  // $CB
    {"CPY %2%1", "Compare *(Memory[%MR16]) and Index Y[%Y]", 4, 3, 0, 7, AddressMode::Absolute, Operation::CPY},  // $CC
    {"CMP %2%1", "Compare *(Memory[%MR16]) with Accu[%A]", 4, 3, 0, 7, AddressMode::Absolute, Operation::CMP},  // $CD
    {"DEC %2%1", "Decrement *(Memory[%MW16]) by One", 6, 3, 0, 7, AddressMode::Absolute, Operation::DEC},  // $CE
    {"DCP %2%1", "DCP* Absolute    M <- (M)-1, (A-M) -> NZC", 6, 3, 1, 7, AddressMode::Absolute, Operation::DCP},  // $CF
    {"BNE %1", "Branch relative on Result not Zero[%FZ]", 2, 2, 0, 2, AddressMode::Relative, Operation::BNE},  // $D0
    {"CMP (%1),Y", "Compare *((*Zeropage[%MR8])+Y[%Y]) with Accu[%A]", 5, 2, 0, 6, AddressMode::IndirectY, Operation::CMP},  // $D1
    {"KIL", "KIL", 1, 1, 0, 0, AddressMode::Implied, Operation::KIL},  // $D2
    {"DCP* (%1),Y", "DCP* (indir),y    M <- (M)-1, (A-M) -> NZC", 8, 2, 1, 6, AddressMode::IndirectY, Operation::DCP},  // $D3
    {"NOP %1,X", "No Operation", 4, 2, 0, 6, AddressMode::ZeroPageX, Operation::NOP},  // $D4
    {"CMP %1,X", "Compare *(Zeropage[%MR8]+X[%X]) with Accu[%A]", 4, 2, 0, 6, AddressMode::ZeroPageX, Operation::CMP},  // $D5
    {"DEC %1,X", "Decrement *(Zeropage[%MW8]+X[%X]) by One", 6, 2, 0, 6, AddressMode::ZeroPageX, Operation::DEC},  // $D6
    {"DCP %1,X", "DCP* Zeropage,x   M <- (M)-1, (A-M) -> NZC", 6, 2, 1, 6, AddressMode::ZeroPageX, Operation::DCP},  // $D7
    {"CLD", "Clear Decimal Mode[%FD]", 2, 1, 0, 0, AddressMode::Implied, Operation::CLD},  // $D8
    {"CMP %2%1,Y", "Compare *(Memory[%MR16]+Y[%Y]) with Accu[%A]", 4, 3, 0, 7, AddressMode::AbsoluteY, Operation::CMP},  // $D9
    {"NOP", "No Operation", 2, 1, 0, 0, AddressMode::Implied, Operation::NOP},  // $DA
    {"DCP* %2%1,Y", "DCP* Absolute,y  M <- (M)-1, (A-M) -> NZC", 7, 3, 1, 7, AddressMode::AbsoluteY, Operation::DCP},  // $DB
    {"NOP %2%1,X", "No Operation", 4, 3, 0, 7, AddressMode::AbsoluteX, Operation::NOP},  // $DC
    {"CMP %2%1,X", "Compare *(Memory[%MR16]+X[%X]) with Accu[%A]", 4, 3, 0, 7, AddressMode::AbsoluteX, Operation::CMP},  // $DD
    {"DEC %2%1,X", "Decrement *(Memory[%MW16]+X[%X]) by One", 7, 3, 0, 7, AddressMode::AbsoluteX, Operation::DEC},  // $DE
    {"DCP %2%1,X", "DCP* Absolute,x   M <- (M)-1, (A-M) -> NZC", 7, 3, 1, 7, AddressMode::AbsoluteX, Operation::DCP},  // $DF
    {"CPX #%1", "Compare Value[%1] and Index X[%X]", 2, 2, 0, 1, AddressMode::Immediate, Operation::CPX},  // $E0
    {"SBC (%1,X)", "Subtract *(Zeropage[%MR8]+X[%X]) from Accu[%A] with Borrow[%FC]", 6, 2, 0, 6, AddressMode::IndirectX, Operation::SBC},  // $E1
    {"NOP #%1", "No Operation", 2, 2, 0, 1, AddressMode::Immediate, Operation::NOP},  // $E2
    {"ISB (%1,X)", "ISB* (indir,x)    M <- (M) - 1,A <- (A)-M-~C", 8, 2, 1, 6, AddressMode::IndirectX, Operation::ISB},  // $E3
    {"CPX %1", "Compare *(Zeropage[%MR8]) and Index X[%X]", 3, 2, 0, 6, AddressMode::ZeroPage, Operation::CPX},  // $E4
    {"SBC %1", "Subtract *(Zeropage[%MR8]) from Accu[%A] with Borrow[%FC]", 3, 2, 0, 6, AddressMode::ZeroPage, Operation::SBC},  // $E5
    {"INC %1", "Increment *(Zeropage[%MW8]) by One", 5, 2, 0, 6, AddressMode::ZeroPage, Operation::INC},  // $E6
    {"ISB %1", "ISB* Zeropage     M <- (M) - 1,A <- (A)-M-~C", 5, 2, 1, 6, AddressMode::ZeroPage, Operation::ISB},  // $E7
    {"INX", "Increment Index X[%X] by One", 2, 1, 0, 0, AddressMode::Implied, Operation::INX},  // $E8
    {"SBC #%1", "Subtract Value[%1] from Accu[%A] with Borrow[%FC]", 2, 2, 0, 1, AddressMode::Immediate, Operation::SBC},  // $E9
    {"NOP", "No Operation", 2, 1, 0, 0, AddressMode::Implied, Operation::NOP},  // $EA
    {"SBC #%1", "SBC* Immediate", 2, 2, 1, 1, AddressMode::Immediate, Operation::SBC},  // $EB
    {"CPX %2%1", "Compare *(Memory[%MR16]) and Index X[%X]", 4, 3, 0, 7, AddressMode::Absolute, Operation::CPX},  // $EC
    {"SBC %2%1", "Subtract *(Memory[%MR16)] from Accu[%A] with Borrow[%FC]", 4, 3, 0, 7, AddressMode::Absolute, Operation::SBC},  // $ED
    {"INC %2%1", "Increment *(Memory[%MW16]) by One", 6, 3, 0, 7, AddressMode::Absolute, Operation::INC},  // $EE
    {"ISB %2%1", "ISB* Absolute  M <- (M) - 1,A <- (A)-M-~C", 6, 3, 1, 7, AddressMode::Absolute, Operation::ISB},  // $EF
    {"BEQ %1", "Branch relative on Result Zero[%FZ]", 2, 2, 0, 2, AddressMode::Relative, Operation::BEQ},  // $F0
    {"SBC (%1),Y", "Subtract *((*Zeropage[%MR8])+Y[%Y]) from Accu[%A] with Borrow[%FC]", 5, 2, 0, 6, AddressMode::IndirectY, Operation::SBC},  // $F1
    {"KIL", "KIL", 1, 1, 0, 0, AddressMode::Implied, Operation::KIL},  // $F2
    {"ISB (%1),Y", "ISB* (indir),y    M <- (M) - 1,A <- (A)-M-~C", 8, 2, 1, 6, AddressMode::IndirectY, Operation::ISB},  // $F3
    {"NOP %1,X", "No Operation", 4, 2, 0, 6, AddressMode::ZeroPageX, Operation::NOP},  // $F4
    {"SBC %1,X", "Subtract *(Zeropage[%MR8]+X[%X]) from Accu[%A] with Borrow[%FC]", 4, 2, 0, 6, AddressMode::ZeroPageX, Operation::SBC},  // $F5
    {"INC %1,X", "Increment *(Zeropage[%MW8]+X[%X]) by One", 6, 2, 0, 6, AddressMode::ZeroPageX, Operation::INC},  // $F6
    {"ISB %1,X", "ISB* Zeropage,x   M <- (M) - 1,A <- (A)-M-~C", 6, 2, 1, 6, AddressMode::ZeroPageX, Operation::ISB},  // $F7
    {"SED", "Set Decimal Flag[%FD]", 2, 1, 0, 0, AddressMode::Implied, Operation::SED},  // $F8
    {"SBC %2%1,Y", "Subtract *(Memory[%MR16]+Y[%Y]) from Accu[%A] with Borrow[%FC]", 4, 3, 0, 7, AddressMode::AbsoluteY, Operation::SBC},  // $F9
    {"NOP", "No Operation", 2, 1, 0, 0, AddressMode::Implied, Operation::NOP},  // $FA
    {"ISB* %2%1,Y", "ISB* Absolute,y   M <- (M) - 1,A <- (A)-M-~C", 7, 3, 1, 7, AddressMode::AbsoluteY, Operation::ISB},  // $FB
    {"NOP %2%1,X", "No Operation", 4, 3, 0, 7, AddressMode::AbsoluteX, Operation::NOP},  // $FC
    {"SBC %2%1,X", "Subtract *(Memory[%MR16]+X[%X]) from Accu[%A] with Borrow[%FC]", 4, 3, 0, 7, AddressMode::AbsoluteX, Operation::SBC},  // $FD
    {"INC %2%1,X", "Increment *(Memory[%MW16]+X[%X]) by One", 7, 3, 0, 7, AddressMode::AbsoluteX, Operation::INC},  // $FE
    {"ISB %2%1,X", "ISB* Absolute,x   M <- (M) - 1,A <- (A)-M-~C", 7, 3, 1, 7, AddressMode::AbsoluteX, Operation::ISB},  // $FF
};
