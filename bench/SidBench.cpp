// The SID on the hot path: one clock per machine cycle with all three voices
// sounding (triangle, pulse, noise; one routed through the filter), samples handed
// to a sink that only counts them, as the audio player's would. Reports SID cycles
// per second; the machine's budget is about 20 M cycles per second in warp, of which
// the SID may take a third.
#include <cstdint>

#include <benchmark/benchmark.h>

#include "core/SystemTrace.h"
#include "machine/SID6581.h"

namespace {

struct CountingSink final : IAudioSampleCallback {
    uint64_t samples = 0;
    int64_t sum = 0;
    bool OnSample(int16_t left, int16_t right) override
    {
        ++samples;
        sum += left + right;
        return true;
    }
};

void program(SID6581& sid)
{
    const uint8_t regs[] = {
        0x46, 0x1D, 0x00, 0x08, 0x11, 0x09, 0xA9,  // voice 1: triangle, A4
        0x23, 0x0E, 0x00, 0x06, 0x41, 0x22, 0xC5,  // voice 2: pulse
        0x00, 0x40, 0x00, 0x00, 0x81, 0x00, 0xF0,  // voice 3: noise
        0x07, 0x40, 0xA2, 0x1F,                    // cutoff, resonance, voice 2 filtered, LP, volume 15
    };
    for (int32_t i = 0; i < 25; ++i)
        sid.write(0xD400 + i, regs[i]);
}

void runSid(benchmark::State& state, double speed, bool withSink)
{
    SystemTrace trace{nullptr, "C64"};
    trace.SetConsoleOutput(nullptr);
    SID6581 sid("SID", &trace, nullptr);
    CountingSink sink;
    if (withSink)
        sid.setAudioSampleCallback(&sink);
    sid.setSpeedFactor(speed);
    program(sid);
    uint64_t cycle = 0;
    constexpr int32_t Batch = 1000;
    for (auto _ : state) {
        for (int32_t i = 0; i < Batch; ++i)
            sid.clock(++cycle);
        benchmark::ClobberMemory();
    }
    sid.setAudioSampleCallback(nullptr);
    benchmark::DoNotOptimize(sink.sum);
    state.SetItemsProcessed(state.iterations() * Batch);
    state.counters["SidCyclesPerSec"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * Batch, benchmark::Counter::kIsRate);
    state.counters["xRealTime"] = benchmark::Counter(static_cast<double>(state.iterations()) * Batch / 985248.0,
                                                     benchmark::Counter::kIsRate);
}

void BM_SidClockRealTimeWithSink(benchmark::State& state) { runSid(state, 1.0, true); }
BENCHMARK(BM_SidClockRealTimeWithSink);

// Warp: the voices still step every cycle, samples come 20 times less often.
void BM_SidClockWarp20WithSink(benchmark::State& state) { runSid(state, 20.0, true); }
BENCHMARK(BM_SidClockWarp20WithSink);

void BM_SidClockRealTimeNoSink(benchmark::State& state) { runSid(state, 1.0, false); }
BENCHMARK(BM_SidClockRealTimeNoSink);

}  // namespace
