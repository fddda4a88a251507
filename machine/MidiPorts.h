// MIDI ports that need no host device: the null port (nothing open) and an
// in-process port that keeps what the machine sends, for tests and headless runs.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "machine/IMIDIReceiver.h"

// No output device is open: every send fails with NoDevice.
class NullMIDIPort final : public IMIDIReceiver {
public:
    int32_t Send(const uint8_t*, int32_t) override { return NoDevice; }
};

// Keeps every byte it is given. Any thread may send and read.
class TestMIDIPort final : public IMIDIReceiver {
public:
    int32_t Send(const uint8_t* bytes, int32_t count) override;

    // What the next sends return (0: sent); the bytes are kept whatever it is.
    void setResult(int32_t result);
    std::vector<uint8_t> sentBytes() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<uint8_t> sent_;
    int32_t result_ = Sent;
};
