// IAudioCapture: where the audio player hands the sound while a video is recorded
// (the desktop renderer passes it on to the encoder).
//
// OnAudio gets one block of interleaved 16-bit stereo values (left, right, ...):
// 8820 bytes, 100 ms at 22050 Hz. It is called on the emulation thread with the
// player's locks held: it must only copy the block.
#pragma once

#include <cstdint>

class IAudioCapture {
public:
    virtual void OnAudio(const int16_t* samples, uint32_t byteCount) = 0;
    virtual ~IAudioCapture() = default;
};
