// A stand-in for the C64's expansion port, for the cartridge tests: the three
// cartridge windows, IO1 and IO2, RAM, the processor port, and a CPU bus that reads
// the windows at $8000, $A000 and $E000 the way the PLA does with both lines
// active (Ultimax's $E000 window included). It records the EXROM/GAME reports and
// the resets.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "TraceLines.h"
#include "core/BankSlot.h"
#include "core/IDeviceCallback.h"
#include "core/NativeDataBus.h"
#include "core/NativeDevice.h"
#include "core/NativeMemory.h"
#include "core/NativeRedirectMemory.h"
#include "drive/CRT.h"
#include "drive/ICartridgePort.h"

namespace zarn::test {

// A CRT file built in memory.
struct CartridgeFile {
    // One CHIP packet. The defaults describe an 8 KB ROM image for $8000, so a test sets only what
    // differs. The 16-bit size caps an image at 65535 bytes.
    struct Chip {
        uint16_t chipType = 0;
        uint16_t bank = 0;
        uint16_t loadAddress = 0x8000;
        uint16_t size = 0x2000;
        uint8_t fill = 0;  // byte i of the image is (fill + i / 256) & $FF, so each page differs
    };

    uint16_t type = 0;
    uint8_t exrom = 0;  // 0 = active (low)
    uint8_t game = 1;
    uint8_t subtype = 0;
    std::string name = "TEST CART";
    std::vector<Chip> chips;

    // With fill $10, index $0234 is in page 2 and gives $12. The sum wraps at 256. An 8 KB chip
    // spans 32 values, so banks whose fills are less than 32 apart share some page values.
    static uint8_t imageByte(const Chip& chip, uint32_t index) { return static_cast<uint8_t>(chip.fill + index / 256); }

    // Builds a 64-byte header, then appends a 16-byte packet header and image for each chip in
    // vector order. Numbers are stored high byte first.
    std::vector<uint8_t> bytes() const
    {
        // Zero filling up front leaves the unused header bytes and the tail of a short name at 0.
        std::vector<uint8_t> out(64, 0);
        const char signature[] = "C64 CARTRIDGE   ";
        std::copy(signature, signature + 16, out.begin());
        putBE32(out, 16, 64);
        out[20] = 1;
        out[21] = 0;
        out[22] = static_cast<uint8_t>(type >> 8);
        out[23] = static_cast<uint8_t>(type);
        out[24] = exrom;
        out[25] = game;
        out[26] = subtype;
        // A name over 32 characters is cut, so it can't run into the first packet at offset 64.
        std::copy(name.begin(), name.begin() + std::min<size_t>(name.size(), 32), out.begin() + 32);
        for (const Chip& chip : chips) {
            // Taken before the resize, so it is the packet's start; the offsets below count from
            // it.
            const size_t at = out.size();
            out.resize(at + 16 + chip.size);
            std::copy(ChipTag, ChipTag + 4, out.begin() + static_cast<ptrdiff_t>(at));
            // The packet length includes its own 16 header bytes: a $2000 image is stored as
            // $2010.
            putBE32(out, at + 4, 16u + chip.size);
            putBE16(out, at + 8, chip.chipType);
            putBE16(out, at + 10, chip.bank);
            putBE16(out, at + 12, chip.loadAddress);
            putBE16(out, at + 14, chip.size);
            for (uint32_t i = 0; i < chip.size; ++i)
                out[at + 16 + i] = imageByte(chip, i);
        }
        return out;
    }

    // The four bytes at the offset must already exist, as nothing here grows the vector. $2010
    // becomes 00 00 20 10.
    static void putBE32(std::vector<uint8_t>& out, size_t at, uint32_t v)
    {
        out[at] = static_cast<uint8_t>(v >> 24);
        out[at + 1] = static_cast<uint8_t>(v >> 16);
        out[at + 2] = static_cast<uint8_t>(v >> 8);
        out[at + 3] = static_cast<uint8_t>(v);
    }
    static void putBE16(std::vector<uint8_t>& out, size_t at, uint16_t v)
    {
        out[at] = static_cast<uint8_t>(v >> 8);
        out[at + 1] = static_cast<uint8_t>(v);
    }
    static constexpr char ChipTag[] = "CHIP";
};

class FakeCartridgePort final : public ICartridgePort, public IDeviceCallback {
public:
    struct LineReport {
        uint32_t value;
        uint32_t mask;
    };

    FakeCartridgePort()
        : trace(CRT::TraceModuleCartridge, "CARTRIDGE", TraceLevel::Debug),
          ram(true, "RAM", 0, 0xFFFF, nullptr, 0, &trace.trace),
          cpuPort(true, "CPU-IO", 0, 1, initialPort, 2, &trace.trace),
          windows{NativeRedirectMemory("ExtROM Low", &trace.trace), NativeRedirectMemory("ExtROM High", &trace.trace),
                  NativeRedirectMemory("ExtROM High Ultimax", &trace.trace)},
          bus(&trace.trace)
    {
        // The counter is wider than 16 bits because a uint16_t would wrap after $FFFF and the loop
        // would never end.
        for (int32_t i = 0; i <= 0xFFFF; ++i)
            ram.getCells()[i] = 0;
        ramSlot.set(&ram, &ram);
        lowSlot.set(&windows[0], &ram);
        highSlot.set(&windows[1], &ram);
        ultimaxSlot.set(&windows[2], &ram);
        // RAM covers the whole address space first; the narrower ranges that follow then replace
        // parts of it, so this call must stay ahead of them.
        bus.map(0x0000, 0xFFFF, &ramSlot);
        bus.map(0x8000, 0x9FFF, &lowSlot);
        bus.map(0xA000, 0xBFFF, &highSlot);
        bus.map(0xE000, 0xFFFF, &ultimaxSlot);
        bus.map(0xDE00, 0xDEFF, &ioSlots[0]);
        bus.map(0xDF00, 0xDFFF, &ioSlots[1]);
    }

    // ICartridgePort
    NativeRedirectMemory& cartridgeWindow(Window window) override { return windows[static_cast<int32_t>(window)]; }
    // Slots count from 1: slot 1 is $DE00-$DEFF and slot 2 is $DF00-$DFFF. Other numbers index
    // outside the arrays. The pointer and the bus slot are updated together so that getIODevice
    // agrees with what is mapped.
    void setIODevice(int32_t slot, NativeDevice* device) override
    {
        io[slot - 1] = device;
        ioSlots[slot - 1].set(device, device);
    }
    NativeDevice* getIODevice(int32_t slot) override { return io[slot - 1]; }
    INativeMemory& processorPort() override { return cpuPort; }
    // The port is its own line listener, so changes sent here arrive in onOutputChanged.
    IDeviceCallback& expansionLines() override { return *this; }
    void setLineHolder(IDeviceCallback* cartridge) override { lineHolder = cartridge; }
    IDeviceCallback* getLineHolder() override { return lineHolder; }
    // The flags are only stored for a test to check; the bus mapping stays as the constructor made
    // it.
    void setDecoding(uint32_t flags) override { decoding = flags; }
    // Only counted: RAM, windows and I/O devices keep their state.
    void resetFromExpansionPort() override { ++resets; }
    uint64_t cycle() override { return now; }
    CRT* getCartridge() { return CRT::PluggedInto(*this); }

    // IDeviceCallback: the C64's side of pin 26.
    void onOutputChanged(NativeDevice* device, const char*, int32_t pin, uint32_t value, uint32_t mask) override
    {
        // Only reports without a sending device and for the expansion port pin are kept, in order
        // of arrival.
        if (!device && pin == PinExpansionPort)
            lines.push_back({value, mask});
    }
    bool onReadInput(NativeDevice*, int32_t, int32_t, uint32_t&, uint32_t&) override { return false; }

    const NativeMemory* target(Window window) { return cartridgeWindow(window).getTarget(); }
    // The bank number in a window, -1 when it is empty.
    int32_t bankIn(Window window)
    {
        // The cast also gives null for a target that is some other kind of memory, so -1 covers
        // that case too.
        auto* bank = dynamic_cast<const ExpansionMemory*>(target(window));
        return bank ? bank->getBankNumber() : -1;
    }

    static constexpr uint8_t initialPort[2] = {0x2F, 0x37};
    // Must stay ahead of the memories, windows and bus: members are built in declaration order,
    // and those take a pointer into it.
    TraceLines trace;
    NativeMemory ram;
    NativeMemory cpuPort;
    std::array<NativeRedirectMemory, 3> windows;
    NativeDataBus bus;
    BankSlot ramSlot, lowSlot, highSlot, ultimaxSlot;
    std::array<BankSlot, 2> ioSlots;
    std::array<NativeDevice*, 2> io{};
    std::vector<LineReport> lines;
    int resets = 0;
    // Nothing in the port advances this; a test sets it to move time on.
    uint64_t now = 0;  // the machine cycle the port reports
    uint32_t decoding = 0;
    IDeviceCallback* lineHolder = nullptr;
};

}  // namespace zarn::test
