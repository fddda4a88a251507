// The runtime interface's cache and start rules, and the simulated headset's rig,
// poses and pacing.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "vr/VRRuntime.h"
#include "vr/VRRuntimeSim.h"

using namespace zarn::vr;

namespace {

// A library that counts interface requests and starts with a new token each time.
class CountingLibrary : public VRRuntimeLibrary, public IVRChaperone {
public:
    // Each start succeeds and hands out a token one higher than the last, beginning at 1. A second
    // VRInit therefore looks like a new run to whoever compares tokens.
    uint32_t InitInternal2(int32_t* error, int32_t, const char*) override
    {
        *error = 0;
        return ++token;
    }
    uint32_t GetInitToken() override { return token; }
    // With versionValid false the version check fails, which is how a test reaches the error path
    // of VRInit.
    bool IsInterfaceVersionValid(const char*) override { return versionValid; }
    // Counts the request and answers with the same object whatever version is asked for. The cast
    // matters: the class has two bases, and the caller gets a bare void pointer, so it must
    // already point at the IVRChaperone part. When the system interface is asked for, the result
    // is good for a null check but not for calls.
    void* GetGenericInterface(const char*, int32_t* error) override
    {
        ++requests;
        *error = 0;
        return static_cast<IVRChaperone*>(this);
    }
    void ShutdownInternal() override { ++shutdowns; }
    const char* GetVRInitErrorAsEnglishDescription(int32_t) override { return "text"; }
    bool GetPlayAreaRect(VRQuad*) override { return false; }

    uint32_t token = 0;
    int32_t requests = 0;
    int32_t shutdowns = 0;
    bool versionValid = true;
};

// The simulator is one object shared by the whole process, so it is reset on both sides of each
// test to keep a rig, a failure switch or stepped mode from leaking into the next.
class VRRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override { VRSimulator::Instance().Reset(); }
    void TearDown() override
    {
        VRSimulator::Instance().Reset();
        // A CountingLibrary is a local of its test body and is already destroyed when TearDown
        // runs, so the pointer to it must not stay set for the next test.
        SetVRRuntimeLibrary(nullptr);
    }
};

}  // namespace

TEST_F(VRRuntimeTest, InterfacesAreCachedPerInitToken)
{
    CountingLibrary library;
    SetVRRuntimeLibrary(&library);
    int32_t error = -1;
    ASSERT_NE(VRInit(&error, VRApplicationScene), nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(library.requests, 1);  // the system interface
    VRGetInterface(VRChaperoneVersion, &error);
    VRGetInterface(VRChaperoneVersion, &error);
    EXPECT_EQ(library.requests, 2);  // the second request came from the cache
    // A new start (another token) empties the cache.
    VRInit(&error, VRApplicationScene);
    VRGetInterface(VRChaperoneVersion, &error);
    // Two requests from before, one for the system interface in the second VRInit, and one for the
    // chaperone, which is fetched again because the token went from 1 to 2.
    EXPECT_EQ(library.requests, 4);
}

TEST_F(VRRuntimeTest, InvalidSystemVersionShutsTheRuntimeDownWithError105)
{
    CountingLibrary library;
    library.versionValid = false;
    SetVRRuntimeLibrary(&library);
    int32_t error = 0;
    EXPECT_EQ(VRInit(&error, VRApplicationScene), nullptr);
    EXPECT_EQ(error, VRInitInterfaceNotFound);
    EXPECT_EQ(library.shutdowns, 1);
    // The version is checked before the system interface is fetched, so a refused version costs
    // one shutdown and no request.
    EXPECT_EQ(library.requests, 0);
}

TEST_F(VRRuntimeTest, BackendIsPickedBySettingOrEnvironment)
{
    ::unsetenv("ZARN_VR_RUNTIME");
    int32_t systemError = 0;
    ::setenv("XR_RUNTIME_JSON", "/nonexistent/runtime.json", 1);
    // With no setting and no ZARN_VR_RUNTIME the OpenXR route is taken. XR_RUNTIME_JSON names a
    // file that does not exist, so the load fails the same way whether or not the machine has a
    // headset runtime installed.
    EXPECT_EQ(LoadVRRuntime("", &systemError), nullptr);
    ::unsetenv("XR_RUNTIME_JSON");
    EXPECT_EQ(systemError, ENOENT);
    EXPECT_EQ(LoadVRRuntime("sim", &systemError), &VRSimulator::Instance());
    // A successful load overwrites the ENOENT left by the failed one.
    EXPECT_EQ(systemError, 0);
    SetVRRuntimeLibrary(nullptr);
    ::setenv("ZARN_VR_RUNTIME", "sim", 1);
    // An empty setting lets the environment variable choose.
    EXPECT_EQ(LoadVRRuntime("", &systemError), &VRSimulator::Instance());
    ::unsetenv("ZARN_VR_RUNTIME");
    std::string why;
    EXPECT_EQ(LoadVRRuntime("other", &systemError, &why), nullptr);
    EXPECT_EQ(why, "\"other\" is no VR runtime (openxr or sim)");
}

TEST_F(VRRuntimeTest, SimulatorFailureSwitchesReachTheirInterfaces)
{
    VRSimulator& sim = VRSimulator::Instance();
    SetVRRuntimeLibrary(&sim);
    struct Case {
        uint32_t failure;
        const char* version;
    };
    // For these three switches VRInit still succeeds and the failure shows up when the interface
    // itself is asked for.
    for (const Case& c : {Case{SimFail::RenderModels, VRRenderModelsVersion},
                          Case{SimFail::Compositor, VRCompositorVersion},
                          Case{SimFail::Chaperone, VRChaperoneVersion}}) {
        sim.SetFailures(c.failure);
        int32_t error = 0;
        ASSERT_NE(VRInit(&error, VRApplicationScene), nullptr) << c.version;
        EXPECT_EQ(VRGetInterface(c.version, &error), nullptr) << c.version;
        EXPECT_NE(error, 0) << c.version;
        sim.SetFailures(0);
        // The same request works in the same run once the switch is cleared, so a failed request
        // must not be kept in the cache.
        EXPECT_NE(VRGetInterface(c.version, &error), nullptr) << c.version;
        VRShutdown();
    }
    sim.SetFailures(SimFail::Init);
    int32_t error = 0;
    EXPECT_EQ(VRInit(&error, VRApplicationScene), nullptr);
    EXPECT_EQ(error, VRInitNoHeadset);
    EXPECT_STREQ(VRInitErrorText(error), "Headset not found (108)");
}

TEST_F(VRRuntimeTest, RigFileIsReadAndBadLinesAreNamed)
{
    const auto folder = zarn::test::scratchDir();
    const auto path = folder / "rig.txt";
    {
        std::ofstream out(path);
        // A key line gives device, seconds, position and three angles, with an optional
        // "untracked" at the end. Both actions share the time 2.5, which is accepted: times may
        // repeat but not go back.
        out << "# test rig\neye 320 200\nplayarea 3 2.5\nrate 60\ncontroller 5 left\n"
               "key 0 0 0 1.5 0 0 0 0\nkey 0 1 1 1.5 0 90 0 0 untracked\n"
               "action 2.5 /actions/menu/in/Open press right\naction 2.5 /actions/joystick/in/Fire release other\n";
    }
    SimRig rig;
    std::string error;
    ASSERT_TRUE(SimRig::Load(path, rig, &error)) << error;
    EXPECT_EQ(rig.eyeWidth, 320u);
    EXPECT_EQ(rig.eyeHeight, 200u);
    EXPECT_FLOAT_EQ(rig.playWidth, 3.0f);
    EXPECT_DOUBLE_EQ(rig.rate, 60.0);
    EXPECT_EQ(rig.leftController, 5);
    ASSERT_EQ(rig.keys[0].size(), 2u);
    EXPECT_FALSE(rig.keys[0][1].tracked);
    ASSERT_EQ(rig.actions.size(), 2u);
    EXPECT_DOUBLE_EQ(rig.actions[0].seconds, 2.5);
    EXPECT_EQ(rig.actions[0].path, "/actions/menu/in/Open");
    EXPECT_TRUE(rig.actions[0].state);
    EXPECT_EQ(rig.actions[0].origin, zarn::vr::SimOrigin::Right);
    EXPECT_FALSE(rig.actions[1].state);
    EXPECT_EQ(rig.actions[1].origin, zarn::vr::SimOrigin::Other);

    for (const char* bad : {"eye 0 10", "rate -1", "controller 0 left", "controller 3 middle", "key 99 0 0 0 0 0 0 0",
                            "key 0 0 0 0 0 0 0 0 lost", "wobble 1",
                            "action 1 /actions/menu/in/Open hold left", "action 1 /actions/menu/in/Open press",
                            "action 1 Open press left", "action 0.5 /actions/menu/in/Open press left"}) {
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before Load opens it.
        std::ofstream(path) << "action 1 /actions/menu/in/Back press left\n" << bad << "\n";
        EXPECT_FALSE(SimRig::Load(path, rig, &error)) << bad;
        EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    }
    std::ofstream(path) << "key 0 2 0 0 0 0 0 0\nkey 0 1 0 0 0 0 0 0\n";
    EXPECT_FALSE(SimRig::Load(path, rig, &error)) << "keys out of time order";
}

TEST_F(VRRuntimeTest, PosesFollowKeyframesFrameByFrame)
{
    VRSimulator& sim = VRSimulator::Instance();
    SimRig rig = SimRig::Default();
    // At 10 frames a second, frame n shows the rig at n / 10 seconds.
    rig.rate = 10.0;
    // The headset walks 1 m along x in one second, turns 90 degrees and is lost after 2 s.
    rig.keys[0] = {SimKeyframe{0.0, 0, 1.7f, 0, 0, 0, 0, true}, SimKeyframe{1.0, 1.0f, 1.7f, 0, 90, 0, 0, true},
                   SimKeyframe{2.0, 1.0f, 1.7f, 0, 90, 0, 0, false}};
    sim.SetRig(rig);
    sim.SetStepped(false);
    int32_t error = 0;
    SetVRRuntimeLibrary(&sim);
    ASSERT_NE(VRInit(&error, VRApplicationScene), nullptr);
    VRPose poses[VRMaxDevices];
    sim.Release();
    sim.SetStepped(true);
    sim.Release();
    // The pose waits run on the test's own thread and nobody calls Step here, so they must not be
    // held for one.
    for (int i = 0; i < 5; ++i)  // frame 5 is 0.5 s
        sim.WaitGetPoses(poses, VRMaxDevices, nullptr, 0);
    // Frame 5 lies midway between the keys at 0 s and 1 s, so x is halfway from 0 to 1.
    EXPECT_NEAR(poses[0].deviceToTracking.m[0][3], 0.5f, 1e-5f);
    EXPECT_NEAR(poses[0].deviceToTracking.m[1][3], 1.7f, 1e-5f);
    // Half-way through the turn: 45 degrees; the local z axis (third column) leans to +x.
    EXPECT_NEAR(poses[0].deviceToTracking.m[0][2], std::sin(0.785398f), 1e-5f);
    EXPECT_TRUE(poses[0].poseValid);
    EXPECT_TRUE(poses[1].poseValid);
    EXPECT_FALSE(poses[3].poseValid);
    EXPECT_FALSE(poses[3].connected);
    // Fifteen more frames make twenty, which is 2.0 s: the untracked key counts from its own time
    // on.
    for (int i = 0; i < 15; ++i)
        sim.WaitGetPoses(poses, VRMaxDevices, nullptr, 0);
    EXPECT_FALSE(poses[0].poseValid);
    // Losing tracking does not change what the device is; the headset keeps its class while its
    // pose is invalid.
    EXPECT_EQ(sim.GetTrackedDeviceClass(0), VRDeviceHeadset);
    EXPECT_EQ(sim.GetTrackedDeviceClass(2), VRDeviceController);
    EXPECT_EQ(sim.GetTrackedDeviceClass(7), VRDeviceInvalid);
}

TEST_F(VRRuntimeTest, SteppedPoseWaitThreadReturnsOnlyForGrantedFrames)
{
    VRSimulator& sim = VRSimulator::Instance();
    SetVRRuntimeLibrary(&sim);
    int32_t error = 0;
    ASSERT_NE(VRInit(&error, VRApplicationScene), nullptr);
    // Stepping is switched on before the thread starts, otherwise its first waits could run
    // through without a grant.
    sim.SetStepped(true);
    std::atomic<int> returned{0};
    std::thread renderer([&] {
        VRPose poses[VRMaxDevices];
        for (int i = 0; i < 3; ++i) {
            sim.WaitGetPoses(poses, VRMaxDevices, nullptr, 0);
            ++returned;
        }
    });
    sim.Step(2);
    ASSERT_TRUE(sim.WaitForFrames(2, 300000));
    // The third pose wait is held for its step (or goes through without one).
    bool parked = false;
    // Ends on either outcome, the thread parked or a third return, so a wait that is wrongly let
    // through fails the test instead of hanging it.
    while (!parked && returned.load() < 3)
        parked = sim.WaitUntilParked(100);
    EXPECT_TRUE(parked);
    // The count is raised after each wait on the same thread, so once the third wait is parked
    // both earlier increments are done and the value is stable.
    EXPECT_EQ(returned.load(), 2);
    // Grants the third frame; without it the join below would wait forever.
    sim.Step();
    renderer.join();
    EXPECT_EQ(returned.load(), 3);
    EXPECT_EQ(sim.FrameCount(), 3u);
}

TEST_F(VRRuntimeTest, FreeRunningFramesArePacedAtTheRigRate)
{
    VRSimulator& sim = VRSimulator::Instance();
    SimRig rig = SimRig::Default();
    // 50 frames a second gives a period of 20 ms. Six waits span five periods, 100 ms, and the
    // check allows 5 ms less. There is no upper limit, so a slow machine does not fail it.
    rig.rate = 50.0;
    sim.SetRig(rig);
    VRPose poses[VRMaxDevices];
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 6; ++i)
        sim.WaitGetPoses(poses, VRMaxDevices, nullptr, 0);
    // Five periods of 20 ms at least lie between the first and the sixth frame.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
}

TEST_F(VRRuntimeTest, PlayAreaAndEyesFollowTheRig)
{
    VRSimulator& sim = VRSimulator::Instance();
    VRQuad quad{};
    // The corners lie half the size from the centre: 2.0 / 2 = 1.0 in x and 1.5 / 2 = 0.75 in z,
    // with the front at negative z.
    ASSERT_TRUE(sim.GetPlayAreaRect(&quad));
    // 2.0 x 1.5 m: right front, left front, left back, right back on the floor.
    EXPECT_FLOAT_EQ(quad.corners[0].v[0], 1.0f);
    EXPECT_FLOAT_EQ(quad.corners[0].v[2], -0.75f);
    EXPECT_FLOAT_EQ(quad.corners[1].v[0], -1.0f);
    EXPECT_FLOAT_EQ(quad.corners[2].v[2], 0.75f);
    EXPECT_FLOAT_EQ(quad.corners[3].v[1], 0.0f);
    uint32_t w = 0, h = 0;
    sim.GetRecommendedRenderTargetSize(&w, &h);
    EXPECT_EQ(w, 256u);
    EXPECT_EQ(h, 256u);
    // A point 1 m ahead (-z) at the far plane's half lands at depth between 0 and 1.
    const VRMatrix44 p = sim.GetProjectionMatrix(VREyeLeft, 0.1f, 200.0f);
    // Takes a point on the near plane, z = -0.1, through the depth and w rows by hand. After the
    // division by w it must give 0, and the far plane at z = -200 must give 1, so depth runs from
    // 0 to 1 and not from -1.
    const float zc = p.m[2][2] * -0.1f + p.m[2][3], wc = p.m[3][2] * -0.1f;
    EXPECT_NEAR(zc / wc, 0.0f, 1e-5f);
    const float zf = p.m[2][2] * -200.0f + p.m[2][3], wf = p.m[3][2] * -200.0f;
    EXPECT_NEAR(zf / wf, 1.0f, 1e-5f);
    EXPECT_LT(sim.GetEyeToHeadTransform(VREyeLeft).m[0][3], 0.0f);
    EXPECT_GT(sim.GetEyeToHeadTransform(VREyeRight).m[0][3], 0.0f);
}

TEST_F(VRRuntimeTest, RigNamedByTheEnvironmentIsReadAtTheStartWithItsActions)
{
    VRSimulator& sim = VRSimulator::Instance();
    SetVRRuntimeLibrary(&sim);
    const auto folder = zarn::test::scratchDir();
    const auto path = folder / "rig.txt";
    // The left controller walks 0.6 m along x in one second; Open is pressed at 0.2 s.
    std::ofstream(path) << "rate 10\ncontroller 1 left\nkey 1 0 -0.3 1 -0.3 0 0 0\nkey 1 1 0.3 1 -0.3 0 0 0\n"
                           "action 0.2 /actions/menu/in/Open press right\n";
    VRPose poses[VRMaxDevices];
    // Leaves the frame count at three, so the zero expected after VRInit proves that the start
    // resets it.
    for (int i = 0; i < 3; ++i)  // frames of an earlier run
        sim.WaitGetPoses(poses, VRMaxDevices, nullptr, 0);
    ::setenv("ZARN_VR_RIG", path.c_str(), 1);
    int32_t error = 0;
    ASSERT_NE(VRInit(&error, VRApplicationScene), nullptr);
    EXPECT_EQ(sim.FrameCount(), 0u);  // the headset's time starts with the run
    EXPECT_DOUBLE_EQ(sim.GetRig().rate, 10.0);

    VRSimInput& input = VRSimInput::Instance();
    ASSERT_EQ(input.SetActionManifestPath((std::string(ZARN_TESTS_DIR) + "/../vr/ActionManifest.json").c_str()),
              VRInputNone);
    uint64_t open = 0;
    ASSERT_EQ(input.GetActionHandle("/actions/menu/in/Open", &open), VRInputNone);
    VRActiveActionSet set{};
    VRDigitalActionData data{};
    // The order matters: the pose wait moves the simulated time on, the update takes over the
    // actions due by then, and the read returns that result.
    const auto frame = [&] {
        sim.WaitGetPoses(poses, VRMaxDevices, nullptr, 0);
        input.UpdateActionState(&set, sizeof set, 1);
        input.GetDigitalActionData(open, &data, sizeof data, 0);
    };
    frame();  // 0.1 s
    EXPECT_FALSE(data.state);
    frame();  // 0.2 s
    EXPECT_TRUE(data.state);
    // The previous update, at 0.1 s, still saw the button released, so this one reports a change.
    EXPECT_TRUE(data.changed);
    EXPECT_EQ(data.activeOrigin, input.OriginHandle(SimOrigin::Right));
    for (int i = 0; i < 3; ++i)
        frame();  // 0.5 s: half-way
    // Five frames at 10 a second are 0.5 s, and halfway from -0.3 to 0.3 is 0.
    EXPECT_NEAR(poses[1].deviceToTracking.m[0][3], 0.0f, 1e-5f);
    VRShutdown();

    // A rig that cannot be read stops the start and says why.
    const char* const unreadable[] = {"rate 10\nkey 1 zero 0 0 0 0 0 0\n", nullptr};  // null: no file
    // The order is needed: the first round overwrites the rig with a bad second line, the next
    // deletes the file. The start must give the same error code for both, and the text tells them
    // apart.
    for (const char* text : unreadable) {
        if (text)
            std::ofstream(path) << text;
        else
            std::filesystem::remove(path);
        EXPECT_EQ(VRInit(&error, VRApplicationScene), nullptr);
        EXPECT_EQ(error, VRInitFileNotFound);
        const std::string said = VRInitErrorText(error);
        EXPECT_NE(said.find(text ? "rig.txt line 2" : "cannot open"), std::string::npos) << said;
    }
    ::unsetenv("ZARN_VR_RIG");
}
