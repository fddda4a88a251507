#include "machine/C64Symbols.h"

#include "core/NativeDataBus.h"
#include "core/SymbolDefinition.h"
#include "core/SystemTrace.h"
#include "machine/Computer.h"

namespace {

struct Named {
    int32_t address;
    const char* text;
};

// Entry points of the BASIC interpreter and the Kernal (Kernal 901227-03).
constexpr Named RoutineComments[] = {
    {0x0073, "Basic Char-GET"},
    {0x0079, "Basic Char-GOT"},
    {0xA000, "Basic"},
    {0xA483, "Basic main loop"},
    {0xA560, "Basic input line"},
    {0xA871, "Basic RUN"},
    {0xAB1E, "Basic print string"},
    {0xE394, "Basic cold start"},
    {0xE37B, "Basic warm start"},
    {0xE5CD, "Kernal wait for key"},
    {0xE716, "Kernal print character to screen"},
    {0xEA31, "Kernal IRQ handler"},
    {0xEA87, "Kernal scan keyboard"},
    {0xF49E, "Kernal LOAD"},
    {0xF5DD, "Kernal SAVE"},
    {0xFCE2, "Kernal reset"},
    {0xFE43, "Kernal NMI handler"},
    {0xFF48, "Kernal IRQ entry"},
};

struct Symbol {
    int32_t address;
    const char* label;
    const char* description;
};

constexpr Symbol SystemSymbols[] = {
    // BASIC waits for input in the Kernal's screen editor, polling the key buffer.
    {0xE5CD, "BasicIdle", "Basic idle loop"},
    {0xEA31, "KernalIRQ", "Kernal IRQ handler"},
    {0xFCE2, "KernalReset", "Kernal reset routine"},
    {0xDD00, "CIA2PRA", "CIA2 port A: VIC bank, serial bus ATN/CLOCK/DATA"},
    {0xDD01, "CIA2PRB", "CIA2 port B: user port"},
    {0xDD02, "CIA2DDRA", "CIA2 data direction port A"},
    {0xDD03, "CIA2DDRB", "CIA2 data direction port B"},
    {0xDD0D, "CIA2ICR", "CIA2 interrupt control (NMI)"},
};

constexpr Named BusLabels[] = {
    {0x0000, "Processor port direction"},
    {0x0001, "Processor port data"},
    {0x0007, "Search character"},
    {0x0013, "Current IO device"},
    {0x002B, "Start of BASIC program (low)"},
    {0x002C, "Start of BASIC program (high)"},
    {0x002D, "Start of BASIC variables (low)"},
    {0x002E, "Start of BASIC variables (high)"},
    {0x0090, "Kernal I/O status"},
    {0x00BA, "Current device number"},
    {0x00C6, "Keyboard buffer length"},
    {0x02A6, "PAL/NTSC flag"},
};

}  // namespace

void AddRomRoutineComments(SystemTrace& trace)
{
    for (const Named& c : RoutineComments)
        trace.SetOperationComment(c.address, c.text);
}

void AddSystemSymbols(Computer& computer)
{
    SystemTrace& trace = computer.getTrace();
    for (const Symbol& s : SystemSymbols)
        trace.AddSymbol(s.address, s.label, s.description, SymbolDefinition::Predefined);
    NativeDataBus& bus = *computer.getDataBus();
    for (const Named& l : BusLabels)
        bus.entry(l.address).setLabel(l.text);
}
