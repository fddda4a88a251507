// Memory commands M, MS, MW, MR, ML and the memory layers they reach memory through.
//
// Addresses are 16-bit: every address a command computes is taken modulo $10000.
// A RAM layer is a memory that does not check its range (the drive's RAM has only
// $0000-$07FF), so the commands read $FF outside it and drop writes there.
#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/String.h"
#include "drive/DiscDrive1541.h"
#include "machine/Computer.h"
#include "monitor/ConsoleState.h"
#include "monitor/MachineAccess.h"

namespace {

// Masking also folds negative sums into range: -1 & $FFFF is $FFFF, and $10005 becomes $0005.
constexpr int32_t AddressMask = 0xFFFF;
constexpr int32_t AddressCount = 0x10000;
// Bounds the buffer and the reply of ML: at 16 columns, 4096 bytes make 256 lines.
constexpr int32_t MaxListCount = 4096;
constexpr int32_t MaxListColumns = 128;
constexpr int32_t DefaultListCount = 16;
// MW keeps the whole file in memory before writing it; beyond this it refuses.
constexpr int64_t MaxWriteCount = 16 * 1024 * 1024;

// One memory as the commands use it, within its own address range.
class LayerCells {
public:
    // Holds a reference, so the memory must outlive this object. The commands build one on the
    // stack for a single run of accesses.
    explicit LayerCells(INativeMemory& memory) : memory_(memory) {}

    // The mask cuts the result to one byte whatever width the memory returns, so callers can store
    // it in a uint8_t unchanged.
    int32_t peek(int32_t address) const { return inRange(address) ? memory_.peek(address) & 0xFF : 0xFF; }
    // MR stores through poke() and MS through write(). Both drop an address outside the range
    // without telling the caller.
    void poke(int32_t address, int32_t value) const
    {
        if (inRange(address))
            memory_.poke(address, value);
    }
    void write(int32_t address, int32_t value) const
    {
        if (inRange(address))
            memory_.write(address, value);
    }
    // An address outside the range counts as not writeable, so MS reports it while the override is
    // off. On a drive's RAM layer, MS to $0800 is answered with an error instead of being dropped
    // by write().
    bool isWriteable(int32_t address) const { return inRange(address) && memory_.isWriteable(address); }

private:
    // Both ends are inclusive: getEnd() is the last valid address, not one past it.
    bool inRange(int32_t address) const { return address >= memory_.getStart() && address <= memory_.getEnd(); }

    INativeMemory& memory_;
};

ConsoleLines usageOf(const char* command)
{
    ConsoleLines lines;
    AddUsageText(lines, command);
    return lines;
}

void append(ConsoleLines& lines, const ConsoleLines& more)
{
    lines.insert(lines.end(), more.begin(), more.end());
}

// "Missing parameter [name]" and the command's usage.
ConsoleLines missingParameter(const char* name, const char* command)
{
    ConsoleLines lines{ErrorLine(ConsoleFormat("Missing parameter [%s]", name))};
    append(lines, usageOf(command));
    return lines;
}

}  // namespace

// The table is indexed by the layer value, so its order must follow the Layer constants from 0
// upwards. The bounds test comes before the look-up, and any other number is answered with
// "Undefined".
const char* GetLayerName(int32_t layer)
{
    static const char* const names[] = {"Not set", "RAM", "ROM", "IO", "CRT", "CPU", "VIC"};
    return layer >= 0 && layer <= LayerVIC ? names[layer] : "Undefined";
}

// Expects upper case and matches whole names. System 1 knows all six layers, systems 2 and 3 only
// RAM and CPU. "ROM" on a drive therefore yields LayerNone, and the calling command goes on to
// read the word as a number.
int32_t ConsoleState::ParseLayerName(const std::string& upperName) const
{
    static const char* const names[] = {"RAM", "ROM", "IO", "CRT", "CPU", "VIC"};
    const bool c64 = GetSystemIndex() == 1;
    const bool drive = GetSystemIndex() == 2 || GetSystemIndex() == 3;
    for (int32_t layer = LayerRAM; layer <= LayerVIC; ++layer) {
        // This table has no entry for an unset layer, hence the shift by one: LayerRAM is at index
        // 0.
        if (upperName != names[layer - 1])
            continue;
        if (c64 || (drive && (layer == LayerRAM || layer == LayerCPU)))
            return layer;
    }
    return LayerNone;
}

// Takes the first parameter off the list only if it names a layer of this system. The choice goes
// into memoryLayer_ and stays for later commands, even when the rest of this one turns out to be
// wrong. The word is returned without quotes in either case, for use in error replies: "$C000" is
// returned and left in the list, "RAM" is returned and removed.
std::string ConsoleState::ParseLayer(CommandParameterList& parameters, bool* taken)
{
    // Cleared before the early return, so an empty list also reports that no layer was taken.
    if (taken)
        *taken = false;
    if (parameters.empty())
        return {};
    const std::string text = StripQuotes(parameters.front()->GetText());
    if (const int32_t layer = ParseLayerName(ToUpper(text)); layer != LayerNone) {
        memoryLayer_ = layer;
        parameters.pop_front();
        if (taken)
            *taken = true;
    }
    return text;
}

// Turns a layer number into the memory behind it. Null means that the current system lacks the
// layer or that its machine is absent, so every caller has to test the result before building
// LayerCells from it.
INativeMemory* ConsoleState::GetLayerMemory(int32_t layer) const
{
    if (GetSystemIndex() == 1 && computer_) {
        switch (layer) {
        case LayerRAM: return &computer_->getRAM();
        case LayerROM: return &computer_->getROMBus();
        case LayerIO: return &computer_->getIOBus();
        case LayerCRT: return &computer_->getCartridgeBus();
        case LayerCPU: return computer_->getDataBus();
        case LayerVIC: return &computer_->getVICBus();
        default: return nullptr;
        }
    }
    DiscDrive1541* drive = GetSystemIndex() == 2 ? drive8_ : GetSystemIndex() == 3 ? drive9_ : nullptr;
    if (!drive)
        return nullptr;
    switch (layer) {
    case LayerRAM: return &drive->getRAM();
    case LayerCPU: return drive->getDataBus();
    default: return nullptr;
    }
}

// Common reply of MS, MW, MR and ML to a start address that is not a number. firstText is the
// first word as typed, which the layer help needs because the failing word may be a misspelt
// layer.
ConsoleLines ConsoleState::startAddressFailure(const std::string& command, const std::string& firstText,
                                               bool layerTaken)
{
    ConsoleLines lines;
    AddNumberFormatHelp(lines, "Startaddress");
    // Without a layer the word may have been meant as one.
    if (!layerTaken)
        AddLayerHelp(lines, firstText);
    AddUsageText(lines, command);
    return lines;
}

// Without parameters it reports the state that the other memory commands share: override, layer
// and next address. With parameters it accepts just "override" and a boolean, and any other form
// is answered with the usage.
ConsoleLines ConsoleState::CmdMemory(CommandParameterList& parameters)
{
    using namespace ConsoleAttribute;
    if (parameters.empty()) {
        return {
            "Current System[" + Attr(Notice) + GetSystemName(GetSystemIndex()) + Attr(Normal) + "]",
            ConsoleFormat("Writing to ROM is %sallowed", romOverride_ ? "" : "NOT "),
            "Current memory layer [" + Attr(Notice) + GetLayerName(memoryLayer_) + Attr(Normal) + "]",
            "Next read/write address [" + Attr(Notice) + ConsoleFormat("$%04X", static_cast<uint32_t>(nextAddress_)) +
                Attr(Normal) + "]",
        };
    }
    const std::string setting = ToUpper(StripQuotes(parameters.front()->GetText()));
    parameters.pop_front();
    bool value = false;
    // The order of the tests matters: front() may be called only after the list is known not to be
    // empty. The result goes to a local first, so a word that is no boolean leaves romOverride_ as
    // it was.
    if (setting != "OVERRIDE" || parameters.empty() || !ParseConsoleBool(parameters.front()->GetText(), value))
        return usageOf("M");
    romOverride_ = value;
    return {};
}

// Works in three passes: parse every value, check every target, then write. An error in the first
// two leaves memory untouched. Addresses wrap, so "MS $FFFF 1 2" puts 1 at $FFFF and 2 at $0000.
ConsoleLines ConsoleState::CmdMemorySet(CommandParameterList& parameters)
{
    if (parameters.empty())
        return usageOf("MS");
    // Copied before ParseLayer() can remove the word from the list, since the error replies below
    // quote it.
    const std::string firstText = StripQuotes(parameters.front()->GetText());
    bool layerTaken = false;
    ParseLayer(parameters, &layerTaken);
    if (parameters.empty())
        return usageOf("MS");
    int32_t start = 0;
    if (!ParseConsoleNumber(parameters.front()->GetText(), start))
        return startAddressFailure("MS", firstText, layerTaken);
    parameters.pop_front();

    std::vector<int32_t> bytes;
    for (const CommandParameterPtr& parameter : parameters) {
        // An empty parameter takes up no address; the next value moves up into its place.
        if (parameter->GetText().empty())
            continue;
        int32_t value = 0;
        if (!ParseConsoleNumber(parameter->GetText(), value) || value < 0 || value > 255) {
            ConsoleLines lines;
            AddByteFormatHelp(lines, "Byte");
            append(lines, usageOf("MS"));
            return lines;
        }
        bytes.push_back(value);
    }
    parameters.clear();

    INativeMemory* memory = GetLayerMemory(memoryLayer_);
    if (!memory)
        return {ErrorLine(ConsoleFormat("System has no memory [%s]", firstText.c_str()))};
    const LayerCells cells(*memory);
    // Holds the machine until the function returns, so the check and the writes see the same
    // state. It comes after the parsing to keep the hold short.
    MachineAccess access(clock_);
    // A loop of its own ahead of the writing: if the third of five addresses is refused, the first
    // two have not been changed either.
    if (!romOverride_) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            const int32_t address = (start + static_cast<int32_t>(i)) & AddressMask;
            if (!cells.isWriteable(address))
                return {ErrorLine(ConsoleFormat("$%04X is not writeable. ", static_cast<uint32_t>(address))) +
                        Attr(ConsoleAttribute::Normal) + "Enable writing to ROM with command [m override on]"};
        }
    }
    // With the override on, no address was checked, and write() drops those outside the layer's
    // range without a message.
    for (size_t i = 0; i < bytes.size(); ++i)
        cells.write((start + static_cast<int32_t>(i)) & AddressMask, bytes[i]);
    return {};
}

// Reads the part MW and MR have in common, an optional layer and the start address. On false,
// lines holds the complete reply. On true, start is still the number as typed, and the caller has
// to mask it.
bool ConsoleState::fileCommandStart(const char* command, CommandParameterList& parameters, std::string& layerText,
                                    int32_t& start, ConsoleLines& lines)
{
    bool layerTaken = false;
    layerText = ParseLayer(parameters, &layerTaken);
    if (parameters.empty()) {
        lines = missingParameter("Startaddress", command);
        return false;
    }
    if (!ParseConsoleNumber(parameters.front()->GetText(), start)) {
        lines = startAddressFailure(command, layerText, layerTaken);
        return false;
    }
    parameters.pop_front();
    return true;
}

// Called after the parameters have been read, so a mistake in the syntax is answered before a
// missing layer. On null the reply is already in lines.
INativeMemory* ConsoleState::fileCommandMemory(const char* command, const std::string& layerText, ConsoleLines& lines)
{
    INativeMemory* memory = GetLayerMemory(memoryLayer_);
    if (!memory) {
        lines.push_back(ErrorLine(ConsoleFormat("Memory[%s] not available on current system", layerText.c_str())));
        append(lines, usageOf(command));
    }
    return memory;
}

// Copies count bytes into a buffer and writes them as a raw file without a start address. "MW RAM
// $FFF0 $20 name" saves $FFF0-$FFFF followed by $0000-$000F, 32 bytes in all.
ConsoleLines ConsoleState::CmdMemoryWrite(CommandParameterList& parameters)
{
    ConsoleLines lines;
    std::string layerText;
    int32_t start = 0;
    if (!fileCommandStart("MW", parameters, layerText, start, lines))
        return lines;
    if (parameters.empty())
        return missingParameter("Count", "MW");
    int32_t count = 0;
    if (!ParseConsoleNumber(parameters.front()->GetText(), count)) {
        lines = usageOf("MW");
        AddNumberFormatHelp(lines, "[Count]");
        return lines;
    }
    parameters.pop_front();
    if (parameters.empty())
        return missingParameter("Filename", "MW");
    const std::string fileName = StripQuotes(parameters.front()->GetText());
    parameters.clear();
    INativeMemory* memory = fileCommandMemory("MW", layerText, lines);
    if (!memory)
        return lines;
    // Has to come before the buffer is made, because a typed count can reach the limit of int32_t,
    // about 2 GB.
    if (count > MaxWriteCount) {
        lines.push_back(ErrorLine(ConsoleFormat("Failed to write file[%s]: %d (more than %lld bytes)", fileName.c_str(),
                                                EFBIG, static_cast<long long>(MaxWriteCount))));
        append(lines, usageOf("MW"));
        return lines;
    }
    HostFile file;
    // Builds the reply for both kinds of failure below. The usage is added for a target that can
    // not be used, but not when the writing itself failed, as the command was then typed
    // correctly.
    const auto failed = [&](int error, bool usage) {
        lines.push_back(ErrorLine(HostFileFailure(file, error, ConsoleFormat("Failed to write file[%s]: %s",
                                                                             fileName.c_str(),
                                                                             HostFileErrorNumber(error).c_str()))));
        // A name refused as it was used is answered as one refused before: the refusal alone.
        if (usage && !IsHostFileRefusal(file, error))
            append(lines, usageOf("MW"));
        return lines;
    };

    // The bytes are taken while the machine stands, the file is written afterwards.
    std::vector<uint8_t> bytes(count > 0 ? static_cast<size_t>(count) : 0);
    {
        const LayerCells cells(*memory);
        MachineAccess access(clock_);
        // At most 65536 reads happen while the machine is held, however large the count is.
        for (size_t i = 0; i < bytes.size() && i < AddressCount; ++i)
            bytes[i] = static_cast<uint8_t>(cells.peek((start + static_cast<int32_t>(i)) & AddressMask));
    }
    // Runs upwards, so the source is already filled: byte 65536 copies byte 0, and byte 131072
    // copies byte 65536.
    for (size_t i = AddressCount; i < bytes.size(); ++i)
        bytes[i] = bytes[i - AddressCount];  // past 64 KB the addresses wrap

    if (!hostFile(fileName, file, lines))
        return lines;
    // Never a FIFO (the open would wait for a reader) nor a device.
    if (const int refused = CheckWriteTarget(file))
        return failed(refused, true);
    // Whole or not at all: a full disc keeps the old file, and a short file would look
    // like a good one.
    if (const int error = WriteHostFile(file, bytes.data(), bytes.size()))
        return failed(error, false);
    return {};
}

// Loads a raw file to the given start address; nothing in the file is taken as an address. The
// bytes go through poke(), without the check for writeable addresses that MS makes.
ConsoleLines ConsoleState::CmdMemoryRead(CommandParameterList& parameters)
{
    ConsoleLines lines;
    std::string layerText;
    int32_t start = 0;
    if (!fileCommandStart("MR", parameters, layerText, start, lines))
        return lines;
    if (parameters.empty())
        return missingParameter("Filename", "MR");
    const std::string fileName = StripQuotes(parameters.front()->GetText());
    parameters.clear();
    INativeMemory* memory = fileCommandMemory("MR", layerText, lines);
    if (!memory)
        return lines;
    HostFile host;
    if (!hostFile(fileName, host, lines))
        return lines;
    // A regular file only, opened without blocking; read below with the bound of the
    // memory from the start address.
    FILE* file = OpenHostFileForReading(host);
    if (!file) {
        // Taken before any other call can change errno. EIO stands in for 0, so a failure is not
        // reported as error number 0.
        const int error = errno ? errno : EIO;
        lines.push_back(ErrorLine(HostFileFailure(host, error, ConsoleFormat("Failed to open file[%s]: %s",
                                                                             fileName.c_str(),
                                                                             HostFileErrorNumber(error).c_str()))));
        if (!IsHostFileRefusal(host, error))
            append(lines, usageOf("MR"));
        return lines;
    }
    // The file is read before the machine is held; what lies beyond $FFFF is cut off.
    start &= AddressMask;
    // The mask above keeps start at $FFFF or below, so the size lies between 1 and 65536: $C000
    // leaves room for 16384 bytes.
    std::vector<uint8_t> bytes(static_cast<size_t>(AddressCount - start));
    // Cut down to what was really read, so a short file changes just as many bytes as it has and
    // an empty one changes none.
    bytes.resize(fread(bytes.data(), 1, bytes.size(), file));
    fclose(file);

    const LayerCells cells(*memory);
    MachineAccess access(clock_);
    // No mask is needed here, as the buffer ends with the byte for $FFFF.
    for (size_t i = 0; i < bytes.size(); ++i)
        cells.poke(start + static_cast<int32_t>(i), bytes[i]);
    return {};
}

// Every parameter is optional, and address, count and columns are remembered, so a bare ML goes on
// where the last one ended. After "ML $C000 32" the next listing starts at $C020.
ConsoleLines ConsoleState::CmdMemoryList(CommandParameterList& parameters)
{
    bool layerTaken = false;
    const std::string firstText = ParseLayer(parameters, &layerTaken);
    if (!parameters.empty()) {
        int32_t start = 0;
        if (!ParseConsoleNumber(parameters.front()->GetText(), start))
            return startAddressFailure("ML", firstText, layerTaken);
        // Stored at once: a wrong count later in the same command still leaves the new address in
        // place.
        nextAddress_ = start & AddressMask;
        parameters.pop_front();
    }
    // Count and columns: each kept when given, 16 below 1, the maximum above it.
    const struct {
        // A reference to the member itself, so the loop stores straight into the console's state.
        Relaxed<int32_t>& setting;
        int32_t maximum;
        const char* name;
    } settings[] = {{listCount_, MaxListCount, "[Count]"}, {listColumns_, MaxListColumns, "[Columns]"}};
    for (const auto& s : settings) {
        if (parameters.empty())
            break;
        int32_t value = 0;
        if (!ParseConsoleNumber(parameters.front()->GetText(), value)) {
            ConsoleLines lines = usageOf("ML");
            AddNumberFormatHelp(lines, s.name);
            return lines;
        }
        // A count of 5000 becomes 4096, 200 columns become 128, and 0 becomes 16 for either.
        // Columns must not be 0, since the listing loop advances by them and would not end.
        s.setting = value < 1 ? DefaultListCount : value > s.maximum ? s.maximum : value;
        parameters.pop_front();
    }
    parameters.clear();

    INativeMemory* memory = GetLayerMemory(memoryLayer_);
    if (!memory)
        return {};
    // Read once into locals, so the buffer size and the loops below work with the same figures.
    const int32_t start = nextAddress_ & AddressMask;
    const int32_t count = listCount_;
    const int32_t columns = listColumns_;
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    {
        const LayerCells cells(*memory);
        MachineAccess access(clock_);
        for (int32_t i = 0; i < count; ++i)
            bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(cells.peek((start + i) & AddressMask));
    }

    // Every line is an MS command for this page: pasted back it writes the bytes again.
    const std::string prompt = GetPrompt();
    ConsoleLines lines;
    // The last line may be shorter: 20 bytes in 16 columns give one line of 16 and one of 4.
    for (int32_t offset = 0; offset < count; offset += columns) {
        // Masked per line, so a listing that runs past $FFFF goes on with the address $0000 and
        // each line can be replayed by itself.
        std::string line = ConsoleFormat("%s ms $%04x ", prompt.c_str(), static_cast<uint32_t>((start + offset) & AddressMask));
        for (int32_t i = offset; i < count && i < offset + columns; ++i)
            line += ConsoleFormat(" $%02x", bytes[static_cast<size_t>(i)]);
        lines.push_back(std::move(line));
    }
    nextAddress_ = (start + count) & AddressMask;
    return lines;
}
