// MOS6502: the debugging hooks: trace lines, breakpoint-condition feeding, the debug
// grid and the pause gate. Apart from the instruction-address bookkeeping, nothing here
// runs unless the system's trace context has one of them in use.
#include "core/MOS6502.h"

#include <cstdarg>
#include <cstdio>

#include "core/MOS6502Steps.h"

#include "core/NativeDataBus.h"
#include "core/NativeMemory.h"
#include "core/SystemTrace.h"

using namespace mos6502;

namespace {

// Condition variables fed by the processor, as bits of a mask.
constexpr uint32_t VarA = 1u << TraceVarCpuA;
// Each mask bit sits at the position given by its TraceVar id, so these ids have to stay below 32
// for the shift to fit the mask.
constexpr uint32_t VarX = 1u << TraceVarCpuX;
constexpr uint32_t VarY = 1u << TraceVarCpuY;
constexpr uint32_t VarS = 1u << TraceVarCpuSP;
constexpr uint32_t VarV = 1u << TraceVarCpuFlagV;
constexpr uint32_t VarI = 1u << TraceVarCpuFlagI;
constexpr uint32_t VarN = 1u << TraceVarCpuFlagN;
constexpr uint32_t VarZ = 1u << TraceVarCpuFlagZ;
constexpr uint32_t VarC = 1u << TraceVarCpuFlagC;
constexpr uint32_t VarD = 1u << TraceVarCpuFlagD;
constexpr uint32_t VarNZ = VarN | VarZ;
// The flags that pulling P from the stack can change all at once; feedStepConditions uses it for
// PullP and PullStatus.
constexpr uint32_t VarFlags = VarV | VarI | VarN | VarZ | VarC | VarD;

// What an operation writes when it operates (its last read, its modify or, for implied
// instructions, its second cycle).
constexpr uint32_t writtenBy(Operation op)
{
    // The sets hold registers and flags only. A read-modify-write operation such as INC lists just
    // N and Z, because its result goes to memory, while a combined one such as SLO also lists A
    // and C.
    switch (op) {
    case Operation::ADC: case Operation::SBC: case Operation::RRA: case Operation::ISB: case Operation::ARR:
        return VarA | VarNZ | VarC | VarV;
    case Operation::AND: case Operation::ORA: case Operation::EOR: case Operation::ANE: case Operation::TXA:
    case Operation::TYA: case Operation::LDA:
        return VarA | VarNZ;
    case Operation::CMP: case Operation::CPX: case Operation::CPY: case Operation::DCP:
        return VarNZ | VarC;
    case Operation::BIT: return VarNZ | VarV;
    case Operation::LDX: case Operation::TAX: case Operation::TSX: case Operation::INX: case Operation::DEX:
        return VarX | VarNZ;
    case Operation::LDY: case Operation::TAY: case Operation::INY: case Operation::DEY:
        return VarY | VarNZ;
    case Operation::LAX: case Operation::LXA: return VarA | VarX | VarNZ;
    case Operation::LAS: return VarA | VarX | VarS | VarNZ;
    case Operation::ANC: case Operation::ASR: case Operation::SLO: case Operation::RLA: case Operation::SRE:
        return VarA | VarNZ | VarC;
    case Operation::SBX: return VarX | VarNZ | VarC;
    case Operation::ASL: case Operation::LSR: case Operation::ROL: case Operation::ROR:
        return VarA | VarNZ | VarC;  // A only in the accumulator form; feeding it again is harmless
    case Operation::INC: case Operation::DEC: return VarNZ;
    case Operation::CLC: case Operation::SEC: return VarC;
    case Operation::CLI: case Operation::SEI: return VarI;
    case Operation::CLV: return VarV;
    case Operation::CLD: case Operation::SED: return VarD;
    case Operation::TXS: case Operation::SHS: return VarS;
    // Stores, jumps, branches and the stack operations end here. The stack operations get their
    // masks from their push and pull steps in feedStepConditions instead.
    default: return 0;
    }
}

TraceLevel levelOf(char level)
{
    switch (level) {
    case 'E': return TraceLevel::Error;
    case 'W': return TraceLevel::Warning;
    case 'I': return TraceLevel::Info;
    case 'V': return TraceLevel::Verbose;
    default: return TraceLevel::Debug;
    }
}

}  // namespace

void MOS6502::traceLine(char level, const char* format, ...)
{
    // Testing the level before formatting keeps a switched-off trace line down to this check.
    if (!trace_ || !trace_->IsTraceOn(ModuleCPU, levelOf(level)))
        return;
    // vsnprintf cuts longer text to 511 characters plus the terminator.
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text goes through "%s" so that a percent sign in it isn't taken as another
    // format directive.
    trace_->TraceLine(levelOf(level), ModuleCPU, "%s", text);
}

void MOS6502::feedConditions(int32_t variable, int32_t value)
{
    if (trace_)
        trace_->FeedCondition(variable, value);
}

// Feeds the variables that the given step has just changed. It reads the live registers, so the
// step must already have run, and trace_ must be set because it is used here without a check.
void MOS6502::feedStepConditions(uint8_t step, int32_t row)
{
    uint32_t mask = 0;
    // Rows 256 and 257 are the NMI and IRQ sequences and have no entry in the opcode table. BRK
    // stands in for them; writtenBy gives 0 for it, and their steps take their masks from the
    // cases below anyway.
    const Operation op = row < 256 ? OpcodeInfoTable[row].operation : Operation::BRK;
    switch (step) {
    case Step::ImmediateOp:
    case Step::ImpliedOp:
    case Step::ReadOp:
    // The modify operations compute their result in the cycle that writes the old value back, so
    // registers and flags are already new here, one cycle before ModifyWriteNew.
    case Step::ModifyWriteOld:
    case Step::WriteUnstable:
    case Step::WriteUnstableStalled:
        mask = writtenBy(op);
        break;
    case Step::ReadIndexedOp:
        // NextOpIndex is 0 when the row ended with this step, meaning no page was crossed and the
        // operation ran. After a page crossing the row goes on to ReadOp, which feeds the
        // variables then; feeding here would report values not yet computed.
        mask = NextOpIndex == 0 ? writtenBy(op) : 0;
        break;
    case Step::PushPCH:
    case Step::PushPCL:
    case Step::PushA:
    case Step::PushP:
    case Step::PullPCL:
    case Step::PullPCH:
    case Step::PullPCHDone:
        mask = VarS;
        break;
    // Besides moving S, these steps feed I, since entering an interrupt or BRK sequence sets the
    // interrupt-disable flag.
    case Step::PushStatusBreak:
    case Step::PushStatusInterrupt:
        mask = VarS | VarI;
        break;
    case Step::PullA:
        mask = VarS | VarA | VarNZ;
        break;
    case Step::PullP:
    case Step::PullStatus:
        mask = VarS | VarFlags;
        break;
    default:
        // Steps that only form addresses or do discarded reads change none of these variables, so
        // they leave before the table is built.
        return;
    }
    const struct {
        uint32_t bit;
        int32_t variable;
        int32_t value;
    } fed[] = {
        {VarA, TraceVarCpuA, RegA},       {VarX, TraceVarCpuX, RegX},       {VarY, TraceVarCpuY, RegY},
        {VarS, TraceVarCpuSP, RegS},      {VarV, TraceVarCpuFlagV, FlagV},  {VarI, TraceVarCpuFlagI, FlagI},
        {VarN, TraceVarCpuFlagN, FlagN},  {VarZ, TraceVarCpuFlagZ, FlagZ},  {VarC, TraceVarCpuFlagC, FlagC},
        {VarD, TraceVarCpuFlagD, FlagD},
    };
    // Feeding follows table order, not the order of the change: PullA has the mask S, A, N and Z,
    // and feeds A, S, N, then Z.
    for (const auto& f : fed)
        if (mask & f.bit)
            trace_->FeedCondition(f.variable, f.value);
}

// An instruction start while the trace context has hooks: the per-instruction
// condition latches. True when the fetch needs the hooks below.
bool MOS6502::beginInstruction()
{
    // The latches are reset for every instruction start that gets here, even when the result is
    // false and the fetch hooks are skipped.
    trace_->ResetConditionLatches();
    return trace_->IsTraceOn(ModuleCPU, TraceLevel::Info) || trace_->HasConditions() || trace_->IsPaused() ||
           trace_->IsDebugGridOn();
}

void MOS6502::beforeFetchHooks()
{
    if (trace_->IsTraceOn(ModuleCPU, TraceLevel::Info)) {
        if (const String* comment = trace_->GetOperationComment(ProgramCount))
            trace_->TraceInfo(ModuleCPU, "Operation: %s A[%02X] X[%02X] Y[%02X] S[%02X]", comment->c_str(), RegA, RegX,
                              RegY, RegS);
    }
    // The program counter is fed before the fetch, while it still holds the address of the opcode.
    trace_->FeedCondition(TraceVarCpuPC, ProgramCount);
}

void MOS6502::afterFetchHooks()
{
    // OpCode has to be a real opcode here. For an interrupt it holds a row number such as NMIRow,
    // which has no entry in this table; interruptGridText serves that case.
    const OpcodeInfo& info = OpcodeInfoTable[OpCode];
    if (info.undocumented)
        trace_->TraceInfo(ModuleCPU, "Illegal opcode[%02x] at[%04x]", OpCode, OpCodeProgramCount);
    if (info.length == 0)
        trace_->TraceError(ModuleCPU, "Not implemented opcode[%02x] at[%04x]", OpCode, OpCodeProgramCount);
    if (trace_->IsTraceOn(ModuleCPU, TraceLevel::Debug))
        trace_->TraceVerbose(ModuleCPU, "%s", formatDebugLine().c_str());
    else if (trace_->IsTraceOn(ModuleCPU, TraceLevel::Verbose))
        trace_->TraceVerbose(ModuleCPU, "%s", formatInstruction().c_str());
    if (trace_->IsDebugGridOn())
        trace_->SetGridText(formatInstruction().c_str());
    // The gate comes last, so the trace lines and the grid already show the instruction at which
    // the system stops.
    if (trace_->IsPaused())
        pauseGate();
}

void MOS6502::interruptGridText()
{
    if (trace_->IsDebugGridOn())
        trace_->SetGridText(OpCode == NMIRow ? "NMI" : "IRQ");
}

// The system stops here, at an instruction fetch, while it is paused: the listeners
// hear of it, the emulation thread waits for one step (or the release), and the
// listeners hear that it continues.
void MOS6502::pauseGate()
{
    if (trace_->IsTraceOn(ModuleCPU, TraceLevel::Info))
        trace_->TraceInfo(ModuleCPU, "%s", formatDebugLine().c_str());
    char registers[64];
    snprintf(registers, sizeof registers, "A[%02X] X[%02X] Y[%02X] S[%02X]", RegA, RegX, RegY, RegS);
    // The reason is kept in a local string because both the stop event and the continue event
    // after the wait pass it on.
    const std::string reason = trace_->GetPauseReason();
    const int32_t rasterLine = trace_->rasterLine;
    const int32_t rasterCycle = trace_->rasterCycle;
    char text[128];
    snprintf(text, sizeof text, "%s $%04X %s %s %d", reason.c_str(), OpCodeProgramCount, registers,
             formatFlags().c_str(), rasterLine);
    // The second argument is 0 for stopping and 1 for continuing. The stop has to be announced
    // before WaitForStep, which holds this thread, or the listeners would hear of it only after
    // the release.
    debugDispatcher.OnDebugEvent(owner, 0, OpCodeProgramCount, rasterLine, rasterCycle, reason.c_str(), text);
    const uint8_t stopped = 1;
    infoDispatcher.OnInfo(7, 0, &stopped, 1);
    trace_->WaitForStep();
    // The raster position is read afresh for this event, whereas the address and reason are those
    // of the stop.
    debugDispatcher.OnDebugEvent(owner, 1, OpCodeProgramCount, trace_->rasterLine, trace_->rasterCycle,
                                 reason.c_str(), "Continue");
    const uint8_t running = 0;
    infoDispatcher.OnInfo(7, 0, &running, 1);
}

void MOS6502::traceInterruptStart()
{
    if (!trace_ || !trace_->IsTraceOn(ModuleCPU, TraceLevel::Verbose))
        return;
    if (OpCode == NMIRow)
        trace_->TraceVerbose(ModuleCPU, "Execute NMI Start A:%02X X:%02X Y:%02X S:%02X", RegA, RegX, RegY, RegS);
    else
        trace_->TraceVerbose(ModuleCPU, "Execute IRQ Start A:%02X X:%02X Y:%02X S:%02X IRQ:%02X CPU-C[%llu] IRQ-C[%llu]",
                             RegA, RegX, RegY, RegS, TriggerIRQ, static_cast<unsigned long long>(CPUCycle),
                             static_cast<unsigned long long>(IRQCycle));
}

// The handler's first instruction starts here as far as the trace context is concerned.
void MOS6502::traceInterruptDone()
{
    if (!trace_)
        return;
    // The old address has to be saved before the next line overwrites it, or both fields would
    // name the handler. This bookkeeping needs only a trace context, whatever trace levels are on.
    trace_->previousInstructionAddress = trace_->currentInstructionAddress.load();
    trace_->currentInstructionAddress = ProgramCount;
    trace_->ResetConditionLatches();
    if (trace_->IsTraceOn(ModuleCPU, TraceLevel::Verbose))
        trace_->TraceVerbose(ModuleCPU, "Execute %s Done A:%02X X:%02X Y:%02X S:%02X", OpCode == NMIRow ? "NMI" : "IRQ",
                             RegA, RegX, RegY, RegS);
}

void MOS6502::traceStartFailure(bool inStep0)
{
    if (!trace_)
        return;
    if (inStep0)
        trace_->TraceError(ModuleCPU, "Failed to execute[%s]", formatDebugLine().c_str());
    else
        trace_->TraceError(ModuleCPU, "Execution failed");
}

// The name of the memory the bus maps at an address, for the debugger's descriptions.
const char* MOS6502::memoryNameAt(int32_t address, bool forWrite)
{
    // With a bus of another type the cast gives null, and the caller gets no name.
    auto* dataBus = dynamic_cast<NativeDataBus*>(bus_);
    if (!dataBus)
        return nullptr;
    const BankSlot* slot = dataBus->entry(address).getSlot();
    // A slot has separate memories for reading and writing, so one address can have two names
    // depending on forWrite. A memory that isn't a NativeMemory gives null.
    auto* memory = dynamic_cast<NativeMemory*>(forWrite ? slot->writeMemory() : slot->readMemory());
    return memory ? memory->getName() : nullptr;
}
