// The machine's seedable pseudo-random generator (power-on RAM pattern, open bus,
// noise seeds). One per machine, so that tests and replays can fix the sequence.
#pragma once

#include <chrono>
#include <cstdint>

namespace zarn::platform {

class Random final {
public:
    // Seeded from the clock, as a real machine's power-on state is unpredictable.
    Random() : Random(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())) {}
    explicit Random(uint64_t seed) { reseed(seed); }

    void reseed(uint64_t seed) { state_ = seed; }

    // splitmix64: cheap, full-period over 2^64 seeds, good enough for emulated noise.
    uint64_t next()
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    uint8_t nextByte() { return static_cast<uint8_t>(next() >> 56); }

    uint64_t state() const { return state_; }

private:
    uint64_t state_ = 0;
};

}  // namespace zarn::platform
