// MOS6526New: registers, ports, timers, interrupt control and TOD.
#include "machine/MOS6526New.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace {

// onReadInput is answered index by index until it says no; a bound keeps a faulty
// owner from hanging the emulation thread.
constexpr int32_t MaxInputAnswers = 64;

}  // namespace

MOS6526New::MOS6526New(const char* name, int32_t start, int32_t end, int32_t deviceId, SystemTrace* trace)
    : NativeDevice(name, start, end, deviceId, trace)
{
    reset();
}

void MOS6526New::reset()
{
    endQuiet();
    State fresh;
    fresh.ta.counter = state_.ta.counter;
    fresh.tb.counter = state_.tb.counter;
    fresh.tod.cyclesPerTenth = state_.tod.cyclesPerTenth;
    fresh.tod.ntsc = state_.tod.ntsc;
    // The mains runs on through a reset.
    fresh.tod.linePeriod = state_.tod.linePeriod;
    fresh.tod.cycles = state_.tod.cycles;
    fresh.countPinLevel = cntInput_;  // the port receives: CNT is what drives it from outside
    cntOutside_ = cntInput_;
    state_ = fresh;
    irEchoAge_ = 0;
    icrWriteAge_ = 0;
    timerBFlagLost_ = false;
    if (interruptLines_)
        interruptLines_->clearIRQ(deviceId_, getName());
}

void MOS6526New::setNTSC(bool on)
{
    endQuiet();
    state_.tod.ntsc = on;
    state_.tod.cyclesPerTenth = on ? NtscCyclesPerTenth : PalCyclesPerTenth;
    updateLinePeriod(state_.tod);
}

void MOS6526New::updateLinePeriod(Tod& tod)
{
    tod.linePeriod = tod.cyclesPerTenth / (tod.ntsc ? NtscLineTicks : PalLineTicks);
    if (tod.cycles >= tod.linePeriod)
        tod.cycles = 0;
}

// ---- Per cycle ----

void MOS6526New::shareQuietCycles(MOS6526New& other)
{
    // Both take their next cycle in full, which a quiet one only shortens.
    endQuiet();
    other.endQuiet();
    other.quietCount_ = &quietLeft_;
    other.quietFloor_ = quietLeft_;
    other.quietRun_ = quietLeft_;
    other.quietLeft_ = INT32_MAX;  // its own clock, not to be called, stays a subtraction
    other.quietFollower_ = true;
    quietPartner_ = &other;
    other.quietPartner_ = this;
}

void MOS6526New::clockDue()
{
    if (quietFollower_) {  // the partner clocks this chip
        quietLeft_ = INT32_MAX;
        return;
    }
    // The countdown stands at -1: back to 0, and each chip takes this cycle in turn, in
    // its own marks, as if clocked alone; a chip looked at by the other's cycle sees
    // it as yet to come.
    quietLeft_ = 0;
    takeCycle();
    if (quietPartner_)
        quietPartner_->takeCycle();
    // Only now: the second chip's cycle may end the first one's quiet cycles.
    int32_t left = quietLeft_ - quietFloor_;
    if (quietPartner_)
        left = std::min(left, quietLeft_ - quietPartner_->quietFloor_);
    restartCountdown(left);
}

void MOS6526New::takeCycle()
{
    const int32_t count = *quietCount_;
    if (count - quietFloor_ > 0) {  // a quiet cycle for this chip
        ++quietFloor_;
        ++quietRun_;
        return;
    }
    quietFloor_ = count;
    clockFull();
}

void MOS6526New::restartCountdown(int32_t left)
{
    const int32_t shift = left - *quietCount_;
    quietFloor_ += shift;
    quietRun_ += shift;
    if (quietPartner_) {
        quietPartner_->quietFloor_ += shift;
        quietPartner_->quietRun_ += shift;
    }
    *quietCount_ = left;
}

void MOS6526New::clockFull()
{
    catchUp();
    State& s = state_;
    s.serial.fellNow = false;
    if (!cntSeen_) [[unlikely]]
        takeCountInput();
    // Nothing pending (both timers stopped, no pulse, no interrupt): only TOD runs.
    if (s.delay.queue != 0)
        clockTimers();
    if (timerBFlagLost_) [[unlikely]]
        timerBFlagLost_ = false;
    s.serial.justWritten = false;
    if (++s.tod.cycles >= s.tod.linePeriod) [[unlikely]]
        tickTod();
    // Old 6526: the IRQ output follows the flag one cycle later.
    if (s.delay.queue & Interrupt1)
        assertInterrupt();
    irEchoAge_ >>= 1;
    icrWriteAge_ >>= 1;
    s.delay.queue = s.delay.init | ((s.delay.queue & DelayAdvanceMask) << 1);
    findQuietCycles();
}

void MOS6526New::findQuietCycles()
{
    constexpr uint32_t CountStages = CountA0 | CountA1 | CountA2 | CountA3 | CountB0 | CountB1 | CountB2 | CountB3;
    const State& s = state_;
    const uint32_t q = s.delay.queue;
    // The line must stay as it is: then each timer's four counting stages are all set
    // (started on cycles) or all clear, and one-shot bits only repeat what CRA/CRB say.
    // The counter trace wants every step.
    if ((q & ~(CountStages | OneShotA0 | OneShotB0)) != 0 || q != (s.delay.init | ((q & DelayAdvanceMask) << 1)) ||
        (irEchoAge_ | icrWriteAge_) != 0 || traceOn(TraceLevel::Debug)) {
        quietFloor_ = *quietCount_;
        quietRun_ = *quietCount_;
        return;
    }
    // A counting timer underflows in the cycle it steps from 1 (from 0 it wraps).
    uint32_t quiet = UINT32_MAX;
    quietStepA_ = (q & CountA3) ? 1 : 0;
    if (quietStepA_)
        quiet = std::min<uint32_t>(quiet, static_cast<uint16_t>(s.ta.counter - 1));
    quietStepB_ = (q & CountB3) ? 1 : 0;
    if (quietStepB_)
        quiet = std::min<uint32_t>(quiet, static_cast<uint16_t>(s.tb.counter - 1));
    // The power line runs whether or not the TOD counts: its period ends in the cycle
    // the count reaches it (clockFull), which must be a full cycle.
    quietTodStep_ = 1;
    quiet = std::min<uint32_t>(quiet, static_cast<uint32_t>(std::max(0, s.tod.linePeriod - s.tod.cycles - 1)));
    // Signed in the clock's test: a run stays below 2^31 cycles.
    quietFloor_ = *quietCount_ - static_cast<int32_t>(std::min<uint32_t>(quiet, INT32_MAX));
    quietRun_ = *quietCount_;
}

void MOS6526New::clockTimers()
{
    State& s = state_;
    uint32_t& q = s.delay.queue;
    bool pbChanged = false;

    // Timer A
    if (q & CountA3) {
        --s.ta.counter;
        if (traceOn(TraceLevel::Debug))
            trace_->TraceDebug(TraceModuleCia, "%s: TA->%d", getName(), s.ta.counter);
    }
    if (s.ta.counter == 0 && (q & CountA2)) {
        pbChanged |= underflow(s.ta, WiringA);
        if (s.serial.directionOut)
            shiftOnUnderflow();
        // Timer B counts timer A underflows in mode 2, and in mode 3 while CNT is high.
        const uint8_t bMode = s.tb.cr & (CrStart | CrbInMode);
        if (bMode == (CrStart | CrbInTimerA) || (bMode == (CrStart | CrbInMode) && countPin()))
            q |= CountB1;
        q |= LoadA1;
    }
    if (q & LoadA1) {
        if (traceOn(TraceLevel::Debug))
            trace_->TraceDebug(TraceModuleCia, "%s: TA from latch -> %d", getName(), s.ta.latch);
        q &= ~CountA2;
        s.ta.counter = s.ta.latch;
    }

    // Timer B
    if (q & CountB3)
        --s.tb.counter;
    if (s.tb.counter == 0 && (q & CountB2)) {
        pbChanged |= underflow(s.tb, WiringB);
        q |= LoadB1;
    }
    if (q & LoadB1) {
        q &= ~CountB2;
        s.tb.counter = s.tb.latch;
    }

    if (q & SerialDone4)
        flagInterrupt(IcrSP);
    // The bit is taken four cycles after CNT rose, unless CNT has fallen again
    // meanwhile (timer A values below 4): the next bit is then already out.
    if ((q & SerialRise4) && s.countPinLevel)
        s.serial.bitOut = false;

    // A PB pulse lasts exactly the cycle after the underflow.
    if (q & (PB6Low1 | PB7Low1)) {
        if (q & PB6Low1)
            s.pb67.level &= ~0x40;
        if (q & PB7Low1)
            s.pb67.level &= ~0x80;
        pbChanged = true;
    }
    if (pbChanged)
        reportPortB("Dataport B");
}

void MOS6526New::assertInterrupt()
{
    Interrupts& icr = state_.icr;
    if (!icr.line) {
        icr.line = true;
        if (interruptLines_)
            interruptLines_->setIRQ(deviceId_, getName());
    }
    if (traceOn(TraceLevel::Verbose))
        traceInterruptSources("Set IRQ", icr.flags);
}

bool MOS6526New::underflow(Timer& timer, const TimerWiring& w)
{
    State& s = state_;
    uint32_t& q = s.delay.queue;
    if (!(w.icrBit == IcrTB && timerBFlagLost_))
        flagInterrupt(w.icrBit);
    else if (s.icr.mask & w.icrBit)
        q |= Interrupt0;  // the flag is lost, the interrupt of an enabled source is not
    s.pb67.toggle ^= w.pbBit;
    bool pbChanged = false;
    if (timer.cr & CrPbOn) {
        if (timer.cr & CrToggle) {
            s.pb67.level ^= w.pbBit;
        } else {
            s.pb67.level |= w.pbBit;
            q = (q | w.pbLow0) & ~w.pbLow1;
        }
        pbChanged = true;
    }
    // One-shot stops the timer; the bit still counts one cycle after it was cleared.
    if ((s.delay.init | q) & w.oneShot) {
        timer.cr &= ~CrStart;
        s.delay.init &= ~w.count0;
        q &= ~(w.count0 | w.count1 | w.count2);
    }
    return pbChanged;
}

void MOS6526New::flagInterrupt(uint8_t source)
{
    state_.icr.flags |= source;
    if (state_.icr.mask & source)
        state_.delay.queue |= Interrupt0;
}

// The mains frequency reaches the TOD pin; a 3-bit counter divides it by 5 or 6
// (CRA bit 7) while the clock runs.
void MOS6526New::tickTod()
{
    Tod& tod = state_.tod;
    tod.cycles = 0;
    if (tod.stopped)
        return;
    tod.lineTicks = static_cast<uint8_t>((tod.lineTicks + 1) & 7);
    if (tod.lineTicks != ((state_.ta.cr & CraTod50Hz) ? 5 : 6)) {
        // Switched to 50 Hz with the count already at 5: it runs on to 6 and
        // restarts there without a tenth.
        if (tod.lineTicks == 6)
            tod.lineTicks = 0;
        return;
    }
    tod.lineTicks = 0;
    advanceTod();
    checkAlarm();
}

// Each digit is a counter as wide as its register bits that restarts at 0 when it
// steps onto the value past its last (10, 6, or 13 o'clock) and carries then only:
// a digit written out of range counts on to its wrap without a carry.
void MOS6526New::advanceTod()
{
    TodTime& t = state_.tod.clock;
    t.tenths = (t.tenths + 1) & 0x0F;
    if (t.tenths != 10)
        return;
    t.tenths = 0;
    auto stepSixty = [](uint8_t& value) {
        uint8_t lo = (value + 1) & 0x0F;
        uint8_t hi = (value >> 4) & 0x07;
        bool carry = false;
        if (lo == 10) {
            lo = 0;
            hi = (hi + 1) & 0x07;
            if (hi == 6) {
                hi = 0;
                carry = true;
            }
        }
        value = static_cast<uint8_t>(hi << 4 | lo);
        return carry;
    };
    if (!stepSixty(t.sec) || !stepSixty(t.min))
        return;
    uint8_t lo = (t.hr + 1) & 0x0F;
    uint8_t hi = (t.hr >> 4) & 0x01;
    if (hi) {
        // 11 -> 12 turns AM/PM over; 12 is followed by 1.
        if (lo == 2)
            t.pm = !t.pm;
        if (lo == 3) {
            lo = 1;
            hi = 0;
        }
    } else if (lo == 10) {
        lo = 0;
        hi = 1;
    }
    t.hr = static_cast<uint8_t>(hi << 4 | lo);
}

// The comparator sees every change of the time or the alarm.
void MOS6526New::checkAlarm()
{
    if (state_.tod.clock == state_.tod.alarm)
        flagInterrupt(IcrAlarm);
}

// ---- Serial port ----
//
// Datasheet: in output mode the byte written to SDR goes into the shift register and
// out on SP, clocked by timer A: each underflow toggles CNT; a bit leaves on the
// falling edge and is taken on the rising one, 16 underflows a byte. The SP interrupt
// comes four cycles after the eighth falling edge. A byte written before that edge
// goes out once the last rising edge is done, one written after it at once. A bit
// counts as out a cycle after CNT falls and until four cycles after it rises; turning
// the port to input then cuts the byte short, and the next byte written flags SP at
// once (the old 6526 of date code 4485 as the cia-sdr-icr test programs measure it).

void MOS6526New::writeSerialData(uint8_t value)
{
    Serial& sp = state_.serial;
    sp.sdr = value;
    if (!sp.directionOut)
        return;
    const bool cntWasHigh = countPin();
    sp.loaded = true;
    if (sp.cutShort) {
        sp.cutShort = false;
        state_.delay.queue |= SerialDone1;
        startSerialByte();
    } else if (sp.edges <= 1) {
        // Idle, or all eight bits out and only the last CNT rise to come.
        startSerialByte();
    }
    if (!cntWasHigh && countPin())
        countCntRise();
}

void MOS6526New::startSerialByte()
{
    State& s = state_;
    Serial& sp = s.serial;
    sp.shifter = sp.sdr;
    sp.loaded = false;
    sp.justWritten = true;
    sp.edges = SerialEdges;
    sp.bitOut = false;
    s.countPinLevel = true;
    sp.spPinLevel = (sp.shifter & 0x80) != 0;
    s.delay.queue &= ~SerialRiseStages;
}

void MOS6526New::shiftOnUnderflow()
{
    State& s = state_;
    Serial& sp = s.serial;
    // A byte written in the cycle before reaches the shifter too late for this edge.
    if (sp.edges == 0 || sp.justWritten)
        return;
    // Reloading 0, timer A underflows every cycle: CNT falls once and then stays low,
    // so the bit never ends and the byte is never done.
    if (s.ta.latch == 0 && !s.countPinLevel)
        return;
    s.countPinLevel = !s.countPinLevel;
    if (!s.countPinLevel) {
        sp.bitOut = true;
        sp.fellNow = true;
        sp.spPinLevel = (sp.shifter & 0x80) != 0;
        sp.shifter = static_cast<uint8_t>(sp.shifter << 1);
    } else {
        s.delay.queue |= SerialRise0;
        if (cntOutside_)
            countCntRise();
    }
    switch (--sp.edges) {
    case 1:  // the eighth falling edge
        s.delay.queue |= SerialDone0;
        break;
    case 0:
        if (sp.loaded)
            startSerialByte();
        break;
    default:
        break;
    }
}

void MOS6526New::turnSerialPort(bool out)
{
    Serial& sp = state_.serial;
    sp.directionOut = out;
    sp.bitsIn = 0;
    // A falling edge in this very cycle has not yet put its bit out, but the bit
    // before stays out until four cycles after its rising edge, even when the next
    // falling edge came first; the last bit of a byte takes a cycle longer.
    const uint32_t q = state_.delay.queue;
    if (!out) {
        const bool earlierBitOut = (q & SerialRiseStages) != 0;
        sp.cutShort = sp.bitOut && (!sp.fellNow || earlierBitOut) && !(q & SerialDone2);
        const bool cntWasHigh = countPin();
        // CNT released: the pull-up or a device outside drives it
        state_.countPinLevel = cntInput_;
        cntOutside_ = cntInput_;
        if (!cntWasHigh && countPin())
            countCntRise();
    }
    sp.edges = 0;
    sp.loaded = false;
}

// Receiving (datasheet): SP is shifted in on each rising CNT edge, MSB first; after
// eight the byte goes into SDR and SP is flagged. The flag follows the eighth edge
// through the same four stages as the sending side's follows its eighth falling edge.
void MOS6526New::setCountInput(bool high)
{
    if (high == cntInput_)
        return;
    endQuiet();
    cntInput_ = high;
    cntSeen_ = false;
}

void MOS6526New::takeCountInput()
{
    cntSeen_ = true;
    State& s = state_;
    const bool wasHigh = countPin();
    cntOutside_ = cntInput_;
    if (!s.serial.directionOut)
        s.countPinLevel = cntInput_;
    if (wasHigh || !countPin())
        return;
    countCntRise();
    if (s.serial.directionOut)
        return;  // sending: the chip drives CNT, nothing is shifted in
    Serial& sp = s.serial;
    sp.shifter = static_cast<uint8_t>(sp.shifter << 1 | (spInput_ ? 1 : 0));
    if (++sp.bitsIn < 8)
        return;
    sp.bitsIn = 0;
    sp.sdr = sp.shifter;
    s.delay.queue |= SerialDone0;
}

// Datasheet: CRA bit 5 = 1, CRB bits 6-5 = 01: the timer counts positive CNT
// transitions instead of machine cycles. A rise counts as a timer A underflow does in
// timer B's cascade modes: it enters the second counting stage in the clock that saw
// it (a rise made by a register write, in that write, which the next clock sees as it
// would a rise driven from outside then), is tested for underflow in the next clock
// and decremented in the one after, as a machine cycle in those stages is.
void MOS6526New::countCntRise()
{
    State& s = state_;
    if ((s.ta.cr & WiringA.countMask) == WiringA.countsCnt)
        s.delay.queue |= CountA1;
    if ((s.tb.cr & WiringB.countMask) == WiringB.countsCnt)
        s.delay.queue |= CountB1;
}

// ---- Registers ----

uint8_t MOS6526New::readRegister(uint8_t reg)
{
    // Quiet cycles change only the counters and the TOD divider: a timer read applies
    // them first. An ICR read changes the delay line and a TOD read may latch: those
    // end them. The other reads change nothing and see nothing the quiet cycles
    // change, and the quiet cycles go on past them (a serial bus poll reads port A
    // every few cycles).
    State& s = state_;
    switch (reg & 0x0F) {
    case PRA: return readPortA();
    case PRB: return readPortB();
    case DDRA: return s.pa.ddr;
    case DDRB: return s.pb.ddr;
    case TALO: return readTimer(s.ta, 'A', false);
    case TAHI: return readTimer(s.ta, 'A', true);
    case TBLO: return readTimer(s.tb, 'B', false);
    case TBHI: return readTimer(s.tb, 'B', true);
    case TOD10TH:
    case TODSEC:
    case TODMIN:
    case TODHR:
        endQuiet();
        return readTod(reg & 0x0F, true);
    case SDR: return s.serial.sdr;
    case ICR:
        endQuiet();
        return readInterruptControl();
    case CRA: return s.ta.cr;
    default: return s.tb.cr;
    }
}

int32_t MOS6526New::peek(int32_t address)
{
    // For the debugger: ICR without clearing it, TOD without touching the read latch.
    switch (registerOf(address)) {
    case ICR: return icrValue();
    case TOD10TH:
    case TODSEC:
    case TODMIN:
    case TODHR: return readTod(registerOf(address), false);
    default: return readRegister(registerOf(address));
    }
}

void MOS6526New::writeRegister(uint8_t reg, uint8_t value)
{
    endQuiet();
    State& s = state_;
    reg &= 0x0F;
    switch (reg) {
    case PRA:
        s.pa.pr = value;
        reportPortA("Dataport A");
        break;
    case PRB:
        s.pb.pr = value;
        reportPortB("Dataport B");
        break;
    case DDRA:
        s.pa.ddr = value;
        reportPortA("Dataport Direction A");
        break;
    case DDRB:
        s.pb.ddr = value;
        reportPortB("Dataport Direction B");
        break;
    case TALO: writeTimer(s.ta, WiringA, value, false); break;
    case TAHI: writeTimer(s.ta, WiringA, value, true); break;
    case TBLO: writeTimer(s.tb, WiringB, value, false); break;
    case TBHI: writeTimer(s.tb, WiringB, value, true); break;
    case TOD10TH:
    case TODSEC:
    case TODMIN:
    case TODHR: writeTod(reg, value); break;
    case SDR: writeSerialData(value); break;
    case ICR: writeInterruptControl(value); break;
    case CRA: writeControl(s.ta, WiringA, value); break;
    default:
        writeControl(s.tb, WiringB, value);
        s.tod.writeSetsAlarm = (value & CrbAlarm) != 0;
        break;
    }
}

// ---- Ports ----

uint8_t MOS6526New::portLevels(int32_t port, uint8_t directions, uint8_t latch)
{
    // Inputs float high, outputs show their register; outside devices pull lines.
    uint8_t level = static_cast<uint8_t>(~directions | latch);
    if (portInput_)
        return portInput_(portOwner_, port, level);
    if (!deviceCallback_)
        return level;
    for (int32_t index = 0; index < MaxInputAnswers; ++index) {
        uint32_t value = 0;
        uint32_t mask = 0;
        if (!deviceCallback_->onReadInput(this, port, index, value, mask))
            break;
        level = static_cast<uint8_t>((level & ~mask) | (value & mask));
    }
    return level;
}

uint8_t MOS6526New::readPortA() { return portLevels(PortA, state_.pa.ddr, state_.pa.pr); }

uint8_t MOS6526New::readPortB()
{
    // PB6/PB7 are outputs showing the timers while CRA/CRB bit 1 is set.
    const TimerOutputs& o = state_.pb67;
    return portLevels(PortB, static_cast<uint8_t>(state_.pb.ddr | o.enable),
                      static_cast<uint8_t>((state_.pb.pr & ~o.enable) | (o.level & o.enable)));
}

void MOS6526New::reportPortA(const char* name)
{
    if (deviceCallback_)
        deviceCallback_->onOutputChanged(this, name, PortA, state_.pa.pr, state_.pa.ddr);
}

void MOS6526New::reportPortB(const char* name)
{
    if (!deviceCallback_)
        return;
    const TimerOutputs& o = state_.pb67;
    const uint8_t value = static_cast<uint8_t>((o.level & o.enable) | (state_.pb.pr & ~o.enable));
    const uint8_t mask = static_cast<uint8_t>(state_.pb.ddr | o.enable);
    deviceCallback_->onOutputChanged(this, name, PortB, value, mask);
}

void MOS6526New::setPins(int32_t port, uint32_t value, uint32_t mask)
{
    if (port != PortA && port != PortB)
        throw std::runtime_error("No pin for device");
    if (deviceCallback_)
        deviceCallback_->onOutputChanged(this, port == PortA ? "Dataport A" : "Dataport B", port, value & 0xFF,
                                         mask & 0xFF);
}

uint32_t MOS6526New::getPins(int32_t port)
{
    if (port == PortA)
        return readPortA();
    return portLevels(PortB, state_.pb.ddr, state_.pb.pr);
}

// ---- Timers ----

uint8_t MOS6526New::readTimer(const Timer& timer, char name, bool high) const
{
    catchUp();
    const uint8_t value = static_cast<uint8_t>(high ? timer.counter >> 8 : timer.counter);
    if (traceOn(TraceLevel::Debug))
        trace_->TraceDebug(TraceModuleCia, "%s: Read Timer %c-%c[%d] at[%d]", getName(), name, high ? 'H' : 'L',
                           value, timer.counter);
    return value;
}

void MOS6526New::writeTimer(Timer& timer, const TimerWiring& w, uint8_t value, bool high)
{
    uint32_t& q = state_.delay.queue;
    // The cycle after a load the latch and the counter are connected.
    const bool counterToo = (q & w.load2) != 0;
    if (high) {
        timer.latch = static_cast<uint16_t>((timer.latch & 0x00FF) | (value << 8));
        // Datasheet: a high-byte write to a stopped timer loads the counter.
        if (!(timer.cr & CrStart))
            q |= w.load0;
        if (counterToo)
            timer.counter = static_cast<uint16_t>((timer.counter & 0x00FF) | (value << 8));
    } else {
        timer.latch = static_cast<uint16_t>((timer.latch & 0xFF00) | value);
        if (counterToo)
            timer.counter = static_cast<uint16_t>((timer.counter & 0xFF00) | value);
    }
    if (traceOn(TraceLevel::Debug))
        trace_->TraceDebug(TraceModuleCia,
                           counterToo ? "%s: Write Timer %c Latch-%c[%d] and Counter at[%d] -> %d"
                                      : "%s: Write Timer %c Latch-%c[%d] at[%d] -> %d",
                           getName(), w.name, high ? 'H' : 'L', value, timer.counter, timer.latch);
}

void MOS6526New::writeControl(Timer& timer, const TimerWiring& w, uint8_t value)
{
    State& s = state_;
    uint32_t& q = s.delay.queue;
    if (traceOn(TraceLevel::Verbose))
        traceControlChanges(w.name, timer.cr, value);

    // Counting machine cycles starts two stages down the line: tested for zero two
    // cycles after the write, decremented from the third.
    if ((value & w.countMask) == CrStart) {
        q |= w.count0 | w.count1;
        s.delay.init |= w.count0;
    } else {
        q &= ~(w.count0 | w.count1);
        s.delay.init &= ~w.count0;
    }
    if (value & CrOneShot)
        s.delay.init |= w.oneShot;
    else
        s.delay.init &= ~w.oneShot;
    if (value & CrForceLoad)
        q |= w.load0;

    // Datasheet: the toggle output goes high whenever the timer is started.
    bool toggleChanged = false;
    if ((value & CrStart) && !(timer.cr & CrStart)) {
        toggleChanged = !(s.pb67.toggle & w.pbBit);
        s.pb67.toggle |= w.pbBit;
    }
    if (value & CrPbOn) {
        s.pb67.enable |= w.pbBit;
        const bool high = (value & CrToggle) ? (s.pb67.toggle & w.pbBit) != 0 : (q & w.pbLow1) != 0;
        s.pb67.level = static_cast<uint8_t>((s.pb67.level & ~w.pbBit) | (high ? w.pbBit : 0));
    } else {
        s.pb67.enable &= ~w.pbBit;
    }
    const bool pbChanged = ((value ^ timer.cr) & (CrPbOn | CrToggle)) != 0 || toggleChanged;
    timer.cr = value & ~CrForceLoad;
    if (w.name == 'A' && s.serial.directionOut != ((value & CraSpOut) != 0))
        turnSerialPort(!s.serial.directionOut);
    if (pbChanged)
        reportPortB("Dataport B");
}

// ---- Interrupt control ----

uint8_t MOS6526New::readInterruptControl()
{
    Interrupts& icr = state_.icr;
    const uint8_t result = static_cast<uint8_t>(icrValue() | (irEchoAge_ == 1 ? IcrIR : 0));
    if (traceOn(TraceLevel::Verbose))
        traceInterruptSources("Clear IRQ", icr.flags);
    // Old 6526: the IR latch is cleared a cycle late, so a read in the next cycle (the
    // two reads of a read-modify-write) still shows IR, though not the flags (dd0dtest).
    irEchoAge_ = (icr.line || (state_.delay.queue & (Interrupt0 | Interrupt1))) ? 2 : 0;
    icr.flags = 0;
    if (icr.line) {
        icr.line = false;
        if (interruptLines_)
            interruptLines_->clearIRQ(deviceId_, getName());
    }
    // Old 6526: a read in the cycle a source is flagged cancels its interrupt.
    state_.delay.queue &= ~(Interrupt0 | Interrupt1);
    // Old 6526: timer B sets its flag in the clock phase in which this read clears the
    // flags, so the flag of an underflow in the next clock is lost: counting machine
    // cycles, and counting timer A's underflows when that clock also counts the timer
    // down to 0 (timer A underflowing in every cycle). The IRQ of an enabled source
    // still comes, and its handler reads IR without TB (cia-timer, cia-int, cia3a).
    // Timer A's flag comes a phase later and survives, and so does timer B's when its
    // count reached 0 earlier, as with sparser timer A underflows or CNT rises (a
    // program polling for it, as floating3b does, sees every one).
    const uint32_t q = state_.delay.queue;
    const bool countsCycles = (state_.tb.cr & CrbInMode) == 0;
    const uint16_t nextB = static_cast<uint16_t>(state_.tb.counter - ((q & CountB3) ? 1 : 0));
    timerBFlagLost_ = (q & CountB2) && nextB == 0 && (countsCycles || (q & CountB3));
    return result;
}

void MOS6526New::writeInterruptControl(uint8_t value)
{
    Interrupts& icr = state_.icr;
    if (traceOn(TraceLevel::Verbose))
        traceMaskChanges(icr.mask, value);
    const bool writtenBefore = icrWriteAge_ == 1;
    icrWriteAge_ = 2;
    if (value & IcrIR)
        icr.mask |= value & IcrSources;
    else
        icr.mask &= IcrSources & ~value;
    if (icr.mask & icr.flags) {
        if (!icr.line)
            state_.delay.queue |= Interrupt0;
    } else if (writtenBefore && !(value & IcrIR)) {
        // Old 6526: a source flagged in this cycle is already on its way to the IRQ
        // output, and a plain write clearing its mask comes too late (cia-icr-test2);
        // the second write of a read-modify-write, whose first one wrote ICR in the
        // cycle before, is in time: no interrupt, IR is never set (dd0dtest).
        state_.delay.queue &= ~(Interrupt0 | Interrupt1);
    }
}

// ---- Time of day ----

uint8_t MOS6526New::readTod(uint8_t reg, bool live)
{
    Tod& tod = state_.tod;
    // Datasheet: reading TODHR latches all four registers until TOD10TH is read, so a
    // carry between two reads cannot show a time that never was.
    if (reg == TODHR && live && !tod.readLatched) {
        tod.readLatch = tod.clock;
        tod.readLatched = true;
    }
    const TodTime& t = tod.readLatched ? tod.readLatch : tod.clock;
    switch (reg) {
    case TOD10TH:
        if (live)
            tod.readLatched = false;
        return t.tenths;
    case TODSEC: return t.sec;
    case TODMIN: return t.min;
    default: return static_cast<uint8_t>((t.pm ? 0x80 : 0) | t.hr);
    }
}

void MOS6526New::writeTod(uint8_t reg, uint8_t value)
{
    Tod& tod = state_.tod;
    TodTime& t = tod.writeSetsAlarm ? tod.alarm : tod.clock;
    const TodTime before = t;
    switch (reg) {
    case TOD10TH:
        t.tenths = value & 0x0F;
        if (!tod.writeSetsAlarm)
            tod.stopped = false;
        break;
    case TODSEC: t.sec = value & 0x7F; break;
    case TODMIN: t.min = value & 0x7F; break;
    default:
        t.hr = value & 0x1F;
        t.pm = (value & 0x80) != 0;
        // Datasheet: an hours write stops the clock until the tenths write; setting
        // the alarm leaves the clock running. The chip turns AM/PM over when the
        // time (not the alarm) is set to 12.
        if (!tod.writeSetsAlarm) {
            if (t.hr == 0x12)
                t.pm = !t.pm;
            tod.stopped = true;
            tod.lineTicks = 0;
        }
        break;
    }
    // A write of the value a register already holds is no change for the comparator.
    if (!(t == before))
        checkAlarm();
}
