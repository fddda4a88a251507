/*
 * Lets a script pause, trace, inspect and change one emulated system, and set breakpoint
 * conditions on it. RegisterMethods binds the methods to a script type and RegisterGlobal
 * publishes an object under that type, so a script's call lands directly on the C++ object. Memory
 * and register calls do their work in a lambda handed to the machine's Access, while pausing, log
 * lines and conditions go straight to the system's trace. Condition texts are split by
 * ParseScriptCondition and resolved into trace conditions under the object's mask. Bad arguments
 * are logged and not raised as script exceptions.
 */
#include "script/AngleScriptSystemBase.h"

#include <angelscript.h>
#include <angelscript/scriptarray.h>

#include <vector>

#include "core/Log.h"
#include "core/MOS6502.h"
#include "core/NativeDataBus.h"
#include "core/SystemBase.h"
#include "core/TraceCondition.h"
#include "core/TraceConditionEntry.h"
#include "drive/DiscDrive1541.h"
#include "machine/Computer.h"
#include "monitor/CommandParameter.h"
#include "script/AngleScriptRuntime.h"
#include "script/ScriptMachine.h"

using namespace AngelScript;

namespace {

constexpr const char* SetConditionName = "System::SetCondition(conditionId, conditionExprArray, dataString): ";

std::string TrimBlanks(const std::string& text)
{
    // Only spaces and tabs count as blanks. Text made of nothing else has no first character to
    // keep and gives an empty string.
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

bool ParseScriptCondition(const std::string& text, int32_t& op, std::string& element, std::string& value)
{
    // The order matters: a two-character operator has to be tried before the single characters it
    // contains. With "<" first, "A <= 5" would split into "A" and "= 5". The word operators carry
    // their surrounding blanks, so letters inside a name do not match, and they are
    // case-sensitive.
    static constexpr struct {
        const char* text;
        int32_t code;
    } Operators[] = {{"<>", TraceOpNotEqual}, {"<=", TraceOpLessOrEqual}, {">=", TraceOpGreaterOrEqual},
                     {"<", TraceOpLess},      {">", TraceOpGreater},      {"=", TraceOpEqual},
                     {" NAND ", TraceOpNand}, {" AND ", TraceOpAnd},      {" NMOD ", TraceOpNmod},
                     {" MOD ", TraceOpMod}};
    for (const auto& candidate : Operators) {
        // The table's order decides, not the position in the text: "A AND 3 = 1" splits at "=",
        // giving the element "A AND 3" and the value "1".
        const size_t at = text.find(candidate.text);
        if (at == std::string::npos)
            continue;
        op = candidate.code;
        element = TrimBlanks(text.substr(0, at));
        value = TrimBlanks(text.substr(at + std::char_traits<char>::length(candidate.text)));
        return true;
    }
    // On failure only the operator is reset; element and value keep what the caller had in them.
    op = 0;
    return false;
}

AngleScriptC64::AngleScriptC64(Computer* computer, ScriptMachine* machine)
    : AngleScriptSystemBase(computer, SystemMaskC64, machine)
{
}

// One class serves both drives, so the caller supplies the mask that tells them apart.
AngleScriptDrive::AngleScriptDrive(DiscDrive1541* drive, int32_t mask, ScriptMachine* machine)
    : AngleScriptSystemBase(drive, mask, machine)
{
}

void AngleScriptSystemBase::RegisterMethods(asIScriptEngine* engine, const char* typeName)
{
    using S = AngleScriptSystemBase;
    // The type named here, and the string and array types used in the declarations, must already
    // be registered with the engine. Each declaration has to agree with its C++ signature, because
    // the engine passes arguments by the declaration alone.
    const auto method = [&](const char* declaration, const asSFuncPtr& function) {
        engine->RegisterObjectMethod(typeName, declaration, function, asCALL_THISCALL);
    };
    method("void Pause(bool pause, string reason)", asMETHOD(S, Pause));
    method("void LogInfo(string text)", asMETHOD(S, LogInfo));
    method("void SetCondition(int conditionId, array<string>&in conditionExprArray, string dataString)",
           asMETHOD(S, SetCondition));
    method("void ClearCondition(int conditionId)", asMETHOD(S, ClearCondition));
    method("int get_PC() property", asMETHOD(S, GetPC));
    method("int Read(int address)", asMETHOD(S, Read));
    method("void Write(int address,int value)", asMETHOD(S, Write));
    method("int get_X() property", asMETHOD(S, GetX));
    method("int get_Y() property", asMETHOD(S, GetY));
    method("int get_A() property", asMETHOD(S, GetA));
    method("void set_X(int reg) property", asMETHOD(S, SetX));
    method("void set_Y(int reg) property", asMETHOD(S, SetY));
    method("void set_A(int reg) property", asMETHOD(S, SetA));
}

void AngleScriptSystemBase::RegisterGlobal(asIScriptEngine* engine, const char* typeName, const char* name)
{
    // The engine keeps this address and does not copy the object, so the object must outlive every
    // script that can use the global.
    engine->RegisterGlobalProperty(FormatString("%s %s", typeName, name).c_str(), this);
}

void AngleScriptSystemBase::Pause(bool pause, std::string reason)
{
    system_->getTrace().SetPaused(pause, reason.c_str());
}

void AngleScriptSystemBase::LogInfo(std::string text)
{
    // The text is passed as an argument, not as the format, so a percent sign in it is printed as
    // it stands.
    system_->getTrace().TraceInfo(TraceModuleGlobal, "%s", text.c_str());
}

// Each expression is checked by itself: a bad one is logged and left out, and the remaining ones
// are still registered together under the one id.
void AngleScriptSystemBase::SetCondition(int32_t conditionId, const CScriptArray& expressions, std::string dataString)
{
    // Zero is accepted as an id; only negative numbers are refused.
    if (conditionId < 0) {
        LogFormat(ApiLogCategory, "%sconditionId must be a positiv value\n", SetConditionName);
        return;
    }
    std::vector<TraceCondition> conditions;
    for (asUINT i = 0; i < expressions.GetSize(); ++i) {
        // The cast relies on the registered declaration, array<string>, which makes each element a
        // std::string.
        const std::string& expression = *static_cast<const std::string*>(expressions.At(i));
        int32_t op = 0;
        std::string element, valueText;
        if (!ParseScriptCondition(expression, op, element, valueText)) {
            LogFormat(ApiLogCategory, "%sconditionExpr[%s] is invalid\n", SetConditionName, expression.c_str());
            continue;
        }
        int64_t value = 0;
        if (!ParseConsoleNumber64(valueText, value)) {
            LogFormat(ApiLogCategory, "%sconditionValue in condition[%s] is not valid\n", SetConditionName,
                      expression.c_str());
            continue;
        }
        // Quotes come off after the blanks around the element were trimmed, so a quoted name is
        // looked up by its bare text.
        const std::string name = StripQuotes(element);
        bool perInstruction = false;
        const int32_t variable = GetConditionVariableId(name, static_cast<uint32_t>(mask_), perInstruction);
        // An id of 0 means the name was not recognised.
        if (variable == 0) {
            LogFormat(ApiLogCategory, "%sconditionElement[%s] in condition[%s] is invalid\n", SetConditionName,
                      name.c_str(), expression.c_str());
            continue;
        }
        TraceCondition condition;
        condition.variable = variable;
        condition.op = op;
        condition.value = value;
        condition.resetAtEveryInstruction = perInstruction;
        conditions.push_back(condition);
    }
    // Reached with an empty array as well as when every expression was refused; nothing is added
    // then.
    if (conditions.empty()) {
        LogFormat(ApiLogCategory, "%sconditionExprArray is invalid and can not be empty\n", SetConditionName);
        return;
    }
    system_->getTrace().AddCondition(static_cast<uint32_t>(mask_), conditionId, conditions, TraceActionScript,
                                     dataString, false, true, false);
}

void AngleScriptSystemBase::ClearCondition(int32_t conditionId)
{
    if (conditionId < 0) {
        LogText(ApiLogCategory, "System::ClearCondition(conditionId): conditionId must be a positiv value\n");
        return;
    }
    system_->getTrace().RemoveCondition(conditionId);
}

int32_t AngleScriptSystemBase::GetPC()
{
    return machine_->Access([&] { return system_->getCPU()->ProgramCount; });
}

int32_t AngleScriptSystemBase::Read(int32_t address)
{
    // Out-of-range addresses are refused, not wrapped: 0x10000 logs and returns 0, which a script
    // cannot tell from a stored zero.
    if (address < 0 || address > 0xFFFF) {
        LogFormat(ApiLogCategory, "System::Read(address): address[%d] is invalid\n", address);
        return 0;
    }
    return machine_->Access([&] { return system_->getDataBus()->peek(address); });
}

void AngleScriptSystemBase::Write(int32_t address, int32_t value)
{
    if (address < 0 || address > 0xFFFF) {
        LogFormat(ApiLogCategory, "System::Write(address, value): address[%d] is invalid\n", address);
        return;
    }
    // Unlike the register setters, this refuses a value that does not fit a byte: 256 is logged
    // and memory stays unchanged, whereas SetX(256) stores 0.
    if (value < 0 || value > 0xFF) {
        LogFormat(ApiLogCategory, "System::Write(address, value): value[%d] is invalid\n", value);
        return;
    }
    machine_->Access([&] { system_->getDataBus()->poke(address, value); });
}

int32_t AngleScriptSystemBase::GetX()
{
    return machine_->Access([&] { return system_->getCPU()->RegX; });
}

int32_t AngleScriptSystemBase::GetY()
{
    return machine_->Access([&] { return system_->getCPU()->RegY; });
}

int32_t AngleScriptSystemBase::GetA()
{
    return machine_->Access([&] { return system_->getCPU()->RegA; });
}

// The registers are eight bits wide: a larger number keeps its low byte.
void AngleScriptSystemBase::SetX(int32_t value)
{
    // The mask also brings negative numbers into range: -1 becomes 255.
    machine_->Access([&] { system_->getCPU()->RegX = value & 0xFF; });
}

void AngleScriptSystemBase::SetY(int32_t value)
{
    machine_->Access([&] { system_->getCPU()->RegY = value & 0xFF; });
}

void AngleScriptSystemBase::SetA(int32_t value)
{
    machine_->Access([&] { system_->getCPU()->RegA = value & 0xFF; });
}
