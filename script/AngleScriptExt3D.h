// The script's E3D (type Ext3DType), which turns and moves the desktop window's 3D
// scene, and RotationAnimator (type RotationAnimation): one hundred angle animators
// that turn toward a target the shorter way round in a fixed number of steps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace AngelScript {
class asIScriptEngine;
}

// The desktop window's 3D scene as E3D sees it; angles in radians.
class IScene3DTarget {
public:
    virtual void SetSceneOrientation(float pitch, float yaw, float roll) = 0;
    virtual void SetScenePosition(float x, float y, float z) = 0;

protected:
    ~IScene3DTarget() = default;
};

class AngleScriptExt3D {
public:
    // window may be null: then every member does nothing.
    explicit AngleScriptExt3D(IScene3DTarget* window) : window_(window) {}
    virtual ~AngleScriptExt3D() = default;

    void Register(AngelScript::asIScriptEngine* engine);
    // Degrees; speed is not used (the scene takes the orientation at once).
    void SetSceneOrientation(float yaw, float pitch, float roll, float speed);
    void SetScenePosition(float x, float y, float z);
    void SetSceneScale(float x, float y, float z);

private:
    IScene3DTarget* window_;
};

class AngleScriptAnimatorRotation {
public:
    static constexpr int32_t AnimatorCount = 100;
    struct Animator {
        float target = 0;
        float step = 0;
        float current = 0;
        float velocity = 0;  // degrees per call
    };

    virtual ~AngleScriptAnimatorRotation() = default;

    void Register(AngelScript::asIScriptEngine* engine);
    void Init(int32_t animatorIndex, float startValue, float stepValue);
    void SetTarget(int32_t animatorIndex, float targetValue);
    // One step; returns (and writes) the angle before the step.
    float Animate(int32_t animatorIndex, float& animateValue);

    const Animator& Get(int32_t index) const { return animators_[static_cast<size_t>(index)]; }

private:
    std::array<Animator, AnimatorCount> animators_{};
};
