// The processor's operation table: for every opcode row (and the NMI and IRQ rows) the
// micro-step run in each cycle. Built at compile time from the mode and operation
// columns of OpcodeInfoTable; MOS6502::runStep gives each step its bus access.
#pragma once

#include <array>
#include <cstdint>

#include "core/OpcodeInfoTable.h"

namespace mos6502 {

namespace Step {
enum : uint8_t {
    None,  // not part of the row
    Advance,  // the fetch cycle's own step: nothing but advancing
    BrkStart,
    KilStart,
    Halt,  // KIL: repeats until RES

    ImmediateOp,        // R next = M, operate
    ImpliedOp,          // R PC (discarded), operate on registers
    FetchZeroPage,      // R next = zero-page address
    FetchParam,         // R next = zero-page base or pointer
    IndexZeroPageX,     // R base (discarded), add X within the zero page
    IndexZeroPageY,     // R base (discarded), add Y within the zero page
    FetchLow,           // R next = address low
    FetchHigh,          // R next = address high
    FetchHighIndexX,    // R next = address high, add X to the low byte
    FetchHighIndexY,    // R next = address high, add Y to the low byte
    IndexIndirectX,     // R pointer (discarded), add X
    PointerLow,         // R pointer = address low
    PointerHigh,        // R pointer + 1 = address high
    PointerHighIndexY,  // R pointer + 1 = address high, add Y to the low byte

    ReadOp,          // R EA, operate
    ReadIndexedOp,   // R EA in the unindexed page; operate unless a page was crossed
    ReadIndexedFix,  // R EA in the unindexed page, correct the high byte
    // The same before an SH- write: RDY low there goes on in the row's stalled pair.
    ReadIndexedFixUnstable,
    WriteOp,         // W EA
    WriteUnstable,   // W EA with the SH- rules
    WriteUnstableStalled,  // ... after RDY held the dummy read: without "& (H+1)"
    ModifyRead,      // R EA = M
    ModifyWriteOld,  // W EA = M, compute the result
    ModifyWriteNew,  // W EA = result

    JumpAbsolute,      // R next = high, PC = high:low
    JumpIndirectLow,   // R pointer = new low
    JumpIndirectHigh,  // R pointer + 1 within its page = new high
    DummyReadPC,       // R PC (discarded)
    StackDummy,        // R $0100 + S (discarded)
    PushPCH,
    PushPCL,
    JsrFinish,  // R next = high, PC = high:low
    PushA,
    PushP,
    PullA,
    PullP,
    PullStatus,   // RTI: pull P and continue
    PullPCL,
    PullPCH,      // RTS: continue with ReturnFinish
    PullPCHDone,  // RTI: last cycle
    ReturnFinish, // R PC (discarded), PC + 1

    BrkSkip,  // R next (discarded): BRK skips its signature byte
    PushStatusBreak,
    InterruptStart,  // the replaced opcode fetch of an NMI or IRQ
    PushStatusInterrupt,
    VectorLow,
    VectorHigh,

    Branch,       // R next = offset, test the condition
    BranchTaken,  // R PC (discarded), add the offset within the page
    BranchFix,    // R PC with the old high byte (discarded), correct the high byte

    Count
};
}  // namespace Step

using Row = std::array<uint8_t, 8>;

constexpr Row makeRow(std::initializer_list<uint8_t> steps)
{
    Row row{};
    size_t i = 0;
    for (uint8_t s : steps)
        row[i++] = s;
    return row;
}

// The cycles after the opcode fetch that form the operand address, for one mode and
// bus pattern, followed by the pattern's last steps.
constexpr Row addressedRow(AddressMode mode, BusPattern pattern, bool unstable)
{
    using namespace Step;
    const uint8_t writeStep = unstable ? WriteUnstable : WriteOp;
    const bool read = pattern == BusPattern::Read;
    const bool write = pattern == BusPattern::Write;
    // An SH- store runs {fix, write} or, once RDY holds the fix, the pair after it.
    const bool indexedUnstable = unstable && write;
    // Last steps on a known address: read-and-operate, write, or the modify triple.
    switch (mode) {
    case AddressMode::Immediate:
        return makeRow({Advance, ImmediateOp});
    case AddressMode::ZeroPage:
        if (read) return makeRow({Advance, FetchZeroPage, ReadOp});
        if (write) return makeRow({Advance, FetchZeroPage, writeStep});
        return makeRow({Advance, FetchZeroPage, ModifyRead, ModifyWriteOld, ModifyWriteNew});
    case AddressMode::ZeroPageX:
    case AddressMode::ZeroPageY: {
        const uint8_t index = mode == AddressMode::ZeroPageX ? IndexZeroPageX : IndexZeroPageY;
        if (read) return makeRow({Advance, FetchParam, index, ReadOp});
        if (write) return makeRow({Advance, FetchParam, index, writeStep});
        return makeRow({Advance, FetchParam, index, ModifyRead, ModifyWriteOld, ModifyWriteNew});
    }
    case AddressMode::Absolute:
        if (read) return makeRow({Advance, FetchLow, FetchHigh, ReadOp});
        if (write) return makeRow({Advance, FetchLow, FetchHigh, writeStep});
        return makeRow({Advance, FetchLow, FetchHigh, ModifyRead, ModifyWriteOld, ModifyWriteNew});
    case AddressMode::AbsoluteX:
    case AddressMode::AbsoluteY: {
        const uint8_t high = mode == AddressMode::AbsoluteX ? FetchHighIndexX : FetchHighIndexY;
        if (read) return makeRow({Advance, FetchLow, high, ReadIndexedOp, ReadOp});
        if (indexedUnstable)
            return makeRow({Advance, FetchLow, high, ReadIndexedFixUnstable, WriteUnstable, ReadIndexedFix,
                            WriteUnstableStalled});
        if (write) return makeRow({Advance, FetchLow, high, ReadIndexedFix, writeStep});
        return makeRow({Advance, FetchLow, high, ReadIndexedFix, ModifyRead, ModifyWriteOld, ModifyWriteNew});
    }
    case AddressMode::IndirectX:
        if (read) return makeRow({Advance, FetchParam, IndexIndirectX, PointerLow, PointerHigh, ReadOp});
        if (write) return makeRow({Advance, FetchParam, IndexIndirectX, PointerLow, PointerHigh, writeStep});
        return makeRow({Advance, FetchParam, IndexIndirectX, PointerLow, PointerHigh, ModifyRead, ModifyWriteOld,
                        ModifyWriteNew});
    case AddressMode::IndirectY:
        if (read) return makeRow({Advance, FetchParam, PointerLow, PointerHighIndexY, ReadIndexedOp, ReadOp});
        if (indexedUnstable)
            return makeRow({Advance, FetchParam, PointerLow, PointerHighIndexY, ReadIndexedFixUnstable, WriteUnstable,
                            ReadIndexedFix, WriteUnstableStalled});
        if (write) return makeRow({Advance, FetchParam, PointerLow, PointerHighIndexY, ReadIndexedFix, writeStep});
        return makeRow({Advance, FetchParam, PointerLow, PointerHighIndexY, ReadIndexedFix, ModifyRead,
                        ModifyWriteOld, ModifyWriteNew});
    default:
        return Row{};
    }
}

constexpr Row rowFor(const OpcodeInfo& info)
{
    using namespace Step;
    switch (info.operation) {
    case Operation::BRK: return makeRow({BrkStart, BrkSkip, PushPCH, PushPCL, PushStatusBreak, VectorLow, VectorHigh});
    case Operation::KIL: return makeRow({KilStart, Halt});
    case Operation::JSR: return makeRow({Advance, FetchLow, StackDummy, PushPCH, PushPCL, JsrFinish});
    case Operation::RTS: return makeRow({Advance, DummyReadPC, StackDummy, PullPCL, PullPCH, ReturnFinish});
    case Operation::RTI: return makeRow({Advance, DummyReadPC, StackDummy, PullStatus, PullPCL, PullPCHDone});
    case Operation::PHA: return makeRow({Advance, DummyReadPC, PushA});
    case Operation::PHP: return makeRow({Advance, DummyReadPC, PushP});
    case Operation::PLA: return makeRow({Advance, DummyReadPC, StackDummy, PullA});
    case Operation::PLP: return makeRow({Advance, DummyReadPC, StackDummy, PullP});
    case Operation::JMP:
        if (info.mode == AddressMode::Indirect)
            return makeRow({Advance, FetchLow, FetchHigh, JumpIndirectLow, JumpIndirectHigh});
        return makeRow({Advance, FetchLow, JumpAbsolute});
    default:
        break;
    }
    if (info.mode == AddressMode::Relative)
        return makeRow({Advance, Branch, BranchTaken, BranchFix});
    if (info.mode == AddressMode::Implied || info.mode == AddressMode::Accumulator)
        return makeRow({Advance, ImpliedOp});
    const Operation op = info.operation;
    const bool unstable = op == Operation::SHA || op == Operation::SHS || op == Operation::SHX || op == Operation::SHY;
    return addressedRow(info.mode, busPatternOf(op), unstable);
}

constexpr std::array<Row, 258> buildOperationTable()
{
    using namespace Step;
    std::array<Row, 258> rows{};
    for (int op = 0; op < 256; ++op)
        rows[op] = rowFor(OpcodeInfoTable[op]);
    const Row interrupt =
        makeRow({InterruptStart, DummyReadPC, PushPCH, PushPCL, PushStatusInterrupt, VectorLow, VectorHigh});
    rows[256] = interrupt;  // NMI
    rows[257] = interrupt;  // IRQ
    return rows;
}

inline constexpr std::array<Row, 258> OperationRows = buildOperationTable();

// Every row starts with a step and has no hole before its last step.
constexpr bool rowsWellFormed()
{
    for (const Row& row : OperationRows) {
        if (row[0] == Step::None)
            return false;
        bool ended = false;
        for (uint8_t s : row) {
            if (s == Step::None)
                ended = true;
            else if (ended)
                return false;
        }
    }
    return true;
}
static_assert(rowsWellFormed(), "every opcode needs a complete row");

}  // namespace mos6502
