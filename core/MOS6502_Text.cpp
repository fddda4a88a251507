// MOS6502: instruction and register texts for trace lines and the debugger (cold).
#include "core/MOS6502.h"

#include <cstdio>

#include "core/String.h"
#include "core/SystemTrace.h"

// Starts from all seven letters and blanks the clear ones, so a letter's position never shifts.
// The B at index 4 has no test and is always shown. With just Z and C set the result is "Z__CB__".
std::string MOS6502::formatFlags() const
{
    std::string flags = "ZNVCBDI";
    if (!FlagZ) flags[0] = '_';
    if (!FlagN) flags[1] = '_';
    if (!FlagV) flags[2] = '_';
    if (!FlagC) flags[3] = '_';
    if (!FlagD) flags[5] = '_';
    if (!FlagI) flags[6] = '_';
    return flags;
}

// Fills the placeholders of an opcode's template. The address is that of the first operand byte,
// not of the opcode, while the length counts the opcode too.
std::string MOS6502::expandDescription(const char* templateText, int32_t address, int32_t length)
{
    String text;
    text.Set(templateText ? templateText : "");
    char buffer[32];
    // Each call overwrites the one shared buffer, so a result must be used up before the next
    // call. The mask keeps a value to two digits.
    auto hex2 = [&buffer](int32_t v) {
        snprintf(buffer, sizeof buffer, "%02X", v & 0xFF);
        return buffer;
    };
    text.Replace("%A", hex2(RegA));
    text.Replace("%X", hex2(RegX));
    text.Replace("%Y", hex2(RegY));
    text.Replace("%S", hex2(RegS));

    text.Replace("%FZ", FlagZ ? "Zero=Y" : "Zero=N");
    text.Replace("%FN", FlagN ? "Negative=Y" : "Negative=N");
    text.Replace("%FV", FlagV ? "Overflow=Y" : "Overflow=N");
    text.Replace("%FC", FlagC ? "Carry=1" : "Carry=0");
    text.Replace("%FB", "Break=Y");
    text.Replace("%FD", FlagD ? "Decimal=On" : "Decimal=Off");
    text.Replace("%FI", FlagI ? "Interrupt=Disabled" : "Interrupt=Enabled");
    text.Replace("%FX", formatFlags().c_str());

    try {
        // The operand word or zero-page byte, named by the memory the bus maps there.
        const int32_t low = bus_->peek(address & 0xFFFF);
        const int32_t high = bus_->peek((address + 1) & 0xFFFF);
        // Low byte first: bytes $34 $12 give the word $1234.
        const int32_t word = (low & 0xFF) | ((high & 0xFF) << 8);
        std::string replacement;
        for (const bool forWrite : {false, true}) {
            const char* name = memoryNameAt(word, forWrite);
            // At most 20 characters of the name, a colon and four digits make 25, which fits the
            // 32-byte buffer. Without a name the buffer still holds older text, hence the second
            // test below.
            if (name && *name)
                snprintf(buffer, sizeof buffer, "%.20s:%02X%02X", name, high & 0xFF, low & 0xFF);
            text.Replace(forWrite ? "%MW16" : "%MR16", name && *name ? buffer : "XXXXX");
        }
        for (const bool forWrite : {false, true}) {
            const char* name = memoryNameAt(low & 0xFF, forWrite);
            if (name && *name)
                snprintf(buffer, sizeof buffer, "%.20s:00%02X", name, low & 0xFF);
            text.Replace(forWrite ? "%MW8" : "%MR8", name && *name ? buffer : "XXX");
        }
    } catch (...) {
        // A failed lookup costs only the memory names not yet filled in; the operand bytes are
        // still expanded below.
        if (trace_)
            trace_->TraceError(ModuleGlobal, "Failed to format text");
    }

    // %1 is the byte at the address itself, %2 the one after it. A three-byte instruction fills
    // both, a one-byte instruction none.
    for (int32_t k = 1; k < length; ++k) {
        char placeholder[16];
        snprintf(placeholder, sizeof placeholder, "%%%d", k);
        text.Replace(placeholder, hex2(bus_->peek((address + k - 1) & 0xFFFF)));
    }
    return text.str();
}

std::string MOS6502::formatInstruction()
{
    const int32_t opcode = OpCode & 0xFF;
    const OpcodeInfo& info = OpcodeInfoTable[opcode];
    // Length 0 marks a table entry without an instruction, so its mnemonic is not used.
    if (info.length == 0)
        return FormatString("Not implemented opcode[%02X] at[%04X]", opcode, OpCodeProgramCount);
    return expandDescription(info.mnemonic, OpCodeProgramCount + 1, info.length);
}

std::string MOS6502::formatDebugLine()
{
    const int32_t opcode = OpCode & 0xFF;
    // An opcode without an instruction gets its message alone, with no flags or registers behind
    // it.
    if (OpcodeInfoTable[opcode].length == 0)
        return formatInstruction();
    char line[220];
    // A longer text is cut at 219 characters. The temporary strings live until the call returns,
    // so their pointers hold.
    snprintf(line, sizeof line, "%s; \t[%s] \tA:%02X X:%02X Y:%02X S:%02X", formatInstruction().c_str(),
             formatFlags().c_str(), RegA, RegX, RegY, RegS);
    return line;
}
