// The disassembler half: decoding statements, following branches, jumps and calls,
// loop nesting and the texts of a listing line.
#include <algorithm>

#include "core/INativeMemory.h"
#include "core/OpcodeInfoTable.h"
#include "core/SystemBase.h"
#include "core/SystemTrace.h"
#include "monitor/ConsoleLine.h"
#include "monitor/MOS6502Assembler.h"

namespace {

constexpr int32_t ClassBranch = OperandBranchTarget;
constexpr int32_t ClassJump = OperandJumpTarget;
constexpr int32_t ClassSubroutine = OperandSubroutine;
constexpr int32_t ClassAbsolute = OperandAbsolute;

// Addresses wrap at 64 KB, and nothing is read outside the memory's own range (a
// layer may cover only part of the address space).
bool inside(INativeMemory* memory, int32_t address)
{
    // Both ends belong to the range, so the byte at getEnd() can still be read.
    return address >= memory->getStart() && address <= memory->getEnd();
}

// A byte outside the memory's range reads as 0, so an operand that runs past the end still
// decodes; the address after $FFFF is $0000.
int32_t peekWrapped(INativeMemory* memory, int32_t address)
{
    address &= 0xFFFF;
    return inside(memory, address) ? memory->peek(address) & 0xFF : 0;
}

std::string statementText(const char* templateText)
{
    std::string text(templateText);
    // The pair is searched first because it contains "%1": replacing that alone would turn "%2%1"
    // into "%2%s" and leave "%2" in the text.
    size_t at = text.find("%2%1");
    if (at != std::string::npos)
        return text.replace(at, 4, "%s");
    at = text.find("%1");
    if (at != std::string::npos)
        return text.replace(at, 2, "%s");
    return text;
}

}  // namespace

int32_t MOS6502AssemblerStatement::GetBranchTarget() const
{
    // The offset is signed and counts from the instruction after the two-byte branch: at $1000
    // with operand $FB it is -5, so the target is $1000 + 2 - 5 = $0FFD.
    return (address + 2 + static_cast<int8_t>(value->value & 0xFF)) & 0xFFFF;
}

std::string MOS6502AssemblerStatement::FormatInstruction() const
{
    // A symbol or number replaces only the placeholder; what the template has around it stays. A
    // branch without a symbol shows its target address, not the offset byte.
    std::string operand;
    if (value->symbol)
        operand = value->symbol->label;
    else if (value->kind == MOS6502AssemblerValue::KindByte && value->addressClass == ClassBranch)
        operand = ConsoleFormat("$%04X", static_cast<uint32_t>(GetBranchTarget()));
    else if (value->kind == MOS6502AssemblerValue::KindByte)
        operand = ConsoleFormat("$%02X", static_cast<uint32_t>(value->value));
    else if (value->kind == MOS6502AssemblerValue::KindWord)
        operand = ConsoleFormat("$%04X", static_cast<uint32_t>(value->value));
    // The template's one placeholder, replaced as text: a label is never a format.
    std::string result = text;
    const size_t at = result.find("%s");
    if (at != std::string::npos)
        result.replace(at, 2, operand);
    return result;
}

std::string MOS6502AssemblerStatement::FormatComment() const
{
    std::string comment;
    // The symbol's address is given here because the instruction text shows only its label.
    if (value->symbol)
        comment = ConsoleFormat("$%04X=", static_cast<uint32_t>(value->symbol->address)) + value->symbol->comment;
    if (label) {
        if (!comment.empty())
            comment += ", ";
        comment += label->comment;
    }
    return comment;
}

std::string MOS6502AssemblerStatement::FormatListingLine(bool withComment, bool withNesting) const
{
    static const std::string Marks = "|  |  |  |  |  ";
    std::string prefix;
    if (withNesting) {
        // Each level takes three characters from Marks: depth 2 gives six, two bars with their
        // blanks. Anything deeper than 5 is drawn as 5, while depth itself keeps its value.
        const size_t count = 3 * static_cast<size_t>(std::clamp(depth, 0, 5));
        prefix = Marks.substr(Marks.size() - count);
    }
    const std::string instruction = FormatInstruction();
    const std::string comment = withComment ? FormatComment() : std::string();
    if (!comment.empty())
        return ConsoleFormat("%s%-18s; %s", prefix.c_str(), instruction.c_str(), comment.c_str());
    return ConsoleFormat("%s%-18s", prefix.c_str(), instruction.c_str());
}

std::string MOS6502AssemblerStatement::FormatBytes() const
{
    // The width depends on the length: one byte gives 4 characters, two give 8 and three give 11,
    // the last without a trailing blank.
    std::string bytes = ConsoleFormat("$%02X ", static_cast<uint32_t>(opcode));
    if (value->kind == MOS6502AssemblerValue::KindByte)
        bytes += ConsoleFormat("$%02X ", static_cast<uint32_t>(value->value));
    else if (value->kind == MOS6502AssemblerValue::KindWord)
        bytes += ConsoleFormat("$%02X $%02X", static_cast<uint32_t>(value->value & 0xFF),
                               static_cast<uint32_t>((value->value >> 8) & 0xFF));
    return bytes;
}

std::vector<uint8_t> MOS6502AssemblerStatement::GetBytes() const
{
    // Rebuilt from the decoded opcode and operand, so later changes in memory do not show. A word
    // goes out low byte first: $1234 becomes $34 $12.
    std::vector<uint8_t> bytes{static_cast<uint8_t>(opcode)};
    if (value->kind == MOS6502AssemblerValue::KindByte)
        bytes.push_back(static_cast<uint8_t>(value->value));
    else if (value->kind == MOS6502AssemblerValue::KindWord) {
        bytes.push_back(static_cast<uint8_t>(value->value & 0xFF));
        bytes.push_back(static_cast<uint8_t>((value->value >> 8) & 0xFF));
    }
    return bytes;
}

std::shared_ptr<SymbolDefinition> MOS6502Assembler::GetOperandSymbol(SystemTrace* trace, int32_t address,
                                                                     int32_t operandValue, int32_t addressClass)
{
    if (!trace)
        return nullptr;
    // Same sum as GetBranchTarget, repeated because CreateStatement calls this before the
    // statement has its value.
    if (addressClass == ClassBranch)
        return trace->GetSymbol((address + 2 + static_cast<int8_t>(operandValue & 0xFF)) & 0xFFFF);
    // This is a range test on the operand kinds' numbers, so renumbering them changes which
    // operands get a symbol.
    if (addressClass >= ClassJump && addressClass <= ClassAbsolute)
        return trace->GetSymbol(operandValue);
    return nullptr;
}

StatementPtr MOS6502Assembler::CreateStatement(INativeMemory* memory, int32_t address, int32_t& nextAddress)
{
    // Stays -1 whenever null is returned, so there is no address to go on from.
    nextAddress = -1;
    address &= 0xFFFF;
    if (!memory || !inside(memory, address))
        return nullptr;
    const int32_t opcode = peekWrapped(memory, address);
    // peekWrapped masks to 8 bits, so the index stays within 0 to 255.
    const OpcodeInfo& info = OpcodeInfoTable[opcode];
    if (info.length <= 0)
        return nullptr;
    auto statement = std::make_shared<MOS6502AssemblerStatement>();
    statement->opcode = opcode;
    statement->address = address;
    statement->text = statementText(info.mnemonic);
    // Set even for one-byte instructions, with KindNone, because the text and length methods use
    // value without a null check.
    auto value = std::make_shared<MOS6502AssemblerValue>();
    if (info.length >= 2) {
        value->kind = info.length == 2 ? MOS6502AssemblerValue::KindByte : MOS6502AssemblerValue::KindWord;
        value->addressClass = info.operandKind;
        value->value = peekWrapped(memory, address + 1);
        if (info.length == 3)
            value->value |= peekWrapped(memory, address + 2) << 8;
    }
    SystemTrace* trace = memory->getTrace();
    value->symbol = GetOperandSymbol(trace, address, value->value, value->addressClass);
    statement->value = std::move(value);
    statement->label = trace ? trace->GetSymbol(address) : nullptr;
    // Not wrapped here: a two-byte instruction at $FFFF gives $10001, which Disassemble masks to
    // $0001.
    nextAddress = address + info.length;
    return statement;
}

void MOS6502Assembler::Disassemble(INativeMemory* memory, int32_t startAddress, int32_t budget)
{
    auto lock = Lock();
    // Statements read through another view (RAM under the Kernal, say) are not what
    // this one holds: the collection starts again rather than show them.
    if (memory && memory != decodedFrom_) {
        statements_.clear();
        decodedFrom_ = memory;
    }
    memory_ = memory;
    trace_ = memory ? memory->getTrace() : nullptr;
    // A negative start address only selects the view, dropping statements read through another
    // one.
    if (startAddress < 0 || !memory)
        return;
    // A followed target is decoded at once, before its run goes on; an explicit
    // stack of pending runs keeps that order without deep recursion.
    struct Run {
        int32_t address;
        int32_t budget;
    };
    // The budget counts branches, jumps and calls, not instructions. With 3, the first one met
    // leaves 2 for both its target's run and the rest of this one; at 0 a run still decodes onward
    // but follows no more targets.
    std::vector<Run> runs{{startAddress & 0xFFFF, budget}};
    while (!runs.empty()) {
        Run& run = runs.back();
        // This ends loops and recursion in the decoded code, since an address is decoded once. It
        // also means a repeated call does not read changed bytes again until the collection is
        // cleared.
        if (statements_.count(run.address)) {
            runs.pop_back();
            continue;
        }
        int32_t next = -1;
        StatementPtr statement = CreateStatement(memory, run.address, next);
        if (!statement) {
            runs.pop_back();
            continue;
        }
        statements_[run.address] = statement;
        // Moved on before the target is pushed, so this run resumes behind the instruction once
        // the target's run is popped.
        run.address = next & 0xFFFF;
        const int32_t addressClass = statement->value->addressClass;
        if (addressClass != ClassBranch && addressClass != ClassJump && addressClass != ClassSubroutine)
            continue;
        if (--run.budget <= 0)
            continue;
        const int32_t target =
            addressClass == ClassBranch ? statement->GetBranchTarget() : statement->value->value & 0xFFFF;
        const int32_t left = run.budget;
        runs.push_back({target, left});  // `run` is not used after this
    }
}

StatementPtr MOS6502Assembler::FirstStatement() const
{
    auto lock = Lock();
    return statements_.empty() ? nullptr : statements_.begin()->second;
}

StatementPtr MOS6502Assembler::NextStatement(const StatementPtr& statement) const
{
    if (!statement)
        return nullptr;
    auto lock = Lock();
    // Searches by address, so the walk goes on even if the given statement has since left the
    // collection.
    auto it = statements_.upper_bound(statement->address);
    return it == statements_.end() ? nullptr : it->second;
}

StatementPtr MOS6502Assembler::StatementAt(int32_t address) const
{
    auto lock = Lock();
    auto it = statements_.find(address);
    return it == statements_.end() ? nullptr : it->second;
}

void MOS6502Assembler::ClearStatements()
{
    auto lock = Lock();
    // decodedFrom_ stays, so the next Disassemble of the same memory fills the empty collection
    // with fresh bytes.
    statements_.clear();
}

bool MOS6502Assembler::HasStatements() const
{
    auto lock = Lock();
    return !statements_.empty();
}

void MOS6502Assembler::ComputeNesting()
{
    auto lock = Lock();
    // Reset first, or repeated calls would add up their depths.
    for (auto& [address, statement] : statements_) {
        statement->depth = 0;
        statement->subroutine = false;
    }
    // Ascending order handles an inner loop before the outer one that closes later, so the outer
    // pass raises the inner body to 2.
    for (auto it = statements_.begin(); it != statements_.end(); ++it) {
        const MOS6502AssemblerStatement& branch = *it->second;
        if (branch.value->addressClass != ClassBranch)
            continue;
        const int32_t target = branch.GetBranchTarget();
        // Only backward branches form loops; a branch to itself has no body.
        if (target >= branch.address)
            continue;
        auto head = statements_.find(target);
        // Differing depths mean the branch would enter another loop's body or share its head; such
        // a loop is not drawn, which keeps the marks properly nested.
        if (head == statements_.end() || head->second->depth != branch.depth)
            continue;
        // The head is raised but the closing branch is not: a loop from $1000 to a branch at $1005
        // marks $1000 up to the statement before $1005.
        for (auto body = std::next(head); body != it; ++body)
            ++body->second->depth;
    }
    for (auto& [address, statement] : statements_) {
        if (statement->value->addressClass != ClassSubroutine)
            continue;
        // Call targets that were not decoded, for instance once the budget ran out, are passed
        // over.
        auto entry = statements_.find(statement->value->value);
        if (entry != statements_.end())
            entry->second->subroutine = true;
    }
}
