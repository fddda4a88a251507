/*
 * Gives scripts their global APP object and carries what they call on it over to the host
 * application. Register declares the type, its enums and its methods to the engine and then
 * publishes this one object; from then on the engine calls the C++ methods directly. The methods
 * share one application pointer that may be null: actions then do nothing and queries return a
 * neutral value such as 0, false or an empty string. SetScriptPath has to run for a script before
 * GetScriptPath can name that script's folder. Text written by a script is cut to the log's limits
 * before it is passed on.
 */
#include "script/AngleScriptApp.h"

#include <angelscript.h>
#include <angelscript/scriptarray.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <utility>

#include "core/Log.h"
#include "script/AngleScriptParticleEffect.h"
#include "script/AngleScriptRuntime.h"
#include "script/IApplication.h"
#include "script/ScriptTypes.h"
#include "script/ScriptMethods.h"

using namespace AngelScript;

namespace {

// These bounds repeat the numbers of Aux1 to Aux3 in the AudioEmitter enum that Register declares,
// so the two have to change together.
constexpr int32_t FirstAuxEmitter = 3, LastAuxEmitter = 5;

// The values are attached to the enum by its name, so the enum itself has to be registered first.
void Enum(asIScriptEngine* engine, const char* name, std::initializer_list<std::pair<const char*, int32_t>> values)
{
    engine->RegisterEnum(name);
    for (const auto& [value, number] : values)
        engine->RegisterEnumValue(name, value, number);
}

// Both ends count: 2 (Drive) is refused, 3 and 5 are accepted.
bool IsAuxEmitter(int32_t emitter) { return emitter >= FirstAuxEmitter && emitter <= LastAuxEmitter; }

// A category becomes one log column: no control characters, at most its width.
std::string CategoryColumn(const std::string& category)
{
    std::string column;
    // The width counts the bytes kept, not the bytes read: a dropped control character uses up no
    // room, so "A", tab, "B" gives "AB".
    for (char c : category) {
        if (column.size() == AngleScriptApp::CategoryWidth)
            break;
        // Without the cast, bytes from 0x80 up would be negative where char is signed and fail the
        // first test; with it the bytes of UTF-8 letters are kept.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            column.push_back(c);
    }
    return column;
}

void WriteLogLine(const std::string& category, std::string text)
{
    // The limit applies to the script's text alone: 5000 bytes are cut to 4096, and the line end
    // makes 4097.
    if (text.size() > AngleScriptApp::MaxLineBytes)
        text.resize(AngleScriptApp::MaxLineBytes);
    // Added after the cut, so that a line that was too long still ends properly.
    text.push_back('\n');
    LogText(category.c_str(), text.c_str());
}

}  // namespace

// Order matters here: the engine resolves the names in a method declaration when it is registered,
// so the type and the enums come before the method table. The string, array, CbmKeyState and
// ParticleEffect types the table mentions have to be known to the engine by then as well.
void AngleScriptApp::Register(asIScriptEngine* engine)
{
    using A = AngleScriptApp;
    const char* type = "Application";
    // A reference type without counting: the engine never frees this object, so it has to outlive
    // the engine it is registered with.
    engine->RegisterObjectType(type, 0, asOBJ_REF | asOBJ_NOCOUNT);
    // The application receives these numbers unchanged, so renumbering a constant changes what a
    // script's call means to it.
    Enum(engine, "Joystick",
         {{"None", 0}, {"NumberBlock", 1}, {"CursorBlock", 2}, {"USB1", 3}, {"USB2", 4}, {"USB3", 5}});
    Enum(engine, "Rotation", {{"None", 0}, {"X", 1}, {"Y", 2}, {"Z", 3}});
    Enum(engine, "Voxel", {{"HardEdge", 0}, {"SmoothEdge", 1}, {"SmoothSurface", 2}, {"SmoothSurfaceEdge", 3}});
    // Each contact is a bit of its own, so a script can combine them: Up with Fire is 1 + 16 = 17.
    // That is why SetJoystickContacts takes a plain int.
    Enum(engine, "JoystickContact", {{"Up", 1}, {"Down", 2}, {"Left", 4}, {"Right", 8}, {"Fire", 16}});
    // Aux1 to Aux3 have to stay the range IsAuxEmitter tests.
    Enum(engine, "AudioEmitter",
         {{"SID", 0}, {"Keyboard", 1}, {"Drive", 2}, {"Aux1", 3}, {"Aux2", 4}, {"Aux3", 5}});
    // None is also what GetViewMode reports when there is no application.
    Enum(engine, "ViewMode",
         {{"None", 0},
          {"Edit3D", 1},
          {"Screen3D", 2},
          {"Models2D", 3},
          {"Screen2D", 4},
          {"Diagnostic", 5},
          {"Ext3D", 6}});

    // Results that are objects are handles: the engine owns what it is given.
    const ScriptMethod methods[] = {
        {"int Load(string fileName, int drive)", asMETHOD(A, Load)},
        {"void ClearDepthMaps()", asMETHOD(A, ClearDepthMaps)},
        {"void ClearModels()", asMETHOD(A, ClearModels)},
        {"void SetJoystick(int port, Joystick joystick)", asMETHOD(A, SetJoystick)},
        {"void SetJoystickContacts(int port, int joystickContacts, bool set)", asMETHOD(A, SetJoystickContacts)},
        {"void SetAmbientLight(float red, float green, float blue)", asMETHOD(A, SetAmbientLight)},
        {"void SetLightDir(float xVector, float yVector, float zVector)", asMETHOD(A, SetLightDir)},
        {"void SetJoystickPins(int port, JoystickContact up, JoystickContact down, JoystickContact left, "
         "JoystickContact right, JoystickContact fire)",
         asMETHOD(A, SetJoystickPins)},
        {"void ResetJoystickPins(int port)", asMETHOD(A, ResetJoystickPins)},
        {"void set_ViewMode(ViewMode) property", asMETHOD(A, SetViewMode)},
        {"ViewMode get_ViewMode() property", asMETHOD(A, GetViewMode)},
        {"string GetScriptPath()", asMETHOD(A, GetScriptPath)},
        {"string GetLibraryPath()", asMETHOD(A, GetLibraryPath)},
        {"string GetDocumentPath()", asMETHOD(A, GetDocumentPath)},
        {"void SendCbmKeys(array<CbmKeyState>&in cbmKeyStates)", asMETHOD(A, SendCbmKeys)},
        {"bool SendASCII(string asciiText)", asMETHOD(A, SendASCII)},
        {"bool IsSendASCIIDone()", asMETHOD(A, IsSendASCIIDone)},
        {"void SendMidi(int midiChannel, int midiStatus, int midiData1, int midiData2)", asMETHOD(A, SendMidi)},
        {"void set_Audio3D(bool) property", asMETHOD(A, SetAudio3D)},
        {"bool get_Audio3D() property", asMETHOD(A, GetAudio3D)},
        {"void SetAudioEmitter(int emitter, float x, float y, float z)", asMETHOD(A, SetAudioEmitter)},
        {"bool PlayAudio(int emitter, int channel, bool loop)", asMETHOD(A, PlayAudio)},
        {"void StopAudio(int emitter)", asMETHOD(A, StopAudio)},
        {"bool LoadAudio(int emitter, int channel, string fileName)", asMETHOD(A, LoadAudio)},
        {"void SetPAL()", asMETHOD(A, SetPAL)},
        {"void SetNTSC()", asMETHOD(A, SetNTSC)},
        {"void Reset()", asMETHOD(A, Reset)},
        {"float get_Speed() property", asMETHOD(A, GetSpeed)},
        {"void set_Speed(float speed) property", asMETHOD(A, SetSpeed)},
        {"ParticleEffect@ CreateParticleEffect(int maxParticleCount, float minLifetime, float maxLifetime, "
         "bool repeat)",
         asMETHOD(A, CreateParticleEffect)},
        {"void SetColorMap(int mapIndex, array<array<float>>&in colors)", asMETHOD(A, SetColorMap)},
        {"void WriteLine(string text)", asMETHOD(A, WriteLine)},
        {"void WriteLine(string category,string text)", asMETHOD(A, WriteCategoryLine)},
        {"void set_XZDefaultTranform(bool xzTransform) property", asMETHOD(A, SetXZDefaultTranform)},
    };
    // The text of a declaration and the C++ parameters beside it have to agree, and the compiler
    // can't compare them. Script enums arrive as int32_t, script strings as std::string by value,
    // and an array as a CScriptArray pointer.
    RegisterScriptMethods(engine, type, methods);
    // The engine keeps the address, not a copy, so scripts work on this very object.
    engine->RegisterGlobalProperty("Application APP", this);
}

void AngleScriptApp::SetScriptPath(const std::string& path)
{
    // A bare "demo.as" has no parent, which leaves the folder empty; "/scripts/demo.as" has the
    // parent "/scripts".
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // Joining an empty name is how std::filesystem adds the trailing separator: "/scripts" becomes
    // "/scripts/", and a script can append a file name directly.
    scriptFolder_ = folder.empty() ? std::string() : (folder / "").string();
}

// ---------------------------------------------------------------- files, caches, lights

int32_t AngleScriptApp::Load(std::string fileName, int32_t drive)
{
    // 0 is the answer when there is no application to load with.
    return application_ ? application_->Load(fileName, drive) : 0;
}

void AngleScriptApp::ClearDepthMaps()
{
    if (application_)
        application_->ClearDepthMaps();
}

void AngleScriptApp::ClearModels()
{
    if (application_)
        application_->ClearModels();
}

void AngleScriptApp::SetAmbientLight(float red, float green, float blue)
{
    if (application_)
        application_->SetAmbientLight(red, green, blue);
}

void AngleScriptApp::SetLightDir(float x, float y, float z)
{
    if (application_)
        application_->SetLightDir(x, y, z);
}

std::string AngleScriptApp::GetLibraryPath() { return application_ ? application_->GetLibraryPath() : std::string(); }

std::string AngleScriptApp::GetDocumentPath()
{
    return application_ ? application_->GetDocumentPath() : std::string();
}

// ---------------------------------------------------------------- joysticks and keys

void AngleScriptApp::SetJoystick(int32_t port, int32_t joystick)
{
    // A wrong port is logged and the call ends here, so the application sees 1 or 2.
    if (port != 1 && port != 2) {
        LogFormat(ApiLogCategory, "APP.SetJoystick(port, joystick): port value %d is invalid. Has to be 1 or 2\n",
                  port);
        return;
    }
    // Only negative numbers are stopped; one above the last Joystick constant, such as 6, is still
    // forwarded for the application to judge.
    if (joystick < 0) {
        LogFormat(ApiLogCategory,
                  "APP.SetJoystick(port, joystick): joystick value %d is invalid. Has to be 0 or positiv\n", joystick);
        return;
    }
    if (application_)
        application_->SetJoystick(port, joystick);
}

// Unlike SetJoystick this doesn't check the port; port and contact bits go on as the script gave
// them.
void AngleScriptApp::SetJoystickContacts(int32_t port, int32_t contacts, bool set)
{
    if (application_)
        application_->SetJoystickContacts(port, contacts, set);
}

// Each argument is one JoystickContact value, the contact the script wants in that position, so
// swapping up and down means passing 2 and 1.
void AngleScriptApp::SetJoystickPins(int32_t port, int32_t up, int32_t down, int32_t left, int32_t right, int32_t fire)
{
    if (application_)
        application_->SetJoystickPins(port, up, down, left, right, fire);
}

void AngleScriptApp::ResetJoystickPins(int32_t port)
{
    if (application_)
        application_->ResetJoystickPins(port);
}

// The keys go out one call at a time with a count of 1, in array order; an empty array sends
// nothing.
void AngleScriptApp::SendCbmKeys(CScriptArray* keyStates)
{
    if (!application_ || !keyStates)
        return;
    // A script array holds objects through pointers and not side by side, so each element is
    // fetched with At instead of passing the buffer on as one C array.
    for (asUINT i = 0; i < keyStates->GetSize(); ++i)
        application_->SendCbmKeys(static_cast<const CbmKeyState*>(keyStates->At(i)), 1);
}

// The application gets a pointer into the by-value string, which lasts only until this call
// returns.
bool AngleScriptApp::SendASCII(std::string text) { return application_ && application_->SendASCII(text.c_str()); }

bool AngleScriptApp::IsSendASCIIDone() { return application_ && application_->IsSendASCIIDone(); }

void AngleScriptApp::SendMidi(int32_t channel, int32_t status, int32_t data1, int32_t data2)
{
    if (application_)
        application_->SendMidi(channel, status, data1, data2);
}

// ---------------------------------------------------------------- views

void AngleScriptApp::SetViewMode(int32_t mode)
{
    if (application_)
        application_->SetViewMode(mode);
}

int32_t AngleScriptApp::GetViewMode() { return application_ ? application_->GetViewMode() : 0; }

// Builds a complete map of 16 RGBA colours first and then lays the script's colours over it, so
// entries the script leaves out or gets wrong still have a defined colour.
void AngleScriptApp::SetColorMap(int32_t mapIndex, CScriptArray* colors)
{
    std::array<float, ColorMapSize * 4> map{};
    for (int32_t i = 0; i < ColorMapSize; ++i) {
        // The default is a grey ramp in steps of 1/16: entry 0 is black, entry 8 is 0.5 and entry
        // 15 is 0.9375.
        const float grey = static_cast<float>(i) * 0.0625f;
        map[i * 4 + 0] = map[i * 4 + 1] = map[i * 4 + 2] = grey;
        // Opaque unless the script gives a fourth value.
        map[i * 4 + 3] = 1.0f;
    }
    // Index 0 is refused too, and nothing reaches the application.
    if (mapIndex < 1 || mapIndex > 15) {
        LogFormat(ApiLogCategory,
                  "APP.SetColorMap(mapIndex, colorArray): mapIndex[%d] out of range,  has to be 1..15\n", mapIndex);
        return;
    }
    // A null array counts as empty, and the application then receives the plain grey ramp.
    const int32_t given = colors ? static_cast<int32_t>(colors->GetSize()) : 0;
    // Colours past the sixteenth are ignored.
    for (int32_t i = 0; i < ColorMapSize && i < given; ++i) {
        const auto* color = static_cast<const CScriptArray*>(colors->At(static_cast<asUINT>(i)));
        if (!color)
            continue;
        // An incomplete colour is skipped as a whole, so its entry keeps the grey instead of
        // mixing grey with one or two script values.
        if (color->GetSize() < 3) {
            LogFormat(ApiLogCategory,
                      "APP.SetColorMap(mapIndex[%d], colorArray): color[%d] is in incomplete, need minimum 3 values "
                      "(red, green, blue)\n",
                      mapIndex, i);
            continue;
        }
        // The fourth value is alpha and any further ones are ignored.
        for (asUINT c = 0; c < color->GetSize() && c < 4; ++c) {
            float value = *static_cast<const float*>(color->At(c));
            // Values out of range are logged and clamped one by one, and the rest of the colour
            // still counts: {1.5, 0.5, -0.2} gives two messages and is stored as 1, 0.5, 0 with
            // alpha 1.
            if (value < 0.0f) {
                LogFormat(ApiLogCategory,
                          "APP.SetColorMap(mapIndex[%d], colorArray): color[%d] has invalid value[%f], value is set "
                          "to 0.0\n",
                          mapIndex, i, static_cast<double>(value));
                value = 0.0f;
            } else if (value > 1.0f) {
                LogFormat(ApiLogCategory,
                          "APP.SetColorMap(mapIndex[%d], colorArray): color[%d] has invalid value[%f], value is set "
                          "to 1.0\n",
                          mapIndex, i, static_cast<double>(value));
                value = 1.0f;
            }
            // Four floats make up one colour: green (1) of colour 2 lands at index 2 * 4 + 1 = 9.
            map[static_cast<size_t>(i * 4) + c] = value;
        }
    }
    // The size passed is the number of colours, not of floats, and the pointer leads to a local
    // array that is gone after this call.
    if (application_)
        application_->SetColorMap(mapIndex, map.data(), ColorMapSize);
}

void AngleScriptApp::SetXZDefaultTranform(bool on)
{
    if (application_)
        application_->SetXZDefaultTranform(on);
}

// Works in two steps: Make supplies the object and Create sets it up. The application pointer is
// handed on even when it is null, and the script gets its handle either way.
AngleScriptParticleEffect* AngleScriptApp::CreateParticleEffect(int32_t maxParticleCount, float minLifetime,
                                                                float maxLifetime, bool repeat)
{
    AngleScriptParticleEffect* effect = AngleScriptParticleEffect::Make();
    AngleScriptParticleEffect::Create(effect, application_, maxParticleCount, minLifetime, maxLifetime, repeat);
    return effect;
}

// ---------------------------------------------------------------- sound

void AngleScriptApp::SetAudio3D(bool on)
{
    if (application_)
        application_->SetAudio3D(on);
}

bool AngleScriptApp::GetAudio3D() { return application_ && application_->GetAudio3D(); }

void AngleScriptApp::SetAudioEmitter(int32_t emitter, float x, float y, float z)
{
    if (application_)
        application_->SetAudioEmitter(emitter, x, y, z);
}

// The checks only add log lines and don't end the call, so emitter 1 with channel -1 that then
// isn't played writes three messages.
bool AngleScriptApp::PlayAudio(int32_t emitter, int32_t channel, bool loop)
{
    if (!IsAuxEmitter(emitter))
        LogText(ApiLogCategory,
                "APP::PlayAudio(emmitter, channel, loop): emmitter has to be AudioEmitter::Aux1, Aux2 or Aux3\n");
    if (channel < 0)
        LogText(ApiLogCategory, "APP::PlayAudio(emmitter, channel, loop): channel doesn't has to negative\n");
    // A missing application counts as not played and is logged in the same way.
    const bool played = application_ && application_->PlayAudio(emitter, channel, loop);
    if (!played)
        LogFormat(ApiLogCategory, "APP::PlayAudio(emmitter, channel, loop): not played, maybe channel[%d] is not set\n",
                  channel);
    return played;
}

void AngleScriptApp::StopAudio(int32_t emitter)
{
    // As in PlayAudio, a wrong emitter is logged and still forwarded.
    if (!IsAuxEmitter(emitter))
        LogText(ApiLogCategory, "APP::StopAudio(emmitter): emmitter has to be AudioEmitter::Aux1, Aux2 or Aux3\n");
    if (application_)
        application_->StopAudioEmitter(emitter);
}

bool AngleScriptApp::LoadAudio(int32_t emitter, int32_t channel, std::string fileName)
{
    if (!IsAuxEmitter(emitter))
        LogText(ApiLogCategory,
                "APP::LoadAudio(emmitter, channel, rawAudioFile): emmitter has to be AudioEmitter::Aux1, Aux2 or "
                "Aux3\n");
    if (channel < 0)
        LogText(ApiLogCategory,
                "APP::LoadAudio(emmitter, channel, rawAudioFile): channel doesn't has to negative\n");
    // The result covers both a missing application and a refused load; either way the log names
    // the file.
    const bool loaded = application_ && application_->LoadAudio(emitter, channel, fileName);
    if (!loaded)
        LogFormat(ApiLogCategory, "APP::LoadAudio(emmitter, channel, rawAudioFile): rawAudioFile[%s] not loaded\n",
                  fileName.c_str());
    return loaded;
}

// ---------------------------------------------------------------- machine

void AngleScriptApp::SetPAL()
{
    if (application_)
        application_->SetPAL();
}

void AngleScriptApp::SetNTSC()
{
    if (application_)
        application_->SetNTSC();
}

void AngleScriptApp::Reset()
{
    if (application_)
        application_->Reset();
}

// Without an application the speed reads as 1.0 and not 0, unlike the other numeric queries.
float AngleScriptApp::GetSpeed() { return application_ ? application_->GetSpeed() : 1.0f; }

void AngleScriptApp::SetSpeed(float speed)
{
    if (application_)
        application_->SetSpeed(speed);
}

// ---------------------------------------------------------------- log

void AngleScriptApp::WriteLine(std::string text) { WriteLogLine("Script", std::move(text)); }

// The category comes from the script and is cleaned and shortened first; WriteLine needs none of
// that because its category is fixed.
void AngleScriptApp::WriteCategoryLine(std::string category, std::string text)
{
    WriteLogLine(CategoryColumn(category), std::move(text));
}
