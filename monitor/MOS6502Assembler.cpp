// The assembler half: source lines, operand matching against the opcode table and
// the six passes of an assembly.
#include "monitor/MOS6502Assembler.h"

#include "core/INativeMemory.h"
#include "core/OpcodeInfoTable.h"
#include "core/String.h"
#include "core/SystemBase.h"
#include "core/SystemTrace.h"
#include "monitor/CommandParameter.h"
#include "monitor/ConsoleLine.h"

namespace {

// Turns 6502 source text into bytes in memory, in two stages. ParseSource reads one line at a
// time, picks its opcode by matching the text against the opcode table's templates and queues the
// result in lines_. Assemble then runs over the queue: it gathers symbols, gives lines their
// addresses, turns symbols into argument bytes and writes them, stopping at the first pass that
// returns an error text. Both stages work under the symbol lock on lines_ and localSymbols_, and
// Assemble leaves both empty. An empty string means success, and -1 marks a value, address or
// symbol that is not set yet.
constexpr int32_t RelativeClass = OperandBranchTarget;

// Addresses and '*' distances beyond 24 bits are never written (nor shown by the
// address-limit error's six digits); refused while parsing, they leave the passes'
// address sums far from the int range.
constexpr int32_t AddressLimit = 0xFFFFFF;

// Both ends are inclusive, and negative numbers pass because a '*' distance may point backwards.
bool withinAddressLimit(int32_t value)
{
    return value >= -AddressLimit && value <= AddressLimit;
}

std::string addressLimitError(int32_t address, int32_t lineNumber)
{
    return ConsoleFormat("Code exceeds addresslimit ($%06X) at line: %d", static_cast<uint32_t>(address), lineNumber);
}

std::string trimBlanks(const std::string& text)
{
    return Trim(text, ' ');
}

// A template without a blank has no operand; find then gives npos and substr returns the whole
// text.
std::string mnemonicOf(const char* templateText)
{
    const std::string text(templateText);
    return text.substr(0, text.find(' '));
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// No lets ParseOperand try the next opcode; LineFails ends the search, because the operand itself
// is malformed and another template would not help.
enum class Match { No, Yes, LineFails };

// Walks the instruction text and one template together (see ParseOperand).
Match matchTemplate(const std::string& text, const OpcodeInfo& info, MOS6502AssembleLine& result)
{
    const std::string pattern(info.mnemonic);
    size_t t = 0, p = 0;
    int32_t kind = MOS6502AssembleLine::ArgumentNone, value = -1;
    std::string symbol;
    while (p < pattern.size()) {
        if (pattern[p] != '%') {
            if (t >= text.size() || upper(text[t]) != upper(pattern[p]))
                return Match::No;
            ++t;
            ++p;
            continue;
        }
        // The width is the number of digits 1 and 2 in the placeholder run, so "%1" gives 1 and
        // "%1%2" gives 2. It tells one-byte operands from two-byte ones below.
        int32_t width = 0;
        while (p < pattern.size() && (pattern[p] == '%' || pattern[p] == '1' || pattern[p] == '2')) {
            if (pattern[p] != '%')
                ++width;
            ++p;
        }
        const bool patternEnds = p >= pattern.size();
        // The operand runs up to the template character after the placeholder, compared without
        // case; with nothing after it, the operand runs to the end of the text.
        const char stop = patternEnds ? '\0' : upper(pattern[p]);
        std::string operand;
        while (true) {
            if (t >= text.size()) {
                if (patternEnds)
                    break;
                return Match::No;
            }
            const char c = text[t];
            if (!patternEnds && upper(c) == stop)
                break;
            // Punctuation of another addressing mode ends the match. Without this, a plain
            // template ending in its placeholder would swallow the ",X" of an indexed operand.
            if (std::string("#,()!").find(c) != std::string::npos)
                return Match::No;
            operand += c;
            ++t;
        }
        operand = CommandParameter(operand).GetText();
        if (operand.empty())
            return Match::No;  // "JMP ()" names nothing
        int32_t number = 0;
        if (ParseConsoleNumber(operand, number)) {
            // A number above 255 does not fit a one-byte operand; refusing the template lets the
            // search reach a wider one.
            if (width == 1 && number > 255)
                return Match::No;
            kind = MOS6502AssembleLine::ArgumentValue;
            value = number;
        } else if (!operand.empty() && operand[0] == '*') {
            if (!ParseConsoleNumber(operand.substr(1), number) || !withinAddressLimit(number))
                return Match::LineFails;
            // A branch counts its offset from the instruction after it, two bytes on, while '*'
            // counts from the branch itself: a distance of 5 becomes an offset of 3.
            value = info.operandKind == RelativeClass ? number - 2 : number;
            kind = MOS6502AssembleLine::ArgumentExplicit;
        } else if (!operand.empty() && (operand[0] == '>' || operand[0] == '<')) {
            // The high or low half of a symbol is one byte, so it cannot fill a two-byte operand.
            if (width == 2)
                return Match::No;
            kind = operand[0] == '>' ? MOS6502AssembleLine::ArgumentHighByte : MOS6502AssembleLine::ArgumentLowByte;
            symbol = operand.substr(1);
        } else {
            kind = info.operandKind == RelativeClass ? MOS6502AssembleLine::ArgumentBranch
                                                     : MOS6502AssembleLine::ArgumentValue;
            // A symbol's address is not known while parsing, so a bare symbol does not select a
            // one-byte form; it needs '<' or '>' there, or a branch. The instruction length is
            // therefore fixed before any address is resolved.
            if (width == 1 && kind == MOS6502AssembleLine::ArgumentValue)
                return Match::No;
            symbol = operand;
        }
    }
    // Text left over after the template means a different instruction, or trailing characters that
    // do not belong to this one.
    if (t != text.size())
        return Match::No;
    result.argumentKind = kind;
    result.argumentValue = value;
    result.argumentSymbol = symbol;
    return Match::Yes;
}

}  // namespace

// Replaces the argument bytes, keeping the low eight bits. The opcode is not part of them;
// createBinaryData writes it separately.
void MOS6502AssembleLine::SetArgumentByte(int32_t byte)
{
    bytes.assign(1, static_cast<uint8_t>(byte));
}

// The low byte comes first, the order in which the 6502 reads a 16-bit operand.
void MOS6502AssembleLine::SetArgumentBytes(int32_t low, int32_t high)
{
    bytes = {static_cast<uint8_t>(low), static_cast<uint8_t>(high)};
}

// The system may be null: symbolLock then falls back to the assembler's own mutex, and Assemble
// can get a trace only from the memory it is given.
MOS6502Assembler::MOS6502Assembler(SystemBase* system, MOS6502* cpu) : system_(system), cpu_(cpu) {}

// With a system, the assembler shares the mutex of the trace's symbol table, so one lock covers
// the queued lines and the symbols they are resolved against.
std::recursive_mutex& MOS6502Assembler::symbolLock() const
{
    return system_ ? system_->getTrace().GetSymbolLock() : ownLock_;
}

// The lock lasts as long as the returned object. A caller can hold it over several ParseSource
// calls and the Assemble that follows, so that no other thread's lines get in between; the mutex
// is recursive, so the methods may lock it again.
std::unique_lock<std::recursive_mutex> MOS6502Assembler::Lock() const
{
    return std::unique_lock<std::recursive_mutex>(symbolLock());
}

// Only the given word is upper-cased, so the comparison relies on the table's mnemonics being in
// upper case.
bool MOS6502Assembler::IsMnemonic(const std::string& word)
{
    const std::string wanted = ToUpper(word);
    for (const OpcodeInfo& info : OpcodeInfoTable)
        if (mnemonicOf(info.mnemonic) == wanted)
            return true;
    return false;
}

// The line is split at the first semicolon into code and comment. Parsing runs without the lock
// because nobody else can see the line yet, and a line with an error is not queued.
std::string MOS6502Assembler::ParseSource(const std::string& source, int32_t lineNumber)
{
    auto line = std::make_shared<MOS6502AssembleLine>();
    const size_t semicolon = source.find(';');
    line->text = trimBlanks(source.substr(0, semicolon));
    line->comment = semicolon == std::string::npos ? std::string() : trimBlanks(source.substr(semicolon + 1));
    line->lineNumber = lineNumber;
    std::string error = ParseLine(*line);
    if (!error.empty())
        return error;
    auto lock = Lock();
    lines_.push_back(std::move(line));
    return {};
}

size_t MOS6502Assembler::GetSourceLineCount() const
{
    auto lock = Lock();
    return lines_.size();
}

void MOS6502Assembler::ClearSource()
{
    auto lock = Lock();
    lines_.clear();
}

std::string MOS6502Assembler::ParseLine(MOS6502AssembleLine& line)
{
    const std::string& text = line.text;
    const std::vector<std::string> pieces = Split(text, '=');
    // Exactly one '=' makes an assignment. "* = " with a right side that parses to 0xC000 gives
    // the label "*" and the value 0xC000, which createLineAddresses takes as the new current
    // address.
    if (pieces.size() == 2) {
        int32_t value = 0;
        if (!ParseConsoleNumber(CommandParameter(pieces[1]).GetText(), value))
            return "Symbol assignment requires an address";
        if (!withinAddressLimit(value))
            return addressLimitError(value, line.lineNumber);
        line.value = value;
        line.label = trimBlanks(pieces[0]);
        return {};
    }

    // The first word ends at a blank or a colon, so a label may be written with or without the
    // colon.
    const size_t end = text.find_first_of(" :");
    const std::string first = trimBlanks(text.substr(0, end));
    const std::string rest = end == std::string::npos ? std::string() : trimBlanks(text.substr(end + 1));
    std::string body;
    // Mnemonics and directives are tested before labels, so a mnemonic cannot serve as a label;
    // here the first word stays in the body because it belongs to the instruction.
    if (IsMnemonic(first) || (!first.empty() && first[0] == '.')) {
        body = text;
    } else {
        int32_t number = 0;
        if (ParseConsoleNumber(first, number)) {
            if (!withinAddressLimit(number))
                return addressLimitError(number, line.lineNumber);
            // A leading number is the address for the line, not a label.
            line.value = number;
        } else {
            line.label = first;
        }
        body = rest;
    }
    // Empty lines, pure comments and lines with only a label or an address end here without an
    // error.
    if (body.empty())
        return {};
    if (body[0] != '.')
        return ParseOperand(line, body);

    const size_t blank = body.find(' ');
    // A directive needs an argument, even one that would be ignored below. The text is already
    // trimmed, so a blank means that something follows.
    if (blank == std::string::npos)
        return "Invalid '.' instruction";
    // For ".byte 1,2" the blank is at index 5, so four characters from index 1 give "byte".
    const std::string name = ToUpper(trimBlanks(body.substr(1, blank - 1)));
    const std::string arguments = trimBlanks(body.substr(blank + 1));
    if (name == "BYTE")
        return ParseByteList(line, arguments);
    if (name == "WORD" || name == "SPRITE" || name == "ASCII" || name == "PET")
        return "Not implemented";
    return {};  // other directives are accepted and ignored
}

// Opcodes are tried in ascending order and the first match wins. For LDA with the operand 16, the
// zero-page form $A5 comes before the absolute form $AD, so the shorter one is taken; for 300 the
// width test refuses $A5 and the search goes on.
std::string MOS6502Assembler::ParseOperand(MOS6502AssembleLine& line, const std::string& instruction)
{
    for (int32_t opcode = 0; opcode < 256; ++opcode) {
        const OpcodeInfo& info = OpcodeInfoTable[opcode];
        const Match match = matchTemplate(instruction, info, line);
        if (match == Match::LineFails)
            return "Invalid relative address";
        if (match == Match::Yes) {
            line.opcode = opcode;
            line.length = info.length;
            return {};
        }
    }
    return FormatString("Instruction[%s] can not be assembled", instruction.c_str());
}

std::string MOS6502Assembler::ParseByteList(MOS6502AssembleLine& line, const std::string& arguments)
{
    // Values are gathered apart from the line, so a bad item leaves its bytes unchanged.
    std::vector<uint8_t> bytes;
    for (const std::string& piece : Split(arguments, ',')) {
        const std::string item = trimBlanks(piece);
        int32_t value = 0;
        if (!ParseConsoleNumber(item, value))
            return ConsoleFormat("Invalid byte data[%s]", item.c_str());
        if (value < 0 || value > 255)
            return ConsoleFormat("Invalid byte value[%s]", item.c_str());
        bytes.push_back(static_cast<uint8_t>(value));
    }
    line.bytes.insert(line.bytes.end(), bytes.begin(), bytes.end());
    // Marks the bytes as the whole content of the line: createBinaryData then writes no opcode
    // before them.
    line.data = true;
    return {};
}

// The lock is held through all passes. With a null memory the source is still checked, logged and
// its symbols exported, but nothing is written. The memory's trace is preferred over the system's.
std::string MOS6502Assembler::Assemble(INativeMemory* memory, int32_t defaultAddress, std::vector<std::string>& log)
{
    auto lock = Lock();
    memory_ = memory;
    trace_ = memory ? memory->getTrace() : nullptr;
    if (!trace_ && system_)
        trace_ = &system_->getTrace();

    std::string error = collectLineSymbols(log);
    if (error.empty())
        error = createLineAddresses(defaultAddress, log);
    if (error.empty())
        error = resolveArgumentSymbols(log);
    if (error.empty())
        error = createBinaryData(memory, log);
    // Runs after a failed pass too, so symbols that got an address before the error are exported.
    // The queue and the local symbols are then emptied, and the next source starts fresh.
    exportSymbols();
    lines_.clear();
    localSymbols_.clear();
    return error;
}

// Keys are upper-cased, so symbols ignore case. Labels are entered before arguments; a reference
// to a label further down thus finds the label's entry instead of creating its own.
std::string MOS6502Assembler::collectLineSymbols(std::vector<std::string>& log)
{
    log.push_back("Collect Line Symbols");
    for (const auto& line : lines_) {
        if (line->label.empty())
            continue;
        const std::string key = ToUpper(line->label);
        // The first line with a given label defines the entry; a later one does not change its
        // value.
        if (!localSymbols_.count(key))
            localSymbols_[key] = std::make_shared<SymbolDefinition>(line->value, line->label, line->comment,
                                                                    SymbolDefinition::User);
        log.push_back(ConsoleFormat("%05d: %s = %d", line->lineNumber, key.c_str(), line->value));
    }
    log.push_back("Collect Argument Symbols");
    for (const auto& line : lines_) {
        if (line->argumentSymbol.empty())
            continue;
        const std::string key = ToUpper(line->argumentSymbol);
        if (localSymbols_.count(key))
            continue;
        // An argument that no line defines starts at -1, to be looked up in the trace below.
        localSymbols_[key] =
            std::make_shared<SymbolDefinition>(-1, line->argumentSymbol, line->comment, SymbolDefinition::User);
        log.push_back(ConsoleFormat("%05d: %s", line->lineNumber, line->argumentSymbol.c_str()));
    }
    log.push_back("Resolve unknown symbols from global symboltable");
    for (const auto& [key, symbol] : localSymbols_) {
        if (symbol->address != -1 || !trace_)
            continue;
        if (const auto known = trace_->FindSymbol(key)) {
            symbol->address = known->address;
            log.push_back(ConsoleFormat("Found %s = $%04X", key.c_str(), static_cast<uint32_t>(known->address)));
        }
    }
    return {};
}

// Walks the lines with a running address. From 4096, a three-byte instruction is placed at 4096
// and the next line at 4099. A label without a value takes the running address before its line's
// length is added, so a label on a line of its own names the code that follows.
std::string MOS6502Assembler::createLineAddresses(int32_t defaultAddress, std::vector<std::string>& log)
{
    log.push_back("Create Line Addresses");
    int32_t current = defaultAddress;
    for (const auto& line : lines_) {
        if (line->value == -1 && !line->label.empty()) {
            SymbolDefinition& symbol = *localSymbols_[ToUpper(line->label)];
            if (symbol.address != -1)
                return ConsoleFormat("Line Symbol[%s] already set at line[%d]", line->label.c_str(), line->lineNumber);
            if (current == -1)
                return ConsoleFormat("Line Symbol[%s] can not be set, because no current address at line[%d]",
                                     line->label.c_str(), line->lineNumber);
            symbol.address = current;
            log.push_back(ConsoleFormat("%05d: Set Line Symbol [%s=$%04X] to current address", line->lineNumber,
                                        line->label.c_str(), static_cast<uint32_t>(current)));
        }
        // A line's own value replaces the running address, so its code and what follows are placed
        // from there.
        if (line->value != -1)
            current = line->value;
        if (!line->HasCode()) {
            if (line->label == "*") {
                if (line->value == -1)
                    log.push_back(ConsoleFormat("%05d: Found invalid fixed (*) address", line->lineNumber));
                else
                    log.push_back(ConsoleFormat("%05d: Found fixed (*) address $%04X", line->lineNumber,
                                                static_cast<uint32_t>(line->value)));
            }
            continue;
        }
        // Neither the caller nor an earlier line gave a starting address.
        if (current == -1)
            return ConsoleFormat("Need valid address for line[%d]", line->lineNumber);
        // A default address from outside the source is held to the same limit.
        if (!withinAddressLimit(current))
            return addressLimitError(current, line->lineNumber);
        line->address = current;
        log.push_back(ConsoleFormat("%05d: $%04X", line->lineNumber, static_cast<uint32_t>(current)));
        current += line->GetLength();
    }
    return {};
}

// Runs after createLineAddresses, because branches need the address of their own line and labels
// must have theirs. Lines without an opcode, such as data, are skipped.
std::string MOS6502Assembler::resolveArgumentSymbols(std::vector<std::string>& log)
{
    log.push_back("Resolve Argument Symbols");
    for (const auto& line : lines_) {
        if (line->opcode < 0)
            continue;
        const int32_t n = line->lineNumber;
        int32_t value = line->argumentValue;
        if (!line->argumentSymbol.empty()) {
            value = localSymbols_[ToUpper(line->argumentSymbol)]->address;
            if (value == -1)
                return ConsoleFormat("Symbol[%s] of argument is unknown at line[%d]", line->argumentSymbol.c_str(), n);
            log.push_back(ConsoleFormat("%05d: Resolved Argument Symbol [%s=$%04X]", n, line->argumentSymbol.c_str(),
                                        static_cast<uint32_t>(value)));
        }
        switch (line->argumentKind) {
        case MOS6502AssembleLine::ArgumentNone:
            line->bytes.clear();
            break;
        case MOS6502AssembleLine::ArgumentValue:
            // The three-byte form was chosen while parsing and later addresses already count on
            // it, so a value with a zero high byte is refused rather than shortened: 0x0010 fails,
            // 0x0110 is stored as 0x10, 0x01.
            if (line->length == 3 && (value & 0xFF00) == 0)
                return ConsoleFormat("Argument takes a 16bit value, but address is zeropage at line: %d", n);
            log.push_back(ConsoleFormat("%05d: Use Argument[$%04X]", n, static_cast<uint32_t>(value)));
            if (line->length == 3)
                line->SetArgumentBytes(value & 0xFF, (value >> 8) & 0xFF);
            else
                line->SetArgumentByte(value & 0xFF);
            break;
        case MOS6502AssembleLine::ArgumentLowByte:
            log.push_back(ConsoleFormat("%05d: Changed Argument[$%04X] to low-byte[$%02X]", n,
                                        static_cast<uint32_t>(value), static_cast<uint32_t>(value & 0xFF)));
            line->SetArgumentByte(value & 0xFF);
            break;
        case MOS6502AssembleLine::ArgumentHighByte:
            log.push_back(ConsoleFormat("%05d: Changed Argument[$%04X] to high-byte[$%02X]", n,
                                        static_cast<uint32_t>(value), static_cast<uint32_t>((value >> 8) & 0xFF)));
            line->SetArgumentByte((value >> 8) & 0xFF);
            break;
        case MOS6502AssembleLine::ArgumentBranch: {
            // The offset counts from the end of the two-byte branch. A branch at 4096 to 4106
            // gives 8, one to 4090 gives -8, stored as 0xF8. Targets can lie from 126 bytes before
            // the branch to 129 after it.
            const int32_t offset = value - (line->address + 2);
            if (offset < -128 || offset > 127)
                return ConsoleFormat("Branch to far at line: %d", n);
            log.push_back(ConsoleFormat("%05d: Changed Argument[$%04X] to relative branch offset[$%02X]", n,
                                        static_cast<uint32_t>(value), static_cast<uint32_t>(offset & 0xFF)));
            line->SetArgumentByte(offset & 0xFF);
            break;
        }
        case MOS6502AssembleLine::ArgumentExplicit:
            // The number is stored as parsed, without adding the line's address; matchTemplate has
            // already taken off the 2 for a branch. A negative distance keeps its two's complement
            // bits: -3 becomes 0xFD.
            if (line->length == 2) {
                log.push_back(ConsoleFormat("%05d: Set explicit Argument[$%02X]", n, static_cast<uint32_t>(value)));
                line->SetArgumentByte(value & 0xFF);
            } else if (line->length == 3) {
                log.push_back(ConsoleFormat("%05d: Set explicitArgument[$%04X]", n, static_cast<uint32_t>(value)));
                line->SetArgumentBytes(value & 0xFF, (value >> 8) & 0xFF);
            }
            break;
        default:
            break;
        }
    }
    return {};
}

std::string MOS6502Assembler::createBinaryData(INativeMemory* memory, std::vector<std::string>& log)
{
    log.push_back("Create Binary Data");
    std::string error;
    // A layer covers only part of the address space (a drive's 2 KB RAM): nothing is
    // written outside the memory's own range.
    const int32_t first = memory ? std::max(memory->getStart(), 0) : 0;
    const int32_t last = memory ? std::min(memory->getEnd(), 0xFFFF) : 0xFFFF;
    for (const auto& line : lines_) {
        if (!line->HasCode())
            continue;
        // The address of the line's last byte. An instruction has its opcode in front of the
        // bytes, data does not: two argument bytes at 0xFFFD end at 0xFFFF and fit, at 0xFFFE they
        // end at 0x10000 and fail.
        const int32_t end = line->address + static_cast<int32_t>(line->bytes.size()) - (line->data ? 1 : 0);
        if (line->address < first || end > last || line->address > last) {
            const int32_t shown = line->address < first ? line->address : end;
            error = ConsoleFormat("Code exceeds addresslimit ($%06X) at line: %d", static_cast<uint32_t>(shown),
                                  line->lineNumber);
            // Lines before this one are already in memory and stay there; the failing line writes
            // nothing, since the range is tested before its first byte.
            break;
        }
        log.push_back(ConsoleFormat(line->data ? "%05d: Write Binary at[$%04X]" : "%05d: Write Instruction at[$%04X]",
                                    line->lineNumber, static_cast<uint32_t>(line->address)));
        if (!memory)
            continue;
        int32_t address = line->address;
        if (!line->data)
            memory->write(address++, line->opcode);
        for (uint8_t byte : line->bytes)
            memory->write(address++, byte);
    }
    log.push_back("Done");
    return error;
}

// Hands the symbols to the trace so that later assemblies can find them. Those still without an
// address are left out, and so is "*", which stands for the current address and is not a name.
void MOS6502Assembler::exportSymbols()
{
    if (!trace_)
        return;
    for (const auto& [key, symbol] : localSymbols_)
        if (symbol->address != -1 && symbol->label != "*")
            trace_->AddSymbol(symbol->address, symbol->label, symbol->comment, SymbolDefinition::User);
}
