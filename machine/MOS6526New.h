// MOS6526New: the MOS 6526 complex interface adapter (CIA), the old (non-A) revision,
// one machine cycle per clock.
//
//            +------------------+
//   PA0-PA7 -| port A   (pin 1) |- PB0-PB7 (pin 2); PB6/PB7 = timer A/B outputs
//   RS0-RS3 -| 16 registers,    |- IRQ     (IInterruptLines, the device id as source)
//       R/W -| repeated through |- TOD     (tenths counted in machine cycles)
//           -| the address range|
//            +------------------+
//
// Registers (RS3-RS0): PRA PRB DDRA DDRB TALO TAHI TBLO TBHI TOD10TH TODSEC TODMIN TODHR
// SDR ICR CRA CRB.
//
// Timing: every pending event (a timer counting, a load, a PB pulse ending, the IRQ
// output) is one bit of a delay-line word that moves one stage at the end of every
// clock. "Timer counts two cycles after the start" is two stages, not a countdown.
//
// Ports: a port read asks the owner (IDeviceCallback::onReadInput, or the direct
// PortInput) for the levels outside devices put on the pins; port writes and
// timer-output changes are reported with onOutputChanged. Inputs read high, outputs
// show their register.
//
// CNT is one pin, open drain (the datasheet's bus of several 6526s): while the serial
// port sends, its clock drives the pin and a device outside holding it low pulls it
// low too. The timers counting CNT (and timer B's "timer A while CNT high" mode) see
// the pin, the port's own clock included.
//
// NOT MODELLED
// - Serial input: the datasheet gives no delay from the eighth rising CNT edge to the
//   SP flag; the port takes the four cycles its sending side shows from the eighth
//   falling edge.
// - FLAG input: no FLG interrupt.
// - TOD: the power line is a tick every fifth (PAL, 50 Hz) or sixth (NTSC, 60 Hz) of
//   the tenth rate, in machine cycles from power-on; no mains jitter.
// - The TOD read latch (TODHR read freezes the TOD registers until TOD10TH is read)
//   and the byte the serial port is sending or receiving are not part of the saved
//   state: a loaded or restored chip starts unlatched, its serial port idle.
// - 6526A ("new CIA") timing.
//
// References: MOS 6526 CIA datasheet (timers, ICR, TOD, PB6/PB7 outputs); Wolfgang
// Lorenz's C64 test suite 2.15, old-CIA variants (cia1ta, cia1tb, cia1tab, cia1pb6,
// cia1pb7, icr01, imr, irq, nmi, oneshot, flipos, loadth, cnto2, cntdef).
#pragma once

#include <array>
#include <cstdint>

#include "core/Configuration.h"
#include "core/NativeDevice.h"
#include "core/SystemTrace.h"

class PlaybackRecorder;

class MOS6526New final : public NativeDevice {
public:
    // Register select RS3-RS0, datasheet names.
    enum Reg : uint8_t { PRA, PRB, DDRA, DDRB, TALO, TAHI, TBLO, TBHI, TOD10TH, TODSEC, TODMIN, TODHR, SDR, ICR, CRA, CRB };

    // Interrupt sources: the same bits in the mask, the flags and an ICR read.
    enum IcrBit : uint8_t { IcrTA = 0x01, IcrTB = 0x02, IcrAlarm = 0x04, IcrSP = 0x08, IcrFLG = 0x10, IcrIR = 0x80 };
    static constexpr uint8_t IcrSources = 0x1F;

    // CRA/CRB bits.
    static constexpr uint8_t CrStart = 0x01;
    static constexpr uint8_t CrPbOn = 0x02;       // PB6 (CRA) / PB7 (CRB) shows the timer
    static constexpr uint8_t CrToggle = 0x04;     // 0: one-cycle pulse per underflow
    static constexpr uint8_t CrOneShot = 0x08;
    static constexpr uint8_t CrForceLoad = 0x10;  // strobe, never stored
    static constexpr uint8_t CraInMode = 0x20;    // 1: count CNT transitions
    static constexpr uint8_t CraSpOut = 0x40;     // serial port sends, clocked by timer A
    static constexpr uint8_t CrbInMode = 0x60;    // 00 cycles, 01 CNT, 10 TA, 11 TA while CNT
    static constexpr uint8_t CrbInCnt = 0x20;
    static constexpr uint8_t CrbInTimerA = 0x40;
    static constexpr uint8_t CrbAlarm = 0x80;     // TOD writes set the alarm

    // Delay-line stages (bit names are the state's own).
    enum DelayBit : uint32_t {
        CountA0 = 1u << 0,  // timer A counts (fed every cycle while started on cycles)
        CountA1 = 1u << 1,
        CountA2 = 1u << 2,  // timer A is tested for underflow
        CountA3 = 1u << 3,  // timer A decrements
        CountB0 = 1u << 4,
        CountB1 = 1u << 5,  // also set by a timer A underflow in cascade modes
        CountB2 = 1u << 6,
        CountB3 = 1u << 7,
        LoadA0 = 1u << 8,   // load requested (force load, TAHI write while stopped)
        LoadA1 = 1u << 9,   // counter := latch
        LoadA2 = 1u << 10,  // cycle after a load: latch writes reach the counter too
        LoadB0 = 1u << 11,
        LoadB1 = 1u << 12,
        LoadB2 = 1u << 13,
        PB6Low0 = 1u << 14,  // PB6 pulse began
        PB6Low1 = 1u << 15,  // PB6 pulse ends
        PB7Low0 = 1u << 16,
        PB7Low1 = 1u << 17,
        Interrupt0 = 1u << 18,  // an enabled source was flagged
        Interrupt1 = 1u << 19,  // assert IRQ
        OneShotA0 = 1u << 20,   // one-shot still in force one cycle after CRA bit 3 clears
        OneShotB0 = 1u << 21,
        SerialDone0 = 1u << 22,  // the byte's last CNT edge went out (timer A's clock)
        SerialDone1 = 1u << 23,  // ... or a byte was cut short (register write)
        SerialDone2 = 1u << 24,
        SerialDone4 = 1u << 26,  // the SP interrupt is flagged
        SerialRise0 = 1u << 27,  // CNT rose: the bit is taken
        SerialRise4 = 1u << 31,  // ... and the next one may go out
    };
    // Advancing drops the last stage of every chain (CountA3, CountB3, LoadA2, LoadB2,
    // PB6Low1, PB7Low1, Interrupt1, OneShotA0, OneShotB0, SerialDone4) so it cannot run
    // into the next chain; SerialRise4 leaves the word.
    static constexpr uint32_t DelayAdvanceMask = 0xFBC55B77;
    static_assert(DelayAdvanceMask == ~(CountA3 | CountB3 | LoadA2 | LoadB2 | PB6Low1 | PB7Low1 | Interrupt1 | OneShotA0 |
                                        OneShotB0 | SerialDone4),
                  "the advance mask drops the last stage of each chain");

    static constexpr uint32_t SerialRiseStages = 0xF8000000;  // SerialRise0..4
    static constexpr uint8_t SerialEdges = 16;  // timer A underflows (CNT edges) per byte
    static constexpr int32_t PalCyclesPerTenth = 98525;
    static constexpr int32_t MaxCyclesPerTenth = 1 << 20;  // a stored TOD rate above it is refused
    static constexpr int32_t MaxTodCount = 2;  // a saved count toward a tenth: at most this many tenths
    static constexpr int32_t NtscCyclesPerTenth = 102273;
    // Power-line periods in a tenth at the mains of each standard (50 or 60 Hz).
    static constexpr int32_t PalLineTicks = 5;
    static constexpr int32_t NtscLineTicks = 6;
    static constexpr uint8_t CraTod50Hz = 0x80;  // the TOD divides the power line by 5, else 6
    static constexpr int32_t TraceModuleCia = 4;  // the C64's "CIA" trace module
    static constexpr int32_t PortA = 1;           // IDeviceCallback pin ids
    static constexpr int32_t PortB = 2;
    static constexpr size_t ChunkPayloadSize = 134;  // "6526" chunk after its 9-byte header
    using ChunkPayload = std::array<uint8_t, ChunkPayloadSize>;

    // ---- State, grouped by hardware unit; default values are the power-on values ----
    struct Port {
        uint8_t pr = 0;   // PRA/PRB: PortALatch/PortBLatch
        uint8_t ddr = 0;  // DDRA/DDRB: 1 = output
        bool operator==(const Port&) const = default;
    };
    struct Timer {
        uint16_t counter = 0xFFFF;  // TimerA/TimerB; kept by reset
        uint16_t latch = 0xFFFF;
        uint8_t cr = 0;  // CRA/CRB as written, force load always 0
        bool operator==(const Timer&) const = default;
    };
    struct Interrupts {
        uint8_t mask = 0;   // IRQEnableMask, 5 bits
        uint8_t flags = 0;  // IRQSetMask, 5 bits
        bool line = false;  // IRQLine: the IRQ output is asserted
        bool operator==(const Interrupts&) const = default;
    };
    struct TimerOutputs {  // bit 6: timer A on PB6, bit 7: timer B on PB7
        uint8_t enable = 0;  // PB67Enable (CRA/CRB bit 1)
        uint8_t toggle = 0;  // PB67Toggle: the toggle flip-flops
        uint8_t level = 0;   // PB67TimerOut: the levels the timers drive
        bool operator==(const TimerOutputs&) const = default;
    };
    struct DelayLine {
        uint32_t queue = 0;  // DelayQueue
        uint32_t init = 0;   // DelayInit: fed into stage 0 every cycle
        bool operator==(const DelayLine&) const = default;
    };
    struct Serial {
        uint8_t sdr = 0;            // SerialData: the SDR register
        bool spPinLevel = false;    // SP output
        bool directionOut = false;  // ShiftRegisterDirectionOutut: CRA bit 6
        uint8_t shifter = 0;        // the shift register
        uint8_t edges = 0;          // timer A underflows left of the byte being sent; 0 = idle
        bool loaded = false;        // SDR written and not yet taken by the shifter
        bool bitOut = false;        // a bit is on SP and not yet taken
        bool cutShort = false;      // the port was turned around while sending, in the middle of a bit
        bool justWritten = false;   // a byte went into the shifter since the last clock
        bool fellNow = false;       // CNT fell in the last clock
        uint8_t bitsIn = 0;         // receiving: bits taken of the byte coming in
        bool operator==(const Serial&) const = default;
    };
    // The TOD counters as their registers show them: BCD digits, each counter as wide
    // as its register (a write can leave a digit above 9); hours 1-12, PM apart.
    struct TodTime {
        uint8_t tenths = 0;  // $0-$F
        uint8_t sec = 0;     // $00-$7F
        uint8_t min = 0;     // $00-$7F
        uint8_t hr = 0;      // $00-$1F
        bool pm = false;
        bool operator==(const TodTime&) const = default;
    };
    struct Tod {
        // Power-on: 1:00:00.0 AM and stopped until a tenths write starts it.
        TodTime clock{0, 0, 0, 0x01, false};  // ClockTensSec .. ClockPM
        TodTime alarm;                        // AlarmTensSec .. AlarmPM
        bool stopped = true;          // StopClock: TODHR written, TOD10TH pending
        bool writeSetsAlarm = false;  // WriteTensOfSecRegSetsAlarm (CRB bit 7)
        bool clock50Hz = true;        // stored only (CRA bit 7 selects the divider)
        int32_t cycles = 0;           // cycles into the current power-line period
        uint8_t lineTicks = 0;        // power-line periods counted toward the next tenth
        int32_t cyclesPerTenth = PalCyclesPerTenth;  // NTSCCount; kept by reset
        bool ntsc = false;                           // IsNTSC; kept by reset
        int32_t linePeriod = PalCyclesPerTenth / 5;  // follows the two above
        bool readLatched = false;  // TODHR was read, TOD10TH not yet
        TodTime readLatch;         // what the TOD registers read while latched
        bool operator==(const Tod&) const = default;
    };
    struct State {
        Port pa, pb;
        Timer ta, tb;
        Interrupts icr;
        TimerOutputs pb67;
        DelayLine delay;
        Serial serial;
        Tod tod;
        bool countPinLevel = true;  // CNT as the chip drives it (sending) or sees it (receiving)
        bool operator==(const State&) const = default;
    };

    MOS6526New(const char* name, int32_t start, int32_t end, int32_t deviceId, SystemTrace* trace);
    // Not copied: the chip counts its quiet cycles through a pointer to its own or its
    // partner's countdown.
    MOS6526New(const MOS6526New&) = delete;
    MOS6526New& operator=(const MOS6526New&) = delete;

    // Hard reset: every field to its power-on value except the timer counters and the
    // TOD rate; releases the IRQ output. Reports no pins.
    void reset();

    // One machine cycle. Most cycles are quiet (see quietLeft_): the counting
    // timers step and the TOD divider counts, with nothing else to do. Those steps
    // are only counted here and applied when anything looks at the chip.
    // A chip that shares another's countdown (shareQuietCycles) is clocked by that
    // one: its own clock does nothing.
    void clock(uint64_t = 0) override
    {
        // A subtraction and a branch on its sign: the count falls below 0 in the
        // cycle that finds no quiet cycle left for any chip on it.
        if (--quietLeft_ >= 0) [[likely]]
            return;
        clockDue();
    }
    // One countdown for two chips: from now on this chip's clock clocks both, this
    // one first, and a cycle quiet for both costs one subtraction. The other chip's
    // clock must no longer be called for those cycles (it does nothing).
    void shareQuietCycles(MOS6526New& other);

    // Bus side: the sixteen registers repeat through the range.
    int32_t read(int32_t address) override { return readRegister(registerOf(address)); }
    void write(int32_t address, int32_t value) override
    {
        writeRegister(registerOf(address), static_cast<uint8_t>(value));
    }
    // For the debugger: ICR without clearing it, TOD without touching the read latch.
    int32_t peek(int32_t address) override;
    void poke(int32_t address, int32_t value) override { write(address, value); }
    uint8_t readRegister(uint8_t reg);
    void writeRegister(uint8_t reg, uint8_t value);

    // Pins: setPins reports a port to the owner without changing a register (port 1
    // or 2, else throws "No pin for device"); getPins(1) is the port A read, any other
    // port the port B read without the timer outputs.
    void setPins(int32_t port, uint32_t value, uint32_t mask) override;
    uint32_t getPins(int32_t port) override;
    void setBusAvailable(bool) override {}
    // An owner that wires both ports itself answers a port read in one direct call
    // instead of the onReadInput questions: given the port (PortA, PortB) and the
    // levels the chip drives (inputs high), it returns the levels on the pins. A
    // program polling the serial bus reads port A every few cycles.
    using PortInput = uint8_t (*)(void* owner, int32_t port, uint8_t driven);
    void setPortInput(PortInput input, void* owner)
    {
        portInput_ = input;
        portOwner_ = owner;
    }

    // The levels an outside device drives on CNT and SP (both pulled up: high while
    // nothing drives them), seen from the chip's next clock. While the port receives
    // (CRA bit 6 clear), a rising CNT edge shifts SP in, MSB first; the eighth puts the
    // byte into SDR and flags SP four cycles later. While it sends, the chip drives
    // CNT and SP itself: nothing is shifted in, and a device holding CNT low only
    // hides the port's clock from the timers. A rise of the pin counts for a timer
    // started on CNT (CRA bit 5, CRB bits 6-5 = 01).
    void setCountInput(bool high);
    void setSerialInput(bool high) { spInput_ = high; }

    // Switches the TOD rate (getTodCyclesPerTenth tells the new one).
    void setNTSC(bool on) override;
    int32_t getTodCyclesPerTenth() const { return state_.tod.cyclesPerTenth; }

    // Debugger texts (MOS6526New_Debug.cpp). A bit-name text names the value 0 and
    // the value 1 (of a field: every value), separated by commas; mask tells which
    // bits the entry covers.
    const char* getRegisterName(int32_t address) override { return getRegisterName(address, false); }
    const char* getRegisterName(int32_t address, bool forWrite) const;
    const char* getBitNames(int32_t address, int32_t bit, int32_t& mask) const;
    const char* const* getBitNames(int32_t address) override;  // bit 7 first

    // Configuration keys and the recording chunk "6526" (MOS6526New_State.cpp).
    // Neither reports pins nor touches the IRQ output when read back.
    bool loadConfiguration(ConfigurationMap& map) override;
    void saveConfiguration(ConfigurationMap& map) override;
    // The memory chunk of the base is not used: the C64 calls these two.
    void saveState(PlaybackRecorder& recorder);
    bool restoreState(PlaybackRecorder& recorder);
    using NativeMemory::restoreState;
    using NativeMemory::saveState;
    // The chunk after its 9-byte header. Decoding checks every field against its
    // register's width and changes nothing when one does not fit.
    void encodeChunkPayload(ChunkPayload& out) const;
    bool decodeChunkPayload(const ChunkPayload& in);

    const State& getState() const
    {
        catchUp();
        return state_;
    }

private:
    // Wiring of one timer: which delay bits, PB line and ICR bit are its own.
    struct TimerWiring {
        uint32_t count0, count1, count2, count3, load0, load1, load2, oneShot, pbLow0, pbLow1;
        uint8_t pbBit;
        uint8_t icrBit;
        uint8_t countMask;  // CR bits that select counting machine cycles while started
        uint8_t countsCnt;  // those bits while the timer counts CNT rises
        char name;
    };
    static constexpr TimerWiring WiringA{CountA0,   CountA1, CountA2, CountA3, LoadA0, LoadA1, LoadA2, OneShotA0,
                                         PB6Low0,   PB6Low1, 0x40,    IcrTA,   CrStart | CraInMode,
                                         CrStart | CraInMode, 'A'};
    static constexpr TimerWiring WiringB{CountB0,   CountB1, CountB2, CountB3, LoadB0, LoadB1, LoadB2, OneShotB0,
                                         PB7Low0,   PB7Low1, 0x80,    IcrTB,   CrStart | CrbInMode,
                                         CrStart | CrbInCnt,  'B'};

    void clockDue();     // the countdown ran out: a cycle for each chip on it
    void takeCycle();    // this chip's part of that cycle: quiet or full
    void clockFull();    // a cycle with everything the delay line holds
    void clockTimers();  // counting, underflows, loads and PB pulses of one cycle
    // After a full cycle: how many of the next cycles are quiet.
    void findQuietCycles();
    // Applies the quiet cycles clocked so far to the counters and the TOD divider.
    void catchUp() const
    {
        const uint32_t done = static_cast<uint32_t>(quietRun_ - *quietCount_);
        if (done == 0)
            return;
        quietRun_ = *quietCount_;
        state_.ta.counter = static_cast<uint16_t>(state_.ta.counter - done * quietStepA_);
        state_.tb.counter = static_cast<uint16_t>(state_.tb.counter - done * quietStepB_);
        state_.tod.cycles += static_cast<int32_t>(done) * quietTodStep_;
    }
    // Anything that changes the state from outside the clock ends the quiet cycles.
    void endQuiet()
    {
        catchUp();
        quietFloor_ = *quietCount_;
        restartCountdown(0);
    }
    // Sets the countdown to left, moving every chip's marks on it along, so that no
    // chip's quiet cycles left or clocked change.
    void restartCountdown(int32_t left);
    void assertInterrupt();

    static uint8_t registerOf(int32_t address) { return static_cast<uint8_t>(address & 0x0F); }

    bool traceOn(TraceLevel level) const { return trace_ && trace_->IsTraceOn(TraceModuleCia, level); }

    // Sets the underflowed timer's flag, PB line and one-shot stop (the common part of
    // both timers' underflow); returns true when the PB output changed.
    bool underflow(Timer& timer, const TimerWiring& wiring);
    void flagInterrupt(uint8_t source);
    // Serial port: a byte goes out on SP, CNT clocked by timer A's underflows.
    void writeSerialData(uint8_t value);
    void startSerialByte();
    void shiftOnUnderflow();
    void turnSerialPort(bool out);
    void takeCountInput();  // the chip's clock sees the CNT level driven from outside
    // The level on the CNT pin: receiving, the outside level the clock saw; sending,
    // the chip's own and the outside one, either of them low pulls it low.
    bool countPin() const { return state_.countPinLevel && (cntOutside_ || !state_.serial.directionOut); }
    void countCntRise();  // the pin rose: a count for each timer started on CNT
    static void updateLinePeriod(Tod& tod);  // after a change of the rate or standard
    void tickTod();  // one power-line period
    void advanceTod();
    void checkAlarm();

    uint8_t readPortA();
    uint8_t readPortB();
    uint8_t portLevels(int32_t port, uint8_t directions, uint8_t latch);
    void reportPortA(const char* name);
    void reportPortB(const char* name);

    uint8_t readTimer(const Timer& timer, char name, bool high) const;
    void writeTimer(Timer& timer, const TimerWiring& wiring, uint8_t value, bool high);
    void writeControl(Timer& timer, const TimerWiring& wiring, uint8_t value);
    uint8_t readTod(uint8_t reg, bool live);
    void writeTod(uint8_t reg, uint8_t value);
    uint8_t icrValue() const { return static_cast<uint8_t>(state_.icr.flags | (state_.icr.line ? IcrIR : 0)); }
    uint8_t readInterruptControl();
    void writeInterruptControl(uint8_t value);

    // Trace texts, formatted only when the level is on (MOS6526New_Debug.cpp).
    [[gnu::cold]] void traceControlChanges(char timer, uint8_t before, uint8_t value) const;
    [[gnu::cold]] void traceInterruptSources(const char* prefix, uint8_t sources) const;
    [[gnu::cold]] void traceMaskChanges(uint8_t before, uint8_t value) const;

    // One (key, field) list for both directions, for each saved form.
    struct SavedTod;
    template <typename Visitor>
    void visitConfiguration(Visitor& visitor, SavedTod& tod);
    template <typename Visitor>
    static void visitChunk(State& state, SavedTod& tod, Visitor& visitor);
    // What neither saved form holds goes back to its idle value.
    static void forgetUnsaved(State& state);

    // Mutable: the quiet cycles already clocked are applied when a reader looks,
    // const readers included (catchUp).
    mutable State state_;
    // Not state: the cycles ahead in which the delay line holds only the counting
    // stages of started timers (it then stays as it is), no counter reaches its
    // underflow and the TOD divider stays short of its next tenth. In them a cycle
    // is a subtraction per counting timer and an addition for the TOD divider, which
    // catchUp applies for all of them at once before anything reads or changes the
    // state, so nothing that reads the chip sees a difference.
    // The cycles are counted on one countdown, this chip's own or the one it shares
    // (shareQuietCycles): it holds the quiet cycles left for every chip on it, and
    // each chip's own ones are the countdown above its floor.
    int32_t quietLeft_ = 0;                // the countdown (a follower's is not used)
    int32_t* quietCount_ = &quietLeft_;    // the countdown this chip's cycles are counted on
    MOS6526New* quietPartner_ = nullptr;   // the other chip on the countdown
    bool quietFollower_ = false;           // clocked by the partner
    int32_t quietFloor_ = 0;               // the countdown's value at which this chip's run ends
    mutable int32_t quietRun_ = 0;         // the countdown as of the last catch-up
    uint16_t quietStepA_ = 0;       // 1 while timer A counts in the quiet cycles
    uint16_t quietStepB_ = 0;
    int32_t quietTodStep_ = 0;  // 1 while the TOD runs
    // Not state either: an ICR read that found IR (or the interrupt on its way) clears
    // the IR latch only a cycle later; 2 in the read's cycle, 1 in the next, in which a
    // read still shows IR (readInterruptControl). A restored chip starts without it.
    uint8_t irEchoAge_ = 0;
    // Not state either: 2 in the cycle of an ICR write, 1 in the next, in which a
    // write clearing the mask still catches an interrupt flagged in its own cycle
    // (writeInterruptControl). A restored chip starts without it.
    uint8_t icrWriteAge_ = 0;
    // Not state either: an ICR read came in the cycle before timer B's underflow, whose
    // flag is then never set (readInterruptControl, underflow). Lives for the next
    // clock only.
    bool timerBFlagLost_ = false;
    // Not state: the owner drives the pins again after a restore. cntSeen_ is false
    // while the chip's clock has yet to look at a changed CNT level; cntOutside_ is the
    // outside level as the clock last saw it.
    bool cntInput_ = true;
    bool cntOutside_ = true;
    bool spInput_ = true;
    bool cntSeen_ = true;
    PortInput portInput_ = nullptr;  // not state: the owner's direct port answer
    void* portOwner_ = nullptr;
    // not state: name, range, device id, trace and the owner's links live in NativeDevice
};
