// What the headset tests' OpenXR runtime counted, read by the tests through the
// runtime's TestXrStats function.
#pragma once

#include <cstdint>

struct TestXrStatsView {
    int32_t endedFrames;
    int32_t stereoFrames;  // ended with a projection layer of two views
    int32_t released[2];   // swapchain images handed back, per eye
    int32_t syncs;
    int32_t haptics;
    uint32_t centre[2];  // RGBA of each eye's last image's centre
    bool poseSuggested;
};

extern "C" void TestXrStats(TestXrStatsView* view);
