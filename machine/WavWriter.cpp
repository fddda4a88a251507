/*
 * Turns the interleaved samples collected so far into a complete WAV image in memory, which save
 * hands to the file writer in one piece. The samples stay, so recording can go on afterwards.
 */
#include "machine/WavWriter.h"

#include "core/LittleEndian.h"
#include "platform/Files.h"

WavWriter::WavWriter(int32_t sampleRate, size_t reserveFrames) : sampleRate_(sampleRate)
{
    samples_.reserve(2 * reserveFrames);
}

std::vector<uint8_t> WavWriter::wavBytes() const
{
    constexpr uint16_t Channels = 2;
    constexpr uint16_t Bits = 16;
    const uint32_t dataBytes = static_cast<uint32_t>(samples_.size() * sizeof(int16_t));
    std::vector<uint8_t> out;
    out.reserve(44 + dataBytes);
    PutBytes(out, "RIFF", 4);
    // This size leaves out the first 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the data
    // header make 36. One stereo frame gives 40 here and 48 bytes in all.
    PutLE<uint32_t>(out, 36 + dataBytes);
    PutBytes(out, "WAVE", 4);
    PutBytes(out, "fmt ", 4);
    PutLE<uint32_t>(out, 16);
    PutLE<uint16_t>(out, 1);  // PCM
    PutLE<uint16_t>(out, Channels);
    PutLE<uint32_t>(out, static_cast<uint32_t>(sampleRate_));
    PutLE<uint32_t>(out, static_cast<uint32_t>(sampleRate_) * Channels * Bits / 8);  // bytes per second
    PutLE<uint16_t>(out, Channels * Bits / 8);                                       // bytes per frame
    PutLE<uint16_t>(out, Bits);
    PutBytes(out, "data", 4);
    PutLE<uint32_t>(out, dataBytes);
    for (int16_t s : samples_)
        PutLE<int16_t>(out, s);
    return out;
}

bool WavWriter::save(const std::filesystem::path& path, std::string* error) const
{
    const std::vector<uint8_t> bytes = wavBytes();
    return zarn::platform::WriteFileAtomic(path, bytes.data(), bytes.size(), error);
}
