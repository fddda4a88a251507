// The console against a running emulation thread: pause, run for a number of
// cycles and step; breakpoint DO lines on the emulation thread; a trace flood into
// a pipe that nobody reads. Run under ThreadSanitizer too.
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

#include "MonitorTestSupport.h"
#include "TestSupport.h"
#include "monitor/ConsoleLineScreen.h"
#include "monitor/ConsoleRights.h"
#include "monitor/MachineAccess.h"
#include "platform/OutputQueue.h"

namespace {

using namespace std::chrono_literals;
using zarn::test::LoopStart;
using zarn::test::MonitorRig;

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 300s)
{
    zarn::test::ProgressWatch watch(limit);
    while (!done()) {
        if (watch.Expired())
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct Registers {
    int32_t pc, x, y;
    uint64_t cycle;
};

Registers readRegisters(MonitorRig& rig)
{
    MachineAccess access(&rig.clock);
    const MOS6502& cpu = *rig.c64->getCPU();
    return {cpu.OpCodeProgramCount, cpu.RegX, cpu.RegY, rig.clock.GetCycle()};
}

TEST(ConsoleThreads, PauseRunForCyclesAndStep)
{
    MonitorRig rig;
    rig.clock.SetSpeed(20.0f);
    rig.clock.Start();
    ASSERT_TRUE(waitUntil([&] { return rig.clock.GetCycle() > 20000; }));

    EXPECT_TRUE(rig.Run("p").empty());
    ASSERT_TRUE(rig.screen->WaitFor(Console::PageTrace, "PAUSED[User] - waiting for Step"));
    ASSERT_TRUE(rig.screen->WaitFor(Console::PageC64, "Break $E10"));  // held at an instruction fetch
    const Registers held = readRegisters(rig);
    ASSERT_TRUE(held.pc >= LoopStart && held.pc <= LoopStart + 2);
    std::this_thread::sleep_for(30ms);
    const Registers still = readRegisters(rig);
    EXPECT_EQ(still.cycle, held.cycle);  // looking at the machine does not step it
    EXPECT_EQ(still.pc, held.pc);

    // One step: exactly the one instruction at the gate runs.
    rig.screen->Take();
    EXPECT_TRUE(rig.Run("s 5").empty());
    const int32_t next = held.pc == LoopStart ? LoopStart + 1 : held.pc == LoopStart + 1 ? LoopStart + 2 : LoopStart;
    ASSERT_TRUE(rig.screen->WaitFor(Console::PageC64, ConsoleFormat("Break $%04X User", static_cast<uint32_t>(next))));
    const Registers stepped = readRegisters(rig);
    EXPECT_EQ(stepped.pc, next);
    // The registers count modulo 256: a step may take one from $FF to $00.
    EXPECT_EQ(((stepped.x - held.x) & 0xFF) + ((stepped.y - held.y) & 0xFF), held.pc == LoopStart + 2 ? 0 : 1);

    // Run for 1000 cycles: the clock pauses the C64 there with the reason "Cycle".
    const std::vector<std::string> answer = rig.Run("r 1000");
    ASSERT_EQ(answer.size(), 1u);
    const uint64_t target = std::stoull(answer[0].substr(answer[0].find("cycle ") + 6));
    EXPECT_EQ(target, stepped.cycle + 1000);
    ASSERT_TRUE(waitUntil([&] { return rig.c64->getTrace().IsPaused(); }));
    EXPECT_EQ(rig.c64->getTrace().GetPauseReason(), "Cycle");
    ASSERT_TRUE(rig.screen->WaitFor(Console::PageTrace, "PAUSED[Cycle] - waiting for Step"));
    ASSERT_TRUE(rig.screen->WaitFor(Console::PageC64, "Cycle $E10"));
    const uint64_t stopped = readRegisters(rig).cycle;
    EXPECT_GE(stopped, target);
    // At the first instruction fetch from there: an instruction's 7 cycles at most, and
    // a bad line's 43 when the VIC-II holds the processor meanwhile.
    EXPECT_LT(stopped, target + 7 + 43);

    EXPECT_TRUE(rig.Run("quit").empty());
    ASSERT_TRUE(waitUntil([&] { return !rig.clock.IsThreadAlive(); }));
}

TEST(ConsoleThreads, DoLinesRunOnTheEmulationThreadWithoutWaitingForIt)
{
    MonitorRig rig;
    rig.c64->getRAM().poke(0xC000, 0x42);
    SystemTrace& trace = rig.c64->getTrace();
    const auto at = [](int32_t pc) { return std::vector<TraceCondition>{{TraceVarCpuPC, TraceOpEqual, pc}}; };
    // Lines of the local console, as its BS sets them.
    const auto setDo = [&](int32_t number, int32_t pc, const char* line, bool silent) {
        SetConditionWithRights(trace, SystemMaskC64, number, at(pc), TraceActionDo, line, true, true, silent,
                               LocalRights());
    };
    setDo(1, LoopStart, "ml ram $c000 1", false);
    setDo(2, LoopStart, "keys RUN%0A wait", false);
    setDo(3, LoopStart, "load x.prg", false);
    setDo(4, LoopStart, "ms ram $c001 7", true);
    setDo(6, LoopStart, "ml ram $c002 1", true);
    // Pausing traces a line to the listeners that run the DO line: no self-deadlock.
    setDo(5, LoopStart + 2, "p", false);
    rig.clock.SetSpeed(20.0f);
    rig.clock.Start();

    ASSERT_TRUE(rig.screen->WaitFor(Console::PageC64, "C> ms $c000  $42"));
    ASSERT_TRUE(rig.screen->WaitFor(Console::PageC64, "Command [load] can not run in a breakpoint action"));
    ASSERT_TRUE(waitUntil([&] { return trace.IsPaused(); }));
    EXPECT_EQ(trace.GetPauseReason(), "User");
    ASSERT_TRUE(rig.screen->WaitFor(Console::PageC64, "Break $E102"));
    EXPECT_EQ(readRegisters(rig).pc, LoopStart + 2);
    EXPECT_EQ(rig.c64->getRAM().peek(0xC001), 7);
    for (const auto& printed : rig.screen->Take()) {
        EXPECT_FALSE(printed.mayWait) << printed.text;  // nothing on that thread waits for the output
        EXPECT_EQ(printed.text.find("c002"), std::string::npos);  // the silent line printed nothing
    }
}

TEST(ConsoleThreads, TraceFloodIntoAPipeNobodyReadsDoesNotStopTheMachineOrQuit)
{
    int out[2];
    int in[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(in), 0);
    {
        zarn::platform::OutputQueue queue(out[1], 64 * 1024);
        MonitorRig rig(false);
        ASSERT_TRUE(rig.console->Create(std::make_unique<ConsoleLineScreen>(in[0], queue)));
        rig.c64->getTrace().SetTraceLevel(Computer::ModuleCPU, static_cast<int32_t>(TraceLevel::Verbose));
        rig.clock.SetSpeed(20.0f);
        rig.clock.Start();

        ASSERT_TRUE(waitUntil([&] { return queue.GetDropped() > 1000; }));  // the pipe is full
        for (int i = 0; i < 3; ++i) {
            const uint64_t before = rig.clock.GetCycle();
            ASSERT_TRUE(waitUntil([&] { return rig.clock.GetCycle() > before + 5000; })) << i;
        }

        ASSERT_EQ(write(in[1], "quit\n", 5), 5);
        ASSERT_TRUE(waitUntil([&] { return !rig.clock.IsThreadAlive(); }));
        const auto closing = std::chrono::steady_clock::now();
        rig.console->Close();
        EXPECT_LT(std::chrono::steady_clock::now() - closing, 60s);
    }
    for (int fd : {out[0], out[1], in[0], in[1]})
        close(fd);
}

TEST(ConsoleThreads, CloseEndsTheReaderWhileItWaitsForInput)
{
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    zarn::platform::OutputQueue queue(open("/dev/null", O_WRONLY | O_CLOEXEC));
    {
        MonitorRig rig(false);
        ASSERT_TRUE(rig.console->Create(std::make_unique<ConsoleLineScreen>(in[0], queue)));
        std::this_thread::sleep_for(10ms);
        rig.console->Close();  // returns although no line and no end of input came
        EXPECT_TRUE(rig.Run("speed").size() == 1u);  // the pages stay usable
    }
    const int fd = queue.GetDescriptor();
    queue.Close(1s);
    close(fd);
    close(in[0]);
    close(in[1]);
}

}  // namespace
