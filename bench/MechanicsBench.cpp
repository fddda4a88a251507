// Disc mechanics alone: drive cycles per second with the motor on (16 steps each),
// reading a D64-like track of SYNC marks and GCR data, writing, and over a blank
// track (weak bits). Real time is 985,248 drive cycles per second; a drive at 12x
// needs 11.8 million.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/SystemTrace.h"
#include "drive/DiscDriveMechanic1541G.h"

namespace {

// Builds a one-track G64 image in memory, hands it to a DiscDriveMechanic1541G and times
// stepCycle() in batches of 1000. The three disc runs share run() and differ just in the image,
// recorded or blank, and in the head mode. The motor-off run makes its own mechanism and gives it
// no disc. Set-up stays outside the timed loop, and the cycle count becomes a rate after it.
constexpr double RealTimeCycles = 985248.0;

// Ignores the pins, as a drive with nothing listening costs little more.
class NoPins final : public IDeviceCallback {
public:
    void onOutputChanged(NativeDevice*, const char*, int32_t, uint32_t, uint32_t) override { ++changes; }
    bool onReadInput(NativeDevice*, int32_t, int32_t, uint32_t&, uint32_t&) override { return false; }
    uint64_t changes = 0;
};

std::vector<uint8_t> image(bool blank)
{
    // One 7692-byte track at density 3: SYNC, header, gap, SYNC, data, gap, repeated.
    std::vector<uint8_t> track(7692, 0x55);
    if (!blank) {
        // A block is 363 bytes: two runs of five 0xFF at 0 and 24, data at 29 to 353, and 0x55
        // elsewhere. 21 blocks fill 7623 bytes, so the last 69 stay 0x55.
        for (size_t at = 0; at + 363 <= track.size(); at += 363) {
            for (size_t i = 0; i < 5; ++i)
                track[at + i] = track[at + 24 + i] = 0xFF;
            // The OR keeps bits 6, 4 and 1 set, so at most two zero bits follow each other, as in
            // valid GCR; i = 1 gives 0x6F | 0x52 = 0x7F.
            for (size_t i = 0; i < 325; ++i)
                track[at + 29 + i] = static_cast<uint8_t>(0x52 + i * 0x1D) | 0x52;
        }
    } else {
        std::fill(track.begin(), track.end(), 0x00);
    }
    std::vector<uint8_t> g64(12 + 8 * 70 + 2 + track.size(), 0);
    const char sig[] = "GCR-1541";
    std::copy(sig, sig + 8, g64.begin());
    g64[9] = 70;
    g64[10] = 7928 & 0xFF;
    g64[11] = 7928 >> 8;
    // Two tables of 70 four-byte entries, offsets and then speeds, follow the 12 header bytes. The
    // track therefore starts at 572, stored low byte first as 3C 02 00 00; offsets left at 0 mean
    // no track.
    const uint32_t offset = 12 + 8 * 70;
    for (int i = 0; i < 4; ++i)
        g64[12 + i] = static_cast<uint8_t>(offset >> (8 * i));
    g64[12 + 4 * 70] = 3;
    g64[offset] = track.size() & 0xFF;
    g64[offset + 1] = static_cast<uint8_t>(track.size() >> 8);
    std::copy(track.begin(), track.end(), g64.begin() + offset + 2);
    return g64;
}

void run(benchmark::State& state, bool blank, HeadMode mode)
{
    SystemTrace trace(nullptr, "1541-8");
    trace.SetConsoleOutput(nullptr);
    trace.RegisterModule(0, "Global", TraceLevel::Error);
    NoPins pins;
    DiscDriveMechanic1541G mech("DiscDriveMechanic", &trace, 8, &pins, nullptr);
    const std::vector<uint8_t> g64 = image(blank);
    mech.insertImage(g64.data(), g64.size());
    mech.setCurrentTrack(0);
    mech.setDataDensity(3);
    mech.setByteReadyEnabled(true);
    mech.setHeadMode(mode);
    mech.setMotor(true);
    constexpr int64_t CyclesPerIteration = 1000;
    for (auto _ : state) {
        for (int64_t c = 0; c < CyclesPerIteration; ++c)
            mech.stepCycle();
        // Using the result keeps the compiler from dropping the steps.
        benchmark::DoNotOptimize(mech.lastReadByte());
    }
    const int64_t cycles = state.iterations() * CyclesPerIteration;
    state.counters["cycles/s"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
    // kIsRate divides by the measured time, so 19,704,960 cycles in one second show as 20.
    state.counters["x real time"] =
        benchmark::Counter(static_cast<double>(cycles) / RealTimeCycles, benchmark::Counter::kIsRate);
}

void BM_MechanicsReadGCR(benchmark::State& state) { run(state, false, HeadMode::Reading); }
void BM_MechanicsReadBlank(benchmark::State& state) { run(state, true, HeadMode::Reading); }
void BM_MechanicsWrite(benchmark::State& state) { run(state, false, HeadMode::Writing); }

// Never calls setMotor() or inserts a disc, so it times the state the constructor leaves.
void BM_MechanicsMotorOff(benchmark::State& state)
{
    SystemTrace trace(nullptr, "1541-8");
    trace.SetConsoleOutput(nullptr);
    trace.RegisterModule(0, "Global", TraceLevel::Error);
    DiscDriveMechanic1541G mech("DiscDriveMechanic", &trace, 8, nullptr, nullptr);
    constexpr int64_t CyclesPerIteration = 1000;
    for (auto _ : state) {
        for (int64_t c = 0; c < CyclesPerIteration; ++c)
            mech.stepCycle();
        benchmark::ClobberMemory();
    }
    const int64_t cycles = state.iterations() * CyclesPerIteration;
    state.counters["cycles/s"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_MechanicsReadGCR);
BENCHMARK(BM_MechanicsReadBlank);
BENCHMARK(BM_MechanicsWrite);
BENCHMARK(BM_MechanicsMotorOff);
