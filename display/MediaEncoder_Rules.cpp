// The arithmetic of a recording: bit rate, frame and block durations, the end of a
// recording, the picture's place in the frame, the doubling of the sound's rate and
// the file name.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "display/MediaEncoder.h"

namespace {

// The largest box of the source's proportions inside the destination box, centred,
// with even sizes and places (the encoder's colour planes are halved).
zarn::platform::PicturePlacement fitted(int32_t srcX, int32_t srcWidth, int32_t srcHeight, int32_t boxX,
                                        int32_t boxWidth, int32_t boxHeight)
{
    const double scale = std::min(static_cast<double>(boxWidth) / srcWidth, static_cast<double>(boxHeight) / srcHeight);
    const int32_t width = std::clamp(static_cast<int32_t>(srcWidth * scale + 0.5) & ~1, 2, boxWidth & ~1);
    const int32_t height = std::clamp(static_cast<int32_t>(srcHeight * scale + 0.5) & ~1, 2, boxHeight & ~1);
    return {srcX, 0, srcWidth, srcHeight, boxX + (((boxWidth - width) / 2) & ~1), ((boxHeight - height) / 2) & ~1,
            width, height};
}

}  // namespace

int32_t MediaEncoder::BitRate(int32_t targetWidth, int32_t targetHeight, int32_t fps, int32_t divisor,
                              double quality, bool stereo)
{
    const double rate = static_cast<double>(targetHeight) * targetWidth * 10.0 /
                        (static_cast<double>(divisor) * 50.0 / fps) * quality * (stereo ? 1.5 : 1.0);
    if (!(rate > 0.0))
        return 0;
    return rate >= std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                       : static_cast<int32_t>(rate);
}

int64_t MediaEncoder::FrameDuration(int32_t fps, int32_t divisor)
{
    return static_cast<int64_t>(divisor) * TimeUnits / fps;
}

int64_t MediaEncoder::BlockDuration(uint32_t byteCount)
{
    return static_cast<int64_t>(byteCount / 4) * TimeUnits / CaptureRate;
}

bool MediaEncoder::MaximumReached(double maximumSeconds, int64_t videoTime)
{
    return maximumSeconds >= 1.0 && static_cast<double>(videoTime / TimeUnits) > maximumSeconds;
}

void MediaEncoder::Upsample(const int16_t* in, uint32_t frames, int16_t* out, int16_t previous[2])
{
    for (uint32_t i = 0; i < frames; ++i) {
        const int16_t left = in[2 * i], right = in[2 * i + 1];
        out[4 * i] = static_cast<int16_t>(previous[0] / 2 + left / 2);
        out[4 * i + 1] = static_cast<int16_t>(previous[1] / 2 + right / 2);
        out[4 * i + 2] = left;
        out[4 * i + 3] = right;
        previous[0] = left;
        previous[1] = right;
    }
}

std::vector<zarn::platform::PicturePlacement> MediaEncoder::Layout(int32_t sourceWidth, int32_t sourceHeight,
                                                                   int32_t targetWidth, int32_t targetHeight,
                                                                   bool stereo)
{
    std::vector<zarn::platform::PicturePlacement> placements;
    if (sourceWidth <= 0 || sourceHeight <= 0 || targetWidth < 2 || targetHeight < 2 || (stereo && sourceWidth < 2))
        return placements;
    if (!stereo) {
        placements.push_back(fitted(0, sourceWidth, sourceHeight, 0, targetWidth, targetHeight));
        return placements;
    }
    // The back buffer holds the left eye in its left half and the right eye in its
    // right; each goes into its half of the frame.
    const int32_t eyeWidth = sourceWidth / 2;
    const int32_t half = (targetWidth / 2) & ~1;
    placements.push_back(fitted(0, eyeWidth, sourceHeight, 0, half, targetHeight));
    placements.push_back(
        fitted(sourceWidth - eyeWidth, eyeWidth, sourceHeight, targetWidth - half, half, targetHeight));
    return placements;
}

std::string MediaEncoder::FileName(const std::string& folder, const std::string& name, std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return (std::filesystem::path(folder) / (name + "-" + stamp + ".mp4")).string();
}

void FramePacer::Reset(double rate, int32_t divisor)
{
    rate_ = rate;
    divisor_ = std::max(1, divisor);
    frames_ = 0;
}

int64_t FramePacer::Take(uint64_t frames)
{
    frames_ += frames;
    const uint64_t pictures = frames_ / static_cast<uint64_t>(divisor_);
    frames_ %= static_cast<uint64_t>(divisor_);
    return static_cast<int64_t>(pictures);
}
