// Sound in tests: OpenAL Soft's wave-file driver as the output device, and what a
// test reads back from the file it writes (level, dominant frequency).
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <unistd.h>
#include <vector>

namespace zarn::test {

// An OpenAL Soft configuration that writes 16-bit stereo at 44100 Hz into `wav`,
// undithered (silence stays exactly 0).
inline std::string WaveDriverConfig(const std::filesystem::path& wav)
{
    return "[general]\nfrequency = 44100\nchannels = stereo\nsample-type = int16\ndither = false\n[wave]\nfile = " + wav.string() +
           "\n";
}

// Sends this process's sound to a WAV file (rewritten whenever a device opens).
// OpenAL reads its configuration once, at its first use: call this before any
// player or engine opens. Returns the file's path.
inline std::filesystem::path UseWaveOutput()
{
    static const std::filesystem::path wav = [] {
        const auto folder =
            std::filesystem::current_path() / "scratch" / ("sound-" + std::to_string(static_cast<long>(getpid())));
        std::filesystem::create_directories(folder);
        const auto path = folder / "output.wav";
        std::ofstream(folder / "alsoft.conf") << WaveDriverConfig(path);
        setenv("ALSOFT_DRIVERS", "wave", 1);
        setenv("ALSOFT_CONF", (folder / "alsoft.conf").c_str(), 1);
        return path;
    }();
    return wav;
}

struct Wave {
    uint32_t rate = 0;
    uint16_t channels = 0;
    std::vector<float> mono;  // channels averaged, full scale 1.0
};

// Reads a PCM WAV file of 16-bit integer or 32-bit float samples.
inline bool ReadWave(const std::filesystem::path& path, Wave& wave)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto u16 = [&](size_t at) { return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8); };
    const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (bytes.size() < 12 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF" ||
        std::string(bytes.begin() + 8, bytes.begin() + 12) != "WAVE")
        return false;
    uint16_t format = 0, bits = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 4);
        size_t size = u32(at + 4);
        const size_t body = at + 8;
        if (id == "fmt " && body + 16 <= bytes.size()) {
            format = static_cast<uint16_t>(u16(body));
            wave.channels = static_cast<uint16_t>(u16(body + 2));
            wave.rate = u32(body + 4);
            bits = static_cast<uint16_t>(u16(body + 14));
            // WAVE_FORMAT_EXTENSIBLE: the real format opens the sub-format GUID.
            if (format == 0xFFFE && size >= 26 && body + 26 <= bytes.size())
                format = static_cast<uint16_t>(u16(body + 24));
        } else if (id == "data") {
            size = std::min(size, bytes.size() - body);
            if (!wave.channels || (bits != 16 && bits != 32))
                return false;
            const size_t width = bits / 8;
            const size_t frames = size / (width * wave.channels);
            wave.mono.assign(frames, 0.0f);
            for (size_t f = 0; f < frames; ++f) {
                float sum = 0.0f;
                for (size_t c = 0; c < wave.channels; ++c) {
                    const size_t p = body + (f * wave.channels + c) * width;
                    if (bits == 16) {
                        sum += static_cast<float>(static_cast<int16_t>(u16(p))) / 32768.0f;
                    } else {
                        const uint32_t raw = u32(p);
                        float value;
                        static_assert(sizeof value == sizeof raw);
                        std::memcpy(&value, &raw, sizeof value);
                        sum += format == 3 ? value : static_cast<float>(static_cast<int32_t>(raw)) / 2147483648.0f;
                    }
                }
                wave.mono[f] = sum / static_cast<float>(wave.channels);
            }
            return true;
        }
        at = body + size + (size & 1);
    }
    return false;
}

inline float Peak(const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (float s : samples)
        peak = std::max(peak, std::fabs(s));
    return peak;
}

// Where the window of `count` samples with the most energy begins (in steps of
// count / 8). A stream that met a device running dry has gaps of silence; its
// loudest stretch holds the most of it.
inline size_t LoudestWindow(const std::vector<float>& samples, size_t count)
{
    if (samples.size() <= count)
        return 0;
    const size_t step = std::max<size_t>(1, count / 8);
    size_t best = 0;
    double bestEnergy = -1.0;
    for (size_t from = 0; from + count <= samples.size(); from += step) {
        double energy = 0.0;
        for (size_t i = from; i < from + count; ++i)
            energy += static_cast<double>(samples[i]) * samples[i];
        if (energy > bestEnergy) {
            bestEnergy = energy;
            best = from;
        }
    }
    return best;
}

// The strongest frequency between `lowHz` and `highHz` in the window of `count`
// samples (a power of two) from `from`: Hann window, FFT, peak bin refined by a
// parabola through its neighbours.
inline double DominantFrequency(const std::vector<float>& samples, size_t from, size_t count, uint32_t rate,
                                double lowHz, double highHz)
{
    std::vector<std::complex<double>> x(count);
    for (size_t i = 0; i < count; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / (count - 1));
        x[i] = from + i < samples.size() ? samples[from + i] * hann : 0.0;
    }
    for (size_t i = 1, j = 0; i < count; ++i) {
        size_t bit = count >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (size_t length = 2; length <= count; length <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi / static_cast<double>(length));
        for (size_t start = 0; start < count; start += length) {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> a = x[start + k];
                const std::complex<double> b = x[start + k + length / 2] * w;
                x[start + k] = a + b;
                x[start + k + length / 2] = a - b;
                w *= step;
            }
        }
    }
    const double binHz = static_cast<double>(rate) / static_cast<double>(count);
    const size_t low = std::max<size_t>(1, static_cast<size_t>(lowHz / binHz));
    const size_t high = std::min(count / 2 - 1, static_cast<size_t>(highHz / binHz));
    size_t best = low;
    for (size_t k = low; k <= high; ++k)
        if (std::abs(x[k]) > std::abs(x[best]))
            best = k;
    const double a = std::abs(x[best - 1]), b = std::abs(x[best]), c = std::abs(x[best + 1]);
    const double denominator = a - 2.0 * b + c;
    const double offset = denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0;
    return (static_cast<double>(best) + offset) * binHz;
}

}  // namespace zarn::test
