#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "core/BankSlot.h"
#include "core/CycleBatch.h"
#include "core/Configuration.h"
#include "core/NativeDataBus.h"
#include "core/NativeMemory.h"
#include "core/PlaybackRecorder.h"
#include "core/SystemBase.h"
#include "core/SystemClock.h"
#include "core/SystemTrace.h"
#include "core/TraceConditionEntry.h"

namespace {

// A system that only counts its cycles and can report a test result.
class CountingSystem final : public SystemBase {
public:
    CountingSystem(const char* name, const std::string& folder, RunStatusWord* status = nullptr)
        : SystemBase(name, folder, nullptr), status_(status), ram_(true, "RAM", 0, 0xFFFF, nullptr, 0, &getTrace()),
          bus_(&getTrace())
    {
        getTrace().SetConsoleOutput(nullptr);
        for (int32_t m = 0; m < 8; ++m)
            getTrace().RegisterModule(m, m == 7 ? "Computer" : "Module");
        slot_.set(&ram_, &ram_);
        bus_.map(0x0000, 0x7FFF, &slot_);
    }

    void clock(uint64_t cycle) override
    {
        performPendingReset();
        // Waits at the pause gate inside the cycle, as the processor does at a fetch.
        if (getTrace().IsPaused())
            getTrace().WaitForStep();
        if (record)
            clocked.push_back(cycle);
        if (onClock)
            onClock(cycle);
        if (cycle == 0 || cycle == stampAt)
            (cycle == 0 ? firstTime : stampTime) = std::chrono::steady_clock::now();
        if (status_ && cycle == reportAt) {
            status_->store(RunStatusTestResult | RunStatusTestMode | 7);
            getTrace().GetBatchBreak().raise();  // as the C64's SID does with a result
        }
    }
    void saveState() override {}
    void saveTrackState(bool) override {}
    bool restoreState() override { return true; }
    bool restoreTrackState(uint64_t) override { return true; }
    void reset(bool hard) override { resets.push_back(hard); }
    const char* getName() const override { return "Test"; }
    NativeDataBus* getDataBus() override { return &bus_; }
    MOS6502* getCPU() override { return nullptr; }
    bool loadConfiguration(ConfigurationMap&) override { return true; }
    void saveConfiguration(ConfigurationMap&) override {}

    std::vector<uint64_t> clocked;
    bool record = true;  // off for runs too long to keep every cycle
    std::function<void(uint64_t)> onClock;
    std::vector<bool> resets;
    uint64_t reportAt = ~0ull;
    uint64_t stampAt = ~0ull;
    std::chrono::steady_clock::time_point firstTime, stampTime;
    NativeMemory& ram() { return ram_; }

private:
    RunStatusWord* status_;
    NativeMemory ram_;
    NativeDataBus bus_;
    BankSlot slot_;
};

std::string folderOf(const std::filesystem::path& dir)
{
    return dir.string() + "/";
}

struct SpeedCase {
    double speed;
    int32_t period;
    uint8_t info;
};

TEST(SystemClock, SpeedGivesTimerPeriodAndInfoValue)
{
    const SpeedCase cases[] = {
        {1.0, 50, 100}, {0.5, 100, 50}, {1.5, 33, 150}, {3.0, 16, 255}, {100.0, 1, 255}, {2.55, 19, 254},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemClock::PeriodMilliseconds(c.speed), c.period) << c.speed;
        EXPECT_EQ(SystemClock::SpeedInfoValue(c.speed), c.info) << c.speed;
    }
}

struct SpeedListener : IInfoCallback {
    std::vector<uint8_t> values;
    void OnInfo(uint32_t id, uint8_t byte, const void*, int32_t length) override
    {
        if (id == SystemClock::SpeedInfoId && length == 1)
            values.push_back(byte);
    }
};

TEST(SystemClock, SetSpeedTellsListeners)
{
    PlaybackRecorder recorder(nullptr);
    SystemClock clock(&recorder);
    SpeedListener listener;
    clock.addInfoCallback(&listener);
    clock.SetSpeed(1.5f);
    clock.SetSpeed(3.0f);
    EXPECT_EQ(listener.values, (std::vector<uint8_t>{150, 255}));
    EXPECT_FLOAT_EQ(clock.GetSpeed(), 3.0f);
    clock.removeInfoCallback(&listener);
}

TEST(SystemClock, CycleLimitRunsExactlyThatManyCycles)
{
    auto dir = zarn::test::scratchDir();
    RunStatusWord status{0};
    PlaybackRecorder recorder(nullptr);
    SystemClock clock(&recorder, &status);
    CountingSystem c64("C64", folderOf(dir));
    clock.AttachSystem(&c64, 0);
    clock.SetSpeed(100.0f);
    clock.SetCycleLimit(1000);
    clock.Run();
    ASSERT_EQ(c64.clocked.size(), 1000u);
    EXPECT_EQ(c64.clocked.front(), 0u);
    EXPECT_EQ(c64.clocked.back(), 999u);
    EXPECT_EQ(status.load(), RunStatusCycleLimit);
    EXPECT_EQ(clock.GetCycle(), 1000u);
}

// One timer wait per 50 ms of C64 time at every speed (the menu's warp, 100, too) but
// -warp's, which runs as fast as the host allows. The loop reads the speed each
// period: a speed set during a run takes effect from that period on.
struct PacingCase {
    float speed;
    float later;         // set in the first cycle of period `switchPeriod` (0: never)
    int32_t switchPeriod;
    int32_t periods;     // the run's length
    uint64_t waits;
};

TEST(SystemClock, EveryPeriodWaitsForTheTimerButAtWarpSpeed)
{
    constexpr auto Warp = static_cast<float>(SystemClock::WarpSpeed);
    const PacingCase cases[] = {
        {1.0f, 0.0f, 0, 3, 3},     // 50 ms a period: keep it short
        {50.0f, 0.0f, 0, 20, 20},  // 1 ms a period
        {100.0f, 0.0f, 0, 20, 20},
        {Warp, 0.0f, 0, 100, 0},
        {Warp, 50.0f, 5, 10, 5},
        {50.0f, Warp, 5, 10, 5},
    };
    auto dir = zarn::test::scratchDir();
    for (const PacingCase& c : cases) {
        RunStatusWord status{0};
        PlaybackRecorder recorder(nullptr);
        SystemClock clock(&recorder, &status);
        CountingSystem c64("C64", folderOf(dir));
        c64.record = false;
        constexpr uint64_t Period = SystemClock::PalCorrectionCycles;
        if (c.switchPeriod > 0)
            c64.onClock = [&](uint64_t cycle) {
                if (cycle == Period * static_cast<uint64_t>(c.switchPeriod))
                    clock.SetSpeed(c.later);
            };
        clock.AttachSystem(&c64, 0);
        clock.SetSpeed(c.speed);
        clock.SetCycleLimit(Period * static_cast<uint64_t>(c.periods));
        clock.Run();
        EXPECT_EQ(clock.GetCycle(), Period * static_cast<uint64_t>(c.periods)) << c.speed << " " << c.later;
        EXPECT_EQ(clock.GetTimerWaits(), c.waits) << c.speed << " " << c.later;
    }
}

// The first cycle runs as soon as the loop starts; the next period still begins one
// full period later, so that the pace is unchanged.
TEST(SystemClock, FirstCycleRunsAtOnceAndTheSecondPeriodWaits)
{
    using namespace std::chrono;
    auto dir = zarn::test::scratchDir();
    bool prompt = false;
    // A busy machine may delay a start now and then (a loaded one often: a thread
    // waits its turn for many milliseconds); a wait before the first cycle delays every
    // one by 10 ms.
    for (int32_t attempt = 0; attempt < 100 && !prompt; ++attempt) {
        RunStatusWord status{0};
        PlaybackRecorder recorder(nullptr);
        SystemClock clock(&recorder, &status);
        CountingSystem c64("C64", folderOf(dir));
        c64.stampAt = SystemClock::PalCorrectionCycles;
        clock.AttachSystem(&c64, 0);
        clock.SetSpeed(1.0f);
        clock.SetCycleLimit(SystemClock::PalCorrectionCycles + 1);
        const steady_clock::time_point before = steady_clock::now();
        clock.Run();
        ASSERT_EQ(c64.clocked.size(), SystemClock::PalCorrectionCycles + 1u);
        EXPECT_GE(c64.stampTime - before, milliseconds(50)) << attempt;
        prompt = c64.firstTime - before < milliseconds(9);
    }
    EXPECT_TRUE(prompt);
}

TEST(SystemClock, TestResultStopsAfterThatCycle)
{
    auto dir = zarn::test::scratchDir();
    RunStatusWord status{RunStatusTestMode};
    PlaybackRecorder recorder(nullptr);
    SystemClock clock(&recorder, &status);
    CountingSystem c64("C64", folderOf(dir), &status);
    CountingSystem drive("1541", folderOf(dir));
    c64.reportAt = 50;
    clock.AttachSystem(&c64, 0);
    clock.AttachSystem(&drive, 1);
    clock.AttachSystem(&drive, 2);  // already attached: ignored
    clock.SetSpeed(100.0f);
    clock.Run();
    EXPECT_EQ(c64.clocked.size(), 51u);
    EXPECT_EQ(drive.clocked.size(), 51u);  // the drive finishes the cycle too
    EXPECT_EQ(status.load() & RunStatusResultMask, 7u);
    EXPECT_EQ(clock.GetSystem(2), nullptr);
}

TEST(SystemClockThreads, PauseParksTheLoopBetweenCycles)
{
    auto dir = zarn::test::scratchDir();
    RunStatusWord status{0};
    PlaybackRecorder recorder(nullptr);
    SystemClock clock(&recorder, &status);
    EXPECT_FALSE(clock.Pause());  // no emulation thread: returns at once
    CountingSystem c64("C64", folderOf(dir));
    clock.AttachSystem(&c64, 0);
    clock.SetSpeed(100.0f);
    clock.Start();
    ASSERT_TRUE(clock.Pause());
    const size_t seen = c64.clocked.size();
    // The loop itself says when it has reached its parking place: a cycle clocked
    // after Pause returned would have been clocked by then, whenever the machine gets
    // round to running the loop.
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return clock.GetParkings() == 1; }));
    EXPECT_EQ(c64.clocked.size(), seen);
    EXPECT_EQ(clock.GetCycle(), seen);
    clock.Resume();
    clock.Stop();
    clock.Join();
    EXPECT_FALSE(clock.IsThreadAlive());
}

TEST(SystemClockThreads, AStopRightAfterTheStartIsNotLost)
{
    // Ctrl+C just after the clock started: the emulation thread may not have run a
    // single instruction yet when the stop comes, and must still end.
    PlaybackRecorder recorder(nullptr);
    for (int i = 0; i < 100; ++i) {
        SystemClock clock(&recorder);
        clock.Start();
        clock.Stop();
        const bool ended =
            zarn::test::WaitUntil([&] { return !clock.IsThreadAlive(); }, std::chrono::seconds(60));
        clock.Stop();  // a lost stop would keep the thread alive: end it for the join
        clock.Join();
        ASSERT_TRUE(ended) << "the stop of start " << i << " was lost";
    }
}

TEST(SystemClockThreads, PauseWhileTheDebuggerHoldsASystemDoesNotHang)
{
    auto dir = zarn::test::scratchDir();
    RunStatusWord status{0};
    PlaybackRecorder recorder(nullptr);
    SystemClock clock(&recorder, &status);

    CountingSystem c64("C64", folderOf(dir));
    clock.AttachSystem(&c64, 0);
    clock.SetSpeed(100.0f);
    clock.Start();
    ASSERT_TRUE(clock.Pause());
    c64.getTrace().SetPaused(true, "Test");
    clock.Resume();
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return c64.getTrace().IsWaitingAtGate(); }));
    ASSERT_TRUE(clock.Pause());
    EXPECT_TRUE(c64.getTrace().IsPaused());  // still held by the debugger after the park
    clock.Resume();
    clock.Stop();
    clock.Join();
}

// A clock on its own thread with one counting system, running fast (started by the
// test itself when it has settings to make first).
struct RunningClock {
    explicit RunningClock(bool start = true)
        : dir(zarn::test::scratchDir()), clock(&recorder, &status), c64("C64", folderOf(dir))
    {
        clock.AttachSystem(&c64, 0);
        clock.SetSpeed(100.0f);
        if (start)
            clock.Start();
    }
    ~RunningClock()
    {
        clock.Stop();
        clock.Join();
    }
    std::filesystem::path dir;
    RunStatusWord status{0};
    PlaybackRecorder recorder{nullptr};
    SystemClock clock;
    CountingSystem c64;
};

TEST(SystemClockThreads, PauseKeepsAHeldSystemAtItsGateWithoutSteppingIt)
{
    RunningClock r;
    r.c64.getTrace().SetPaused(true, "Test");
    ASSERT_TRUE(r.clock.Pause());
    const size_t seen = r.c64.clocked.size();
    r.clock.Resume();
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(r.clock.Pause());
        EXPECT_EQ(r.c64.clocked.size(), seen) << i;  // no cycle ran to reach a parking place
        r.clock.Resume();
    }
    // A step sent while the gate is held runs after Resume: one cycle, no more.
    ASSERT_TRUE(r.clock.Pause());
    r.c64.getTrace().Step();
    r.clock.Resume();
    size_t now = seen;
    zarn::test::ProgressWatch watch(std::chrono::seconds(300));
    while (now == seen && !watch.Expired()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(r.clock.Pause());
        now = r.c64.clocked.size();
        r.clock.Resume();
    }
    EXPECT_EQ(now, seen + 1);
    ASSERT_TRUE(r.clock.Pause());
    EXPECT_EQ(r.c64.clocked.size(), seen + 1);
    r.clock.Resume();
}

TEST(SystemClockThreads, HoldsAreCountedAcrossThreads)
{
    RunningClock r;
    r.clock.Hold();
    EXPECT_TRUE(r.clock.IsPaused());
    std::thread other([&] {
        r.clock.Hold();
        r.clock.Release();
    });
    other.join();
    EXPECT_TRUE(r.clock.IsPaused());  // the first hold still stands
    EXPECT_FALSE(r.clock.IsEmulationThread());
    r.clock.Release();
    EXPECT_FALSE(r.clock.IsPaused());
    // A clock paused by someone else stays paused after a hold.
    ASSERT_TRUE(r.clock.Pause());
    r.clock.Hold();
    r.clock.Release();
    EXPECT_TRUE(r.clock.IsPaused());
    r.clock.Resume();
}

TEST(SystemClockThreads, PauseAtCyclePausesTheC64)
{
    auto dir = zarn::test::scratchDir();
    RunStatusWord status{0};
    PlaybackRecorder recorder(nullptr);
    SystemClock clock(&recorder, &status);
    CountingSystem c64("C64", folderOf(dir));
    clock.AttachSystem(&c64, 0);
    clock.SetSpeed(100.0f);
    clock.SetPauseAtCycle(100);
    clock.SetCycleLimit(200);
    clock.Start();
    while (!c64.getTrace().IsPaused() && clock.IsThreadAlive())
        std::this_thread::yield();
    EXPECT_EQ(c64.getTrace().GetPauseReason(), "Cycle");
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return c64.getTrace().IsWaitingAtGate(); }));
    EXPECT_EQ(clock.GetCycle(), 100u);  // held at the gate of cycle 100
    c64.getTrace().SetPaused(false, "Cycle");
    clock.Join();
    EXPECT_EQ(c64.clocked.size(), 200u);
}

TEST(SystemClockThreads, ParkAtCycleParksTheLoopBeforeThatCycleOnce)
{
    RunningClock r(false);
    SystemClock& clock = r.clock;
    CountingSystem& c64 = r.c64;
    clock.ParkAtCycle(1000);
    clock.SetCycleLimit(3000);
    clock.Start();
    while (!clock.IsPaused() && clock.IsThreadAlive())
        std::this_thread::yield();
    ASSERT_TRUE(clock.IsPaused());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Parked with cycles 0..999 run, whatever the host did meanwhile.
    EXPECT_EQ(clock.GetCycle(), 1000u);
    EXPECT_EQ(c64.clocked.size(), 1000u);
    // Cycles run by hand while parked do not park the loop a second time.
    clock.ParkAtCycle(1500);
    EXPECT_EQ(clock.RunCycles(1000), 1000u);
    clock.Resume();
    // A second park would hold the loop short of its limit.
    if (!clock.WaitForThreadEnd(std::chrono::seconds(300))) {
        ADD_FAILURE() << "the loop parked again at cycle " << clock.GetCycle();
        clock.Resume();
    }
    clock.Join();
    EXPECT_EQ(c64.clocked.size(), 3000u);
}

TEST(SystemClockThreads, WaitForThreadEndReportsWhetherTheLoopHasEnded)
{
    auto dir = zarn::test::scratchDir();
    RunStatusWord status{0};
    PlaybackRecorder recorder(nullptr);
    SystemClock clock(&recorder, &status);
    EXPECT_TRUE(clock.WaitForThreadEnd(std::chrono::milliseconds(0)));  // never started
    CountingSystem c64("C64", folderOf(dir));
    clock.AttachSystem(&c64, 0);
    clock.SetSpeed(100.0f);
    clock.SetPauseAtCycle(10);
    clock.SetCycleLimit(50);
    clock.Start();
    while (!c64.getTrace().IsPaused() && clock.IsThreadAlive())
        std::this_thread::yield();
    EXPECT_FALSE(clock.WaitForThreadEnd(std::chrono::milliseconds(5)));  // held at cycle 10
    c64.getTrace().SetPaused(false, "Cycle");
    EXPECT_TRUE(clock.WaitForThreadEnd(std::chrono::seconds(300)));  // the limit ends it
    EXPECT_FALSE(clock.IsThreadAlive());
    clock.Join();
    EXPECT_EQ(c64.clocked.size(), 50u);
}

TEST(SystemBase, LastResetRequestWins)
{
    auto dir = zarn::test::scratchDir();
    CountingSystem system("C64", folderOf(dir));
    system.requestReset(true);
    system.requestReset(false);
    system.clock(0);
    system.clock(1);
    EXPECT_EQ(system.resets, (std::vector<bool>{false}));
}

TEST(SystemBase, WriteMemoryChecksBusAndMapping)
{
    auto dir = zarn::test::scratchDir();
    CountingSystem system("C64", folderOf(dir));
    EXPECT_TRUE(system.writeMemory(0x1234, 0x5A));
    EXPECT_EQ(system.ram().peek(0x1234), 0x5A);
    // Refused writes change nothing: $10000 does not wrap round to $0000, and an
    // address without a write mapping does not reach the RAM below it.
    system.ram().poke(0x0000, 0x77);
    system.ram().poke(0x8000, 0x66);
    EXPECT_FALSE(system.writeMemory(0x10000, 1));
    EXPECT_FALSE(system.writeMemory(0x8000, 1));  // nothing mapped for writes there
    EXPECT_EQ(system.ram().peek(0x0000), 0x77);
    EXPECT_EQ(system.ram().peek(0x8000), 0x66);
}

TEST(SystemClock, ConfigurationKeys)
{
    PlaybackRecorder recorder(nullptr);
    SystemClock clock(&recorder);
    clock.SetNTSC(true);
    ConfigurationMap map;
    clock.saveConfiguration(map);
    SystemClock other(&recorder);
    other.loadConfiguration(map);
    EXPECT_TRUE(other.IsNTSC());
    EXPECT_EQ(other.GetCorrectionCycleCount(), SystemClock::NtscCorrectionCycles);
    int32_t correction = 0;
    EXPECT_TRUE(map.GetInt("CorrectionCycleCount", correction));
    EXPECT_EQ(correction, 51136);
}

// A system that logs every cycle it runs (with the clock's counter, the trace's pause
// flag and the recorder's track-state calls) and acts on the clock at scripted
// cycles, as the debugger, a test program or the menu may between two cycles.
class ScriptedSystem final : public SystemBase {
public:
    enum class Act { Limit, PauseAt, ParkAt, Attach, Detach, Record, StopRecord, Result };
    struct Action {
        uint64_t at;
        Act act;
        uint64_t ahead;
    };

    ScriptedSystem(const char* name, const std::string& folder, SystemClock& clock, PlaybackRecorder& recorder,
                   RunStatusWord& status, std::vector<std::string>& log)
        : SystemBase(name, folder, &recorder), clock_(clock), recorder_(recorder), status_(status), log_(log)
    {
        getTrace().SetConsoleOutput(nullptr);
        for (int32_t m = 0; m < 8; ++m)
            getTrace().RegisterModule(m, m == 7 ? "Computer" : "Module");
    }

    void clock(uint64_t cycle) override
    {
        log_.push_back(std::string(getName()) + " " + std::to_string(cycle) + " at " +
                       std::to_string(clock_.GetCycle()) + (getTrace().IsPaused() ? " paused" : ""));
        for (const Action& a : script)
            if (a.at == cycle)
                perform(a, cycle);
    }
    uint64_t clockBatch(uint64_t cycle, uint64_t count, CycleBatch& batch) override
    {
        ++batches;
        return SystemBase::clockBatch(cycle, count, batch);
    }
    void saveState() override {}
    void saveTrackState(bool requested) override
    {
        log_.push_back(std::string(getName()) + " track state at " + std::to_string(clock_.GetCycle()) +
                       (requested ? " requested" : ""));
    }
    bool restoreState() override { return true; }
    bool restoreTrackState(uint64_t) override { return true; }
    void reset(bool) override {}
    const char* getName() const override { return name_; }
    NativeDataBus* getDataBus() override { return nullptr; }
    MOS6502* getCPU() override { return nullptr; }
    bool loadConfiguration(ConfigurationMap&) override { return true; }
    void saveConfiguration(ConfigurationMap&) override {}

    std::vector<Action> script;
    SystemBase* other = nullptr;
    uint64_t batches = 0;

private:
    void perform(const Action& a, uint64_t cycle)
    {
        switch (a.act) {
        case Act::Limit: clock_.SetCycleLimit(cycle + a.ahead); break;
        case Act::PauseAt: clock_.SetPauseAtCycle(cycle + a.ahead); break;
        case Act::ParkAt: clock_.ParkAtCycle(cycle + a.ahead); break;
        case Act::Attach: clock_.AttachSystem(other, 1); break;
        case Act::Detach: clock_.DetachSystem(1); break;
        case Act::Record: recorder_.StartRecording(cycle); break;
        case Act::StopRecord: recorder_.StopRecording(); break;
        case Act::Result:
            // As the C64's SID does with a result: the running batch's word is raised.
            status_.store(RunStatusTestResult | RunStatusTestMode | 3);
            clock_.GetSystem(0)->getTrace().GetBatchBreak().raise();
            break;
        }
    }

    const char* name_ = getSystemName().c_str();
    SystemClock& clock_;
    PlaybackRecorder& recorder_;
    RunStatusWord& status_;
    std::vector<std::string>& log_;
};

struct ScriptedRun {
    std::vector<std::string> log;
    uint64_t batches = 0;
};

// The C64 runs in batches (a drive attached beside it in step) unless the clock steps
// one cycle at a time: both must give the same cycles, counter values and stops for
// the same scripts.
ScriptedRun runScript(const std::vector<ScriptedSystem::Action>& script,
                      const std::vector<ScriptedSystem::Action>& driveScript, uint64_t total, bool stepped)
{
    auto dir = zarn::test::scratchDir();
    ScriptedRun run;
    RunStatusWord status{RunStatusTestMode};
    PlaybackRecorder recorder(nullptr);
    SystemClock clock(&recorder, &status);
    ScriptedSystem c64("C64", folderOf(dir), clock, recorder, status, run.log);
    ScriptedSystem drive("1541-8", folderOf(dir), clock, recorder, status, run.log);
    c64.script = script;
    c64.other = &drive;
    drive.script = driveScript;  // its Attach attaches nothing
    clock.AttachSystem(&c64, 0);
    const uint32_t stops = RunStatusTestResult | RunStatusCycleLimit;
    if (stepped) {
        for (uint64_t done = 0; done < total && (status.load() & stops) == 0;)
            done += clock.RunCycles(1);
    } else {
        clock.RunCycles(total);
    }
    run.log.push_back("end " + std::to_string(clock.GetCycle()) + " status " + std::to_string(status.load()));
    run.batches = c64.batches;
    recorder.StopRecording();
    return run;
}

TEST(SystemClock, BatchesRunAsSteppedCycles)
{
    using Act = ScriptedSystem::Act;
    std::mt19937_64 random(0xBA7C4);
    uint64_t batches = 0;
    for (int32_t round = 0; round < 150; ++round) {
        const uint64_t total = 200 + random() % 3000;
        std::vector<ScriptedSystem::Action> script;
        std::vector<ScriptedSystem::Action> driveScript;
        for (auto* actions : {&script, &driveScript}) {
            const int32_t count = static_cast<int32_t>(random() % 8);
            for (int32_t i = 0; i < count; ++i)
                actions->push_back({random() % total, static_cast<Act>(random() % 8), 1 + random() % 400});
        }
        const ScriptedRun batched = runScript(script, driveScript, total, false);
        const ScriptedRun stepped = runScript(script, driveScript, total, true);
        ASSERT_EQ(batched.log, stepped.log) << "round " << round;
        EXPECT_EQ(stepped.batches, 0u);
        batches += batched.batches;
    }
    EXPECT_GT(batches, 150u);
}

// The part of a first system ("C64") that the clock tests do not look at: a silent
// trace and no state.
class FirstSystem : public SystemBase {
public:
    FirstSystem(const std::string& folder, PlaybackRecorder* recorder) : SystemBase("C64", folder, recorder)
    {
        getTrace().SetConsoleOutput(nullptr);
        for (int32_t m = 0; m < 8; ++m)
            getTrace().RegisterModule(m, m == 7 ? "Computer" : "Module");
    }
    void saveState() override {}
    void saveTrackState(bool) override {}
    bool restoreState() override { return true; }
    bool restoreTrackState(uint64_t) override { return true; }
    void reset(bool) override {}
    const char* getName() const override { return "C64"; }
    NativeDataBus* getDataBus() override { return nullptr; }
    MOS6502* getCPU() override { return nullptr; }
    bool loadConfiguration(ConfigurationMap&) override { return true; }
    void saveConfiguration(ConfigurationMap&) override {}
};

// A first system that shares something with the system beside it, as the C64 shares
// the serial bus with the drives: before each touch it catches that one up, and it
// notes how far the system beside had run at each of its cycles.
class SharingSystem final : public FirstSystem {
public:
    SharingSystem(const std::string& folder, SystemClock& clock, const CountingSystem& beside)
        : FirstSystem(folder, nullptr), clock_(clock), beside_(beside)
    {
    }

    void clock(uint64_t cycle) override
    {
        clocked.push_back(cycle);
        maxLag = std::max(maxLag, cycle - besideNext());
        if (cycle % 97 == 5 && (cycle < 600 || cycle > 3000)) {
            touch();
            touchesSeen.push_back(besideNext() == cycle);
        }
        // The pause gate lets an unpaused system through at once, after the catch-up.
        if (cycle % 389 == 11 && (cycle < 600 || cycle > 3000)) {
            getTrace().WaitForStep();
            touchesSeen.push_back(besideNext() == cycle);
        }
        if (cycle == 3456)
            clock_.SetCycleLimit(cycle + 500);
    }
    uint64_t clockBatch(uint64_t cycle, uint64_t count, CycleBatch& batch) override
    {
        return batch.run(getTrace(), cycle, count, [this](uint64_t c) { clock(c); }, true);
    }
    void touch()
    {
        if (CycleBatch* batch = getTrace().Behind())
            batch->catchUp();
    }

    std::vector<uint64_t> clocked;
    std::vector<bool> touchesSeen;  // the system beside had run every earlier cycle
    uint64_t maxLag = 0;            // cycles the system beside was behind, at most

private:
    uint64_t besideNext() const { return beside_.clocked.empty() ? 0 : beside_.clocked.back() + 1; }

    SystemClock& clock_;
    const CountingSystem& beside_;
};

// A system beside one that catches it up before each touch may run behind it, at most
// CycleBatch::MaxBehind cycles, while nobody follows the cycles, and runs in step
// while a trace context of either has conditions, hooks or detailed lines; every
// cycle runs once either way (also when the system beside touches the first one from
// within), each touch and the pause gate find it at the cycle before, and a stop ends
// both together.
TEST(SystemClock, SystemsBesideRunBehindOnlyWhileUnwatched)
{
    struct Case {
        const char* name;
        bool leadTrace;  // whose trace context gets the level
        int32_t module;
        int32_t level;
        bool inStep;
    };
    const Case cases[] = {
        {"unwatched", true, TraceModuleGlobal, 3, false},
        {"first at Verbose", true, TraceModuleGlobal, 4, true},
        {"beside at Debug", false, 5, 5, true},
        {"first's processor at Info", true, TraceModuleCpu, 3, true},
        {"beside's memory at Debug", false, TraceModuleMemory, 5, true},
    };
    for (const Case& c : cases) {
        auto dir = zarn::test::scratchDir();
        RunStatusWord status{RunStatusTestMode};
        PlaybackRecorder recorder(nullptr);
        SystemClock clock(&recorder, &status);
        CountingSystem drive("1541-8", folderOf(dir));
        SharingSystem c64(folderOf(dir), clock, drive);
        (c.leadTrace ? c64.getTrace() : drive.getTrace()).SetTraceLevel(c.module, c.level);
        // A touch from within the system beside (a script or the monitor reading the
        // first one while the other runs) runs nothing again.
        drive.onClock = [&c64](uint64_t cycle) {
            if (cycle % 300 == 7)
                c64.touch();
        };
        clock.AttachSystem(&c64, 0);
        clock.AttachSystem(&drive, 1);
        EXPECT_EQ(clock.RunCycles(5000), 3956u) << c.name;
        std::vector<uint64_t> all(3956);
        std::iota(all.begin(), all.end(), 0);
        EXPECT_EQ(c64.clocked, all) << c.name;
        EXPECT_EQ(drive.clocked, all) << c.name;
        EXPECT_EQ(std::count(c64.touchesSeen.begin(), c64.touchesSeen.end(), false), 0) << c.name;
        EXPECT_GT(c64.touchesSeen.size(), 15u) << c.name;
        // Untouched from 600 to 3000, a system behind reaches its limit.
        EXPECT_EQ(c64.maxLag, c.inStep ? 0u : CycleBatch::MaxBehind) << c.name;
        EXPECT_EQ(c64.getTrace().Behind(), nullptr) << c.name;
    }
}

// A first system that, like the C64, reads its inputs (conditions, attention word) in
// a batch's first cycle only, and can hold the loop inside one cycle while another
// thread changes them.
class ReadOnceSystem final : public FirstSystem {
public:
    enum class Kind { Stepped, First, Rest };
    struct Seen {
        uint64_t cycle;
        Kind kind;
        bool conditions;
        bool attention;
    };

    ReadOnceSystem(const std::string& folder, PlaybackRecorder& recorder) : FirstSystem(folder, &recorder) {}
    void clock(uint64_t cycle) override { run(cycle, Kind::Stepped); }
    uint64_t clockBatch(uint64_t cycle, uint64_t count, CycleBatch& batch) override
    {
        return batch.runFirstApart(
            getTrace(), cycle, count, [this](uint64_t c) { run(c, Kind::First); },
            [this](uint64_t c) { run(c, Kind::Rest); });
    }

    uint64_t holdAt = 0;
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    std::vector<Seen> seen;  // the emulation thread's; read after Join

private:
    void run(uint64_t cycle, Kind kind)
    {
        Seen s{cycle, kind, false, false};
        if (kind != Kind::Rest) {
            conditions_ = getTrace().HasConditions();
            attention_ = getAttention().take() != 0;
        }
        s.conditions = conditions_;
        s.attention = attention_;
        seen.push_back(s);
        if (cycle == holdAt) {
            held.store(true);
            while (!released.load())
                std::this_thread::yield();
        }
    }
    bool conditions_ = false;
    bool attention_ = false;
};

// While the loop runs a long batch on its own thread, another thread changes what
// the first system reads only at a batch's start, or what the clock acts on: the
// batch ends after the cycle in which the change was made, so the next cycle sees it.
TEST(SystemClockThreads, AChangeFromAnotherThreadEndsTheRunningBatch)
{
    using Kind = ReadOnceSystem::Kind;
    constexpr uint64_t HoldAt = 1000, Limit = 5000;
    const struct {
        const char* name;
        std::function<void(SystemClock&, ReadOnceSystem&, PlaybackRecorder&)> change;
        std::function<bool(const ReadOnceSystem::Seen&)> seen;
        uint64_t end;
    } cases[] = {
        {"condition added",
         [](SystemClock&, ReadOnceSystem& c64, PlaybackRecorder&) {
             TraceCondition never;
             never.variable = TraceVarCpuC;
             never.op = TraceOpEqual;
             never.value = 1;
             ASSERT_TRUE(c64.getTrace().AddCondition(1, 1, {never}, TraceActionInfo, "", false, true, true));
         },
         [](const ReadOnceSystem::Seen& s) { return s.kind == Kind::First && s.conditions; }, Limit},
        {"reset requested", [](SystemClock&, ReadOnceSystem& c64, PlaybackRecorder&) { c64.requestReset(true); },
         [](const ReadOnceSystem::Seen& s) { return s.kind == Kind::First && s.attention; }, Limit},
        {"recording started",
         [](SystemClock&, ReadOnceSystem&, PlaybackRecorder& recorder) { recorder.StartRecording(HoldAt); },
         [](const ReadOnceSystem::Seen& s) { return s.kind == Kind::Stepped; }, Limit},
        {"cycle limit set", [](SystemClock& clock, ReadOnceSystem&, PlaybackRecorder&) { clock.SetCycleLimit(HoldAt + 5); },
         [](const ReadOnceSystem::Seen& s) { return s.kind == Kind::First; }, HoldAt + 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = zarn::test::scratchDir();
        RunStatusWord status{0};
        PlaybackRecorder recorder(nullptr);
        SystemClock clock(&recorder, &status);
        ReadOnceSystem c64(folderOf(dir), recorder);
        c64.holdAt = HoldAt;
        clock.AttachSystem(&c64, 0);
        clock.SetCycleLimit(Limit);
        clock.SetSpeed(1000.0f);
        clock.Start();
        while (!c64.held.load())
            std::this_thread::yield();
        c.change(clock, c64, recorder);
        c64.released.store(true);
        ASSERT_TRUE(clock.WaitForThreadEnd(std::chrono::seconds(60)));
        clock.Join();
        recorder.StopRecording();
        ASSERT_EQ(c64.seen.size(), c.end);
        EXPECT_EQ(c64.seen[HoldAt - 1].kind, Kind::Rest);  // the hold was inside a batch
        EXPECT_TRUE(c.seen(c64.seen[HoldAt + 1]));
        EXPECT_EQ(clock.GetCycle(), c.end);
    }
}

}  // namespace
