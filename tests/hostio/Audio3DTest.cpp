// The 3D calculation alone: distance curves, the listener's cone around the head,
// Doppler shift, the listener's frame, and the room reverb's conversion.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "hostio/Audio3D.h"
#include "hostio/XPlayer.h"

namespace {

constexpr float Pi = std::numbers::pi_v<float>;
// Falls in a straight line from 1 at the emitter to 0 at the curve's end, so the volume at scaled
// distance x is 1 - x.
constexpr Audio3D::CurvePoint Volume[] = {{0.0f, 1.0f}, {1.0f, 0.0f}};
// Peaks at three quarters of the range: at 0.375 the level is 0.75, at 0.75 it is 1, and from
// there it drops to 0.
constexpr Audio3D::CurvePoint Reverb[] = {{0.0f, 0.5f}, {0.75f, 1.0f}, {1.0f, 0.0f}};
constexpr uint32_t All = XPlayer::CalculateFlags;

// The player's emitter: point cone, curves over distance / 14.
Audio3D::Emitter emitterAt(Audio3D::Vector position, const Audio3D::Cone& pointCone)
{
    Audio3D::Emitter e;
    // The emitter keeps only the cone's address, so the cone must outlive it; the tests pass the
    // fixture's member.
    e.cone = &pointCone;
    e.position = position;
    e.volumeCurve = Volume;
    e.reverbCurve = Reverb;
    // Distances are divided by this before the curves are read, so a curve's end at 1 lies 14
    // units away.
    e.curveDistanceScaler = 14.0f;
    return e;
}

class Audio3DTest : public ::testing::Test {
protected:
    const Audio3D::Cone pointCone_{0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f};
    // The first two values are full angles, 150 and 330 degrees, so the limits measured from the
    // front are half of that. Pairs of inner and outer values follow: volume, low-pass, reverb.
    const Audio3D::Cone listenerCone_{5.0f * Pi / 6.0f, 11.0f * Pi / 6.0f, 1.0f, 0.7f, 0.0f, 0.35f, 0.7f, 1.0f};
    // Looks along +z with +y up, at the origin and at rest. Copies made in the tests still point
    // to this fixture's cone.
    Audio3D::Listener listener_{{0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, {}, {}, &listenerCone_};
};

TEST_F(Audio3DTest, TheSidVoiceSeenFromTheDefaultListener)
{
    const Audio3D::Result r =
        Audio3D::Calculate(listener_, emitterAt({-1.0f, 0.0f, 10.0f}, pointCone_), All, XPlayer::SpeedOfSound);
    const float d = std::sqrt(101.0f) / 14.0f;  // 10.05 / 14 = 0.718
    EXPECT_NEAR(r.distance, 10.05f, 0.005f);
    EXPECT_NEAR(r.volume, 0.282f, 0.001f);
    // The direct low-pass loses a quarter over the whole range: 1 - 0.25 * 0.718 = 0.820. The
    // voice is only about 6 degrees off the front, so the cone takes nothing more.
    EXPECT_NEAR(r.lowPassDirect, 1.0f - 0.25f * d, 1e-5f);
    EXPECT_NEAR(r.lowPassReverb, 0.75f, 1e-6f);
    // In front of the listener: the cone's inner reverb scale 0.7 on the curve's rise.
    EXPECT_NEAR(r.reverbLevel, (0.5f + 0.5f * d / 0.75f) * 0.7f, 1e-5f);
    EXPECT_FLOAT_EQ(r.doppler, 1.0f);
    // The default listener's axes are the world's axes, so the heard position equals the
    // emitter's.
    EXPECT_FLOAT_EQ(r.heard.x, -1.0f);
    EXPECT_FLOAT_EQ(r.heard.z, 10.0f);
}

TEST_F(Audio3DTest, SoundsFromBehindAreSofterDullerAndMoreReverberant)
{
    // Inside 75 degrees of the front the inner values hold, beyond 165 the outer
    // ones; in between they blend.
    struct Case {
        float degrees;
        float volume, lowPass, reverb;
    };
    // 120 degrees is halfway between 75 and 165, so each value is the mean of its inner and outer
    // one: volume (1 + 0.7) / 2 = 0.85.
    const Case cases[] = {
        {0.0f, 1.0f, 0.0f, 0.7f},
        {75.0f, 1.0f, 0.0f, 0.7f},
        {120.0f, 0.85f, 0.175f, 0.85f},
        {165.0f, 0.7f, 0.35f, 1.0f},
        {180.0f, 0.7f, 0.35f, 1.0f},
    };
    for (const Case& c : cases) {
        const float a = c.degrees * Pi / 180.0f;
        // Close by (distance 1.4, 0.1 of the curves) so that the curves barely matter.
        const Audio3D::Vector at{1.4f * std::sin(a), 0.0f, 1.4f * std::cos(a)};
        const Audio3D::Result r = Audio3D::Calculate(listener_, emitterAt(at, pointCone_), All, 343.5f);
        EXPECT_NEAR(r.volume, 0.9f * c.volume, 1e-4f) << c.degrees;
        // The cone's low-pass share is subtracted, while its volume and reverb shares multiply.
        // Straight behind, this gives 0.975 - 0.35 = 0.625.
        EXPECT_NEAR(r.lowPassDirect, 1.0f - 0.025f - c.lowPass, 1e-4f) << c.degrees;
        EXPECT_NEAR(r.reverbLevel, (0.5f + 0.5f * 0.1f / 0.75f) * c.reverb, 1e-4f) << c.degrees;
    }
}

TEST_F(Audio3DTest, MovementAlongTheLineOfSightShiftsThePitch)
{
    const float c = XPlayer::SpeedOfSound;
    struct Case {
        const char* name;
        Audio3D::Vector listenerVelocity, emitterVelocity;
        float ratio;
    };
    // The emitter stands at +z, so a negative z velocity brings it closer: 1 / 0.9 = 1.11. At
    // twice the speed of sound the plain formula would give 1 / (1 - 2) = -1; the expected 2 shows
    // that the result is bounded.
    const Case cases[] = {
        {"emitter approaches", {}, {0.0f, 0.0f, -c / 10.0f}, c / (c - c / 10.0f)},
        {"emitter recedes", {}, {0.0f, 0.0f, c / 10.0f}, c / (c + c / 10.0f)},
        {"listener approaches", {0.0f, 0.0f, c / 10.0f}, {}, (c + c / 10.0f) / c},
        {"sideways", {}, {c / 10.0f, 0.0f, 0.0f}, 1.0f},
        {"faster than sound", {}, {0.0f, 0.0f, -2.0f * c}, 2.0f},
    };
    for (const Case& k : cases) {
        Audio3D::Listener listener = listener_;
        listener.velocity = k.listenerVelocity;
        Audio3D::Emitter e = emitterAt({0.0f, 0.0f, 5.0f}, pointCone_);
        e.velocity = k.emitterVelocity;
        EXPECT_NEAR(Audio3D::Calculate(listener, e, All, c).doppler, k.ratio, 1e-4f) << k.name;
    }
}

TEST_F(Audio3DTest, TheListenersTurnDecidesWhereAVoiceIsHeard)
{
    struct Case {
        float yaw;
        Audio3D::Vector heard;
    };
    // The voice straight ahead at 10; the listener turns to the right by yaw.
    const Case cases[] = {
        {0.0f, {0.0f, 0.0f, 10.0f}},
        {Pi / 2.0f, {-10.0f, 0.0f, 0.0f}},
        {Pi, {0.0f, 0.0f, -10.0f}},
        {-Pi / 2.0f, {10.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        Audio3D::Listener listener = listener_;
        // Yaw 0 looks along +z and a quarter turn right along +x, which puts the voice on the
        // left, at x = -10. The front stays level, so it remains at right angles to the up vector.
        listener.front = {std::sin(c.yaw), 0.0f, std::cos(c.yaw)};
        const Audio3D::Result r =
            Audio3D::Calculate(listener, emitterAt({0.0f, 0.0f, 10.0f}, pointCone_), All, 343.5f);
        EXPECT_NEAR(r.heard.x, c.heard.x, 1e-4f) << c.yaw;
        EXPECT_NEAR(r.heard.y, c.heard.y, 1e-4f) << c.yaw;
        EXPECT_NEAR(r.heard.z, c.heard.z, 1e-4f) << c.yaw;
    }
}

TEST_F(Audio3DTest, BeyondTheCurvesEndTheLastValueHolds)
{
    const Audio3D::Result r =
        Audio3D::Calculate(listener_, emitterAt({0.0f, 0.0f, 30.0f}, pointCone_), All, 343.5f);
    // 30 / 14 = 2.14 lies past the last curve point, whose value 0 is held exactly; hence the
    // comparison without a tolerance.
    EXPECT_EQ(r.volume, 0.0f);
    EXPECT_EQ(r.reverbLevel, 0.0f);
    // The low-pass stops at the range's end too: 1 - 0.25 * 1 = 0.75, where 2.14 would have given
    // 0.46.
    EXPECT_NEAR(r.lowPassDirect, 0.75f, 1e-6f);
}

TEST_F(Audio3DTest, TheLivingRoomInEfxTerms)
{
    const zarn::platform::AudioReverbParameters p = Audio3D::ReverbFromI3DL2(Audio3D::LivingRoom);
    // Millibels become linear gains as 10^(mB / 2000), so -1000 gives 10^-0.5 = 0.3162.
    EXPECT_NEAR(p.gain, 0.3162f, 1e-4f);             // -1000 mB
    // The tolerance is tighter here because 1e-4 would already be a tenth of the expected value.
    EXPECT_NEAR(p.gainHF, 0.0010f, 1e-5f);           // -6000 mB
    EXPECT_NEAR(p.reflectionsGain, 0.2051f, 1e-4f);  // -1376 mB
    EXPECT_NEAR(p.lateReverbGain, 0.2805f, 1e-4f);   // -1104 mB
    EXPECT_FLOAT_EQ(p.decayTime, 0.5f);
    EXPECT_FLOAT_EQ(p.decayHFRatio, 0.1f);
    EXPECT_FLOAT_EQ(p.reflectionsDelay, 0.003f);
    EXPECT_FLOAT_EQ(p.lateReverbDelay, 0.004f);
    EXPECT_FLOAT_EQ(p.density, 1.0f);
    EXPECT_FLOAT_EQ(p.diffusion, 1.0f);
    EXPECT_FLOAT_EQ(p.hfReference, 5000.0f);
    EXPECT_FLOAT_EQ(p.roomRolloffFactor, 0.0f);
}

}  // namespace
