// WavWriter: an IAudioSampleCallback that keeps the samples it is given and writes
// them as a 16-bit stereo PCM WAV file. Used by tests and tools until the real sound
// output exists; it keeps everything in memory (about 88 KB per second).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "machine/IAudioSampleCallback.h"

class WavWriter final : public IAudioSampleCallback {
public:
    explicit WavWriter(int32_t sampleRate = 22050, size_t reserveFrames = 0);

    bool OnSample(int16_t left, int16_t right) override
    {
        samples_.push_back(left);
        samples_.push_back(right);
        return true;
    }

    size_t frameCount() const { return samples_.size() / 2; }
    int16_t left(size_t frame) const { return samples_[2 * frame]; }
    int16_t right(size_t frame) const { return samples_[2 * frame + 1]; }
    int32_t sampleRate() const { return sampleRate_; }
    void clear() { samples_.clear(); }

    // The RIFF/WAVE bytes: "fmt " (PCM, 2 channels, 16 bits) and "data".
    std::vector<uint8_t> wavBytes() const;
    // Written to a temporary file and renamed; false with `error` set on failure.
    bool save(const std::filesystem::path& path, std::string* error = nullptr) const;

private:
    int32_t sampleRate_;
    std::vector<int16_t> samples_;  // interleaved left, right
};
