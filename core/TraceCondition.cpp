/*
 * Tests an observed value against one breakpoint condition and translates variables and operators
 * between ids and text. The ids index the constant tables, so each table must keep the order of
 * its enum in the header. A caller looks a name up first, which also checks the system mask and
 * tells whether the condition is bound to one instruction, then has isValid refuse what evaluate
 * could never meet in a useful way.
 */
#include "core/TraceCondition.h"

#include <climits>

#include "core/String.h"

namespace {

// Which systems may use a variable: bits of the system mask.
constexpr uint32_t AnySystem = 0x7;
constexpr uint32_t C64Only = 0x1;
constexpr uint32_t DrivesOnly = 0x6;

struct VariableInfo {
    const char* name;
    uint32_t systems;
};

// Indexed by variable id.
constexpr VariableInfo Variables[TraceVarCount] = {
    {"NONE", 0},
    {"CPU.A", AnySystem},
    {"CPU.C", AnySystem},
    {"CPU.X", AnySystem},
    {"CPU.Y", AnySystem},
    {"CPU.SP", AnySystem},
    {"CPU.PC", AnySystem},
    {"CPU.IRQ", AnySystem},
    {"CPU.F.V", AnySystem},
    {"CPU.F.I", AnySystem},
    {"CPU.F.N", AnySystem},
    {"CPU.F.Z", AnySystem},
    {"CPU.F.C", AnySystem},
    {"CPU.F.D", AnySystem},
    {"CPU.MRD", AnySystem},
    {"CPU.MWD", AnySystem},
    {"CPU.MRA", AnySystem},
    {"CPU.MWA", AnySystem},
    {"VIC.RL", C64Only},
    {"VIC.IRQ", C64Only},
    {"CIA1.TA", C64Only},
    {"CIA1.TB", C64Only},
    {"CIA2.TA", C64Only},
    {"CIA2.TB", C64Only},
    {"CIA1.IRQ.TA", C64Only},
    {"CIA1.IRQ.TB", C64Only},
    {"CIA2.IRQ.TA", C64Only},
    {"CIA2.IRQ.TB", C64Only},
    {"1541.TRACK", DrivesOnly},
    {"1541.SYNC", DrivesOnly},
    {"1541.WRITE", DrivesOnly},
};

// Indexed by TraceOperator code, so the order must follow the enum.
constexpr const char* OperatorNames[] = {"", "=", "<>", "<", ">", "<=", ">=", "AND", "NAND", "MOD", "NMOD"};

// Relies on the four memory-access ids, 14 to 17, being consecutive.
bool IsMemoryAccess(int32_t id)
{
    return id >= TraceVarCpuMRD && id <= TraceVarCpuMWA;
}

// A remainder that the hardware division cannot give (by 0, or INT64_MIN by -1).
bool RemainderDefined(int64_t x, int64_t c)
{
    // INT64_MIN % -1 is undefined in C++ because the quotient does not fit, so callers test this
    // before they divide.
    return c != 0 && !(x == INT64_MIN && c == -1);
}

}  // namespace

bool TraceCondition::evaluate(int64_t x) const
{
    switch (op) {
    case TraceOpEqual:
        return x == value;
    case TraceOpNotEqual:
        return x != value;
    case TraceOpLess:
        return x < value;
    case TraceOpGreater:
        return x > value;
    case TraceOpLessOrEqual:
        return x <= value;
    case TraceOpGreaterOrEqual:
        return x >= value;
    case TraceOpAnd:
        // One common bit is enough: 5 AND 6 leaves 4, so the condition is met. With value 0 it is
        // never met, and NAND always is.
        return (x & value) != 0;
    case TraceOpNand:
        return (x & value) == 0;
    case TraceOpMod:
        // MOD is met by a remainder: 7 MOD 3 leaves 1 and is met, 6 MOD 3 is not. Where the
        // remainder is undefined both MOD and NMOD are false, so they are not exact opposites.
        return RemainderDefined(x, value) && x % value != 0;
    case TraceOpNmod:
        return RemainderDefined(x, value) && x % value == 0;
    default:
        return false;
    }
}

bool TraceCondition::isValid() const
{
    // Also refuses a default-constructed condition, whose op is 0.
    if (op < TraceOpEqual || op > TraceOpNmod)
        return false;
    return !((op == TraceOpMod || op == TraceOpNmod) && value == 0);
}

int32_t GetConditionVariableId(const std::string& name, uint32_t systemMask, bool& resetAtEveryInstruction)
{
    resetAtEveryInstruction = false;
    const std::string upper = ToUpper(name);
    // Starts at 1, so "NONE" is not accepted as a variable.
    for (int32_t id = 1; id < TraceVarCount; ++id) {
        if (upper != Variables[id].name)
            continue;
        // One shared bit is enough: VIC.RL is found with mask 3 but not with mask 2, where the
        // result is the same 0 as for an unknown name.
        if ((Variables[id].systems & systemMask) == 0)
            return 0;
        resetAtEveryInstruction = IsMemoryAccess(id);
        return id;
    }
    return 0;
}

const char* GetConditionVariableName(int32_t id)
{
    // Shown in mixed case, unlike the table; the lookup ignores case and still finds it.
    if (id == TraceVar1541Track)
        return "1541.Track";
    if (id < 0 || id >= TraceVarCount)
        return "UNK";
    return Variables[id].name;
}

const char* GetConditionOperatorName(int32_t code)
{
    if (code < 0 || code > TraceOpNmod)
        return "?";
    return OperatorNames[code];
}
