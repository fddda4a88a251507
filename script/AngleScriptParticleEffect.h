// AngleScriptParticleEffect: the script's "ParticleEffect", a small counted handle
// that names one effect of a window's particle effect manager. The manager is
// asked of the application anew on every call (the VR window's while VR runs, else
// the desktop window's), so an effect follows no stale window. Releasing the last
// reference frees only this handle: the effect stays with its manager until Delete.
// There are no messages; without an application, a manager or an effect every
// member does nothing (IsEnd is true).
#pragma once

#include <cstdint>

#include "script/IEffectManager.h"

namespace AngelScript {
class asIScriptEngine;
class CScriptArray;
}  // namespace AngelScript
class AngleScriptVector;
class IApplication;

class AngleScriptParticleEffect {
public:
    // A new object with the count 1, no application and no effect.
    static AngleScriptParticleEffect* Make();
    // A new object naming the other's effect.
    static AngleScriptParticleEffect* Copy(const AngleScriptParticleEffect& other);
    // Sets up a fresh object: the application's current manager makes the effect
    // (none without a manager or when the manager fails).
    static void Create(AngleScriptParticleEffect* object, IApplication* application, int32_t maxParticleCount,
                       float minLifetime, float maxLifetime, bool repeat);

    void AddRef() { ++references_; }
    void Release();

    // Copies application and effect; the result is a new object holding the same.
    AngleScriptParticleEffect* Assign(const AngleScriptParticleEffect& other);
    void Restart();
    bool IsEnd();
    void SetEnable(bool enable);
    void SetEmitterPosition(const AngleScriptVector& position, const AngleScriptVector& range);
    void SetParticleDirection(const AngleScriptVector& direction, const AngleScriptVector& randomDirection,
                              const AngleScriptVector& gravity, const AngleScriptVector& acceleration);
    void SetParticleColor(const AngleScriptVector& color, const AngleScriptVector& randomColor,
                          const AngleScriptVector& colorAcceleration);
    void SetParticleSize(float size, float randomSize, float sizeAcceleration);
    void SetIntensity(float intensity);
    void SetTextures(AngelScript::CScriptArray* textureIndices);
    void Delete();

    bool HasEffectManager() const;
    ParticleEffectHandle GetHandle() const { return handle_; }

private:
    AngleScriptParticleEffect() = default;
    ~AngleScriptParticleEffect() = default;
    // The current manager, or null.
    IEffectManager* Manager() const;

    int32_t references_ = 1;
    IApplication* application_ = nullptr;
    ParticleEffectHandle handle_ = nullptr;
};

// Registers the enumeration "Particle" and the type "ParticleEffect" (after "Vector").
void RegisterParticleTypes(AngelScript::asIScriptEngine* engine);
