// The C64 with the monitor console attached, its trace page going to a pipe through
// the output queue: emulated cycles per second without tracing, with the processor
// at Verbose (one trace line per instruction) into a pipe that a reader drains, and
// into a pipe that nobody reads (the queue drops what does not fit). The machine
// runs a stand-in Kernal loop of three instructions, so no ROM files are needed.
#include <benchmark/benchmark.h>

#include "BenchRun.h"

#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/SystemClock.h"
#include "machine/Computer.h"
#include "monitor/Console.h"
#include "monitor/ConsoleLineScreen.h"
#include "platform/OutputQueue.h"

namespace {

constexpr double PalHz = 985248.0;
constexpr uint64_t Batch = 100000;

enum class Output { NoTrace, DrainedPipe, StalledPipe };

std::unique_ptr<Computer> loopComputer(const std::filesystem::path& logs)
{
    std::vector<uint8_t> kernal(Computer::KernalSize, 0xEA), basic(Computer::BasicSize, 0),
        chars(Computer::CharSize, 0);
    const uint8_t loop[] = {0xE8, 0xC8, 0x4C, 0x00, 0xE1};  // INX, INY, JMP $E100
    std::copy(std::begin(loop), std::end(loop), kernal.begin() + 0x100);
    for (size_t v = 0x1FFA; v < 0x2000; v += 2) {
        kernal[v] = 0x00;
        kernal[v + 1] = 0xE1;
    }
    auto c64 = std::make_unique<Computer>(kernal.data(), kernal.size(), chars.data(), chars.size(), basic.data(),
                                          basic.size(), logs.string() + "/", nullptr);
    c64->getTrace().SetConsoleOutput(nullptr);
    return c64;
}

void ConsoleTrace(benchmark::State& state, Output output)
{
    const std::filesystem::path logs = std::filesystem::temp_directory_path() / "zarn-consolebench";
    std::filesystem::create_directories(logs);
    int out[2];
    int in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    std::atomic<bool> draining{output == Output::DrainedPipe};
    std::thread reader([&] {
        char buffer[65536];
        while (draining.load() && read(out[0], buffer, sizeof buffer) > 0) {
        }
    });

    uint64_t dropped = 0;
    {
        zarn::platform::OutputQueue queue(out[1]);
        RunStatusWord status{0};
        SystemClock clock(nullptr, &status);
        auto c64 = loopComputer(logs);
        c64->setRunStatus(&status);
        c64->reset(true);
        clock.AttachSystem(c64.get(), 0);
        Console console(c64.get(), &clock, nullptr, nullptr);
        console.Create(std::make_unique<ConsoleLineScreen>(in[0], queue));
        if (output != Output::NoTrace)
            c64->getTrace().SetTraceLevel(Computer::ModuleCPU, static_cast<int32_t>(TraceLevel::Verbose));

        for (auto _ : state)
            clock.RunCycles(Batch);
        const double cycles = static_cast<double>(state.iterations()) * Batch;
        state.counters["cycles/s"] = benchmark::Counter(cycles, benchmark::Counter::kIsRate);
        state.counters["x real time"] = benchmark::Counter(cycles / PalHz, benchmark::Counter::kIsRate);
        console.Close();
        clock.DetachSystem(0);
        dropped = queue.GetDropped();
        queue.Close(std::chrono::milliseconds(200));
    }
    state.counters["dropped lines"] = static_cast<double>(dropped);
    draining.store(false);
    close(out[1]);
    reader.join();
    for (int fd : {out[0], in[0], in[1]})
        close(fd);
}

BENCHMARK_CAPTURE(ConsoleTrace, NoTrace, Output::NoTrace)->Unit(benchmark::kMillisecond)->MinTime(BenchMinTime(2.0));
BENCHMARK_CAPTURE(ConsoleTrace, VerboseDrainedPipe, Output::DrainedPipe)->Unit(benchmark::kMillisecond)->MinTime(BenchMinTime(2.0));
BENCHMARK_CAPTURE(ConsoleTrace, VerboseStalledPipe, Output::StalledPipe)->Unit(benchmark::kMillisecond)->MinTime(BenchMinTime(2.0));

}  // namespace
