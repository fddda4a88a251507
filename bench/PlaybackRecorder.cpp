// The recorder's costs on the emulation thread: coding a frame (every 1,000,000
// cycles and in every keyframe), decoding one (keyframe restore, thumbnails) and
// writing an input event record.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/PlaybackRecorder.h"

namespace {

// A text screen: light blue border, blue background, rows of light blue characters.
std::vector<uint8_t> textFrame()
{
    std::vector<uint8_t> frame(PlaybackRecorder::ScreenBytes, 14);
    for (uint32_t y = 51; y < 251; ++y)
        for (uint32_t x = 136; x < 456; ++x)
            frame[y * PlaybackRecorder::ScreenWidth + x] = ((x * 7 + y * 3) % 5 == 0) ? 14 : 6;
    return frame;
}

void BM_CompressScreen(benchmark::State& state)
{
    const std::vector<uint8_t> frame = textFrame();
    std::vector<uint8_t> out(PlaybackRecorder::ScreenBytes);
    uint64_t length = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(length = PlaybackRecorder::CompressScreen(out.data(), frame.data()));
    state.counters["coded_bytes"] = static_cast<double>(length);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * PlaybackRecorder::ScreenBytes);
}
BENCHMARK(BM_CompressScreen);

void BM_DecompressScreen(benchmark::State& state)
{
    const std::vector<uint8_t> frame = textFrame();
    std::vector<uint8_t> coded(PlaybackRecorder::ScreenBytes);
    const uint64_t length = PlaybackRecorder::CompressScreen(coded.data(), frame.data());
    std::vector<uint8_t> out(PlaybackRecorder::ScreenBytes);
    for (auto _ : state) {
        PlaybackRecorder::DecompressScreen(coded.data(), static_cast<int64_t>(length), out.data(), out.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * PlaybackRecorder::ScreenBytes);
}
BENCHMARK(BM_DecompressScreen);

void BM_EventRecord(benchmark::State& state)
{
    PlaybackRecorder recorder(nullptr);
    recorder.StartRecording(0);
    uint64_t cycle = 0;
    for (auto _ : state) {
        if (recorder.BeginIndexEntry(++cycle, 2)) {
            recorder.WriteInt32(0x10);
            recorder.EndIndexEntry();
        }
        if ((cycle & 0xFFFFF) == 0)
            recorder.StartRecording(0);  // keep memory bounded
    }
}
BENCHMARK(BM_EventRecord);

}  // namespace
