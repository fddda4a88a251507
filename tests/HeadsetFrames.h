// Waiting for the simulated headset's frames, through the test support's wait.
#pragma once

#include <cstdint>

#include "TestSupport.h"
#include "vr/VRRuntimeSim.h"

namespace zarn::test {

// Lets `count` more frames of the simulated headset pass; false when its runtime shut
// down first or the program stalled (ProgressWatch).
inline bool WaitForHeadsetFrames(uint64_t count)
{
    zarn::vr::VRSimulator& sim = zarn::vr::VRSimulator::Instance();
    const uint64_t due = sim.FrameCount() + count;
    const int32_t shutdowns = sim.ShutdownCount();
    WaitUntil([&] { return sim.FrameCount() >= due || sim.ShutdownCount() != shutdowns; });
    return sim.FrameCount() >= due;
}

}  // namespace zarn::test
