/*
 * Emulates the registers, interrupt and byte timing of a 6850 serial chip on a C64 cartridge. A
 * bus access is reduced to one of 16 offsets and compared with the configured register positions,
 * and the matching branch changes the shared state and then calls updateIRQ. Host bytes wait in a
 * ring buffer until clock moves one into the receive register. A byte written by the program
 * clears txReady, which makes clock hand it to the host port and count down its send time. Code
 * that changes a ready flag or an interrupt enable has to call updateIRQ afterwards, because the
 * line is not recomputed elsewhere.
 */
#include "machine/MIDI6850.h"

namespace {

const char* const TransmitControlNames[4] = {"RTS-Low  IRQ-Off", "RTS-Low  IRQ-On ", "RTS-High IRQ-Off",
                                             "RTS-Low  IRQ-Brk "};
const char* const TransmitTypeNames[8] = {"7bits Even 2stop", "7bits odd  2stop", "7bit even 1stop",
                                          "7bit odd  1stop",  "8bit none 2stop",  "8bit none 1stop",
                                          "8bit even 1stop",  "8bit odd  1stop"};
// Indexed by CR0-CR1. The entries are padded to five characters so that trace lines stay aligned.
const char* const CounterDividerNames[4] = {"Div1 ", "Div16", "Div64", "Reset"};

// Cycles per byte by clock selection (Frequ) and divide ratio /1, /16, /64.
constexpr int32_t DelayTable[2][3] = {{16, 256, 1024}, {4, 64, 256}};

const char* yesNo(bool on) { return on ? "Y" : "N"; }

}  // namespace

MIDI6850::MIDI6850(const char* name, int32_t controlOffset, int32_t statusOffset, int32_t receiveOffset,
                   int32_t transmitOffset, int32_t frequ, int32_t irqLine, SystemTrace* trace)
    : NativeDevice(name, Start, End, SlotId, trace)
{
    storeLayout({controlOffset, statusOffset, receiveOffset, transmitOffset, frequ, irqLine});
}

// Each field is atomic by itself, the six together are not: a thread reading during the update can
// see some old and some new settings.
void MIDI6850::storeLayout(const Layout& layout)
{
    controlRegister_ = layout.controlRegister;
    statusRegister_ = layout.statusRegister;
    receiveDataRegister_ = layout.receiveDataRegister;
    transmitDataRegister_ = layout.transmitDataRegister;
    frequ_ = layout.frequ;
    irqLine_ = layout.irqLine;
}

MIDI6850::Layout MIDI6850::getLayout() const
{
    return {controlRegister_, statusRegister_, receiveDataRegister_, transmitDataRegister_, frequ_, irqLine_};
}

// Both lines are released because the interrupt may be held on the line chosen before. The irqSet
// flag stays as it is, and the next updateIRQ drives the newly chosen line.
void MIDI6850::applyLayout(const Layout& layout)
{
    storeLayout(layout);
    if (interruptLines_) {
        interruptLines_->clearIRQ(static_cast<uint32_t>(deviceId_), InterruptName);
        interruptLines_->clearNMI(static_cast<uint32_t>(deviceId_), InterruptName);
    }
}

// ---- Registers ----

void MIDI6850::write(int32_t address, int32_t value)
{
    const int32_t offset = offsetOf(address);
    // The raw byte is kept for every offset, also when writeControl refuses it. Register reads do
    // not use this copy; they are answered from state_.
    cells_[offset] = value;
    writeControl(offset, static_cast<uint8_t>(value));
}

void MIDI6850::writeControl(int32_t offset, uint8_t value)
{
    // Control is tested before status so that a cartridge with both on one offset gets its writes
    // into the control register. readStatus tests them the other way round for the same reason.
    if (offset == controlRegister_) {
        setControl(value);
    } else if (offset == statusRegister_) {
        if (trace_)
            trace_->TraceWarning(TraceModuleMidiExt, "Status Register[0x%02X] can not be written[0x%02X]", offset, value);
    } else if (offset == transmitDataRegister_) {
        // A byte is accepted only while the transmitter is empty. Otherwise it is dropped with a
        // warning, and the byte being sent stays unchanged in transmitData.
        if (state_.status.txReady) {
            if (traceOn(TraceLevel::Info))
                trace_->TraceInfo(TraceModuleMidiExt, "Write TransmitData[0x%02X]", value);
            state_.data.transmitData = value;
            // Clearing txReady is also the start signal: the next clock sees it and begins the
            // transmission. updateIRQ then withdraws a transmit interrupt, unless a received byte
            // still holds the line.
            state_.status.txReady = false;
            updateIRQ();
        } else if (trace_) {
            trace_->TraceWarning(TraceModuleMidiExt, "Can not set TransmitData[0x%02X], because not ready", value);
        }
    } else if (offset == receiveDataRegister_) {
        if (trace_)
            trace_->TraceWarning(TraceModuleMidiExt, "ReceiveData Register[0x%02X] can not be written[0x%02X]", offset,
                                 value);
    } else if (trace_) {
        trace_->TraceWarning(TraceModuleMidiExt, "Register[0x%02X] not mapped for writing[0x%02X]", offset, value);
    }
}

// Splits the control byte into its fields. Example: 0x95 gives receive interrupt on,
// transmitControl 0, transmitType 5 (8 bits, no parity, 1 stop) and counterDivider 1, so a byte
// takes 256 cycles with Frequ 0 and 64 with Frequ 1.
void MIDI6850::setControl(uint8_t value)
{
    Control& c = state_.control;
    c.enableReceiveInterrupt = (value & CrReceiveInterrupt) != 0;
    c.transmitType = (value & CrWordSelect) >> 2;
    c.counterDivider = value & CrCounterDivide;
    c.transmitControl = (value & CrTransmitControl) >> 5;
    // Setting 1 alone enables the transmit interrupt; the break setting 3 leaves it off.
    c.enableTransmitInterrupt = c.transmitControl == TransmitIrqOn;
    if (traceOn(TraceLevel::Verbose))
        traceControl();
    // Read once into a local, because another thread may change the setting between the range test
    // and the table access.
    const int32_t frequ = frequ_;
    if (frequ == 0 || frequ == 1) {
        // DelayTable has no column for divider 3, so the reset has to be split off before the
        // lookup. It keeps the previous delayCycles and switches off interrupt enables set just
        // above, for example by 0x83.
        if (c.counterDivider == DivideMasterReset)
            masterReset();
        else
            state_.timing.delayCycles = DelayTable[frequ][c.counterDivider];
    }
    updateIRQ();
}

int32_t MIDI6850::readStatus(int32_t offset)
{
    if (offset == statusRegister_) {
        const uint8_t status = statusValue();
        if (traceOn(TraceLevel::Debug))
            traceStatus(status);
        return status;
    }
    if (offset == controlRegister_) {
        if (trace_)
            trace_->TraceWarning(TraceModuleMidiExt, "Control Register[0x%02X] can not be read", offset);
        return 255;
    }
    if (offset == receiveDataRegister_) {
        if (traceOn(TraceLevel::Info))
            trace_->TraceInfo(TraceModuleMidiExt, "Read ReceivedData[0x%02X]", state_.data.receiveData);
        // Reading the data register acknowledges the byte: rxReady falls and updateIRQ drops the
        // receive interrupt. The value itself remains, so a second read returns the same byte
        // until the next one arrives.
        state_.status.rxReady = false;
        updateIRQ();
        return state_.data.receiveData;
    }
    if (offset == transmitDataRegister_) {
        if (trace_)
            trace_->TraceWarning(TraceModuleMidiExt, "TransmitData Register[0x%02X] can not be read", offset);
        return 255;
    }
    if (trace_)
        trace_->TraceWarning(TraceModuleMidiExt, "Register[0x%02X] not mapped for reading", offset);
    return 255;
}

// Reading receive data here leaves rxReady and the interrupt alone, so a debugger can look without
// taking the byte from the program.
int32_t MIDI6850::peek(int32_t address)
{
    const int32_t offset = offsetOf(address);
    if (offset == statusRegister_)
        return statusValue();
    if (offset == controlRegister_)
        return 255;
    if (offset == receiveDataRegister_)
        return state_.data.receiveData;
    return 255;
}

// At power-on only txReady is set, which gives 0x02. A received byte with its interrupt enabled
// makes it 0x83.
uint8_t MIDI6850::statusValue() const
{
    const Status& s = state_.status;
    return static_cast<uint8_t>((s.rxReady ? SrRDRF : 0) | (s.txReady ? SrTDRE : 0) | (s.carrierDetected ? SrDCD : 0) |
                                (s.clearToSend ? SrCTS : 0) | (s.receiverOverrun ? SrOVRN : 0) |
                                (s.irqSet ? SrIRQ : 0));
}

// Recomputes the interrupt as a level from both ready flags and their enables, so one source can
// end while the other keeps the line held. Repeated calls with unchanged state ask for the same
// level again.
void MIDI6850::updateIRQ()
{
    Status& s = state_.status;
    s.irqSet = (s.rxReady && state_.control.enableReceiveInterrupt) ||
               (s.txReady && state_.control.enableTransmitInterrupt);
    if (!interruptLines_)
        return;
    const uint32_t source = static_cast<uint32_t>(deviceId_);
    switch (irqLine_.load()) {
    case LineIRQ:
        if (s.irqSet)
            interruptLines_->setIRQ(source, InterruptName);
        else
            interruptLines_->clearIRQ(source, InterruptName);
        break;
    case LineNMI:
        if (s.irqSet)
            interruptLines_->setNMI(source, InterruptName);
        else
            interruptLines_->clearNMI(source, InterruptName);
        break;
    // With any other setting no line is driven, but irqSet still appears in status bit 7, so a
    // program can poll it.
    default:
        break;
    }
}

void MIDI6850::masterReset()
{
    {
        // The host thread may be adding bytes, so head and count are reset together under the
        // lock. It is released before tracing and updateIRQ, which do not need the queue.
        std::lock_guard<std::mutex> lock(deviceMutex_);
        queueHead_ = 0;
        queued_.store(0, std::memory_order_release);
    }
    Status& s = state_.status;
    s.rxReady = false;
    s.receiverOverrun = false;
    s.txReady = true;
    state_.control.enableTransmitInterrupt = false;
    state_.control.enableReceiveInterrupt = false;
    // Abandons the countdown of a byte in transit. A byte already passed to the host port is not
    // recalled.
    state_.timing.transmitting = false;
    if (traceOn(TraceLevel::Verbose))
        trace_->TraceVerbose(TraceModuleMidiExt, "Masterreset");
    // Both enables are off by now, so this releases the line.
    updateIRQ();
}

// ---- Per cycle ----

void MIDI6850::clock(uint64_t)
{
    Timing& t = state_.timing;
    // The countdown runs with an empty queue too, so a byte that arrives meanwhile waits for the
    // rest of it. A changed delayCycles takes effect at the next reload.
    if (t.receiveDelay != 0) {
        --t.receiveDelay;
    } else {
        t.receiveDelay = t.delayCycles;
        if (queued_.load(std::memory_order_acquire) != 0)
            receiveNext();
    }
    if (!state_.status.txReady || t.transmitting)
        clockTransmit();
}

void MIDI6850::receiveNext()
{
    {
        std::lock_guard<std::mutex> lock(deviceMutex_);
        // Read again under the lock, since the host thread may have changed the count after
        // clock's unlocked test.
        const uint32_t count = queued_.load(std::memory_order_relaxed);
        if (count == 0)
            return;
        state_.data.receiveData = queue_[queueHead_];
        queueHead_ = (queueHead_ + 1) & (QueueCapacity - 1);
        queued_.store(count - 1, std::memory_order_release);
    }
    if (traceOn(TraceLevel::Verbose))
        trace_->TraceVerbose(TraceModuleMidiExt, "Received[0x%02X]", state_.data.receiveData);
    Status& s = state_.status;
    // The new byte has already replaced the old one in receiveData. If the old one was still
    // unread, this is an overrun, and the flag limits the warning to the first of a series.
    if (!s.rxReady) {
        s.rxReady = true;
        updateIRQ();
    } else if (!s.receiverOverrun) {
        if (trace_)
            trace_->TraceWarning(TraceModuleMidiExt, "Receiver Overrun");
        s.receiverOverrun = true;
    }
}

// Runs through start, countdown and completion, one step per cycle. With delayCycles 4 the first
// call sends the byte, the next four count down and the sixth sets txReady, which may raise the
// transmit interrupt.
void MIDI6850::clockTransmit()
{
    Timing& t = state_.timing;
    if (!t.transmitting) {
        t.transmitDelay = t.delayCycles;
        t.transmitting = true;
        startTransmit();
    } else if (t.transmitDelay != 0) {
        --t.transmitDelay;
    } else {
        if (traceOn(TraceLevel::Verbose))
            trace_->TraceVerbose(TraceModuleMidiExt, "Transmit[0x%02X] Done", state_.data.transmitData);
        t.transmitting = false;
        state_.status.txReady = true;
        updateIRQ();
    }
}

// A failed send is traced and the byte counts as sent: the program sees no error bit.
void MIDI6850::startTransmit()
{
    const uint8_t byte = state_.data.transmitData;
    std::lock_guard<std::mutex> lock(outputMutex_);
    // Without a port the byte is dropped, yet the countdown goes on, so the program sees the same
    // timing as with one connected.
    if (!output_) {
        if (traceOn(TraceLevel::Verbose))
            trace_->TraceVerbose(TraceModuleMidiExt, "Transmit[0x%02X] Start", byte);
        return;
    }
    if (traceOn(TraceLevel::Info))
        trace_->TraceInfo(TraceModuleMidiExt, "Start Transmitting[0x%02X]", byte);
    const int32_t result = output_->Send(&byte, 1);
    if (result == IMIDIReceiver::Sent) {
        if (traceOn(TraceLevel::Verbose))
            trace_->TraceVerbose(TraceModuleMidiExt, "Transmit[0x%02X] Start", byte);
    } else if (trace_) {
        trace_->TraceError(TraceModuleMidiExt, "Transmit[0x%02X] Error[0x%04X]", byte, result);
    }
}

// ---- Host side ----

void MIDI6850::setMIDIReceiver(IMIDIReceiver* receiver)
{
    std::lock_guard<std::mutex> lock(outputMutex_);
    output_ = receiver;
}

void MIDI6850::receiveData(const uint8_t* bytes, int32_t count)
{
    if (!bytes || count <= 0)
        return;
    bool full = false;
    {
        std::lock_guard<std::mutex> lock(deviceMutex_);
        uint32_t queued = queued_.load(std::memory_order_relaxed);
        // Decided once per call from the length before it. From 10001 bytes on, the length stays
        // constant. A call of 7000 bytes that finds exactly 10000 grows the queue to 16384 and
        // then replaces the oldest byte for each of the remaining 616.
        full = queued > QueueLimit;
        for (int32_t i = 0; i < count; ++i) {
            // Past the limit every new byte pushes out the oldest; the capacity keeps
            // one long buffer from growing the queue past it.
            if (full || queued == QueueCapacity) {
                queueHead_ = (queueHead_ + 1) & (QueueCapacity - 1);
                --queued;
            }
            // The write position is derived from head and length and wraps by the mask: head 16380
            // with 10 bytes queued gives index 6.
            queue_[(queueHead_ + queued) & (QueueCapacity - 1)] = bytes[i];
            ++queued;
        }
        queued_.store(queued, std::memory_order_release);
    }
    // Traced after the queue is released: a trace listener may take its time.
    if (full && trace_)
        trace_->TraceWarning(TraceModuleMidiExt, "Receive buffer full. C64 program doesn't read data fast enough.");
    if (traceOn(TraceLevel::Info)) {
        for (int32_t i = 0; i < count; ++i)
            trace_->TraceInfo(TraceModuleMidiExt, "Queue[0x%02X]", bytes[i]);
    }
}

// ---- Trace texts ----

void MIDI6850::traceControl() const
{
    // The masks below keep the indices inside the name tables whatever the fields hold.
    const Control& c = state_.control;
    trace_->TraceVerbose(TraceModuleMidiExt,
                         "Set Control: ReceiveIRQ[%s] TransmitIRQ[%s] Control[%s] Protocol[%s] Counter[%s]",
                         c.enableReceiveInterrupt ? "Enabled" : "Disabled",
                         c.enableTransmitInterrupt ? "Enabled" : "Disabled", TransmitControlNames[c.transmitControl & 3],
                         TransmitTypeNames[c.transmitType & 7], CounterDividerNames[c.counterDivider & 3]);
}

void MIDI6850::traceStatus(uint8_t status) const
{
    const Status& s = state_.status;
    trace_->TraceDebug(TraceModuleMidiExt, "Read state[0x%02X]: IRQ[%s] CTS[%s] ROV[%s] CD[%s] TXR[%s] RXR[%s]", status,
                       yesNo(s.irqSet), yesNo(s.clearToSend), yesNo(s.receiverOverrun), yesNo(s.carrierDetected),
                       yesNo(s.txReady), yesNo(s.rxReady));
}
