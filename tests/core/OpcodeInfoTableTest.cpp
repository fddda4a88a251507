// The opcode records: their count, shape and the exact texts.
#include <gtest/gtest.h>

#include <cstring>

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

// FNV-1a over every mnemonic and description with their terminators: any change of a
// text, however small, changes it.
TEST(OpcodeInfoTable, TextChecksum)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (const OpcodeInfo& info : OpcodeInfoTable) {
        for (const char* text : {info.mnemonic, info.description}) {
            for (const char* p = text;; ++p) {
                h = (h ^ static_cast<uint8_t>(*p)) * 0x100000001b3ull;
                if (*p == '\0')
                    break;
            }
        }
    }
    EXPECT_EQ(h, 0x045e0e3b496b0ebeull);
}

}  // namespace
