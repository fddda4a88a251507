// Breakpoints typed on the console against a running emulation thread: a BREAK
// entry pauses the C64, DO entries run their lines on their page, also lines that
// change the entries of the same system. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include "MonitorTestSupport.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using zarn::test::MonitorRig;

TEST(BreakpointThreads, BreakPausesAndDoLinesRunOnTheirPage)
{
    MonitorRig rig;
    Computer& c64 = *rig.c64;
    zarn::test::startLoopAtC000(c64);

    ASSERT_TRUE(rig.Run("BS 9 CPU.A=$100", Console::PageC64).empty());
    // Typed on the drive 8 page behind the C64's prompt: a C64 entry.
    ASSERT_TRUE(rig.Run("C> BS 2 CPU.PC=$C001 DO \"ml ram $c000 1\"", Console::PageDrive8).empty());
    // A DO line that changes the entries of its own system: nothing waits for the
    // condition lock.
    ASSERT_TRUE(rig.Run("BS 3 CPU.PC=$C001 DO \"bc 9\" SILENT").empty());
    ASSERT_TRUE(rig.Run("BS 1 CPU.PC=$C000").empty());
    rig.clock.SetSpeed(20.0f);
    rig.clock.Start();

    SystemTrace& trace = c64.getTrace();
    ASSERT_TRUE(rig.screen->WaitFor(Console::PageC64, "C> ms $c000  $e8"));
    zarn::test::ProgressWatch watch(300s);
    while (!trace.IsPaused() && !watch.Expired())
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(trace.IsPaused());
    EXPECT_EQ(trace.GetPauseReason(), "Breakpoint");
    EXPECT_EQ(rig.Run("BL 9"), std::vector<std::string>{});
    // DO entries disable themselves once they ran.
    EXPECT_EQ(rig.Run("BL 2"), std::vector<std::string>{"C> BS  2 \"CPU.PC = 49153\" DO \"ml ram $c000 1\" ONCE DISABLE"});
    for (const auto& printed : rig.screen->Take())
        EXPECT_EQ(printed.text.find("bc 9"), std::string::npos);  // the silent line printed nothing
    rig.Run("BC 1");
    rig.Run("r");
}

}  // namespace
