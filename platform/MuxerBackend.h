// MuxerBackend: the MP4 writer that FfmpegMuxer drives. It lives in a module of its own
// (zarn_ffmpeg.so, beside the program), loaded on the first recording: the program starts
// without FFmpeg's hundred-odd libraries and still runs where they are missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn::platform {

inline constexpr int64_t MuxerTimeUnits = 10000000;  // 100 ns per unit

// Where a part of the source picture goes in the file's frame (pixels; the frame's
// rectangle has even corners and sizes).
struct PicturePlacement {
    int32_t srcX = 0, srcY = 0, srcWidth = 0, srcHeight = 0;
    int32_t dstX = 0, dstY = 0, dstWidth = 0, dstHeight = 0;
};

struct MuxerSettings {
    int32_t width = 0, height = 0;                      // even
    int32_t rateNumerator = 50, rateDenominator = 1;    // frames per second = numerator / denominator
    int64_t bitRate = 2500000;                          // video, bits per second
    bool stereo = false;                                // the frame holds two views side by side
    int32_t audioRate = 44100;
    int32_t audioBitRate = 192000;                      // 24000 bytes per second
};

// The calls of FfmpegMuxer, one to one (see there).
class MuxerBackend {
public:
    virtual ~MuxerBackend() = default;
    virtual bool Open(const std::string& path, const MuxerSettings& settings, std::string* error) = 0;
    virtual bool IsOpen() const = 0;
    virtual bool WriteVideo(const uint8_t* top, int32_t width, int32_t height, ptrdiff_t stride,
                            const PicturePlacement* placements, int32_t count, int64_t time,
                            std::string* error) = 0;
    virtual bool WriteAudio(const int16_t* samples, int32_t frames, std::string* error) = 0;
    virtual bool Finish(std::string* error) = 0;
    virtual void Abort() = 0;
    virtual uint64_t GetVideoFrames() const = 0;
};

// The module's file name and its one exported function, which makes a backend the
// caller owns.
inline constexpr const char* MuxerModuleFile = "zarn_ffmpeg.so";
inline constexpr const char* MuxerModuleEntry = "zarnCreateMuxerBackend";
using CreateMuxerBackendFunction = MuxerBackend* (*)();

}  // namespace zarn::platform
