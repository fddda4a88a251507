// AS and AR (assembling a line or a source file into memory) and AL and AW (the
// disassembly listing on the page and as a source file). An AL statement line is
// itself an AS command, so a listing replays into the same bytes.
//
// Memory is read and written while the emulation thread is held (MachineAccess),
// which is always taken before the system's symbol lock.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "core/String.h"
#include "core/SystemTrace.h"
#include "monitor/ConsoleState.h"
#include "monitor/MOS6502Assembler.h"
#include "monitor/MachineAccess.h"

namespace {

// Turns command words or a source file into bytes in memory through the system's assembler, and
// turns memory back into text. AS and AR feed ParseSource and then run Assemble once over what was
// parsed. AL disassembles from nextAddress_ into the assembler's statements and lists from them;
// AW writes out those same statements, so something must have been disassembled before it.
// nextAddress_ and the AL switches for format, context and line count are members and carry over
// from one command to the next. Where both are needed, MachineAccess is taken first and the
// assembler's Lock second.
constexpr int32_t DisassemblyBudget = 9999;
constexpr size_t SourcePieceLength = 511;  // characters of one source line read at a time
constexpr int32_t MaxListingLines = 256;

ConsoleLines noAssembler(int32_t systemIndex)
{
    return {ErrorLine(
        ConsoleFormat("Current selected system[%s] doesn't support an assembler", GetSystemName(systemIndex)))};
}

// The source line's error, then the assembler's log after an assembly error.
void addAssemblyResult(ConsoleLines& lines, const std::string& error, const std::vector<std::string>& log)
{
    // An empty error means success; the log is then dropped, even if the assembler wrote something
    // to it.
    if (error.empty())
        return;
    lines.push_back(error);
    lines.insert(lines.end(), log.begin(), log.end());
}

// Pieces of at most `limit` UTF-8 characters; a character is never split.
std::vector<std::string> splitPieces(const std::string& line, size_t limit)
{
    std::vector<std::string> pieces;
    std::string piece;
    size_t characters = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        // UTF-8 continuation bytes have the form 10xxxxxx. For "é" (C3 A9), C3 counts as a
        // character and A9, masked to 80, does not.
        const bool startsCharacter = (byte & 0xC0) != 0x80;
        // The cut is made at the first byte of the character that would exceed the limit, so its
        // continuation bytes follow it into the next piece. With limit 2, "aéb" gives "aé" and
        // "b".
        if (startsCharacter && characters == limit) {
            pieces.push_back(piece);
            piece.clear();
            characters = 0;
        }
        if (startsCharacter)
            ++characters;
        // Control bytes become blanks: tabs, the CR of a CR LF file and the LF that AR appends to
        // each line.
        piece += static_cast<char>(byte < 32 ? ' ' : byte);
    }
    // The last piece is kept even when empty, so an empty line still yields one piece.
    pieces.push_back(piece);
    return pieces;
}

// An option word "NAME=value": false when it is none (no '=' piece at all).
struct Option {
    std::string name;
    // All pieces including the name: "LINES=5" has two, a bare word one. Callers check the count
    // to tell an option from something else.
    std::vector<std::string> pieces;
};

// The value is put in upper case along with the name. A caller that needs the case as typed, such
// as AW for its file name, must go back to the raw word.
Option readOption(const std::string& text)
{
    Option option;
    option.pieces = Split(ToUpper(StripQuotes(text)), '=');
    if (!option.pieces.empty())
        option.name = option.pieces[0];
    return option;
}

}  // namespace

// ---------------------------------------------------------------------------
// AS and AR

ConsoleLines ConsoleState::CmdAssemblySet(CommandParameterList& parameters)
{
    ConsoleLines lines;
    ParseLayer(parameters);
    if (parameters.empty()) {
        lines.push_back(ErrorLine("AS needs parameter [Startaddress]"));
        AddUsageText(lines, "AS");
        return lines;
    }
    // The address stays text here and is not checked; it becomes the first word of the source
    // line, and ParseSource judges it.
    const std::string address = StripQuotes(parameters.front()->GetText());
    parameters.pop_front();
    // A replayed AL line carries the bytes and nesting marks before the instruction.
    std::string mnemonic;
    while (!parameters.empty()) {
        const std::string& word = parameters.front()->GetText();
        int32_t number = 0;
        if (ParseConsoleNumber(word, number) || StripQuotes(word) == "|") {
            parameters.pop_front();
            continue;
        }
        // A comment mark before any instruction means the row has nothing to assemble, so the
        // command ends before the assembler is touched.
        if (word == ";") {
            lines.push_back(NoticeLine("No assembly instruction found"));
            AddUsageText(lines, "AS");
            return lines;
        }
        mnemonic = word;
        parameters.pop_front();
        break;
    }
    std::string operand;
    // The remaining words are joined again with blanks, because the command line was split at
    // places that mean nothing to the assembler's syntax.
    for (const CommandParameterPtr& parameter : parameters)
        operand += StripQuotes(parameter->GetText()) + " ";
    parameters.clear();

    const std::shared_ptr<MOS6502Assembler> assembler = GetAssembler();
    if (!assembler)
        return noAssembler(GetSystemIndex());
    INativeMemory* memory = GetLayerMemory(memoryLayer_);
    const std::string error =
        assembler->ParseSource(ConsoleFormat("%s %s %s", address.c_str(), mnemonic.c_str(), operand.c_str()), 1);
    if (!error.empty())
        lines.push_back(error);
    // The machine is held from here on only, since parsing the line needs no access to its memory.
    MachineAccess access(clock_);
    std::vector<std::string> log;
    // The log is passed by reference, so addAssemblyResult sees what Assemble wrote to it, in
    // whatever order the arguments are evaluated. The -1 stands for no default address; the source
    // line brings its own.
    addAssemblyResult(lines, assembler->Assemble(memory, -1, log), log);
    return lines;
}

ConsoleLines ConsoleState::CmdAssemblyRead(CommandParameterList& parameters)
{
    ConsoleLines lines;
    ParseLayer(parameters);
    int32_t defaultAddress = -1;
    // A first word that reads as a number is taken as the default address, so a file with such a
    // name needs an address in front of it. The else branch restores -1 in case the failed parse
    // changed the variable.
    if (!parameters.empty() && ParseConsoleNumber(parameters.front()->GetText(), defaultAddress))
        parameters.pop_front();
    else
        defaultAddress = -1;
    std::string fileName;
    if (!parameters.empty()) {
        fileName = StripQuotes(parameters.front()->GetText());
        parameters.clear();
    }
    if (fileName.empty()) {
        lines.push_back(ErrorLine("Argument [File] not given"));
        AddUsageText(lines, "AR");
        return lines;
    }
    const std::shared_ptr<MOS6502Assembler> assembler = GetAssembler();
    if (!assembler)
        return noAssembler(GetSystemIndex());
    INativeMemory* memory = GetLayerMemory(memoryLayer_);

    // Read whole and bounded before anything is held: a FIFO or a device is refused
    // at once, never waited for or read without end.
    HostFile file;
    std::string source;
    if (!hostFile(fileName, file, lines))
        return lines;
    if (const int code = ReadHostFile(file, MaxConsoleTextFileBytes, source)) {
        lines.push_back(ErrorLine(HostFileFailure(
            file, code,
            ConsoleFormat("Failed to read file [%s]: %s", fileName.c_str(), HostFileReadErrorText(code).c_str()))));
        // A refusal is answered by its own text alone; the usage is added for other read failures.
        if (!IsHostFileRefusal(file, code))
            AddUsageText(lines, "AR");
        return lines;
    }
    // One assembly at a time on this assembler: the file's lines and its assembly
    // are not mixed with another console's AS.
    MachineAccess access(clock_);
    // Declared after the machine access, so it is released before it on every return.
    auto hold = assembler->Lock();
    // Drops source lines left by an earlier command, which would otherwise be assembled together
    // with this file.
    assembler->ClearSource();
    std::string error;
    int32_t lineNumber = 0;
    std::string line;
    bool first = true;
    // Splits the source at LF by hand and stops at the first line with an error. A CR before the
    // LF stays in the line and is blanked by splitPieces.
    for (size_t at = 0; error.empty() && at < source.size(); ++at) {
        const char c = source[at];
        if (c != '\n') {
            line += c;
            continue;
        }
        // A UTF-8 byte order mark, as AW writes it, is three bytes and can stand at the start of
        // the first line only; left in, it would become part of the first word.
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        first = false;
        // The line number counts pieces, not lines. A line of 600 characters plus its LF makes
        // pieces of 511 and 90 and uses two numbers, so the numbers in later error messages shift
        // by one.
        for (const std::string& piece : splitPieces(line + "\n", SourcePieceLength)) {
            error = assembler->ParseSource(piece, ++lineNumber);
            if (!error.empty())
                break;
        }
        line.clear();
    }
    // The last line may lack an LF and is then still waiting here. In a file without any LF it is
    // also the first line, hence the second check for the byte order mark.
    if (error.empty() && !line.empty()) {
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        for (const std::string& piece : splitPieces(line, SourcePieceLength)) {
            error = assembler->ParseSource(piece, ++lineNumber);
            if (!error.empty())
                break;
        }
    }
    if (!error.empty()) {
        assembler->ClearSource();  // nothing of a faulty file is assembled, now or later
        return {error};
    }
    std::vector<std::string> log;
    addAssemblyResult(lines, assembler->Assemble(memory, defaultAddress, log), log);
    return lines;
}

// ---------------------------------------------------------------------------
// AL and AW

void ConsoleState::AddAssemblyListLine(ConsoleLines& lines, const MOS6502AssemblerStatement& statement, bool format)
{
    // The blank lines before a subroutine or a label belong to the formatted listing; the label's
    // own row is shown in both modes.
    if (format && statement.subroutine)
        lines.push_back("");
    if (statement.label) {
        if (format)
            lines.push_back("");
        lines.push_back("   " + statement.label->label);
    }
    // The prompt and "AS" in front make the row a command. CmdAssemblySet takes the address, skips
    // the byte column and reads the instruction after it.
    lines.push_back(ConsoleFormat("%s AS $%04X %-11s %s", GetPrompt().c_str(), static_cast<uint32_t>(statement.address),
                                  statement.FormatBytes().c_str(), statement.FormatListingLine(true, format).c_str()));
}

// Lists statements from nextAddress_ and leaves it behind the last one, so a bare AL continues
// where the previous one stopped.
ConsoleLines ConsoleState::CmdAssemblyList(CommandParameterList& parameters)
{
    ConsoleLines lines;
    ParseLayer(parameters);
    int32_t start = 0;
    if (!parameters.empty() && ParseConsoleNumber(parameters.front()->GetText(), start)) {
        nextAddress_ = start;
        parameters.pop_front();
    }
    bool clear = false;
    // Adds the message, then the usage. Options before the faulty one keep their effect: LINES=10
    // followed by an unknown option lists nothing, but listingLines_ stays 10.
    const auto fail = [&](auto addLines) {
        addLines();
        AddUsageText(lines, "AL");
        return lines;
    };
    while (!parameters.empty()) {
        const Option option = readOption(parameters.front()->GetText());
        parameters.pop_front();
        if (option.pieces.empty())
            continue;
        const std::string& name = option.name;
        // Finds the option and its display name in one step; null marks an unknown name. Context
        // has the short form X because C is taken by Clear.
        const char* shown = name == "FORMAT" || name == "F"    ? "Format"
                            : name == "CLEAR" || name == "C"   ? "Clear"
                            : name == "CONTEXT" || name == "X" ? "Context"
                            : name == "LINES" || name == "L"   ? "Lines"
                                                               : nullptr;
        if (!shown)
            return fail([&] { lines.push_back(ErrorLine(ConsoleFormat("Parameter[%s] is unknown", name.c_str()))); });
        // Exactly one "=" is accepted: "LINES" gives one piece and "LINES=5=6" three, and both are
        // refused.
        if (option.pieces.size() != 2)
            return fail([&] { AddInvalidFormatError(lines, shown); });
        const std::string& text = option.pieces[1];
        if (std::strcmp(shown, "Lines") == 0) {
            int32_t count = 0;
            if (!ParseConsoleNumber(text, count))
                return fail([&] { AddNumberFormatHelp(lines, "Lines"); });
            // Out of range counts are moved to the nearest limit instead of refused: 0 becomes 1
            // and 1000 becomes 256.
            listingLines_ = std::clamp(count, 1, MaxListingLines);
            continue;
        }
        bool value = false;
        if (!ParseConsoleBool(text, value))
            return fail([&] { AddBoolFormatHelp(lines, shown); });
        if (std::strcmp(shown, "Format") == 0)
            formatSwitch_ = value;
        else if (std::strcmp(shown, "Clear") == 0)
            clear = value;
        else
            contextSwitch_ = value;
    }

    const std::shared_ptr<MOS6502Assembler> assembler = GetAssembler();
    if (!assembler)
        return noAssembler(GetSystemIndex());
    INativeMemory* memory = GetLayerMemory(memoryLayer_);
    MachineAccess access(clock_);
    auto hold = assembler->Lock();
    // Clear applies to this one command. It must come before Disassemble, or the fresh statements
    // would be dropped with the old ones.
    if (clear)
        assembler->ClearStatements();
    assembler->Disassemble(memory, nextAddress_, DisassemblyBudget);
    const bool format = formatSwitch_;
    // Has to follow Disassemble, so that the nesting covers the statements just added.
    if (format)
        assembler->ComputeNesting();

    const int32_t count = listingLines_;
    if (!contextSwitch_) {
        for (int32_t i = 0; i < count; ++i) {
            const StatementPtr statement = assembler->StatementAt(nextAddress_);
            if (!statement)
                break;
            AddAssemblyListLine(lines, *statement, format);
            // Steps by the statement's length and wraps at 64K: two bytes at $FFFF lead on to
            // $0001. An address without a statement ends the listing early.
            nextAddress_ = (nextAddress_ + statement->GetLength()) & 0xFFFF;
        }
        return lines;
    }
    // In context mode the line count is spent on byte addresses, about half before the start and
    // half after it. Addresses inside a statement yield nothing, so fewer rows than asked for can
    // appear.
    const int32_t half = count / 2;
    const auto examine = [&](int32_t address) {
        // The look-back can run below zero and wraps: from $0004 with half = 16 it starts at -12,
        // which is $FFF4.
        const StatementPtr statement = assembler->StatementAt(address & 0xFFFF);
        if (!statement)
            return;
        if (format) {
            if (statement->address > nextAddress_)
                lines.push_back("...");
            else if (statement->address < nextAddress_)
                lines.push_back("???");
        }
        AddAssemblyListLine(lines, *statement, format);
        nextAddress_ = (statement->address + statement->GetLength()) & 0xFFFF;
    };
    // With 32 lines and a start of $C010, half is 16 and this looks at $C000 to $C00E. With 2 or 3
    // lines half is 1 and there is no look-back.
    if (half - 1 > 0) {
        const int32_t from = nextAddress_ - half;
        for (int32_t address = from; address <= from + half - 2; ++address)
            examine(address);
    }
    // Read again on purpose: examine has moved nextAddress_ to the end of the last statement
    // found, and the forward part joins on there. The copy keeps the loop bounds fixed while
    // examine goes on changing the member.
    const int32_t from = nextAddress_;
    for (int32_t address = from; address < from + half; ++address)
        examine(address);
    return lines;
}

namespace {

// Lines end in CR LF, as the source files of this format always have.
void appendText(std::string& out, const std::string& text)
{
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
}

}  // namespace

// Appends one statement in the form of a source file: no prompt and no AS, unlike the rows of AL,
// and a label on a line of its own.
void WriteAssemblyFileStatement(std::string& out, const MOS6502AssemblerStatement& statement, bool bytes, bool format,
                                bool comments, bool address)
{
    if (statement.subroutine)
        appendText(out, "\n");
    if (statement.label)
        appendText(out, "\n" + statement.label->label + "\n");
    // The five blanks are as wide as "$C000", so the instructions stay in one column when
    // addresses are left out.
    const std::string column = address ? ConsoleFormat("$%04X", static_cast<uint32_t>(statement.address)) : "     ";
    const std::string listing = statement.FormatListingLine(comments, format);
    if (bytes)
        appendText(out, ConsoleFormat("%s %-11s %s\n", column.c_str(), statement.FormatBytes().c_str(), listing.c_str()));
    else
        appendText(out, ConsoleFormat("%s %s\n", column.c_str(), listing.c_str()));
}

// Writes the statements already held by the assembler. Options and the target are checked before
// the lock is taken, and the text is built whole in memory before the file is written.
ConsoleLines ConsoleState::CmdAssemblyWrite(CommandParameterList& parameters)
{
    ConsoleLines lines;
    bool format = false, comments = true, bytes = false, addresses = true;
    const auto fail = [&](auto addLines) {
        addLines();
        AddUsageText(lines, "AW");
        return lines;
    };
    std::string fileName;
    while (!parameters.empty()) {
        const std::string text = parameters.front()->GetText();
        const Option option = readOption(text);
        parameters.pop_front();
        // The first word without "=" is the file name and ends the options; words after it are
        // ignored. A name that contains "=" is read as an option instead.
        if (option.pieces.size() < 2) {
            fileName = StripQuotes(text);
            break;
        }
        const std::string& name = option.name;
        // Points at the local switch to set, so one parse call below serves all four options. Null
        // marks an unknown name and returns before `shown` is used.
        bool* target = name == "FORMAT" || name == "F"     ? &format
                       : name == "BYTES" || name == "B"    ? &bytes
                       : name == "COMMENTS" || name == "C" ? &comments
                       : name == "ADDRESS" || name == "A"  ? &addresses
                                                           : nullptr;
        const char* shown = target == &format ? "Format" : target == &bytes ? "Bytes"
                            : target == &comments                            ? "Comments"
                                                                             : "Address";
        if (!target)
            return fail([&] { lines.push_back(ErrorLine(ConsoleFormat("Parameter[%s] is unknown", name.c_str()))); });
        if (option.pieces.size() != 2)
            return fail([&] { AddInvalidFormatError(lines, shown); });
        if (!ParseConsoleBool(option.pieces[1], *target))
            return fail([&] { AddBoolFormatHelp(lines, shown); });
    }
    parameters.clear();
    if (fileName.empty())
        return fail([&] { lines.push_back(ErrorLine("Argument [File] not given")); });
    HostFile file;
    if (!hostFile(fileName, file, lines))
        return lines;
    const auto writeFailed = [&](int error) {
        // A name refused as it was used is answered as one refused before: the refusal alone.
        if (IsHostFileRefusal(file, error))
            return ConsoleLines{ErrorLine(file.refusal)};
        return fail([&] {
            lines.push_back(ErrorLine(ConsoleFormat("Failed to write to file [%s]: %s", fileName.c_str(),
                                                    HostFileErrorText(error).c_str())));
        });
    };
    // Asked early, so a refused target is reported before any text is built.
    if (const int refused = CheckWriteTarget(file))
        return writeFailed(refused);
    const std::shared_ptr<MOS6502Assembler> assembler = GetAssembler();
    if (!assembler)
        return noAssembler(GetSystemIndex());
    // The machine is not held: this works on stored statements and reads no memory itself.
    auto hold = assembler->Lock();
    if (!assembler->HasStatements())
        return fail([&] { lines.push_back(NoticeLine("Nothing disassembled, use AL to disassemble before")); });

    // AL computes the nesting only when it formats, so it is brought up to date here for all
    // stored statements.
    assembler->ComputeNesting();
    std::string out = "\xEF\xBB\xBF";
    // The symbols the statements name, each once, by address.
    std::map<int32_t, std::shared_ptr<SymbolDefinition>> symbols;
    for (StatementPtr s = assembler->FirstStatement(); s; s = assembler->NextStatement(s)) {
        // emplace keeps the first symbol met at an address; a second name for the same address is
        // not written. The map also puts the definitions in ascending order of address.
        for (const auto& symbol : {s->GetLabel(), s->GetValue()->GetSymbol()})
            if (symbol)
                symbols.emplace(symbol->address, symbol);
    }
    for (const auto& [address, symbol] : symbols)
        appendText(out, ConsoleFormat("%s = $%04X; %s\n", symbol->label.c_str(), static_cast<uint32_t>(address),
                                      symbol->comment.c_str()));
    appendText(out, "\n");
    int32_t expected = 0;
    for (StatementPtr s = assembler->FirstStatement(); s; s = assembler->NextStatement(s)) {
        // With ADDRESS off, an address is still written where the code does not follow on. After
        // two bytes at $C000 a statement at $C002 gets none, but one at $C010 does, as does each
        // statement marked as a subroutine.
        const bool withAddress = addresses || s->address != expected || s->subroutine;
        WriteAssemblyFileStatement(out, *s, bytes, format, comments, withAddress);
        expected = s->address + s->GetLength();
    }
    // A failed write keeps the file that was there.
    if (const int error = WriteHostFile(file, out.data(), out.size()))
        return writeFailed(error);
    return lines;
}
