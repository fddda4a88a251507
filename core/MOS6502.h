// MOS6502: the NMOS 6502 core of every emulated system, the C64's 6510 (its processor
// port lives in the C64's memory map) and the 6502 of each 1541 drive.
//
// One call of clock() is one machine cycle: exactly one bus access (or, in a few
// internal cycles of the interrupt and reset handling, none) of the instruction in
// progress. An instruction is a row of up to eight micro-steps; row = opcode, row 256 is
// the NMI sequence and row 257 the IRQ sequence. The rows are built from the mode and
// operation columns of OpcodeInfoTable, so the disassembler, the trace texts and the
// execution read one table.
//
// Pins modelled: the data bus (through the system's INativeMemory; the byte its last
// cycle read or wrote stays on it, `busByte`), RDY (`Ready`: a
// read or internal cycle with RDY low repeats, a write cycle always completes), IRQ
// (level, per-source mask), NMI (edge: armed when the first source asserts it, and held
// by the edge detector once the processor has run a cycle with it asserted), RES
// (`reset`, taken at the next instruction boundary).
//
// Behaviour taken from the chip (public 6502 test programs and the "64doc" cycle
// tables): every dummy read and the double write of read-modify-write instructions;
// page-crossing reads in the unindexed page; branch timing with the interrupt poll
// skipped by a taken branch that stays in its page; the one-instruction delay of an
// interrupt after CLI, SEI and PLP (RTI takes effect at once); BRK and IRQ taken over by
// an NMI that arrives before the vector fetch; no interrupt poll in the interrupt
// sequences, so a handler's first instruction always runs before the next interrupt;
// NMOS decimal mode including the undocumented flags; the undocumented opcodes with the
// flags of ARR and ANE, LAS writing nothing, SHA/SHS/SHX/SHY storing reg & (H+1) and on
// a page crossing using that value as the high address byte (the data written without
// the "& (H+1)" when RDY held the dummy read before the write); SHX at $9E indexing with
// Y; $FF as ISB abs,X; KIL halting the processor until reset; reset setting I and
// lowering S by 3; an interrupt that becomes due while RDY holds an opcode fetch, or
// the third cycle of a taken branch, waiting for the next instruction; an IRQ decided
// by the line's level at the poll, so a line released in an instruction's last cycle
// (an LDA of the interrupt source's register) still starts the IRQ after it.
//
// NOT MODELLED
// - Reset as its 7-cycle bus sequence: the vector is read in the one boundary cycle.
// - The unstable "magic" constants of ANE and LXA: fixed at $EF and $EE.
// - The bus cycles of a halted (KIL) processor other than reads of $FFFF.
// - The NMI line's level: the processor keeps the sources of a pending NMI only, so
//   after an NMI is taken while one source still holds the line, a second source
//   asserting it arms another NMI where the chip would see no edge.
//
// References: "64doc" (cycle-by-cycle bus activity), "No More Secrets" (undocumented
// opcodes), Klaus Dormann's 6502_functional_test, Wolfgang Lorenz's test suite.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/IInterruptLines.h"
#include "core/MOS6502Steps.h"
#include "core/INativeMemory.h"
#include "core/NativeDataBus.h"
#include "core/IPersistentState.h"
#include "core/Listeners.h"
#include "core/OpcodeInfoTable.h"
#include "core/SystemTrace.h"

class SystemBase;
class PlaybackRecorder;

class MOS6502 final : public IPersistentState, public IInterruptLines {
public:
    static constexpr int32_t NMIRow = 256;
    static constexpr int32_t IRQRow = 257;
    static constexpr int32_t RowCount = 258;
    static constexpr int32_t StepsPerRow = 8;
    static constexpr int32_t NMIArmedCount = 3;  // TriggerNMICount of an edge not yet seen

    // Modules of a system's trace context that the processor writes to.
    static constexpr int32_t ModuleGlobal = 0;
    static constexpr int32_t ModuleCPU = TraceModuleCpu;
    static constexpr int32_t ModuleMemory = 2;

    // owner and trace may be null (a processor on a test bus); the bus must outlive
    // the processor.
    MOS6502(SystemBase* owner, INativeMemory& bus, SystemTrace* trace);
    ~MOS6502() override;
    MOS6502(const MOS6502&) = delete;
    MOS6502& operator=(const MOS6502&) = delete;

    // Power-on: clears registers, flags and interrupt state and loads PC from the
    // reset vector with two ordinary bus reads.
    void init();
    // Requests a reset at the next instruction boundary; hard also clears at once what
    // init clears (but leaves PC to the reset itself).
    void reset(bool hard);
    // One machine cycle. Inline so that the owner's cycle loop calls the step itself.
    void clock(uint64_t cycle) { clock(cycle, trace_ != nullptr && trace_->HasConditions()); }
    // The same, for an owner that has read the trace context's "conditions present"
    // for this cycle already.
    void clock(uint64_t cycle, bool conditions)
    {
        conditionsActive = conditions;
        clockConditionsSet(cycle);
    }
    // The same, for an owner that has stored conditionsActive for this cycle itself.
    void clockConditionsSet(uint64_t cycle) { clockCycle<true>(cycle); }
    // The same, for an owner that knows conditionsActive is false in this cycle (it
    // stored false and nothing has stored to it since): the cycle does not test it.
    void clockUnwatched(uint64_t cycle) { clockCycle<false>(cycle); }

    // IInterruptLines
    void setIRQ(uint32_t sourceMask, const char* sourceName) override;
    void clearIRQ(uint32_t sourceMask, const char* sourceName) override;
    void setNMI(uint32_t sourceMask, const char* sourceName) override;
    void clearNMI(uint32_t sourceMask, const char* sourceName) override;

    // A little-endian word through the bus's word read (0 and an error line when the
    // bus throws).
    int32_t readAbs16(int32_t address);

    // The byte on the data bus after the processor's last cycle, which another chip
    // sampling the bus where nobody drives it sees (the VIC-II's sprite slots without
    // DMA, the 1541's undecoded addresses). After an opcode fetch (the instruction's
    // next step still to come, RDY holding it or not) that is the opcode; a jammed
    // processor stays at step 1, and its reads of $FFFF keep DataBus.
    int32_t busByte() const
    {
        const bool afterFetch = NextOpIndex == 1 && OpCode < NMIRow &&
                                mos6502::OperationRows[static_cast<uint32_t>(OpCode)][1] != mos6502::Step::Halt;
        return afterFetch ? OpCode : DataBus;
    }

    void addDebugCallback(IDebugCallback* callback) { debugDispatcher.add(callback); }

    // The debugger's flag editor: replaces the status bits selected by mask.
    void setStatusFlags(int32_t mask, int32_t value);
    // The pushed status byte: bit 5 always set, B as given.
    int32_t getStatusByte(bool breakFlag) const;

    // MOS6502_Text.cpp: trace and debugger texts (cold).
    std::string expandDescription(const char* templateText, int32_t address, int32_t length);
    std::string formatFlags() const;
    std::string formatInstruction();
    std::string formatDebugLine();

    // State (snapshots and recordings), at the end of MOS6502.cpp. Both forms carry the
    // micro-step position, so a state saved inside an instruction resumes at the same
    // cycle. A state whose position names no step is refused (false, nothing changed).
    bool loadConfiguration(ConfigurationMap& map) override;
    void saveConfiguration(ConfigurationMap& map) override;
    void saveState(PlaybackRecorder& recorder);
    bool restoreState(PlaybackRecorder& recorder);
    static constexpr uint32_t StatePayloadBytes = 114;
    // The chunk's closing word carries the data bus in its top byte.
    static constexpr uint64_t ClosingPolledMask = (uint64_t{1} << 56) - 1;

    // True when the micro-step position names a step of the table.
    static bool isValidPosition(int32_t opCode, int32_t nextOpIndex);

    // ---- state, read and written directly by the owner and the debugging front ends;
    // the names are the configuration keys. Registers hold 0..255, addresses 0..$FFFF.

    // Micro-step position and the fetch registers of the instruction in progress. The
    // step index sits apart from the fetch registers: g++ merges a step's stores to
    // neighbouring fields into vector moves that cost more than they save.
    int32_t NextOpIndex = 0;  // step of the row to run next; 0 = instruction boundary
    int32_t OpCode = 0;       // row: opcode, NMIRow or IRQRow
    int32_t FetchLowAddress = 0;
    int32_t FetchHighAddress = 0;  // plain byte (absolute, indirect) or shifted to bits 8-15 (indexed)
    int32_t FetchOperand = 0;      // operand byte, branch target, JMP (ind) low byte
    int32_t FetchParameter = 0;    // zero-page operand/pointer, branch offset, result of a modify
    int32_t EffectiveAddress = 0;
    bool PageBoundaryCrossed = false;

    uint64_t CPUCycle = 0;  // cycle being executed
    uint64_t IRQCycle = 0;  // an IRQ starts only at a boundary with CPUCycle > IRQCycle
    uint64_t NMICycle = 0;  // the same for NMI
    // The line was released after the poll of the instruction in progress: an IRQ that
    // was due there starts at a boundary with CPUCycle <= IRQPolledUntil all the same.
    uint64_t IRQPolledUntil = 0;
    bool Ready = true;      // RDY input
    // AEC held low by another bus master (the expansion port's DMA): a write cycle still
    // runs, but its address and data never reach the bus. Follows the master's line, so
    // it is not saved.
    bool BusReleased = false;

    int32_t ProgramCount = 0;
    int32_t OpCodeProgramCount = 0;  // address of the instruction in progress
    // The last byte on the data bus: read in a read cycle (dummy reads and device
    // registers included), driven in a write cycle; but an opcode fetch leaves it to
    // OpCode, which holds that byte anyway (busByte gives the bus either way).
    int32_t DataBus = 0;
    int32_t NMIVector = 0xFFFA;
    int32_t ResetVector = 0xFFFC;
    int32_t IRQVector = 0xFFFE;
    int32_t RegX = 0;
    int32_t RegY = 0;
    int32_t RegA = 0;
    int32_t RegS = 0;  // stack page $0100
    bool FlagZ = false;
    bool FlagN = false;
    bool FlagI = false;
    bool FlagC = false;
    bool FlagV = false;
    bool FlagD = false;

    // Interrupt inputs.
    // 3 when armed, counted down by each cycle while pending: below 3 the processor has
    // seen the edge, and releasing the line no longer cancels the NMI.
    int32_t TriggerNMICount = 0;
    int32_t TriggerNMI = 0;       // sources whose NMI is pending
    int32_t TriggerIRQ = 0;       // sources asserting IRQ
    bool TriggerReset = false;
    int32_t TriggerIRQCount = 0;

    // ---- not state
    SystemBase* const owner;
    DebugDispatcher debugDispatcher;
    InfoDispatcher infoDispatcher;
    bool conditionsActive = false;  // copy of the trace context's "conditions present"

private:
    template <bool MayWatch>
    void clockCycle(uint64_t cycle)
    {
        CPUCycle = cycle;
        // An IRQ line held past its countdown changes nothing but the boundary's poll,
        // which the table's boundary makes: a program that runs with IRQ asserted and
        // masked (SEI, a handler before it reads its source) stays on the plain path.
        if ((TriggerNMI | TriggerIRQCount) != 0) [[unlikely]] {
            clockWithLines();
            return;
        }
        if (MayWatch && conditionsActive) [[unlikely]] {
            stepWithConditions();
            return;
        }
        CycleSteps[OpCode][NextOpIndex](*this);
    }

    // A cycle with an NMI pending or the IRQ line's countdown running (or left over
    // from a line released within it): the countdown, and at an instruction start the
    // boundary that looks at the lines. Out of line, so that the cycle's test keeps no
    // registers for it.
    [[gnu::noinline]] void clockWithLines();
    // NMIQuiet: no NMI is pending (the cycle's table runs the boundary only then).
    template <bool NMIQuiet>
    [[gnu::always_inline]] inline void boundary();
    static void boundaryStep(MOS6502& cpu);
    // An instruction start with a reset or interrupt pending or the trace context's
    // hooks on: everything boundary checks.
    void startChecked(bool hooks);
    // Out of line, as the other calls of an instruction start: each is the last
    // thing the boundary does.
    [[gnu::noinline]] void runFirstStep();
    [[gnu::noinline]] void fetchOpcodeThroughBus();
    [[gnu::always_inline]] inline void startRow(uint32_t opCode);
    // The step the position names: one small function per step, so that each pays
    // only for its own registers and bus accesses. Inline, and through plain function
    // pointers, so that a cycle is one indirect call into the step.
    void runStep() { StepFunctions[mos6502::OperationRows[OpCode][NextOpIndex]](*this); }
    using StepFunction = void (*)(MOS6502&);
    // The operation parameter of a step that reads its row's operation when it runs.
    static constexpr uint8_t RowOperation = 0xFF;
    static const std::array<StepFunction, mos6502::Step::Count> StepFunctions;
    static consteval std::array<StepFunction, mos6502::Step::Count> stepFunctionTable();
    // What a cycle runs at each position: the boundary at step 0, else the row's step.
    // One load from the position, without the test for the boundary or the step kind.
    static const std::array<std::array<StepFunction, StepsPerRow>, RowCount> CycleSteps;
    // Op: the row's operation, fixed for the steps that act on it (the table of a
    // cycle has one function per step and operation, without the lookup and the
    // switch), or RowOperation.
    // ZeroPage: the operand cycles of a zero-page row (zp, zp,X, zp,Y), which reach
    // the zero page's direct slots inline.
    template <uint8_t StepKind, uint8_t Op = RowOperation, bool ZeroPage = false>
    static void runStepOf(MOS6502& cpu);
    template <uint8_t StepKind, uint8_t Op, bool ZeroPage>
    [[gnu::always_inline]] inline void stepBody();
    [[gnu::cold]] void stepWithConditions();

    // Bus helpers. A plain RAM or ROM page of a system's decoder is read straight from
    // its cells, inlined into each step; other pages take one call, which keeps the
    // steps' own registers free. Addresses stay below $10100 (see
    // NativeDataBus::directPages).
    [[gnu::always_inline]] int32_t read(int32_t address)
    {
        const uint32_t at = static_cast<uint32_t>(address);  // spares the sign extensions
        if (int32_t* const* base = directPages_[at >> 8]->directRead(); base && !*memoryHooks_) [[likely]]
            return DataBus = (*base)[at];
        return busRead(address);
    }
    // A zero-page address (the pointer and index cycles): read directly unless the
    // decoder keeps that address apart (the C64's processor port at $00-$01).
    [[gnu::always_inline]] int32_t readZero(int32_t address)
    {
        const uint32_t at = static_cast<uint32_t>(address);
        if (at < NativeDataBus::ZeroPageSize) [[likely]]
            if (int32_t* const* base = directZero_[at]->directRead(); base && !*memoryHooks_) [[likely]]
                return DataBus = (*base)[at];
        return busRead(address);
    }
    // A read whose continuation runs on both paths: the inline path makes no call, so
    // the step saves no register; the bus's path is one out-of-line instance.
    template <typename Then>
    [[gnu::always_inline]] void readThen(int32_t address, Then then)
    {
        const uint32_t at = static_cast<uint32_t>(address);
        if (int32_t* const* base = directPages_[at >> 8]->directRead(); base && !*memoryHooks_) [[likely]]
            then(DataBus = (*base)[at]);
        else
            busReadThen(address, then);
    }
    template <typename Then>
    [[gnu::noinline]] void busReadThen(int32_t address, Then then)
    {
        then(busRead(address));
    }
    template <typename Then>
    [[gnu::always_inline]] void readZeroThen(int32_t address, Then then)
    {
        const uint32_t at = static_cast<uint32_t>(address);
        if (at < NativeDataBus::ZeroPageSize) [[likely]]
            if (int32_t* const* base = directZero_[at]->directRead(); base && !*memoryHooks_) [[likely]] {
                then(DataBus = (*base)[at]);
                return;
            }
        busReadThen(address, then);
    }
    template <bool ZeroPage, typename Then>
    [[gnu::always_inline]] void readOperandThen(int32_t address, Then then)
    {
        if constexpr (ZeroPage)
            readZeroThen(address, then);
        else
            readThen(address, then);
    }
    // The next byte of the instruction stream; PC advances once it is read.
    template <typename Then>
    [[gnu::always_inline]] void fetchNextThen(Then then)
    {
        const uint32_t at = static_cast<uint32_t>(ProgramCount);
        if (int32_t* const* base = directPages_[at >> 8]->directRead(); base && !*memoryHooks_) [[likely]] {
            ProgramCount = static_cast<int32_t>((at + 1) & 0xFFFF);
            then(DataBus = (*base)[at]);
        } else {
            busFetchThen(then);
        }
    }
    template <typename Then>
    [[gnu::noinline]] void busFetchThen(Then then)
    {
        then(fetchNext());
    }
    [[gnu::noinline]] int32_t busRead(int32_t address)
    {
        // The operand cycles of zero-page instructions come here through read().
        const uint32_t at = static_cast<uint32_t>(address);
        if (at < NativeDataBus::ZeroPageSize && !*memoryHooks_)
            if (int32_t* const* base = directZero_[at]->directRead())
                return DataBus = (*base)[at];
        // A device's read sees the bus as the cycle before left it.
        const int32_t value = dataBus_ ? dataBus_->read(address) : bus_->read(address);
        return DataBus = value;
    }
    // Writes the same way: a page whose slot writes a plain memory with the address
    // unmasked takes the memory's plainWrite (its cells and its callback) inline.
    [[gnu::always_inline]] void write(int32_t address, int32_t value)
    {
        if (BusReleased) [[unlikely]]
            return;
        DataBus = value;
        const uint32_t at = static_cast<uint32_t>(address) & 0xFFFF;
        if (NativeMemory* memory = directPages_[at >> 8]->directWrite(); memory && !*memoryHooks_) [[likely]]
            memory->plainWrite(static_cast<int32_t>(at), value);
        else
            busWrite(address, value);
    }
    [[gnu::noinline]] void busWrite(int32_t address, int32_t value)
    {
        const uint32_t at = static_cast<uint32_t>(address) & 0xFFFF;
        if (at < NativeDataBus::ZeroPageSize && !*memoryHooks_)
            if (NativeMemory* memory = directZero_[at]->directWrite()) {
                memory->plainWrite(static_cast<int32_t>(at), value);
                return;
            }
        if (dataBus_)
            dataBus_->write(address, value);
        else
            bus_->write(address, value);
    }
    // The operand cycles of zero-page rows: the zero page's direct slot per address,
    // the same slot busWrite would take, inline; the bus otherwise.
    [[gnu::always_inline]] void writeZero(int32_t address, int32_t value)
    {
        if (BusReleased) [[unlikely]]
            return;
        DataBus = value;
        const uint32_t at = static_cast<uint32_t>(address);
        if (at < NativeDataBus::ZeroPageSize) [[likely]]
            if (NativeMemory* memory = directZero_[at]->directWrite(); memory && !*memoryHooks_) [[likely]] {
                memory->plainWrite(static_cast<int32_t>(at), value);
                return;
            }
        busWrite(address, value);
    }
    template <bool ZeroPage>
    [[gnu::always_inline]] int32_t readOperand(int32_t address)
    {
        if constexpr (ZeroPage)
            return readZero(address);
        else
            return read(address);
    }
    template <bool ZeroPage>
    [[gnu::always_inline]] void writeOperand(int32_t address, int32_t value)
    {
        if constexpr (ZeroPage)
            writeZero(address, value);
        else
            write(address, value);
    }
    [[gnu::always_inline]] int32_t fetchNext()
    {
        const int32_t v = read(ProgramCount);
        ProgramCount = (ProgramCount + 1) & 0xFFFF;
        return v;
    }
    void push(int32_t value);
    int32_t pull();

    // Operations (MOS6502.cpp).
    void setNZ(int32_t v)
    {
        FlagN = (v & 0x80) != 0;
        FlagZ = v == 0;
    }
    void compare(int32_t reg, int32_t m);
    void adc(int32_t m);
    void sbc(int32_t m);
    void setStatusFromByte(int32_t status);
    void readOperation(Operation op, int32_t m);
    int32_t modifyOperation(Operation op, int32_t m);
    void impliedOperation(Operation op);
    int32_t storeValue(Operation op) const;
    void writeUnstable(Operation op, bool stalled);
    bool branchTaken(Operation op) const;
    bool irqMaskedAtPoll() const;
    void holdBoundary();
    void holdBranch();
    void takeReset();

    // MOS6502_Debug.cpp: everything that only runs while tracing, conditions, the pause
    // gate or the debug grid are in use (cold).
    [[gnu::cold]] bool beginInstruction();
    void beforeFetchHooks();
    void afterFetchHooks();
    void interruptGridText();
    void pauseGate();
    void feedConditions(int32_t variable, int32_t value);
    void feedStepConditions(uint8_t step, int32_t row);
    void traceInterruptStart();
    void traceInterruptDone();
    void traceLine(char level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void traceStartFailure(bool inStep0);

    template <typename Visitor>
    void visitState(Visitor&& v);
    // The registers and addresses with the bits each holds.
    template <typename Fn>
    void visitRanges(Fn&& f);
    void clampState();
    const char* memoryNameAt(int32_t address, bool forWrite);

    INativeMemory* bus_;
    NativeDataBus* const dataBus_;  // bus_ when it is a system's decoder, else null
    // The decoder's direct pages and hooks flag; without a decoder, pages that are
    // never direct.
    const BankSlot* const* const directPages_;
    const BankSlot* const* const directZero_;  // per address of the zero page
    const Relaxed<bool>* const memoryHooks_;
    SystemTrace* const trace_;
};
