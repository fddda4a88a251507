// IAudioSampleCallback: the sink of the SID's sound. The audio player implements it;
// tests use WavWriter.
//
// OnSample gets one stereo sample 22050 times per second of real time, at any
// emulation speed, on the emulation thread with the SID's audio lock held: it must
// return quickly and must not call back into the SID. Its result is ignored.
#pragma once

#include <cstdint>

class IAudioSampleCallback {
public:
    virtual bool OnSample(int16_t left, int16_t right) = 0;
    virtual ~IAudioSampleCallback() = default;
};
