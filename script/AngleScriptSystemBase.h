// The script's C64 (type C64Type) and the drives D8 and D9 (type DriveType): pause
// and release, trace lines, memory and processor registers as the system's processor
// sees them, and SCRIPT breakpoint conditions whose hits come back as OnCondition.
#pragma once

#include <cstdint>
#include <string>

namespace AngelScript {
class asIScriptEngine;
class CScriptArray;
}  // namespace AngelScript
class Computer;
class DiscDrive1541;
class ScriptMachine;
class SystemBase;

class AngleScriptSystemBase {
public:
    // mask: the system's bit for the trace conditions (1 C64, 2 drive 8, 4 drive 9).
    AngleScriptSystemBase(SystemBase* system, int32_t mask, ScriptMachine* machine)
        : system_(system), mask_(mask), machine_(machine)
    {
    }
    virtual ~AngleScriptSystemBase() = default;

    // The thirteen members on the named type.
    void RegisterMethods(AngelScript::asIScriptEngine* engine, const char* typeName);
    // "<type> <name>" bound to this object.
    void RegisterGlobal(AngelScript::asIScriptEngine* engine, const char* typeName, const char* name);

    void Pause(bool pause, std::string reason);
    void LogInfo(std::string text);
    void SetCondition(int32_t conditionId, const AngelScript::CScriptArray& expressions, std::string dataString);
    void ClearCondition(int32_t conditionId);
    int32_t GetPC();
    int32_t Read(int32_t address);
    void Write(int32_t address, int32_t value);
    int32_t GetX();
    int32_t GetY();
    int32_t GetA();
    void SetX(int32_t value);
    void SetY(int32_t value);
    void SetA(int32_t value);

    int32_t GetMask() const { return mask_; }

protected:
    SystemBase* system_;
    int32_t mask_;
    ScriptMachine* machine_;
};

class AngleScriptC64 final : public AngleScriptSystemBase {
public:
    AngleScriptC64(Computer* computer, ScriptMachine* machine);
};

class AngleScriptDrive final : public AngleScriptSystemBase {
public:
    AngleScriptDrive(DiscDrive1541* drive, int32_t mask, ScriptMachine* machine);
};

// Splits "element operator value" at the first operator found, trying them in the
// order <>, <=, >=, <, >, =, NAND, AND, NMOD, MOD; false (operator 0) without one.
bool ParseScriptCondition(const std::string& text, int32_t& op, std::string& element, std::string& value);
