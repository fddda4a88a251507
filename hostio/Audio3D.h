// Audio3D: where a sound is heard from and how: the listener and an emitter in the
// scene (left-handed, x right, y up, z ahead), distance curves, sound cones, and
// what follows from them for one mono voice: the emitter as seen from the
// listener, its volume, the low-pass coefficients of its direct and reverb paths,
// its reverb send level and its Doppler factor. Also the room reverb's I3DL2
// description and its conversion into the engine's EFX terms.
//
// Rules of the calculation (after the usual game-audio conventions):
// - Curves are piecewise linear over the distance divided by the emitter's curve
//   distance scaler, and hold their last value beyond the last point.
// - A cone blends its inner values (within half the inner angle of the front
//   direction) into its outer values (beyond half the outer angle). Both angles 0
//   means every direction is outside (outer values), both 2 pi inside.
// - Volume and reverb values of a cone scale; low-pass values subtract from the
//   low-pass coefficient (1 passes all, 0 passes nothing).
// - The listener's cone acts on all three. The emitter's cone scales volume and
//   reverb only: the voices are point emitters, and taking the emitter cone's
//   outer low-pass value 1.0 as a subtrahend would close every voice's filter.
// - Doppler: (c - s vl) / (c - s ve) with c the speed of sound, s the emitter's
//   Doppler scaler and vl, ve the listener's and emitter's speeds along the line
//   from emitter to listener; limited to the voices' range 1/1024 .. 2.
//
// NOT MODELLED: the LFE curve and the redirection to the LFE speaker (the engine
// reports no LFE speaker), the inner radius angle (the engine spreads a voice
// closer than its inner radius on its own), per-channel delays.
#pragma once

#include <cstdint>
#include <span>

#include "platform/OpenAlEngine.h"

namespace Audio3D {

struct Vector {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

struct CurvePoint {
    float distance;  // normalised, 0..1
    float value;
};
using Curve = std::span<const CurvePoint>;

struct Cone {
    float innerAngle, outerAngle;  // radians
    float innerVolume, outerVolume;
    float innerLowPass, outerLowPass;
    float innerReverb, outerReverb;
};

struct Listener {
    Vector front{0.0f, 0.0f, 1.0f};
    Vector top{0.0f, 1.0f, 0.0f};
    Vector position;
    Vector velocity;
    const Cone* cone = nullptr;
};

struct Emitter {
    const Cone* cone = nullptr;
    Vector front{0.0f, 0.0f, 1.0f};
    Vector top{0.0f, 1.0f, 0.0f};
    Vector position;
    Vector velocity;
    float innerRadius = 0.0f;
    float innerRadiusAngle = 0.0f;
    float channelRadius = 1.0f;
    Curve volumeCurve;     // empty: 1 at every distance
    Curve lowPassDirect;   // empty: the default direct-path curve
    Curve lowPassReverb;   // empty: the default reverb-path curve
    Curve reverbCurve;     // empty: 1 at every distance
    float curveDistanceScaler = 1.0f;
    float dopplerScaler = 1.0f;
};

// What the calculation asks for (the others keep their defaults).
enum Flags : uint32_t {
    Matrix = 0x1,
    LowPassDirect = 0x4,
    LowPassReverb = 0x8,
    Reverb = 0x10,
    Doppler = 0x20,
    RedirectToLfe = 0x20000,
};

struct Result {
    Vector heard;  // the emitter in the listener's frame (x right, y up, z ahead)
    float distance = 0.0f;
    float volume = 1.0f;
    float lowPassDirect = 1.0f;
    float lowPassReverb = 1.0f;
    float reverbLevel = 1.0f;
    float doppler = 1.0f;
};

// The default low-pass curves: direct (0, 1) to (1, 0.75), reverb flat at 0.75.
extern const CurvePoint DefaultLowPassDirect[2];
extern const CurvePoint DefaultLowPassReverb[2];

float CurveValue(Curve curve, float distance, float fallback);
// The value of a cone for a direction at `angle` radians from its front.
float ConeValue(const Cone& cone, float angle, float inner, float outer);
Result Calculate(const Listener& listener, const Emitter& emitter, uint32_t flags, float speedOfSound);

// I3DL2 room description (levels in millibels, times in seconds, percentages).
struct I3DL2Reverb {
    float wetDryMix;  // percent
    int32_t room, roomHF;
    float roomRolloffFactor, decayTime, decayHFRatio;
    int32_t reflections;
    float reflectionsDelay;
    int32_t reverb;
    float reverbDelay, diffusion, density, hfReference;
};
// A living room: small, soft, with a short decay.
inline constexpr I3DL2Reverb LivingRoom{100.0f, -1000, -6000, 0.0f, 0.5f, 0.10f, -1376, 0.003f,
                                        -1104, 0.004f, 100.0f, 100.0f, 5000.0f};
// Millibels become linear gains, percentages fractions; values are kept in the
// ranges an EFX reverb accepts.
zarn::platform::AudioReverbParameters ReverbFromI3DL2(const I3DL2Reverb& room);

}  // namespace Audio3D
