// REU1750: a RAM expansion unit of the Commodore 1750 kind (the REC 8726 DMA
// controller with 128 KB to 1 MB of RAM) in the C64's IO2 area, $DF00-$DFFF.
//
//             +-------------------+
//   $DF00-0A -| 11 registers,     |- DMA  (pin 12 "REU_DMA": holds the processor
//             | repeated every 16 |        off the bus while a transfer runs)
//     $FF00 -| delayed start      |- IRQ  (IInterruptLines, source 8)
//        BA -| bus free (Ready)   |
//             +-------------------+
//
// Registers: 0 STATUS, 1 COMMAND, 2/3 C64 base, 4/5/6 REU base, 7/8 length,
// 9 IRQ MASK, 10 ADDRESS CONTROL; 11-31 read 255, and the 32 repeat through the page.
//
// A transfer moves one byte per cycle in which the bus is free: C64 to REU, REU to
// C64, swap (two cycles per byte) or verify. Bytes go through the C64's data bus,
// with the side effects of a processor access, but for $0000/$0001: the processor's
// port there answers only the processor, the DMA reaches the RAM (`setPortRam`).
// The 8726 keeps base registers (the bytes as the processor last wrote them) and
// counters, from which a transfer runs and which the registers read. A write to one
// byte of the C64 address, the REU address (bank apart) or the length loads the whole
// counter from the base; autoload reloads all of them at the end of a transfer. The
// counters of a transfer without autoload run on into the next one (its length
// counter holds 1). The unit is clocked after the processor; a transfer started by
// a write moves its first byte in the next cycle (the write's own cycle belongs to
// the processor). The length counter stops at 1 (a length of 0 moves 64 KB); the REU
// address counts 19 bits (more on larger units) and the memory repeats within them;
// a 256 KB unit leaves banks 4-7 unfitted, and reads there see the memory data lines.
//
// A swap works in pairs of cycles (read, then write the C64 byte) and does not
// simply stop when BA falls (see `swapWhileTaken`); a transfer to the C64 still
// writes in the first cycle with BA low (see `busTaken`).
//
// Each transfer's start, delay and end are traced at Verbose in the "Global" module:
// a program that starts transfers all the time writes nothing unless that trace is
// asked for.
//
// NOT MODELLED
// - The 1700/1764 differences of the status register's bit 4.
//
// Reference: Commodore 1750 RAM Expansion Module user's guide (register map,
// command and interrupt bits).
#pragma once

#include <cstdint>
#include <vector>

#include "core/NativeDataBus.h"
#include "core/NativeDevice.h"
#include "machine/ClockDemand.h"

class PlaybackRecorder;

class REU1750 final : public NativeDevice, public IClockedOnDemand {
public:
    enum Reg : uint8_t { STATUS, COMMAND, C64BASELO, C64BASEHI, REUBASELO, REUBASEHI, REUBANK, LENLO, LENHI, IRQMASK, ADDRCTRL };

    static constexpr int32_t First = 0xDF00;
    static constexpr int32_t Last = 0xDFFF;
    static constexpr int32_t DeviceId = 8;  // the IO2 slot
    static constexpr int32_t Trigger = 0xFF00;
    // The 24-bit expansion address reaches 16 MB at most.
    static constexpr int32_t MaxMemorySize = 1 << 24;

    // STATUS bits.
    static constexpr uint32_t StatusInterrupt = 0x80;
    static constexpr uint32_t StatusEndOfBlock = 0x40;
    static constexpr uint32_t StatusVerifyError = 0x20;
    static constexpr uint32_t StatusSize = 0x10;  // set at power-on, never cleared by a read
    // COMMAND bits.
    static constexpr uint32_t CommandExecute = 0x80;
    static constexpr uint32_t CommandAutoload = 0x20;
    static constexpr uint32_t CommandNoTrigger = 0x10;  // start at once, not at the $FF00 write
    static constexpr uint32_t CommandType = 0x03;
    enum TransferType : uint32_t { ToReu = 0, ToC64 = 1, Swap = 2, Verify = 3 };
    // IRQ MASK bits.
    static constexpr uint32_t IrqEnable = 0x80;
    static constexpr uint32_t IrqEndOfBlock = 0x40;
    static constexpr uint32_t IrqVerifyError = 0x20;
    // ADDRESS CONTROL bits.
    static constexpr uint32_t FixC64Address = 0x80;
    static constexpr uint32_t FixReuAddress = 0x40;

    static constexpr uint32_t SwapHeld = 0x100;
    // The 8726 decodes five address bits: registers repeat every 32 bytes, and
    // 11-31 are unconnected.
    static constexpr int32_t RegisterMirror = 0x1F;

    // sizeKB of expansion RAM (128, 256, 512 or 1024; the RAM starts with its power-on pattern); the
    // DMA runs over `bus`; the DMA pin goes to `callback`, the interrupt to `lines`.
    REU1750(int32_t sizeKB, NativeDataBus* bus, SystemTrace* trace, IDeviceCallback* callback,
            IInterruptLines* lines);

    // The class name an IO slot records for its device; saved states hold it as
    // "class REU1750" ("IODeviceType").
    static constexpr const char* ClassName = "REU1750";
    const char* className() const { return ClassName; }

    // Configuration keys after those of NativeMemory: "MemorySize", "Memory",
    // "TransferActive", "Ready", then the twelve registers and counters.
    bool loadConfiguration(ConfigurationMap& map) override;
    void saveConfiguration(ConfigurationMap& map) override;
    // The NativeMemory chunk, then "1750".
    void saveState(PlaybackRecorder& recorder, int32_t index) override;
    bool restoreState(PlaybackRecorder& recorder, int32_t index) override;

    void clock(uint64_t) override
    {
        if (transfer_.active) {
            // The cycle of the write that started the transfer is the processor's.
            if (transfer_.starting) [[unlikely]] {
                transfer_.starting = false;
                // Started in a cycle with BA already low: the bus is taken, not falling.
                transfer_.takenFor = ready_ ? 0 : 1;
            }
            else if (ready_ && !transfer_.lateResume) {
                transfer_.takenFor = 0;
                dmaCycle();
                if (busRequestedLate_) [[unlikely]]
                    swapReadAsBusFalls();
            } else
                busTaken();
            busRequestedAgain_ = busRequestedLate_ = false;
        }
    }
    // BA released and requested again before the unit's clock (a bad line running on
    // into sprite DMA) counts as a new request: `busRequestedAgain_`.
    void setBusAvailable(bool available) override
    {
        busRequestedAgain_ = (available && !ready_) || (busRequestedAgain_ && !available);
        ready_ = available;
    }
    void busRequestedLate() override { busRequestedLate_ = true; }
    // Between transfers the unit has nothing to clock: it holds the slot's bit only
    // while one runs.
    void lendClockDemand(ClockDemand* demand, uint32_t bit) override
    {
        demand_ = demand;
        demandBit_ = bit;
        showDemand();
    }
    // The C64's RESET line (the 8726's /RESET, low at power-on too): a running
    // transfer stops and releases DMA; STATUS keeps its size bit only (the interrupt
    // is released), COMMAND $10 (no $FF00 trigger), both addresses 0, length $FFFF,
    // IRQ MASK and ADDRESS CONTROL cleared; base registers as the counters. The
    // memory keeps its bytes.
    void resetLine() override;
    void setPins(int32_t, uint32_t, uint32_t) override {}
    uint32_t getPins(int32_t) override { return 255; }

    // The C64's RAM, which the DMA reaches at $0000/$0001: the processor's own port
    // there answers only the processor's accesses. Without it the DMA uses the bus
    // there too.
    void setPortRam(INativeMemory* ram) { portRam_ = ram; }

    // Registers by (address - $DF00) & 15; a write of $FF00 is the delayed start.
    int32_t read(int32_t address) override;
    void write(int32_t address, int32_t value) override;
    int32_t peek(int32_t address) override;
    // The debugger's store: the register's cell only, no register effect.
    void poke(int32_t address, int32_t value) override
    {
        if (address >= First && address <= Last)
            cells_[address - First] = value & 0xFF;
    }

    // Starts a transfer from the registers (DMA pin to 1).
    void transferStep();
    // A register byte as the processor last wrote it (the 8726's base registers).
    uint32_t writtenByte(int32_t reg) const { return static_cast<uint32_t>(cells_[reg]) & 0xFF; }
    uint32_t writtenLength() const { return writtenByte(LENLO) | writtenByte(LENHI) << 8; }
    // One byte (half a byte of a swap) of the running transfer.
    void dmaCycle();
    // Ends the transfer (DMA pin to 0), sets end of block, maybe the interrupt.
    void finishTransfer();

    // For tests and the debugger.
    int32_t getMemorySize() const { return memorySize_; }
    uint32_t getAddressMask() const { return addressMask_; }
    bool isTransferActive() const { return transfer_.active; }
    bool isReady() const { return ready_; }
    const std::vector<uint8_t>& getMemory() const { return memory_; }
    std::vector<uint8_t>& getMemory() { return memory_; }
    uint32_t getStatus() const { return regs_.status; }
    uint32_t getCommand() const { return regs_.command; }
    uint32_t getComputerBase() const { return regs_.computerBase; }
    uint32_t getReuBase() const { return regs_.reuBase; }
    uint32_t getTransferLen() const { return regs_.transferLen; }

private:
    uint32_t registerValue(int32_t reg) const;
    uint8_t readMemory(uint32_t address)
    {
        if (!(address & unfitted_))
            memoryBus_ = memory_[address & addressMask_];
        return memoryBus_;
    }
    void writeMemory(uint32_t address, uint8_t value)
    {
        memoryBus_ = value;
        if (!(address & unfitted_))
            memory_[address & addressMask_] = value;
    }
    // The end of `finishTransfer`, with or without the end of block.
    void endTransfer(bool endOfBlock);
    // A byte of the C64 side, as the DMA reaches it.
    int32_t readComputer(uint32_t address)
    {
        if (address < 2 && portRam_) [[unlikely]]
            return portRam_->read(static_cast<int32_t>(address));
        return bus_->read(static_cast<int32_t>(address));
    }
    void writeComputer(uint32_t address, int32_t value)
    {
        if (address < 2 && portRam_) [[unlikely]]
            portRam_->write(static_cast<int32_t>(address), value);
        else
            bus_->write(static_cast<int32_t>(address), value);
    }
    // Status bit 7 and the IRQ line from the status and the mask.
    void updateInterrupt();
    // A cycle in which the unit does not move a byte as usual: the bus is taken, or a
    // swap resumes late.
    void busTaken();
    void swapWhileTaken();
    void undoGraceByte();
    void swapReadAsBusFalls();
    // Puts the REU byte of a half-done swap pair back (its C64 byte is dropped).
    void dropHeldByte();
    void showDemand()
    {
        if (demand_)
            demand_->set(demandBit_, transfer_.active);
    }

    std::vector<uint8_t> memory_;
    NativeDataBus* bus_ = nullptr;  // not owned
    INativeMemory* portRam_ = nullptr;  // not owned
    ClockDemand* demand_ = nullptr;  // not owned: lent by the slot
    uint32_t demandBit_ = 0;

    struct Transfer {
        bool active = false;
        uint32_t reuAddress = 0;       // 24 bits, masked
        uint32_t computerAddress = 0;  // 16 bits
        uint32_t count = 0;            // bytes still to move
        uint32_t swapByte = 0;         // bit 8 set while a swap holds a byte of the REU
        bool verifyError = false;      // a verify found a difference
        bool starting = false;         // started by a write in this cycle
        // A swap while the VIC-II takes the bus (transient, a few cycles, not saved):
        uint32_t takenFor = 0;    // cycles the bus has been taken so far
        bool graceByte = false;   // one more C64 byte is read in the third cycle
        bool lateResume = false;  // ... and its write waits for the bus
        bool dropHeld = false;    // the byte read as BA fell goes back in the next cycle
    } transfer_;
    bool ready_ = true;
    bool busRequestedAgain_ = false;
    bool busRequestedLate_ = false;
    int32_t memorySize_ = 0;
    uint32_t addressMask_ = 0;
    uint32_t counterMask_ = 0x7FFFF;  // the REU address counter's width
    // Address bits that select DRAM not fitted (bank 4-7 of a 256 KB unit): reads
    // there see the last byte left on the unit's memory data lines.
    uint32_t unfitted_ = 0;
    uint8_t memoryBus_ = 0;  // those data lines (not part of the saved state's fixed layout)

    struct Registers {
        uint32_t status = StatusSize;
        uint32_t command = 0;
        uint32_t computerBase = 0;  // 16 bits
        uint32_t reuBase = 0;       // 24 bits, masked
        uint32_t transferLen = 0;   // 16 bits
        uint32_t irqMask = 0;       // bits 7-5
        uint32_t control = 0x3F;    // bits 7-6 used
    } regs_;

    // REU1750_State.cpp: names each saved 32-bit value once, in stored order.
    template <typename Visitor>
    void visitCounters(Transfer& transfer, Registers& regs, uint32_t& addressMask, Visitor& v);
};
