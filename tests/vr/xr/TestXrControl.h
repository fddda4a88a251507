// The test interface of the headset tests' OpenXR runtime (TestXrRuntime.cpp): what it
// offers and when it acts as a real runtime does (losing the session or the instance,
// ending the session), and what it saw. A test loads the module itself (dlopen), so
// that its state outlives the instances the program makes, and calls these through
// dlsym.
#pragma once

#include <cstdint>

struct TestXrSetup {
    int64_t formats[4];     // the swapchain formats offered, in the runtime's order
    int32_t formatCount;
    bool stage;             // a STAGE space with a 3 x 2.5 m play area
    bool localFloor;        // XR_EXT_local_floor
    bool dpad;              // XR_EXT_dpad_binding (with XR_KHR_binding_modification)
    int32_t failedSessions; // so many xrCreateSession calls fail first
};

// What common runtimes offer: linear and sRGB RGBA8 (GL_RGBA8, GL_SRGB8_ALPHA8), a play
// area, the dpad extension.
inline TestXrSetup TestXrCommonSetup()
{
    TestXrSetup setup{};
    setup.formats[0] = 0x8058;
    setup.formats[1] = 0x8C43;
    setup.formatCount = 2;
    setup.stage = true;
    setup.dpad = true;
    return setup;
}

// What a runtime does on its own.
enum TestXrEvent : int32_t {
    TestXrLoseSession = 1,   // LOSS_PENDING; the headset is back after one more xrGetSystem
    TestXrLoseInstance = 2,  // an instance-loss event; a new instance works
    TestXrExitSession = 3,   // the user ends the program's session: STOPPING, then EXITING
    // LOSS_PENDING alone: the session's calls go on succeeding (the loss is only
    // announced); the headset is back after one more xrGetSystem
    TestXrAnnounceSessionLoss = 4,
    // The runtime goes away: the instance is lost, and new instances are refused
    // (XR_ERROR_RUNTIME_FAILURE) until it is back
    TestXrRuntimeAway = 5,
    TestXrRuntimeBack = 6,
};

// Reference space types, as OpenXR numbers them.
enum TestXrSpace : int32_t { TestXrSpaceLocal = 2, TestXrSpaceStage = 3, TestXrSpaceLocalFloor = 1000426000 };

struct TestXrStatsView {
    int32_t endedFrames;
    int32_t stereoFrames;   // ended with a projection layer of two views
    int32_t released[2];    // swapchain images handed back, per eye
    int32_t syncs;
    int32_t haptics;
    uint32_t centre[2];     // RGBA of each eye's last picture's centre, as shown
    int32_t instances;      // made
    int32_t sessions;       // made
    int32_t sessionsDestroyed;
    int32_t stereoFramesOfSession;  // stereo frames of the newest session
    int64_t format;         // of the last swapchain made
    int32_t layerSpace;     // the reference space type of the last stereo layer
    float layerSpaceFloor;  // the height of that space's origin above the floor
    int32_t buttonReads;    // button actions' states read (xrGetActionStateBoolean)
};

extern "C" {
// Everything back to the start, offering this (null: the common setup).
void TestXrSetUp(const TestXrSetup* setup);
void TestXrSend(int32_t event);
void TestXrStats(TestXrStatsView* view);
// A text of lines, its length returned (copied when it fits): 0 the lifecycle calls
// and every failed call with its result ("xrEndSession XR_SUCCESS"), 1 the suggested
// bindings that were taken ("<profile> <hand> <set>/<action> <input>").
int32_t TestXrText(int32_t which, char* text, int32_t capacity);
// An eye's last picture as the headset shows it (sRGB bytes, top row first).
bool TestXrImage(int32_t eye, uint8_t* rgba, int32_t capacity, int32_t* width, int32_t* height);
}
