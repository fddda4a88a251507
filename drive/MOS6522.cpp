#include "drive/MOS6522.h"

#include <algorithm>

#include <string_view>

#include "core/Configuration.h"
#include "core/PlaybackRecorder.h"
#include "core/String.h"
#include "core/SystemTrace.h"

namespace {

// PCR fields of CA2 (bits 3-1); CB2 uses the same values in bits 7-5.
constexpr uint32_t C2_OUTPUT = 0x4;         // bit 3 / bit 7: CA2/CB2 is an output
constexpr uint32_t C2_HANDSHAKE_OUT = 0x4;  // 100: low on data ready, high on the C1 edge
constexpr uint32_t C2_PULSE_OUT = 0x5;      // 101: low for one cycle on data ready
constexpr uint32_t C2_FIXED_OUT = 0x6;      // 11x: the level of the field's bit 0
constexpr uint32_t C2_RISING = 0x2;         // input modes: the active edge is low to high
constexpr uint32_t C2_INDEPENDENT = 0x1;    // input modes: port access leaves the flag

bool isHandshakeOrPulse(uint32_t mode) { return (mode & 6) == C2_HANDSHAKE_OUT; }

}  // namespace

struct MOS6522::Side {
    const char* c1;            // "CA1"
    const char* portName;      // "PA"
    int32_t portPin, c2Pin;
    uint32_t c1Flag, c2Flag;
    uint32_t c1Rising;         // PCR bit: C1 active on the rising edge
    uint32_t c2Shift;          // PCR position of the C2 field
    uint8_t pulseBit;          // in pulseStarted_/pulseRunning_
    const char* dataReady;
    const char* dataTaken;
    const char* pulseTaken;
};

const MOS6522::Side MOS6522::SideA{"CA1", "PA", PIN_PA, PIN_CA2, IRQ_CA1, IRQ_CA2, PCR_CA1_RISING, 1, 1,
                                   "CA2 Data Ready", "CA2 Data Taken", "CA2 Data Taken (Pulsed)"};
const MOS6522::Side MOS6522::SideB{"CB1", "PB", PIN_PB, PIN_CB2, IRQ_CB1, IRQ_CB2, PCR_CB1_RISING, 5, 2,
                                   "CB2 Data Ready", "CB2 Data Taken", "CB2 Data Taken (Pulsed)"};

uint32_t MOS6522::c2Mode(const Side& side) const { return (s_.PCR >> side.c2Shift) & 7; }

MOS6522::MOS6522(const char* name, int32_t start, int32_t end, int32_t deviceId, SystemTrace* trace)
    : NativeDevice(name, start, end, deviceId, trace)
{
}

// --- Timers ---

void MOS6522::clockInFull()
{
    untilFull_ = 1;  // this clock is not owed
    settle();
    // Counter1 is 0 at the time-out and -1 (showing $FFFF) on the clock that
    // reloads it; every other clock just counts.
    if (s_.t1.counter > 0)
        --s_.t1.counter;
    else
        timer1Edge();
    if (!(s_.ACR & ACR_T2_COUNTS_PB6)) {
        if (s_.t2.counter > t2Stop_)
            --s_.t2.counter;
        else
            timer2Edge();
    }
    if (pulseRunning_)
        endPulses();
    setPlainClocks(countPlainClocks());
}

uint32_t MOS6522::countPlainClocks() const
{
    if (pulseRunning_)
        return 0;
    // A time-out that flags nothing only reloads (T1) or wraps (T2): with the gate
    // closed, every clock of the timer is plain. The shift register's modes reload
    // T2's low byte on their own clocks.
    uint32_t plain = PlainClocksMax;
    if (s_.t1.armed)
        plain = std::min<uint32_t>(plain, static_cast<uint32_t>(std::max(s_.t1.counter, 0)));
    const bool t2Clocked = !(s_.ACR & ACR_T2_COUNTS_PB6);
    if (t2Clocked && (s_.t2.armed || shiftsWithTimer2()))
        plain = std::min<uint32_t>(plain, static_cast<uint32_t>(std::max(s_.t2.counter - t2Stop_, 0)));
    return plain;
}

int32_t MOS6522::counter1After(uint32_t clocks) const
{
    // N, ..., 0, -1, then the latch again: a period of latch + 2 clocks.
    const int64_t counter = s_.t1.counter;
    const int64_t n = clocks;
    if (n <= counter + 1)
        return static_cast<int32_t>(counter - n);
    const int64_t latch = (s_.t1.LH << 8) | s_.t1.LL;
    return static_cast<int32_t>(latch - (n - counter - 2) % (latch + 2));
}

int32_t MOS6522::counter2After(uint32_t clocks) const
{
    // Counts on from $FFFF after zero; counting PB6 pulses, clocks do not count.
    const int64_t counter = s_.t2.counter;
    if (s_.ACR & ACR_T2_COUNTS_PB6)
        return static_cast<int32_t>(counter);
    const int64_t n = clocks;
    return static_cast<int32_t>(n <= counter ? counter - n : (counter - n) & 0xFFFF);
}

void MOS6522::applyOwed(uint32_t owed)
{
    s_.t1.counter = counter1After(owed);
    s_.t2.counter = counter2After(owed);
    plainClocks_ -= owed;
}

void MOS6522::timer1Edge()
{
    Timer& t1 = s_.t1;
    if (t1.counter < 0) {
        // The clock after the time-out: the counter showed $FFFF and now reloads.
        t1.counter = (t1.LH << 8) | t1.LL;
        return;
    }
    t1.counter = -1;
    // One gate for both modes: a one-shot time-out closes it and only a write of
    // T1C-H opens it again, so switching to free-run afterwards stays silent.
    if (!t1.armed)
        return;
    const bool freeRun = (s_.ACR & ACR_T1_FREE_RUN) != 0;
    t1.armed = freeRun;
    // PB7 toggles, in either mode, only while ACR bit 7 gives the timer the pin. A
    // one-shot count loaded before that starts high, so its time-out takes PB7 low.
    if (s_.ACR & ACR_T1_PB7) {
        t1.pb7 = !t1.pb7;
        report("Port B.0-7", PIN_PB, portBOutput(), 0x80);
    }
    setFlags(IRQ_T1);
}

void MOS6522::timer2TimeOut()
{
    // Only reached at 0: T2 has no high latch and counts on from $FFFF.
    s_.t2.counter = 0xFFFF;
    if (s_.t2.armed) {
        s_.t2.armed = false;
        setFlags(IRQ_T2);
    }
}

bool MOS6522::shiftsWithTimer2() const
{
    const uint32_t mode = (s_.ACR >> 2) & 7;
    return mode == 1 || mode == 4 || mode == 5;
}

void MOS6522::updateTimer2Stop()
{
    if (!shiftsWithTimer2()) {
        t2ReloadLow_ = false;
        t2Stop_ = 0;
        return;
    }
    t2Stop_ = t2ReloadLow_ ? s_.t2.counter : (s_.t2.counter & ~0xFF);
}

void MOS6522::timer2Edge()
{
    if (t2ReloadLow_) {
        t2ReloadLow_ = false;
        s_.t2.counter = (s_.t2.counter & ~0xFF) | s_.t2.LL;
    } else {
        if (s_.t2.counter > 0)
            --s_.t2.counter;
        else
            timer2TimeOut();
        t2ReloadLow_ = shiftsWithTimer2();
    }
    updateTimer2Stop();
}

void MOS6522::countPB6()
{
    if (s_.t2.counter > 0)
        --s_.t2.counter;
    else
        timer2TimeOut();  // counted down past zero
}

void MOS6522::endPulses()
{
    const uint8_t ending = pulseRunning_ & ~pulseStarted_;
    pulseStarted_ = 0;
    pulseRunning_ &= ~ending;
    for (const Side* side : {&SideA, &SideB}) {
        if ((ending & side->pulseBit) && c2Mode(*side) == C2_PULSE_OUT) {
            portOf(*side).C2 = true;
            report(side->pulseTaken, side->c2Pin, 1, 1);
        }
    }
}

// --- Owner links ---

bool MOS6522::tracing() const { return trace_ && trace_->IsTraceOn(TraceModuleVIA, TraceLevel::Verbose); }

void MOS6522::traceSet(const char* format, uint32_t value)
{
    if (tracing())
        trace_->TraceVerbose(TraceModuleVIA, format, value);
}

void MOS6522::report(const char* name, int32_t pin, uint32_t value, uint32_t mask)
{
    if (deviceCallback_)
        deviceCallback_->onOutputChanged(this, name, pin, value, mask);
}

uint32_t MOS6522::readPort(int32_t pin)
{
    uint32_t value = 0, mask = 0;
    if (deviceCallback_ && deviceCallback_->onReadInput(this, pin, 0, value, mask))
        return value & 0xFF;
    return 0;
}

uint32_t MOS6522::readPortB()
{
    // Port B reads its output bits from ORB, not from the pins (and PB7 from timer 1
    // while ACR bit 7 gives it the pin); only the inputs come from outside.
    const uint32_t outputs = s_.pb.DDR | ((s_.ACR & ACR_T1_PB7) ? 0x80 : 0);
    const uint32_t inputs = (s_.ACR & ACR_PB_LATCH) ? s_.pb.IR : readPort(PIN_PB);
    return ((inputs & ~outputs) | (portBOutput() & outputs)) & 0xFF;
}

uint32_t MOS6522::portBOutput() const
{
    // With ACR bit 7 the timer drives PB7, whatever ORB bit 7 holds.
    if (s_.ACR & ACR_T1_PB7)
        return (s_.pb.OR & 0x7F) | (s_.t1.pb7 ? 0x80 : 0);
    return s_.pb.OR;
}

void MOS6522::reportPortA() { report("Port A.0-7", PIN_PA, s_.pa.OR, s_.pa.DDR); }

void MOS6522::reportPortB()
{
    report("Port B.0-7", PIN_PB, portBOutput(), s_.pb.DDR | ((s_.ACR & ACR_T1_PB7) ? 0x80 : 0));
}

// --- Interrupts ---

void MOS6522::updateIRQ()
{
    const uint32_t active = s_.IER & s_.IFR & 0x7F;
    if (active && !(s_.IFR & IRQ_ANY)) {
        s_.IFR |= IRQ_ANY;
        if (interruptLines_)
            interruptLines_->setIRQ(static_cast<uint32_t>(deviceId_), name_.c_str());
    } else if (!active && (s_.IFR & IRQ_ANY)) {
        s_.IFR &= ~IRQ_ANY;
        if (interruptLines_)
            interruptLines_->clearIRQ(static_cast<uint32_t>(deviceId_), name_.c_str());
    }
}

void MOS6522::setFlags(uint32_t bits)
{
    s_.IFR |= bits;
    updateIRQ();
}

void MOS6522::clearFlags(uint32_t bits)
{
    s_.IFR &= ~bits;
    updateIRQ();
}

void MOS6522::clearPortFlags(const Side& side)
{
    // An independent C2 input keeps its flag when the port is accessed.
    uint32_t bits = side.c1Flag;
    const uint32_t mode = c2Mode(side);
    if (!(mode & C2_OUTPUT) && !(mode & C2_INDEPENDENT))
        bits |= side.c2Flag;
    clearFlags(bits);
}

void MOS6522::dataReady(const Side& side)
{
    // Handshake or pulse output: "data ready" pulls C2 low.
    const uint32_t mode = c2Mode(side);
    if (!isHandshakeOrPulse(mode))
        return;
    portOf(side).C2 = false;
    report(side.dataReady, side.c2Pin, 0, 1);
    if (mode == C2_PULSE_OUT) {
        pulseStarted_ |= side.pulseBit;
        pulseRunning_ |= side.pulseBit;
        setPlainClocks(0);
    }
}

void MOS6522::c1Input(const Side& side, bool level)
{
    Port& port = portOf(side);
    const bool rising = (s_.PCR & side.c1Rising) != 0;
    if (level != port.C1 && level == rising) {
        port.IR = readPort(side.portPin);
        if (tracing())
            trace_->TraceVerbose(TraceModuleVIA, "%s Transition read data[0x%02X] from %s", side.c1, port.IR,
                                 side.portName);
        setFlags(side.c1Flag);
        if (c2Mode(side) == C2_HANDSHAKE_OUT) {
            port.C2 = true;
            report(side.dataTaken, side.c2Pin, 1, 1);
        }
    }
    port.C1 = level;
}

void MOS6522::c2Input(const Side& side, bool level)
{
    const uint32_t mode = c2Mode(side);
    if (mode & C2_OUTPUT)
        return;
    Port& port = portOf(side);
    const bool rising = (mode & C2_RISING) != 0;
    if (level != port.C2 && level == rising)
        setFlags(side.c2Flag);
    port.C2 = level;
}

// --- Registers ---

int32_t MOS6522::readRegister(int32_t address)
{
    settle();
    switch (registerIndex(address)) {
    case ORB: {
        const uint32_t value = readPortB();
        clearPortFlags(SideB);
        return static_cast<int32_t>(value);
    }
    case ORA: {
        const uint32_t value = (s_.ACR & ACR_PA_LATCH) ? s_.pa.IR : readPort(PIN_PA);
        clearPortFlags(SideA);
        dataReady(SideA);  // port A handshakes on reads too
        return static_cast<int32_t>(value);
    }
    case T1CL:
        clearFlags(IRQ_T1);
        return s_.t1.counter & 0xFF;
    case T2CL:
        clearFlags(IRQ_T2);
        return s_.t2.counter & 0xFF;
    default:
        return peek(address);
    }
}

int32_t MOS6522::peek(int32_t address)
{
    settle();
    switch (registerIndex(address)) {
    case ORB:
        return static_cast<int32_t>(readPortB());
    case ORA:
    case ORA_NH:
        return static_cast<int32_t>((s_.ACR & ACR_PA_LATCH) ? s_.pa.IR : readPort(PIN_PA));
    case DDRB:
        return static_cast<int32_t>(s_.pb.DDR);
    case DDRA:
        return static_cast<int32_t>(s_.pa.DDR);
    case T1CL:
        return s_.t1.counter & 0xFF;
    case T1CH:
        return (s_.t1.counter >> 8) & 0xFF;
    case T1LL:
        return s_.t1.LL;
    case T1LH:
        return s_.t1.LH;
    case T2CL:
        return s_.t2.counter & 0xFF;
    case T2CH:
        return (s_.t2.counter >> 8) & 0xFF;
    case SR:
        return static_cast<int32_t>(s_.SR);
    case ACR:
        return static_cast<int32_t>(s_.ACR);
    case PCR:
        return static_cast<int32_t>(s_.PCR);
    case IFR:
        return static_cast<int32_t>(s_.IFR);
    case IER:
        return static_cast<int32_t>(s_.IER | 0x80);
    }
    return 0;
}

void MOS6522::writeRegister(int32_t address, int32_t value)
{
    settle();
    writeRegisterSettled(address, static_cast<uint32_t>(value) & 0xFF);
    // A timer, its gate or its mode may have changed: the clocks that only count are
    // counted again from the new state (none while a pulse runs).
    setPlainClocks(countPlainClocks());
}

void MOS6522::writeRegisterSettled(int32_t address, uint32_t v)
{
    switch (registerIndex(address)) {
    case ORB:
        s_.pb.OR = v;
        traceSet("Set Port B to $%02X", v);
        reportPortB();
        clearPortFlags(SideB);
        dataReady(SideB);
        break;
    case ORA:
    case ORA_NH:
        s_.pa.OR = v;
        traceSet("Set Port A to $%02X", v);
        reportPortA();
        if (registerIndex(address) == ORA) {  // $F: no handshake, flags stay
            clearPortFlags(SideA);
            dataReady(SideA);
        }
        break;
    case DDRB:
        s_.pb.DDR = v;
        traceSet("Set Port B directions to $%02X", v);
        reportPortB();
        break;
    case DDRA:
        s_.pa.DDR = v;
        traceSet("Set Port A directions to $%02X", v);
        reportPortA();
        break;
    case T1CL:
    case T1LL:
        s_.t1.LL = static_cast<uint8_t>(v);
        traceSet("Set Timer 1 Low Latch to $%02X", v);
        break;
    case T1CH: {
        s_.t1.LH = static_cast<uint8_t>(v);
        const int32_t latch = (s_.t1.LH << 8) | s_.t1.LL;
        s_.t1.counter = latch + 1;  // loaded on this cycle's clock
        s_.t1.armed = true;
        // A load pulls PB7 low while ACR bit 7 gives the timer the pin, and sets it
        // high otherwise.
        s_.t1.pb7 = (s_.ACR & ACR_T1_PB7) == 0;
        traceSet("Set Counter 1 to $%04X", latch);
        clearFlags(IRQ_T1);
        if (!s_.t1.pb7)
            report("Port B.7", PIN_PB, s_.pb.OR & 0x7F, 0x80);
        break;
    }
    case T1LH:
        s_.t1.LH = static_cast<uint8_t>(v);
        traceSet("Set Timer 1 High Latch to $%02X", v);
        clearFlags(IRQ_T1);  // R6522: IFR6 is cleared by a write of T1L-H too
        break;
    case T2CL:
        s_.t2.LL = static_cast<uint8_t>(v);
        traceSet("Set Timer 2 Low Latch to $%02X", v);
        break;
    case T2CH: {
        const int32_t count = static_cast<int32_t>(v << 8) | s_.t2.LL;
        // Counting clocks, the write's own clock loads it; counting PB6 pulses, the
        // count is there at once.
        s_.t2.counter = (s_.ACR & ACR_T2_COUNTS_PB6) ? count : count + 1;
        s_.t2.armed = true;
        t2ReloadLow_ = false;
        updateTimer2Stop();
        traceSet("Set Counter 2 to $%04X", count);
        clearFlags(IRQ_T2);
        break;
    }
    case SR:
        s_.SR = v;
        break;
    case ACR: {
        // T2 takes a new counting mode one clock late: this cycle's clock still counts
        // the old way (a clock more, or one less, than the new mode would).
        const bool pulsesBefore = (s_.ACR & ACR_T2_COUNTS_PB6) != 0;
        s_.ACR = v;
        const bool pulses = (s_.ACR & ACR_T2_COUNTS_PB6) != 0;
        if (pulses && !pulsesBefore) {
            if (s_.t2.counter > 0)
                --s_.t2.counter;
            else
                timer2TimeOut();
        } else if (!pulses && pulsesBefore) {
            ++s_.t2.counter;  // the clock of this cycle takes it back
        }
        updateTimer2Stop();
        traceSet("Set ACR $%02X", v);
        break;
    }
    case PCR:
        s_.PCR = v;
        traceSet("Set PCR $%02X", v);
        if ((c2Mode(SideA) & C2_FIXED_OUT) == C2_FIXED_OUT) {
            s_.pa.C2 = (v & 0x02) != 0;
            report("PCR CA2 Fixed Output", PIN_CA2, s_.pa.C2 ? 1 : 0, 1);
        }
        if ((c2Mode(SideB) & C2_FIXED_OUT) == C2_FIXED_OUT) {
            s_.pb.C2 = (v & 0x20) != 0;
            report("PCR CB2 Fixed Output", PIN_CB2, s_.pb.C2 ? 1 : 0, 1);
        }
        break;
    case IFR:
        clearFlags(v & 0x7F);
        break;
    case IER:
        if (v & 0x80)
            s_.IER |= v & 0x7F;
        else
            s_.IER &= ~(v & 0x7F);
        updateIRQ();
        break;
    }
}

const char* MOS6522::getRegisterName(int32_t address, bool forWrite) const
{
    static const char* const names[16] = {
        "Dataport B",        "Dataport A",         "Portdirection B",           "Portdirection A",
        "Timer 1 Low Latch", "Timer 1 High Latch/Counter", "Timer 1 Low Latch", "Timer 1 High Latch",
        "Timer 2 Low Latch", "Timer 2 High Counter", "Shift Register",          "Aux Control",
        "Port Control",      "Interrupt Flags",    "Interrupts Enabled",        "Unused"};
    const int32_t index = address - start_;
    if (index < 0 || index >= 16)
        return nullptr;
    if (index == IFR && forWrite)
        return "Clear Interrupt mask";
    return names[index];
}

// --- Pins ---

void MOS6522::setPins(int32_t pin, uint32_t value, uint32_t mask)
{
    const bool level = (value & mask) != 0;
    switch (pin) {
    case PIN_PA:
        s_.pa.IR = ((s_.pa.IR & ~mask) | (value & mask)) & 0xFF;
        break;
    case PIN_CA1:
        c1Input(SideA, level);
        break;
    case PIN_CA2:
        c2Input(SideA, level);
        break;
    case PIN_PB:
        // Timer 2 counts falling edges of PB6 while PB6 is an input.
        if ((s_.ACR & ACR_T2_COUNTS_PB6) && !(s_.pb.DDR & 0x40) && (mask & 0x40) && (s_.pb.IR & 0x40) &&
            !(value & 0x40))
            countPB6();
        s_.pb.IR = ((s_.pb.IR & ~mask) | (value & mask)) & 0xFF;
        break;
    case PIN_CB1:
        c1Input(SideB, level);
        break;
    case PIN_CB2:
        c2Input(SideB, level);
        break;
    default:
        break;
    }
}

uint32_t MOS6522::getPins(int32_t pin)
{
    switch (pin) {
    case PIN_PA:
        return s_.pa.OR;
    case PIN_CA1:
        return s_.pa.C1 ? 1 : 0;
    case PIN_CA2:
        return s_.pa.C2 ? 1 : 0;
    case PIN_PB:
        return portBOutput();
    case PIN_CB1:
        return s_.pb.C1 ? 1 : 0;
    case PIN_CB2:
        return s_.pb.C2 ? 1 : 0;
    default:
        return 0;
    }
}

// --- State ---

template <typename Visitor>
void MOS6522::visitState(State& s, Visitor&& v)
{
    v("IER", s.IER);
    v("IFR", s.IFR);
    v("PCR", s.PCR);
    v("ACR", s.ACR);
    v("IRB", s.pb.IR);
    v("ORB", s.pb.OR);
    v("IRA", s.pa.IR);
    v("ORA", s.pa.OR);
    v("DDB", s.pb.DDR);
    v("DDA", s.pa.DDR);
    v("SR", s.SR);
    v("T1CH", s.t1.CH);
    v("T1LL", s.t1.LL);
    v("T1LH", s.t1.LH);
    v("T2LL", s.t2.LL);
    v("T2CL", s.t2.CL);
    v("T2CH", s.t2.CH);
    v("CA1", s.pa.C1);
    v("CB1", s.pb.C1);
    v("CA2", s.pa.C2);
    v("CB2", s.pb.C2);
    v("Counter1", s.t1.counter);
    v("Counter2", s.t2.counter);
    v("PB7state", s.t1.pb7);
    // One-shot timers flag once per load; these keep that across a save.
    v("T1Armed", s.t1.armed);
    v("T2Armed", s.t2.armed);
}

void MOS6522::takeState(State s)
{
    for (uint32_t* reg : {&s.IFR, &s.PCR, &s.ACR, &s.SR, &s.pa.OR, &s.pa.DDR, &s.pa.IR, &s.pb.OR, &s.pb.DDR, &s.pb.IR})
        *reg &= 0xFF;
    s.IER &= 0x7F;
    // T1 shows -1 only on the clock that reloads it; T2 never goes below 0.
    s.t1.counter = std::clamp(s.t1.counter, -1, 0x10000);
    s.t2.counter = std::clamp(s.t2.counter, 0, 0x10000);
    s_ = s;
    setPlainClocks(0);
    // A CA2/CB2 pulse caught at a cycle boundary ends at the next clock.
    pulseStarted_ = 0;
    pulseRunning_ = 0;
    t2ReloadLow_ = false;
    updateTimer2Stop();
    for (const Side* side : {&SideA, &SideB})
        if (c2Mode(*side) == C2_PULSE_OUT && !portOf(*side).C2)
            pulseRunning_ |= side->pulseBit;
}

namespace {

// Keys the format gained later: a snapshot without them keeps the fields as they were.
constexpr std::string_view LaterKeys[] = {"T1Armed", "T2Armed"};

struct ConfigReader {
    const ConfigurationMap& map;
    void operator()(const char* key, uint32_t& field) const
    {
        if (present(key))
            map.GetUInt(key, field);
    }
    void operator()(const char* key, uint8_t& field) const
    {
        if (present(key))
            map.GetByte(key, field);
    }
    void operator()(const char* key, int32_t& field) const
    {
        if (present(key))
            map.GetInt(key, field);
    }
    void operator()(const char* key, bool& field) const
    {
        if (present(key))
            map.GetBool(key, field);
    }
    bool present(const char* key) const
    {
        for (std::string_view later : LaterKeys)
            if (later == key)
                return map.Find(key) != nullptr;
        return true;
    }
};

struct ConfigWriter {
    ConfigurationMap& map;
    void operator()(const char* key, uint32_t& field) const { map.SetUInt(key, field); }
    void operator()(const char* key, uint8_t& field) const { map.SetByte(key, field); }
    void operator()(const char* key, int32_t& field) const { map.SetInt(key, field); }
    void operator()(const char* key, bool& field) const { map.SetBool(key, field); }
};

// The chunk holds the registers (4 bytes each), the bytes and the counters in key
// order, then one byte with the flags in key order from bit 0.
struct ChunkWriter {
    PlaybackRecorder& recorder;
    uint8_t flags = 0;
    int32_t flagBit = 0;
    void operator()(const char*, uint32_t& field) { recorder.WriteInt32(field); }
    void operator()(const char*, uint8_t& field) { recorder.WriteByte(field); }
    void operator()(const char*, int32_t& field) { recorder.WriteInt32(static_cast<uint32_t>(field)); }
    void operator()(const char*, bool& field) { flags |= static_cast<uint8_t>((field ? 1 : 0) << flagBit++); }
};

struct ChunkReader {
    PlaybackRecorder& recorder;
    bool* flags[8] = {};
    size_t flagCount = 0;
    void operator()(const char*, uint32_t& field) { field = recorder.ReadInt32(); }
    void operator()(const char*, uint8_t& field) { field = recorder.ReadByte(); }
    void operator()(const char*, int32_t& field) { field = static_cast<int32_t>(recorder.ReadInt32()); }
    void operator()(const char*, bool& field) { flags[flagCount++] = &field; }
};

}  // namespace

bool MOS6522::loadConfiguration(ConfigurationMap& map)
{
    settle();
    State s = s_;
    visitState(s, ConfigReader{map});
    // A register or counter that the chip could not hold is the snapshot's fault while
    // its reads are checked (the load is refused, named); unchecked, it is brought
    // into range below.
    const struct {
        const char* key;
        int64_t value, least, most;
    } ranges[] = {
        {"IER", s.IER, 0, 0x7F},           {"IFR", s.IFR, 0, 0xFF},         {"PCR", s.PCR, 0, 0xFF},
        {"ACR", s.ACR, 0, 0xFF},           {"IRB", s.pb.IR, 0, 0xFF},       {"ORB", s.pb.OR, 0, 0xFF},
        {"IRA", s.pa.IR, 0, 0xFF},         {"ORA", s.pa.OR, 0, 0xFF},       {"DDB", s.pb.DDR, 0, 0xFF},
        {"DDA", s.pa.DDR, 0, 0xFF},        {"SR", s.SR, 0, 0xFF},           {"Counter1", s.t1.counter, -1, 0x10000},
        {"Counter2", s.t2.counter, 0, 0x10000},
    };
    for (const auto& r : ranges)
        if (r.value < r.least || r.value > r.most)
            map.Refuse(r.key, FormatString("is out of range: %lld (%lld to %lld)", static_cast<long long>(r.value),
                                           static_cast<long long>(r.least), static_cast<long long>(r.most)));
    takeState(s);
    return true;
}

void MOS6522::saveConfiguration(ConfigurationMap& map)
{
    settle();
    visitState(s_, ConfigWriter{map});
}

void MOS6522::saveState(PlaybackRecorder& recorder)
{
    settle();
    recorder.BeginChunk(MakeChunkTag("6522"));
    ChunkWriter writer{recorder};
    visitState(s_, writer);
    recorder.WriteByte(writer.flags);
    recorder.WriteEnd();
    recorder.EndChunk();
}

bool MOS6522::restoreState(PlaybackRecorder& recorder)
{
    if (recorder.ReadChunkHeader() != MakeChunkTag("6522")) {
        if (trace_)
            trace_->TraceError(TraceModuleVIA, "restoreState(6522)");
        return false;
    }
    settle();
    State s = s_;
    ChunkReader reader{recorder};
    visitState(s, reader);
    const uint8_t flags = recorder.ReadByte();
    for (size_t bit = 0; bit < reader.flagCount; ++bit)
        *reader.flags[bit] = (flags >> bit) & 1;
    recorder.ReadUInt64();
    if (recorder.ReadOverrun())
        return false;  // a cut stream: keep the state as it was
    takeState(s);
    return true;
}
