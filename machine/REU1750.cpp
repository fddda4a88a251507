#include "machine/REU1750.h"

#include "core/SystemTrace.h"

REU1750::REU1750(int32_t sizeKB, NativeDataBus* bus, SystemTrace* trace, IDeviceCallback* callback,
                 IInterruptLines* lines)
    : NativeDevice("REU1750", First, Last, DeviceId, trace), bus_(bus)
{
    // At least one byte, so that every masked address has a cell.
    int64_t size = int64_t{sizeKB} * 1024;
    if (size < 1)
        size = 1;
    if (size > MaxMemorySize)
        size = MaxMemorySize;
    memorySize_ = static_cast<int32_t>(size);
    addressMask_ = static_cast<uint32_t>(memorySize_ - 1);
    // DRAM powers up neither cleared nor random: bytes alternate $FF/$00, and the
    // order flips with address bit 17.
    memory_.resize(static_cast<size_t>(memorySize_));
    for (size_t i = 0; i < memory_.size(); ++i)
        memory_[i] = ((i ^ (i >> 17)) & 1) ? 0x00 : 0xFF;
    // The 8726 counts 19 address bits (banks 0-7) whatever RAM is fitted; larger
    // units widen the bank register to cover their memory.
    counterMask_ = addressMask_ | 0x7FFFF;
    // A 256 KB unit fills one of the two DRAM rows: banks 4-7 select nothing.
    if (memorySize_ == 256 * 1024)
        unfitted_ = 0x40000;
    setDeviceCallback(callback);
    setInterruptLines(lines);
    // The 8726 powers up through its reset.
    resetLine();
}

uint32_t REU1750::registerValue(int32_t reg) const
{
    switch (reg) {
    case STATUS:
        return regs_.status;
    case COMMAND:
        return regs_.command;
    case C64BASELO:
        return regs_.computerBase & 0xFF;
    case C64BASEHI:
        return (regs_.computerBase >> 8) & 0xFF;
    case REUBASELO:
        return regs_.reuBase & 0xFF;
    case REUBASEHI:
        return (regs_.reuBase >> 8) & 0xFF;
    case REUBANK:
        // Bank bits the counter does not have read 1.
        return ((regs_.reuBase | ~counterMask_) >> 16) & 0xFF;
    case LENLO:
        return regs_.transferLen & 0xFF;
    case LENHI:
        return (regs_.transferLen >> 8) & 0xFF;
    case IRQMASK:
        return regs_.irqMask | 0x1F;
    case ADDRCTRL:
        return regs_.control | 0x3F;
    default:
        return 0xFF;
    }
}

int32_t REU1750::peek(int32_t address)
{
    return static_cast<int32_t>(registerValue((address - First) & RegisterMirror));
}

int32_t REU1750::read(int32_t address)
{
    const int32_t reg = (address - First) & RegisterMirror;
    const uint32_t value = registerValue(reg);
    if (reg == STATUS) {
        // Reading STATUS clears it and releases the interrupt (the 8726 drops /IRQ
        // when the status register is read).
        regs_.status &= StatusSize;
        if ((value & StatusInterrupt) && interruptLines_)
            interruptLines_->clearIRQ(static_cast<uint32_t>(deviceId_), "REU");
    }
    return static_cast<int32_t>(value);
}

void REU1750::write(int32_t address, int32_t value)
{
    if (address == Trigger) {
        // Only a transfer that waits for it: a running transfer that itself writes
        // $FF00 goes on.
        if (!transfer_.active && (regs_.command & (CommandExecute | CommandNoTrigger)) == CommandExecute) {
            if (trace_)
                trace_->TraceVerbose(TraceModuleGlobal, "REU Start transfer delayed");
            transferStep();
        }
        return;
    }
    const int32_t reg = (address - First) & RegisterMirror;
    const uint32_t v = static_cast<uint32_t>(value) & 0xFF;
    cells_[reg] = static_cast<int32_t>(v);
    switch (reg) {
    case COMMAND:
        regs_.command = v;
        if (v & CommandExecute) {
            if (v & CommandNoTrigger)
                transferStep();
            else if (trace_)
                trace_->TraceVerbose(TraceModuleGlobal, "REU Transfer delayed, wait for write access to 0xFF00");
        }
        break;
    // The byte goes into the base register (the cell), and the whole 16-bit counter is
    // loaded from the base: the other byte comes back as last written, not as the
    // previous transfer left it. The bank counter is loaded by itself.
    case C64BASELO:
    case C64BASEHI:
        regs_.computerBase = writtenByte(C64BASELO) | writtenByte(C64BASEHI) << 8;
        break;
    case REUBASELO:
    case REUBASEHI:
        regs_.reuBase =
            ((regs_.reuBase & 0xFF0000) | writtenByte(REUBASELO) | writtenByte(REUBASEHI) << 8) & counterMask_;
        break;
    case REUBANK:
        regs_.reuBase = ((regs_.reuBase & 0x00FFFF) | v << 16) & counterMask_;
        break;
    case LENLO:
    case LENHI:
        regs_.transferLen = writtenLength();
        break;
    case IRQMASK:
        // The interrupt follows the mask at once: enabling it for a pending end of
        // block or verify error raises it, disabling it releases the line.
        regs_.irqMask = v & 0xE0;
        updateInterrupt();
        break;
    case ADDRCTRL:
        regs_.control = v & 0xC0;
        break;
    default:  // STATUS and 11-15: the cell only
        break;
    }
}

void REU1750::resetLine()
{
    const bool wasActive = transfer_.active;
    const bool interrupt = (regs_.status & StatusInterrupt) != 0;
    transfer_ = Transfer{};
    regs_ = Registers{};
    regs_.command = CommandNoTrigger;
    regs_.transferLen = 0xFFFF;
    for (int32_t reg = C64BASELO; reg <= REUBANK; ++reg)
        cells_[reg] = 0;
    cells_[LENLO] = cells_[LENHI] = 0xFF;
    cells_[COMMAND] = static_cast<int32_t>(regs_.command);
    if (wasActive) {
        if (deviceCallback_)
            deviceCallback_->onOutputChanged(this, "REU_DMA", PinReuDMA, 0, 1);
        showDemand();
    }
    if (interrupt && interruptLines_)
        interruptLines_->clearIRQ(static_cast<uint32_t>(deviceId_), "REU");
}

void REU1750::transferStep()
{
    if (deviceCallback_)
        deviceCallback_->onOutputChanged(this, "REU_DMA", PinReuDMA, 1, 1);
    transfer_.active = true;
    showDemand();
    transfer_.reuAddress = regs_.reuBase;
    transfer_.computerAddress = regs_.computerBase;
    // The transfer runs from the counters. The length counter stops at 1, so a length
    // of 0 moves 65536 bytes.
    transfer_.count = regs_.transferLen ? regs_.transferLen : 0x10000;
    transfer_.swapByte = 0;
    transfer_.verifyError = false;
    transfer_.starting = true;
    transfer_.takenFor = 0;
    transfer_.graceByte = transfer_.lateResume = false;
    busRequestedAgain_ = busRequestedLate_ = false;
    transfer_.dropHeld = false;
    if (!trace_ || !trace_->IsTraceOn(TraceModuleGlobal, TraceLevel::Verbose))
        return;
    switch (regs_.command & CommandType) {
    case ToReu:
        trace_->TraceVerbose(TraceModuleGlobal, "REU.Transfer(0x%04X) CPU[0x%04X] -> REU[0x%06X]", regs_.transferLen,
                          transfer_.computerAddress, transfer_.reuAddress);
        break;
    case ToC64:
        trace_->TraceVerbose(TraceModuleGlobal, "REU.Transfer(0x%04X) REU[0x%06X] -> CPU[0x%04X]", regs_.transferLen,
                          transfer_.reuAddress, transfer_.computerAddress);
        break;
    case Swap:
        trace_->TraceVerbose(TraceModuleGlobal, "REU.Transfer(0x%04X) CPU[0x%04X] <-> REU[0x%06X]", regs_.transferLen,
                          transfer_.computerAddress, transfer_.reuAddress);
        break;
    default:
        trace_->TraceVerbose(TraceModuleGlobal, "REU.Verify(0x%04X) CPU[0x%04X] == REU[0x%06X]", regs_.transferLen,
                          transfer_.computerAddress, transfer_.reuAddress);
        break;
    }
}

void REU1750::dmaCycle()
{
    if (transfer_.count == 0) {
        finishTransfer();
        return;
    }
    uint32_t& c = transfer_.computerAddress;
    uint32_t& r = transfer_.reuAddress;
    switch (regs_.command & CommandType) {
    case ToReu:
        writeMemory(r, static_cast<uint8_t>(readComputer(c)));
        break;
    case ToC64:
        writeComputer(c, readMemory(r));
        // The unit reads the next byte ahead while it writes this one: after the last
        // byte, the byte past it is on the memory data lines.
        if (transfer_.count == 1 && !(regs_.control & FixReuAddress))
            readMemory((r + 1) & counterMask_);
        break;
    case Swap:
        // Two cycles per byte: REU byte held and C64 byte stored, then the held byte
        // written to the C64.
        if (!(transfer_.swapByte & SwapHeld)) {
            transfer_.swapByte = readMemory(r) | SwapHeld;
            writeMemory(r, static_cast<uint8_t>(readComputer(c)));
            if (!(regs_.control & FixReuAddress))
                r = (r + 1) & counterMask_;
        } else {
            writeComputer(c, static_cast<int32_t>(transfer_.swapByte & 0xFF));
            if (!(regs_.control & FixC64Address))
                c = (c + 1) & 0xFFFF;
            transfer_.swapByte = 0;
            if (--transfer_.count == 0)
                finishTransfer();
        }
        return;
    default:  // Verify
        if (transfer_.swapByte & SwapHeld) {
            // The cycle after a difference in the second last byte: the unit still
            // compares the last byte, moves no counter, and stops. The block counts as
            // ended only when that last byte is equal.
            const bool lastEqual = static_cast<uint32_t>(readComputer(c)) == readMemory(r);
            transfer_.swapByte = 0;
            transfer_.verifyError = true;
            endTransfer(lastEqual);
            return;
        }
        transfer_.verifyError = static_cast<uint32_t>(readComputer(c)) != readMemory(r);
        break;
    }
    if (!(regs_.control & FixC64Address))
        c = (c + 1) & 0xFFFF;
    if (!(regs_.control & FixReuAddress))
        r = (r + 1) & counterMask_;
    --transfer_.count;
    // The processor has the bus again in the next cycle. A difference stops the
    // transfer with the counters past the byte that differed; the unit notices it a
    // cycle late, which shows only when the length counter already holds 1: the last
    // byte's compare then runs too.
    if (transfer_.verifyError && transfer_.count == 1) {
        transfer_.swapByte = SwapHeld;
        transfer_.verifyError = false;
        return;
    }
    if (transfer_.count == 0 || transfer_.verifyError)
        finishTransfer();
}

void REU1750::busTaken()
{
    if (ready_) {  // the bus is back: first the write an extra byte left waiting
        if (transfer_.swapByte & SwapHeld)
            dmaCycle();
        transfer_.lateResume = false;
        transfer_.takenFor = 0;
        return;
    }
    switch (regs_.command & CommandType) {
    case Swap:
        if (busRequestedAgain_ && transfer_.lateResume) [[unlikely]]
            undoGraceByte();
        else
            swapWhileTaken();
        break;
    case ToC64:
        // The unit sees BA fall a cycle late: the first cycle with BA low still writes
        // (AEC is still high), except the last byte, which waits for the bus. The
        // transfer's first byte is not counted then: it goes out again when the bus
        // is free.
        if (transfer_.takenFor++ == 0 && transfer_.count > 1) {
            if (transfer_.count == (regs_.transferLen ? regs_.transferLen : 0x10000u))
                writeComputer(transfer_.computerAddress, readMemory(transfer_.reuAddress));
            else
                dmaCycle();
        }
        break;
    default:
        break;
    }
}

// What the 8726 does in the first cycles after BA falls during a swap, as the
// reutiming programs measured it (cycle F is the first with BA low):
// - the C64 byte read in F-1 is dropped (the REU byte goes back), and the pair
//   starts again when the bus is free;
// - otherwise F and F+1 are idle and one more C64 byte is read in F+2 (while AEC is
//   still high); its write waits for the bus, so the next read comes one cycle after
//   BA rises; not so when the transfer has not moved a byte yet;
// - a new request while that write waits (a bad line running on into sprite 0's
//   DMA) drops the byte as in F (see `undoGraceByte`); a request that the port sees
//   a cycle late makes the cycle before F count as F (see `swapReadAsBusFalls`);
// - the last byte of the transfer completes at once.
void REU1750::swapWhileTaken()
{
    const uint32_t n = transfer_.takenFor++;
    const bool held = transfer_.swapByte & SwapHeld;
    // A transfer whose first cycle finds the bus taken waits like any other.
    const bool running = transfer_.count != (regs_.transferLen ? regs_.transferLen : 0x10000u) || held;
    switch (n) {
    case 0:
        transfer_.graceByte = false;
        if (held && transfer_.count > 1)
            dropHeldByte();
        else if (held || (running && transfer_.count == 1))
            dmaCycle();
        else
            transfer_.graceByte = running;
        break;
    case 1:
        if (transfer_.dropHeld) {
            transfer_.dropHeld = false;
            if (held)
                dropHeldByte();
        } else if (held && transfer_.count == 1)
            dmaCycle();
        break;
    case 2:
        if (transfer_.graceByte)
            dmaCycle();
        break;
    case 3:
        // The extra byte's write waits for the bus (the last byte's goes at once).
        if (transfer_.graceByte) {
            if (transfer_.count == 1)
                dmaCycle();
            else
                transfer_.lateResume = true;
        }
        break;
    default:
        break;
    }
}

void REU1750::dropHeldByte()
{
    if (!(regs_.control & FixReuAddress))
        transfer_.reuAddress = (transfer_.reuAddress - 1) & counterMask_;
    writeMemory(transfer_.reuAddress, static_cast<uint8_t>(transfer_.swapByte));
    transfer_.swapByte = 0;
}

// A swap that read its C64 byte in the cycle in which BA fell behind the port's
// sampling point (sprite 0's first DMA line): the unit counts that cycle as the first
// with the bus taken, so the byte goes back in the next one, and the extra byte of
// the third and fourth cycle follows as usual.
void REU1750::swapReadAsBusFalls()
{
    if ((regs_.command & CommandType) != Swap || !transfer_.active || !(transfer_.swapByte & SwapHeld) ||
        transfer_.count == 1)
        return;
    transfer_.takenFor = 1;
    transfer_.graceByte = true;
    transfer_.dropHeld = true;
}

// A new bus request while the extra byte's write still waits for the bus (the VIC-II
// asks again for sprite DMA right after a bad line): the unit drops that byte as at a
// falling BA, and moves it again on time when the bus is free.
void REU1750::undoGraceByte()
{
    transfer_.lateResume = false;
    transfer_.graceByte = false;
    dropHeldByte();
}

void REU1750::finishTransfer()
{
    // End of block when the length counter reached its last byte.
    endTransfer(transfer_.count <= 1);
}

void REU1750::endTransfer(bool endOfBlock)
{
    if (trace_)
        trace_->TraceVerbose(TraceModuleGlobal, "REU.Ready");
    if (deviceCallback_)
        deviceCallback_->onOutputChanged(this, "REU_DMA", PinReuDMA, 0, 1);
    // Execute clears, and the $FF00 trigger is off again until the next command.
    regs_.command = (regs_.command & ~CommandExecute) | CommandNoTrigger;
    transfer_.active = false;
    showDemand();
    if (!(regs_.command & CommandAutoload)) {
        regs_.computerBase = transfer_.computerAddress;
        regs_.reuBase = transfer_.reuAddress;
        // The length counter stops at 1.
        regs_.transferLen = transfer_.count ? transfer_.count & 0xFFFF : 1;
    } else {
        // Autoload reloads the address and length registers from the 8726's base
        // registers: each byte as the processor last wrote it (a register write sets
        // both the byte's base and its counter), not the counters at the start.
        regs_.computerBase = writtenByte(C64BASELO) | writtenByte(C64BASEHI) << 8;
        regs_.reuBase =
            (writtenByte(REUBASELO) | writtenByte(REUBASEHI) << 8 | writtenByte(REUBANK) << 16) & counterMask_;
        regs_.transferLen = writtenLength();
    }
    if (endOfBlock)
        regs_.status |= StatusEndOfBlock;
    if (transfer_.verifyError)
        regs_.status |= StatusVerifyError;
    updateInterrupt();
}

void REU1750::updateInterrupt()
{
    const bool pending = (regs_.irqMask & IrqEnable) &&
                         (((regs_.status & StatusEndOfBlock) && (regs_.irqMask & IrqEndOfBlock)) ||
                          ((regs_.status & StatusVerifyError) && (regs_.irqMask & IrqVerifyError)));
    if (pending == ((regs_.status & StatusInterrupt) != 0))
        return;
    if (!interruptLines_) {
        regs_.status ^= StatusInterrupt;
        return;
    }
    if (pending) {
        regs_.status |= StatusInterrupt;
        interruptLines_->setIRQ(static_cast<uint32_t>(deviceId_),
                                (regs_.status & StatusVerifyError) ? "REU Verify Failed" : "REU Transfer Done");
    } else {
        regs_.status &= ~StatusInterrupt;
        interruptLines_->clearIRQ(static_cast<uint32_t>(deviceId_), "REU");
    }
}
