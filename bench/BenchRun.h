// How long a benchmark measures: its own length, or next to nothing when the program
// only has to show that it still runs (the test of each benchmark program sets
// ZARN_BENCH_SMOKE=1; the figures of such a run mean nothing).
#pragma once

#include <cstdlib>

#include <benchmark/benchmark.h>

inline bool BenchSmokeRun()
{
    static const bool smoke = std::getenv("ZARN_BENCH_SMOKE") != nullptr;
    return smoke;
}

inline double BenchMinTime(double seconds) { return BenchSmokeRun() ? 0.001 : seconds; }

inline benchmark::IterationCount BenchIterations(benchmark::IterationCount count)
{
    return BenchSmokeRun() ? 1 : count;
}
