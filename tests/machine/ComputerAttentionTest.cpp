// Inputs that other threads leave for the C64 (a reset request, the RESTORE key, MIDI
// messages) are taken at the start of the next cycle, batched or stepped, alone or
// together, and none is lost while the machine runs on its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ComputerTestSupport.h"
#include "TestSupport.h"
#include "core/CycleBatch.h"
#include "core/Listeners.h"
#include "core/NativeDevice.h"
#include "core/TraceConditionEntry.h"
#include "machine/SID6581.h"

namespace {

using zarn::test::makeComputer;

// A clock that runs the C64 alone through its batched cycle.
struct BatchClock {
    std::atomic<uint64_t> counter{0};
    uint64_t cycle = 0;

    void run(Computer& c64, uint64_t cycles)
    {
        while (cycles != 0) {
            BatchBreak& word = c64.getTrace().GetBatchBreak();
            word.clear();
            CycleBatch batch{counter, word};
            const uint64_t ran = c64.clockBatch(cycle, cycles, batch);
            cycle += ran;
            cycles -= ran;
        }
    }
};

// Runs the cycles 0..cycles-1 in batches or one by one (the trace showing each cycle,
// as the clock's loop does).
void runCycles(Computer& c64, bool batched, uint64_t cycles)
{
    if (batched) {
        BatchClock clock;
        clock.run(c64, cycles);
        return;
    }
    for (uint64_t cycle = 0; cycle < cycles; ++cycle) {
        c64.getTrace().cycle = cycle;
        c64.clock(cycle);
    }
}

struct Input {
    const char* name;
    std::function<void(Computer&)> give;
    std::function<bool(Computer&)> landed;
};

bool noteLanded(Computer& c64) { return c64.getSID()->peek(0xD400) == 0xD0 && c64.getSID()->peek(0xD401) == 0x22; }

const Input Inputs[] = {
    {"reset request", [](Computer& c64) { c64.requestReset(false); },
     [](Computer& c64) { return c64.getPendingReset() == SystemBase::NoReset; }},
    {"RESTORE press", [](Computer& c64) { c64.setRestoreKey(true); },
     [](Computer& c64) { return (c64.getCPU()->TriggerNMI & Computer::IdKeyboard) != 0; }},
    {"MIDI note", [](Computer& c64) { c64.getMidiSID().onMIDIMessage(0, MidiSID::NoteOn, 60, 100); },
     [](Computer& c64) { return noteLanded(c64); }},
};

std::unique_ptr<Computer> idleComputer(BatchClock& clock)
{
    auto c64 = makeComputer();
    c64->getMidiSID().setPlayChannel(0, 1);
    clock.run(*c64, 100);  // through the reset sequence into the idle loop
    return c64;
}

TEST(ComputerAttention, EachInputLandsAtTheNextCycleAndAgainWhenGivenAgain)
{
    for (const Input& input : Inputs) {
        SCOPED_TRACE(input.name);
        BatchClock clock;
        auto c64 = idleComputer(clock);
        input.give(*c64);
        ASSERT_FALSE(input.landed(*c64));
        clock.run(*c64, 1);
        EXPECT_TRUE(input.landed(*c64));

        // Given again after the machine has acted on it (the NMI line let go, the
        // note's frequency overwritten), the same input lands again.
        c64->setRestoreKey(false);
        clock.run(*c64, 200);
        c64->getSID()->write(0xD400, 0);
        c64->getSID()->write(0xD401, 0);
        input.give(*c64);
        ASSERT_FALSE(input.landed(*c64));
        clock.run(*c64, 1);
        EXPECT_TRUE(input.landed(*c64));
    }
}

TEST(ComputerAttention, InputsGivenTogetherAllLandInOneSteppedCycle)
{
    auto c64 = makeComputer();
    c64->getMidiSID().setPlayChannel(0, 1);
    for (uint64_t cycle = 0; cycle < 100; ++cycle)
        c64->clock(cycle);
    for (const Input& input : Inputs) {
        input.give(*c64);
        ASSERT_FALSE(input.landed(*c64)) << input.name;
    }
    c64->clock(100);
    for (const Input& input : Inputs)
        EXPECT_TRUE(input.landed(*c64)) << input.name;
}

// Counts the MIDI messages the machine applied (on the emulation thread).
class MidiCount final : public IInfoCallback {
public:
    void OnInfo(uint32_t infoId, uint8_t, const void*, int32_t) override
    {
        if (infoId == MidiSID::InfoMidiChannel)
            count.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<int32_t> count{0};
};

// One thread gives reset requests and MIDI notes in turn and waits until the machine,
// running batches on this thread, has acted on each: an input whose hand-off is lost
// stalls the wait. (RESTORE from another thread: RestoreKeyTest.)
TEST(ComputerAttentionThread, InputsFromAnotherThreadAreNeverLost)
{
    BatchClock clock;
    auto c64 = idleComputer(clock);
    MidiCount midi;
    c64->getMidiSID().getInfoDispatcher().add(&midi);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> batches{0};
    constexpr int32_t Rounds = 300;
    std::thread inputs([&] {
        // Stops after the first wait that runs out: the rest would only wait as long.
        // An input is lost when the machine ran many batches after it was given and
        // has not taken it (a batch takes what came before it): counted in batches, so
        // a slow machine is no lost input; the time limit is for a hang.
        bool stalled = false;
        const auto waitFor = [&](const char* what, int32_t round, auto condition) {
            const uint64_t given = batches.load();
            zarn::test::ProgressWatch watch(std::chrono::seconds(300));
            while (!stalled) {
                const uint64_t ran = batches.load();
                if (condition())
                    break;
                if (ran > given + 100 || watch.Expired()) {
                    ADD_FAILURE() << what << " not taken in round " << round << " after " << ran - given
                                  << " batches";
                    stalled = true;
                }
                std::this_thread::yield();
            }
        };
        for (int32_t i = 0; i < Rounds && !stalled; ++i) {
            c64->requestReset(false);
            waitFor("reset request", i, [&] { return c64->getPendingReset() == SystemBase::NoReset; });
            c64->getMidiSID().onMIDIMessage(0, MidiSID::NoteOn, i % 96, 100);
            waitFor("MIDI note", i, [&] { return midi.count.load() == i + 1; });
        }
        done = true;
    });
    while (!done) {
        clock.run(*c64, 3);
        ++batches;
    }
    inputs.join();
    c64->getMidiSID().getInfoDispatcher().remove(&midi);
    EXPECT_EQ(midi.count.load(), Rounds);
}

// A device in I/O slot 1 that changes the machine's inputs from within one cycle (on
// the emulation thread, as a condition's action or the monitor in step mode does) and
// notes the first later cycle in which the machine shows the change.
class InCycleChange final : public NativeDevice {
public:
    static constexpr uint64_t ChangeAt = 150;
    InCycleChange(Computer& c64, std::function<void(Computer&)> change, std::function<bool(Computer&)> shown)
        : NativeDevice("Change", 0xDE00, 0xDFFF, 8, nullptr), c64_(c64), change_(std::move(change)),
          shown_(std::move(shown))
    {
    }
    void clock(uint64_t cycle) override
    {
        if (cycle == ChangeAt)
            change_(c64_);
        else if (cycle > ChangeAt && firstShown == 0 && shown_(c64_))
            firstShown = cycle;
    }
    uint64_t firstShown = 0;

private:
    Computer& c64_;
    std::function<void(Computer&)> change_;
    std::function<bool(Computer&)> shown_;
};

void addNeverTrueCondition(Computer& c64)
{
    TraceCondition never;
    never.variable = TraceVarCpuC;
    never.op = TraceOpEqual;
    never.value = 1;
    ASSERT_TRUE(c64.getTrace().AddCondition(1, 1, {never}, TraceActionInfo, "", false, true, true));
}

// A batch reads the conditions and the attention word in its first cycle only: a
// change made within a cycle must still land at the next cycle, as when stepped.
TEST(ComputerAttention, AChangeWithinACycleLandsAtTheNextCycleInABatchAsStepped)
{
    const struct {
        const char* name;
        std::function<void(Computer&)> before;
        std::function<void(Computer&)> change;
        std::function<bool(Computer&)> shown;
    } cases[] = {
        {"reset request", [](Computer&) {}, [](Computer& c64) { c64.requestReset(false); },
         [](Computer& c64) { return c64.getPendingReset() == SystemBase::NoReset; }},
        {"condition added", [](Computer&) {}, [](Computer& c64) { addNeverTrueCondition(c64); },
         [](Computer& c64) { return c64.getCPU()->conditionsActive; }},
        {"condition removed", [](Computer& c64) { addNeverTrueCondition(c64); },
         [](Computer& c64) { c64.getTrace().RemoveCondition(1); },
         [](Computer& c64) { return !c64.getCPU()->conditionsActive; }},
    };
    for (const auto& c : cases) {
        for (const bool batched : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (batched ? " batched" : " stepped"));
            auto c64 = makeComputer();
            c.before(*c64);
            InCycleChange device(*c64, c.change, c.shown);
            c64->getIO1().setDevice(&device, "Change");
            if (batched) {
                BatchClock clock;
                clock.run(*c64, 300);
            } else {
                for (uint64_t cycle = 0; cycle < 300; ++cycle)
                    c64->clock(cycle);
            }
            EXPECT_EQ(device.firstShown, InCycleChange::ChangeAt + 1);
            c64->getIO1().setDevice(nullptr);
        }
    }
}

// A device in I/O slot 1 that hands every cycle of the machine to a function.
class EachCycle final : public NativeDevice {
public:
    explicit EachCycle(std::function<void(uint64_t)> step)
        : NativeDevice("Each", 0xDE00, 0xDFFF, 8, nullptr), step_(std::move(step))
    {
    }
    void clock(uint64_t cycle) override { step_(cycle); }

private:
    std::function<void(uint64_t)> step_;
};

// The SID's trace lines with the cycle each one carries.
struct SidLines final : ITraceCallback {
    const char* module = nullptr;
    std::vector<std::pair<std::string, uint64_t>> lines;
    void OnTrace(SystemTrace*, SystemBase*, const char*, const char*, const char* name, uint64_t cycle, int32_t,
                 const char* text) override
    {
        if (name == module)
            lines.emplace_back(text, cycle);
    }
    void OnConditionDo(SystemTrace*, uint32_t, int32_t, const char*, bool) override {}
    void OnConditionScript(SystemTrace*, uint32_t, int32_t, const char*) override {}
};

// While the SID's verbose trace is on its voices step in every cycle, so that the
// envelope's lines carry their own cycle. A level set from within a cycle (a
// condition's action, the monitor in step mode) takes effect at the same cycle in a
// batch as stepped.
TEST(ComputerAttention, ASidTraceLevelSetWithinACycleTakesEffectAsStepped)
{
    constexpr uint64_t OnAt = 150;
    // Attack 0 from the gate at OnAt: the decay starts this many steps later.
    constexpr uint64_t DecayAt = OnAt + 2294;
    std::vector<std::pair<std::string, uint64_t>> seen[2];
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batched" : "stepped");
        auto c64 = makeComputer();
        SystemTrace& trace = c64->getTrace();
        SidLines listener;
        listener.module = trace.GetModuleName(SID6581::TraceModuleSid);
        ASSERT_NE(listener.module, nullptr);
        EachCycle device([&](uint64_t cycle) {
            if (cycle != OnAt)
                return;
            SID6581& sid = *c64->getSID();
            sid.write(0xD400 + SID6581::SUREL1, 0x00);
            sid.write(0xD400 + SID6581::VCREG1, 0x01);  // gate, attack 0
            trace.SetTraceLevel(SID6581::TraceModuleSid, static_cast<int32_t>(TraceLevel::Verbose));
        });
        c64->getIO1().setDevice(&device, "Each");
        trace.AddTraceCallback(&listener);
        runCycles(*c64, batched, 3000);
        trace.RemoveTraceCallback(&listener);
        c64->getIO1().setDevice(nullptr);
        seen[batched] = listener.lines;
    }
    const std::vector<std::pair<std::string, uint64_t>> expected = {{"OSC[1] Decay", DecayAt}};
    EXPECT_EQ(seen[0], expected);
    EXPECT_EQ(seen[1], expected);
}
// The cycles of a batch after its first feed the cycle condition only when the first
// cycle found conditions: a batch that starts with one must meet it in any cycle.
TEST(ComputerAttention, ABatchStartedWithAConditionMeetsItInALaterCycle)
{
    constexpr uint64_t MetAt = 250;
    struct Met final : ITraceCallback {
        SystemTrace* trace = nullptr;
        std::vector<uint64_t> cycles;
        void OnTrace(SystemTrace*, SystemBase*, const char*, const char*, const char*, uint64_t, int32_t,
                     const char*) override
        {
        }
        void OnConditionDo(SystemTrace*, uint32_t, int32_t, const char*, bool) override
        {
            cycles.push_back(trace->cycle);
        }
        void OnConditionScript(SystemTrace*, uint32_t, int32_t, const char*) override {}
    };
    // The cycle is fed by the machine, X by the processor's steps (INX; JMP back: X is
    // $20 once in the 400 cycles, after the first).
    const struct {
        const char* name;
        int32_t variable;
        int64_t value;
    } cases[] = {{"machine cycle", TraceVarCpuC, MetAt}, {"processor X", TraceVarCpuX, 0x20}};
    for (const auto& c : cases) {
        std::vector<uint64_t> stepped;
        for (const bool batched : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (batched ? " batched" : " stepped"));
            auto c64 = makeComputer();
            const uint8_t loop[] = {0xE8, 0x4C, 0x00, 0xC2};  // INX; JMP $C200
            for (int32_t i = 0; i < 4; ++i)
                c64->getRAM().poke(0xC200 + i, loop[i]);
            c64->getCPU()->ProgramCount = 0xC200;
            c64->getCPU()->RegX = 0;
            SystemTrace& trace = c64->getTrace();
            TraceCondition at;
            at.variable = c.variable;
            at.op = TraceOpEqual;
            at.value = c.value;
            ASSERT_TRUE(trace.AddCondition(1, 1, {at}, TraceActionDo, "met", false, true, true));
            Met met;
            met.trace = &trace;
            trace.AddTraceCallback(&met);
            runCycles(*c64, batched, 400);
            trace.RemoveTraceCallback(&met);
            if (c.variable == TraceVarCpuC)
                EXPECT_EQ(met.cycles, std::vector<uint64_t>{MetAt});
            if (!batched) {
                ASSERT_FALSE(met.cycles.empty());
                ASSERT_GT(met.cycles.front(), 0u);  // met after the batch's first cycle
                stepped = met.cycles;
            } else {
                EXPECT_EQ(met.cycles, stepped);
            }
        }
    }
}
// In a batch the I/O slots' demand and the SID's attention are one word: a device in a
// slot is clocked in every cycle, also after the SID took attention it was given
// meanwhile (from within a cycle or from the start).
TEST(ComputerAttention, APortDeviceIsClockedInEveryCycleAcrossTheSidsAttention)
{
    const struct {
        const char* name;
        uint64_t raiseAt;  // the device changes the SID's speed in this cycle
    } cases[] = {{"attention from the start only", 1000}, {"attention raised within a cycle", 100}};
    for (const auto& c : cases) {
        for (const bool batched : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (batched ? " batched" : " stepped"));
            auto c64 = makeComputer();
            std::vector<uint64_t> clocked;
            EachCycle device([&](uint64_t cycle) {
                clocked.push_back(cycle);
                if (cycle == c.raiseAt)
                    c64->getSID()->setSpeedFactor(2.0);
            });
            c64->getIO1().setDevice(&device, "Each");
            runCycles(*c64, batched, 300);
            c64->getIO1().setDevice(nullptr);
            ASSERT_EQ(clocked.size(), 300u);
            EXPECT_EQ(clocked.front(), 0u);
            EXPECT_EQ(clocked.back(), 299u);
        }
    }
}
}  // namespace
