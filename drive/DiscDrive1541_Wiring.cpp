// DiscDrive1541: the drive board's wires between the IEC bus, VIA1, VIA2, the disc
// mechanics and the 6502.
#include "drive/DiscDrive1541.h"

#include "core/TraceCondition.h"
#include "drive/SerialBus.h"

namespace {

const char* levelText(int32_t level) { return level ? "Released" : "Low"; }

// VIA1 port B.
constexpr uint32_t VIA1_DATA_IN = 0x01, VIA1_DATA_OUT = 0x02, VIA1_CLOCK_IN = 0x04, VIA1_CLOCK_OUT = 0x08,
                   VIA1_ATN_ACK = 0x10, VIA1_ADDRESS0 = 0x20, VIA1_ADDRESS1 = 0x40, VIA1_ATN_IN = 0x80;
// VIA2 port B outputs.
constexpr uint32_t VIA2_STEPPER = 0x03, VIA2_MOTOR = 0x04, VIA2_LED = 0x08, VIA2_WRITE_PROTECT = 0x10,
                   VIA2_DENSITY = 0x60;

}  // namespace

// --- IEC lines ---

void DiscDrive1541::onLinesChanged(int32_t, uint8_t atn, uint8_t clock, uint8_t data)
{
    serial_.atnIn = atn ? 1 : 0;
    performance_.timeout = PerformanceDelayTimeoutStart;
    serial_.dataIn = data ? 1 : 0;
    serial_.clockIn = clock ? 1 : 0;
    via1_.setPins(MOS6522::PIN_PB, (atn ? 0 : VIA1_ATN_IN) | (clock ? 0 : VIA1_CLOCK_IN) | (data ? 0 : VIA1_DATA_IN),
                  VIA1_ATN_IN | VIA1_CLOCK_IN | VIA1_DATA_IN);
    via1_.setPins(MOS6522::PIN_CA1, atn ? 0 : 1, 1);
    if (serialTraceOn())
        getTrace().TraceInfo(ModuleSerial, "Line->CPU: ATN[%s] CLOCK[%s] DATA[%s]", levelText(atn), levelText(clock),
                             levelText(data));
    driveDataLine("Lines changed");
}

uint8_t DiscDrive1541::dataLineLevel() const
{
    // The ATN acknowledge circuit (an XOR of ATN in and PB4) holds DATA low until
    // the DOS has acknowledged the current ATN state.
    const bool atnLow = serial_.atnIn == 0;
    return (serial_.dataOut != 0 && atnLow == serial_.atnAck) ? 1 : 0;
}

uint8_t DiscDrive1541::updateDataLine()
{
    const uint8_t level = dataLineLevel();
    if (serialTraceOn()) {
        if ((serial_.atnIn == 0) == serial_.atnAck)
            getTrace().TraceInfo(ModuleSerial, "DataLine depends on VIA Data-Out (currently [%s])",
                                 levelText(serial_.dataOut));
        else
            getTrace().TraceInfo(ModuleSerial, "DataLine is fixed down");
    }
    return bus_ ? bus_->setConnectionData(serial_.connectionId, level) : level;
}

uint8_t DiscDrive1541::driveDataLine(const char* reason)
{
    const uint8_t line = updateDataLine();
    if (serialTraceOn())
        getTrace().TraceInfo(ModuleSerial, "Line: DATA[%s]   (%s)", levelText(line), reason);
    return line;
}

// --- Outputs of the VIAs and the mechanics ---

void DiscDrive1541::onOutputChanged(NativeDevice* device, const char*, int32_t pin, uint32_t value, uint32_t mask)
{
    if (device == &mechanics_)
        mechanicsOutput(pin, value, mask);
    else if (device == &via2_)
        via2Output(pin, value, mask);
    else if (device == &via1_ && pin == MOS6522::PIN_PB)
        // Port B feeds the 7406 inverters of DATA, CLOCK and the ATN acknowledge: a
        // pin turned to input floats high there and pulls its line, as on the board.
        via1Output(via1_.portBPins(), VIA1_DATA_OUT | VIA1_CLOCK_OUT | VIA1_ATN_ACK);
}

void DiscDrive1541::via1Output(uint32_t value, uint32_t mask)
{
    // Every write of the port drives the lines again, changed or not. The DOS writes
    // the port in every step of a byte it sends: the trace level is looked at once.
    const bool traced = serialTraceOn();
    const auto putDataLine = [&](const char* reason) {
        if (traced)
            driveDataLine(reason);
        else if (bus_)
            bus_->setConnectionData(serial_.connectionId, dataLineLevel());
    };
    if (mask & VIA1_DATA_OUT) {
        serial_.dataOut = (value & VIA1_DATA_OUT) ? 0 : 1;
        if (traced)
            getTrace().TraceInfo(ModuleSerial, "CPU->Line: DATA[%s]", levelText(serial_.dataOut));
        putDataLine("CPU->Line");
    }
    if (mask & VIA1_CLOCK_OUT) {
        serial_.clockOut = (value & VIA1_CLOCK_OUT) ? 0 : 1;
        const uint8_t line = bus_ ? bus_->setConnectionClock(serial_.connectionId, serial_.clockOut)
                                  : static_cast<uint8_t>(serial_.clockOut);
        if (traced) {
            getTrace().TraceInfo(ModuleSerial, "CPU->Line: CLOCK[%s]", levelText(serial_.clockOut));
            getTrace().TraceInfo(ModuleSerial, "Line: CLOCK[%s]", levelText(line));
        }
    }
    if (mask & VIA1_ATN_ACK) {
        serial_.atnAck = (value & VIA1_ATN_ACK) != 0;
        if (traced)
            getTrace().TraceInfo(ModuleSerial, "CPU->Line: AtnAckn[%s]", serial_.atnAck ? "True" : "False");
        putDataLine("AtnAckn");
    }
}

void DiscDrive1541::via2Output(int32_t pin, uint32_t value, uint32_t mask)
{
    mechanics_.settle();
    SystemTrace& trace = getTrace();
    switch (pin) {
    case MOS6522::PIN_PA: {
        const uint8_t next = static_cast<uint8_t>(value & mask);
        if (next != mechanics_.nextWriteByte() && trace.IsTraceOn(ModuleGlobal, TraceLevel::Verbose))
            trace.TraceVerbose(ModuleGlobal, "Write Byte[$%02X]", next);
        mechanics_.setNextWriteByte(next);
        break;
    }
    case MOS6522::PIN_CA2: {
        const bool enabled = (value & mask) != 0;
        if (enabled != mechanics_.isByteReadyEnabled() && trace.IsTraceOn(ModuleGlobal, TraceLevel::Debug))
            trace.TraceDebug(ModuleGlobal, "Byte Ready [%s]", enabled ? "Enabled" : "Disabled");
        mechanics_.setByteReadyEnabled(enabled);
        break;
    }
    case MOS6522::PIN_PB:
        // Only lines the DOS made outputs move anything: both stepper phases, or
        // both density bits, must be outputs before they count.
        if ((mask & VIA2_STEPPER) == VIA2_STEPPER)
            // The carriage moves by drive cycles: the processor's numbers count them.
            mechanics_.stepHead(static_cast<uint8_t>(value & VIA2_STEPPER), cpu_.CPUCycle);
        if (mask & VIA2_MOTOR)
            mechanics_.setMotor((value & VIA2_MOTOR) != 0);
        if (mask & VIA2_LED)
            mechanics_.setLED((value & VIA2_LED) != 0);
        if ((mask & VIA2_DENSITY) == VIA2_DENSITY) {
            const uint8_t density = static_cast<uint8_t>((value >> 5) & 3);
            if (density != mechanics_.dataDensity() && trace.IsTraceOn(ModuleGlobal, TraceLevel::Info))
                trace.TraceInfo(ModuleGlobal, "Density[%d]", density);
            mechanics_.setDataDensity(density);
        }
        break;
    case MOS6522::PIN_CB2: {
        const HeadMode mode = (value & mask) ? HeadMode::Reading : HeadMode::Writing;
        const HeadMode before = mechanics_.headMode();
        if (mode == before)
            break;
        if (trace.IsTraceOn(ModuleGlobal, TraceLevel::Info))
            trace.TraceInfo(ModuleGlobal, "Mode[%s]", mode == HeadMode::Reading ? "Reading" : "Writing");
        // The write latches start with what the shift register held last.
        if (before == HeadMode::Reading && mode == HeadMode::Writing) {
            mechanics_.setNextWriteByte(mechanics_.lastReadByte());
            mechanics_.setWriteByte(mechanics_.lastReadByte());
        }
        mechanics_.setHeadMode(mode);
        trace.FeedCondition(TraceVar1541Write, mode == HeadMode::Writing ? 1 : 0);
        break;
    }
    default:
        break;
    }
}

void DiscDrive1541::mechanicsOutput(int32_t pin, uint32_t value, uint32_t mask)
{
    switch (pin) {
    case PinDiscByteReady:
        // BYTE READY is low active on VIA2 CA1 and pulls the 6502's SO pin, which
        // sets V: the processor samples SO at the end of phi1, and the flag shows
        // from the cycle after the sample on (runCycle works out which).
        if (value & mask) {
            via2_.setPins(MOS6522::PIN_CA1, 0, 1);
            overflow_ = Overflow::Edge;
        } else {
            via2_.setPins(MOS6522::PIN_CA1, 1, 1);
        }
        break;
    case PinDiscTrack:
        notifyState(ShortInfoHalfTrack, value != 0 ? 1 : 0, InfoHalfTrack, static_cast<int32_t>(value));
        break;
    case PinDiscMotor:
        runEnd_ = 0;
        notifyState(ShortInfoMotor, value != 0 ? 1 : 0, InfoMotor, value != 0 ? 1 : 0);
        break;
    case PinDiscLED:
        notifyState(ShortInfoLED, value != 0 ? 1 : 0, InfoLED, value != 0 ? 1 : 0);
        break;
    case PinDiscModified:
        notifyState(ShortInfoDiscModified, value != 0 ? 1 : 0, InfoDiscModified, value != 0 ? 1 : 0);
        break;
    default:  // SYNC is read on VIA2 PB7
        break;
    }
}

// --- Inputs ---

uint32_t DiscDrive1541::via1PortB() const
{
    uint32_t value = 0;
    if (serial_.dataIn == 0)
        value |= VIA1_DATA_IN;
    if (serial_.dataOut == 0)
        value |= VIA1_DATA_OUT;
    if (serial_.clockIn == 0)
        value |= VIA1_CLOCK_IN;
    if (serial_.clockOut == 0)
        value |= VIA1_CLOCK_OUT;
    if (serial_.atnAck)
        value |= VIA1_ATN_ACK;
    if (deviceNumber_ & 1)
        value |= VIA1_ADDRESS0;
    if (deviceNumber_ & 2)
        value |= VIA1_ADDRESS1;
    if (serial_.atnIn == 0)
        value |= VIA1_ATN_IN;
    return value;
}

uint32_t DiscDrive1541::via2PortB()
{
    // The write-protect sensor is covered while a disc slides in or out; the first
    // read after that shows it free once.
    bool changing = false;
    bool uncovered = false;
    if (discChange_.pending) {
        if (cycle_ <= discChange_.cycle + DiscChangeCycles) {
            changing = true;
        } else if (!peeking_) {
            discChange_.pending = false;
            uncovered = true;
        }
    }
    uint32_t value = mechanics_.portB(changing);
    if (uncovered)
        value |= VIA2_WRITE_PROTECT;
    return value;
}

bool DiscDrive1541::onReadInput(NativeDevice* device, int32_t pin, int32_t kind, uint32_t& value, uint32_t& mask)
{
    value = 0;
    mask = 0;
    if (kind != 0)
        return false;
    if (device == &via1_) {
        switch (pin) {
        case MOS6522::PIN_PA:
        case MOS6522::PIN_CA2:
        case MOS6522::PIN_CB1:
            return true;
        case MOS6522::PIN_CA1:
            mask = 1;
            value = serial_.atnIn == 0 ? 1 : 0;
            return true;
        case MOS6522::PIN_PB:
            mask = 0xFF;
            value = via1PortB();
            return true;
        case MOS6522::PIN_CB2:
            mask = 1;
            return true;
        default:
            return false;
        }
    }
    if (device == &via2_) {
        mechanics_.settleForRead();
        if (pin == MOS6522::PIN_PA) {
            mask = 0xFF;
            value = mechanics_.lastReadByte();
            if (getTrace().IsTraceOn(ModuleGlobal, TraceLevel::Debug))
                getTrace().TraceDebug(ModuleGlobal, "Get last read Byte ($%02X)", value);
            return true;
        }
        if (pin == MOS6522::PIN_PB) {
            mask = 0xFF;
            value = via2PortB();
            return true;
        }
    }
    return false;
}
