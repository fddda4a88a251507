// Am29F040: a 512 KB flash chip, written through its command protocol as the
// AM29F040B data sheet gives it. The EasyFlash holds two (ROML and ROMH); the chip
// sees the cartridge bank as A13-A18 and the window's A0-A12.
//
//   unlock        $AA to $555, $55 to $2AA (A0-A10 decoded, A11-A18 ignored)
//   program       unlock, $A0 to $555, data to the address: bits go from 1 to 0 only
//   sector erase  unlock, $80 to $555, unlock, $30 to an address of the 64 KB sector;
//                 more sectors ($30 alone) within 50 us of the last, then the erase
//   chip erase    unlock, $80 to $555, unlock, $10 to $555
//   autoselect    unlock, $90 to $555: reads give $01 (AMD) at A1-A0 = 0, $A4 (the
//                 device) at 1, sector protection ($00: none) at 2; only reset leaves it
//   reset         $F0 to any address (alone or as the third command cycle)
//
// A wrong address or value in a sequence sends the chip back to reading its array.
// While it programs or erases, reads give the status: DQ7 the complement of the
// programmed bit 7 (0 while erasing), DQ6 toggling with every read, DQ3 set once the
// erase runs, DQ2 toggling with reads of a sector being erased; writes are ignored
// then. The times are the data sheet's typical ones in C64 cycles (about 1 us each).
//
// NOT MODELLED: erase suspend/resume ($B0/$30), sector protection, the time-out
// failure of DQ5 (programming a 0 bit back to 1 simply keeps the 0).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class ExpansionMemory;
class ICartridgePort;

class Am29F040 {
public:
    static constexpr int32_t PageSize = 0x2000;  // one cartridge bank
    static constexpr int32_t PageCount = 64;
    static constexpr int32_t SectorSize = 0x10000;
    static constexpr uint8_t ManufacturerId = 0x01;
    static constexpr uint8_t DeviceId = 0xA4;
    static constexpr uint64_t ProgramCycles = 7;
    static constexpr uint64_t EraseTimeoutCycles = 50;
    static constexpr uint64_t SectorEraseCycles = 1000000;
    static constexpr uint64_t ChipEraseCycles = 8000000;

    enum class Mode : uint8_t { Array, Autoselect, Program, EraseTimeout, Erase };

    // `port` gives the machine cycle (not owned).
    explicit Am29F040(ICartridgePort* port) : port_(port) {}

    // The cells of one 8 KB page (bank) of the chip; a page left out reads as erased
    // in the status but is never written.
    void attachPage(int32_t page, int32_t* cells) { pages_[static_cast<size_t>(page)] = cells; }
    // A memory showing the chip (a bank or a view of it at another address): while
    // the chip does not read its array, such a memory asks the chip instead.
    void addReader(ExpansionMemory* memory);

    // A read or write with the chip selected; offset = page * $2000 + the address's
    // low 13 bits.
    int32_t read(int32_t offset);
    void write(int32_t offset, int32_t value);

    Mode getMode();

private:
    uint64_t now() const;
    // Ends a program or erase whose time has passed, starts an erase whose time-out
    // ended.
    void sync();
    void setMode(Mode mode);
    int32_t status(int32_t offset);
    void eraseSector(int32_t sector);
    int32_t* cell(int32_t offset) const;

    ICartridgePort* port_;
    std::array<int32_t*, PageCount> pages_{};
    std::vector<ExpansionMemory*> readers_;
    Mode mode_ = Mode::Array;
    uint8_t step_ = 0;  // command cycles taken so far in a sequence
    uint8_t sectors_ = 0;  // the sectors of an erase, bit n = sector n
    uint8_t programmed_ = 0;  // the byte being programmed (its complement on DQ7)
    bool dq6_ = false;
    bool dq2_ = false;
    uint64_t until_ = 0;  // the end of the time-out, program or erase
};
