#include "hostio/AudioClips.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

struct ClickShape {
    double seconds;
    double noiseLevel, noiseDecay;  // decays in seconds (time constants)
    double ringHz, ringLevel, ringDecay;
    double knockHz, knockLevel, knockDecay;
    uint32_t seed;
};

// A click: a burst of noise for the contact, a short ring of the key's plastic and
// a low knock of the key hitting its stop, each fading exponentially.
std::vector<int16_t> makeClick(const ClickShape& s)
{
    const size_t count = static_cast<size_t>(s.seconds * ClipSampleRate);
    std::vector<int16_t> clip(count);
    uint32_t noise = s.seed;
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / ClipSampleRate;
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        const double white = static_cast<double>(noise) / 2147483648.0 - 1.0;
        const double value = s.noiseLevel * white * std::exp(-t / s.noiseDecay) +
                             s.ringLevel * std::sin(2.0 * std::numbers::pi * s.ringHz * t) * std::exp(-t / s.ringDecay) +
                             s.knockLevel * std::sin(2.0 * std::numbers::pi * s.knockHz * t) *
                                 std::exp(-t / s.knockDecay);
        // A short fade at the end so that the clip stops without a click of its own.
        const double remaining = static_cast<double>(count - i) / ClipSampleRate;
        const double fade = std::min(1.0, remaining / 0.002);
        clip[i] = static_cast<int16_t>(std::clamp(value * fade * 32767.0, -32767.0, 32767.0));
    }
    return clip;
}

}  // namespace

std::span<const int16_t> ProgramSoundResource(int32_t id)
{
    static const std::vector<int16_t> keyDown =
        makeClick({0.018, 0.45, 0.0012, 2800.0, 0.30, 0.0025, 190.0, 0.25, 0.006, 0x1234567u});
    static const std::vector<int16_t> keyUp =
        makeClick({0.012, 0.25, 0.0008, 3600.0, 0.20, 0.0018, 240.0, 0.10, 0.004, 0x7654321u});
    switch (id) {
    case KeyDownClipId:
        return keyDown;
    case KeyUpClipId:
        return keyUp;
    default:
        return {};
    }
}
