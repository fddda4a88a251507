/*
 * Reads a C64 cartridge image, checks it and plugs it into an ICartridgePort. ParseCartridge turns
 * the bytes into a CartridgeLayout without touching the machine; load then takes out whatever
 * cartridge it finds in the port, builds the banks and registers, and ends with a reset from the
 * expansion port. While the cartridge is in, register writes arrive in onOutputChanged and watched
 * reads in onRead, and both change the window targets or the EXROM and GAME lines. selectedBank_
 * remembers the last bank mapped through selectBank, so it has to be cleared whenever the windows
 * are emptied or the banks destroyed.
 */
#include "drive/CRT.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "core/INativeMemory.h"
#include "core/NativeRedirectMemory.h"
#include "core/String.h"
#include "core/SystemTrace.h"

namespace {

constexpr char Signature[] = "C64 CARTRIDGE   ";
// Sixteen characters are compared, so the terminating 0 of the literal is not expected in the
// file.
constexpr size_t SignatureSize = 16;
constexpr char ChipSignature[] = "CHIP";
constexpr size_t NameSize = 32;
constexpr size_t NameOffset = 32;

// The index is the hardware type number of the file header, so the order is fixed and an entry can
// only be added at the end. Types past the table, such as EasyFlash (32), are traced as "Unknown"
// although they are handled.
constexpr const char* TypeNames[] = {
    "Normal cartridge",
    "Action Replay",
    "KCS Power Cartridge",
    "Final Cartridge III",
    "Simons Basic",
    "Ocean type 1",
    "Expert Cartridge",
    "Fun Play, Power Play",
    "Super Games",
    "Atomic Power",
    "Epyx Fastload",
    "Westermann Learning",
    "Rex Utility",
    "Final Cartridge I",
    "Magic Formel",
    "C64 Game System, System 3",
    "WarpSpeed",
    "Dinamic",
    "Zaxxon, Super Zaxxon",
    "Magic Desk, Domark, HES",
    "Super Snapshot 5",
    "Comal - 80",
    "Structured Basic",
    "Ross",
    "Dela EP64",
    "Dela EP7x8",
    "Dela EP256",
    "Rex EP256",
};

uint16_t GetBE16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t GetBE32(const uint8_t* p)
{
    // The first byte is widened before the shift: as a plain int, a byte of $80 or more shifted by
    // 24 would run into the sign bit.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The cartridge's address windows: ROML/ROMH at $8000-$BFFF and the Ultimax ROMH
// at $E000-$FFFF. A chip must lie within one of them.
bool InsideCartridgeWindows(uint32_t first, uint32_t count)
{
    // The sum is 32 bits wide, so a range running past $FFFF does not wrap: $E000 with $4000 cells
    // ends at $11FFF and is rejected. For a count of 0 this value is meaningless, which is why
    // that case tests the first address alone.
    const uint32_t last = first + count - 1;
    if (count == 0)
        return (first >= 0x8000 && first <= 0xBFFF) || (first >= 0xE000 && first <= 0xFFFF);
    return (first >= 0x8000 && last <= 0xBFFF) || (first >= 0xE000 && last <= 0xFFFF);
}

// One CHIP packet as read, together with the bank to be made from it. loadAddress and size stay as
// the file gives them, while bankStart and bankSize describe the window the bank fills: a 4 KB
// chip at $9000 has bankStart $8000 and bankSize $2000.
struct ChipPacket {
    uint16_t chipType = 0;
    uint16_t bank = 0;
    uint16_t loadAddress = 0;
    uint16_t size = 0;
    size_t image = 0;       // offset of the image in the file
    uint32_t bankSize = 0;  // cells of the bank made from it
    uint16_t bankStart = 0;
    // A 4 KB chip fills an 8 KB window: the cartridge does not decode A12, so the chip
    // answers in both halves. A second 4 KB chip of the same bank in the other half
    // takes that half over (joined then says its cells live in the earlier packet's
    // bank). NoImage: the half mirrors the other one.
    static constexpr size_t NoImage = SIZE_MAX;
    // File offsets of the images for the lower and upper 4 KB. Both stay NoImage for a chip that
    // did not go through PlaceSmallChip, and load uses that to tell the two kinds apart.
    size_t halves[2] = {NoImage, NoImage};
    bool joined = false;
};

constexpr uint16_t SmallChipSize = 0x1000;
constexpr uint16_t WindowSize = 0x2000;

// Puts a 4 KB chip into the 8 KB window around its load address, into a half left
// open by an earlier 4 KB chip of the same bank when there is one.
void PlaceSmallChip(std::vector<ChipPacket>& chips, ChipPacket& chip)
{
    // Rounds down to an 8 KB boundary: $9000 and $8000 both give $8000, so two such chips can meet
    // in one window.
    chip.bankStart = static_cast<uint16_t>(chip.loadAddress & ~(WindowSize - 1));
    chip.bankSize = WindowSize;
    // Bit 12 of the load address picks the half: $8000 gives 0, $9000 gives 1.
    const int half = (chip.loadAddress & SmallChipSize) != 0 ? 1 : 0;
    for (ChipPacket& earlier : chips) {
        // Joined packets are passed over because they make no bank of their own. A second chip at
        // the same address finds its half taken and becomes a separate bank; selectBank then keeps
        // finding the first one in file order.
        if (earlier.joined || earlier.size != SmallChipSize || earlier.bank != chip.bank ||
            earlier.bankStart != chip.bankStart || earlier.halves[half] != ChipPacket::NoImage)
            continue;
        earlier.halves[half] = chip.image;
        chip.joined = true;
        return;
    }
    chip.halves[half] = chip.image;
}

// What the cartridge's windows of this hardware type take, or null when a bank of
// `size` cells at `start` fits one of them: ROML is 8K at $8000, ROMH 8K at $A000
// (in Ultimax mode at $E000), and a 16K bank fills ROML and ROMH. The types that
// map by their registers take only the banks their registers switch in. A bank
// that no window takes would never be seen, and one of another size would be read
// beyond its cells.
const char* WindowsTake(uint16_t type, uint32_t start, uint32_t size)
{
    // An image of size 0 matches neither size, so an empty CHIP packet is refused by whichever
    // case applies.
    const bool size8K = size == WindowSize, size16K = size == 2u * WindowSize;
    switch (type) {
    case CRT::ActionReplay:
    case CRT::AtomicPower:
    case CRT::RetroReplay:
        return size8K && start == 0x8000 ? nullptr : "8K at $8000, or 4K in it";
    case CRT::EasyFlash:
        return size8K && (start == 0x8000 || start == 0xA000) ? nullptr : "8K at $8000 or $A000, or 4K in these";
    case CRT::Pagefox:
        return size16K && start == 0x8000 ? nullptr : "16K at $8000";
    default:
        if ((size8K && (start == 0x8000 || start == 0xA000 || start == 0xE000)) || (size16K && start == 0x8000))
            return nullptr;
        return "8K at $8000, $A000 or $E000, 16K at $8000, or 4K in one of these";
    }
}

struct CartridgeLayout {
    uint8_t versionMajor = 0;
    uint8_t versionMinor = 0;
    uint16_t hardwareType = 0;
    uint8_t subtype = 0;
    bool exrom = true;
    bool game = true;
    std::string name;
    std::vector<ChipPacket> chips;
};

// The name as printable text: the bytes up to the first 0, anything outside
// printable ASCII shown as '?' (the name goes into trace lines and memory names).
std::string CartridgeName(const uint8_t* bytes)
{
    // The field need not end with a 0, so the loop is also bounded by its 32 bytes.
    std::string name;
    for (size_t i = 0; i < NameSize && bytes[i] != 0; ++i)
        name.push_back(bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '?');
    return name;
}

// Reads and checks the whole file; false with the reason in `error`. Nothing of the
// machine is touched here, so a refused file changes nothing.
bool ParseCartridge(const std::vector<uint8_t>& file, CartridgeLayout& layout, std::string& error)
{
    const size_t length = file.size();
    // From here on the fixed 64 bytes exist, so the header fields below are read without further
    // length checks.
    if (length < CRT::HeaderSize) {
        error = FormatString("file of %zu bytes is too short for a cartridge header", length);
        return false;
    }
    if (std::memcmp(file.data(), Signature, SignatureSize) != 0) {
        error = "no \"C64 CARTRIDGE   \" signature";
        return false;
    }
    layout.versionMajor = file[20];
    layout.versionMinor = file[21];
    if (layout.versionMajor != 1 && layout.versionMinor != 0) {
        error = FormatString("version %u.%u is not supported", layout.versionMajor, layout.versionMinor);
        return false;
    }
    const uint32_t headerLength = GetBE32(&file[16]);
    if (headerLength > length) {
        error = FormatString("header length $%X runs past the end of the file ($%zX bytes)", headerLength, length);
        return false;
    }
    layout.hardwareType = GetBE16(&file[22]);
    layout.subtype = file[26];
    // Any value other than 0 counts as a high, released line.
    layout.exrom = file[24] != 0;
    layout.game = file[25] != 0;
    layout.name = CartridgeName(&file[NameOffset]);

    // The packets follow the 64-byte header; the walk ends where the header length
    // says the data ends, and never beyond the file.
    size_t offset = CRT::HeaderSize;
    // Bytes left for packets. A file of $2050 bytes with a header length of $40 leaves $2010: one
    // packet of a $10 byte header and an 8 KB image.
    size_t remaining = length - headerLength;
    // Bytes that do not start with "CHIP", or too few for a packet header, end the walk without an
    // error, so a file with no packets at all still parses.
    while (remaining >= CRT::ChipHeaderSize && offset + CRT::ChipHeaderSize <= length &&
           std::memcmp(&file[offset], ChipSignature, 4) == 0) {
        const uint8_t* p = &file[offset];
        const uint32_t packetLength = GetBE32(p + 4);
        ChipPacket chip;
        chip.chipType = GetBE16(p + 8);
        chip.bank = GetBE16(p + 10);
        chip.loadAddress = GetBE16(p + 12);
        chip.size = GetBE16(p + 14);
        chip.image = offset + CRT::ChipHeaderSize;
        chip.bankSize = chip.size;
        chip.bankStart = chip.loadAddress;
        // A length of 0 would leave offset where it is and the loop would never end.
        if (packetLength < CRT::ChipHeaderSize) {
            error = FormatString("CHIP packet at $%zX has the length $%X, below its own header", offset, packetLength);
            return false;
        }
        // Both limits are needed: the first keeps the subtraction from remaining below from
        // wrapping, the second keeps the packet inside the file. The loop condition already
        // ensures that offset does not exceed length.
        if (packetLength > remaining || packetLength > length - offset) {
            error = FormatString("CHIP packet at $%zX of $%X bytes runs past the end of the file", offset,
                                 packetLength);
            return false;
        }
        // Guarantees that load can copy chip.size bytes from chip.image without leaving the file.
        // A packet longer than its image is accepted, and the surplus is skipped with the packet.
        if (CRT::ChipHeaderSize + chip.size > packetLength) {
            error = FormatString("CHIP packet at $%zX holds an image of $%04X bytes in a packet of $%X bytes",
                                 offset, chip.size, packetLength);
            return false;
        }
        if (chip.size == SmallChipSize && (chip.loadAddress & (SmallChipSize - 1)) == 0 &&
            InsideCartridgeWindows(chip.loadAddress, chip.size))
            PlaceSmallChip(layout.chips, chip);
        else if (layout.hardwareType == CRT::Zaxxon && chip.loadAddress == 0x8000)
            chip.bankSize = 2u * chip.size;  // the chip answers at $8000 and again above it
        // Tests the bank that will be mapped, not the raw image, since the steps above may have
        // moved its start or enlarged it.
        if (!InsideCartridgeWindows(chip.bankStart, chip.bankSize)) {
            error = FormatString("CHIP packet at $%zX loads $%04X-$%04X, outside the cartridge windows", offset,
                                 chip.loadAddress, chip.loadAddress + chip.bankSize - 1);
            return false;
        }
        if (const char* takes = WindowsTake(layout.hardwareType, chip.bankStart, chip.bankSize)) {
            error = FormatString("CHIP packet at $%zX (bank %u) of size $%04X at $%04X fits no cartridge window "
                                 "(type %u takes %s)",
                                 offset, chip.bank, chip.size, chip.loadAddress, layout.hardwareType, takes);
            return false;
        }
        layout.chips.push_back(chip);
        offset += packetLength;
        remaining -= packetLength;
    }
    return true;
}

}  // namespace

CRT::CRT(std::string path, std::vector<uint8_t> bytes, ICartridgePort* port)
    : path_(std::move(path)), bytes_(std::move(bytes)), port_(port)
{
}

// ownedPort_ is declared before port_, so it is already filled when port_ takes its pointer. It is
// also declared before the banks and registers, so the port is destroyed after them.
CRT::CRT(std::string path, std::vector<uint8_t> bytes, std::unique_ptr<ICartridgePort> port)
    : path_(std::move(path)), bytes_(std::move(bytes)), ownedPort_(std::move(port)), port_(ownedPort_.get())
{
}

CRT::~CRT()
{
    // eject returns early when the cartridge is not inserted or no longer the one in the port, so
    // the registers are unhooked separately; otherwise the port could keep a pointer to a device
    // that dies with this object.
    eject();
    unhookDevices();
}

const char* CRT::TypeName(uint32_t type)
{
    return type < std::size(TypeNames) ? TypeNames[type] : "Unknown";
}

// Looks for a bank with a cartridge in the windows first, then for a register in IO1 or IO2. The
// second search finds a cartridge whose windows are empty at the moment. Foreign targets and
// devices, such as a RAM expansion unit, fail the casts and are passed over.
CRT* CRT::PluggedInto(ICartridgePort& port)
{
    for (int32_t w = 0; w < ICartridgePort::WindowCount; ++w) {
        NativeMemory* target = port.cartridgeWindow(static_cast<ICartridgePort::Window>(w)).getTarget();
        if (auto* bank = dynamic_cast<ExpansionMemory*>(target); bank && bank->getCartridge())
            return bank->getCartridge();
    }
    for (int32_t slot : {1, 2})
        if (auto* device = dynamic_cast<CRTBankSwitchingDevice*>(port.getIODevice(slot)))
            if (auto* cartridge = dynamic_cast<CRT*>(device->getDeviceCallback()))
                return cartridge;
    return nullptr;
}

void CRT::open()
{
    entryCounter_ = 0;
}

std::string CRT::getNextEntryName()
{
    // The counter makes the path appear once per open; after that the empty name ends the listing.
    if (entryCounter_ > 0)
        return {};
    ++entryCounter_;
    return path_;
}

MediaLoadResult CRT::load(int32_t, INativeMemory& memory)
{
    CartridgeLayout layout;
    std::string error;
    // On a refusal load returns before changing any port state, so a cartridge already plugged in
    // keeps running. The trace comes from the memory argument because trace_ is not set until the
    // file is accepted.
    if (!ParseCartridge(bytes_, layout, error)) {
        error_ = std::move(error);
        if (SystemTrace* trace = memory.getTrace())
            trace->TraceError(TraceModuleCartridge, "Cartridge[%s] refused: %s", path_.c_str(), error_.c_str());
        return {};
    }
    if (!port_) {
        error_ = "no C64 to plug the cartridge into";
        return {};
    }
    error_.clear();

    // A cartridge already in the port (an earlier one, or this one loaded again)
    // comes out first.
    if (CRT* plugged = PluggedInto(*port_))
        plugged->eject();
    // Needed even after the eject above, which does nothing for an image that was loaded before
    // and has since been taken out. The registers must leave the port before they are destroyed
    // here.
    unhookDevices();
    io1_.reset();
    io2_.reset();
    banks_.clear();
    // The banks it could point to have just been destroyed.
    selectedBank_ = nullptr;

    trace_ = memory.getTrace();
    versionMajor_ = layout.versionMajor;
    versionMinor_ = layout.versionMinor;
    hardwareType_ = layout.hardwareType;
    subtype_ = layout.subtype;
    flash_[0].reset();
    flash_[1].reset();
    ramBanks_.clear();
    views_.clear();
    exrom_ = headerExrom_ = layout.exrom;
    game_ = headerGame_ = layout.game;
    name_ = layout.name;
    if (trace_)
        trace_->TraceInfo(TraceModuleCartridge, "Insert Cartridge[%s] Type[%d:%s] Exrom[%s] Game[%s]", name_.c_str(),
                          hardwareType_, TypeName(hardwareType_), exrom_ ? "Hi" : "Low", game_ ? "Hi" : "Low");

    for (const ChipPacket& chip : layout.chips) {
        if (trace_)
            trace_->TraceInfo(TraceModuleCartridge, "Cartridge[%s] Bank[%02d] Type[%s] Address[$%04X-$%04X] Size[$%04X]",
                              name_.c_str(), chip.bank, chip.chipType == ChipTypeRAM ? "RAM" : "ROM",
                              chip.loadAddress, chip.loadAddress + chip.size - 1, chip.size);
        // Its image is already recorded in the halves of an earlier packet and is copied when that
        // packet's bank is built.
        if (chip.joined)
            continue;
        std::vector<uint8_t> image;
        auto append = [&](size_t at) {
            image.insert(image.end(), bytes_.begin() + static_cast<ptrdiff_t>(at),
                         bytes_.begin() + static_cast<ptrdiff_t>(at + chip.size));
        };
        if (chip.halves[0] != ChipPacket::NoImage || chip.halves[1] != ChipPacket::NoImage) {
            // An empty half takes the image of the other one: a lone chip at $9000 fills cells
            // $0000-$0FFF and $1000-$1FFF with the same bytes. chip.size fits both halves because
            // only 4 KB chips are ever joined.
            for (int half : {0, 1})
                append(chip.halves[half] != ChipPacket::NoImage ? chip.halves[half] : chip.halves[1 - half]);
        } else {
            append(chip.image);
            if (chip.bankSize != chip.size)
                append(chip.image);  // Zaxxon: the image twice
        }
        banks_.push_back(std::make_unique<ExpansionMemory>(name_.c_str(), chip.bank, chip.bankStart, image.data(),
                                                           static_cast<int32_t>(chip.bankSize),
                                                           // A flash chip is written through its commands only.
                                                           chip.chipType == ChipTypeRAM && hardwareType_ != EasyFlash,
                                                           trace_, this));
    }

    // The banks the file leaves out are added first, so that attachFlash finds the complete set.
    if (hardwareType_ == EasyFlash)
        fillFlash();
    createRam();
    if (hardwareType_ == EasyFlash)
        attachFlash();
    setUpBankSwitching();
    if (io1_)
        port_->setIODevice(1, io1_.get());
    // The freezers and EasyFlash share IO2 with a RAM expansion unit already there
    // by leaving it to the unit (Retro Replay has a mode for just that).
    if (io2_ && (!mapsByRegisters() || !port_->getIODevice(2)))
        port_->setIODevice(2, io2_.get());
    enterResetState();

    // The reset that follows clears the processor port: direction and data latch.
    port_->processorPort().write(0, 0);
    port_->processorPort().write(1, 0);
    // Set before the lines and the reset, because resetLine, onOutputChanged and onRead ignore
    // everything while it is false.
    inserted_ = true;
    port_->setLineHolder(this);
    // The lines are driven before the reset, so the machine already starts with the cartridge's
    // memory map.
    tellLines(lineValue(), static_cast<uint32_t>(lineMask_));
    port_->resetFromExpansionPort();
    return {};
}

// Brings back the plugged-in state without destroying any bank. It does not itself report the
// header's line levels to the port, so both callers follow it with tellLines.
void CRT::enterResetState()
{
    control_ = extended_ = bankRegister_ = 0;
    extendedWritten_ = disabled_ = locked_ = false;
    exrom_ = headerExrom_;
    game_ = headerGame_;
    lineMask_ = LinesBoth;
    // Without this, selectBank would take bank 0 for already mapped if it was the last one
    // selected, and would leave the window emptied below without a target.
    selectedBank_ = nullptr;
    for (int32_t w = 0; w < ICartridgePort::WindowCount; ++w)
        port_->cartridgeWindow(static_cast<ICartridgePort::Window>(w)).setTarget(nullptr);
    // The bankAt test avoids a warning for each window the cartridge does not use. The last bank
    // found becomes selectedBank_: with 8 KB at $8000 and at $A000, that is the one at $A000.
    for (int32_t address : {0x8000, 0xA000, 0xE000})
        if (bankAt(0, address))
            selectBank(0, address);
    port_->setDecoding(0);
    // These types set windows and lines from their registers, now all 0, so this replaces the
    // plain bank 0 mapping made above.
    if (mapsByRegisters())
        applyRegisters();
}

void CRT::resetLine()
{
    // An image that was ejected or replaced by another cartridge must not overwrite the windows
    // and lines of the port.
    if (!inserted_ || !port_ || PluggedInto(*port_) != this)
        return;
    enterResetState();
    // Driven again even when unchanged: a power cycle released them in the C64.
    tellLines(lineValue(), static_cast<uint32_t>(lineMask_));
    if (trace_)
        trace_->TraceVerbose(TraceModuleCartridge, "Cartridge[%s] reset", name_.c_str());
}

void CRT::setUpBankSwitching()
{
    // Each device covers a whole 256-byte I/O page and reports its writes to this object, which
    // receives them in onOutputChanged.
    auto makeDevice = [this](const char* name, int32_t first, int32_t deviceId) {
        auto device = std::make_unique<CRTBankSwitchingDevice>(name, first, first + 0xFF, deviceId, trace_);
        device->setDeviceCallback(this);
        return device;
    };
    switch (hardwareType_) {
    case Normal:
        break;
    case SimonsBasic:
        io1_ = makeDevice("CRT BankSwitch [Simon]", 0xDE00, 4);
        // Reads have an effect here too: the read callback leads to onRead, which releases GAME.
        io1_->setReadCallback(this);
        break;
    case Ocean1:
        io1_ = makeDevice("CRT BankSwitch [Ocean1]", 0xDE00, 4);
        break;
    case SuperGames:
        io2_ = makeDevice("CRT BankSwitch [Super Games]", 0xDF00, 8);
        break;
    case GameSystem:
        io1_ = makeDevice("CRT BankSwitch [C64 Game System]", 0xDE00, 4);
        break;
    case MagicDesk:
        io1_ = makeDevice("CRT BankSwitch [OCEAN]", 0xDE00, 4);
        break;
    case ActionReplay:
    case AtomicPower:
    case RetroReplay: {
        const char* names[2] = {"CRT BankSwitch [Action Replay]", "CRT IO2 [Action Replay]"};
        if (hardwareType_ == AtomicPower)
            names[0] = "CRT BankSwitch [Atomic Power]", names[1] = "CRT IO2 [Atomic Power]";
        else if (hardwareType_ == RetroReplay)
            names[0] = "CRT BankSwitch [Retro Replay]", names[1] = "CRT IO2 [Retro Replay]";
        io1_ = makeDevice(names[0], 0xDE00, 4);
        io2_ = makeDevice(names[1], 0xDF00, 8);
        io1_->setReader(this);
        io2_->setReader(this);
        break;
    }
    case EasyFlash:
        io1_ = makeDevice("CRT BankSwitch [EasyFlash]", 0xDE00, 4);
        io2_ = makeDevice("CRT RAM [EasyFlash]", 0xDF00, 8);
        io1_->setReader(this);
        io2_->setReader(this);
        break;
    case Pagefox:
        io1_ = makeDevice("CRT BankSwitch [Pagefox]", 0xDE00, 4);
        io1_->setReader(this);
        break;
    // This type has no I/O register. Its bank switch is the read callback on the ROM at $8000, so
    // without bank 0 there the $A000 bank could not change.
    case Zaxxon: {
        ExpansionMemory* low = nullptr;
        for (const auto& bank : banks_)
            if (bank->getBankNumber() == 0 && bank->getStart() == 0x8000) {
                low = bank.get();
                break;
            }
        if (low)
            low->setReadCallback(this);
        else if (trace_)
            trace_->TraceError(TraceModuleCartridge, "Zaxxon ROM doesn't have a ROM chip at 0x8000 on bank 0");
        break;
    }
    default:
        if (trace_)
            trace_->TraceWarning(TraceModuleCartridge, "Cartridge[%s]: No special handling for Type[%d:%s]",
                                 name_.c_str(), hardwareType_, TypeName(hardwareType_));
        break;
    }
}

void CRT::eject()
{
    if (!inserted_)
        return;
    // Cleared first, so that anything the calls below trigger in this object is ignored.
    inserted_ = false;
    selectedBank_ = nullptr;
    if (!port_)
        return;
    if (port_->getLineHolder() == this)
        port_->setLineHolder(nullptr);
    // Another cartridge may hold the port by now, and its lines and windows must stay. This test
    // has to come before unhookDevices, which removes the device callback that PluggedInto
    // recognises a cartridge by.
    if (PluggedInto(*port_) != this)
        return;
    lineMask_ = LinesBoth;
    exrom_ = game_ = true;
    tellLines(LinesBoth, LinesBoth);
    port_->setDecoding(0);
    for (int32_t w = 0; w < ICartridgePort::WindowCount; ++w) {
        NativeRedirectMemory& window = port_->cartridgeWindow(static_cast<ICartridgePort::Window>(w));
        if (window.getTarget())
            window.setTarget(nullptr);
    }
    unhookDevices();
}

void CRT::unhookDevices()
{
    for (int32_t slot : {1, 2}) {
        CRTBankSwitchingDevice* device = getIODevice(slot);
        if (!device)
            continue;
        device->setReadCallback(nullptr);
        device->setReader(nullptr);
        device->setDeviceCallback(nullptr);
        // The slot is emptied only if it still holds this device; a RAM expansion unit or a later
        // cartridge's register stays.
        if (port_ && port_->getIODevice(slot) == device)
            port_->setIODevice(slot, nullptr);
    }
    for (const auto& bank : banks_)
        bank->setReadCallback(nullptr);
}

// The cartridge speaks as an output on the expansion port pin, with EXROM as bit 0 and GAME as bit
// 1. EXROM low and GAME high, both driven, is value 2 with mask 3.
void CRT::tellLines(uint32_t value, uint32_t mask)
{
    if (port_)
        port_->expansionLines().onOutputChanged(nullptr, "ExpansionPort", PinExpansionPort, value, mask);
}

bool CRT::selectBank(int32_t bankNumber, int32_t address)
{
    ExpansionMemory* found = nullptr;
    // The first match in file order wins. AnyAddress is $10000, which no 16-bit load address can
    // equal, so it cannot be mistaken for a real one.
    for (const auto& bank : banks_)
        if (bank->getBankNumber() == bankNumber && (address == AnyAddress || bank->getStart() == address)) {
            found = bank.get();
            break;
        }
    if (!found) {
        if (trace_)
            trace_->TraceWarning(TraceModuleCartridge, "%s ROM memorybank %d with address $%04X not found",
                                 TypeName(hardwareType_), bankNumber, address);
        return false;
    }
    // False here means only that nothing had to change; onRead relies on it to avoid a trace line
    // for every Zaxxon ROM read.
    if (found == selectedBank_)
        return false;
    if (trace_ && trace_->IsTraceOn(TraceModuleCartridge, TraceLevel::Debug)) {
        const std::string memory =
            FormatString("%s[0x%x-0x%x]", found->getName(), found->getStart(), found->getEnd());
        trace_->TraceDebug(TraceModuleCartridge, "%s ROM set memory %s", TypeName(hardwareType_), memory.c_str());
    }
    mapBank(*found);
    selectedBank_ = found;
    return true;
}

// Only the windows the bank fits are changed, the others keep their targets. This is how Zaxxon
// exchanges its $A000 bank while the ROM at $8000 stays.
void CRT::mapBank(ExpansionMemory& bank)
{
    if (!port_)
        return;
    using Window = ICartridgePort::Window;
    const int32_t address = bank.getStart();
    const uint64_t size = bank.getSize();
    if (address == 0x8000 && size == 0x2000) {
        port_->cartridgeWindow(Window::RomLow).setTarget(&bank);
    } else if (address == 0x8000 && size == 0x4000) {
        // One 16 KB chip in both windows, addressed with the C64 address: $A000
        // reaches its cell $2000.
        port_->cartridgeWindow(Window::RomLow).setTarget(&bank);
        port_->cartridgeWindow(Window::RomHigh).setTarget(&bank);
    } else if (address == 0xA000 && size == 0x2000) {
        port_->cartridgeWindow(Window::RomHigh).setTarget(&bank);
    } else if (address == 0xE000 && size == 0x2000) {
        port_->cartridgeWindow(Window::RomHighUltimax).setTarget(&bank);
    } else if (trace_) {
        trace_->TraceWarning(TraceModuleCartridge, "ROM with size[$%04X] can not be set to address $%04X",
                             static_cast<uint32_t>(size), address);
    }
}

void CRT::onOutputChanged(NativeDevice* device, const char*, int32_t pin, uint32_t value, uint32_t)
{
    if (!inserted_)
        return;
    const int32_t offset = pin;
    if (mapsByRegisters()) {
        writeRegisters(static_cast<const CRTBankSwitchingDevice*>(device), offset, value);
        return;
    }
    switch (hardwareType_) {
    case SimonsBasic:
        if (offset != 0)
            break;
        // Pulls GAME low while EXROM keeps its level; the read of $DE00 in onRead undoes it.
        game_ = false;
        if (trace_)
            trace_->TraceVerbose(TraceModuleCartridge, "Simons Basic ROM sets Game line");
        tellLines(lineValue(), static_cast<uint32_t>(lineMask_));
        break;
    case Ocean1:
        if (trace_)
            trace_->TraceVerbose(TraceModuleCartridge, "Ocean1 ROM switches to bank %d", value & 0x3F);
        // Only the low six bits count and any address of the I/O page will do: writing $85 selects
        // bank 5.
        selectBank(static_cast<int32_t>(value & 0x3F), AnyAddress);
        break;
    case SuperGames:
        // Bit 2 switches the cartridge off (both lines released), bit 3 write-protects
        // the register until a reset.
        if (locked_)
            break;
        // The lock was tested before this, so the write that sets bit 3 still switches its bank
        // and lines, and only later writes are ignored.
        locked_ = (value & 8) != 0;
        if (trace_)
            trace_->TraceVerbose(TraceModuleCartridge, "Super Games ROM switches $8000 to Bank %d", value & 3);
        selectBank(static_cast<int32_t>(value & 3), AnyAddress);
        // Acts only when bit 2 asks for a change between off (both lines high) and on. A value of
        // 4 with both lines low releases both; a value of 0 after that pulls both low again,
        // unless the register was locked.
        if (((value & 4) != 0) != (exrom_ && game_)) {
            exrom_ = game_ = (value & 4) != 0;
            tellLines(lineValue(), static_cast<uint32_t>(lineMask_));
        }
        break;
    case GameSystem:
        // The bank number is the address written, not the value.
        if (trace_)
            trace_->TraceVerbose(TraceModuleCartridge, "C64 Game System ROM switches $8000 to Bank %d", offset & 0x3F);
        // A write to $DE45 has offset $45 and selects bank 5, whatever the value.
        selectBank(offset & 0x3F, AnyAddress);
        break;
    case MagicDesk:
        if (offset != 0)
            break;
        if (value & 0x80) {
            // With an empty mask the cartridge no longer drives either line, and onReadInput adds
            // nothing for it. enterResetState restores the mask.
            lineMask_ = 0;
            exrom_ = game_ = true;
            if (trace_)
                trace_->TraceVerbose(TraceModuleCartridge,
                                     "Magic Desk, Domark, HES Australia ROM deactivates Game and Exrom line");
            tellLines(LinesBoth, 0);
        }
        if (trace_)
            trace_->TraceVerbose(TraceModuleCartridge, "Magic Desk, Domark, HES Australia ROM switches $A000 to Bank %d",
                                 value & 0x7F);
        // The bank is switched even by a write that releases the lines: $85 does both and selects
        // bank 5.
        selectBank(static_cast<int32_t>(value & 0x7F), AnyAddress);
        break;
    default:
        break;
    }
}

bool CRT::onReadInput(NativeDevice*, int32_t pin, int32_t kind, uint32_t& value, uint32_t& mask)
{
    if (pin == PinExpansionPort && kind == 0) {
        value = lineValue();
        // The mask is ORed so that lines already marked as driven stay marked.
        mask |= static_cast<uint32_t>(lineMask_);
    }
    return true;
}

void CRT::onRead(NativeMemory*, int32_t address, int32_t)
{
    if (!inserted_)
        return;
    switch (hardwareType_) {
    case SimonsBasic:
        if (address != 0xDE00)
            break;
        game_ = true;
        if (trace_)
            trace_->TraceVerbose(TraceModuleCartridge, "Simons Basic ROM released Game line");
        tellLines(lineValue(), static_cast<uint32_t>(lineMask_));
        break;
    case Zaxxon:
        // The 4 KB chip answers in both halves; the half read selects the $A000 bank.
        if (address >= 0x8000 && address <= 0x8FFF) {
            // After a reset, bank 0 at $A000 is normally the selected one already, so reads of the
            // lower half change nothing until a read of $9000-$9FFF has brought in bank 1.
            if (selectBank(0, 0xA000) && trace_)
                trace_->TraceVerbose(TraceModuleCartridge, "Zaxxon ROM switches $A000 to Bank 0");
        } else if (address >= 0x9000 && address <= 0x9FFF) {
            if (selectBank(1, 0xA000) && trace_)
                trace_->TraceVerbose(TraceModuleCartridge, "Zaxxon ROM switches $A000 to Bank 1");
        }
        break;
    default:
        break;
    }
}
