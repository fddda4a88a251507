// MOS6502Assembler: the line assembler and the disassembler of one system (the C64
// or a drive). It knows the instruction set only through the processor core's
// opcode table, so what it assembles and shows always agrees with what runs.
//
// Assembling: ParseSource takes one source line at a time; Assemble places the
// lines, resolves labels against a local table and the system's symbols, writes
// the bytes into a memory and exports the labels as user symbols.
// Disassembling: Disassemble follows branches, jumps and calls from a start
// address into a statement collection ordered by address, which the listing
// commands and the debugger page read.
//
// Files: MOS6502Assembler.cpp (source lines and the six passes),
// MOS6502Assembler_Disassemble.cpp (statements, traversal, nesting, texts).
//
// Threads: the console, telnet sessions and DO lines may use one system at once.
// Every operation holds the system's symbol lock (SystemTrace::GetSymbolLock), which
// also guards the statements' symbols; callers walking the collection hold Lock().
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/SymbolDefinition.h"

class INativeMemory;
class MOS6502;
class SystemBase;
class SystemTrace;

// One parsed source line.
class MOS6502AssembleLine {
public:
    // How the operand becomes bytes in pass 5.
    enum ArgumentKind : int32_t {
        ArgumentNone = 0,
        ArgumentValue = 1,     // a number, or a symbol on a 16-bit operand
        ArgumentLowByte = 2,   // <symbol
        ArgumentHighByte = 3,  // >symbol
        ArgumentBranch = 4,    // a symbol on a relative branch
        ArgumentExplicit = 5,  // *number
    };

    std::string text;
    std::string comment;
    int32_t lineNumber = 0;
    std::string label;  // "*" on an origin line
    int32_t value = -1;
    std::string argumentSymbol;
    int32_t argumentKind = ArgumentNone;
    int32_t argumentValue = -1;
    int32_t opcode = -1;
    int32_t length = 0;
    bool data = false;
    std::vector<uint8_t> bytes;
    int32_t address = -1;

    int32_t GetLength() const { return data ? static_cast<int32_t>(bytes.size()) : opcode >= 0 ? length : 0; }
    bool HasCode() const { return data || opcode >= 0; }
    void SetArgumentByte(int32_t value);
    void SetArgumentBytes(int32_t low, int32_t high);
};

// The operand of a decoded statement.
class MOS6502AssemblerValue {
public:
    enum Kind : int32_t { KindNone = 0, KindByte = 1, KindWord = 2 };

    int32_t kind = KindNone;
    int32_t addressClass = 0;  // the opcode table's operand kind
    int32_t value = 0;
    std::shared_ptr<SymbolDefinition> symbol;

    const std::shared_ptr<SymbolDefinition>& GetSymbol() const { return symbol; }
};

// One decoded instruction.
class MOS6502AssemblerStatement {
public:
    int32_t opcode = 0;
    int32_t address = 0;
    int32_t depth = 0;
    bool subroutine = false;
    std::string text;  // the template with one "%s" for the operand
    std::shared_ptr<MOS6502AssemblerValue> value;
    std::shared_ptr<SymbolDefinition> label;

    std::string FormatInstruction() const;
    std::string FormatComment() const;
    std::string FormatListingLine(bool withComment, bool withNesting) const;
    std::string FormatBytes() const;
    std::vector<uint8_t> GetBytes() const;
    int32_t GetLength() const { return value->kind + 1; }
    // The branch target of a relative branch, modulo $10000.
    int32_t GetBranchTarget() const;
    const std::shared_ptr<MOS6502AssemblerValue>& GetValue() const { return value; }
    const std::shared_ptr<SymbolDefinition>& GetLabel() const { return label; }
};

using StatementPtr = std::shared_ptr<MOS6502AssemblerStatement>;

class MOS6502Assembler {
public:
    MOS6502Assembler(SystemBase* system, MOS6502* cpu);
    virtual ~MOS6502Assembler() = default;
    MOS6502Assembler(const MOS6502Assembler&) = delete;
    MOS6502Assembler& operator=(const MOS6502Assembler&) = delete;

    // Held while a caller walks the statement collection or reads statement texts.
    std::unique_lock<std::recursive_mutex> Lock() const;

    // --- assembler (MOS6502Assembler.cpp) ---
    // One source line; an error text (without line number), empty on success.
    std::string ParseSource(const std::string& line, int32_t lineNumber);
    // Assembles every source line into `memory`; defaultAddress -1 for none. The
    // log gets every pass's lines. Source lines and local symbols are gone after.
    std::string Assemble(INativeMemory* memory, int32_t defaultAddress, std::vector<std::string>& log);
    std::string ParseLine(MOS6502AssembleLine& line);
    static bool IsMnemonic(const std::string& word);
    std::string ParseOperand(MOS6502AssembleLine& line, const std::string& instruction);
    std::string ParseByteList(MOS6502AssembleLine& line, const std::string& arguments);
    size_t GetSourceLineCount() const;
    // Drops the lines parsed since the last assembly (a source file that failed).
    void ClearSource();

    // --- disassembler (MOS6502Assembler_Disassemble.cpp) ---
    void Disassemble(INativeMemory* memory, int32_t startAddress, int32_t budget);
    StatementPtr CreateStatement(INativeMemory* memory, int32_t address, int32_t& nextAddress);
    StatementPtr FirstStatement() const;
    StatementPtr NextStatement(const StatementPtr& statement) const;
    StatementPtr StatementAt(int32_t address) const;
    void ComputeNesting();
    void ClearStatements();
    bool HasStatements() const;
    static std::shared_ptr<SymbolDefinition> GetOperandSymbol(SystemTrace* trace, int32_t address,
                                                              int32_t operandValue, int32_t addressClass);

private:
    std::string collectLineSymbols(std::vector<std::string>& log);
    std::string createLineAddresses(int32_t defaultAddress, std::vector<std::string>& log);
    std::string resolveArgumentSymbols(std::vector<std::string>& log);
    std::string createBinaryData(INativeMemory* memory, std::vector<std::string>& log);
    void exportSymbols();
    // The symbol lock of the system, or of the memory's system when it differs.
    std::recursive_mutex& symbolLock() const;

    SystemBase* system_;
    MOS6502* cpu_;
    mutable std::recursive_mutex ownLock_;  // when there is no system (tests of the parser)

    std::vector<std::shared_ptr<MOS6502AssembleLine>> lines_;
    std::map<std::string, std::shared_ptr<SymbolDefinition>> localSymbols_;
    INativeMemory* memory_ = nullptr;
    INativeMemory* decodedFrom_ = nullptr;  // the view the statement collection was read through
    SystemTrace* trace_ = nullptr;

    std::map<int32_t, StatementPtr> statements_;
};
