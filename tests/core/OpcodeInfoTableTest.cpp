// The opcode records: their count, shape and the exact texts.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/OpcodeInfoTable.h"

namespace {

int operandBytes(AddressMode mode)
{
    switch (mode) {
    case AddressMode::Implied:
    case AddressMode::Accumulator: return 0;
    case AddressMode::Absolute:
    case AddressMode::AbsoluteX:
    case AddressMode::AbsoluteY:
    case AddressMode::Indirect: return 2;
    default: return 1;
    }
}

TEST(OpcodeInfoTable, CountsOfTheRecordKinds)
{
    int undocumented = 0, kil = 0, missing = 0, documented = 0;
    for (const OpcodeInfo& info : OpcodeInfoTable) {
        undocumented += info.undocumented;
        missing += info.length == 0;
        if (info.operation == Operation::KIL) {
            ++kil;
            EXPECT_EQ(info.length, 1);
            EXPECT_EQ(info.undocumented, 0) << "KIL counts as documented";
        }
        documented += info.undocumented == 0 && info.operation != Operation::KIL;
    }
    EXPECT_EQ(kil, 12);
    EXPECT_EQ(missing, 0) << "every opcode, $FF included, has a record";
    EXPECT_EQ(undocumented, 65);
    EXPECT_EQ(documented, 256 - 65 - 12);
}

TEST(OpcodeInfoTable, LengthFollowsTheAddressMode)
{
    for (int op = 0; op < 256; ++op) {
        const OpcodeInfo& info = OpcodeInfoTable[op];
        EXPECT_EQ(info.length, 1 + operandBytes(info.mode)) << "opcode " << op;
        // The template shows an operand byte only where the instruction has one.
        const bool showsHigh = strstr(info.mnemonic, "%2") != nullptr;
        if (showsHigh) {
            EXPECT_EQ(info.length, 3) << "opcode " << op;
        }
        if (strstr(info.mnemonic, "%1")) {
            EXPECT_GE(info.length, 2) << "opcode " << op;
        }
    }
}

TEST(OpcodeInfoTable, RecordsOfNote)
{
    struct Case {
        int opcode;
        const char* mnemonic;
        int cycles, length, undocumented, operandKind;
    } cases[] = {
        {0x00, "BRK", 7, 1, 0, OperandNone},
        {0x0B, "ANC", 2, 2, 1, OperandNone},  // immediate without an operand in the template
        {0x4B, "ASR", 2, 2, 1, OperandNone},
        {0x80, "NOP #%1", 2, 2, 0, OperandNone},
        {0x20, "JSR %2%1", 6, 3, 0, OperandSubroutine},
        {0x4C, "JMP %2%1", 3, 3, 0, OperandJumpTarget},
        {0x6C, "JMP (%2%1)", 5, 3, 0, OperandIndirectPointer},
        {0xD0, "BNE %1", 2, 2, 0, OperandBranchTarget},
        {0x63, "RRA* (%1,X)", 8, 2, 1, OperandZeroPage},
        {0xFB, "ISB* %2%1,Y", 7, 3, 1, OperandAbsolute},
        {0x9E, "SHX %2%1,Y", 5, 3, 1, OperandAbsolute},  // indexes with Y on the chip
        {0x93, "SHA (%1),Y", 6, 2, 1, OperandZeroPage},
        {0xFF, "ISB %2%1,X", 7, 3, 1, OperandAbsolute},
    };
    for (const Case& c : cases) {
        const OpcodeInfo& info = OpcodeInfoTable[c.opcode];
        EXPECT_STREQ(info.mnemonic, c.mnemonic);
        EXPECT_EQ(info.cycles, c.cycles) << c.mnemonic;
        EXPECT_EQ(info.length, c.length) << c.mnemonic;
        EXPECT_EQ(info.undocumented, c.undocumented) << c.mnemonic;
        EXPECT_EQ(info.operandKind, c.operandKind) << c.mnemonic;
    }
    EXPECT_STREQ(OpcodeInfoTable[0x13].description, "SLO* (indir),y    M <- (M >. 1) + A + C");
    EXPECT_STREQ(OpcodeInfoTable[0xCB].description, "SBX** Immediate   X <- (X)/\\(A) - M");
    EXPECT_EQ(OpcodeInfoTable[0x9E].mode, AddressMode::AbsoluteY);
    EXPECT_EQ(OpcodeInfoTable[0x9C].mode, AddressMode::AbsoluteX);
}

// The NMOS 6510's opcode matrix as the chip's documentation lists it (the unintended
// opcodes under their common names), row $x0 to $xF per line: name, addressing
// mode, cycles without page-crossing and branch extras (JAM stops the chip: "-").
constexpr const char* ChipListing[16] = {
    "BRK imp 7|ORA izx 6|JAM imp -|SLO izx 8|NOP zp 3|ORA zp 3|ASL zp 5|SLO zp 5|PHP imp 3|ORA imm 2|ASL acc 2|ANC imm 2|NOP abs 4|ORA abs 4|ASL abs 6|SLO abs 6",
    "BPL rel 2|ORA izy 5|JAM imp -|SLO izy 8|NOP zpx 4|ORA zpx 4|ASL zpx 6|SLO zpx 6|CLC imp 2|ORA aby 4|NOP imp 2|SLO aby 7|NOP abx 4|ORA abx 4|ASL abx 7|SLO abx 7",
    "JSR abs 6|AND izx 6|JAM imp -|RLA izx 8|BIT zp 3|AND zp 3|ROL zp 5|RLA zp 5|PLP imp 4|AND imm 2|ROL acc 2|ANC imm 2|BIT abs 4|AND abs 4|ROL abs 6|RLA abs 6",
    "BMI rel 2|AND izy 5|JAM imp -|RLA izy 8|NOP zpx 4|AND zpx 4|ROL zpx 6|RLA zpx 6|SEC imp 2|AND aby 4|NOP imp 2|RLA aby 7|NOP abx 4|AND abx 4|ROL abx 7|RLA abx 7",
    "RTI imp 6|EOR izx 6|JAM imp -|SRE izx 8|NOP zp 3|EOR zp 3|LSR zp 5|SRE zp 5|PHA imp 3|EOR imm 2|LSR acc 2|ALR imm 2|JMP abs 3|EOR abs 4|LSR abs 6|SRE abs 6",
    "BVC rel 2|EOR izy 5|JAM imp -|SRE izy 8|NOP zpx 4|EOR zpx 4|LSR zpx 6|SRE zpx 6|CLI imp 2|EOR aby 4|NOP imp 2|SRE aby 7|NOP abx 4|EOR abx 4|LSR abx 7|SRE abx 7",
    "RTS imp 6|ADC izx 6|JAM imp -|RRA izx 8|NOP zp 3|ADC zp 3|ROR zp 5|RRA zp 5|PLA imp 4|ADC imm 2|ROR acc 2|ARR imm 2|JMP ind 5|ADC abs 4|ROR abs 6|RRA abs 6",
    "BVS rel 2|ADC izy 5|JAM imp -|RRA izy 8|NOP zpx 4|ADC zpx 4|ROR zpx 6|RRA zpx 6|SEI imp 2|ADC aby 4|NOP imp 2|RRA aby 7|NOP abx 4|ADC abx 4|ROR abx 7|RRA abx 7",
    "NOP imm 2|STA izx 6|NOP imm 2|SAX izx 6|STY zp 3|STA zp 3|STX zp 3|SAX zp 3|DEY imp 2|NOP imm 2|TXA imp 2|ANE imm 2|STY abs 4|STA abs 4|STX abs 4|SAX abs 4",
    "BCC rel 2|STA izy 6|JAM imp -|SHA izy 6|STY zpx 4|STA zpx 4|STX zpy 4|SAX zpy 4|TYA imp 2|STA aby 5|TXS imp 2|TAS aby 5|SHY abx 5|STA abx 5|SHX aby 5|SHA aby 5",
    "LDY imm 2|LDA izx 6|LDX imm 2|LAX izx 6|LDY zp 3|LDA zp 3|LDX zp 3|LAX zp 3|TAY imp 2|LDA imm 2|TAX imp 2|LXA imm 2|LDY abs 4|LDA abs 4|LDX abs 4|LAX abs 4",
    "BCS rel 2|LDA izy 5|JAM imp -|LAX izy 5|LDY zpx 4|LDA zpx 4|LDX zpy 4|LAX zpy 4|CLV imp 2|LDA aby 4|TSX imp 2|LAS aby 4|LDY abx 4|LDA abx 4|LDX aby 4|LAX aby 4",
    "CPY imm 2|CMP izx 6|NOP imm 2|DCP izx 8|CPY zp 3|CMP zp 3|DEC zp 5|DCP zp 5|INY imp 2|CMP imm 2|DEX imp 2|SBX imm 2|CPY abs 4|CMP abs 4|DEC abs 6|DCP abs 6",
    "BNE rel 2|CMP izy 5|JAM imp -|DCP izy 8|NOP zpx 4|CMP zpx 4|DEC zpx 6|DCP zpx 6|CLD imp 2|CMP aby 4|NOP imp 2|DCP aby 7|NOP abx 4|CMP abx 4|DEC abx 7|DCP abx 7",
    "CPX imm 2|SBC izx 6|NOP imm 2|ISC izx 8|CPX zp 3|SBC zp 3|INC zp 5|ISC zp 5|INX imp 2|SBC imm 2|NOP imp 2|USBC imm 2|CPX abs 4|SBC abs 4|INC abs 6|ISC abs 6",
    "BEQ rel 2|SBC izy 5|JAM imp -|ISC izy 8|NOP zpx 4|SBC zpx 4|INC zpx 6|ISC zpx 6|SED imp 2|SBC aby 4|NOP imp 2|ISC aby 7|NOP abx 4|SBC abx 4|INC abx 7|ISC abx 7",
};

struct ChipOpcode {
    std::string name, mode;
    int cycles;  // -1: the chip stops
};

std::vector<ChipOpcode> chipOpcodes()
{
    std::vector<ChipOpcode> all;
    for (const char* row : ChipListing) {
        std::stringstream cells(row);
        std::string cell;
        while (std::getline(cells, cell, '|')) {
            std::stringstream fields(cell);
            ChipOpcode op;
            std::string cycles;
            fields >> op.name >> op.mode >> cycles;
            op.cycles = cycles == "-" ? -1 : std::stoi(cycles);
            all.push_back(op);
        }
    }
    return all;
}

// Every record checked against the chip's listing: the operation, the addressing
// mode, the length it implies, the cycles, the operand kind and the mnemonic
// template built from name and mode. The table's names for five of the unintended
// opcodes differ from the listing's (JAM is KIL, ALR is ASR, ISC is ISB, TAS is SHS,
// USBC is SBC). Two documented differences are applied:
// - the KIL rows take one cycle and one byte (the chip stops instead);
// - the templates of $0B and $4B show no operand, and those of $63, $7F, $D3, $DB
//   and $FB carry the asterisk of the unintended opcodes.
TEST(OpcodeInfoTable, RecordsFollowTheChipsOpcodeListing)
{
    const std::vector<ChipOpcode> chip = chipOpcodes();
    ASSERT_EQ(chip.size(), 256u);
    const std::map<std::string, std::string> tableName = {
        {"JAM", "KIL"}, {"ALR", "ASR"}, {"ISC", "ISB"}, {"TAS", "SHS"}, {"USBC", "SBC"}};
    struct Mode {
        AddressMode mode;
        const char* operand;
        int length;
    };
    const std::map<std::string, Mode> modes = {
        {"imp", {AddressMode::Implied, "", 1}},          {"acc", {AddressMode::Accumulator, " A", 1}},
        {"imm", {AddressMode::Immediate, " #%1", 2}},    {"zp", {AddressMode::ZeroPage, " %1", 2}},
        {"zpx", {AddressMode::ZeroPageX, " %1,X", 2}},   {"zpy", {AddressMode::ZeroPageY, " %1,Y", 2}},
        {"abs", {AddressMode::Absolute, " %2%1", 3}},    {"abx", {AddressMode::AbsoluteX, " %2%1,X", 3}},
        {"aby", {AddressMode::AbsoluteY, " %2%1,Y", 3}}, {"ind", {AddressMode::Indirect, " (%2%1)", 3}},
        {"izx", {AddressMode::IndirectX, " (%1,X)", 2}}, {"izy", {AddressMode::IndirectY, " (%1),Y", 2}},
        {"rel", {AddressMode::Relative, " %1", 2}},
    };
    std::map<std::string, Operation> operationOf;  // one operation per name, one name per operation
    std::map<Operation, std::string> nameOf;
    for (int op = 0; op < 256; ++op) {
        SCOPED_TRACE(testing::Message() << "opcode $" << std::hex << op);
        const ChipOpcode& c = chip[op];
        const OpcodeInfo& info = OpcodeInfoTable[op];
        const std::string name = tableName.count(c.name) ? tableName.at(c.name) : c.name;
        const Mode& mode = modes.at(c.mode);
        EXPECT_EQ(info.mode, mode.mode);

        const auto [known, fresh] = operationOf.emplace(name, info.operation);
        EXPECT_EQ(known->second, info.operation) << name << " has two operations";
        const auto [named, freshName] = nameOf.emplace(info.operation, name);
        EXPECT_EQ(named->second, name) << "one operation for " << named->second << " and " << name;

        std::string mnemonic = name + mode.operand;
        if (op == 0x0B || op == 0x4B)
            mnemonic = name;
        if (op == 0x63 || op == 0x7F || op == 0xD3 || op == 0xDB || op == 0xFB)
            mnemonic.insert(name.size(), "*");
        if (c.name == "JAM") {
            EXPECT_EQ(info.cycles, 1);
            EXPECT_EQ(info.length, 1);
            EXPECT_STREQ(info.mnemonic, "KIL");
            continue;
        }
        EXPECT_EQ(info.cycles, c.cycles);
        EXPECT_EQ(info.length, mode.length);
        EXPECT_EQ(info.mnemonic, mnemonic);

        int kind = OperandNone;
        if (c.mode == "imm")
            kind = op == 0x0B || op == 0x4B || op == 0x80 ? OperandNone : OperandImmediate;
        else if (c.mode == "rel")
            kind = OperandBranchTarget;
        else if (name == "JSR")
            kind = OperandSubroutine;
        else if (name == "JMP")
            kind = c.mode == "ind" ? OperandIndirectPointer : OperandJumpTarget;
        else if (c.mode == "zp" || c.mode == "zpx" || c.mode == "zpy" || c.mode == "izx" || c.mode == "izy")
            kind = OperandZeroPage;
        else if (c.mode == "abs" || c.mode == "abx" || c.mode == "aby")
            kind = OperandAbsolute;
        EXPECT_EQ(info.operandKind, kind);
    }
}

// FNV-1a over the descriptions with their terminators: any change of a text, however
// small, changes it (the mnemonic templates are checked one by one above). The
// expected value was computed from the reference listing of the descriptions, not
// from this table; left out are $57 and $9C, whose texts are this table's own, and
// $9E and $FF, whose texts follow the chip's addressing.
TEST(OpcodeInfoTable, TextChecksum)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (int op = 0; op < 256; ++op) {
        if (op == 0x57 || op == 0x9C || op == 0x9E || op == 0xFF)
            continue;
        for (const char* p = OpcodeInfoTable[op].description;; ++p) {
            h = (h ^ static_cast<uint8_t>(*p)) * 0x100000001b3ull;
            if (*p == '\0')
                break;
        }
    }
    EXPECT_EQ(h, 0xedc15334b0b71d01ull);
}

}  // namespace
