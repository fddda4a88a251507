// The SID's cross-thread paths: the audio player setting and clearing its sink, the
// menu starting and stopping MIDI recordings and the monitor setting the trace level
// while the emulation thread clocks; and the paddle events of the recorder's row 5.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "core/PlaybackRecorder.h"
#include "core/SystemTrace.h"
#include "machine/SID6581.h"

namespace {

struct CountingSink final : IAudioSampleCallback {
    std::atomic<int32_t> samples{0};
    bool OnSample(int16_t, int16_t) override
    {
        samples.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
};

TEST(SID6581Threads, SinkAndRecordingsChangeWhileTheSidRuns)
{
    SystemTrace trace{nullptr, "C64"};
    trace.SetConsoleOutput(nullptr);
    SID6581 sid("SID", &trace, nullptr);
    sid.write(0xD418, 0x0F);
    sid.write(0xD404, 0x11);
    std::atomic<bool> done{false};
    std::atomic<int32_t> rounds{0};
    // The emulation goes on until the other thread has changed things a few times
    // as well: on a loaded machine either thread may get no time for a while.
    std::thread emulation([&] {
        for (uint64_t cycle = 1; cycle <= 2000000 || rounds.load() < 20; ++cycle) {
            sid.clock(cycle);
            if (cycle % 5000 == 0)
                sid.write(0xD404, static_cast<int32_t>(0x10 | ((cycle / 5000) & 1)));
        }
        done = true;
    });
    CountingSink sink;
    const std::filesystem::path file = zarn::test::scratchDir() / "threads.mid";
    while (!done) {
        sid.setAudioSampleCallback(&sink);
        sid.startMidiRecording(rounds % 2 ? file.c_str() : nullptr, 100000, 120);
        std::this_thread::yield();
        (void)sid.getNoteEvents(0, 0, ~0ull);
        sid.setMasterGain(rounds % 2 ? 7600.0 : 5000.0);
        sid.setVoiceEnabled(1, rounds % 3 != 0);
        sid.setAudioSampleCallback(nullptr);
        sid.stopMidiRecording();
        ++rounds;
    }
    emulation.join();
    EXPECT_GE(rounds.load(), 20);
}

TEST(SID6581Paddles, RecordedChangesReplayAtTheirCycles)
{
    SystemTrace trace{nullptr, "C64"};
    trace.SetConsoleOutput(nullptr);
    PlaybackRecorder recorder(nullptr);
    recorder.StartRecording(1000);
    {
        SID6581 sid("SID", &trace, &recorder);
        for (uint64_t cycle = 1000; cycle < 1300; ++cycle) {
            if (cycle == 1100 || cycle == 1200) {
                sid.paddles().potX = static_cast<int32_t>(cycle / 10);
                sid.paddles().mouseY = 7;
                sid.paddles().changed = true;
            }
            sid.clock(cycle);
        }
    }
    recorder.StopRecording();
    ASSERT_EQ(recorder.RowEntryCount(SID6581::PaddleRow), 2u);

    SID6581 replay("SID", &trace, &recorder);
    recorder.ResetPlayback(0);
    recorder.PositionRows(0);
    recorder.SetState(RecorderState::Replaying);
    std::vector<int32_t> potX;
    for (uint64_t cycle = 1000; cycle < 1300; ++cycle) {
        replay.clock(cycle);
        potX.push_back(replay.paddles().potX);
    }
    recorder.SetState(RecorderState::Idle);
    // Applied at the end of the cycle before the recorded one, so that the processor,
    // which steps before the SID, reads the new value in the recorded cycle as it did live.
    EXPECT_EQ(potX[98], 0);
    EXPECT_EQ(potX[99], 110) << "changed for the recorded cycle";
    EXPECT_EQ(potX[198], 110);
    EXPECT_EQ(potX[199], 120);
    EXPECT_EQ(replay.paddles().mouseY.load(), 7);
}

// Another thread sets the SID's trace level while SIDs on the same trace context come
// and go on this one: a change reaches the running SID's attention word and never one
// of a SID that is gone (ASan: heap-use-after-free; TSan: a race on the word).
TEST(SID6581Threads, TraceLevelChangesFromAnotherThreadReachOnlyLiveSids)
{
    SystemTrace trace{nullptr, "C64"};
    trace.SetConsoleOutput(nullptr);
    trace.RegisterModule(SID6581::TraceModuleSid, "SID");
    std::atomic<bool> done{false};
    std::atomic<int32_t> changes{0};
    std::thread levels([&] {
        while (!done) {
            const TraceLevel level = changes % 2 ? TraceLevel::Error : TraceLevel::Verbose;
            trace.SetTraceLevel(SID6581::TraceModuleSid, static_cast<int32_t>(level));
            ++changes;
            std::this_thread::yield();
        }
    });
    for (int32_t round = 0; round < 300 || changes.load() < 50; ++round) {
        auto sid = std::make_unique<SID6581>("SID", &trace, nullptr);
        sid->write(0xD404, 0x11);
        for (uint64_t cycle = 1; cycle <= 200; ++cycle)
            sid->clock(cycle);
    }
    done = true;
    levels.join();
    EXPECT_GE(changes.load(), 50);
}
}  // namespace
