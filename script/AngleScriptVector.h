// AngleScriptVector: the script's four-component float vector "Vector", a
// reference-counted script type. Angles are in degrees. A float operand acts as
// the vector (s, s, s, 1), so adding or subtracting a float moves w by 1 while
// multiplying or dividing keeps it.
//
// Results are handles: every member that yields a vector hands the engine one
// counted reference, which the engine gives back when the script is done with it
// (no vector outlives its last use).
//
// Threads: no lock; a vector belongs to the script thread that made it (or a render
// hook running under the script mutex).
#pragma once

#include <cstdint>

namespace AngelScript {
class asIScriptEngine;
}

class AngleScriptVector {
public:
    static constexpr float DegreesPerRadian = 57.2958f;

    // A new vector with the count 1.
    static AngleScriptVector* Create(float x = 0.0f, float y = 0.0f, float z = 0.0f, float w = 1.0f);
    static AngleScriptVector* Copy(const AngleScriptVector& other) { return Create(other.x, other.y, other.z, other.w); }

    void AddRef() { ++references_; }
    void Release();
    int32_t References() const { return references_; }

    // this := ..., result: a new copy of this.
    AngleScriptVector* Assign(const AngleScriptVector& other);
    AngleScriptVector* AssignFloat(float s);
    AngleScriptVector* AddAssign(const AngleScriptVector& other);
    AngleScriptVector* SubAssign(const AngleScriptVector& other);
    AngleScriptVector* MulAssign(const AngleScriptVector& other);
    AngleScriptVector* DivAssign(const AngleScriptVector& other);
    AngleScriptVector* MulAssignFloat(float s);
    AngleScriptVector* DivAssignFloat(float s);
    AngleScriptVector* AddAssignFloat(float s);
    AngleScriptVector* SubAssignFloat(float s);
    // New vectors.
    AngleScriptVector* Add(const AngleScriptVector& other) const;
    AngleScriptVector* Sub(const AngleScriptVector& other) const;
    AngleScriptVector* Mul(const AngleScriptVector& other) const;
    AngleScriptVector* Div(const AngleScriptVector& other) const;
    AngleScriptVector* MulFloat(float s) const;
    AngleScriptVector* DivFloat(float s) const;
    AngleScriptVector* AddFloat(float s) const;
    AngleScriptVector* SubFloat(float s) const;
    // Change this and hand it back (one more reference).
    AngleScriptVector* Normalize();
    AngleScriptVector* RotateX(float degrees);
    AngleScriptVector* RotateY(float degrees);
    AngleScriptVector* RotateZ(float degrees);
    AngleScriptVector* Set(float a, float b, float c);
    AngleScriptVector* SetSpherical(float radius, float heading, float elevation);
    // this := SetSpherical(radius, heading, elevation); result: a new range vector.
    AngleScriptVector* SphericalRange(float radius, float heading, float elevation, float size, float headingRange,
                                      float elevationRange);

    float Length() const;
    float AngleBetween(const AngleScriptVector& other) const;

    const float* Data() const { return &x; }

    // The script reads and writes the components in place (all members share one
    // access level, so that their offsets are well defined).
    int32_t references_ = 1;
    alignas(16) float x = 0.0f;
    float y = 0.0f, z = 0.0f, w = 1.0f;

private:
    AngleScriptVector() = default;
    ~AngleScriptVector() = default;
    AngleScriptVector* Self()
    {
        AddRef();
        return this;
    }
};

// Registers "Vector" (factories, reference counting, properties x, y, z, w, the
// operators and members).
void RegisterVectorType(AngelScript::asIScriptEngine* engine);
