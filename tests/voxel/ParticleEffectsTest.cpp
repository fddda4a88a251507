/*
 * Checks the particle effects from the settings up to the GPU. Single effects are stepped by hand
 * through Update, which fills a packet with the configuration and random numbers for one step. A
 * manager is then run with its worker thread: Render starts a recording, so the tests wait for a
 * recorded list before they look at it. The last test executes one recorded packet with OpenGL and
 * compares the particle state read back with the same step computed on the CPU by StepReference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "TestSupport.h"
#include "XvfbServer.h"
#include "platform/GlContext.h"
#include "platform/SdlWindow.h"
#include "voxel/ParticleEffects.h"

using zarn::test::WaitUntil;

namespace {

const float Identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Copies into a vector so that EXPECT_EQ compares the elements; two raw pointers would be compared
// by address.
std::vector<float> Vec(const float* v, int32_t n = 4)
{
    return std::vector<float>(v, v + n);
}

// One particle's step as the compute pass must do it.
void StepReference(const ParticleConfigData& c, const float* random, int32_t i, float* s)
{
    // A particle is 20 consecutive floats in five groups of four. In the last group, 16 is the
    // age, 17 the lifetime, 18 the number of steps since a restart and 19 the texture value. The
    // offsets must agree with the state that ReadState returns.
    float* position = s;
    float* direction = s + 4;
    float* sizes = s + 8;
    float* colour = s + 12;
    float* age = s + 16;
    // The age goes back to 0 before the birth test below, so a particle that reaches its lifetime
    // is born again in the same step. With StopNew set it keeps its old values and merely moves
    // on.
    if (age[0] >= age[1])
        age[0] = 0;
    if (c.Restart == 1)
        age[0] = age[2] = 0;
    if (age[0] <= 0 && c.StopNew == 0) {
        // Neighbouring particles share random numbers: each window of 16 floats starts only 4
        // after the previous one. Particle 99 reads floats 396 to 411, so 100 particles need at
        // least 412.
        const float* r0 = random + 4 * i;
        for (int32_t k = 0; k < 4; ++k) {
            position[k] = c.RandomPosition[k] * r0[k] + c.EmitterPosition[k];
            direction[k] = c.RandomDirection[k] * r0[4 + k] + c.ParticleDirection[k];
            colour[k] = c.RandomColor[k] * r0[12 + k] + c.ParticleColor[k];
        }
        sizes[0] = c.RandomSize * r0[8] + c.ParticleSize;
        // The absolute value keeps the texture value from going negative when the random number
        // is.
        age[3] = std::fabs(r0[9]) * c.MaxTextures;
    }
    // TimeSpan is in milliseconds and the speeds are per second; the age further down stays in
    // milliseconds.
    const float dt = c.TimeSpan * 0.001f;
    for (int32_t k = 0; k < 4; ++k) {
        // The position moves by the direction from before this step's gravity and damping.
        // Swapping the two statements would give different results from the first step on.
        position[k] += direction[k] * dt;
        // The factor runs linearly from dt at an acceleration of 0 to 1 at an acceleration of 1,
        // so the default of 1 leaves the speed undamped.
        direction[k] = (direction[k] + c.Gravity[k] * dt) *
                       ((1 - c.DirectionAcceleration[k]) * dt + c.DirectionAcceleration[k]);
        colour[k] = std::clamp(colour[k] + c.ColorAcceleration[k] * dt, 0.0f, 1.0f);
    }
    sizes[0] = std::clamp(sizes[0] + c.SizeAcceleration * dt, 0.0f, 1.0f);
    age[0] += c.TimeSpan;
    age[2] += 1;
}

}  // namespace

TEST(ParticleEffects, NewEffectHasTheDefaultsAndSettersKeepTheirFourthComponents)
{
    ParticleEffectManager m;
    ParticleEffectHandle e = m.CreateParticleEffect(40, 100, 200, true);
    ASSERT_NE(e, nullptr);
    // The reference is taken once and read again after each setter, so the test also relies on
    // GetSettings giving access to the live settings.
    const ParticleEffect::Settings& s = *m.GetSettings(e);
    EXPECT_EQ(s.maxCount, 40);
    EXPECT_EQ(s.activeCount, 40);
    EXPECT_EQ(Vec(s.EmitterPosition), (std::vector<float>{0, 0, 0, 1}));
    EXPECT_EQ(Vec(s.RandomPosition), (std::vector<float>{0.4f, 0, 0.2f, 0}));
    EXPECT_EQ(Vec(s.RandomColor), (std::vector<float>{0.1f, 0.1f, 0.1f, 0}));
    EXPECT_EQ(Vec(s.ColorAcceleration), (std::vector<float>{-0.05f, -0.1f, 0.1f, 0}));
    EXPECT_EQ(Vec(s.ParticleDirection), (std::vector<float>{0, 0.1f, 0, 1}));
    EXPECT_EQ(Vec(s.RandomDirection), (std::vector<float>{0.02f, 0.05f, 0.02f, 0}));
    EXPECT_EQ(Vec(s.DirectionAcceleration), (std::vector<float>{1, 1, 1, 0}));
    EXPECT_EQ(Vec(s.Gravity), (std::vector<float>{0, -0.02f, 0, 0}));
    EXPECT_FLOAT_EQ(s.ParticleSize, 0.025f);
    EXPECT_FLOAT_EQ(s.RandomSize, 0.005f);
    EXPECT_FLOAT_EQ(s.SizeAcceleration, -0.0015f);
    EXPECT_FALSE(m.IsEnd(e));

    // The 9 marks the fourth component: it must not reach positions, directions or gravity,
    // whereas colours take it over. DirectionAcceleration is special, as its fourth component is 0
    // by default and 1 once set.
    const float a[4] = {1, 2, 3, 9}, b[4] = {4, 5, 6, 9};
    m.SetEmitterPosition(e, a, b);
    EXPECT_EQ(Vec(s.EmitterPosition), (std::vector<float>{1, 2, 3, 1}));
    EXPECT_EQ(Vec(s.RandomPosition), (std::vector<float>{4, 5, 6, 0}));
    m.SetParticleDirection(e, a, b, a, b);
    EXPECT_EQ(Vec(s.ParticleDirection), (std::vector<float>{1, 2, 3, 1}));
    EXPECT_EQ(Vec(s.Gravity), (std::vector<float>{1, 2, 3, 0}));
    EXPECT_EQ(Vec(s.DirectionAcceleration), (std::vector<float>{4, 5, 6, 1}));
    m.SetParticleColor(e, a, b, a);
    EXPECT_EQ(Vec(s.ParticleColor), Vec(a)) << "colours are stored unchanged";

    struct Case {
        float intensity;
        int32_t active;
    };
    // The intensity is limited to 0..1 and the product is cut off, not rounded: 0.99 * 40 = 39.6
    // gives 39.
    for (const Case& c : {Case{2.0f, 40}, Case{-1.0f, 0}, Case{0.5f, 20}, Case{0.99f, 39}}) {
        m.SetIntensity(e, c.intensity);
        EXPECT_EQ(s.activeCount, c.active) << c.intensity;
    }
}

TEST(ParticleEffects, TextureSelectionAndUnknownHandles)
{
    ParticleEffect effect(nullptr);
    const int32_t five[5] = {3, 20, 64, 5, 6};
    effect.SetTextures(five, 5);
    EXPECT_EQ(effect.GetTextures(), (std::vector<int32_t>{3, 20})) << "three looked at, 64 is out of range";
    effect.SetTextures(nullptr, 2);
    EXPECT_EQ(effect.GetTextures(), (std::vector<int32_t>{0}));

    ParticleEffectManager m;
    // The address of a local integer stands for a handle the manager never gave out; the calls
    // below must come back without effect.
    int32_t dummy = 0;
    EXPECT_TRUE(m.IsEnd(&dummy)) << "an unknown handle counts as ended";
    m.SetIntensity(&dummy, 1.0f);
    m.Delete(&dummy);
    EXPECT_EQ(m.CreateParticleEffect(0, 1, 2, true), nullptr);
    EXPECT_EQ(m.GetEffectCount(), 0u) << "an effect that failed is removed again";
}

TEST(ParticleEffects, NonRepeatingEffectStopsSpawningAndEndsAfterItsLifetime)
{
    ParticleRandom random(7);
    ParticleEffect effect(&random);
    ASSERT_EQ(effect.Create(10, 100, 200, false), 0);
    ParticlePacket packet;
    EXPECT_FALSE(effect.Update(50, packet)) << "disabled";
    effect.SetEnable(true);
    std::vector<int32_t> stopNew, restart;
    while (effect.Update(50, packet)) {
        stopNew.push_back(packet.config.StopNew);
        restart.push_back(packet.config.Restart);
        // Random numbers come with the first update and then with each tenth after it (1, 11, 21),
        // so here just the first of the five packets carries them.
        EXPECT_EQ(packet.random.empty(), (stopNew.size() - 1) % 10 != 0);
        // Ends the loop if the effect never does.
        ASSERT_LT(stopNew.size(), 100u);
    }
    // Of the five steps of 50 ms the last two spawn nothing; the sixth Update returns false.
    EXPECT_EQ(stopNew, (std::vector<int32_t>{0, 0, 0, 1, 1}));
    EXPECT_EQ(restart, (std::vector<int32_t>{1, 0, 0, 0, 0}));
    EXPECT_TRUE(effect.IsEnded());
    EXPECT_FALSE(effect.Update(50, packet));

    // A restart also begins the update count anew, so the next packet is a first one again, with
    // its Restart flag set.
    effect.Restart();
    EXPECT_FALSE(effect.IsEnded());
    ASSERT_TRUE(effect.Update(50, packet));
    EXPECT_EQ(packet.config.Restart, 1);
    EXPECT_EQ(packet.config.StopNew, 0);
    EXPECT_EQ(effect.GetUpdateCount(), 1u);

    ParticleEffect repeating(&random);
    ASSERT_EQ(repeating.Create(10, 100, 200, true), 0);
    repeating.SetEnable(true);
    // 20 steps of 50 ms are 1000 ms, five times the longest lifetime.
    for (int32_t i = 0; i < 20; ++i)
        ASSERT_TRUE(repeating.Update(50, packet));
    EXPECT_EQ(packet.config.StopNew, 0);
}

TEST(ParticleEffects, ThreadRecordsOnlyEnabledEffects)
{
    ParticleEffectManager m;
    m.SetResources(true, false);
    ASSERT_EQ(m.Init(false), 0);
    ParticleEffectHandle shown = m.CreateParticleEffect(5, 100, 200, true);
    ParticleEffectHandle hidden = m.CreateParticleEffect(5, 100, 200, true);
    ASSERT_TRUE(shown && hidden);
    m.SetEnable(shown, true);
    for (int32_t frame = 0; frame < 4; ++frame) {
        m.Render(Identity, Identity, Identity, false);
        m.Render(Identity, Identity, Identity, true);
    }
    // The recording is made on the worker thread, so the list may not be there yet when Render
    // returns.
    ASSERT_TRUE(WaitUntil([&] { return m.GetRecorded(false) != nullptr; }));
    const auto list = m.GetRecorded(false);
    ASSERT_EQ(list->size(), 1u) << "the effect never enabled is never drawn";
    EXPECT_FALSE(m.GetRecorded(true)) << "no right target: no right list";
    m.Stop();
}

TEST(ParticleEffects, ThreadWithoutEffectsNeverMakesRenderWait)
{
    ParticleEffectManager m;
    m.SetResources(true, true);
    ASSERT_EQ(m.Init(false), 0);
    for (int32_t frame = 0; frame < 50; ++frame) {
        m.Render(Identity, Identity, Identity, false);
        m.Render(Identity, Identity, Identity, true);
    }
    EXPECT_EQ(m.GetWaitCount(), 0u);
    // Effects come and go: drawing starts and stops again.
    ParticleEffectHandle e = m.CreateParticleEffect(5, 100, 200, true);
    m.SetEnable(e, true);
    for (int32_t frame = 0; frame < 3; ++frame) {
        m.Render(Identity, Identity, Identity, false);
        m.Render(Identity, Identity, Identity, true);
    }
    // Nothing is asserted from here on: a Render that waited for a list nobody records would hang
    // the test.
    m.Delete(e);
    m.Render(Identity, Identity, Identity, false);
    m.Stop();
    // A stopped worker is not waited for either.
    m.Render(Identity, Identity, Identity, false);
    m.Render(Identity, Identity, Identity, true);
}

// The three clouds: opaque at the middle of each of their puffs (x, y in -0.5..0.5,
// y down), clear in the corners; pictures 128 x 128 of white.
TEST(ParticleEffects, CloudsAreOpaqueAtTheirPuffsAndClearInTheCorners)
{
    struct Case {
        int32_t index;
        std::vector<std::array<float, 2>> puffs;
    };
    const Case cases[] = {
        {8, {{-0.15f, 0.05f}, {0.12f, -0.05f}, {0.0f, 0.18f}}},
        {9, {{-0.2f, 0.1f}, {0.05f, -0.12f}, {0.22f, 0.12f}}},
        {10, {{0.0f, 0.0f}}},
    };
    for (const Case& c : cases) {
        const ParticleShape shape = DrawParticleShape(c.index);
        ASSERT_EQ(shape.size, 128) << c.index;
        ASSERT_EQ(shape.rgba.size(), 128u * 128u * 4u);
        // Maps -0.5..0.5 to pixels and reads the alpha byte. For (-0.15, 0.05) that is column 44
        // and row 70, so byte (70 * 128 + 44) * 4 + 3 = 36019.
        const auto alpha = [&](float x, float y) {
            const auto column = static_cast<size_t>((x + 0.5f) * 128.0f), row = static_cast<size_t>((y + 0.5f) * 128.0f);
            return shape.rgba[(row * 128 + column) * 4 + 3];
        };
        for (const auto& [x, y] : c.puffs)
            EXPECT_GE(alpha(x, y), 250) << "cloud " << c.index << " at " << x << ", " << y;
        for (float corner : {-0.49f, 0.49f})
            EXPECT_EQ(alpha(corner, corner), 0) << "cloud " << c.index;
        // The AND of the three bytes is 255 only if each of them is, so clear pixels must be white
        // too.
        for (size_t i = 0; i < shape.rgba.size(); i += 4)
            ASSERT_EQ(shape.rgba[i] & shape.rgba[i + 1] & shape.rgba[i + 2], 255) << "cloud " << c.index;
    }
}

TEST(ParticleEffectsGl, OneStepMatchesTheReference)
{
    ZARN_REQUIRE_DISPLAY();
    zarn::platform::SdlWindow window;
    std::string error;
    ASSERT_TRUE(window.Create("particles", 0, 0, 32, 32, &error, false)) << error;
    ASSERT_TRUE(window.CreateGLContext(&error)) << error;
    int32_t major = 0, minor = 0;
    zarn::platform::GlVersion(major, minor);
    // Compute shaders are core from OpenGL 4.3 on.
    if (major * 10 + minor < 43)
        GTEST_SKIP() << "the driver has no OpenGL 4.3";

    ParticleEffectManager m;
    m.SetRandomSeed(1234);
    m.SetResources(true, false);
    ASSERT_EQ(m.Init(true), 0);
    ParticleEffectHandle e = m.CreateParticleEffect(100, 100, 200, true);
    ASSERT_NE(e, nullptr);
    const int32_t textures[2] = {0, 4};
    m.SetTextures(e, textures, 2);
    m.SetEnable(e, true);
    m.Render(Identity, Identity, Identity, false);  // starts the first recording
    ASSERT_TRUE(WaitUntil([&] { return m.GetRecorded(false) != nullptr; }));
    // The list is fetched before the second Render and kept to the end, because packet refers into
    // it and holds the very inputs that the GPU step will use.
    const auto list = m.GetRecorded(false);
    ASSERT_EQ(list->size(), 1u);
    const ParticlePacket& packet = list->front();
    ASSERT_FALSE(packet.random.empty());
    std::vector<float> expected = packet.slot->initialState;
    for (int32_t i = 0; i < 100; ++i)
        StepReference(packet.config, packet.random.data(), i, &expected[static_cast<size_t>(i) * ParticleStateFloats]);

    m.Render(Identity, Identity, Identity, false);  // executes it: one step
    std::vector<float> state;
    ASSERT_TRUE(m.ReadState(e, state));
    ASSERT_EQ(state.size(), expected.size());
    EXPECT_NE(state[2], packet.slot->initialState[2]) << "every particle was born in the first step";
    // The age was reset at birth and advanced once; a second step would have added TimeSpan again.
    EXPECT_FLOAT_EQ(state[16], packet.config.TimeSpan);
    for (size_t k = 0; k < state.size(); ++k)
        EXPECT_NEAR(state[k], expected[k], 1e-5f) << "particle " << k / 20 << " float " << k % 20;
    m.Stop();
}
