// Test helpers over a recorder's stream: its bytes, and a recorder holding given bytes
// (for chunk layout tests and damaged chunks).
#pragma once

#include <cstdint>
#include <vector>

#include "core/PlaybackRecorder.h"

namespace zarn::test {

inline std::vector<uint8_t> streamBytes(PlaybackRecorder& recorder)
{
    std::vector<uint8_t> bytes;
    recorder.SetReadOffset(0);
    while (recorder.ReadOffset() < recorder.WriteOffset())
        bytes.push_back(recorder.ReadByte());
    recorder.SetReadOffset(0);
    return bytes;
}

inline void fillStream(PlaybackRecorder& recorder, const std::vector<uint8_t>& bytes)
{
    for (uint8_t byte : bytes)
        recorder.WriteByte(byte);
    recorder.SetReadOffset(0);
}

}  // namespace zarn::test
