/*
 * Exposes the headset window to scripts as one global object and passes script calls on to it.
 * Register tells the engine about the enum, the type and its methods; from then on the engine
 * calls straight into this object, so it has to outlive the scripts. Members load the window
 * pointer once and keep working on that local copy, so a SetWindow in between cannot turn a tested
 * pointer into null. Without a window the setters drop out, while the vector getters still return
 * a usable Vector. The mode takes two paths: it is read from the window but changed through the
 * application.
 */
#include "script/AngleScriptVR.h"

#include <angelscript.h>

#include <cmath>
#include <limits>

#include "core/Log.h"
#include "core/String.h"
#include "script/AngleScriptRuntime.h"
#include "script/AngleScriptVector.h"
#include "script/IApplication.h"
#include "script/IScriptVRWindow.h"

using namespace AngelScript;

// Use the returned pointer and do not load window_ again after the test, as a second load may give
// another value.
IScriptVRWindow* AngleScriptVR::window(const char* message)
{
    IScriptVRWindow* w = window_.load();
    if (!w)
        LogText(ApiLogCategory, message);
    return w;
}

void AngleScriptVR::Register(asIScriptEngine* engine)
{
    // These numbers cross the boundary as plain int32_t in SetMode and GetMode, so they must stay
    // equal to the window's mode numbers, with -1 equal to ModeInactive.
    engine->RegisterEnum("VRMode");
    engine->RegisterEnumValue("VRMode", "Inactive", -1);
    engine->RegisterEnumValue("VRMode", "Screen", 0);
    engine->RegisterEnumValue("VRMode", "Normal3D", 1);
    engine->RegisterEnumValue("VRMode", "Ext3D", 2);
    const char* type = "VRType";
    // No factory is registered, so scripts cannot create a VRType, and NOCOUNT means their handles
    // do not affect its lifetime.
    engine->RegisterObjectType(type, 0, asOBJ_REF | asOBJ_NOCOUNT);
    using V = AngleScriptVR;
    // The engine trusts these strings: a declaration that differs from its C++ signature in type
    // or order still compiles here. A set_ and get_ pair marked "property" reads as a field in
    // scripts, so VR.ShowRoom = true calls SetShowRoom(true).
    const struct {
        const char* declaration;
        asSFuncPtr method;
    } methods[] = {
        {"void SetSceneOrientation(float yaw, float pitch, float roll, float speed)", asMETHOD(V, SetSceneOrientation)},
        {"void SetScenePosition(float x, float y, float z, bool interpolate = false)", asMETHOD(V, SetScenePosition)},
        {"void SetSceneScale(float x, float y, float z)", asMETHOD(V, SetSceneScale)},
        {"void SetSpaceColor(float r, float g, float b)", asMETHOD(V, SetSpaceColor)},
        {"void set_ShowComputer(bool show) property", asMETHOD(V, SetShowComputer)},
        {"void set_ShowRoom(bool show) property", asMETHOD(V, SetShowRoom)},
        {"void set_Mode(VRMode mode) property", asMETHOD(V, SetMode)},
        {"bool get_ShowComputer() property", asMETHOD(V, GetShowComputer)},
        {"bool get_ShowRoom() property", asMETHOD(V, GetShowRoom)},
        {"VRMode get_Mode() property", asMETHOD(V, GetMode)},
        // Handles: the engine takes the new vector's one reference.
        {"Vector@ GetHMDPos()", asMETHOD(V, GetHMDPos)},
        {"Vector@ GetHMDRot()", asMETHOD(V, GetHMDRot)},
        {"Vector@ GetHMDDir()", asMETHOD(V, GetHMDDir)},
    };
    // Vector must already be registered at this point, because the engine has to resolve "Vector@"
    // in the last three declarations.
    for (const auto& m : methods)
        engine->RegisterObjectMethod(type, m.declaration, m.method, asCALL_THISCALL);
    // Yields the declaration "VRType VR". The engine keeps the address, so this object must not
    // move.
    engine->RegisterGlobalProperty(FormatString("%s %s", type, "VR").c_str(), this);
}

// Units are mixed and pass through unchanged: angles in degrees, speed in radians per second, so a
// speed of 1 turns about 57.3 degrees per second.
void AngleScriptVR::SetSceneOrientation(float yaw, float pitch, float roll, float speed)
{
    if (IScriptVRWindow* w = window("VR::SetSceneOrientation(yaw, pitch, roll, [speed]): VR not active\n"))
        w->SetSceneOrientation(yaw, pitch, roll, speed);
}

// The default of false for interpolate exists only in the script declaration; C++ callers must
// pass it.
void AngleScriptVR::SetScenePosition(float x, float y, float z, bool interpolate)
{
    if (IScriptVRWindow* w = window("VR::SetScenePosition(x, y, z, interpolate): VR not active\n"))
        w->SetScenePosition(x, y, z, interpolate);
}

void AngleScriptVR::SetSceneScale(float x, float y, float z)
{
    // z goes on with the script's sign; the window does the negation for mode 2, so flipping it
    // here would cancel that.
    if (IScriptVRWindow* w = window("VR::SetSceneScale(x, y, z): VR not active\n"))
        w->SetSceneScale(x, y, z);
}

void AngleScriptVR::SetSpaceColor(float r, float g, float b)
{
    if (IScriptVRWindow* w = window("VR::SetSpaceColor(r, g, b): VR not active\n"))
        w->SetSpaceColor(r, g, b);
}

void AngleScriptVR::SetShowComputer(bool show)
{
    if (IScriptVRWindow* w = window("VR.ShowComputer: VR not active\n"))
        w->SetShowComputer(show);
}

void AngleScriptVR::SetShowRoom(bool show)
{
    if (IScriptVRWindow* w = window("VR.ShowRoom: VR not active\n"))
        w->SetShowRoom(show);
}

void AngleScriptVR::SetMode(int32_t mode)
{
    // Only the test matters here, the pointer is dropped: the change itself goes through the
    // application.
    if (!window("VR.Mode: VR not active\n"))
        return;
    // Inactive describes the absence of a window and is what GetMode reports then, so it is no
    // mode to switch to.
    if (mode == ModeInactive) {
        LogText(ApiLogCategory, "VR.Mode: Mode [Inactive] can not be set\n");
        return;
    }
    // The application checks the mode and logs one it does not know.
    if (application_)
        application_->SetVRMode(mode);
}

bool AngleScriptVR::GetShowComputer()
{
    IScriptVRWindow* w = window("VR.ShowComputer: VR not active\n");
    // False means either switched off or no window; a script can tell the two apart by VR.Mode.
    return w && w->GetShowComputer();
}

bool AngleScriptVR::GetShowRoom()
{
    IScriptVRWindow* w = window("VR.ShowRoom: VR not active\n");
    return w && w->GetShowRoom();
}

int32_t AngleScriptVR::GetMode()
{
    // Bypasses window() and its log message, so scripts can poll VR.Mode to find out whether VR
    // runs.
    IScriptVRWindow* w = window_.load();
    return w ? w->GetVRMode() : ModeInactive;
}

AngleScriptVector* AngleScriptVR::GetHMDPos()
{
    IScriptVRWindow* w = window("VR::GetHMDPos(): VR not active\n");
    // A vector instead of null lets the script use the result without a check.
    if (!w)
        return AngleScriptVector::Create(0.0f, 0.0f, 0.0f, 1.0f);
    float pose[4][4], inverse[4][4];
    w->GetHeadPose(pose, inverse);
    return AngleScriptVector::Create(pose[3][0], pose[3][1], pose[3][2], 1.0f);
}

AngleScriptVector* AngleScriptVR::GetHMDRot()
{
    IScriptVRWindow* w = window("VR::GetHMDRot(): VR not active\n");
    if (!w)
        return AngleScriptVector::Create(0.0f, 0.0f, 0.0f, 1.0f);
    float a = 0.0f, b = 0.0f, c = 0.0f;
    w->GetHeadAngles(a, b, c);
    constexpr float d = AngleScriptVector::DegreesPerRadian;
    // The first two angles swap places: a = 0.5, b = 0.1, c = 0 gives about (5.73, 28.65, 0, 1).
    return AngleScriptVector::Create(b * d, a * d, c * d, 1.0f);
}

AngleScriptVector* AngleScriptVR::GetHMDDir()
{
    IScriptVRWindow* w = window("VR::GetHMDDir(): VR not active\n");
    if (!w)
        return AngleScriptVector::Create(0.0f, 0.0f, 0.0f, 1.0f);
    float pose[4][4], inverse[4][4];
    w->GetHeadPose(pose, inverse);
    // (0, 0, 1, 1) x M minus (0, 0, 0, 1) x M: the matrix's third row.
    const float* row = inverse[2];
    // The fourth element stays out of the length but is divided by it below, the same rule as in
    // AngleScriptVector::Normalize.
    const float squared = row[0] * row[0] + row[1] * row[1] + row[2] * row[2];
    // A component beyond about 1.8e19 overflows when squared. Dividing by infinity would give a
    // plausible zero vector, so NaN marks the result as unusable.
    if (std::isinf(squared)) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        return AngleScriptVector::Create(nan, nan, nan, nan);
    }
    const float length = std::sqrt(squared);
    // Avoids 0 / 0. Here w is 0, whereas the answer without a window has w = 1.
    if (length == 0.0f)
        return AngleScriptVector::Create(0.0f, 0.0f, 0.0f, 0.0f);
    return AngleScriptVector::Create(row[0] / length, row[1] / length, row[2] / length, row[3] / length);
}
