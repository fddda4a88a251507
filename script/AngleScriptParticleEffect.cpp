/*
 * Implements the counted script object that forwards particle calls to the effect manager, and
 * registers it with the engine. Each call fetches the manager through the application and passes
 * the stored handle along, so the object holds no particle state itself. Copies and assignments
 * share the handle, so a change made through one object shows in the others that name the same
 * effect.
 */
#include "script/AngleScriptParticleEffect.h"

#include <angelscript.h>
#include <angelscript/scriptarray.h>

#include <vector>

#include "script/AngleScriptVector.h"
#include "script/IApplication.h"
#include "script/ScriptMethods.h"

using namespace AngelScript;

namespace {

// The position in this list is the value scripts see: CircleFilled is 0, Cloud1 is 8 and Frag4 is
// 15. Inserting a name in the middle would shift those after it.
constexpr const char* ParticleNames[] = {"CircleFilled", "Circle", "RectFilled", "Rect",   "Star5Filled", "Star5",
                                         "Star6Filled",  "Star6",  "Cloud1",     "Cloud2", "Cloud3",      "Star4",
                                         "Frag1",        "Frag2",  "Frag3",      "Frag4"};

// The object arrives with the count 1, and that reference passes to the engine, which gives it up
// through Release.
AngleScriptParticleEffect* Factory() { return AngleScriptParticleEffect::Make(); }
AngleScriptParticleEffect* CopyFactory(const AngleScriptParticleEffect& other)
{
    return AngleScriptParticleEffect::Copy(other);
}

}  // namespace

AngleScriptParticleEffect* AngleScriptParticleEffect::Make() { return new AngleScriptParticleEffect(); }

AngleScriptParticleEffect* AngleScriptParticleEffect::Copy(const AngleScriptParticleEffect& other)
{
    // The count is not copied: the new object starts at its own 1, whatever number of references
    // the other has.
    auto* copy = new AngleScriptParticleEffect();
    copy->application_ = other.application_;
    copy->handle_ = other.handle_;
    return copy;
}

void AngleScriptParticleEffect::Create(AngleScriptParticleEffect* object, IApplication* application,
                                       int32_t maxParticleCount, float minLifetime, float maxLifetime, bool repeat)
{
    // Resets the count, so this must run only on an object that nobody else holds yet.
    object->references_ = 1;
    object->application_ = application;
    // Cleared first, so that the handle stays null when there is no manager to ask.
    object->handle_ = nullptr;
    if (IEffectManager* manager = object->Manager())
        object->handle_ = manager->CreateParticleEffect(maxParticleCount, minLifetime, maxLifetime, repeat);
}

void AngleScriptParticleEffect::Release()
{
    // The object frees itself here, so it must live on the heap, which the private constructor and
    // destructor enforce. Nothing may touch a member after the delete.
    if (--references_ == 0)
        delete this;
}

AngleScriptParticleEffect* AngleScriptParticleEffect::Assign(const AngleScriptParticleEffect& other)
{
    // The count stays as it is, because it belongs to this object's own holders. Assigning an
    // object to itself changes nothing.
    application_ = other.application_;
    handle_ = other.handle_;
    // The script signature returns a handle, which hands one reference to the caller. The copy
    // brings its own count of 1 for that, so this object's count needs no AddRef.
    return Copy(*this);
}

IEffectManager* AngleScriptParticleEffect::Manager() const
{
    return application_ ? application_->GetParticleEffectManager() : nullptr;
}

bool AngleScriptParticleEffect::HasEffectManager() const { return Manager() != nullptr; }

// Like the other forwarding calls, this tests only for a manager; handle_ is passed on as it is,
// null included.
void AngleScriptParticleEffect::Restart()
{
    if (IEffectManager* manager = Manager())
        manager->Restart(handle_);
}

bool AngleScriptParticleEffect::IsEnd()
{
    IEffectManager* manager = Manager();
    // True without a manager, so a script that waits for the end does not wait forever.
    return !manager || manager->IsEnd(handle_);
}

void AngleScriptParticleEffect::SetEnable(bool enable)
{
    if (IEffectManager* manager = Manager())
        manager->SetEnable(handle_, enable);
}

void AngleScriptParticleEffect::SetEmitterPosition(const AngleScriptVector& position, const AngleScriptVector& range)
{
    if (IEffectManager* manager = Manager())
        manager->SetEmitterPosition(handle_, position.Data(), range.Data());
}

void AngleScriptParticleEffect::SetParticleDirection(const AngleScriptVector& direction,
                                                     const AngleScriptVector& randomDirection,
                                                     const AngleScriptVector& gravity,
                                                     const AngleScriptVector& acceleration)
{
    if (IEffectManager* manager = Manager())
        manager->SetParticleDirection(handle_, direction.Data(), randomDirection.Data(), gravity.Data(),
                                      acceleration.Data());
}

void AngleScriptParticleEffect::SetParticleColor(const AngleScriptVector& color, const AngleScriptVector& randomColor,
                                                 const AngleScriptVector& colorAcceleration)
{
    if (IEffectManager* manager = Manager())
        manager->SetParticleColor(handle_, color.Data(), randomColor.Data(), colorAcceleration.Data());
}

void AngleScriptParticleEffect::SetParticleSize(float size, float randomSize, float sizeAcceleration)
{
    if (IEffectManager* manager = Manager())
        manager->SetParticleSize(handle_, size, randomSize, sizeAcceleration);
}

void AngleScriptParticleEffect::SetIntensity(float intensity)
{
    if (IEffectManager* manager = Manager())
        manager->SetIntensity(handle_, intensity);
}

void AngleScriptParticleEffect::SetTextures(CScriptArray* textureIndices)
{
    IEffectManager* manager = Manager();
    if (!manager || !textureIndices)
        return;
    // The elements are copied into one contiguous block of int32_t for the manager. The block dies
    // when this method returns, so the pointer is valid only during the call.
    std::vector<int32_t> indices(textureIndices->GetSize());
    // At gives the address of an element, and the cast relies on the array holding int, as the
    // registered signature demands.
    for (asUINT i = 0; i < textureIndices->GetSize(); ++i)
        indices[i] = *static_cast<const int32_t*>(textureIndices->At(i));
    manager->SetTextures(handle_, indices.data(), static_cast<int32_t>(indices.size()));
}

void AngleScriptParticleEffect::Delete()
{
    if (IEffectManager* manager = Manager())
        manager->Delete(handle_);
}

void RegisterParticleTypes(asIScriptEngine* engine)
{
    using P = AngleScriptParticleEffect;
    engine->RegisterEnum("Particle");
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(ParticleNames)); ++i)
        engine->RegisterEnumValue("Particle", ParticleNames[i], i);

    const char* type = "ParticleEffect";
    // Without asOBJ_NOCOUNT the engine counts references, so the AddRef and Release behaviours
    // below are required.
    engine->RegisterObjectType(type, 0, asOBJ_REF);
    // An object made by this factory has no application, so its calls do nothing until a working
    // effect is assigned to it.
    engine->RegisterObjectBehaviour(type, asBEHAVE_FACTORY, "ParticleEffect@ f()", asFUNCTION(Factory), asCALL_CDECL);
    engine->RegisterObjectBehaviour(type, asBEHAVE_FACTORY, "ParticleEffect@ f(const ParticleEffect&in)",
                                    asFUNCTION(CopyFactory), asCALL_CDECL);
    // The signatures name Vector and array<int>, so both types must be registered before this
    // runs. The get_ and set_ entries marked property let scripts write IsEnd and Enable like
    // variables.
    const ScriptMethod methods[] = {
        {"ParticleEffect@ opAssign(const ParticleEffect&in)", asMETHOD(P, Assign)},
        {"void Restart()", asMETHOD(P, Restart)},
        {"bool get_IsEnd() property", asMETHOD(P, IsEnd)},
        {"void set_Enable(bool) property", asMETHOD(P, SetEnable)},
        {"void SetEmitterPosition(const Vector&,const Vector&)", asMETHOD(P, SetEmitterPosition)},
        {"void SetParticleDirection(const Vector&,const Vector&,const Vector&,const Vector&)",
         asMETHOD(P, SetParticleDirection)},
        {"void SetParticleColor(const Vector&,const Vector&,const Vector&)", asMETHOD(P, SetParticleColor)},
        {"void SetParticleSize(float,float,float)", asMETHOD(P, SetParticleSize)},
        {"void SetIntensity(float)", asMETHOD(P, SetIntensity)},
        {"void SetTextures(array<int>&in textureIndices)", asMETHOD(P, SetTextures)},
        {"void Delete()", asMETHOD(P, Delete)},
    };
    engine->RegisterObjectBehaviour(type, asBEHAVE_ADDREF, "void f()", asMETHOD(P, AddRef), asCALL_THISCALL);
    engine->RegisterObjectBehaviour(type, asBEHAVE_RELEASE, "void f()", asMETHOD(P, Release), asCALL_THISCALL);
    RegisterScriptMethods(engine, type, methods);
}
