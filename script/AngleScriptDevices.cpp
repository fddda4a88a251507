/*
 * Gives scripts the emulated video and sound chips as the global objects VIC and SID. Each
 * Register binds a class to a script engine, which then calls the methods straight on the C++
 * object. Arguments out of range are mostly logged and the call is dropped or answers with a
 * default. Register accesses then go through peek, poke or merge, which run the device call inside
 * the ScriptMachine's Access. SID setters that own only some bits of a register use merge, so the
 * neighbouring fields keep their values.
 */
#include "script/AngleScriptDevices.h"

#include <angelscript.h>

#include "core/INativeMemory.h"
#include "core/Log.h"
#include "core/String.h"
#include "machine/SID6581.h"
#include "machine/VIC2.h"
#include "script/AngleScriptRuntime.h"
#include "script/ScriptMachine.h"

using namespace AngelScript;

namespace {

// Unsigned, so a negative number fails as well; the message shows it signed.
bool InRange(int32_t value, uint32_t maximum, const char* format)
{
    // The cast turns -1 into 4294967295, so this one comparison covers both ends of the range.
    if (static_cast<uint32_t>(value) <= maximum)
        return true;
    // The value is the only argument passed on, so each format must hold exactly one %d.
    LogFormat(ApiLogCategory, format, value);
    return false;
}

// The highest voice index, not the number of voices: InRange takes an inclusive maximum.
constexpr uint32_t MaxVoice = 2;

// SID registers beyond the voices.
constexpr int32_t CutoffLow = 0xD415, CutoffHigh = 0xD416, ResonanceFilter = 0xD417, ModeVolume = 0xD418;
// On the SID these four are read-only registers, which is why they have getters but no setters
// here.
constexpr int32_t PotX = 0xD419, PotY = 0xD41A, Osc3 = 0xD41B, Env3 = 0xD41C;

}  // namespace

// ---------------------------------------------------------------- registers

int32_t AngleScriptNativeDevice::peek(int32_t address)
{
    // No range check here: Read checks its address first, and the SID getters pass fixed addresses
    // or a checked voice index.
    return machine_->Access([&] { return device_->peek(address); });
}

void AngleScriptNativeDevice::poke(int32_t address, int32_t value)
{
    // Writes unchecked, so callers must have brought address and value into range already.
    machine_->Access([&] { device_->poke(address, value); });
}

// A bad address gives 0, which is also a valid register value; only the log tells a script the two
// apart.
int32_t AngleScriptNativeDevice::Read(int32_t address)
{
    if (address < 0 || address > 0xFFFF) {
        LogFormat(ApiLogCategory, "Device::Read(address): address[%d] is invalid\n", address);
        return 0;
    }
    return peek(address);
}

// A bad address or an unwriteable register drops the write, while a bad value is only cut to a
// byte and still written. The value is treated before the writeable test, so one call can log both
// messages.
void AngleScriptNativeDevice::Write(int32_t address, int32_t value)
{
    if (address < 0 || address > 0xFFFF) {
        LogFormat(ApiLogCategory, "Device::Write(address,value): address[%d] is invalid\n", address);
        return;
    }
    if (value < 0 || value > 0xFF) {
        LogFormat(ApiLogCategory,
                  "Device::Write(address,value): value[%d] for address[%d] is invalid, value will be logical and "
                  "with 0xFF\n",
                  value, address);
        // Keeps the low eight bits: 0x1FF is written as 0xFF, 256 as 0 and -1 as 0xFF.
        value &= 0xFF;
    }
    if (!device_->isWriteable(address)) {
        LogFormat(ApiLogCategory, "Device::Write(address,value): address[%d] is not writeable\n", address);
        return;
    }
    poke(address, value);
}

// ---------------------------------------------------------------- VIC

AngleScriptVIC::AngleScriptVIC(VIC2* vic, ScriptMachine* machine) : AngleScriptNativeDevice(vic, machine), vic_(vic) {}

// Int2 must already be known to the engine, because the declaration of GetSpritePos names it.
void AngleScriptVIC::Register(asIScriptEngine* engine)
{
    const char* type = "VICType";
    // NOCOUNT means that the engine never adds or releases references. The C++ side keeps
    // ownership, and the object must outlive every script use of it.
    engine->RegisterObjectType(type, 0, asOBJ_REF | asOBJ_NOCOUNT);
    engine->RegisterObjectMethod(type, "int Read(int address)", asMETHOD(AngleScriptVIC, Read), asCALL_THISCALL);
    engine->RegisterObjectMethod(type, "void Write(int address, int value)", asMETHOD(AngleScriptVIC, Write),
                                 asCALL_THISCALL);
    engine->RegisterObjectMethod(type, "int get_Rasterline() property", asMETHOD(AngleScriptVIC, GetRasterline),
                                 asCALL_THISCALL);
    engine->RegisterObjectMethod(type, "Int2 GetSpritePos(int spriteIndex)", asMETHOD(AngleScriptVIC, GetSpritePos),
                                 asCALL_THISCALL);
    // Registers the address of this very object, so it must not move or be replaced while the
    // engine exists.
    engine->RegisterGlobalProperty(FormatString("%s %s", type, "VIC").c_str(), this);
}

int32_t AngleScriptVIC::GetRasterline()
{
    // Taken from the timing state instead of the registers, so a script gets the line as one
    // number and need not join the raster bits of two registers.
    return machine_->Access([&] { return vic_->timing().Rasterline; });
}

Int2 AngleScriptVIC::GetSpritePos(int32_t spriteIndex)
{
    // There are eight sprites; any other index is logged and answered with a default Int2.
    if (spriteIndex < 0 || spriteIndex > 7) {
        LogFormat(ApiLogCategory, "VIC::GetSpritePos(spriteIndex): spriteIndex must be 0..7, %d was given\n",
                  spriteIndex);
        return Int2{};
    }
    // Both coordinates are read within one Access, so they belong to the same moment. The sprite
    // reference stays inside the lambda, and only the copied pair leaves it.
    return machine_->Access([&] {
        const Sprite& sprite = vic_->sprite(spriteIndex);
        return Int2{sprite.s.xPosition, sprite.s.yPosition};
    });
}

// ---------------------------------------------------------------- SID

AngleScriptSID::AngleScriptSID(SID6581* sid, ScriptMachine* machine) : AngleScriptNativeDevice(sid, machine), sid_(sid)
{
}

// The two-argument setters are indexed properties: in a script, SID.Freq[1] = 500 calls SetFreq(1,
// 500), with the index first.
void AngleScriptSID::Register(asIScriptEngine* engine)
{
    engine->RegisterEnum("SIDCtrl");
    // The order of the names fixes their values, as each stands for the control register bit at
    // its position: GATE is 1, TEST is 8, NOISE is 128. Scripts can combine them with | and pass
    // the sum to Control.
    const char* controls[] = {"GATE", "SYNC", "RING", "TEST", "TRI", "SAW", "PULSE", "NOISE"};
    for (int32_t bit = 0; bit < 8; ++bit)
        engine->RegisterEnumValue("SIDCtrl", controls[bit], 1 << bit);
    engine->RegisterEnum("SIDFilter");
    const char* routes[] = {"OSC1", "OSC2", "OSC3", "EXT"};
    for (int32_t bit = 0; bit < 4; ++bit)
        engine->RegisterEnumValue("SIDFilter", routes[bit], 1 << bit);
    engine->RegisterEnum("SIDMode");
    // These values are the mode before SetMode shifts it into the upper half of the register, so
    // LP ends up as 0x10 and HP as 0x40.
    engine->RegisterEnumValue("SIDMode", "LP", 1);
    engine->RegisterEnumValue("SIDMode", "BP", 2);
    engine->RegisterEnumValue("SIDMode", "HP", 4);

    const char* type = "SIDType";
    engine->RegisterObjectType(type, 0, asOBJ_REF | asOBJ_NOCOUNT);
    using S = AngleScriptSID;
    const auto method = [&](const char* declaration, const asSFuncPtr& function) {
        engine->RegisterObjectMethod(type, declaration, function, asCALL_THISCALL);
    };
    method("int Read(int address)", asMETHOD(S, Read));
    method("void Write(int address, int value)", asMETHOD(S, Write));
    method("int get_Volume() property", asMETHOD(S, GetVolume));
    method("void set_Volume(int) property", asMETHOD(S, SetVolume));
    method("void set_Freq(int, int) property", asMETHOD(S, SetFreq));
    method("void set_Pulse(int, int) property", asMETHOD(S, SetPulse));
    method("void set_Control(int, int) property", asMETHOD(S, SetControl));
    method("int get_Control(int) property", asMETHOD(S, GetControl));
    method("void set_Attack(int, int) property", asMETHOD(S, SetAttack));
    method("void set_Decay(int, int) property", asMETHOD(S, SetDecay));
    method("void set_Sustain(int, int) property", asMETHOD(S, SetSustain));
    method("void set_Release(int, int) property", asMETHOD(S, SetRelease));
    method("void set_Cutoff(int) property", asMETHOD(S, SetCutoff));
    method("void set_Resonance(int) property", asMETHOD(S, SetResonance));
    method("void set_Filter(int) property", asMETHOD(S, SetFilter));
    method("void set_Mode(int) property", asMETHOD(S, SetMode));
    method("void set_OSC3Off(bool) property", asMETHOD(S, SetOSC3Off));
    method("int get_OSC3() property", asMETHOD(S, GetOSC3));
    method("int get_ENV3() property", asMETHOD(S, GetENV3));
    method("int get_POTX() property", asMETHOD(S, GetPOTX));
    method("int get_POTY() property", asMETHOD(S, GetPOTY));
    method("void set_Mute(int, bool) property", asMETHOD(S, SetMute));
    method("bool get_Mute(int) property", asMETHOD(S, GetMute));
    engine->RegisterGlobalProperty(FormatString("%s %s", type, "SID").c_str(), this);
}

// Replaces the bits outside keepMask. It calls the device directly instead of using peek and poke
// so that reading and writing share one Access, and nothing can change the register in between.
// The bits must lie outside keepMask, or they would be ORed into the field that should be kept.
void AngleScriptSID::merge(int32_t address, int32_t keepMask, int32_t bits)
{
    machine_->Access([&] { device_->poke(address, (device_->peek(address) & keepMask) | bits); });
}

int32_t AngleScriptSID::GetVolume()
{
    return peek(ModeVolume) & 0x0F;
}

void AngleScriptSID::SetVolume(int32_t volume)
{
    // Unlike the other setters, this one cuts the volume to four bits without a message: 16
    // becomes 0 and -1 becomes 15. The upper half, with the filter mode and the voice 3 switch, is
    // kept.
    merge(ModeVolume, 0xF0, volume & 0x0F);
}

void AngleScriptSID::SetFreq(int32_t oscIndex, int32_t freq)
{
    // The || stops at the first failure, so a call with both arguments bad logs only the index.
    if (!InRange(oscIndex, MaxVoice,
                 "SID::Freq[oscIndex] = freq: oscIndex has to be an integer value from 0..2; %d was given.\n") ||
        !InRange(freq, 0xFFFF, "SID::Freq[oscIndex] = freq: freq has to be an integer value from 0..65535; %d was given.\n"))
        return;
    // Low byte first: 0x1234 puts 0x34 into register 0 of the voice and 0x12 into register 1.
    poke(voice(oscIndex, 0), freq & 0xFF);
    poke(voice(oscIndex, 1), (freq >> 8) & 0xFF);
}

void AngleScriptSID::SetPulse(int32_t oscIndex, int32_t width)
{
    if (!InRange(oscIndex, MaxVoice,
                 "SID::Pulse[oscIndex] = width: oscIndex has to be an integer value from 0..2; %d was given.\n") ||
        !InRange(width, 4095,
                 "SID::Pulse[oscIndex] = width: width has to be an integer value from 0..4095; %d was given.\n"))
        return;
    // The width has twelve bits: 0xABC is split into 0xBC and 0x0A.
    poke(voice(oscIndex, 2), width & 0xFF);
    poke(voice(oscIndex, 3), (width >> 8) & 0x0F);
}

void AngleScriptSID::SetControl(int32_t oscIndex, int32_t control)
{
    if (!InRange(oscIndex, MaxVoice,
                 "SID::Control[oscIndex] = control: oscIndex has to be an integer value from 0..2; %d was given.\n") ||
        !InRange(control, 255,
                 "SID::Control[oscIndex] = control: control has to be an integer value from 0..255; %d was given.\n"))
        return;
    // The control value fills the whole register, so a plain poke does; bits the caller leaves out
    // are cleared.
    poke(voice(oscIndex, 4), control);
}

int32_t AngleScriptSID::GetControl(int32_t oscIndex)
{
    if (!InRange(oscIndex, MaxVoice,
                 "SID::Control[oscIndex]: oscIndex has to be an integer value from 0..2; %d was given.\n"))
        return 0;
    return peek(voice(oscIndex, 4));
}

void AngleScriptSID::SetAttack(int32_t oscIndex, int32_t attack)
{
    if (!InRange(oscIndex, MaxVoice,
                 "SID::Attack[oscIndex] = attack: oscIndex has to be an integer value from 0..2; %d was given.\n") ||
        !InRange(attack, 15,
                 "SID::Attack[oscIndex] = attack: attack has to be an integer value from 0..15; %d was given.\n"))
        return;
    // Attack is the upper half of the register it shares with decay: attack 9 turns 0x2A into
    // 0x9A.
    merge(voice(oscIndex, 5), 0x0F, attack << 4);
}

void AngleScriptSID::SetDecay(int32_t oscIndex, int32_t decay)
{
    if (!InRange(oscIndex, MaxVoice,
                 "SID::Decay[oscIndex] = decay: oscIndex has to be an integer value from 0..2; %d was given.\n") ||
        !InRange(decay, 15, "SID::Decay[oscIndex] = decay: decay has to be an integer value from 0..15; %d was given.\n"))
        return;
    // The counterpart of SetAttack: decay 5 turns 0x9A into 0x95.
    merge(voice(oscIndex, 5), 0xF0, decay);
}

void AngleScriptSID::SetSustain(int32_t oscIndex, int32_t sustain)
{
    if (!InRange(oscIndex, MaxVoice,
                 "SID::Sustain[oscIndex] = sustain: oscIndex has to be an integer value from 0..2; %d was given.\n") ||
        !InRange(sustain, 15,
                 "SID::Sustain[oscIndex] = sustain: sustain has to be an integer value from 0..15; %d was given.\n"))
        return;
    // Sustain and release share the next register in the same way, sustain in the upper half.
    merge(voice(oscIndex, 6), 0x0F, sustain << 4);
}

void AngleScriptSID::SetRelease(int32_t oscIndex, int32_t release)
{
    if (!InRange(oscIndex, MaxVoice,
                 "SID::Release[oscIndex] = release: oscIndex has to be an integer value from 0..2; %d was given.\n") ||
        !InRange(release, 15,
                 "SID::Release[oscIndex] = release: release has to be an integer value from 0..15; %d was given.\n"))
        return;
    merge(voice(oscIndex, 6), 0xF0, release);
}

void AngleScriptSID::SetCutoff(int32_t cutoff)
{
    if (!InRange(cutoff, 2047,
                 "SID::Cutoff = cutoffFreq: cutoffFreq has to be an integer value from 0..2047; %d was given.\n"))
        return;
    // The eleven bits are split three and eight: 1001 gives 1 in the low register and 125 in the
    // high one, as 125 * 8 + 1 = 1001.
    poke(CutoffLow, cutoff & 7);
    poke(CutoffHigh, (cutoff >> 3) & 0xFF);
}

void AngleScriptSID::SetResonance(int32_t resonance)
{
    if (!InRange(resonance, 15,
                 "SID::Resonance = resonance: resonance has to be an integer value from 0..15; %d was given.\n"))
        return;
    // Keeps the lower half, which holds the routing bits that SetFilter writes.
    merge(ResonanceFilter, 0x0F, resonance << 4);
}

void AngleScriptSID::SetFilter(int32_t filter)
{
    if (!InRange(filter, 15,
                 "SID::Filter = filterEnable: filterEnable has to be an integer value from 0..15; %d was given.\n"))
        return;
    // Replaces all four routing bits at once, so a source left out of the value is no longer
    // filtered.
    merge(ResonanceFilter, 0xF0, filter);
}

void AngleScriptSID::SetMode(int32_t mode)
{
    if (!InRange(mode, 15, "SID::Mode = filterMode: filterMode has to be an integer value from 0..15; %d was given.\n"))
        return;
    // Keeps the volume and bit 7, which belongs to SetOSC3Off. The mask drops bit 3 of the mode,
    // so it cannot reach that switch: mode 2 turns 0x8F into 0xAF, and so does mode 10.
    merge(ModeVolume, 0x8F, (mode & 7) << 4);
}

void AngleScriptSID::SetOSC3Off(bool off)
{
    // Changes bit 7 alone; mode and volume stay as they are.
    merge(ModeVolume, 0x7F, off ? 0x80 : 0);
}

int32_t AngleScriptSID::GetOSC3()
{
    return peek(Osc3);
}

int32_t AngleScriptSID::GetENV3()
{
    return peek(Env3);
}

int32_t AngleScriptSID::GetPOTX()
{
    return peek(PotX);
}

int32_t AngleScriptSID::GetPOTY()
{
    return peek(PotY);
}

void AngleScriptSID::SetMute(int32_t oscIndex, bool mute)
{
    if (!InRange(oscIndex, MaxVoice,
                 "SID::Mute[oscIndex, mute]: oscIndex has to be an integer value from 0..2; %d was given.\n"))
        return;
    // The SID keeps the opposite sense, enabled instead of muted, hence the negation here and in
    // GetMute.
    sid_->setVoiceEnabled(oscIndex, !mute);
}

bool AngleScriptSID::GetMute(int32_t oscIndex)
{
    // A bad index is logged and reported as not muted.
    if (!InRange(oscIndex, MaxVoice, "SID::Mute[oscIndex]: oscIndex has to be an integer value from 0..2; %d was given.\n"))
        return false;
    return !sid_->isVoiceEnabled(oscIndex);
}
