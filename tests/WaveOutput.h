// Sound in tests: OpenAL Soft's wave-file driver as the output device, and what a
// test reads back from the file it writes (level, frequency).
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
    // Read at once: tests read a file the device still writes, again and again.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(in ? static_cast<size_t>(std::max<std::streamoff>(0, in.tellg())) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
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

// What the device has written into `wav` so far: its header gets its length only
// when the device closes, and the samples up to the end of the file are read.
inline Wave WrittenSoFar(const std::filesystem::path& wav)
{
    Wave wave;
    if (!ReadWave(wav, wave))
        wave.mono.clear();
    return wave;
}

// The first sample from `from` on that is louder than `level`, or the end.
inline size_t FirstLoud(const std::vector<float>& samples, size_t from, float level)
{
    for (size_t i = from; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > level)
            return i;
    return samples.size();
}

inline float Peak(const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (float s : samples)
        peak = std::max(peak, std::fabs(s));
    return peak;
}

// A steady tone's frequency from its periods, counted only where the program's sound
// runs unbroken. A program slower than real time leaves the device without a buffer
// now and then, and the device plays silence meanwhile (within a few thousandths of
// zero while its output settles): a run of at least `gapSamples` such samples is a
// gap (a tone louder than that and with a level of its own never stays so near zero
// so long), and across it the tone's phase jumps. Inside each stretch between gaps
// (less `edgeSamples` at either end, where the resampler eases into the silence) the
// rising crossings of the stretch's middle level are placed between samples; each
// distance between two is a period. The mean of the periods within 2 % of their
// median, so that a stretch that also holds the tone's start, a changed level or a
// dropped buffer counts for little; 0 Hz while fewer than `minimumPeriods` are left.
struct CountedTone {
    double hz = 0.0;
    size_t periods = 0;
};
inline CountedTone CountPeriods(const std::vector<float>& samples, uint32_t rate, size_t minimumPeriods,
                                size_t gapSamples = 32, size_t edgeSamples = 64)
{
    std::vector<double> periods;
    const auto measure = [&](size_t from, size_t to) {
        if (to < from + 2 * edgeSamples + 2)
            return;
        from += edgeSamples;
        to -= edgeSamples;
        const auto [low, high] = std::minmax_element(samples.begin() + static_cast<long>(from),
                                                     samples.begin() + static_cast<long>(to));
        const float middle = (*low + *high) / 2.0f;
        if (*high - *low < 0.01f)
            return;  // no tone here
        double last = -1.0;
        for (size_t i = from + 1; i < to; ++i) {
            const float a = samples[i - 1] - middle, b = samples[i] - middle;
            if (!(a < 0.0f && b >= 0.0f))
                continue;
            const double crossing = static_cast<double>(i - 1) + static_cast<double>(-a / (b - a));
            if (last >= 0.0)
                periods.push_back(crossing - last);
            last = crossing;
        }
    };
    size_t start = 0, quiet = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > 0.002f) {
            quiet = 0;
            continue;
        }
        if (++quiet == gapSamples)
            measure(start, i + 1 - gapSamples);
        if (quiet >= gapSamples)
            start = i + 1;
    }
    measure(start, samples.size());
    if (periods.empty())
        return {};
    std::nth_element(periods.begin(), periods.begin() + static_cast<long>(periods.size() / 2), periods.end());
    const double median = periods[periods.size() / 2];
    double sum = 0.0;
    size_t count = 0;
    for (double period : periods)
        if (std::fabs(period - median) <= median * 0.02) {
            sum += period;
            ++count;
        }
    if (count < minimumPeriods)
        return {0.0, count};
    return {static_cast<double>(rate) * static_cast<double>(count) / sum, count};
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
