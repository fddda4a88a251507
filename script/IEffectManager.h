// IEffectManager: the particle effects of one 3D window as the script's effect
// objects drive them. An effect is named by the handle CreateParticleEffect gave;
// every other operation does nothing for a handle that names no effect (IsEnd is
// then true). Each operation takes the manager's own lock.
#pragma once

#include <cstdint>

// The address of an effect's settings block; only the manager looks inside.
using ParticleEffectHandle = void*;

class IEffectManager {
public:
    virtual ~IEffectManager() = default;

    // Null when the effect's buffers cannot be made.
    virtual ParticleEffectHandle CreateParticleEffect(int32_t maxParticleCount, float minLifetime, float maxLifetime,
                                                      bool repeat) = 0;
    virtual void Delete(ParticleEffectHandle effect) = 0;
    // Vectors are four floats each.
    virtual void SetEmitterPosition(ParticleEffectHandle effect, const float* position, const float* range) = 0;
    virtual void SetParticleDirection(ParticleEffectHandle effect, const float* direction, const float* randomDirection,
                                      const float* gravity, const float* acceleration) = 0;
    virtual void SetParticleColor(ParticleEffectHandle effect, const float* color, const float* randomColor,
                                  const float* colorAcceleration) = 0;
    virtual void SetParticleSize(ParticleEffectHandle effect, float size, float randomSize, float sizeAcceleration) = 0;
    virtual void SetIntensity(ParticleEffectHandle effect, float intensity) = 0;
    virtual void SetTextures(ParticleEffectHandle effect, const int32_t* indices, int32_t count) = 0;
    virtual bool IsEnd(ParticleEffectHandle effect) = 0;
    virtual void Restart(ParticleEffectHandle effect) = 0;
    virtual void SetEnable(ParticleEffectHandle effect, bool enable) = 0;
};
