/*
 * Counts cycles and raster lines in startCycle, raises the raster compare interrupt and pulls BA
 * low on bad lines. The register file steers this: compare line, display bit and vertical scroll
 * are taken from regs_ whenever a new line starts. Interrupt causes gather in irq_, and a new
 * cause or mask reaches the interrupt line only through updateInterrupt.
 */
#include "machine/VicStandIn.h"

#include "core/IDeviceCallback.h"

VicStandIn::VicStandIn(SystemTrace* trace)
    : NativeDevice("VIC2", 0xD000, 0xD3FF, DeviceId, trace), frame_(FrameWidth * FrameHeight, 0)
{
    reset();
}

void VicStandIn::attachBus(INativeMemory*, NativeMemory*, NativeMemory*, NativeMemory*) {}

void VicStandIn::reset()
{
    for (auto& r : regs_)
        r = 0;
    // 0x1B sets the display bit and a vertical scroll of 3, so the first line that can be bad is
    // 0x33.
    regs_[0x11] = 0x1B;
    regs_[0x16] = 0xC8;
    regs_[0x18] = 0x15;
    irq_ = 0;
    enable_ = 0;
    VICBankIndex = 0;
    VICBankAddress = 0;
}

void VicStandIn::setNTSC(bool ntsc)
{
    cyclesPerLine_ = ntsc ? 65 : 63;
    linesPerFrame_ = ntsc ? 263 : 312;
    if (rasterLine_ >= linesPerFrame_)
        rasterLine_ = 0;
}

void VicStandIn::setBA(bool low)
{
    if (ba_ == low)
        return;
    ba_ = low;
    if (deviceCallback_)
        deviceCallback_->onOutputChanged(this, "BA", PinVicBA, low ? 1 : 0, 1);
}

void VicStandIn::startCycle()
{
    if (++cycleInLine_ > cyclesPerLine_) {
        cycleInLine_ = 1;
        if (++rasterLine_ >= linesPerFrame_)
            rasterLine_ = 0;
        if (rasterLine_ == 0x30)
            denInLine30_ = (regs_[0x11] & 0x10) != 0;
        badLine_ = rasterLine_ >= 0x30 && rasterLine_ <= 0xF7 && denInLine30_ &&
                   (rasterLine_ & 7) == (regs_[0x11] & 7);
        if (rasterLine_ == compareLine()) {
            irq_ |= 1;
            updateInterrupt();
        }
    }
    // Bad line: BA falls three cycles before the 40 character fetches of cycles 15-54.
    if (cycleInLine_ == 12 && badLine_)
        setBA(true);
    else if (cycleInLine_ == 55)
        setBA(false);
}

void VicStandIn::updateInterrupt()
{
    const bool pending = (irq_ & enable_ & 0x0F) != 0;
    // Bit 7 remembers that the line is raised, so setIRQ and clearIRQ are called on changes only.
    if (pending && !(irq_ & 0x80)) {
        irq_ |= 0x80;
        if (interruptLines_)
            interruptLines_->setIRQ(DeviceId, "VIC");
    } else if (!pending && (irq_ & 0x80)) {
        irq_ &= 0x7F;
        if (interruptLines_)
            interruptLines_->clearIRQ(DeviceId, "VIC");
    }
}

int32_t VicStandIn::read(int32_t address)
{
    const int32_t r = (address - 0xD000) & 0x3F;
    switch (r) {
    case 0x11: return (regs_[0x11] & 0x7F) | ((rasterLine_ & 0x100) >> 1);
    case 0x12: return rasterLine_ & 0xFF;
    case 0x16: return regs_[0x16] | 0xC0;
    case 0x18: return regs_[0x18] | 0x01;
    case 0x19: return irq_ | 0x70;
    case 0x1A: return enable_ | 0xF0;
    case 0x1E:
    case 0x1F: return 0;
    default:
        if (r >= 0x20 && r <= 0x2E)
            return regs_[r] | 0xF0;
        if (r >= 0x2F)
            return 0xFF;
        return regs_[r];
    }
}

void VicStandIn::write(int32_t address, int32_t value)
{
    const int32_t r = (address - 0xD000) & 0x3F;
    const int32_t before = compareLine();
    switch (r) {
    case 0x19:
        // A written 1 clears its cause. Bit 7 is left to updateInterrupt, which needs it to
        // release the line.
        irq_ &= static_cast<uint8_t>(~(value & 0x0F));
        updateInterrupt();
        return;
    case 0x1A:
        enable_ = value & 0x0F;
        updateInterrupt();
        return;
    default:
        regs_[r] = static_cast<uint8_t>(value);
        break;
    }
    // Moving the compare value onto the current line fires at once; rewriting the same value does
    // not.
    if ((r == 0x11 || r == 0x12) && compareLine() != before && compareLine() == rasterLine_) {
        irq_ |= 1;
        updateInterrupt();
    }
    if (r == 0x11 && rasterLine_ == 0x30 && (value & 0x10))
        denInLine30_ = true;
}
