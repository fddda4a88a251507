// The cartridge types whose windows and lines follow a control register as a whole:
// the freezers (Action Replay, Atomic Power, Retro Replay), EasyFlash and Pagefox.
// Each register write recomputes the whole mapping, so no combination of bits can
// leave a window or line out of step.
//
//   Action Replay / Atomic Power / Retro Replay, $DE00 (AR: anywhere in $DE00-$DEFF):
//     bit 0 GAME active, bit 1 EXROM released, bit 2 off until reset, bits 3-4 bank
//     (Retro Replay: bit 7 the third bank bit), bit 5 RAM instead of ROM at $8000
//     and in the I/O window, bit 6 ends freeze mode.
//     IO2 shows the bank's last page ($1F00-$1FFF) of ROM, or of RAM with bit 5.
//     Atomic Power (and the Nordic Replay): bits 7-6 and 2-0 = %00 010 with bit 5 set
//     is a 16K mode with ROM at $8000 and the RAM at $A000.
//   Retro Replay, $DE01: bit 1 RAM banking in the I/O window, bit 2 no freeze,
//     bit 6 REU compatible (the I/O window moves to $DE02-$DEFF and IO2 is left to the
//     REU); these three take the first write after a reset only. Bits 3, 4, 7 as in
//     $DE00. Reading $DE00/$DE01 gives the bank bits, bit 1 and bit 6.
//   EasyFlash: $DE00 bank (0-63, a ROML and a ROMH chip each); $DE02 bit 0 GAME
//     active when bit 2 is set (else the boot jumper holds GAME active), bit 1 EXROM
//     active. 256 bytes of RAM at $DF00. The two chips are AM29F040 flash (Am29F040)
//     written through their commands in Ultimax mode, where the PLA selects ROML and
//     ROMH for writes too; banks the file leaves out are erased ($FF).
//   Pagefox: $DE80-$DEFF bit 1 which 16K half, bits 2-3 the chip (0, 1 ROM, 2 RAM),
//     bit 4 off; on, it is a 16K cartridge.
#include <vector>

#include "core/NativeRedirectMemory.h"
#include "core/SystemTrace.h"
#include "drive/CRT.h"

namespace {

constexpr int32_t FreezerRamBank = 0x2000;

bool IsFreezer(uint16_t type)
{
    return type == CRT::ActionReplay || type == CRT::AtomicPower || type == CRT::RetroReplay;
}

}  // namespace

bool CRT::mapsByRegisters() const
{
    return IsFreezer(hardwareType_) || hardwareType_ == EasyFlash || hardwareType_ == Pagefox;
}

void CRT::createRam()
{
    int32_t count = 0, size = FreezerRamBank, first = 0x8000;
    switch (hardwareType_) {
    case ActionReplay:
    case AtomicPower: count = 1; break;
    case RetroReplay: count = 4; break;
    case Pagefox: count = 2, size = 0x4000; break;
    case EasyFlash: count = 1, size = 0x100, first = 0xDF00; break;
    default: return;
    }
    const std::vector<uint8_t> zeros(static_cast<size_t>(size), 0);
    const std::string name = name_ + " RAM";
    for (int32_t n = 0; n < count; ++n)
        ramBanks_.push_back(
            std::make_unique<ExpansionMemory>(name.c_str(), n, first, zeros.data(), size, true, trace_, this));

    // 8 KB chips answer in whichever window the lines select: ROML, ROMH or the
    // Ultimax ROMH.
    for (const auto* list : {&banks_, &ramBanks_})
        for (const auto& bank : *list)
            if (bank->getSize() == FreezerRamBank)
                for (int32_t at : {0x8000, 0xA000, 0xE000})
                    if (at != bank->getStart())
                        views_.push_back(std::make_unique<ExpansionMemory>(*bank, at));
}

void CRT::fillFlash()
{
    const std::vector<uint8_t> erased(Am29F040::PageSize, 0xFF);
    for (int32_t address : {0x8000, 0xA000})
        for (int32_t n = 0; n < Am29F040::PageCount; ++n)
            if (!bankAt(n, address))
                banks_.push_back(std::make_unique<ExpansionMemory>(name_.c_str(), n, address, erased.data(),
                                                                   Am29F040::PageSize, false, trace_, this));
}

void CRT::attachFlash()
{
    for (int32_t chip : {0, 1}) {
        flash_[chip] = std::make_unique<Am29F040>(port_);
        const int32_t address = chip == 0 ? 0x8000 : 0xA000;
        for (int32_t n = 0; n < Am29F040::PageCount; ++n) {
            ExpansionMemory* bank = bankAt(n, address);
            if (!bank || bank->getSize() != Am29F040::PageSize)
                continue;
            flash_[chip]->attachPage(n, bank->getCells());
            for (int32_t at : {0x8000, 0xA000, 0xE000})
                if (ExpansionMemory* view = viewAt(bank, at)) {
                    view->setWriteCallback(this);
                    flash_[chip]->addReader(view);
                }
        }
    }
}

void CRT::onWrite(NativeMemory* memory, int32_t address, int32_t value)
{
    // The PLA selects ROML and ROMH for writes in Ultimax mode only; in the 8K and
    // 16K modes a write there reaches the C64's RAM alone.
    if (!inserted_ || hardwareType_ != EasyFlash || !exrom_ || game_)
        return;
    auto* bank = static_cast<ExpansionMemory*>(memory);
    if (Am29F040* chip = bank->getFlash())
        chip->write(bank->flashOffset(address), value);
}

ExpansionMemory* CRT::bankAt(int32_t number, int32_t address) const
{
    for (const auto& bank : banks_)
        if (bank->getBankNumber() == number && bank->getStart() == address)
            return bank.get();
    return nullptr;
}

ExpansionMemory* CRT::ramBank(int32_t number) const
{
    return number >= 0 && number < static_cast<int32_t>(ramBanks_.size()) ? ramBanks_[number].get() : nullptr;
}

ExpansionMemory* CRT::viewAt(ExpansionMemory* bank, int32_t address) const
{
    if (!bank || bank->getStart() == address)
        return bank;
    for (const auto& view : views_)
        if (view->getCells() == bank->getCells() && view->getStart() == address)
            return view.get();
    return nullptr;
}

bool CRT::nordicRamAtA000() const
{
    const bool nordic = hardwareType_ == AtomicPower || (hardwareType_ == RetroReplay && subtype_ == SubtypeNordicReplay);
    return nordic && (control_ & 0xE7) == 0x22;
}

void CRT::setWindows(ExpansionMemory* low, ExpansionMemory* high, ExpansionMemory* ultimax)
{
    if (!port_)
        return;
    using Window = ICartridgePort::Window;
    port_->cartridgeWindow(Window::RomLow).setTarget(low);
    port_->cartridgeWindow(Window::RomHigh).setTarget(high);
    port_->cartridgeWindow(Window::RomHighUltimax).setTarget(ultimax);
    selectedBank_ = low;
}

void CRT::setLines(bool exrom, bool game)
{
    if (exrom == exrom_ && game == game_)
        return;
    exrom_ = exrom;
    game_ = game;
    if (inserted_)
        tellLines(lineValue(), static_cast<uint32_t>(lineMask_));
}

uint32_t CRT::freezerDecoding() const
{
    if (disabled_)
        return 0;
    if (nordicRamAtA000())
        return DecodeRomHighOwnsWrites;
    // The Action Replay's RAM decodes $8000-$9FFF itself; the Retro Replay's answers
    // the PLA's ROML only (its Nordic Replay mode decodes writes as the others do).
    if (hardwareType_ == ActionReplay && (control_ & 0x20))
        return DecodeRomLowEveryAccess;
    if (hardwareType_ == RetroReplay && subtype_ != SubtypeNordicReplay)
        return DecodeRomLowReadsOnly;
    return 0;
}

void CRT::applyRegisters()
{
    if (IsFreezer(hardwareType_)) {
        if (port_)
            port_->setDecoding(freezerDecoding());
        if (disabled_) {
            setLines(true, true);
            return;
        }
        int32_t rom = (control_ >> 3) & 3;
        if (hardwareType_ == RetroReplay && (control_ & 0x80))
            rom |= 4;
        ExpansionMemory* romBank = bankAt(rom, 0x8000);
        ExpansionMemory* ram = ramBank(hardwareType_ == RetroReplay ? rom & 3 : 0);
        if (nordicRamAtA000()) {
            setWindows(romBank, viewAt(ram, 0xA000), nullptr);
            setLines(false, false);
            return;
        }
        setWindows((control_ & 0x20) ? ram : romBank, viewAt(romBank, 0xA000), viewAt(romBank, 0xE000));
        setLines((control_ & 2) != 0, (control_ & 1) == 0);
        return;
    }
    if (hardwareType_ == EasyFlash) {
        ExpansionMemory* high = bankAt(bankRegister_, 0xA000);
        setWindows(bankAt(bankRegister_, 0x8000), high, viewAt(high, 0xE000));
        setLines((control_ & 2) == 0, (control_ & 4) ? (control_ & 1) == 0 : false);
        return;
    }
    if (hardwareType_ == Pagefox) {
        if (control_ & 0x10) {
            setLines(true, true);
            return;
        }
        const int32_t chip = (control_ >> 2) & 3, half = (control_ >> 1) & 1;
        ExpansionMemory* bank = chip < 2 ? bankAt(chip * 2 + half, 0x8000) : chip == 2 ? ramBank(half) : nullptr;
        setWindows(bank, bank, nullptr);
        setLines(false, false);
    }
}

ExpansionMemory* CRT::freezerIOBank() const
{
    int32_t rom = (control_ >> 3) & 3;
    if (hardwareType_ == RetroReplay && (control_ & 0x80))
        rom |= 4;
    if (!(control_ & 0x20))
        return bankAt(rom, 0x8000);
    // Retro Replay banks its RAM in the I/O window only when allowed to ($DE01 bit 1).
    const bool banked = hardwareType_ == RetroReplay && (extended_ & 2);
    return ramBank(banked ? rom & 3 : 0);
}

void CRT::writeRegisters(const CRTBankSwitchingDevice* device, int32_t offset, uint32_t value)
{
    const bool io1 = device == io1_.get();
    switch (hardwareType_) {
    case ActionReplay:
    case AtomicPower:
    case RetroReplay: {
        if (disabled_)
            return;
        const bool rr = hardwareType_ == RetroReplay;
        const bool reuMode = rr && (extended_ & 0x40);
        if (io1 && rr && offset == 1) {
            // Bits 1, 2 and 6 take the first write only.
            extended_ = static_cast<uint8_t>(extendedWritten_ ? (extended_ & 0x46) | (value & ~0x46u) : value);
            extendedWritten_ = true;
            control_ = static_cast<uint8_t>((control_ & ~0x98u) | (value & 0x98));
        } else if (io1 && (!rr || offset == 0)) {
            control_ = static_cast<uint8_t>(value);
            disabled_ = (value & 4) != 0;
        } else if (io1 ? reuMode : !reuMode) {
            // The I/O window: only RAM takes writes.
            if (control_ & 0x20)
                if (ExpansionMemory* bank = freezerIOBank())
                    bank->write(0x8000 + (io1 ? 0x1E00 : 0x1F00) + offset, static_cast<int32_t>(value));
            return;
        } else {
            return;
        }
        if (trace_)
            trace_->TraceVerbose(TraceModuleCartridge, "%s ROM control $%02X extended $%02X", TypeName(hardwareType_),
                                 control_, extended_);
        break;
    }
    case EasyFlash:
        if (!io1) {
            if (ExpansionMemory* ram = ramBank(0))
                ram->write(0xDF00 + offset, static_cast<int32_t>(value));
            return;
        }
        if ((offset & 2) == 0)
            bankRegister_ = static_cast<uint8_t>(value & 0x3F);
        else
            control_ = static_cast<uint8_t>(value & 0x87);
        if (trace_)
            trace_->TraceVerbose(TraceModuleCartridge, "EasyFlash bank %d control $%02X", bankRegister_, control_);
        break;
    case Pagefox:
        if (offset < 0x80)
            return;
        control_ = static_cast<uint8_t>(value);
        if (trace_)
            trace_->TraceVerbose(TraceModuleCartridge, "Pagefox control $%02X", control_);
        break;
    default:
        return;
    }
    applyRegisters();
}

int32_t CRT::readIO(int32_t address, bool)
{
    constexpr int32_t OpenBus = 0xFF;
    const int32_t offset = address & 0xFF;
    const bool io1 = address < 0xDF00;
    switch (hardwareType_) {
    case ActionReplay:
    case AtomicPower:
    case RetroReplay: {
        if (disabled_)
            return OpenBus;
        const bool rr = hardwareType_ == RetroReplay;
        const bool reuMode = rr && (extended_ & 0x40);
        if (io1 && rr && offset < 2)
            return (control_ & 0x98) | (extended_ & 0x42);
        if (io1 ? !reuMode : reuMode)
            return OpenBus;
        ExpansionMemory* bank = freezerIOBank();
        return bank ? bank->peek(0x8000 + (io1 ? 0x1E00 : 0x1F00) + offset) & 0xFF : OpenBus;
    }
    case EasyFlash:
        if (ExpansionMemory* ram = ramBank(0); ram && !io1)
            return ram->peek(0xDF00 + offset) & 0xFF;
        return OpenBus;
    default:
        return OpenBus;
    }
}
