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
    while (m.clock.GetCycle() < 200000)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));

    const std::filesystem::path file = m.folder / "threads.zarn";
    std::string error;
    ASSERT_TRUE(SaveSnapshotFile(file, m.clock, m.c64.get(), m.drive8.get(), nullptr, &error)) << error;
    EXPECT_FALSE(m.clock.IsPaused()) << "the save lets the clock run on";
    ConfigurationFile saved(file);
    ASSERT_TRUE(saved.Load());
    uint64_t savedCycle = 0;
    ASSERT_TRUE(saved.FindMap("Clock")->GetUInt64("Cycles", savedCycle));

    for (int32_t round = 0; round < 5; ++round) {
        const uint64_t ahead = m.clock.GetCycle() + 100000;
        while (m.clock.GetCycle() < ahead)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(LoadSnapshotFile(file, m.clock, m.c64.get(), m.drive8.get(), nullptr, &error)) << error;
        EXPECT_FALSE(m.clock.IsPaused());
    }
    // A clock the caller paused stays paused through a save and a load, and the loop
    // goes on from the loaded cycle, not from where it was.
    const uint64_t far = savedCycle + (SanitizerBuild ? 400000 : 2000000);
    while (m.clock.GetCycle() < far)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(m.clock.Pause());
    const uint64_t before = m.clock.GetCycle();
    ASSERT_TRUE(LoadSnapshotFile(file, m.clock, m.c64.get(), m.drive8.get(), nullptr, &error)) << error;
    EXPECT_TRUE(m.clock.IsPaused());
    EXPECT_EQ(m.clock.GetCycle(), savedCycle);
    m.clock.Resume();
    while (m.clock.GetCycle() < savedCycle + 1000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(m.clock.Pause());
    EXPECT_LT(m.clock.GetCycle(), before) << "the loop kept its own count";
    m.clock.Resume();
    m.clock.Stop();
    m.clock.Join();
}
