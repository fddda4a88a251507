// The run-status word: how a test run and a cycle limit end the emulation and what
// the program's exit code becomes. One word per process; tests may give a clock and
// a sound chip a word of their own.
#pragma once

#include <atomic>
#include <cstdint>

using RunStatusWord = std::atomic<uint32_t>;

enum RunStatusBits : uint32_t {
    RunStatusTestMode = 0x100,     // set at start-up with the test option
    RunStatusTestResult = 0x200,   // a program wrote its result to $D7FF; low byte = result
    RunStatusCycleLimit = 0x400,   // the clock reached its cycle limit
    RunStatusResultMask = 0xFF,
};

// The process-wide word, written by the emulation thread only (the test-mode bit once
// before the thread starts).
RunStatusWord& ProcessRunStatus();
