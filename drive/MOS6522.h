// MOS6522: the VIA (versatile interface adapter) as the 1541 drive uses it.
//
// Pins, as the owner sees them (pin ids of IDeviceCallback and setPins/getPins):
//   0 PA0-7, 1 CA1, 2 CA2, 3 PB0-7, 4 CB1, 5 CB2.
// Registers (RS0-3; the sixteen repeat through the device's range):
//   $0 ORB/IRB  $1 ORA/IRA  $2 DDRB  $3 DDRA  $4 T1C-L  $5 T1C-H  $6 T1L-L  $7 T1L-H
//   $8 T2C-L    $9 T2C-H    $A SR    $B ACR   $C PCR    $D IFR    $E IER    $F ORA/IRA
//   without handshake.
//
// The chip reaches outside only through its owner: port and control-line outputs go
// to IDeviceCallback::onOutputChanged, port reads ask IDeviceCallback::onReadInput
// for the whole port value, inputs arrive through setPins, and the IRQ output goes to
// IInterruptLines with the device id as its source bit.
//
// Timing, clocked once per cycle after the processor (so a register write comes
// before the clock of its own cycle):
//   Timer 1: a write of T1C-H at cycle 0 shows N at cycle 1, then N-1, ..., 0, $FFFF
//   (IFR bit 6 set, PB7 toggled/set), and N again: N + 2 cycles per period, the
//   data sheet's "N + 1.5 cycles" to the IRQ. One-shot mode flags once per T1C-H
//   write and reloads from the latches like free-run mode.
//   Timer 2: the same count to $FFFF with one flag per T2C-H write; it then counts on
//   from $FFFF without reloading. While the shift register runs on T2, the low byte
//   shows $FF for a clock after it passes zero and then reloads from T2L-L; the flag
//   still comes when the whole count passes zero. In pulse mode it counts falling PB6 edges instead
//   and flags once when it counts down past zero.
//   CA2/CB2 handshake and pulse outputs are active low, as on the chip: "data ready"
//   pulls the line low, "data taken" (the active CA1/CB1 edge, or the end of the
//   one-cycle pulse) releases it. Port A handshakes on reads and writes of $1,
//   port B on writes of $0.
//
// NOT MODELLED:
//   - the shift register only stores what is written; IFR bit 2 is never set;
//   - port A reads return the owner's whole answer (the owner answers with the pin
//     levels it knows); port B reads merge ORB into the output bits;
//   - input latching of port B on CB1 reads the owner's value at the edge, port A
//     inputs pushed through setPins go into IRA even while it is latched;
//   - T2 pulse counting sees only PB6 edges pushed through setPins.
//
// References: MOS 6522 data sheet; Rockwell R6522 data sheet (timer and handshake
// timing diagrams, IFR set/clear table).
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/NativeDevice.h"

class ConfigurationMap;
class PlaybackRecorder;

class MOS6522 final : public NativeDevice {
public:
    enum Reg : uint8_t {
        ORB, ORA, DDRB, DDRA, T1CL, T1CH, T1LL, T1LH, T2CL, T2CH, SR, ACR, PCR, IFR, IER, ORA_NH
    };
    enum Pin : int32_t { PIN_PA = 0, PIN_CA1 = 1, PIN_CA2 = 2, PIN_PB = 3, PIN_CB1 = 4, PIN_CB2 = 5 };
    // IFR and IER bits.
    static constexpr uint32_t IRQ_CA2 = 0x01, IRQ_CA1 = 0x02, IRQ_SR = 0x04, IRQ_CB2 = 0x08, IRQ_CB1 = 0x10,
                              IRQ_T2 = 0x20, IRQ_T1 = 0x40, IRQ_ANY = 0x80;
    static constexpr int32_t TraceModuleVIA = 4;  // "VIA" in the drive's trace context

    MOS6522(const char* name, int32_t start, int32_t end, int32_t deviceId, SystemTrace* trace);

    // One cycle: both timers and the end of a CA2/CB2 pulse. A clock that only
    // counts a timer on (no flag, no pin, no pulse end) is owed and applied when the
    // state is next looked at, so an idle chip costs a compare per cycle; every
    // other clock runs in full on its own cycle.
    void clock(uint64_t) override
    {
        if (--untilFull_ != 0)
            return;
        clockInFull();
    }

    // Runs of the owner's cycles that leave the clocks out. `cycle` holds the owner's
    // current cycle, set at the start of each cycle before anything in it can reach
    // the chip; `runEnd` is the owner's end of the run, which the chip lowers when
    // its next full clock comes earlier. Both outlive the chip's runs.
    void attachRuns(const uint64_t* cycle, uint64_t* runEnd)
    {
        runCycle_ = cycle;
        runEnd_ = runEnd;
    }
    // A run from cycle `first` may take this many cycles: the last of them may hold
    // the next full clock, which endRun takes.
    uint32_t runCyclesMax() const { return untilFull_; }
    // From `first` on, clock() is not called: the clocks of the cycles before the
    // owner's current one are owed, and taken when the state is looked at.
    void beginRun(uint64_t first)
    {
        runStart_ = first;
        inRun_ = true;
    }
    // The clocks of the cycles up to `end` (exclusive), after the run's last cycle
    // as clock() would have taken them there.
    void endRun(uint64_t end)
    {
        inRun_ = false;
        untilFull_ -= static_cast<uint32_t>(end - runStart_);
        if (untilFull_ == 0) [[unlikely]]
            clockInFull();
    }

    // The bus side.
    int32_t read(int32_t address) override { return readRegister(address); }
    void write(int32_t address, int32_t value) override { writeRegister(address, value); }
    int32_t peek(int32_t address) override;
    void poke(int32_t address, int32_t value) override { writeRegister(address, value); }
    int32_t readRegister(int32_t address);
    void writeRegister(int32_t address, int32_t value);

    void setPins(int32_t pin, uint32_t value, uint32_t mask) override;
    uint32_t getPins(int32_t pin) override;
    void setBusAvailable(bool) override {}
    void setNTSC(bool) override {}

    // Register names for the debugger (the first 16 addresses of the range); $D is
    // named by side.
    const char* getRegisterName(int32_t address) override { return getRegisterName(address, false); }
    const char* getRegisterName(int32_t address, bool forWrite) const;
    const char* const* getBitNames(int32_t) override { return nullptr; }

    // Configuration keys and the recording chunk "6522".
    bool loadConfiguration(ConfigurationMap& map) override;
    void saveConfiguration(ConfigurationMap& map) override;
    using NativeMemory::restoreState;
    using NativeMemory::saveState;
    void saveState(PlaybackRecorder& recorder);
    bool restoreState(PlaybackRecorder& recorder);

    // For tests and the debugger: the counters as the chip shows them.
    uint16_t getCounter1() const { return static_cast<uint16_t>(counter1After(owed())); }
    uint16_t getCounter2() const { return static_cast<uint16_t>(counter2After(owed())); }
    bool getPB7() const { return s_.t1.pb7; }
    // For tests: the next clock runs in full (a reference that never owes a clock).
    void fullClockNext()
    {
        settle();
        setPlainClocks(0);
    }
    // The port B pins as the chip leaves them: output bits from ORB (PB7 from timer 1
    // under ACR bit 7), inputs high, as an undriven pin reads at a TTL input.
    uint32_t portBPins() const
    {
        const uint32_t outputs = s_.pb.DDR | ((s_.ACR & ACR_T1_PB7) ? 0x80 : 0);
        return ((portBOutput() & outputs) | ~outputs) & 0xFF;
    }
    uint32_t getIFR() const { return s_.IFR; }

private:
    // ACR bits.
    static constexpr uint32_t ACR_PA_LATCH = 0x01, ACR_PB_LATCH = 0x02, ACR_T2_COUNTS_PB6 = 0x20,
                              ACR_T1_FREE_RUN = 0x40, ACR_T1_PB7 = 0x80;
    // PCR control fields: CA2 bits 3-1 (CB2 bits 7-5), CA1 edge bit 0 (CB1 bit 4).
    static constexpr uint32_t PCR_CA1_RISING = 0x01, PCR_CB1_RISING = 0x10;

    // One port with its two control lines (A: CA1/CA2, B: CB1/CB2).
    struct Port {
        uint32_t OR = 0;   // output register ORA/ORB (8 bits)
        uint32_t DDR = 0;  // DDRA/DDRB, 1 = output
        uint32_t IR = 0;   // input latch IRA/IRB
        bool C1 = false;   // CA1/CB1 level
        bool C2 = false;   // CA2/CB2 level
    };
    struct Timer {
        // The count as the chip shows it (16 bits); T1 holds -1 for the clock after
        // its time-out, on which it reloads. A write of the high counter byte stores
        // N + 1: the clock of the write's own cycle counts it down to N.
        int32_t counter = 0;
        uint8_t LL = 0, LH = 0;  // latches: T1L-L, T1L-H, T2L-L (T2 has no high latch)
        uint8_t CL = 0, CH = 0;  // T1CH, T2CL, T2CH: only stored with the state
        bool armed = false;      // the next time-out sets the flag (a one-shot time-out closes it)
        bool pb7 = true;         // T1 only: the PB7 output (PB7state)
    };
    struct State {
        Port pa, pb;
        Timer t1, t2;
        uint32_t IFR = 0;  // bit 7: the IRQ output is asserted
        uint32_t IER = 0;  // bits 0-6
        uint32_t PCR = 0;
        uint32_t ACR = 0;
        uint32_t SR = 0;
    };

    void clockInFull();
    // A register write on a settled chip, before the plain clocks are counted again.
    void writeRegisterSettled(int32_t address, uint32_t value);
    // The clocks from now on that only count (at most PlainClocksMax).
    uint32_t countPlainClocks() const;
    // The counters after `clocks` more clocks that only count.
    int32_t counter1After(uint32_t clocks) const;
    int32_t counter2After(uint32_t clocks) const;
    // Applies the owed clocks: before anything reads or changes the state. Inline:
    // the DOS reaches a VIA hundreds of thousands of times a second while loading.
    void settle()
    {
        if (inRun_) {
            untilFull_ -= static_cast<uint32_t>(*runCycle_ - runStart_);
            runStart_ = *runCycle_;
        }
        const uint32_t clocks = plainClocks_ + 1 - untilFull_;
        if (clocks != 0)
            applyOwed(clocks);
    }
    void applyOwed(uint32_t clocks);
    // Only on a settled chip (nothing owed). In a run the run ends by the new full
    // clock.
    void setPlainClocks(uint32_t clocks)
    {
        plainClocks_ = clocks;
        untilFull_ = clocks + 1;
        if (inRun_)
            *runEnd_ = std::min(*runEnd_, *runCycle_ + untilFull_);
    }
    // The clocks a run has left out so far.
    uint32_t runClocks() const { return inRun_ ? static_cast<uint32_t>(*runCycle_ - runStart_) : 0; }
    uint32_t owed() const { return plainClocks_ + 1 - untilFull_ + runClocks(); }

    void timer1Edge();
    void timer2TimeOut();
    void timer2Edge();
    // The shift register modes clocked by T2 (001, 100, 101): T2's low byte then
    // reloads from T2L-L after it passes zero.
    bool shiftsWithTimer2() const;
    void updateTimer2Stop();
    void endPulses();

    int32_t registerIndex(int32_t address) const { return (address - start_) & 0x0F; }
    // What differs between the A side (PA, CA1, CA2) and the B side (PB, CB1, CB2).
    struct Side;
    static const Side SideA, SideB;
    Port& portOf(const Side& side) { return &side == &SideA ? s_.pa : s_.pb; }
    uint32_t c2Mode(const Side& side) const;
    void c1Input(const Side& side, bool level);
    void c2Input(const Side& side, bool level);
    void dataReady(const Side& side);
    void clearPortFlags(const Side& side);

    uint32_t readPort(int32_t pin);
    uint32_t readPortB();
    void reportPortA();
    void reportPortB();
    uint32_t portBOutput() const;
    void report(const char* name, int32_t pin, uint32_t value, uint32_t mask);
    bool tracing() const;
    // A register write's trace line: one format with one value.
    void traceSet(const char* format, uint32_t value);
    void setFlags(uint32_t bits);
    void clearFlags(uint32_t bits);
    void updateIRQ();
    void countPB6();

    // Names each (key, field) once, in the order of the keys and of the chunk.
    template <typename Visitor>
    static void visitState(State& s, Visitor&& v);
    // Brings restored values into the ranges the chip can hold, then takes them.
    void takeState(State s);

    State s_;
    // Only within one cycle: a CA2 (bit 0) or CB2 (bit 1) pulse started by this
    // cycle's register access. pulseRunning_: the line is low and is released at the
    // clock of the cycle after the one that started the pulse.
    uint8_t pulseStarted_ = 0;
    uint8_t pulseRunning_ = 0;
    // The count at which clock() leaves the plain decrement for timer2Edge(): 0, or
    // in the shift modes on T2 where the low byte passes zero or reloads.
    int32_t t2Stop_ = 0;
    bool t2ReloadLow_ = false;  // the low byte passed zero: the next clock reloads it
    // How many clocks from the last settled state are known to only count (0: clock
    // in full next), and the clocks left until the next full one, that one
    // included: clock() only counts it down until it reaches 0, and the clocks
    // taken meanwhile are owed.
    static constexpr uint32_t PlainClocksMax = 1u << 30;
    uint32_t plainClocks_ = 0;
    uint32_t untilFull_ = 1;
    // The owner's run (attachRuns, beginRun): untilFull_ counts from runStart_.
    bool inRun_ = false;
    uint64_t runStart_ = 0;
    const uint64_t* runCycle_ = nullptr;
    uint64_t* runEnd_ = nullptr;
};
