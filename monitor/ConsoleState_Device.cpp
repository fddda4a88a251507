// Device register commands DL and DS on the C64's chips (CIA 1, CIA 2, SID, VIC-II).
//
// Every listed line is a DS command for the same page: the first sets the register's
// value (its quoted name is an extra word DS ignores), the second its named bit
// fields, so a listing replays through CALL or when typed again.
#include "core/String.h"
#include "machine/Computer.h"
#include "monitor/ConsoleState.h"
#include "monitor/MachineAccess.h"

namespace {

// Lists and changes chip registers from the console, with one path shared by both commands.
// deviceCommand takes the device word, findChip turns it into a Chip (kind, device pointer,
// register count), and the rest of the parameter list goes to the list or the set routine. Both
// routines reach the registers while a MachineAccess on clock_ is alive and ask Chip for the field
// tables. The listing joins field names with '|' and the set routine splits at '|', so the two
// formats have to change together.
enum class ChipKind { CIA, SID, VIC };

// Field indexes asked of a chip. A chip's table may leave an index empty between two
// fields (the CIA's timer B control has its last field at index 7).
constexpr int32_t MaxFields = 16;

// Keeps empty pieces, because callers use a piece's index as the field's value: "A,,C" gives three
// pieces and C stays at index 2. There is one more piece than there are separators, so an empty
// text gives one empty piece.
std::vector<std::string> splitAt(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
        pieces.push_back(text.substr(start, end - start));
    pieces.push_back(text.substr(start));
    return pieces;
}

}  // namespace

// The kind decides which class the device pointer is cast to, and the casts are not checked at run
// time. findChip therefore sets kind, device and count together; a new chip needs a matching case
// in each switch here.
struct ConsoleState::Chip {
    ChipKind kind = ChipKind::CIA;
    NativeDevice* device = nullptr;
    int32_t count = 0;

    const char* name() const { return device->getName(); }
    int32_t start() const { return device->getStart(); }

    const char* registerName(int32_t address) const
    {
        switch (kind) {
        case ChipKind::CIA: return static_cast<MOS6526New*>(device)->getRegisterName(address, false);
        case ChipKind::SID: return static_cast<SID6581*>(device)->getRegisterName(address);
        case ChipKind::VIC: return static_cast<VIC2*>(device)->getRegisterName(address, false);
        }
        return nullptr;
    }

    // The comma-separated value names of a field and its mask; null for no field.
    const char* fieldNames(int32_t address, int32_t field, uint32_t& mask) const
    {
        // The CIA and SID tables return their mask through a signed reference and the VIC table
        // through an unsigned one, so the first two go through this variable.
        int32_t signedMask = 0;
        const char* names = nullptr;
        switch (kind) {
        case ChipKind::CIA:
            names = static_cast<MOS6526New*>(device)->getBitNames(address, field, signedMask);
            mask = static_cast<uint32_t>(signedMask);
            break;
        case ChipKind::SID:
            names = static_cast<SID6581*>(device)->getBitNames(address, field, signedMask);
            mask = static_cast<uint32_t>(signedMask);
            break;
        case ChipKind::VIC:
            names = static_cast<VIC2*>(device)->getBitNames(address, field, mask);
            break;
        }
        // A returned name list guarantees a mask with a bit set in the low byte. Callers depend on
        // it: __builtin_ctz is undefined for 0, and the shift they get from it stays between 0 and
        // 7.
        return names && (mask & 0xFF) != 0 ? names : nullptr;
    }
};

// Finds the chip a device word names. False when there is nothing more to do: the
// lines then hold the answer (usage, not implemented, wrong page, no chip).
bool ConsoleState::findChip(const std::string& device, ConsoleLines& lines, Chip& chip, bool listing)
{
    struct Word {
        const char* word;
        int32_t chip;  // 0 CIA1, 1 CIA2, 2 SID, 3 VIC, -1 not implemented
    };
    static const Word words[] = {{"CIA1", 0}, {"C1", 0},  {"CIA2", 1},  {"C2", 1},  {"SID", 2},
                                 {"S", 2},    {"VIC", 3}, {"VIC2", 3},  {"V", 3},   {"CPU", -1},
                                 {"C", -1},   {"VIA1", -1}, {"V1", -1}, {"VIA2", -1}, {"V2", -1}};
    const Word* found = nullptr;
    for (const Word& w : words)
        if (device == w.word)
            found = &w;
    if (!found) {
        AddUsageText(lines, listing ? "DL" : "DS");
        return false;
    }
    // This has to come before the families lookup, where -1 would index in front of the array.
    if (found->chip < 0) {
        if (listing)
            lines.push_back(ConsoleFormat("Sorry! %s is not implemented", device.c_str()));
        return false;
    }
    static const char* const families[] = {"CIA", "CIA", "SID", "VIC"};
    const char* family = families[found->chip];
    if (GetSystemIndex() != 1) {
        lines.push_back(ErrorLine(ConsoleFormat("%s is only supported by C64", family)));
        return false;
    }
    if (!computer_) {
        lines.push_back(ErrorLine(ConsoleFormat("%s not available", family)));
        return false;
    }
    switch (found->chip) {
    // The last number is the register count, which bounds both the listing and the range check of
    // DS: 16 allows $00 to $0F, 29 allows up to $1C and 47 up to $2E.
    case 0: chip = {ChipKind::CIA, &computer_->getCIA1(), 16}; break;
    case 1: chip = {ChipKind::CIA, &computer_->getCIA2(), 16}; break;
    case 2: chip = {ChipKind::SID, computer_->getSID(), 29}; break;
    default: chip = {ChipKind::VIC, computer_->getVIC(), 47}; break;
    }
    return true;
}

ConsoleLines ConsoleState::CmdDeviceList(CommandParameterList& parameters)
{
    return deviceCommand(parameters, true);
}

ConsoleLines ConsoleState::CmdDeviceSet(CommandParameterList& parameters)
{
    return deviceCommand(parameters, false);
}

ConsoleLines ConsoleState::deviceCommand(CommandParameterList& parameters, bool listing)
{
    ConsoleLines lines;
    if (parameters.empty())
        return lines;
    // Upper-casing makes the exact comparison with the word table accept cia1 as well as "CIA1" in
    // quotes.
    const std::string device = ToUpper(StripQuotes(parameters.front()->GetText()));
    Chip chip;
    if (!findChip(device, lines, chip, listing))
        return lines;
    // With the device word removed, the front of the list is the register for both routines.
    parameters.pop_front();
    if (listing)
        listDeviceRegisters(chip, parameters, lines);
    else
        setDeviceRegister(chip, parameters, lines);
    return lines;
}

void ConsoleState::listDeviceRegisters(const Chip& chip, CommandParameterList& parameters, ConsoleLines& lines)
{
    // A number lists one register (-1 all of them); a word that is no number lists all.
    int32_t only = -1;
    if (!parameters.empty())
        ParseConsoleNumber(parameters.front()->GetText(), only);
    const std::string prompt = GetPrompt();

    struct Row {
        int32_t value;
        std::string name;
        std::string fields;
    };
    // One row for each register, so the register number is the index even when a single one is
    // listed. The rows left out stay empty, and the output loop skips them with the same condition
    // as the reading loop.
    std::vector<Row> rows(static_cast<size_t>(chip.count));
    {
        // The block ends the access as soon as the values and names are copied into rows; the
        // lines are formatted after that.
        MachineAccess access(clock_);
        for (int32_t r = 0; r < chip.count; ++r) {
            if (only != -1 && only != r)
                continue;
            const int32_t address = chip.start() + r;
            Row& row = rows[static_cast<size_t>(r)];
            row.value = chip.device->peek(address) & 0xFF;
            const char* name = chip.registerName(address);
            row.name = name ? name : "";
            for (int32_t field = 0; field < MaxFields; ++field) {
                uint32_t mask = 0;
                const char* names = chip.fieldNames(address, field, mask);
                if (!names)
                    continue;
                const std::vector<std::string> values = splitAt(names, ',');
                // Moves the field down to bit 0 to get the index of its name. With value $25 and
                // mask $30, $25 & $30 is $20, shifted right by 4 gives 2, the third name.
                const uint32_t n = (static_cast<uint32_t>(row.value) & mask) >> __builtin_ctz(mask);
                // A field may have fewer names than its mask has values: with mask $30 and three
                // names, the value 3 has no name and the field is left out.
                if (n >= values.size())
                    continue;
                if (!row.fields.empty())
                    row.fields += '|';
                row.fields += values[n];
            }
        }
    }
    for (int32_t r = 0; r < chip.count; ++r) {
        if (only != -1 && only != r)
            continue;
        const Row& row = rows[static_cast<size_t>(r)];
        lines.push_back(ConsoleFormat("%s ds %s $%02X  $%02X ", prompt.c_str(), chip.name(),
                                      static_cast<uint32_t>(r), static_cast<uint32_t>(row.value)) +
                        "\"" + row.name + "\"");
        if (!row.fields.empty())
            lines.push_back(ConsoleFormat("%s ds %s $%02X", prompt.c_str(), chip.name(), static_cast<uint32_t>(r)) +
                            "      \"" + row.fields + "\"");
    }
}

void ConsoleState::setDeviceRegister(const Chip& chip, CommandParameterList& parameters, ConsoleLines& lines)
{
    if (parameters.size() < 2) {
        AddUsageText(lines, "DS");
        return;
    }
    int32_t reg = 0;
    if (!ParseConsoleNumber(parameters.front()->GetText(), reg)) {
        AddByteFormatHelp(lines, "Register");
        AddUsageText(lines, "DS");
        return;
    }
    // The parsed number is signed, so both ends are checked before it is added to the start
    // address. For the SID, $1C is the last register accepted and $1D is refused.
    if (reg < 0 || reg >= chip.count) {
        lines.push_back(ErrorLine(ConsoleFormat("Invalid address[$%04X]/register[$%02X] for device[%s]",
                                                static_cast<uint32_t>(chip.start() + reg), static_cast<uint32_t>(reg),
                                                chip.name())));
        AddUsageText(lines, "DS");
        return;
    }
    parameters.pop_front();
    // Copied into a string of its own because the next line empties the list that holds the
    // parameter.
    const std::string valueText = parameters.front()->GetText();
    parameters.clear();
    const int32_t address = chip.start() + reg;

    int32_t number = 0;
    // The quotes alone decide how the value is read: 5 is a number, while "5" is looked up as a
    // field name.
    const bool named = IsQuoted(valueText);
    if (!named && !ParseConsoleNumber(valueText, number)) {
        AddByteFormatHelp(lines, "Value");
        AddUsageText(lines, "DS");
        return;
    }
    // Both the typed names and the chip's names are upper-cased, so case does not matter. "a|b"
    // becomes A and B.
    const std::vector<std::string> given = splitAt(ToUpper(StripQuotes(Trim(valueText, ' '))), '|');

    MachineAccess access(clock_);
    const uint32_t current = static_cast<uint32_t>(chip.device->peek(address)) & 0xFF;
    uint32_t value = 0;
    if (named) {
        // Fields that are not named keep their bits; two names of one field combine.
        uint32_t bits = 0;
        uint32_t touched = 0;
        for (int32_t field = 0; field < MaxFields; ++field) {
            uint32_t mask = 0;
            const char* names = chip.fieldNames(address, field, mask);
            if (!names)
                continue;
            const std::vector<std::string> values = splitAt(ToUpper(names), ',');
            const int32_t shift = __builtin_ctz(mask);
            for (uint32_t n = 0; n < values.size(); ++n) {
                for (const std::string& name : given) {
                    if (name != values[n])
                        continue;
                    // Inverse of the listing's shift: the third name (n = 2) of a field with mask
                    // $30 sets $20. The whole mask is marked as touched, so old bits of the field
                    // are cleared even where the new value has zeros.
                    bits |= n << shift;
                    touched |= mask;
                }
            }
        }
        // With current $91, mask $30 and the third name chosen, $91 & ~$30 leaves $81 and adding
        // $20 gives $A1. Masking bits with touched keeps a name index too large for its field from
        // spilling into neighbouring bits.
        value = (current & ~touched) | (bits & touched);
    } else {
        // current is already cut to eight bits, so the first term is 0 and the result is the low
        // byte of the number.
        value = (current & ~0xFFu) | (static_cast<uint32_t>(number) & 0xFF);
    }
    chip.device->write(address, static_cast<int32_t>(value & 0xFF));
}
