// The C64's decoders and the PLA: which memory each address range shows.
#include "core/SystemTrace.h"
#include "machine/Computer.h"

namespace {

// What the PLA puts at $8000-$9FFF, $A000-$BFFF, $D000-$DFFF and $E000-$FFFF.
enum class Low : uint8_t { Ram, RomL, RomLOnly };          // RomL: ROML read, RAM written
// Unchanged belongs to the Ultimax row alone: setUltimaxSlots has already opened $A000-$BFFF, and
// updateMemoryConfiguration must leave that slot as it finds it.
enum class High : uint8_t { Ram, Basic, RomH, Unchanged };  // Basic/RomH read, RAM written
// One choice for all seven slots from CpuVIC to CpuIO2. With Char the processor reads the
// character ROM and writes the RAM beneath.
enum class IoArea : uint8_t { Ram, Char, IO };
// Kernal is read with RAM written beneath; UltimaxRomH takes writes as well as reads.
enum class Top : uint8_t { Ram, Kernal, UltimaxRomH };

struct Mode {
    Low low;
    High high;
    IoArea io;
    Top top;
    const char* text;
};

constexpr const char* AllOff = "Basic[OFF] Kernal[OFF] Char[OFF] IO[OFF]";
constexpr const char* CharOnly = "Basic[OFF] Kernal[OFF] Char[ON] IO[OFF]";
constexpr const char* KernalChar = "Basic[OFF] Kernal[ON] Char[ON] IO[OFF]";
constexpr const char* RomsChar = "Basic[ON] Kernal[ON] Char[ON] IO[OFF]";
constexpr const char* IoOnly = "Basic[OFF] Kernal[OFF] Char[OFF] IO[ON]";
constexpr const char* KernalIo = "Basic[OFF] Kernal[ON] Char[OFF] IO[ON]";
constexpr const char* RomsIo = "Basic[ON] Kernal[ON] Char[OFF] IO[ON]";
constexpr const char* Ultimax = "Basic[OFF] Kernal[OFF] Char[OFF] IO[ON] Ultimax[ON]";

// Modes 16-23 share this row, because in Ultimax the port's three bits change nothing.
constexpr Mode U{Low::RomLOnly, High::Unchanged, IoArea::IO, Top::UltimaxRomH, Ultimax};

// Mode = 16 x (GAME low) + 8 x (EXROM low) + CHAREN/HIRAM/LORAM. The texts are the
// trace's own, also where they do not name the cartridge windows.
constexpr Mode Modes[32] = {
    {Low::Ram, High::Ram, IoArea::Ram, Top::Ram, AllOff},                  // 0
    {Low::Ram, High::Ram, IoArea::Char, Top::Ram, CharOnly},               // 1
    {Low::Ram, High::Ram, IoArea::Char, Top::Kernal, KernalChar},          // 2
    {Low::Ram, High::Basic, IoArea::Char, Top::Kernal, RomsChar},          // 3
    {Low::Ram, High::Ram, IoArea::Ram, Top::Ram, AllOff},                  // 4
    {Low::Ram, High::Ram, IoArea::IO, Top::Ram, IoOnly},                   // 5
    {Low::Ram, High::Ram, IoArea::IO, Top::Kernal, KernalIo},              // 6
    {Low::Ram, High::Basic, IoArea::IO, Top::Kernal, RomsIo},              // 7
    {Low::Ram, High::Ram, IoArea::Ram, Top::Ram, AllOff},                  // 8
    {Low::Ram, High::Ram, IoArea::Char, Top::Ram, CharOnly},               // 9
    {Low::Ram, High::Ram, IoArea::Char, Top::Kernal, KernalChar},          // 10
    {Low::RomL, High::Basic, IoArea::Char, Top::Kernal, RomsChar},         // 11
    {Low::Ram, High::Ram, IoArea::Ram, Top::Ram, AllOff},                  // 12
    {Low::Ram, High::Ram, IoArea::IO, Top::Ram, IoOnly},                   // 13
    {Low::Ram, High::Ram, IoArea::IO, Top::Kernal, KernalIo},              // 14
    {Low::RomL, High::Basic, IoArea::IO, Top::Kernal,
     "Basic[ON] Kernal[ON] Char[OFF] IO[ON] LowRom[ON] HiRom[OFF]"},        // 15
    U, U, U, U, U, U, U, U,                                                // 16-23 Ultimax
    {Low::Ram, High::Ram, IoArea::Ram, Top::Ram, AllOff},                  // 24
    {Low::Ram, High::Ram, IoArea::Ram, Top::Ram, AllOff},                  // 25
    {Low::Ram, High::RomH, IoArea::Char, Top::Kernal, KernalChar},         // 26
    {Low::RomL, High::RomH, IoArea::Char, Top::Kernal, RomsChar},          // 27
    {Low::Ram, High::Ram, IoArea::Ram, Top::Ram, AllOff},                  // 28
    {Low::Ram, High::Ram, IoArea::IO, Top::Ram, IoOnly},                   // 29
    {Low::Ram, High::RomH, IoArea::IO, Top::Kernal, KernalIo},             // 30
    {Low::RomL, High::RomH, IoArea::IO, Top::Kernal,
     "Basic[ON] Kernal[ON] Char[OFF] IO[ON] LowRom[ON] HiRom[ON]"},         // 31
};

// Both ends are inclusive.
struct Range {
    int32_t first, last;
};

// In the order of CpuSlot: buildDecoders pairs range and slot by index, so the two lists must
// change together.
constexpr Range CpuRanges[] = {
    {0x0000, 0x0001}, {0x0002, 0x0FFF}, {0x1000, 0x7FFF}, {0x8000, 0x9FFF}, {0xA000, 0xBFFF},
    {0xC000, 0xCFFF}, {0xD000, 0xD3FF}, {0xD400, 0xD7FF}, {0xD800, 0xDBFF}, {0xDC00, 0xDCFF},
    {0xDD00, 0xDDFF}, {0xDE00, 0xDEFF}, {0xDF00, 0xDFFF}, {0xE000, 0xFFFF},
};

// In the order of VicSlot. The blocks that can show something other than RAM have a slot of their
// own: $1000 and $9000 for the character ROM, $3000, $7000, $B000 and $F000 for Ultimax.
// Neighbours that stay RAM may share one, as $4000-$6FFF does.
constexpr Range VicRanges[] = {
    {0x0000, 0x0FFF}, {0x1000, 0x1FFF}, {0x2000, 0x2FFF}, {0x3000, 0x3FFF}, {0x4000, 0x6FFF},
    {0x7000, 0x7FFF}, {0x8000, 0x8FFF}, {0x9000, 0x9FFF}, {0xA000, 0xAFFF}, {0xB000, 0xBFFF},
    {0xC000, 0xCFFF}, {0xD000, 0xEFFF}, {0xF000, 0xFFFF},
};

}  // namespace

// Each bus is mapped once, to slots and not to memories. Banking afterwards only calls set() on a
// slot, so the address ranges stay fixed while what they show changes.
void Computer::buildDecoders()
{
    // Catches a range or slot added on one side only; it cannot see a wrong order.
    static_assert(std::size(CpuRanges) == CpuSlotCount && std::size(VicRanges) == VicSlotCount);

    // Reading and writing $0000-$0001 take different paths: reads ask the port itself, writes go
    // through the view built over port, RAM and open bus.
    cpuSlots_[CpuPortSlot].set(&cpuPort_, &portWrite_);
    for (int32_t slot : {CpuLowRam, CpuRam1000, CpuRam8000, CpuRamC000})
        cpuSlots_[slot].set(&ram_, &ram_);
    // Writes under a ROM land in the RAM beneath it.
    cpuSlots_[CpuRomA000].set(&basic_, &ram_);
    cpuSlots_[CpuRomE000].set(&kernal_, &ram_);
    // The order must be that of CpuVIC to CpuIO2, since the index is added to CpuVIC: i = 3 is
    // CpuCIA1, at $DC00-$DCFF.
    NativeMemory* const io[7] = {&vic_, &sid_, &color_, &cia1_, &cia2_, &io1_, &io2_};
    for (int32_t i = 0; i < 7; ++i) {
        cpuSlots_[CpuVIC + i].set(io[i], io[i]);
        // The PLA code never touches these slots, so ioBus_ reaches the chips even while the
        // processor sees RAM or character ROM at $D000.
        ioSlots_[i].set(io[i], io[i]);
    }
    for (int32_t slot = 0; slot < CpuSlotCount; ++slot)
        cpuBus_.map(CpuRanges[slot].first, CpuRanges[slot].last, &cpuSlots_[slot]);

    // Gives the VIC-II's slots their first contents: RAM, with the character ROM at $1000 and
    // $9000.
    setUltimaxSlots(false);
    for (int32_t slot = 0; slot < VicSlotCount; ++slot)
        vicBus_.map(VicRanges[slot].first, VicRanges[slot].last, &vicSlots_[slot]);

    for (int32_t i = 0; i < 7; ++i)
        ioBus_.map(CpuRanges[CpuVIC + i].first, CpuRanges[CpuVIC + i].last, &ioSlots_[i]);

    // This bus shows the ROMs whatever the mode, and its writes address the ROM memories
    // themselves instead of the RAM beneath.
    romSlots_[0].set(&basic_, &basic_);
    romSlots_[1].set(&char_, &char_);
    romSlots_[2].set(&kernal_, &kernal_);
    romBus_.map(0xA000, 0xBFFF, &romSlots_[0]);
    romBus_.map(0xD000, 0xDFFF, &romSlots_[1]);
    romBus_.map(0xE000, 0xFFFF, &romSlots_[2]);

    // ROMH has two windows because it appears at $A000 in the 16 KB modes and at $E000 in Ultimax.
    cartSlots_[0].set(&extRomLow_, &extRomLow_);
    cartSlots_[1].set(&extRomHigh_, &extRomHigh_);
    cartSlots_[2].set(&extRomHighUltimax_, &extRomHighUltimax_);
    cartBus_.map(0x8000, 0x9FFF, &cartSlots_[0]);
    cartBus_.map(0xA000, 0xBFFF, &cartSlots_[1]);
    cartBus_.map(0xE000, 0xFFFF, &cartSlots_[2]);
}

// Ultimax: the cartridge replaces the Kernal and the address ranges it does not
// decode are open to the processor: it reads the VIC-II's last fetch there, and its
// writes go nowhere (the Blank memory). The VIC-II still reads RAM
// everywhere but in the 4 KB blocks at $3000, $7000, $B000 and $F000, where the
// cartridge's ROMH answers; the character ROM is not seen.
void Computer::setUltimaxSlots(bool on)
{
    // CpuLowRam is left alone, so $0002-$0FFF stays RAM. The slots at $8000, $D000 and $E000 are
    // filled by the caller from the Ultimax row.
    if (on) {
        cpuSlots_[CpuRam1000].set(&openBus_, &blank_);
        cpuSlots_[CpuRomA000].set(&openBus_, &blank_);
        cpuSlots_[CpuRamC000].set(&openBus_, &blank_);
        // All slots go to RAM first, which removes the character ROM; the four cartridge blocks
        // are then set over it, so this order matters.
        for (auto& slot : vicSlots_)
            slot.set(&ram_, &ram_);
        for (int32_t slot : {Vic3000, Vic7000, VicB000, VicF000})
            vicSlots_[slot].set(&ultimaxVicView_, &ram_);
        return;
    }
    // $A000 is not restored here: every row outside Ultimax names a memory for it, and
    // updateMemoryConfiguration sets it right after.
    cpuSlots_[CpuRam1000].set(&ram_, &ram_);
    cpuSlots_[CpuRamC000].set(&ram_, &ram_);
    // Clears the four Ultimax blocks before the character ROM is put back.
    for (auto& slot : vicSlots_)
        slot.set(&ram_, &ram_);
    // The character ROM shows through in banks 0 and 2 for the VIC-II only.
    vicSlots_[Vic1000].set(&char1000_, &ram_);
    vicSlots_[Vic9000].set(&char9000_, &ram_);
}

void Computer::setCartridgeDecoding(uint32_t decoding)
{
    if (decoding == cartridgeDecoding_)
        return;
    cartridgeDecoding_ = decoding;
    // The flags are not part of the mode number, so without this the update would find the mode
    // unchanged and return before using them.
    lastMemoryConfiguration_ = NoMemoryConfiguration;
    updateMemoryConfiguration();
}

void Computer::updateMemoryConfiguration()
{
    // With both lines high and the port's low bits at 7 the mode is 7; EXROM low makes it 15, both
    // low 31, and GAME alone low 23, which is Ultimax.
    const int32_t mode = (game_ ? 0 : 16) | (exrom_ ? 0 : 8) | (cpuPort_.peek(CPUIOPort::Data) & 7);
    // Whoever changes something else the slots depend on must first set lastMemoryConfiguration_
    // to NoMemoryConfiguration.
    if (mode == lastMemoryConfiguration_)
        return;
    SystemTrace& trace = getTrace();
    if (trace.IsTraceOn(ModuleVIC, TraceLevel::Debug)) [[unlikely]]
        trace.AddGridEvent(0x100000, static_cast<uint32_t>(mode));

    // GAME low with EXROM high is Ultimax. The slots follow whenever what is wanted
    // and what is mapped differ, so a loaded snapshot cannot leave them out of step.
    const bool ultimax = (mode & 0x18) == 0x10;
    // Mode 23 & $18 is $10, so Ultimax; mode 31 gives $18 and is not. A move between modes 16 and
    // 23 skips this block.
    if (ultimax != ultimaxActive_) {
        trace.TraceInfo(ModuleComputer, ultimax ? "Ultimax mode on" : "Ultimax mode off");
        ultimaxActive_ = ultimax;
        setUltimaxSlots(ultimax);
    }

    // The largest mode is 16 + 8 + 7 = 31, so the index stays inside the table.
    const Mode& m = Modes[mode];
    switch (m.low) {
    case Low::Ram:
        // With this flag reads go through the view over RAM and the ROML window even though RAM is
        // banked in; writes still go to RAM.
        cpuSlots_[CpuRam8000].set((cartridgeDecoding_ & DecodeRomLowEveryAccess) ? &ramAndRomLow_ : &ram_, &ram_);
        break;
    case Low::RomL: cpuSlots_[CpuRam8000].set(&extRomLow_, &ram_); break;
    // Unlike RomL, writes also go to the cartridge's window and leave RAM untouched.
    case Low::RomLOnly: cpuSlots_[CpuRam8000].set(&extRomLow_, &extRomLow_); break;
    }
    switch (m.high) {
    case High::Ram: cpuSlots_[CpuRomA000].set(&ram_, &ram_); break;
    case High::Basic: cpuSlots_[CpuRomA000].set(&basic_, &ram_); break;
    case High::RomH:
        // Normally a write reaches the RAM under ROMH; the flag sends it to the cartridge's window
        // instead.
        cpuSlots_[CpuRomA000].set(&extRomHigh_,
                                  (cartridgeDecoding_ & DecodeRomHighOwnsWrites) ? &extRomHigh_ : &ram_);
        break;
    case High::Unchanged: break;
    }
    NativeMemory* const io[7] = {&vic_, &sid_, &color_, &cia1_, &cia2_, &io1_, &io2_};
    for (int32_t i = 0; i < 7; ++i) {
        BankSlot& slot = cpuSlots_[CpuVIC + i];
        // The seven slots switch together, so no mode shows some chips beside RAM.
        switch (m.io) {
        case IoArea::Ram: slot.set(&ram_, &ram_); break;
        case IoArea::Char: slot.set(&char_, &ram_); break;
        case IoArea::IO: slot.set(io[i], io[i]); break;
        }
    }
    switch (m.top) {
    case Top::Ram: cpuSlots_[CpuRomE000].set(&ram_, &ram_); break;
    case Top::Kernal: cpuSlots_[CpuRomE000].set(&kernal_, &ram_); break;
    // No RAM lies beneath here in Ultimax: writes go to the cartridge too.
    case Top::UltimaxRomH: cpuSlots_[CpuRomE000].set(&extRomHighUltimax_, &extRomHighUltimax_); break;
    }
    trace.TraceInfo(ModuleComputer, "%s", m.text);
    lastMemoryConfiguration_ = mode;
}
