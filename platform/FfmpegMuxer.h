// FfmpegMuxer: an MP4 file with one H.264 video stream (libx264, Main profile) and one
// AAC sound stream (FFmpeg's own encoder), written through libavformat by FFmpeg's
// module (see MuxerBackend.h), which the first Open loads.
//
// Pictures come as 32-bit RGBA pixels and are placed, scaled by libswscale, into
// rectangles of a black frame of the file's size; sound comes as interleaved 16-bit
// stereo at the file's rate. Times are counts of 100 ns, as the recorder keeps them.
//
// One thread at a time: the video encoder's thread opens, writes and finishes.
// Finish writes the index and closes the file; Abort (and destruction of an open
// muxer) closes it without an index and deletes it, so that no unplayable file stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/MuxerBackend.h"

namespace zarn::platform {

class FfmpegMuxer {
public:
    static constexpr int64_t TimeUnits = MuxerTimeUnits;  // 100 ns per unit

    FfmpegMuxer();
    ~FfmpegMuxer();
    FfmpegMuxer(const FfmpegMuxer&) = delete;
    FfmpegMuxer& operator=(const FfmpegMuxer&) = delete;

    // Creates the file and both encoders. False with `error` when any step fails
    // (FFmpeg's module missing among them); nothing stays open then and the file is
    // removed.
    bool Open(const std::string& path, const MuxerSettings& settings, std::string* error);
    bool IsOpen() const { return backend_ && backend_->IsOpen(); }

    // One picture: `top` is the first row of the source as seen, rows `stride` bytes
    // apart (negative for a picture stored bottom-up). Each placement is scaled into
    // the frame; the rest of the frame is black.
    bool WriteVideo(const uint8_t* top, int32_t width, int32_t height, ptrdiff_t stride,
                    const PicturePlacement* placements, int32_t count, int64_t time, std::string* error);
    // `frames` interleaved stereo frames at the file's sound rate.
    bool WriteAudio(const int16_t* samples, int32_t frames, std::string* error);

    // Flushes both encoders, writes the index and closes the file.
    bool Finish(std::string* error);
    // Closes without an index and deletes the file.
    void Abort();

    uint64_t GetVideoFrames() const { return backend_ ? backend_->GetVideoFrames() : 0; }

    // Whether FFmpeg's module loads; when not, why (also the text a failed Open gives).
    static bool Available(std::string* why = nullptr);

private:
    std::unique_ptr<MuxerBackend> backend_;
};

}  // namespace zarn::platform
