/*
 * Emulates a 512 KB-style sector flash chip as a state machine driven by reads and writes, with
 * its cells kept in separately mapped pages. Writes walk through the unlock sequence in step_, and
 * a completed command changes mode_. No timer runs: each access first calls sync(), which compares
 * the port's cycle count with until_ and finishes whatever has come due. The attached memories are
 * told whenever the chip starts or stops answering with something other than its cells.
 */
#include "drive/Am29F040.h"

#include <bit>

#include "drive/ExpansionMemory.h"
#include "drive/ICartridgePort.h"

namespace {

constexpr int32_t ChipMask = Am29F040::PageSize * Am29F040::PageCount - 1;
// Higher address bits are ignored in commands, so 0x5555 matches 0x555 and 0x2AAA matches 0x2AA.
constexpr int32_t CommandMask = 0x7FF;  // A0-A10
constexpr int32_t Unlock1 = 0x555;
constexpr int32_t Unlock2 = 0x2AA;

}  // namespace

void Am29F040::addReader(ExpansionMemory* memory)
{
    readers_.push_back(memory);
    memory->setFlash(this);
    // A reader attached while the chip is busy must start with the current state, since setMode
    // reports only changes.
    memory->setFlashAnswers(mode_ != Mode::Array);
}

uint64_t Am29F040::now() const
{
    return port_ ? port_->cycle() : 0;
}

Am29F040::Mode Am29F040::getMode()
{
    sync();
    return mode_;
}

int32_t* Am29F040::cell(int32_t offset) const
{
    // Offsets beyond the chip wrap around. A null result means the page is not mapped: reads then
    // give 0xFF and writes are dropped.
    offset &= ChipMask;
    int32_t* page = pages_[static_cast<size_t>(offset / PageSize)];
    return page ? page + offset % PageSize : nullptr;
}

void Am29F040::setMode(Mode mode)
{
    const bool answers = mode != Mode::Array;
    // Must run before mode_ is overwritten, because it compares the old mode with the new one.
    if (answers != (mode_ != Mode::Array))
        for (ExpansionMemory* reader : readers_)
            reader->setFlashAnswers(answers);
    mode_ = mode;
    step_ = 0;
}

void Am29F040::eraseSector(int32_t sector)
{
    for (int32_t offset = sector * SectorSize; offset < (sector + 1) * SectorSize; offset += PageSize)
        if (int32_t* page = cell(offset))
            for (int32_t i = 0; i < PageSize; ++i)
                page[i] = 0xFF;
}

void Am29F040::sync()
{
    const uint64_t at = now();
    if (mode_ == Mode::EraseTimeout && at >= until_) {
        for (int32_t sector = 0; sector < 8; ++sector)
            if (sectors_ & (1u << sector))
                eraseSector(sector);
        // Counted from the end of the time-out, not from this access, so a late call loses no
        // time. Two selected sectors add 2 * SectorEraseCycles.
        until_ += static_cast<uint64_t>(std::popcount(sectors_)) * SectorEraseCycles;
        mode_ = Mode::Erase;
    }
    // Not an else: after a long pause one call can both start the erase and complete it.
    if ((mode_ == Mode::Program || mode_ == Mode::Erase) && at >= until_)
        setMode(Mode::Array);
}

int32_t Am29F040::status(int32_t offset)
{
    dq6_ = !dq6_;
    int32_t value = dq6_ ? 0x40 : 0x00;
    // Bit 7 reads as the complement of the written data until programming ends: after writing 0x3C
    // it reads as 1.
    if (mode_ == Mode::Program)
        return value | (~programmed_ & 0x80);
    if (mode_ == Mode::Erase)
        value |= 0x08;
    // Bit 2 toggles only for reads inside a sector being erased, while bit 6 toggles on every
    // status read.
    if (sectors_ & (1u << ((offset & ChipMask) / SectorSize))) {
        dq2_ = !dq2_;
        value |= dq2_ ? 0x04 : 0x00;
    }
    return value;
}

int32_t Am29F040::read(int32_t offset)
{
    sync();
    switch (mode_) {
    case Mode::Array:
        if (const int32_t* c = cell(offset))
            return *c;
        return 0xFF;
    case Mode::Autoselect:
        switch (offset & 3) {
        case 0: return ManufacturerId;
        case 1: return DeviceId;
        default: return 0x00;  // the sector is not protected
        }
    default:
        return status(offset);
    }
}

void Am29F040::write(int32_t offset, int32_t value)
{
    sync();
    value &= 0xFF;
    const int32_t address = offset & CommandMask;
    switch (mode_) {
    case Mode::Program:
    case Mode::Erase:
        return;  // busy: commands are ignored
    case Mode::EraseTimeout:
        // Another sector restarts the time-out; any other command ends the erase
        // before it began. (Erase suspend is not modelled: it is ignored.)
        if (value == 0x30) {
            sectors_ |= static_cast<uint8_t>(1u << ((offset & ChipMask) / SectorSize));
            until_ = now() + EraseTimeoutCycles;
        } else if (value != 0xB0) {
            sectors_ = 0;
            setMode(Mode::Array);
        }
        return;
    case Mode::Autoselect:
        if (value == 0xF0)
            setMode(Mode::Array);
        return;
    case Mode::Array:
        break;
    }

    // At step 3 the value is data to program, so 0xF0 must pass through there instead of
    // resetting.
    if (value == 0xF0 && step_ != 3) {
        step_ = 0;
        return;
    }
    const auto broken = [this] { step_ = 0; };
    switch (step_) {
    case 0:
    case 4:
        if (address == Unlock1 && value == 0xAA)
            ++step_;
        else
            broken();
        break;
    case 1:
    case 5:
        if (address == Unlock2 && value == 0x55)
            ++step_;
        else
            broken();
        break;
    case 2:
        if (address != Unlock1)
            broken();
        else if (value == 0x90)
            setMode(Mode::Autoselect);
        else if (value == 0xA0)
            step_ = 3;
        else if (value == 0x80)
            step_ = 4;
        else
            broken();
        break;
    case 3:
        // Programming can only clear bits: 0x3C written over 0xF0 leaves 0x30. Only an erase sets
        // them again.
        if (int32_t* c = cell(offset))
            *c &= value;
        programmed_ = static_cast<uint8_t>(value);
        sectors_ = 0;
        until_ = now() + ProgramCycles;
        setMode(Mode::Program);
        break;
    case 6:
        if (value == 0x10 && address == Unlock1) {
            // The cells change at once, but reads return status until until_ has passed.
            for (int32_t sector = 0; sector < 8; ++sector)
                eraseSector(sector);
            sectors_ = 0xFF;
            until_ = now() + ChipEraseCycles;
            setMode(Mode::Erase);
        } else if (value == 0x30) {
            // Here the address selects the sector, so it is not compared with Unlock1.
            sectors_ = static_cast<uint8_t>(1u << ((offset & ChipMask) / SectorSize));
            until_ = now() + EraseTimeoutCycles;
            setMode(Mode::EraseTimeout);
        } else {
            broken();
        }
        break;
    default:
        broken();
        break;
    }
}
