// The pause gate across threads: an emulation thread runs "instructions" through
// the gate while a console thread pauses, steps and releases it. Run under
// ThreadSanitizer (-DZARN_TSAN=ON) to check the gate for races.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "TraceListener.h"
#include "core/SystemTrace.h"

namespace {

using namespace std::chrono_literals;

// Stands in for the processor: at every instruction fetch it stops at the gate
// while the system is paused, and otherwise executes one instruction.
class EmulationThread {
public:
    explicit EmulationThread(SystemTrace& trace) : trace_(trace), thread_([this] { run(); }) {}
    ~EmulationThread()
    {
        stop_ = true;
        trace_.ReleaseWaiters();
        thread_.join();
    }

    uint64_t instructions() const { return instructions_.load(); }
    // Inside the gate's wait, not merely on the way there.
    bool waiting() const { return trace_.IsWaitingAtGate(); }
    // How often the thread went to the gate: a wait that returns at once (a step left
    // pending) shows as one more.
    uint64_t gateVisits() const { return gateVisits_.load(); }

    // Waits until the thread sits at the gate having run `count` instructions: the
    // count first, so that a waiting flag left from before a step is not taken for
    // the stop after it.
    bool waitUntilWaitingAt(uint64_t count) const
    {
        return zarn::test::WaitUntil([&] { return instructions() == count && waiting(); });
    }
    bool waitUntilWaiting() const
    {
        return zarn::test::WaitUntil([&] { return waiting(); });
    }

private:
    void run()
    {
        while (!stop_) {
            if (trace_.IsPaused()) {
                gateVisits_.fetch_add(1);
                trace_.WaitForStep();
            }
            if (stop_)
                break;
            trace_.currentInstructionAddress = static_cast<int32_t>(instructions_.load() & 0xFFFF);
            trace_.cycle = instructions_.load();
            instructions_.fetch_add(1);
            trace_.ResetConditionLatches();
            trace_.FeedCondition(TraceVarCpuPC, trace_.currentInstructionAddress);
        }
    }

    SystemTrace& trace_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> gateVisits_{0};
    std::atomic<uint64_t> instructions_{0};
    std::thread thread_;
};

TEST(PauseGateThreads, PauseStepAndReleaseARunningSystem)
{
    SystemTrace trace(nullptr, "C64");
    trace.RegisterModule(0, "Global", TraceLevel::Info);
    trace.SetConsoleOutput(nullptr);
    zarn::test::RecordingTraceListener listener;  // pause lines travel to it from both threads
    trace.AddTraceCallback(&listener);

    EmulationThread emulation(trace);
    while (emulation.instructions() < 1000)
        std::this_thread::yield();

    trace.SetPaused(true, "Test");
    ASSERT_TRUE(emulation.waitUntilWaiting());
    // It sits in the gate's wait, reached once: no instruction runs until a step.
    EXPECT_EQ(emulation.gateVisits(), 1u);
    const uint64_t stopped = emulation.instructions();

    // Each step runs exactly one instruction and stops again.
    for (int i = 1; i <= 50; ++i) {
        trace.Step();
        ASSERT_TRUE(emulation.waitUntilWaitingAt(stopped + i)) << "step " << i << ": " << emulation.instructions();
    }

    // A step on a running system leaves nothing behind for the next pause.
    trace.SetPaused(false, "Test");
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return !emulation.waiting(); }));
    trace.Step();
    const uint64_t visits = emulation.gateVisits();
    trace.SetPaused(true, "Again");
    ASSERT_TRUE(emulation.waitUntilWaiting());
    // A kept step would have let the first wait return at once: one instruction on,
    // and a second visit to the gate.
    EXPECT_EQ(emulation.gateVisits(), visits + 1);

    trace.SetPaused(false, "Done");
    const uint64_t released = emulation.instructions();
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return emulation.instructions() >= released + 1000; }));
    trace.RemoveTraceCallback(&listener);
}

TEST(PauseGateThreads, BreakpointStopsTheThreadWhileConsolesEditConditions)
{
    SystemTrace trace(nullptr, "C64");
    trace.RegisterModule(0, "Global", TraceLevel::Info);
    trace.SetConsoleOutput(nullptr);

    EmulationThread emulation(trace);
    // A console thread edits unrelated entries while the emulation thread feeds PC.
    std::atomic<bool> editing{true};
    std::thread console([&] {
        for (int i = 0; editing; ++i) {
            trace.AddCondition(SystemMaskC64, 100 + (i & 7), {{TraceVarCpuA, TraceOpEqual, 1}}, TraceActionInfo,
                               "x", false, true, false);
            trace.RemoveCondition(100 + ((i + 3) & 7));
            (void)trace.GetConditions();
        }
    });

    trace.AddCondition(SystemMaskC64, 1, {{TraceVarCpuPC, TraceOpEqual, 0x1234}}, TraceActionBreak, "", false,
                       true, false);
    ASSERT_TRUE(emulation.waitUntilWaiting());
    EXPECT_EQ(trace.GetPauseReason(), "Breakpoint");
    EXPECT_EQ(trace.currentInstructionAddress.load(), 0x1234);
    editing = false;
    console.join();
    trace.RemoveCondition(1);
    trace.SetPaused(false, nullptr);
}

}  // namespace
