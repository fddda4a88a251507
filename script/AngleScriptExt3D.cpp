/*
 * Gives scripts two global objects: E3D, which passes scene orientation and position on to the
 * window, and RotationAnimator, which steps angles in degrees toward a target. For an animator the
 * order is Init, SetTarget, then one Animate call per step. SetTarget turns the distance into a
 * signed velocity, and Animate adds that velocity until the angle snaps to the target.
 */
#include "script/AngleScriptExt3D.h"

#include <angelscript.h>

#include <cmath>

#include "core/Log.h"
#include "core/String.h"
#include "script/AngleScriptRuntime.h"

using namespace AngelScript;

namespace {

// Degrees in one radian, rounded, so dividing converts to radians: 90 / 57.2958 is about 1.5708.
constexpr float DegreesPerRadian = 57.2958f;

// The animator array is indexed without a range check of its own, so Init, SetTarget and Animate
// each ask this first.
bool IsAnimator(int32_t index)
{
    return index >= 0 && index < AngleScriptAnimatorRotation::AnimatorCount;
}

}  // namespace

// ---------------------------------------------------------------- E3D

void AngleScriptExt3D::Register(asIScriptEngine* engine)
{
    const char* type = "Ext3DType";
    // asOBJ_NOCOUNT means the engine neither counts nor frees the object, so its owner must keep
    // it alive as long as scripts can use it.
    engine->RegisterObjectType(type, 0, asOBJ_REF | asOBJ_NOCOUNT);
    engine->RegisterObjectMethod(type, "void SetSceneOrientation(float yaw, float pitch, float roll, float speed)",
                                 asMETHOD(AngleScriptExt3D, SetSceneOrientation), asCALL_THISCALL);
    engine->RegisterObjectMethod(type, "void SetScenePosition(float x, float y, float z)",
                                 asMETHOD(AngleScriptExt3D, SetScenePosition), asCALL_THISCALL);
    engine->RegisterObjectMethod(type, "void SetSceneScale(float x, float y, float z)",
                                 asMETHOD(AngleScriptExt3D, SetSceneScale), asCALL_THISCALL);
    // The engine keeps this address, so the object must not move after registration.
    engine->RegisterGlobalProperty(FormatString("%s %s", type, "E3D").c_str(), this);
}

void AngleScriptExt3D::SetSceneOrientation(float yaw, float pitch, float roll, float)
{
    // The script passes yaw first, but the window takes pitch first, hence the swapped arguments.
    if (window_)
        window_->SetSceneOrientation(pitch / DegreesPerRadian, yaw / DegreesPerRadian, roll / DegreesPerRadian);
}

void AngleScriptExt3D::SetScenePosition(float x, float y, float z)
{
    if (window_)
        window_->SetScenePosition(x, y, z);
}

// The desktop scene has no scale of its own.
void AngleScriptExt3D::SetSceneScale(float, float, float) {}

// ---------------------------------------------------------------- RotationAnimator

void AngleScriptAnimatorRotation::Register(asIScriptEngine* engine)
{
    const char* type = "RotationAnimation";
    engine->RegisterObjectType(type, 0, asOBJ_REF | asOBJ_NOCOUNT);
    engine->RegisterObjectMethod(type, "void Init(int animatorIndex, float startValue, float stepValue)",
                                 asMETHOD(AngleScriptAnimatorRotation, Init), asCALL_THISCALL);
    engine->RegisterObjectMethod(type, "void SetTarget(int animatorIndex, float targetValue)",
                                 asMETHOD(AngleScriptAnimatorRotation, SetTarget), asCALL_THISCALL);
    engine->RegisterObjectMethod(type, "float Animate(int animatorIndex, float&out animateValue)",
                                 asMETHOD(AngleScriptAnimatorRotation, Animate), asCALL_THISCALL);
    engine->RegisterGlobalProperty(FormatString("%s %s", type, "RotationAnimator").c_str(), this);
}

void AngleScriptAnimatorRotation::Init(int32_t animatorIndex, float startValue, float stepValue)
{
    if (!IsAnimator(animatorIndex)) {
        LogFormat(ApiLogCategory,
                  "RotationAnimator::Init(animatorIndex, startValue, stepValue): animatorIndex has to be an integer "
                  "value from 0..99; %d was given.\n",
                  animatorIndex);
        return;
    }
    Animator& a = animators_[static_cast<size_t>(animatorIndex)];
    // The sign is dropped because SetTarget picks the direction; a negative step would also turn
    // the snap range in Animate inside out.
    a.step = std::fabs(stepValue);
    a.velocity = a.step;
    a.current = startValue;
    // With target equal to current, Animate holds the angle still until SetTarget is called.
    a.target = startValue;
}

void AngleScriptAnimatorRotation::SetTarget(int32_t animatorIndex, float targetValue)
{
    if (!IsAnimator(animatorIndex))
        return;
    Animator& a = animators_[static_cast<size_t>(animatorIndex)];
    a.target = targetValue;
    if (targetValue == a.current)
        return;
    // up: the way toward larger angles (through 360 if need be); down: the other way.
    float up, down;
    // From 350 to 10, up is 360 - 350 + 10 = 20 and down is 340, so the turn goes up through 360.
    // With equal ways of 180 it goes down.
    if (targetValue >= a.current) {
        up = targetValue - a.current;
        down = 360.0f - targetValue + a.current;
    } else {
        up = 360.0f - a.current + targetValue;
        down = a.current - targetValue;
    }
    // Proportional to the distance, so every turn takes the same number of calls.
    a.velocity = down > up ? up / 360.0f * a.step : down / -360.0f * a.step;
}

float AngleScriptAnimatorRotation::Animate(int32_t animatorIndex, float& animateValue)
{
    if (!IsAnimator(animatorIndex))
        return 0.0f;
    Animator& a = animators_[static_cast<size_t>(animatorIndex)];
    animateValue = a.current;
    if (a.current == a.target)
        return a.current;
    float c = a.current + a.velocity;
    a.current = c;
    // Snaps within half a step of the target, since adding velocity may never hit it exactly. From
    // 0 to 90 with step 4 the velocity is 1, and the 88th call reaches 88 and stores 90.
    if (a.target - a.step * 0.5f <= c && c <= a.target + a.step * 0.5f) {
        a.current = a.target;
        c = a.target;
    }
    // Wraps by a single turn: 359 plus a velocity of 2 gives 361, stored as 1.
    if (c < 0.0f)
        a.current = c + 360.0f;
    else if (c >= 360.0f)
        a.current = c - 360.0f;
    return animateValue;
}
