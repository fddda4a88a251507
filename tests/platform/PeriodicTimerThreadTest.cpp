// The periodic timer: it keeps calling until stopped, never after Stop returns, and
// refuses a second start while it runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "TestSupport.h"
#include "platform/PeriodicTimer.h"

using namespace std::chrono_literals;

TEST(PeriodicTimerThread, CallsUntilStoppedAndNeverAfter)
{
    zarn::platform::PeriodicTimer timer;
    std::atomic<int> calls{0};
    ASSERT_TRUE(timer.Start(10ms, 5ms, [&] { ++calls; }));
    EXPECT_TRUE(timer.IsRunning());
    EXPECT_FALSE(timer.Start(10ms, 5ms, [] {}));
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return calls.load() >= 3; }, 300s));
    timer.Stop();
    EXPECT_FALSE(timer.IsRunning());
    const int stopped = calls.load();
    // A timer thread left running would call again within its period: let a second
    // timer of the same period tick a few times (however slow the machine is), then
    // look.
    {
        zarn::platform::PeriodicTimer witness;
        std::atomic<int> ticks{0};
        ASSERT_TRUE(witness.Start(10ms, 10ms, [&] { ++ticks; }));
        EXPECT_TRUE(zarn::test::WaitUntil([&] { return ticks.load() >= 4; }, 300s));
    }
    EXPECT_EQ(calls.load(), stopped);

    // It starts again after a stop; a period of 0 is refused.
    EXPECT_FALSE(timer.Start(0ms, 0ms, [] {}));
    ASSERT_TRUE(timer.Start(0ms, 5ms, [&] { ++calls; }));
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return calls.load() > stopped; }, 300s));
}
