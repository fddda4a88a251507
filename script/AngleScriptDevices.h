// The script's VIC (type VICType) and SID (type SIDType): chip registers by their
// C64 address, the raster line and sprite positions, and the SID's voice and filter
// settings with range tests and its per-voice mute switch.
#pragma once

#include <cstdint>

#include "script/ScriptTypes.h"

namespace AngelScript {
class asIScriptEngine;
}
class INativeMemory;
class ScriptMachine;
class SID6581;
class VIC2;

class AngleScriptNativeDevice {
public:
    AngleScriptNativeDevice(INativeMemory* device, ScriptMachine* machine) : device_(device), machine_(machine) {}
    // Virtual, so that the base lies at the start of both objects: the script engine
    // calls Read and Write through the derived type's address.
    virtual ~AngleScriptNativeDevice() = default;

    int32_t Read(int32_t address);
    // A value beyond a byte is logged and written with its low eight bits.
    void Write(int32_t address, int32_t value);

protected:
    int32_t peek(int32_t address);
    void poke(int32_t address, int32_t value);

    INativeMemory* device_;
    ScriptMachine* machine_;
};

class AngleScriptVIC final : public AngleScriptNativeDevice {
public:
    AngleScriptVIC(VIC2* vic, ScriptMachine* machine);

    void Register(AngelScript::asIScriptEngine* engine);
    int32_t GetRasterline();
    Int2 GetSpritePos(int32_t spriteIndex);

private:
    VIC2* vic_;
};

class AngleScriptSID final : public AngleScriptNativeDevice {
public:
    static constexpr int32_t BaseAddress = 0xD400;

    AngleScriptSID(SID6581* sid, ScriptMachine* machine);

    void Register(AngelScript::asIScriptEngine* engine);
    int32_t GetVolume();
    void SetVolume(int32_t volume);
    void SetFreq(int32_t oscIndex, int32_t freq);
    void SetPulse(int32_t oscIndex, int32_t width);
    void SetControl(int32_t oscIndex, int32_t control);
    int32_t GetControl(int32_t oscIndex);
    void SetAttack(int32_t oscIndex, int32_t attack);
    void SetDecay(int32_t oscIndex, int32_t decay);
    void SetSustain(int32_t oscIndex, int32_t sustain);
    void SetRelease(int32_t oscIndex, int32_t release);
    void SetCutoff(int32_t cutoff);
    void SetResonance(int32_t resonance);
    void SetFilter(int32_t filter);
    void SetMode(int32_t mode);
    void SetOSC3Off(bool off);
    int32_t GetOSC3();
    int32_t GetENV3();
    int32_t GetPOTX();
    int32_t GetPOTY();
    void SetMute(int32_t oscIndex, bool mute);
    bool GetMute(int32_t oscIndex);

private:
    int32_t voice(int32_t oscIndex, int32_t offset) const { return base_ + 7 * oscIndex + offset; }
    // Replaces the bits of keepMask's complement in the register at address.
    void merge(int32_t address, int32_t keepMask, int32_t bits);

    SID6581* sid_;
    int32_t base_ = BaseAddress;
};
