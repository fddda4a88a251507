// MOS6526New: debugger texts and trace lines (cold code).
#include "machine/MOS6526New.h"

namespace {

// Debugger lookups and trace output both draw on constant text tables in which a null entry means
// there is nothing to show. The lookups reduce an address to its low four bits, so repeats of the
// register range give the same answers, and they return pointers to static text without reading
// chip state. The trace methods compare a register's old and new value, or walk a set of source
// bits, and send one line per finding. They use trace_ without a null check, so traceOn must have
// returned true first.
constexpr const char* RegisterNames[16] = {
    "Dataport A",      "Dataport B",      "Portdirection A", "Portdirection B",
    "LO Time A Value", "HI Time A Value", "LO Time B Value", "HI Time B Value",
    "Clock 10seconds", "Clock seconds",   "Clock minutes",   "Clock hours",
    "Serial shift",    nullptr,           "Timer A control", "Timer B control",
};

struct BitName {
    const char* text;  // the names of value 0 and value 1 (a field: of each value)
    int32_t mask;
};

// Entries are packed, so an index is not a bit number: IRQ sits at index 5 but covers bit 7
// (0x80).
constexpr BitName IcrBits[8] = {
    {"TA[ ],TA[X]", 0x01},   {"TB[ ],TB[X]", 0x02},   {"Alarm[ ],Alarm[X]", 0x04},
    {"SP[ ],SP[X]", 0x08},   {"FLG[ ],FLG[X]", 0x10}, {"IRQ[ ],IRQ[X]", 0x80},
    {nullptr, 0},            {nullptr, 0},
};

constexpr BitName CraBits[8] = {
    {"Stop,Run", 0x01},           {"PB6 Off,PB6 On)", 0x02},   {"Pulse,Toggle", 0x04},
    {"Continuous,OneShot", 0x08}, {"Load[ ],Load[X]", 0x10},   {"TA Clock,TA CNT", 0x20},
    {"SP Clock,SP CNT", 0x40},    {"60Hz,50HZ", 0x80},
};

// Index 5 describes the two-bit mode field, its four names in order of field value; index 6 is
// null because bit 6 belongs to that field.
constexpr BitName CrbBits[8] = {
    {"Stop,Run", 0x01},           {"PB7 Off,PB7 On", 0x02},                       {"Pulse,Toggle", 0x04},
    {"Continuous,OneShot", 0x08}, {"Load[ ],Load[X]", 0x10},                      {"TB Clock,TB CNT,TB TA,TB TA+CNT", 0x60},
    {nullptr, 0},                 {"Set Clock,Set Alarm", 0x80},
};

constexpr const char* SourceNames[5] = {"TA", "TB", "Alarm", "SP", "FLG"};

// CRA/CRB bit texts: the first when the new bit is 1. Bit 4 (force load) has its own
// line, CRB bits 5-6 a mode text.
struct ControlText {
    const char* on;
    const char* off;
};
constexpr ControlText CraTexts[8] = {
    {"ON", "OFF"},           {"PB6 Control", "PB6 Normal"}, {"PB6 Toggle", "PB6 Pulse"},
    {"One Shot", "Continues"}, {nullptr, nullptr},           {"Count CNT", "Count Clock"},
    {"CNT shift Serial", "External shift Serial"},           {"50Hz", "60Hz"},
};
constexpr ControlText CrbTexts[8] = {
    {"ON", "OFF"},           {"PB7 Control", "PB7 Normal"}, {"PB7 Toggle", "PB7 Pulse"},
    {"One Shot", "Continues"}, {nullptr, nullptr},           {nullptr, nullptr},
    {nullptr, nullptr},      {"Set Alarm", "Set Clock"},
};
constexpr const char* CrbModeTexts[4] = {"Count Clock", "Count CNT", "Timer A underflow", "Timer A underflow + CNT=1"};

}  // namespace

const char* MOS6526New::getRegisterName(int32_t address, bool forWrite) const
{
    const uint8_t reg = registerOf(address);
    // The ICR is the one register named by direction, hence its null in RegisterNames.
    if (reg == ICR)
        return forWrite ? "Set Interrupt mask" : "Get Interrupt mask and clear";
    return RegisterNames[reg];
}

// Here bit is a table index, and the caller must take the covered bits from mask. When nullptr is
// returned, mask is left unwritten.
const char* MOS6526New::getBitNames(int32_t address, int32_t bit, int32_t& mask) const
{
    if (bit < 0 || bit > 7)
        return nullptr;
    const BitName* table = nullptr;
    switch (registerOf(address)) {
    case ICR: table = IcrBits; break;
    case CRA: table = CraBits; break;
    case CRB: table = CrbBits; break;
    default: return nullptr;
    }
    if (!table[bit].text)
        return nullptr;
    mask = table[bit].mask;
    return table[bit].text;
}

const char* const* MOS6526New::getBitNames(int32_t address)
{
    // The same entries by bit position, bit 7 first; a field's text at its low bit.
    struct ByBit {
        const char* names[8] = {};
        explicit ByBit(const BitName (&table)[8])
        {
            // The lowest mask bit picks the slot: 0x80 goes to names[0], 0x60 (lowest bit 5) to
            // names[2], leaving names[1] null. Empty entries must be skipped, since
            // __builtin_ctz(0) is undefined.
            for (const BitName& entry : table)
                if (entry.text)
                    names[7 - __builtin_ctz(static_cast<uint32_t>(entry.mask))] = entry.text;
        }
    };
    // Static, because callers keep a pointer into these arrays after the return.
    static const ByBit icr(IcrBits), cra(CraBits), crb(CrbBits);
    switch (registerOf(address)) {
    case ICR: return icr.names;
    case CRA: return cra.names;
    case CRB: return crb.names;
    default: return nullptr;
    }
}

void MOS6526New::traceControlChanges(char timer, uint8_t before, uint8_t value) const
{
    const ControlText* texts = timer == 'A' ? CraTexts : CrbTexts;
    for (int32_t bit = 0; bit < 8; ++bit) {
        const uint8_t b = static_cast<uint8_t>(1u << bit);
        if (!texts[bit].on || !((before ^ value) & b))
            continue;
        trace_->TraceVerbose(TraceModuleCia, "%s: Timer %c [%s]", getName(), timer,
                             (value & b) ? texts[bit].on : texts[bit].off);
    }
    // A strobe is reported whenever it is written, not on a change.
    if (value & CrForceLoad)
        trace_->TraceVerbose(TraceModuleCia, "%s: Timer %c [Force Load]", getName(), timer);
    // Both mode bits make one line: 0x41 gives index 2, "Timer A underflow".
    if (timer == 'B' && ((before ^ value) & CrbInMode))
        trace_->TraceVerbose(TraceModuleCia, "%s: Timer B [%s]", getName(), CrbModeTexts[(value & CrbInMode) >> 5]);
}

void MOS6526New::traceInterruptSources(const char* prefix, uint8_t sources) const
{
    for (int32_t bit = 0; bit < 5; ++bit)
        if (sources & (1u << bit))
            trace_->TraceVerbose(TraceModuleCia, "%s: %s %s", getName(), prefix, SourceNames[bit]);
}

void MOS6526New::traceMaskChanges(uint8_t before, uint8_t value) const
{
    const bool enable = (value & IcrIR) != 0;
    // Bit 7 chooses whether the written ones set or clear mask bits. With before 0x01, writing
    // 0x83 leaves 0x02 (TB Enable), while 0x03 leaves 0x01 (TA Disable).
    const uint8_t changed = static_cast<uint8_t>(value & IcrSources & (enable ? ~before : before));
    for (int32_t bit = 0; bit < 5; ++bit)
        if (changed & (1u << bit))
            trace_->TraceVerbose(TraceModuleCia, "%s: IR Control [%s %s]", getName(), SourceNames[bit],
                                 enable ? "Enable" : "Disable");
}
