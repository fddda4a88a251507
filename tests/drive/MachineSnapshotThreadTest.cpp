// Snapshots saved and loaded from another thread while the system clock runs the
// machine on its own thread: the clock's pause keeps them apart (run under the
// thread sanitizer), the loop takes the loaded cycle counter, and a clock that the
// caller paused stays paused.
#include <thread>

#include <gtest/gtest.h>

#include "MachineSnapshotTestRig.h"

using namespace zarn::test;

TEST(MachineSnapshotThread, SnapshotsWhileTheClockRunsOnItsThread)
{
    ZARN_REQUIRE_ROMS(roms);
    ZARN_REQUIRE_DRIVE_ROMS();
    MachineRig m(roms, {8});
    m.clock.SetSpeed(500.0f);
    m.clock.Start();
    // The clock runs on its own: each wait has a bound for a hang, not for a slow
    // machine, and nothing depends on how fast this thread gets to look.
    const auto reach = [&](uint64_t cycle) {
        return WaitUntil([&] { return m.clock.GetCycle() >= cycle || !m.clock.IsThreadAlive(); }) &&
               m.clock.GetCycle() >= cycle;
    };
    ASSERT_TRUE(reach(200000));

    const std::filesystem::path file = m.folder / "threads.zarn";
    std::string error;
    ASSERT_TRUE(SaveSnapshotFile(file, m.clock, m.c64.get(), m.drive8.get(), nullptr, &error)) << error;
    EXPECT_FALSE(m.clock.IsPaused()) << "the save lets the clock run on";
    ConfigurationFile saved(file);
    ASSERT_TRUE(saved.Load());
    uint64_t savedCycle = 0;
    ASSERT_TRUE(saved.FindMap("Clock")->GetUInt64("Cycles", savedCycle));

    for (int32_t round = 0; round < 5; ++round) {
        ASSERT_TRUE(reach(m.clock.GetCycle() + 100000));
        ASSERT_TRUE(LoadSnapshotFile(file, m.clock, m.c64.get(), m.drive8.get(), nullptr, &error)) << error;
        EXPECT_FALSE(m.clock.IsPaused());
    }
    // A clock the caller paused stays paused through a load, and the loop goes on
    // from the loaded cycle, not from where it was: told to pause the C64 1000
    // cycles after the loaded one, it stops there (at the next instruction fetch),
    // far below where it had been.
    ASSERT_TRUE(reach(savedCycle + (SanitizerBuild ? 400000 : 2000000)));
    ASSERT_TRUE(m.clock.Pause());
    const uint64_t before = m.clock.GetCycle();
    ASSERT_TRUE(LoadSnapshotFile(file, m.clock, m.c64.get(), m.drive8.get(), nullptr, &error)) << error;
    EXPECT_TRUE(m.clock.IsPaused());
    EXPECT_EQ(m.clock.GetCycle(), savedCycle);
    m.clock.SetPauseAtCycle(savedCycle + 1000);
    m.clock.Resume();
    EXPECT_TRUE(WaitUntil([&] { return m.c64->getTrace().IsPaused(); }))
        << "the loop kept its own count: it was at " << before << ", now " << m.clock.GetCycle();
    EXPECT_EQ(m.c64->getTrace().GetPauseReason(), "Cycle");
    EXPECT_GE(m.clock.GetCycle(), savedCycle + 1000);
    EXPECT_LT(m.clock.GetCycle(), savedCycle + 1100);
    m.c64->getTrace().SetPaused(false, "Cycle");
    m.clock.Stop();
    m.clock.Join();
}
