// Inputs that other threads leave for the C64 (a reset request, the RESTORE key, MIDI
// messages) are taken at the start of the next cycle, batched or stepped, alone or
// together, and none is lost while the machine runs on its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "ComputerTestSupport.h"
#include "core/CycleBatch.h"
#include "core/Listeners.h"

namespace {

using zarn::test::makeComputer;

// A clock that runs the C64 alone through its batched cycle.
struct BatchClock {
    std::atomic<uint64_t> counter{0};
    std::atomic<bool> interrupt{false};
    RunStatusWord status{0};
    CycleBatch batch{counter, interrupt, status, nullptr};
    uint64_t cycle = 0;

    void run(Computer& c64, uint64_t cycles)
    {
        while (cycles != 0) {
            const uint64_t ran = c64.clockBatch(cycle, cycles, batch);
            cycle += ran;
            cycles -= ran;
        }
    }
};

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
    constexpr int32_t Rounds = 300;
    std::thread inputs([&] {
        // Stops after the first wait that runs out: the rest would only wait as long.
        bool stalled = false;
        const auto waitFor = [&](const char* what, int32_t round, auto condition) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!stalled && !condition()) {
                if (std::chrono::steady_clock::now() > end) {
                    ADD_FAILURE() << what << " not taken in round " << round;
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
    while (!done)
        clock.run(*c64, 3);
    inputs.join();
    c64->getMidiSID().getInfoDispatcher().remove(&midi);
    EXPECT_EQ(midi.count.load(), Rounds);
}

}  // namespace
