// CRT: a cartridge image for the C64's expansion port. The file is a header (the
// hardware type, the EXROM and GAME levels, the name) followed by CHIP packets that
// hold the ROM or RAM banks; all numbers are big-endian.
//
//   header  0 "C64 CARTRIDGE   "  16 header length  20 version major, minor
//           22 hardware type  24 EXROM (0 = active low)  25 GAME  32 name (32)
//   CHIP    0 "CHIP"  4 packet length (header included)  8 chip type (1 RAM)
//           10 bank  12 load address  14 image size  16 image
//
// Loading plugs the cartridge in: every CHIP packet becomes an ExpansionMemory bank,
// the first banks go into the C64's cartridge windows ("ExtROM Low" $8000, "ExtROM
// High" $A000, "ExtROM High Ultimax" $E000), the bank-switching register of the
// hardware type goes into IO1 or IO2, EXROM/GAME go to the PLA and the C64 gets a
// soft reset. The file is checked completely before anything is changed: a
// malformed file is refused (getError says why) and the machine stays as it was.
//
// Hardware types with their own bank switching:
//   4 Simons' BASIC   write $DE00: GAME active (16K); read $DE00: GAME released (8K)
//   5 Ocean type 1    write $DE00: bank = value & $3F
//   8 Super Games     write $DF00: bank = value & 3
//   15 C64 Game System write $DE00+n: bank n & $3F (the address selects)
//   18 Zaxxon         reads of $8000-$8FFF / $9000-$9FFF select the $A000 bank 0 / 1
//   19 Magic Desk     write $DE00: bank = value & $7F; bit 7 releases EXROM and GAME
//   1, 9, 36 (freezers), 32 EasyFlash (flash chips written through their commands),
//   53 Pagefox: a control register maps windows and lines as a whole (CRT_Registers.cpp)
// Every other type is mapped like a normal cartridge (type 0).
//
// The C64's RESET line (soft and hard reset) reaches a cartridge with a register:
// registers to 0, bank 0 in each window, the lines as the header gives them, so the
// cartridge starts as it did when plugged in. Its ROM, flash and RAM keep their bytes.
// While plugged in, the cartridge is the port's holder of EXROM/GAME: switching the
// C64 off and on (a hard reset) finds the lines held, so the Kernal starts it again.
//
// NOT MODELLED
// - Cartridge RAM other than as a writeable bank, and the extra controls of the
//   types above (Magic Desk making the lines active again with bit 7 clear; Ocean's
//   RAM), as well as the fast-load and EPROM-board types, which behave like type 0.
// - An EasyFlash's flash is not written back into the file.
// - Chips that fit no window of their type (any size or load address other than
//   those the windows take) are not mapped: the file is refused, naming the CHIP.
//   (A 4 KB chip fits: it answers in both halves of its 8 KB window, or shares the
//   window with a second 4 KB chip of its bank.) A cartridge with no bank in a
//   window and no register is not seen as plugged in: a later cartridge does not
//   take it out first, and destroying its image leaves the lines as it set them (a
//   hard reset releases them).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/IDeviceCallback.h"
#include "core/INativeMemoryReadCallback.h"
#include "core/INativeMemoryWriteCallback.h"
#include "drive/Am29F040.h"
#include "drive/CRTBankSwitchingDevice.h"
#include "drive/ExpansionMemory.h"
#include "drive/ICartridgePort.h"
#include "drive/IDisc.h"

class SystemTrace;

class CRT final : public IDisc,
                  public IDeviceCallback,
                  public INativeMemoryReadCallback,
                  public INativeMemoryWriteCallback {
public:
    // The C64's trace module of cartridge lines.
    static constexpr int32_t TraceModuleCartridge = 14;
    static constexpr size_t HeaderSize = 64;
    static constexpr size_t ChipHeaderSize = 16;
    static constexpr uint16_t ChipTypeRAM = 1;
    static constexpr int32_t AnyAddress = 0x10000;
    static constexpr int32_t LinesBoth = 3;  // EXROM (bit 0) and GAME (bit 1)

    enum HardwareType : uint16_t {
        Normal = 0,
        ActionReplay = 1,
        SimonsBasic = 4,
        Ocean1 = 5,
        SuperGames = 8,
        AtomicPower = 9,
        GameSystem = 15,
        Zaxxon = 18,
        MagicDesk = 19,
        EasyFlash = 32,
        RetroReplay = 36,
        Pagefox = 53,
    };
    // Retro Replay's hardware subtype (header byte 26) for the Nordic Replay.
    static constexpr uint8_t SubtypeNordicReplay = 1;

    // `port` is the C64 the cartridge is plugged into (not owned, may be null: then
    // the image cannot be loaded).
    CRT(std::string path, std::vector<uint8_t> bytes, ICartridgePort* port);
    // The same over a port the image owns (the C64 seen through CRTComputerPort).
    CRT(std::string path, std::vector<uint8_t> bytes, std::unique_ptr<ICartridgePort> port);
    // Takes the cartridge out when it is still the one plugged in. The banks and
    // registers die with the image, so the image has to live as long as the
    // cartridge is to stay in the port.
    ~CRT() override;
    CRT(const CRT&) = delete;
    CRT& operator=(const CRT&) = delete;

    // "Normal cartridge" ... "Rex EP256"; "Unknown" above 27.
    static const char* TypeName(uint32_t type);
    // The cartridge whose banks or registers the port holds, or null.
    static CRT* PluggedInto(ICartridgePort& port);

    // IDisc
    void open() override;
    // The file path once, then an empty name.
    std::string getNextEntryName() override;
    // Plugs the cartridge in (the memory gives the trace context). Always answers
    // {0, 0, not loaded}: nothing is loaded into memory; isInserted tells whether
    // the cartridge went in.
    MediaLoadResult load(int32_t entry, INativeMemory& memory) override;
    bool isValid() const override { return !bytes_.empty(); }

    // The register of a bank-switching device was written (pin = offset).
    void onOutputChanged(NativeDevice* device, const char* name, int32_t pin, uint32_t value,
                         uint32_t mask) override;
    // Pin 26, kind 0: value := GAME * 2 + EXROM, the line mask ORed into mask.
    bool onReadInput(NativeDevice* device, int32_t pin, int32_t kind, uint32_t& value, uint32_t& mask) override;
    // A watched location was read (Simons' BASIC $DE00, Zaxxon $8000-$9FFF).
    void onRead(NativeMemory* memory, int32_t address, int32_t value) override;
    void onReadWord(NativeMemory*, int32_t, int32_t) override {}
    // A write reached a bank: an EasyFlash's flash chip takes it as a command cycle
    // when the lines select the chip for writes (Ultimax mode).
    void onWrite(NativeMemory* memory, int32_t address, int32_t value) override;
    // A read of an I/O area whose register device lets the cartridge answer (the
    // freezers' ROM/RAM window and status, EasyFlash's RAM); `live` is false for a
    // debugger's look, which changes nothing.
    int32_t readIO(int32_t address, bool live);

    // Maps the first bank in file order with that number and load address (any load
    // address with AnyAddress) into the window it fits. False when there is no such
    // bank or it is the bank selected last.
    bool selectBank(int32_t bankNumber, int32_t address);
    // Points the window(s) that fit the bank's load address and size at it.
    void mapBank(ExpansionMemory& bank);
    // Takes the cartridge out: lines released, windows emptied, registers unplugged.
    void eject();
    // The C64's RESET line: back to the state the cartridge was plugged in with (see
    // above); nothing when it is not the cartridge in the port.
    void resetLine();

    // The last load plugged the cartridge in (it may have been taken out since).
    bool isInserted() const { return inserted_; }
    const std::string& getError() const { return error_; }
    uint16_t getHardwareType() const { return hardwareType_; }
    bool getExrom() const { return exrom_; }
    bool getGame() const { return game_; }
    int32_t getLineMask() const { return lineMask_; }
    const std::string& getName() const { return name_; }
    const std::vector<std::unique_ptr<ExpansionMemory>>& getBanks() const { return banks_; }
    // The register in IO1 (slot 1) or IO2 (slot 2), or null.
    CRTBankSwitchingDevice* getIODevice(int32_t slot) const
    {
        return slot == 1 ? io1_.get() : slot == 2 ? io2_.get() : nullptr;
    }
    const ExpansionMemory* getSelectedBank() const { return selectedBank_; }
    // The cartridge's own RAM (not in the file): the freezers' 8 or 32 KB, Pagefox's
    // 32 KB, EasyFlash's 256 bytes at $DF00, in banks of the size they switch in.
    const std::vector<std::unique_ptr<ExpansionMemory>>& getRamBanks() const { return ramBanks_; }
    // The control register of the types that have one ($DE00 of the freezers,
    // $DE02 of EasyFlash, $DE80 of Pagefox), and Retro Replay's $DE01.
    uint8_t getControl() const { return control_; }
    uint8_t getExtendedControl() const { return extended_; }
    // EasyFlash's flash chips: 0 ROML, 1 ROMH; null for other types.
    Am29F040* getFlash(int32_t chip) const { return chip == 0 || chip == 1 ? flash_[chip].get() : nullptr; }

private:
    uint32_t lineValue() const { return (game_ ? 2u : 0u) | (exrom_ ? 1u : 0u); }
    void tellLines(uint32_t value, uint32_t mask);
    void setUpBankSwitching();
    // Registers, windows, decoding and lines as after plugging in or a reset.
    void enterResetState();
    void unhookDevices();
    // The types below map their windows and lines from their registers as a whole.
    bool mapsByRegisters() const;
    void createRam();
    // EasyFlash: every bank of both chips exists (those the file leaves out erased),
    // and the chips see the writes to them.
    void fillFlash();
    void attachFlash();
    void applyRegisters();
    void writeRegisters(const CRTBankSwitchingDevice* device, int32_t offset, uint32_t value);
    bool nordicRamAtA000() const;
    // The CartridgeDecoding flags of a freezer's register state.
    uint32_t freezerDecoding() const;
    ExpansionMemory* bankAt(int32_t number, int32_t address) const;
    ExpansionMemory* ramBank(int32_t number) const;
    ExpansionMemory* viewAt(ExpansionMemory* bank, int32_t address) const;
    // The freezers' ROM or RAM bank seen in the I/O window (its cells $1E00-$1FFF),
    // or null.
    ExpansionMemory* freezerIOBank() const;
    void setWindows(ExpansionMemory* low, ExpansionMemory* high, ExpansionMemory* ultimax);
    void setLines(bool exrom, bool game);

    uint32_t entryCounter_ = 0;
    SystemTrace* trace_ = nullptr;
    std::string path_;
    std::vector<uint8_t> bytes_;
    uint8_t versionMajor_ = 0;
    uint8_t versionMinor_ = 0;
    uint16_t hardwareType_ = Normal;
    bool exrom_ = true;  // true = line high (released)
    bool game_ = true;
    bool headerExrom_ = true;  // the lines the file gives, driven after a reset
    bool headerGame_ = true;
    int32_t lineMask_ = LinesBoth;
    std::string name_;
    std::unique_ptr<ICartridgePort> ownedPort_;
    ICartridgePort* port_ = nullptr;  // ownedPort_ or the caller's
    std::vector<std::unique_ptr<ExpansionMemory>> banks_;
    std::unique_ptr<CRTBankSwitchingDevice> io1_;
    std::unique_ptr<CRTBankSwitchingDevice> io2_;
    ExpansionMemory* selectedBank_ = nullptr;  // not owned
    uint8_t subtype_ = 0;
    uint8_t control_ = 0;
    uint8_t extended_ = 0;
    bool extendedWritten_ = false;  // Retro Replay's write-once bits of $DE01 are set
    bool disabled_ = false;         // switched off by its register until a reset
    bool locked_ = false;           // Super Games: the register is write-protected
    uint8_t bankRegister_ = 0;      // EasyFlash's $DE00
    std::vector<std::unique_ptr<ExpansionMemory>> ramBanks_;
    std::vector<std::unique_ptr<ExpansionMemory>> views_;  // banks seen at a second address
    std::unique_ptr<Am29F040> flash_[2];
    bool inserted_ = false;
    std::string error_;
};
