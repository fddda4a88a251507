/*
 * Does the arithmetic, rotations and measurements of the script's Vector and registers them with
 * the engine. New vectors come from Create with a count of 1, and Release deletes them at zero.
 * The compound operators change this but return a separate copy, the plain operators leave this
 * alone and return a new vector, and the normalize, rotate and set members return this itself with
 * one more reference. SphericalRange mixes these: it changes this and returns a new vector. The
 * rotation helpers work in radians on plain triples, so the members convert from degrees first and
 * then write the result back with w = 1.
 */
#include "script/AngleScriptVector.h"

#include <angelscript.h>

#include <cmath>
#include <cstddef>
#include <limits>

#include "script/ScriptMethods.h"

using namespace AngelScript;

namespace {

// Passed by value, so a rotation reads the old components throughout while the caller overwrites
// its own. It carries no w and no reference count.
struct Float3Value {
    float x, y, z;
};

// A positive angle turns y towards z: (0, 1, 0) by 90 degrees becomes (0, 0, 1).
Float3Value RotatedX(Float3Value v, float radians)
{
    const float c = std::cos(radians), s = std::sin(radians);
    return {v.x, v.y * c - v.z * s, v.y * s + v.z * c};
}

// A positive angle turns z towards x: (0, 0, 1) by 90 degrees becomes (1, 0, 0).
Float3Value RotatedY(Float3Value v, float radians)
{
    const float c = std::cos(radians), s = std::sin(radians);
    return {v.x * c + v.z * s, v.y, -v.x * s + v.z * c};
}

// A positive angle turns x towards y: (1, 0, 0) by 90 degrees becomes (0, 1, 0).
Float3Value RotatedZ(Float3Value v, float radians)
{
    const float c = std::cos(radians), s = std::sin(radians);
    return {v.x * c - v.y * s, v.x * s + v.y * c, v.z};
}

// A point turned by pitch about x, then by yaw about y (roll 0).
Float3Value PitchYaw(Float3Value v, float pitch, float yaw) { return RotatedY(RotatedX(v, pitch), yaw); }

// A function pointer cannot carry Create's default arguments, so each script constructor needs its
// own wrapper with a fixed parameter list.
AngleScriptVector* Factory() { return AngleScriptVector::Create(); }
AngleScriptVector* Factory3(float x, float y, float z) { return AngleScriptVector::Create(x, y, z, 1.0f); }
AngleScriptVector* Factory4(float x, float y, float z, float w) { return AngleScriptVector::Create(x, y, z, w); }
AngleScriptVector* CopyFactory(const AngleScriptVector& other) { return AngleScriptVector::Copy(other); }

}  // namespace

// The initial count of 1 is the caller's reference. Adding another before returning would leak the
// vector.
AngleScriptVector* AngleScriptVector::Create(float x, float y, float z, float w)
{
    auto* vector = new AngleScriptVector();
    vector->x = x;
    vector->y = y;
    vector->z = z;
    vector->w = w;
    return vector;
}

// The object may be gone when this returns, so a caller must not touch it afterwards. The count is
// a plain integer, which is why a vector must not be shared between threads without the script
// mutex.
void AngleScriptVector::Release()
{
    if (--references_ == 0)
        delete this;
}

// ---------------------------------------------------------------- in place, result a copy

AngleScriptVector* AngleScriptVector::Assign(const AngleScriptVector& o)
{
    // Copies the components only; references_ counts the holders of this object and must stay as
    // it is.
    x = o.x, y = o.y, z = o.z, w = o.w;
    return Copy(*this);
}

AngleScriptVector* AngleScriptVector::AssignFloat(float s)
{
    x = s, y = s, z = s, w = 1.0f;
    return Copy(*this);
}

AngleScriptVector* AngleScriptVector::AddAssign(const AngleScriptVector& o)
{
    // w takes part too: adding two vectors with w = 1 leaves w = 2.
    x += o.x, y += o.y, z += o.z, w += o.w;
    return Copy(*this);
}

AngleScriptVector* AngleScriptVector::SubAssign(const AngleScriptVector& o)
{
    // Each component depends only on its own counterpart, so v -= v works and gives four zeros for
    // finite values.
    x -= o.x, y -= o.y, z -= o.z, w -= o.w;
    return Copy(*this);
}

AngleScriptVector* AngleScriptVector::MulAssign(const AngleScriptVector& o)
{
    x *= o.x, y *= o.y, z *= o.z, w *= o.w;
    return Copy(*this);
}

AngleScriptVector* AngleScriptVector::DivAssign(const AngleScriptVector& o)
{
    // Zero divisors are not filtered: 1 / 0 becomes infinity and 0 / 0 NaN, and this applies to w
    // as well.
    x /= o.x, y /= o.y, z /= o.z, w /= o.w;
    return Copy(*this);
}

AngleScriptVector* AngleScriptVector::MulAssignFloat(float s)
{
    x *= s, y *= s, z *= s;
    return Copy(*this);
}

AngleScriptVector* AngleScriptVector::DivAssignFloat(float s)
{
    x /= s, y /= s, z /= s;
    return Copy(*this);
}

AngleScriptVector* AngleScriptVector::AddAssignFloat(float s)
{
    // (1, 2, 3, 1) plus 2 becomes (3, 4, 5, 2).
    x += s, y += s, z += s, w += 1.0f;
    return Copy(*this);
}

AngleScriptVector* AngleScriptVector::SubAssignFloat(float s)
{
    // Undoes AddAssignFloat up to rounding: (3, 4, 5, 2) minus 2 is (1, 2, 3, 1) again.
    x -= s, y -= s, z -= s, w -= 1.0f;
    return Copy(*this);
}

// ---------------------------------------------------------------- new vectors

AngleScriptVector* AngleScriptVector::Add(const AngleScriptVector& o) const
{
    return Create(x + o.x, y + o.y, z + o.z, w + o.w);
}

AngleScriptVector* AngleScriptVector::Sub(const AngleScriptVector& o) const
{
    // The difference of two vectors with w = 1 has w = 0.
    return Create(x - o.x, y - o.y, z - o.z, w - o.w);
}

AngleScriptVector* AngleScriptVector::Mul(const AngleScriptVector& o) const
{
    return Create(x * o.x, y * o.y, z * o.z, w * o.w);
}

AngleScriptVector* AngleScriptVector::Div(const AngleScriptVector& o) const
{
    return Create(x / o.x, y / o.y, z / o.z, w / o.w);
}

// Keeps w, unlike Mul with a vector (s, s, s, s), which would scale it.
AngleScriptVector* AngleScriptVector::MulFloat(float s) const { return Create(x * s, y * s, z * s, w); }
AngleScriptVector* AngleScriptVector::DivFloat(float s) const { return Create(x / s, y / s, z / s, w); }
AngleScriptVector* AngleScriptVector::AddFloat(float s) const { return Create(x + s, y + s, z + s, w + 1.0f); }
AngleScriptVector* AngleScriptVector::SubFloat(float s) const { return Create(x - s, y - s, z - s, w - 1.0f); }

// ---------------------------------------------------------------- this, changed

AngleScriptVector* AngleScriptVector::Normalize()
{
    // w is left out of the length but scaled with the rest: (3, 0, 4, 1) has length 5 and becomes
    // (0.6, 0, 0.8, 0.2).
    const float q = x * x + y * y + z * z;
    // Squares overflow for components beyond about 1.8e19; without this branch, finite components
    // would silently turn into zeros. A NaN component passes both tests and makes all four NaN
    // through the division.
    if (std::isinf(q)) {
        x = y = z = w = std::numeric_limits<float>::quiet_NaN();
    } else if (const float length = std::sqrt(q); length == 0.0f) {
        // A zero vector has no direction; w is cleared too, so the result differs from a default
        // vector with its w = 1.
        x = y = z = w = 0.0f;
    } else {
        x /= length, y /= length, z /= length, w /= length;
    }
    // Self adds the reference that the engine will release; returning a bare this would drop the
    // count too early.
    return Self();
}

AngleScriptVector* AngleScriptVector::RotateX(float degrees)
{
    // The whole result is computed before x, y and z are overwritten, as the new y and z each need
    // both old ones.
    const Float3Value v = RotatedX({x, y, z}, degrees / DegreesPerRadian);
    x = v.x, y = v.y, z = v.z, w = 1.0f;
    return Self();
}

AngleScriptVector* AngleScriptVector::RotateY(float degrees)
{
    const Float3Value v = RotatedY({x, y, z}, degrees / DegreesPerRadian);
    x = v.x, y = v.y, z = v.z, w = 1.0f;
    return Self();
}

AngleScriptVector* AngleScriptVector::RotateZ(float degrees)
{
    const Float3Value v = RotatedZ({x, y, z}, degrees / DegreesPerRadian);
    x = v.x, y = v.y, z = v.z, w = 1.0f;
    return Self();
}

AngleScriptVector* AngleScriptVector::Set(float a, float b, float c)
{
    // w goes back to 1 whatever it was before.
    x = a, y = b, z = c, w = 1.0f;
    return Self();
}

AngleScriptVector* AngleScriptVector::SetSpherical(float radius, float heading, float elevation)
{
    // Starts on the z axis, tilts by elevation, then turns by heading; the second turn leaves y
    // alone. Radius 2 with heading 90 and elevation 0 gives about (2, 0, 0). A positive elevation
    // lowers y: heading 0 with elevation 90 gives about (0, -2, 0).
    const Float3Value v = PitchYaw({0.0f, 0.0f, radius}, elevation / DegreesPerRadian, heading / DegreesPerRadian);
    x = v.x, y = v.y, z = v.z, w = 1.0f;
    return Self();
}

AngleScriptVector* AngleScriptVector::SphericalRange(float radius, float heading, float elevation, float size,
                                                     float headingRange, float elevationRange)
{
    // Called for its effect on this only. Its returned reference has no taker, so it is given back
    // at once; the caller's own reference keeps the vector alive through that.
    SetSpherical(radius, heading, elevation);
    Release();  // the reference SetSpherical handed out
    const float h = heading / DegreesPerRadian, e = elevation / DegreesPerRadian;
    // Halved because the range is centred on the given angles: a headingRange of 60 reaches 30
    // degrees to either side.
    const float dh = headingRange / DegreesPerRadian / 2.0f, de = elevationRange / DegreesPerRadian / 2.0f;
    // The same point (size, size, size) is turned to both ends of the range, and the result is the
    // difference. Size 1, angles 0, headingRange 180 and elevationRange 0 give about (1, 1, -1)
    // minus (-1, 1, 1) = (2, 0, -2). Components can be negative, and zero ranges give a zero
    // vector.
    const Float3Value high = PitchYaw({size, size, size}, e + de, h + dh);
    const Float3Value low = PitchYaw({size, size, size}, e - de, h - dh);
    return Create(high.x - low.x, high.y - low.y, high.z - low.z, 0.0f);
}

// ---------------------------------------------------------------- measures

float AngleScriptVector::Length() const { return std::sqrt(x * x + y * y + z * z); }

float AngleScriptVector::AngleBetween(const AngleScriptVector& o) const
{
    // Cosine from the dot product over both lengths, with w ignored: (1, 0, 0) and (0, 2, 0) give
    // 0, hence 90 degrees.
    float c = (x * o.x + y * o.y + z * o.z) * (1.0f / std::sqrt(o.x * o.x + o.y * o.y + o.z * o.z)) *
              (1.0f / std::sqrt(x * x + y * y + z * z));
    // A zero-length side gives 0 * infinity: no angle.
    c = std::isnan(c) ? 1.0f : c < -1.0f ? -1.0f : c > 1.0f ? 1.0f : c;
    // acos needs an argument from -1 to 1, and rounding can push parallel vectors just past that,
    // hence the clamp. The result lies between 0 and about 180, and is 0 when a side has no
    // length.
    return std::acos(c) * DegreesPerRadian;
}

// ---------------------------------------------------------------- registration

void RegisterVectorType(asIScriptEngine* engine)
{
    using V = AngleScriptVector;
    const char* type = "Vector";
    // The type must exist before anything is attached to it. Without NOCOUNT the engine counts
    // references, so it requires the ADDREF and RELEASE behaviours below.
    engine->RegisterObjectType(type, 0, asOBJ_REF);
    engine->RegisterObjectBehaviour(type, asBEHAVE_FACTORY, "Vector@ f()", asFUNCTION(Factory), asCALL_CDECL);
    engine->RegisterObjectBehaviour(type, asBEHAVE_FACTORY, "Vector@ f(float,float,float)", asFUNCTION(Factory3),
                                    asCALL_CDECL);
    engine->RegisterObjectBehaviour(type, asBEHAVE_FACTORY, "Vector@ f(float,float,float,float)",
                                    asFUNCTION(Factory4), asCALL_CDECL);
    engine->RegisterObjectBehaviour(type, asBEHAVE_FACTORY, "Vector@ f(const Vector&in)", asFUNCTION(CopyFactory),
                                    asCALL_CDECL);
    engine->RegisterObjectBehaviour(type, asBEHAVE_ADDREF, "void f()", asMETHOD(V, AddRef), asCALL_THISCALL);
    engine->RegisterObjectBehaviour(type, asBEHAVE_RELEASE, "void f()", asMETHOD(V, Release), asCALL_THISCALL);
    // Scripts access the floats directly at these byte offsets, without a call, so no setter can
    // observe or check a write.
    engine->RegisterObjectProperty(type, "float x", static_cast<int>(offsetof(V, x)));
    engine->RegisterObjectProperty(type, "float y", static_cast<int>(offsetof(V, y)));
    engine->RegisterObjectProperty(type, "float z", static_cast<int>(offsetof(V, z)));
    engine->RegisterObjectProperty(type, "float w", static_cast<int>(offsetof(V, w)));

    // Operators appear twice, for a vector and for a float, and the engine picks by argument type.
    // The const marks must follow the C++ methods: without one, a script cannot call the method on
    // a const Vector.
    const ScriptMethod methods[] = {
        {"Vector@ opAssign(const Vector&)", asMETHOD(V, Assign)},
        {"Vector@ opAssign(float)", asMETHOD(V, AssignFloat)},
        {"Vector@ opAddAssign(const Vector&)", asMETHOD(V, AddAssign)},
        {"Vector@ opSubAssign(const Vector&)", asMETHOD(V, SubAssign)},
        {"Vector@ opMulAssign(const Vector&)", asMETHOD(V, MulAssign)},
        {"Vector@ opDivAssign(const Vector&)", asMETHOD(V, DivAssign)},
        {"Vector@ opAdd(const Vector&) const", asMETHOD(V, Add)},
        {"Vector@ opSub(const Vector&) const", asMETHOD(V, Sub)},
        {"Vector@ opMul(const Vector&) const", asMETHOD(V, Mul)},
        {"Vector@ opDiv(const Vector&) const", asMETHOD(V, Div)},
        {"Vector@ opMul(float) const", asMETHOD(V, MulFloat)},
        {"Vector@ opDiv(float) const", asMETHOD(V, DivFloat)},
        {"Vector@ opAdd(float) const", asMETHOD(V, AddFloat)},
        {"Vector@ opSub(float) const", asMETHOD(V, SubFloat)},
        {"Vector@ opMulAssign(float)", asMETHOD(V, MulAssignFloat)},
        {"Vector@ opDivAssign(float)", asMETHOD(V, DivAssignFloat)},
        {"Vector@ opAddAssign(float)", asMETHOD(V, AddAssignFloat)},
        {"Vector@ opSubAssign(float)", asMETHOD(V, SubAssignFloat)},
        {"Vector@ Normalize()", asMETHOD(V, Normalize)},
        {"float Length() const", asMETHOD(V, Length)},
        {"float AngleBetween(const Vector&) const", asMETHOD(V, AngleBetween)},
        {"Vector@ RotateX(float)", asMETHOD(V, RotateX)},
        {"Vector@ RotateY(float)", asMETHOD(V, RotateY)},
        {"Vector@ RotateZ(float)", asMETHOD(V, RotateZ)},
        {"Vector@ Set(float,float,float)", asMETHOD(V, Set)},
        {"Vector@ SetSpherical(float,float,float)", asMETHOD(V, SetSpherical)},
        {"Vector@ SphericalRange(float,float,float,float,float,float)", asMETHOD(V, SphericalRange)},
    };
    RegisterScriptMethods(engine, type, methods);
}
