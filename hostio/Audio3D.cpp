/*
 * Turns the geometry between one listener and one emitter into the gain, filter, reverb and pitch
 * values of a voice, and converts a room description into reverb parameters. Calculate finds
 * distance and direction first, looks up curves by scaled distance and cones by angle, then
 * combines both for the flags requested. Results depend only on the arguments and fixed constants,
 * so calls may come in any order.
 */
#include "hostio/Audio3D.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Audio3D {

const CurvePoint DefaultLowPassDirect[2] = {{0.0f, 1.0f}, {1.0f, 0.75f}};
const CurvePoint DefaultLowPassReverb[2] = {{0.0f, 0.75f}, {1.0f, 0.75f}};

namespace {

constexpr float TwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr float MinFrequencyRatio = 1.0f / 1024.0f;
constexpr float MaxFrequencyRatio = 2.0f;

float dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector minus(const Vector& a, const Vector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector scaled(const Vector& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float length(const Vector& a) { return std::sqrt(dot(a, a)); }
Vector cross(const Vector& a, const Vector& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vector normalised(const Vector& a)
{
    const float l = length(a);
    return l > 0.0f ? scaled(a, 1.0f / l) : Vector{};
}

// The angle between a front direction and a unit direction, 0..pi.
float angleBetween(const Vector& front, const Vector& direction)
{
    const Vector f = normalised(front);
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos would give
    // NaN. A zero front gives 0 and so an angle of half pi.
    return std::acos(std::clamp(dot(f, direction), -1.0f, 1.0f));
}

struct ConeFactors {
    // These defaults are neutral, since volume and reverb multiply while low-pass is subtracted; a
    // null cone therefore changes nothing.
    float volume = 1.0f, lowPass = 0.0f, reverb = 1.0f;
};

ConeFactors coneFactors(const Cone* cone, float angle)
{
    if (!cone)
        return {};
    return {ConeValue(*cone, angle, cone->innerVolume, cone->outerVolume),
            ConeValue(*cone, angle, cone->innerLowPass, cone->outerLowPass),
            ConeValue(*cone, angle, cone->innerReverb, cone->outerReverb)};
}

}  // namespace

float CurveValue(Curve curve, float distance, float fallback)
{
    if (curve.empty())
        return fallback;
    // Written as a negation so that a NaN distance also gets the first value.
    if (!(distance > curve.front().distance))
        return curve.front().value;
    for (size_t i = 1; i < curve.size(); ++i) {
        const CurvePoint& a = curve[i - 1];
        const CurvePoint& b = curve[i];
        // The first segment whose end reaches the distance is used, so points must be sorted by
        // distance. On the default direct curve, 0.4 gives 1 + (0.75 - 1) * 0.4 / 1 = 0.9.
        if (distance <= b.distance) {
            const float span = b.distance - a.distance;
            return span > 0.0f ? a.value + (b.value - a.value) * (distance - a.distance) / span : b.value;
        }
    }
    return curve.back().value;
}

float ConeValue(const Cone& cone, float angle, float inner, float outer)
{
    if (cone.innerAngle == 0.0f && cone.outerAngle == 0.0f)
        return outer;
    if (cone.innerAngle >= TwoPi && cone.outerAngle >= TwoPi)
        return inner;
    const float innerHalf = cone.innerAngle * 0.5f;
    const float outerHalf = cone.outerAngle * 0.5f;
    if (angle <= innerHalf)
        return inner;
    if (angle >= outerHalf)
        return outer;
    // The angle lies strictly between the two halves here, so equal cone angles give a hard edge
    // instead of a division by zero. With angles 1 and 3, a direction at 1 radian is (1 - 0.5) /
    // (1.5 - 0.5) = half way.
    return inner + (outer - inner) * (angle - innerHalf) / (outerHalf - innerHalf);
}

Result Calculate(const Listener& listener, const Emitter& emitter, uint32_t flags, float speedOfSound)
{
    Result r;
    const Vector offset = minus(emitter.position, listener.position);
    r.distance = length(offset);
    const Vector toEmitter = normalised(offset);

    // The listener's frame: right = top x front in left-handed coordinates.
    const Vector front = normalised(listener.front);
    const Vector top = normalised(listener.top);
    // The default front (0, 0, 1) and top (0, 1, 0) give (1, 0, 0). Top is used as given, so it
    // must be perpendicular to front for the heard coordinates to keep their true length.
    const Vector right = normalised(cross(top, front));
    r.heard = {dot(offset, right), dot(offset, top), dot(offset, front)};

    const float scaler = emitter.curveDistanceScaler > 0.0f ? emitter.curveDistanceScaler : 1.0f;
    const float normalisedDistance = r.distance / scaler;

    // At the listener's own position every direction counts as straight ahead.
    const float listenerAngle = r.distance > 0.0f ? angleBetween(listener.front, toEmitter) : 0.0f;
    const float emitterAngle = r.distance > 0.0f ? angleBetween(emitter.front, scaled(toEmitter, -1.0f)) : 0.0f;
    const ConeFactors heard = coneFactors(listener.cone, listenerAngle);
    const ConeFactors sent = coneFactors(emitter.cone, emitterAngle);

    if (flags & Matrix)
        r.volume = CurveValue(emitter.volumeCurve, normalisedDistance, 1.0f) * heard.volume * sent.volume;
    if (flags & LowPassDirect) {
        // An empty curve is replaced before the lookup. At a normalised distance of 0.5 the
        // default gives 0.875, and a listener cone value of 0.25 lowers that to 0.625.
        const Curve curve = emitter.lowPassDirect.empty() ? Curve(DefaultLowPassDirect) : emitter.lowPassDirect;
        r.lowPassDirect = std::clamp(CurveValue(curve, normalisedDistance, 1.0f) - heard.lowPass, 0.0f, 1.0f);
    }
    if (flags & LowPassReverb) {
        const Curve curve = emitter.lowPassReverb.empty() ? Curve(DefaultLowPassReverb) : emitter.lowPassReverb;
        r.lowPassReverb = std::clamp(CurveValue(curve, normalisedDistance, 1.0f) - heard.lowPass, 0.0f, 1.0f);
    }
    if (flags & Reverb)
        r.reverbLevel = CurveValue(emitter.reverbCurve, normalisedDistance, 1.0f) * heard.reverb * sent.reverb;
    if ((flags & Doppler) && r.distance > 0.0f && speedOfSound > 0.0f) {
        // Speeds along the line from the emitter towards the listener.
        const Vector toListener = scaled(toEmitter, -1.0f);
        const float s = emitter.dopplerScaler;
        // Capping both speeds keeps the scaled speed within the speed of sound. With speed of
        // sound 340 and scaler 1, an emitter approaching at 34 gives 340 / 306, about 1.11; at the
        // cap the denominator is 0 and the highest ratio is taken.
        const float limit = speedOfSound / (s > 0.0f ? s : 1.0f);
        const float listenerSpeed = std::min(dot(listener.velocity, toListener), limit);
        const float emitterSpeed = std::min(dot(emitter.velocity, toListener), limit);
        const float denominator = speedOfSound - s * emitterSpeed;
        const float ratio = denominator > 0.0f ? (speedOfSound - s * listenerSpeed) / denominator : MaxFrequencyRatio;
        r.doppler = std::isfinite(ratio) ? std::clamp(ratio, MinFrequencyRatio, MaxFrequencyRatio) : 1.0f;
    }
    return r;
}

zarn::platform::AudioReverbParameters ReverbFromI3DL2(const I3DL2Reverb& room)
{
    const auto gain = [](float millibels, float most) {
        // A hundred millibels are one decibel and 20 decibels a factor of ten in amplitude, hence
        // 2000: -1000 gives about 0.316.
        return std::clamp(std::pow(10.0f, millibels / 2000.0f), 0.0f, most);
    };
    zarn::platform::AudioReverbParameters p;
    const float wet = std::clamp(room.wetDryMix / 100.0f, 0.0f, 1.0f);
    p.density = std::clamp(room.density / 100.0f, 0.0f, 1.0f);
    p.diffusion = std::clamp(room.diffusion / 100.0f, 0.0f, 1.0f);
    // The wet share scales only this overall gain, so a mix of 0 silences the reverb whatever the
    // other levels are.
    p.gain = gain(static_cast<float>(room.room), 1.0f) * wet;
    p.gainHF = gain(static_cast<float>(room.roomHF), 1.0f);
    p.decayTime = std::clamp(room.decayTime, 0.1f, 20.0f);
    p.decayHFRatio = std::clamp(room.decayHFRatio, 0.1f, 2.0f);
    p.reflectionsGain = gain(static_cast<float>(room.reflections), 3.16f);
    p.reflectionsDelay = std::clamp(room.reflectionsDelay, 0.0f, 0.3f);
    p.lateReverbGain = gain(static_cast<float>(room.reverb), 10.0f);
    p.lateReverbDelay = std::clamp(room.reverbDelay, 0.0f, 0.1f);
    p.hfReference = std::clamp(room.hfReference, 1000.0f, 20000.0f);
    p.roomRolloffFactor = std::clamp(room.roomRolloffFactor, 0.0f, 10.0f);
    return p;
}

}  // namespace Audio3D
