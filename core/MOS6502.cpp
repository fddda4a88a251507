// MOS6502: the per-cycle engine, the micro-step rows and the operations; state keys and
// the recorder chunk at the end.
#include "core/MOS6502.h"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Configuration.h"
#include "core/MOS6502Steps.h"
#include "core/PlaybackRecorder.h"
#include "core/String.h"
#include "core/SystemTrace.h"

using namespace mos6502;

namespace {

constexpr int32_t StackPage = 0x0100;

// Status byte bits.
constexpr int32_t StatusC = 0x01;
constexpr int32_t StatusZ = 0x02;
constexpr int32_t StatusI = 0x04;
constexpr int32_t StatusD = 0x08;
constexpr int32_t StatusB = 0x10;
constexpr int32_t StatusUnused = 0x20;  // reads as 1
constexpr int32_t StatusV = 0x40;
constexpr int32_t StatusN = 0x80;

// The magic constants of ANE and LXA; they vary between chips and with temperature,
// these are what the common test programs expect of a C64's 6510.
constexpr int32_t AneMagic = 0xEF;
constexpr int32_t LxaMagic = 0xEE;

}  // namespace

MOS6502::MOS6502(SystemBase* ownerSystem, INativeMemory& bus, SystemTrace* trace)
    : owner(ownerSystem), bus_(&bus), dataBus_(dynamic_cast<NativeDataBus*>(&bus)),
      directPages_(NativeDataBus::DirectPagesOf(dataBus_)),
      directZero_(NativeDataBus::DirectZeroPageOf(dataBus_)), memoryHooks_(NativeDataBus::HooksFlagOf(dataBus_)),
      trace_(trace)
{
}

MOS6502::~MOS6502() = default;

void MOS6502::init()
{
    Ready = true;
    BusReleased = false;
    CPUCycle = IRQCycle = NMICycle = IRQPolledUntil = 0;
    OpCode = NextOpIndex = 0;
    PageBoundaryCrossed = false;
    RegX = RegY = RegA = RegS = 0;
    FlagZ = FlagN = FlagI = FlagC = FlagV = FlagD = false;
    TriggerNMI = TriggerIRQ = 0;
    TriggerNMICount = TriggerIRQCount = 0;
    TriggerReset = false;
    NMIVector = 0xFFFA;
    ResetVector = 0xFFFC;
    IRQVector = 0xFFFE;
    const int32_t low = read(ResetVector);
    ProgramCount = (low + 256 * read(ResetVector + 1)) & 0xFFFF;
    OpCodeProgramCount = ProgramCount;
}

void MOS6502::reset(bool hard)
{
    TriggerReset = true;
    if (!hard)
        return;
    Ready = true;
    BusReleased = false;
    CPUCycle = IRQCycle = NMICycle = IRQPolledUntil = 0;
    OpCode = NextOpIndex = 0;
    PageBoundaryCrossed = false;
    RegX = RegY = RegA = RegS = 0;
    FlagZ = FlagN = FlagI = FlagC = FlagV = FlagD = false;
    TriggerNMI = TriggerIRQ = 0;
    TriggerNMICount = TriggerIRQCount = 0;
    NMIVector = 0xFFFA;
    ResetVector = 0xFFFC;
    IRQVector = 0xFFFE;
}

bool MOS6502::isValidPosition(int32_t opCode, int32_t nextOpIndex)
{
    if (opCode < 0 || opCode >= RowCount || nextOpIndex < 0 || nextOpIndex >= StepsPerRow)
        return false;
    return nextOpIndex == 0 || OperationRows[opCode][nextOpIndex] != Step::None;
}

// ---------------------------------------------------------------------------------------
// The cycle

void MOS6502::stepWithConditions()
{
    if (NextOpIndex == 0) {
        boundary<false>();
        return;
    }
    const int32_t row = OpCode;
    const uint8_t step = OperationRows[row][NextOpIndex];
    runStep();
    feedStepConditions(step, row);
}

// The interrupt poll happens in the last-but-one cycle of an instruction, before CLI,
// SEI and PLP change I in their last cycle; those three leave the I flag that was polled
// in FetchParameter, so the change shows one instruction later. RTI changes I before
// its poll and acts at once.
bool MOS6502::irqMaskedAtPoll() const
{
    if (OpCode == 0x58 || OpCode == 0x78 || OpCode == 0x28)
        return FetchParameter != 0;
    return FlagI;
}

void MOS6502::takeReset()
{
    traceLine('W', "Execute Reset");
    ProgramCount = readAbs16(ResetVector) & 0xFFFF;
    TriggerReset = false;
    // The chip's reset sequence runs three stack cycles with writes suppressed and sets
    // I before it fetches the vector.
    RegS = (RegS - 3) & 0xFF;
    FlagI = true;
    OpCode = 0;  // the chip runs reset through the BRK sequence
    if (conditionsActive) [[unlikely]] {
        feedConditions(5, RegS);
        feedConditions(9, 1);
    }
}

// RDY holding the processor (a bad line or sprite DMA) and the interrupt decision, as
// the VICE irqdma programs show it. A held opcode fetch keeps the decision taken before
// the hold: an interrupt not yet due in the first cycle held waits for the next
// instruction (kept one cycle ahead of the processor while the hold lasts). A taken
// branch polls in its second cycle, so a hold of its third likewise lets such an
// interrupt miss that poll (kept two ahead: an in-page branch's own delay adds the
// third). Holds of other cycles change nothing: the poll goes on through them.
void MOS6502::holdBranch()
{
    if (TriggerIRQ != 0 && IRQCycle >= CPUCycle)
        IRQCycle = CPUCycle + 2;
    if (TriggerIRQ == 0 && IRQPolledUntil >= CPUCycle)
        IRQPolledUntil = IRQCycle < CPUCycle ? CPUCycle + 1 : 0;
    if (TriggerNMI != 0 && NMICycle >= CPUCycle)
        NMICycle = CPUCycle + 2;
}

void MOS6502::holdBoundary()
{
    if (TriggerIRQ != 0 && IRQCycle >= CPUCycle)
        IRQCycle = CPUCycle + 1;
    // A line released after the poll keeps the decision taken there.
    if (TriggerIRQ == 0 && IRQPolledUntil >= CPUCycle)
        IRQPolledUntil = IRQCycle < CPUCycle ? CPUCycle + 1 : 0;
    if (TriggerNMI != 0 && NMICycle >= CPUCycle)
        NMICycle = CPUCycle + 1;
}

void MOS6502::runFirstStep()
{
    NextOpIndex = 0;
    try {
        runStep();
    } catch (...) {
        traceStartFailure(true);
    }
}

void MOS6502::clockWithLines()
{
    if (TriggerIRQ != 0 && TriggerIRQCount > 0)
        --TriggerIRQCount;
    if (TriggerNMI != 0 && TriggerNMICount > 0)
        --TriggerNMICount;
    if (conditionsActive) [[unlikely]] {
        stepWithConditions();
        return;
    }
    if (NextOpIndex == 0) {
        boundary<false>();
        return;
    }
    CycleSteps[OpCode][NextOpIndex](*this);
}

void MOS6502::boundaryStep(MOS6502& cpu)
{
    cpu.boundary<true>();
}

template <bool NMIQuiet>
inline void MOS6502::boundary()
{
    if (!Ready) {
        holdBoundary();
        return;
    }
    // In locals: the compiler would reload both after each store through the trace.
    const int32_t address = ProgramCount;
    SystemTrace* const trace = trace_;
    OpCodeProgramCount = address;
    bool hooks = false;
    if (trace != nullptr) {
        trace->previousInstructionAddress = trace->currentInstructionAddress.load();
        trace->currentInstructionAddress = address;
        hooks = trace->InstructionHooksActive();
    }
    // Most instructions start with nothing pending and nobody listening: the opcode
    // fetch and the first step, without the register pressure of the checks. An IRQ
    // that the I flag holds off (a program under SEI, a handler whose source stays
    // asserted) starts the instruction the same way.
    const bool lines = (NMIQuiet ? TriggerIRQ : TriggerNMI | TriggerIRQ) != 0 || IRQPolledUntil >= CPUCycle;
    if (hooks || TriggerReset || (lines && ((!NMIQuiet && TriggerNMI != 0) || !irqMaskedAtPoll()))) [[unlikely]] {
        startChecked(hooks);
        return;
    }
    // The opcode from a plain page inline; every call left here is the function's
    // last act, so that the common path saves no registers.
    const uint32_t at = static_cast<uint32_t>(address);
    int32_t* const* base = directPages_[at >> 8]->directRead();
    if (base == nullptr || *memoryHooks_) [[unlikely]] {
        fetchOpcodeThroughBus();
        return;
    }
    ProgramCount = static_cast<int32_t>((at + 1) & 0xFFFF);
    startRow(static_cast<uint32_t>((*base)[at]));
}

inline void MOS6502::startRow(uint32_t opCode)
{
    OpCode = static_cast<int32_t>(opCode);
    // All rows but BRK's and KIL's start with Advance: its one store, without the call.
    if (OperationRows[opCode][0] == Step::Advance) [[likely]] {
        NextOpIndex = 1;
        return;
    }
    runFirstStep();
}

void MOS6502::fetchOpcodeThroughBus()
{
    int32_t opCode;
    try {
        opCode = fetchNext();
    } catch (...) {
        traceStartFailure(false);
        return;
    }
    startRow(static_cast<uint32_t>(opCode));
}

void MOS6502::startChecked(bool hooks)
{
    try {
        hooks = hooks && beginInstruction();
        if (TriggerReset) {
            takeReset();
            return;
        }
        // The interrupt sequences (BRK, NMI, IRQ and reset, which runs BRK's row) do
        // not poll the interrupt lines: the handler's first instruction always runs
        // before the next interrupt is taken.
        const bool polled = OpCode != 0x00 && OpCode < NMIRow;
        if (polled && TriggerNMI != 0 && CPUCycle > NMICycle) {
            TriggerNMI = 0;
            OpCode = NMIRow;
            if (hooks) [[unlikely]]
                interruptGridText();
        } else if (polled && (TriggerIRQ != 0 || CPUCycle <= IRQPolledUntil) && CPUCycle > IRQCycle &&
                   !irqMaskedAtPoll()) {
            OpCode = IRQRow;
            if (hooks) [[unlikely]]
                interruptGridText();
        } else {
            if (hooks) [[unlikely]]
                beforeFetchHooks();
            OpCode = fetchNext();
            if (hooks) [[unlikely]]
                afterFetchHooks();
        }
    } catch (...) {
        traceStartFailure(false);
        return;
    }
    runFirstStep();
}

// The operations and stack accesses the steps run most, inlined into them: the calls
// cost as much as the work.

[[gnu::always_inline]] inline void MOS6502::readOperation(Operation op, int32_t m)
{
    switch (op) {
    case Operation::ORA: RegA |= m; setNZ(RegA); break;
    case Operation::AND: RegA &= m; setNZ(RegA); break;
    case Operation::EOR: RegA ^= m; setNZ(RegA); break;
    case Operation::ADC: adc(m); break;
    case Operation::SBC: sbc(m); break;
    case Operation::CMP: compare(RegA, m); break;
    case Operation::CPX: compare(RegX, m); break;
    case Operation::CPY: compare(RegY, m); break;
    case Operation::BIT:
        FlagZ = (RegA & m) == 0;
        FlagN = (m & 0x80) != 0;
        FlagV = (m & 0x40) != 0;
        break;
    case Operation::LDA: RegA = m; setNZ(m); break;
    case Operation::LDX: RegX = m; setNZ(m); break;
    case Operation::LDY: RegY = m; setNZ(m); break;
    case Operation::LAX: RegA = RegX = m; setNZ(m); break;
    case Operation::LAS:
        // Reads only: the NMOS chip puts nothing on the bus for LAS.
        RegA = RegX = RegS = m & RegS;
        setNZ(RegA);
        break;
    case Operation::ANC:
        RegA &= m;
        setNZ(RegA);
        FlagC = FlagN;
        break;
    case Operation::ASR: {
        const int32_t t = RegA & m;
        FlagC = (t & 1) != 0;
        RegA = t >> 1;
        setNZ(RegA);
        break;
    }
    case Operation::ARR: {
        // ROR of A & M through the adder: C and V come from bits 6 and 5 of the result,
        // and in decimal mode each nibble gets the NMOS correction.
        const int32_t t = RegA & m;
        int32_t r = (t >> 1) | (FlagC ? 0x80 : 0);
        if (!FlagD) {
            setNZ(r);
            FlagC = (r & 0x40) != 0;
            FlagV = (((r >> 6) ^ (r >> 5)) & 1) != 0;
            RegA = r;
            break;
        }
        FlagN = FlagC;
        FlagZ = r == 0;
        FlagV = ((t ^ r) & 0x40) != 0;
        if ((t & 0x0F) + (t & 0x01) > 0x05)
            r = (r & 0xF0) | ((r + 0x06) & 0x0F);
        if ((t & 0xF0) + (t & 0x10) > 0x50) {
            r = (r & 0x0F) | ((r + 0x60) & 0xF0);
            FlagC = true;
        } else {
            FlagC = false;
        }
        RegA = r & 0xFF;
        break;
    }
    case Operation::ANE:
        RegA = (RegA | AneMagic) & RegX & m;
        setNZ(RegA);
        break;
    case Operation::LXA:
        RegA = RegX = (RegA | LxaMagic) & m;
        setNZ(RegA);
        break;
    case Operation::SBX: {
        const int32_t t = RegA & RegX;
        compare(t, m);
        RegX = (t - m) & 0xFF;
        break;
    }
    default:  // the reading NOPs
        break;
    }
}

[[gnu::always_inline]] inline bool MOS6502::branchTaken(Operation op) const
{
    switch (op) {
    case Operation::BPL: return !FlagN;
    case Operation::BMI: return FlagN;
    case Operation::BVC: return !FlagV;
    case Operation::BVS: return FlagV;
    case Operation::BCC: return !FlagC;
    case Operation::BCS: return FlagC;
    case Operation::BNE: return !FlagZ;
    default: return FlagZ;  // BEQ
    }
}

[[gnu::always_inline]] inline void MOS6502::push(int32_t value)
{
    write(StackPage | RegS, value);
    RegS = (RegS - 1) & 0xFF;
}

[[gnu::always_inline]] inline int32_t MOS6502::pull()
{
    RegS = (RegS + 1) & 0xFF;
    return read(StackPage | RegS);
}

// ---------------------------------------------------------------------------------------
// Micro-steps. A step that reads, or has no bus access, first tests RDY and, while it is
// low, does nothing (the same step runs again next cycle). Writes never wait.

#define WAIT_FOR_READY \
    if (!Ready)        \
        return

namespace {

// The high byte of an indexed address has arrived: the index goes into the low byte,
// and a carry out of it is the page crossing the next cycle corrects.
[[gnu::always_inline]] inline void indexedHigh(MOS6502& cpu, int32_t high, int32_t index)
{
    cpu.FetchHighAddress = high << 8;
    const int32_t sum = cpu.FetchLowAddress + index;
    cpu.PageBoundaryCrossed = sum > 0xFF;
    cpu.FetchLowAddress = sum & 0xFF;
    cpu.EffectiveAddress = cpu.FetchHighAddress | cpu.FetchLowAddress;
    ++cpu.NextOpIndex;
}

// The operation a step acts on: Op, or the row's for the generic steps (Op = 0xFF).
// The steps' continuations after a read ask again rather than capture it.
template <uint8_t Op>
[[gnu::always_inline]] inline Operation operationOf(int32_t row)
{
    if constexpr (Op != 0xFF)
        return static_cast<Operation>(Op);
    else
        return row < 256 ? OpcodeInfoTable[row].operation : Operation::BRK;
}

}  // namespace

template <uint8_t StepKind, uint8_t Op, bool ZeroPage>
void MOS6502::runStepOf(MOS6502& cpu)
{
    cpu.stepBody<StepKind, Op, ZeroPage>();
}

template <uint8_t StepKind, uint8_t Op, bool ZeroPage>
inline void MOS6502::stepBody()
{
    const int32_t row = OpCode;
    const Operation op = operationOf<Op>(row);
    switch (StepKind) {
    case Step::None:
        // Never reached for a valid position; a corrupt position ends the instruction.
        NextOpIndex = 0;
        return;

    case Step::Advance:
        NextOpIndex = 1;
        return;

    case Step::BrkStart:
        traceLine('W', "Executing Break");
        NextOpIndex = 1;
        return;

    case Step::KilStart:
        traceLine('E', "Executing KILL");
        DataBus = row;  // the fetch's byte: a jammed row stays at step 1, where busByte reads DataBus
        NextOpIndex = 1;
        return;

    case Step::Halt:
        // A jammed processor leaves $FFFF on the address bus until RES.
        read(0xFFFF);
        if (TriggerReset)
            NextOpIndex = 0;
        return;

    // ---- operands
    case Step::ImmediateOp:
        WAIT_FOR_READY;
        fetchNextThen([this](int32_t v) {
            FetchOperand = v;
            readOperation(operationOf<Op>(OpCode), FetchOperand);
            NextOpIndex = 0;
        });
        return;

    case Step::ImpliedOp:
        if (!Ready) {
            // CLI and SEI change I in their last cycle; held there, the interrupt poll
            // that goes on through the hold already sees the new flag.
            if (op == Operation::CLI)
                FlagI = false;
            else if (op == Operation::SEI && !(TriggerIRQ != 0 && IRQCycle <= CPUCycle))
                FlagI = true;
            return;
        }
        read(ProgramCount);
        impliedOperation(op);
        NextOpIndex = 0;
        return;

    case Step::FetchZeroPage:
        WAIT_FOR_READY;
        fetchNextThen([this](int32_t v) {
            EffectiveAddress = v;
            FetchParameter = EffectiveAddress;
            ++NextOpIndex;
        });
        return;

    case Step::FetchParam:
        WAIT_FOR_READY;
        fetchNextThen([this](int32_t v) {
            FetchParameter = v;
            ++NextOpIndex;
        });
        return;

    case Step::IndexZeroPageX:
    case Step::IndexZeroPageY:
        WAIT_FOR_READY;
        readZeroThen(FetchParameter, [this](int32_t) {
            EffectiveAddress = (FetchParameter + (StepKind == Step::IndexZeroPageX ? RegX : RegY)) & 0xFF;
            ++NextOpIndex;
        });
        return;

    case Step::FetchLow:
        WAIT_FOR_READY;
        readThen(ProgramCount, [this](int32_t v) {
            ProgramCount = (ProgramCount + 1) & 0xFFFF;
            FetchLowAddress = v;
            ++NextOpIndex;
        });
        return;

    case Step::FetchHigh:
        WAIT_FOR_READY;
        fetchNextThen([this](int32_t v) {
            FetchHighAddress = v;
            EffectiveAddress = (FetchHighAddress << 8) | FetchLowAddress;
            ++NextOpIndex;
        });
        return;

    case Step::FetchHighIndexX:
    case Step::FetchHighIndexY:
        WAIT_FOR_READY;
        fetchNextThen([this](int32_t v) { indexedHigh(*this, v, StepKind == Step::FetchHighIndexX ? RegX : RegY); });
        return;

    case Step::IndexIndirectX:
        WAIT_FOR_READY;
        readZero(FetchParameter);
        FetchParameter = (FetchParameter + RegX) & 0xFF;
        ++NextOpIndex;
        return;

    case Step::PointerLow:
        WAIT_FOR_READY;
        readZeroThen(FetchParameter, [this](int32_t v) {
            FetchLowAddress = v;
            ++NextOpIndex;
        });
        return;

    case Step::PointerHigh:
        WAIT_FOR_READY;
        readZeroThen((FetchParameter + 1) & 0xFF, [this](int32_t v) {
            FetchHighAddress = v;
            EffectiveAddress = (FetchHighAddress << 8) | FetchLowAddress;
            ++NextOpIndex;
        });
        return;

    case Step::PointerHighIndexY:
        WAIT_FOR_READY;
        readZeroThen((FetchParameter + 1) & 0xFF, [this](int32_t v) { indexedHigh(*this, v, RegY); });
        return;

    // ---- the operand cycles
    case Step::ReadOp:
        WAIT_FOR_READY;
        readOperandThen<ZeroPage>(EffectiveAddress, [this](int32_t v) {
            FetchOperand = v;
            readOperation(operationOf<Op>(OpCode), FetchOperand);
            NextOpIndex = 0;
        });
        return;

    case Step::ReadIndexedOp:
        // First read in the unindexed page; only a page crossing needs another cycle.
        WAIT_FOR_READY;
        readThen(EffectiveAddress, [this](int32_t v) {
            FetchOperand = v;
            if (PageBoundaryCrossed) {
                EffectiveAddress = (EffectiveAddress + 0x100) & 0xFFFF;
                ++NextOpIndex;
                return;
            }
            readOperation(operationOf<Op>(OpCode), FetchOperand);
            NextOpIndex = 0;
        });
        return;

    case Step::ReadIndexedFixUnstable:
        if (!Ready) {
            NextOpIndex += 2;  // the stalled pair: the fix again, then the plain write
            return;
        }
        [[fallthrough]];
    case Step::ReadIndexedFix:
        // Stores and read-modify-writes always spend the dummy read.
        WAIT_FOR_READY;
        read(EffectiveAddress);
        if (PageBoundaryCrossed)
            EffectiveAddress = (EffectiveAddress + 0x100) & 0xFFFF;
        ++NextOpIndex;
        return;

    case Step::WriteOp:
        writeOperand<ZeroPage>(EffectiveAddress, storeValue(op));
        NextOpIndex = 0;
        return;

    case Step::WriteUnstable:
    case Step::WriteUnstableStalled:
        writeUnstable(op, StepKind == Step::WriteUnstableStalled);
        NextOpIndex = 0;
        return;

    case Step::ModifyRead:
        WAIT_FOR_READY;
        readOperandThen<ZeroPage>(EffectiveAddress, [this](int32_t v) {
            FetchOperand = v;
            ++NextOpIndex;
        });
        return;

    case Step::ModifyWriteOld:
        // The NMOS chip writes the unmodified byte back while it computes the result.
        writeOperand<ZeroPage>(EffectiveAddress, FetchOperand);
        FetchParameter = modifyOperation(op, FetchOperand);
        ++NextOpIndex;
        return;

    case Step::ModifyWriteNew:
        writeOperand<ZeroPage>(EffectiveAddress, FetchParameter);
        NextOpIndex = 0;
        return;

    // ---- jumps and the stack
    case Step::JumpAbsolute:
    case Step::JsrFinish:
        WAIT_FOR_READY;
        readThen(ProgramCount, [this](int32_t v) {
            FetchHighAddress = v;
            ProgramCount = (FetchHighAddress << 8) | FetchLowAddress;
            NextOpIndex = 0;
        });
        return;

    case Step::JumpIndirectLow:
        WAIT_FOR_READY;
        FetchOperand = read(EffectiveAddress);
        ++NextOpIndex;
        return;

    case Step::JumpIndirectHigh:
        // The pointer's high byte comes from the same page: JMP ($10FF) reads $1000.
        WAIT_FOR_READY;
        ProgramCount = (read((EffectiveAddress & 0xFF00) | ((EffectiveAddress + 1) & 0xFF)) << 8) | FetchOperand;
        NextOpIndex = 0;
        return;

    case Step::DummyReadPC:
        WAIT_FOR_READY;
        readThen(ProgramCount, [this](int32_t) { ++NextOpIndex; });
        return;

    case Step::StackDummy:
        WAIT_FOR_READY;
        readThen(StackPage | RegS, [this](int32_t) { ++NextOpIndex; });
        return;

    case Step::PushPCH:
        push(ProgramCount >> 8);
        ++NextOpIndex;
        return;

    case Step::PushPCL:
        push(ProgramCount & 0xFF);
        ++NextOpIndex;
        return;

    case Step::PushA:
        push(RegA);
        NextOpIndex = 0;
        return;

    case Step::PushP:
        push(getStatusByte(true));
        NextOpIndex = 0;
        return;

    case Step::PullA:
        WAIT_FOR_READY;
        RegA = pull();
        setNZ(RegA);
        NextOpIndex = 0;
        return;

    case Step::PullP:
        WAIT_FOR_READY;
        FetchParameter = FlagI;
        setStatusFromByte(pull());
        NextOpIndex = 0;
        return;

    case Step::PullStatus:
        WAIT_FOR_READY;
        setStatusFromByte(pull());
        ++NextOpIndex;
        return;

    case Step::PullPCL:
        WAIT_FOR_READY;
        FetchLowAddress = pull();
        ++NextOpIndex;
        return;

    case Step::PullPCH:      // RTS: one more cycle follows
    case Step::PullPCHDone:  // RTI: the last cycle
        WAIT_FOR_READY;
        FetchHighAddress = pull();
        ProgramCount = (FetchHighAddress << 8) | FetchLowAddress;
        NextOpIndex = StepKind == Step::PullPCH ? NextOpIndex + 1 : 0;
        return;

    case Step::ReturnFinish:
        WAIT_FOR_READY;
        read(ProgramCount);
        ProgramCount = (ProgramCount + 1) & 0xFFFF;
        NextOpIndex = 0;
        return;

    // ---- BRK and the interrupt sequences
    case Step::BrkSkip:
        WAIT_FOR_READY;
        fetchNext();
        ++NextOpIndex;
        return;

    case Step::PushStatusBreak:
        push(getStatusByte(true));
        FlagI = true;
        ++NextOpIndex;
        return;

    case Step::InterruptStart:
        // The opcode fetch is replaced: PC is read and not advanced.
        read(ProgramCount);
        FetchLowAddress = ProgramCount & 0xFF;
        FetchHighAddress = ProgramCount >> 8;
        traceInterruptStart();
        NextOpIndex = 1;
        return;

    case Step::PushStatusInterrupt:
        push(getStatusByte(false));
        FlagI = true;
        ++NextOpIndex;
        return;

    case Step::VectorLow:
        WAIT_FOR_READY;
        // An NMI that arrived in time takes over BRK and IRQ: B stays as pushed, the
        // NMI vector is used and the NMI counts as taken.
        if (row != NMIRow && TriggerNMI != 0 && CPUCycle > NMICycle)
            OpCode = NMIRow;
        FetchLowAddress = read(OpCode == NMIRow ? NMIVector : IRQVector);
        ++NextOpIndex;
        return;

    case Step::VectorHigh:
        WAIT_FOR_READY;
        FetchHighAddress = read((row == NMIRow ? NMIVector : IRQVector) + 1);
        ProgramCount = (FetchHighAddress << 8) | FetchLowAddress;
        NextOpIndex = 0;
        if (row >= 256) {
            if (row == NMIRow)
                TriggerNMI = 0;
            OpCodeProgramCount = ProgramCount;
            traceInterruptDone();
        }
        return;

    // ---- branches
    case Step::Branch:
        WAIT_FOR_READY;
        fetchNextThen([this](int32_t v) {
            FetchParameter = v;
            NextOpIndex = branchTaken(operationOf<Op>(OpCode)) ? NextOpIndex + 1 : 0;
        });
        return;

    case Step::BranchTaken:
        if (!Ready) {
            holdBranch();
            return;
        }
        readThen(ProgramCount, [this](int32_t) {
            const int32_t target = (ProgramCount + static_cast<int8_t>(FetchParameter)) & 0xFFFF;
            if ((target & 0xFF00) == (ProgramCount & 0xFF00)) {
                // A taken branch that stays in its page does not poll the interrupt
                // lines in its last cycle: a pending interrupt waits one more
                // instruction.
                ProgramCount = target;
                ++IRQCycle;
                ++NMICycle;
                ++IRQPolledUntil;
                NextOpIndex = 0;
                return;
            }
            FetchOperand = target;
            ProgramCount = (ProgramCount & 0xFF00) | (target & 0xFF);
            ++NextOpIndex;
        });
        return;

    case Step::BranchFix:
        WAIT_FOR_READY;
        readThen(ProgramCount, [this](int32_t) {
            ProgramCount = FetchOperand;
            NextOpIndex = 0;
        });
        return;
    }
}

#undef WAIT_FOR_READY

namespace {

// The steps whose work depends on the row's operation.
constexpr bool actsOnOperation(uint8_t step)
{
    switch (step) {
    case Step::ImmediateOp:
    case Step::ImpliedOp:
    case Step::ReadOp:
    case Step::ReadIndexedOp:
    case Step::WriteOp:
    case Step::WriteUnstable:
    case Step::WriteUnstableStalled:
    case Step::ModifyWriteOld:
    case Step::Branch:
        return true;
    default:
        return false;
    }
}

// The operand steps that a zero-page row runs with the zero page's direct slots.
constexpr bool zeroPageOperandStep(uint8_t step)
{
    switch (step) {
    case Step::ReadOp:
    case Step::WriteOp:
    case Step::ModifyRead:
    case Step::ModifyWriteOld:
    case Step::ModifyWriteNew:
        return true;
    default:
        return false;
    }
}

constexpr bool zeroPageRow(int32_t row)
{
    const AddressMode mode = OpcodeInfoTable[row].mode;
    return mode == AddressMode::ZeroPage || mode == AddressMode::ZeroPageX || mode == AddressMode::ZeroPageY;
}

// A step a row runs in its own instance: with its operation fixed, in the zero-page
// form, or both.
struct StepOperation {
    uint8_t step = 0;
    uint8_t operation = 0;  // MOS6502::RowOperation (0xFF) for a step that ignores it
    bool zeroPage = false;
};

// Every such step that some opcode row runs.
struct StepOperationList {
    std::array<StepOperation, 512> items{};
    size_t count = 0;

    constexpr size_t indexOf(const StepOperation& wanted) const
    {
        for (size_t i = 0; i < count; ++i)
            if (items[i].step == wanted.step && items[i].operation == wanted.operation &&
                items[i].zeroPage == wanted.zeroPage)
                return i;
        return count;
    }
};

// The instance row `row` runs for `step`, or {step, 0xFF, false} for the generic one.
constexpr StepOperation stepInstanceOf(int32_t row, uint8_t step)
{
    const bool zeroPage = row < 256 && zeroPageRow(row) && zeroPageOperandStep(step);
    const bool fixed = row < 256 && actsOnOperation(step);
    return {step, fixed ? static_cast<uint8_t>(OpcodeInfoTable[row].operation) : uint8_t{0xFF}, zeroPage};
}

constexpr bool genericInstance(const StepOperation& item)
{
    return item.operation == 0xFF && !item.zeroPage;
}

constexpr StepOperationList collectStepOperations()
{
    StepOperationList list;
    for (int32_t row = 0; row < 256; ++row)
        for (uint8_t step : OperationRows[row]) {
            const StepOperation item = stepInstanceOf(row, step);
            if (!genericInstance(item) && list.indexOf(item) == list.count)
                list.items[list.count++] = item;
        }
    return list;
}

constexpr StepOperationList StepOperations = collectStepOperations();
static_assert(StepOperations.count < StepOperations.items.size());

}  // namespace

consteval std::array<MOS6502::StepFunction, Step::Count> MOS6502::stepFunctionTable()
{
    return []<size_t... Kinds>(std::index_sequence<Kinds...>) {
        return std::array<StepFunction, sizeof...(Kinds)>{&MOS6502::runStepOf<static_cast<uint8_t>(Kinds)>...};
    }(std::make_index_sequence<Step::Count>());
}

constinit const std::array<MOS6502::StepFunction, Step::Count> MOS6502::StepFunctions = stepFunctionTable();

constinit const std::array<std::array<MOS6502::StepFunction, MOS6502::StepsPerRow>, MOS6502::RowCount>
    MOS6502::CycleSteps = [] {
        constexpr auto steps = stepFunctionTable();
        constexpr auto operationSteps = []<size_t... Items>(std::index_sequence<Items...>) {
            return std::array<StepFunction, sizeof...(Items)>{
                &MOS6502::runStepOf<StepOperations.items[Items].step, StepOperations.items[Items].operation,
                                    StepOperations.items[Items].zeroPage>...};
        }(std::make_index_sequence<StepOperations.count>());
        std::array<std::array<StepFunction, StepsPerRow>, RowCount> table{};
        for (int32_t row = 0; row < RowCount; ++row) {
            table[row][0] = &MOS6502::boundaryStep;
            for (int32_t index = 1; index < StepsPerRow; ++index) {
                const uint8_t step = OperationRows[row][index];
                const StepOperation item = stepInstanceOf(row, step);
                table[row][index] =
                    genericInstance(item) ? steps[step] : operationSteps[StepOperations.indexOf(item)];
            }
        }
        return table;
    }();

// ---------------------------------------------------------------------------------------
// Operations

int32_t MOS6502::getStatusByte(bool breakFlag) const
{
    return (FlagC ? StatusC : 0) | (FlagZ ? StatusZ : 0) | (FlagI ? StatusI : 0) | (FlagD ? StatusD : 0) |
           (breakFlag ? StatusB : 0) | StatusUnused | (FlagV ? StatusV : 0) | (FlagN ? StatusN : 0);
}

void MOS6502::setStatusFromByte(int32_t status)
{
    FlagC = (status & StatusC) != 0;
    FlagZ = (status & StatusZ) != 0;
    FlagI = (status & StatusI) != 0;
    FlagD = (status & StatusD) != 0;
    FlagV = (status & StatusV) != 0;
    FlagN = (status & StatusN) != 0;
}

void MOS6502::setStatusFlags(int32_t mask, int32_t value)
{
    const int32_t status = (getStatusByte(false) & ~mask) | (value & mask);
    setStatusFromByte(status);
    if (trace_) {
        feedConditions(8, FlagV);
        feedConditions(9, FlagI);
        feedConditions(10, FlagN);
        feedConditions(11, FlagZ);
        feedConditions(12, FlagC);
        feedConditions(13, FlagD);
    }
}

void MOS6502::compare(int32_t reg, int32_t m)
{
    const int32_t d = reg - m;
    FlagZ = reg == m;
    FlagN = (d & 0x80) != 0;
    FlagC = d >= 0;
}

void MOS6502::adc(int32_t m)
{
    const int32_t carry = FlagC ? 1 : 0;
    if (!FlagD) {
        const int32_t r = RegA + m + carry;
        FlagV = ((RegA ^ m) & 0x80) == 0 && ((RegA ^ r) & 0x80) != 0;
        FlagC = r > 0xFF;
        RegA = r & 0xFF;
        setNZ(RegA);
        return;
    }
    // NMOS decimal mode: Z from the binary sum, N and V from the half-corrected one.
    int32_t lo = (RegA & 0x0F) + (m & 0x0F) + carry;
    if (lo > 9)
        lo += 6;
    int32_t hi = (RegA & 0xF0) + (m & 0xF0) + (lo & 0x0F);
    if (lo > 0x0F)
        hi += 0x10;
    FlagZ = ((RegA + m + carry) & 0xFF) == 0;
    FlagN = (hi & 0x80) != 0;
    FlagV = ((RegA ^ hi) & 0x80) != 0 && ((RegA ^ m) & 0x80) == 0;
    if ((hi & 0x1F0) > 0x90)
        hi += 0x60;
    FlagC = (hi & 0xFF0) > 0xF0;
    RegA = hi & 0xFF;
}

void MOS6502::sbc(int32_t m)
{
    const int32_t borrow = FlagC ? 0 : 1;
    const int32_t d = RegA - m - borrow;
    FlagC = d >= 0 && d <= 0xFF;
    FlagN = (d & 0x80) != 0;
    FlagZ = (d & 0xFF) == 0;
    FlagV = ((RegA ^ d) & 0x80) != 0 && ((RegA ^ m) & 0x80) != 0;
    if (!FlagD) {
        RegA = d & 0xFF;
        return;
    }
    const int32_t lo = (RegA & 0x0F) - (m & 0x0F) - borrow;
    const int32_t hi = (RegA & 0xF0) - (m & 0xF0);
    int32_t t = (lo & 0x10) ? (((lo - 6) & 0x0F) | (hi - 0x10)) : ((lo & 0x0F) | hi);
    if (t & 0x100)
        t -= 0x60;
    RegA = t & 0xFF;
}

[[gnu::always_inline]] inline int32_t MOS6502::modifyOperation(Operation op, int32_t m)
{
    int32_t r = m;
    switch (op) {
    case Operation::ASL:
    case Operation::SLO:
        FlagC = (m & 0x80) != 0;
        r = (m << 1) & 0xFF;
        break;
    case Operation::LSR:
    case Operation::SRE:
        FlagC = (m & 1) != 0;
        r = m >> 1;
        break;
    case Operation::ROL:
    case Operation::RLA:
        r = ((m << 1) | (FlagC ? 1 : 0)) & 0xFF;
        FlagC = (m & 0x80) != 0;
        break;
    case Operation::ROR:
    case Operation::RRA:
        r = (m >> 1) | (FlagC ? 0x80 : 0);
        FlagC = (m & 1) != 0;
        break;
    case Operation::INC:
    case Operation::ISB:
        r = (m + 1) & 0xFF;
        break;
    case Operation::DEC:
    case Operation::DCP:
        r = (m - 1) & 0xFF;
        break;
    default:
        break;
    }
    switch (op) {
    case Operation::SLO: RegA |= r; setNZ(RegA); break;
    case Operation::RLA: RegA &= r; setNZ(RegA); break;
    case Operation::SRE: RegA ^= r; setNZ(RegA); break;
    case Operation::RRA: adc(r); break;
    case Operation::DCP: compare(RegA, r); break;
    case Operation::ISB: sbc(r); break;
    default: setNZ(r); break;
    }
    return r;
}

[[gnu::always_inline]] inline void MOS6502::impliedOperation(Operation op)
{
    switch (op) {
    case Operation::CLC: FlagC = false; break;
    case Operation::SEC: FlagC = true; break;
    case Operation::CLI: FetchParameter = FlagI; FlagI = false; break;
    case Operation::SEI: FetchParameter = FlagI; FlagI = true; break;
    case Operation::CLV: FlagV = false; break;
    case Operation::CLD: FlagD = false; break;
    case Operation::SED: FlagD = true; break;
    case Operation::TAX: RegX = RegA; setNZ(RegX); break;
    case Operation::TAY: RegY = RegA; setNZ(RegY); break;
    case Operation::TXA: RegA = RegX; setNZ(RegA); break;
    case Operation::TYA: RegA = RegY; setNZ(RegA); break;
    case Operation::TSX: RegX = RegS; setNZ(RegX); break;
    case Operation::TXS: RegS = RegX; break;
    case Operation::INX: RegX = (RegX + 1) & 0xFF; setNZ(RegX); break;
    case Operation::INY: RegY = (RegY + 1) & 0xFF; setNZ(RegY); break;
    case Operation::DEX: RegX = (RegX - 1) & 0xFF; setNZ(RegX); break;
    case Operation::DEY: RegY = (RegY - 1) & 0xFF; setNZ(RegY); break;
    case Operation::ASL:
    case Operation::LSR:
    case Operation::ROL:
    case Operation::ROR:
        RegA = modifyOperation(op, RegA);
        break;
    default:  // NOP
        break;
    }
}

[[gnu::always_inline]] inline int32_t MOS6502::storeValue(Operation op) const
{
    switch (op) {
    case Operation::STX: return RegX;
    case Operation::STY: return RegY;
    case Operation::SAX: return RegA & RegX;
    default: return RegA;
    }
}

// SHA, SHS, SHX, SHY store reg & (H + 1), H being the high byte of the unindexed base
// address; when the index crossed a page, that value also replaces the high byte of
// the address written. RDY low in the dummy read before the write (a bad line or
// sprite DMA) drops the "& (H + 1)" term from the data only: the address still takes it.
void MOS6502::writeUnstable(Operation op, bool stalled)
{
    const int32_t highPlusOne = ((FetchHighAddress >> 8) + 1) & 0xFF;
    int32_t reg;
    switch (op) {
    case Operation::SHS:
        RegS = RegA & RegX;
        reg = RegS;
        break;
    case Operation::SHX: reg = RegX; break;
    case Operation::SHY: reg = RegY; break;
    default: reg = RegA & RegX; break;
    }
    const int32_t value = reg & highPlusOne;
    if (PageBoundaryCrossed)
        EffectiveAddress = (value << 8) | (EffectiveAddress & 0xFF);
    write(EffectiveAddress, stalled ? reg : value);
}


// ---------------------------------------------------------------------------------------
// Interrupt inputs. CPUCycle is the cycle of the processor's most recent clock: a source
// clocked before the processor in cycle c sets IRQCycle = c + 1, so the interrupt starts
// no earlier than the boundary in cycle c + 2. The poll of an instruction sees the line
// as it was when its last-but-one cycle began: the one ending in cycle c + 1 polls in
// cycle c.

void MOS6502::setIRQ(uint32_t sourceMask, const char* sourceName)
{
    if (TriggerIRQ == 0) {
        TriggerIRQCount = 3;
        // Released and asserted again before the processor's next cycle: no poll saw
        // the line low, so it stays due as it was.
        if (CPUCycle + 2 > IRQPolledUntil)
            IRQCycle = CPUCycle + 2;
        IRQPolledUntil = 0;
    }
    if ((TriggerIRQ & static_cast<int32_t>(sourceMask)) == 0)
        traceLine('I', "IRQ set by[%s] to IRQ-Cycle[%llu]", sourceName ? sourceName : "",
                  static_cast<unsigned long long>(IRQCycle));
    TriggerIRQ |= static_cast<int32_t>(sourceMask);
    if (conditionsActive) [[unlikely]]
        feedConditions(7, TriggerIRQ);
}

void MOS6502::clearIRQ(uint32_t sourceMask, const char* sourceName)
{
    if ((TriggerIRQ & static_cast<int32_t>(sourceMask)) != 0)
        traceLine('I', "IRQ cleared by[%s]", sourceName ? sourceName : "");
    const int32_t before = TriggerIRQ;
    TriggerIRQ &= ~static_cast<int32_t>(sourceMask);
    // An instruction ending in this cycle or the next polled the line before it was
    // released (by the instruction's own read, say, in its last cycle).
    if (before != 0 && TriggerIRQ == 0)
        IRQPolledUntil = CPUCycle + 2;
    if (conditionsActive) [[unlikely]]
        feedConditions(7, TriggerIRQ);
}

void MOS6502::setNMI(uint32_t sourceMask, const char* sourceName)
{
    if (TriggerNMI == 0 && sourceMask != 0) {
        TriggerNMICount = NMIArmedCount;
        NMICycle = CPUCycle + 2;
    }
    TriggerNMI |= static_cast<int32_t>(sourceMask);
    if (sourceMask != 0)
        traceLine('I', "NMI set by[%s]", sourceName ? sourceName : "");
}

void MOS6502::clearNMI(uint32_t sourceMask, const char* sourceName)
{
    // NMI is edge-triggered: once the processor has run a cycle with the line asserted,
    // its edge detector holds the request until the NMI is taken, whatever the line
    // does. Only a pulse the processor never saw is dropped. (Reading CIA2's ICR in
    // the cycle its output asserts returns $81 and still lets the NMI through.)
    if (TriggerNMICount == NMIArmedCount)
        TriggerNMI &= ~static_cast<int32_t>(sourceMask);
    if (TriggerNMI == 0)
        traceLine('I', "NMI cleared by[%s]", sourceName ? sourceName : "");
}

int32_t MOS6502::readAbs16(int32_t address)
{
    try {
        const int32_t word = bus_->readWord(address);
        DataBus = (word >> 8) & 0xFF;
        return word;
    } catch (...) {
        traceLine('E', "Execution failed: %s", "readAbs16");
        return 0;
    }
}

// ---------------------------------------------------------------------------------------
// State: configuration keys (snapshots) and the "6502" recorder chunk.

// Every configuration key with its member, in the order the keys are written.
template <typename Visitor>
void MOS6502::visitState(Visitor&& v)
{
    v("Ready", Ready);
    v("ProgramCount", ProgramCount);
    v("OpCodeProgramCount", OpCodeProgramCount);
    v("NMIVector", NMIVector);
    v("ResetVector", ResetVector);
    v("IRQVector", IRQVector);
    v("RegX", RegX);
    v("RegY", RegY);
    v("RegA", RegA);
    v("RegS", RegS);
    v("FlagZ", FlagZ);
    v("FlagN", FlagN);
    v("FlagI", FlagI);
    v("FlagC", FlagC);
    v("FlagV", FlagV);
    v("FlagD", FlagD);
    v("TriggerNMI", TriggerNMI);
    v("TriggerNMICount", TriggerNMICount);
    v("TriggerIRQ", TriggerIRQ);
    v("TriggerIRQCount", TriggerIRQCount);
    v("TriggerReset", TriggerReset);
    v("CPUCycle", CPUCycle);
    v("IRQCycle", IRQCycle);
    v("NMICycle", NMICycle);
    v("IRQPolledUntil", IRQPolledUntil);
    v("FetchParameter", FetchParameter);
    v("FetchOperand", FetchOperand);
    v("FetchLowAddress", FetchLowAddress);
    v("FetchHighAddress", FetchHighAddress);
    v("EffectiveAddress", EffectiveAddress);
    v("OpCode", OpCode);
    v("NextOpIndex", NextOpIndex);
    v("PageBoundaryCrossed", PageBoundaryCrossed);
    v("DataBus", DataBus);
}

namespace {

struct ConfigurationSaver {
    ConfigurationMap& map;
    void operator()(const char* key, bool& value) { map.SetBool(key, value); }
    void operator()(const char* key, int32_t& value) { map.SetInt(key, value); }
    void operator()(const char* key, uint64_t& value) { map.SetUInt64(key, value); }
};

// Keys the format gained later: a snapshot without them keeps the fields as they were.
constexpr std::string_view LaterKeys[] = {"IRQPolledUntil", "DataBus"};

struct ConfigurationLoader {
    const ConfigurationMap& map;
    void operator()(const char* key, bool& value) { read(key, value); }
    void operator()(const char* key, int32_t& value) { read(key, value); }
    void operator()(const char* key, uint64_t& value) { read(key, value); }

    void read(const char* key, bool& value) const
    {
        if (present(key))
            map.GetBool(key, value);
    }
    void read(const char* key, int32_t& value) const
    {
        if (present(key))
            map.GetInt(key, value);
    }
    void read(const char* key, uint64_t& value) const
    {
        if (present(key))
            map.GetUInt64(key, value);
    }
    bool present(const char* key) const
    {
        for (std::string_view later : LaterKeys)
            if (later == key)
                return map.Find(key) != nullptr;
        return true;
    }
};

// Copies the state out and back, so that a refused load changes nothing.
struct StateCopy {
    std::vector<uint64_t> values;
    size_t next = 0;
    bool restoring = false;
    template <typename T>
    void operator()(const char*, T& value)
    {
        if (restoring)
            value = static_cast<T>(values[next++]);
        else
            values.push_back(static_cast<uint64_t>(value));
    }
};

}  // namespace

// Registers and addresses from outside are kept in range, as the engine assumes.
template <typename Fn>
void MOS6502::visitRanges(Fn&& f)
{
    f("ProgramCount", ProgramCount, 0xFFFF);
    f("OpCodeProgramCount", OpCodeProgramCount, 0xFFFF);
    f("NMIVector", NMIVector, 0xFFFF);
    f("ResetVector", ResetVector, 0xFFFF);
    f("IRQVector", IRQVector, 0xFFFF);
    f("RegX", RegX, 0xFF);
    f("RegY", RegY, 0xFF);
    f("RegA", RegA, 0xFF);
    f("RegS", RegS, 0xFF);
    f("FetchParameter", FetchParameter, 0xFF);
    f("FetchOperand", FetchOperand, 0xFFFF);
    f("FetchLowAddress", FetchLowAddress, 0xFF);
    f("FetchHighAddress", FetchHighAddress, 0xFFFF);
    f("EffectiveAddress", EffectiveAddress, 0xFFFF);
    f("DataBus", DataBus, 0xFF);
    // The interrupt sources are bits of a byte (the C64's and a drive's devices).
    f("TriggerNMI", TriggerNMI, 0xFF);
    f("TriggerIRQ", TriggerIRQ, 0xFF);
    f("TriggerNMICount", TriggerNMICount, NMIArmedCount);
    f("TriggerIRQCount", TriggerIRQCount, NMIArmedCount);
}

void MOS6502::clampState()
{
    visitRanges([](const char*, int32_t& field, int32_t mask) { field &= mask; });
}

bool MOS6502::loadConfiguration(ConfigurationMap& map)
{
    StateCopy before;
    visitState(before);
    IRQPolledUntil = 0;  // a state saved without the key has no released line pending
    visitState(ConfigurationLoader{map});
    // A value beyond its register is the snapshot's fault while it is checked.
    visitRanges([&map](const char* key, int32_t& field, int32_t mask) {
        if ((field & ~mask) != 0)
            map.Refuse(key, FormatString("is out of range: %d (0 to %d)", field, mask));
    });
    if (!isValidPosition(OpCode, NextOpIndex)) {
        traceLine('E', "loadConfiguration: no step %d of row %d", NextOpIndex, OpCode);
        map.Refuse("NextOpIndex", FormatString("is out of range: %d (no such step of \"OpCode\" %d)", NextOpIndex,
                                               OpCode));
        before.restoring = true;
        visitState(before);
        return false;
    }
    clampState();
    return true;
}

void MOS6502::saveConfiguration(ConfigurationMap& map)
{
    visitState(ConfigurationSaver{map});
}

void MOS6502::saveState(PlaybackRecorder& recorder)
{
    recorder.Reserve(PlaybackRecorder::ChunkHeaderBytes + StatePayloadBytes);
    recorder.BeginChunk(MakeChunkTag("6502"));
    recorder.WriteFlags3(Ready, TriggerReset, PageBoundaryCrossed);
    recorder.WriteFlags8(FlagZ, FlagN, FlagI, FlagC, FlagV, FlagD, false, false);
    for (int32_t value : {ProgramCount, OpCodeProgramCount, NMIVector, ResetVector, IRQVector, RegX, RegY, RegA, RegS,
                          TriggerNMI, TriggerNMICount, TriggerIRQ, TriggerIRQCount})
        recorder.WriteInt32(static_cast<uint32_t>(value));
    recorder.WriteCycle(CPUCycle);
    recorder.WriteCycle(IRQCycle);
    recorder.WriteCycle(NMICycle);
    for (int32_t value : {FetchParameter, FetchOperand, FetchLowAddress, FetchHighAddress, EffectiveAddress, OpCode,
                          NextOpIndex})
        recorder.WriteInt32(static_cast<uint32_t>(value));
    // The closing word: in bits 0-55 the cycles the released line still counts for,
    // from this one (0: none); in bits 56-63 the data bus.
    const uint64_t polled = IRQPolledUntil >= CPUCycle ? IRQPolledUntil - CPUCycle + 1 : 0;
    recorder.WriteUInt64((polled & ClosingPolledMask) | (uint64_t{static_cast<uint8_t>(DataBus)} << 56));
    recorder.EndChunk();
}

bool MOS6502::restoreState(PlaybackRecorder& recorder)
{
    if (recorder.ReadChunkHeader() != MakeChunkTag("6502")) {
        traceLine('E', "restoreState(6502)");
        return false;
    }
    StateCopy before;
    visitState(before);
    recorder.ReadFlags8(&Ready, &TriggerReset, &PageBoundaryCrossed);
    recorder.ReadFlags8(&FlagZ, &FlagN, &FlagI, &FlagC, &FlagV, &FlagD);
    for (int32_t* field : {&ProgramCount, &OpCodeProgramCount, &NMIVector, &ResetVector, &IRQVector, &RegX, &RegY,
                           &RegA, &RegS, &TriggerNMI, &TriggerNMICount, &TriggerIRQ, &TriggerIRQCount})
        *field = static_cast<int32_t>(recorder.ReadInt32());
    // Relative in the stream; the clock counts absolute cycles again after a seek.
    for (uint64_t* field : {&CPUCycle, &IRQCycle, &NMICycle})
        *field = recorder.ReadCycle();
    for (int32_t* field : {&FetchParameter, &FetchOperand, &FetchLowAddress, &FetchHighAddress, &EffectiveAddress,
                           &OpCode, &NextOpIndex})
        *field = static_cast<int32_t>(recorder.ReadInt32());
    const uint64_t closing = recorder.ReadUInt64();
    const uint64_t polled = closing & ClosingPolledMask;
    IRQPolledUntil = polled != 0 ? CPUCycle + polled - 1 : 0;
    DataBus = static_cast<int32_t>(closing >> 56);
    if (recorder.ReadOverrun() || !isValidPosition(OpCode, NextOpIndex)) {
        traceLine('E', "restoreState(6502): no step %d of row %d", NextOpIndex, OpCode);
        before.restoring = true;
        visitState(before);
        return false;
    }
    clampState();
    return true;
}
