// Computer: the Commodore 64. It owns every memory and chip of the machine, the five
// address decoders through which they are reached, the bank slots that the PLA
// reassigns, and the wiring between the chips.
//
// Memory map (CPU bus; the PLA mode picks what $8000-$FFFF shows, see
// Computer_Banking.cpp):
//   $0000-$0001 6510 port      $A000-$BFFF BASIC ROM / RAM / cartridge ROMH
//   $0002-$7FFF RAM            $C000-$CFFF RAM
//   $8000-$9FFF RAM / ROML     $D000-$DFFF I/O / character ROM / RAM
//                              $E000-$FFFF Kernal ROM / RAM / cartridge ROMH
//   I/O: $D000 VIC-II, $D400 SID, $D800 colour RAM, $DC00 CIA1, $DD00 CIA2,
//        $DE00 IO1, $DF00 IO2 (expansion port slots).
//
// Wires (Computer.cpp, onOutputChanged/onReadInput and the interrupt lines):
//   CIA1 IRQ -> 6510 IRQ; CIA2 IRQ -> 6510 NMI; VIC-II and expansion IRQ -> 6510 IRQ.
//   VIC-II BA and expansion DMA -> 6510 RDY.
//   CIA1 PA0-7 / PB0-7 <-> keyboard columns / rows; joystick 2 on PA0-4, joystick 1
//   on PB0-4.
//   CIA2 PA0-1 (inverted) -> VIC-II bank; PA3-5 -> IEC ATN, CLOCK, DATA out;
//   PA6-7 <- IEC CLOCK, DATA in; PA2 -> user port serial pin.
//
//   RESTORE key -> 6510 NMI (source bit IdKeyboard, "Restore"), taken over from the
//   host's thread at the start of a cycle (setRestoreKey).
//
// RAM powers up in blocks of 64 bytes of $FF and $00, with a few bytes of every page
// that did not settle: among them one in the first ten bytes of each page, so that no
// page starts with ten equal bytes (as a real machine's never all do).
//
// NOT MODELLED: the datasette, the user port beyond PA2.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/BankSlot.h"
#include "core/BlankMemory.h"
#include "core/IDeviceCallback.h"
#include "core/IInterruptLines.h"
#include "core/INativeMemoryWriteCallback.h"
#include "core/MOS6502.h"
#include "core/NativeDataBus.h"
#include "core/NativeMemory.h"
#include "core/NativeRedirectMemory.h"
#include "machine/UltimaxVicView.h"
#include "machine/CartridgeDecoding.h"
#include "machine/OpenBusView.h"
#include "machine/PortWriteView.h"
#include "machine/WiredReadView.h"
#include "core/RunStatus.h"
#include "core/SystemBase.h"
#include "machine/CPUIOPort.h"
#include "machine/ISerialBusPort.h"
#include "machine/JoystickPort.h"
#include "machine/Keyboard.h"
#include "machine/MOS6526New.h"
#include "machine/NativeDeviceIO.h"
#include "machine/MidiSID.h"
#include "machine/SID6581.h"
#include "machine/VIC2.h"

class PlaybackRecorder;

class Computer final : public SystemBase,
                       public INativeMemoryWriteCallback,
                       public IDeviceCallback,
                       public IInterruptLines {
public:

    // Trace modules of the C64.
    enum Module : int32_t {
        ModuleGlobal = 0, ModuleCPU, ModuleMemory, ModuleVIC, ModuleCIA, ModuleASM, ModuleKeyboard,
        ModuleComputer, ModuleInterface, ModuleSID, ModuleSerial, ModuleSprite, ModuleMidiSID, ModuleMidiExt,
        ModuleCartridge, ModuleCount
    };

    // Device ids, also the interrupt-source bits.
    static constexpr int32_t IdCIA1 = 1, IdCIA2 = 2, IdIO1 = 4, IdIO2 = 8, IdSID = 16, IdVIC = 32;
    static constexpr int32_t IdKeyboard = 64, IdJoystick1 = 128, IdJoystick2 = 256, IdSerialBus = 512;

    static constexpr int32_t KernalSize = 8192, BasicSize = 8192, CharSize = 4096;
    static constexpr uint32_t ScreenPictureInterval = 1000000;
    static constexpr int32_t NoMemoryConfiguration = 128;  // no mode has it: the next update remaps
    static constexpr int32_t TypingLimit = 252;            // queue entries before a character is dropped
    // Attention bits of this machine's inputs from other threads.
    static constexpr uint32_t AttentionRestore = AttentionFirstFree, AttentionMidi = AttentionFirstFree << 1;

    // Images shorter than their ROM fill only its first bytes (the rest reads 0); a
    // null image leaves the ROM zero.
    Computer(const uint8_t* kernal, size_t kernalSize, const uint8_t* charRom, size_t charRomSize,
             const uint8_t* basic, size_t basicSize, const std::string& logFolder, PlaybackRecorder* recorder);
    ~Computer() override;

    // ---- SystemBase
    void clock(uint64_t cycle) override;
    uint64_t clockBatch(uint64_t cycle, uint64_t count, CycleBatch& batch) override;
    void reset(bool hard) override;
    void saveState() override;
    void saveTrackState(bool) override {}
    bool restoreState() override;
    bool restoreTrackState(uint64_t) override { return true; }
    void addInfoCallback(IInfoCallback* listener) override;
    void removeInfoCallback(IInfoCallback* listener) override;
    void setSpeed(double speed) override { sid_.setSpeedFactor(speed); }
    const char* getName() const override { return "C64"; }
    NativeDataBus* getDataBus() override { return &cpuBus_; }
    MOS6502* getCPU() override { return &cpu_; }
    // A map with a memory block that does not fit its memory is refused whole.
    bool loadConfiguration(ConfigurationMap& map) override;
    void saveConfiguration(ConfigurationMap& map) override;
    // Whether every memory block of a saved map ("RAM", "Color", "IO1", "IO2" and a
    // slot's "IODevice" of the plugged device's type) fits its memory's fixed range;
    // else `block` names the first that does not ("IO1 > IODevice") and `why` says how.
    bool memoryBlocksFit(const ConfigurationMap& map, std::string* block, std::string* why) const;

    // ---- Wires
    void onWrite(NativeMemory* memory, int32_t address, int32_t value) override;
    void onOutputChanged(NativeDevice* device, const char* name, int32_t pin, uint32_t value,
                         uint32_t mask) override;
    bool onReadInput(NativeDevice* device, int32_t pin, int32_t kind, uint32_t& value, uint32_t& mask) override;
    void setIRQ(uint32_t sourceMask, const char* name) override;
    void clearIRQ(uint32_t sourceMask, const char* name) override;
    void setNMI(uint32_t sourceMask, const char* name) override;
    void clearNMI(uint32_t sourceMask, const char* name) override;

    // The PLA: maps ROMs, I/O, character ROM and cartridge windows for the mode given
    // by the port's $0001 cell and EXROM/GAME (Computer_Banking.cpp).
    void updateMemoryConfiguration();
    int32_t getMemoryConfiguration() const { return lastMemoryConfiguration_; }
    // CartridgeDecoding flags of the cartridge plugged in; remaps at once.
    void setCartridgeDecoding(uint32_t decoding);
    // The cartridge plugged into the expansion port, which holds EXROM/GAME (its
    // onReadInput answers pin 26); null: an empty port. Not owned. A hard reset
    // releases only the lines it does not hold, as switching off and on does.
    void setLineHolder(IDeviceCallback* cartridge) { lineHolder_ = cartridge; }
    IDeviceCallback* getLineHolder() const { return lineHolder_; }
    bool isUltimax() const { return ultimaxActive_; }

    // PAL (false) or NTSC timing of the chips and the Kernal's flag at $02A6. Other
    // threads call it with the clock paused.
    void setNTSC(bool ntsc);
    bool isNTSC() const { return isNTSC_; }

    // The IEC bus; null disconnects it (the lines then float high). Not owned.
    void setSerialBus(ISerialBusPort* bus);
    ISerialBusPort* getSerialBus() const { return serialBus_; }
    // Where a test program's result written to $D7FF goes (default: the process word).
    void setRunStatus(RunStatusWord* word) { sid_.setRunStatusWord(word); }

    // ---- Services (Computer_Services.cpp)
    // Any thread: joystick ports 1 and 2; other port numbers are ignored (read 0).
    void setJoystick(int32_t port, uint32_t bits);
    void releaseJoystick(int32_t port, uint32_t bits);
    uint32_t getJoystick(int32_t port) const;
    // Any thread: the RESTORE key goes down or up. The next cycle asserts or releases
    // the NMI line; a press that is over before that cycle still holds the line for
    // one cycle, so that even a tap while the clock is paused is seen.
    void setRestoreKey(bool down);
    // Any thread: types the text through the keyboard's queue (see the typing table).
    void typeText(const char* text);
    // The events a text types, at most TypingLimit + 3 (exposed for tests).
    static std::vector<uint32_t> typingEvents(const char* text);
    // Saves the BASIC program ($2B/$2C to $2D/$2E) as a PRG file; 0 or an errno value.
    // The old file is kept when anything fails.
    int32_t saveBasicProgram(const std::filesystem::path& path);
    int32_t readSIDRegister(int32_t n) { return sid_.peek(0xD400 + n); }
    void setSIDEnvelope(int32_t voice, int32_t attack, int32_t decay, int32_t sustain, int32_t release);

    // ---- Parts
    VIC2* getVIC() { return &vic_; }
    MidiSID& getMidiSID() { return midiSid_; }
    SID6581* getSID() { return &sid_; }
    MOS6526New& getCIA1() { return cia1_; }
    MOS6526New& getCIA2() { return cia2_; }
    Keyboard& getKeyboard() { return keyboard_; }
    JoystickPort& getJoystickPort(int32_t port) { return port == 1 ? joystick1_ : joystick2_; }
    NativeDeviceIO& getIO1() { return io1_; }
    NativeDeviceIO& getIO2() { return io2_; }
    NativeMemory& getRAM() { return ram_; }
    NativeMemory& getColorRAM() { return color_; }
    CPUIOPort& getCPUPort() { return cpuPort_; }
    NativeDataBus& getVICBus() { return vicBus_; }
    NativeDataBus& getIOBus() { return ioBus_; }
    NativeDataBus& getROMBus() { return romBus_; }
    NativeDataBus& getCartridgeBus() { return cartBus_; }
    NativeRedirectMemory& getExtROMLow() { return extRomLow_; }
    NativeRedirectMemory& getExtROMHigh() { return extRomHigh_; }
    NativeRedirectMemory& getExtROMHighUltimax() { return extRomHighUltimax_; }
    BlankMemory& getBlank() { return blank_; }
    OpenBusView& getOpenBus() { return openBus_; }
    const uint32_t* getCharPixels() const { return charPixels_.data(); }
    uint64_t getCycle() const { return cycle_; }
    bool isVicDMA() const { return dmaVic_; }
    bool isIoDMA() const { return dmaIo_; }
    bool getExrom() const { return exrom_; }
    bool getGame() const { return game_; }

private:
    // CPU bus slots, in address order.
    enum CpuSlot : int32_t {
        CpuPortSlot, CpuLowRam, CpuRam1000, CpuRam8000, CpuRomA000, CpuRamC000, CpuVIC, CpuSID, CpuColor,
        CpuCIA1, CpuCIA2, CpuIO1, CpuIO2, CpuRomE000, CpuSlotCount
    };
    // VIC bus slots, in address order.
    enum VicSlot : int32_t {
        Vic0000, Vic1000, Vic2000, Vic3000, Vic4000, Vic7000, Vic8000, Vic9000, VicA000, VicB000, VicC000, VicD000,
        VicF000, VicSlotCount
    };

    static bool setUpTrace(SystemTrace& trace);
    void buildDecoders();
    // RAM at power-on: the 64-byte blocks of $FF and $00 with their random bytes
    // (NativeMemory's pattern), and one bit in the first ten bytes of every page that
    // did not settle to its block's value.
    void powerOnRam();
    void setUltimaxSlots(bool on);
    // The port's DMA line also pulls the processor's AEC low at once, so a write cycle
    // it runs meanwhile is lost; the VIC-II's BA leaves writes on the bus.
    void setReady()
    {
        cpu_.Ready = !dmaIo_ && !dmaVic_;
        cpu_.BusReleased = dmaIo_;
    }
    void vicBankFrom(uint32_t value, uint32_t mask);
    // Port inputs: the lines CIA1's port pulls low, CIA2 PA0-1 as the VIC-II sees them
    // (the bank inverted) and PA3-7 from the serial bus.
    uint8_t cia1Pulls(int32_t port) const;
    uint8_t vicBankLevels() const { return static_cast<uint8_t>(~vic_.registers().VICBankIndex & 3); }
    uint8_t iecLevels() const;
    static uint8_t cia1PortInput(void* owner, int32_t port, uint8_t driven);
    static uint8_t cia2PortInput(void* owner, int32_t port, uint8_t driven);
    void cia2PortA(uint32_t value, uint32_t mask);
    void catchUpBeside() const;
    // After a load or restore: the wires CIA2 port A drives follow its registers.
    void followRestoredChips();
    [[gnu::cold]] void recordScreen(uint64_t cycle);
    // One cycle: clock and clockBatch share it inlined. Stepped: every input is read.
    // In a batch the recorder is idle; its first cycle reads the conditions and the
    // attention word, the others keep what it found (any change ends the batch):
    // BatchRestWatched while it found conditions, BatchRest otherwise.
    enum class CycleKind { Stepped, BatchFirst, BatchRest, BatchRestWatched };
    template <CycleKind Kind>
    [[gnu::always_inline]] inline void clockCycle(uint64_t cycle);
    // Returns whether the batch's other cycles feed the cycle condition.
    [[gnu::noinline]] bool clockBatchFirst(uint64_t cycle);
    [[gnu::cold]] void checkCycleCondition(uint64_t cycle);
    void setPortInside(int32_t address, int32_t value);
    void ioSlotsWrite(int32_t address, int32_t value);
    // The inputs other threads left for this cycle (reset request, RESTORE, MIDI).
    [[gnu::cold]] void takeAttention();
    // The keyboard, joystick ports and I/O slots, in wiring order.
    void clockPortDevices(uint64_t cycle);
    void applyRestoreKey(uint32_t key);

    // Registers the trace modules and the ROM routine comments before any part exists.
    bool traceReady_;

    // ---- Machine state
    std::vector<uint32_t> charPixels_;  // 8 pixels per character ROM byte, MSB first
    bool debug_ = false;                // the trace context has conditions
    uint64_t cycle_ = 0;
    bool isNTSC_ = false;
    bool dmaVic_ = false;  // BA: the VIC-II holds the bus
    bool dmaIo_ = false;   // an expansion device does DMA
    bool serialPin_ = true;
    bool exrom_ = true;  // cartridge lines, true = released (high)
    bool game_ = true;
    bool ultimaxActive_ = false;
    uint32_t cartridgeDecoding_ = 0;  // CartridgeDecoding flags
    int32_t lastMemoryConfiguration_ = 0;
    uint32_t cpuLines_ = 0;  // CIA2 PA3-5 as last driven onto the IEC bus
    // The RESTORE key: bit 0 down, bits 1-31 count presses (written by any thread);
    // the word the emulation thread acted on last and whether it holds the NMI line.
    std::atomic<uint32_t> restoreKey_{0};
    uint32_t restoreSeen_ = 0;
    bool restoreLine_ = false;
    // Port devices with work beyond the recorder's: the keyboard typing, the I/O slots
    // holding a device.
    static constexpr uint32_t DemandTyping = 1, DemandIO1 = 2, DemandIO2 = 4;
    ClockDemand portDemand_;

    // ---- Memories, chips and decoders, in the order they are built
    NativeRedirectMemory extRomLow_;
    NativeRedirectMemory extRomHigh_;
    NativeRedirectMemory extRomHighUltimax_;
    NativeDataBus cpuBus_;
    NativeDataBus vicBus_;
    NativeDataBus ioBus_;
    NativeDataBus romBus_;
    NativeDataBus cartBus_;
    BlankMemory blank_;
    CPUIOPort cpuPort_;
    NativeMemory ram_;
    UltimaxVicView ultimaxVicView_{extRomHighUltimax_, ram_};
    WiredReadView ramAndRomLow_{ram_, extRomLow_};
    NativeMemory kernal_;
    NativeDeviceIO io1_;
    NativeDeviceIO io2_;
    MOS6526New cia1_;
    MOS6526New cia2_;
    NativeMemory color_;
    NativeMemory colorAlias_;
    SID6581 sid_;
    VIC2 vic_;
    OpenBusView openBus_{vic_, vicBus_};
    PortWriteView portWrite_{cpuPort_, ram_, openBus_};
    NativeMemory char_;
    NativeMemory char1000_;
    NativeMemory char9000_;
    NativeMemory basic_;
    Keyboard keyboard_;
    JoystickPort joystick1_;
    JoystickPort joystick2_;
    ISerialBusPort* serialBus_ = nullptr;
    IDeviceCallback* lineHolder_ = nullptr;  // the cartridge in the expansion port, not owned

    std::array<BankSlot, CpuSlotCount> cpuSlots_;
    std::array<BankSlot, VicSlotCount> vicSlots_;
    std::array<BankSlot, 7> ioSlots_;
    std::array<BankSlot, 3> romSlots_;
    std::array<BankSlot, 3> cartSlots_;

    MOS6502 cpu_;
    MidiSID midiSid_;
};
