// FfmpegMuxer: an MP4 file with one H.264 video stream (libx264, Main profile) and one
// AAC sound stream (FFmpeg's own encoder), written through libavformat.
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
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace zarn::platform {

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

class FfmpegMuxer {
public:
    static constexpr int64_t TimeUnits = 10000000;  // 100 ns per unit

    FfmpegMuxer() = default;
    ~FfmpegMuxer();
    FfmpegMuxer(const FfmpegMuxer&) = delete;
    FfmpegMuxer& operator=(const FfmpegMuxer&) = delete;

    // Creates the file and both encoders. False with `error` when any step fails;
    // nothing stays open then and the file is removed.
    bool Open(const std::string& path, const MuxerSettings& settings, std::string* error);
    bool IsOpen() const { return format_ != nullptr; }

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

    uint64_t GetVideoFrames() const { return videoFrames_; }

private:
    bool OpenVideo(const MuxerSettings& settings, std::string* error);
    bool OpenAudio(const MuxerSettings& settings, std::string* error);
    bool EncodeAudioFrame(int32_t frames, std::string* error);
    // Sends a frame (null: flush) and writes every packet the encoder gives back.
    bool Drain(AVCodecContext* codec, AVStream* stream, const AVFrame* frame, std::string* error);
    SwsContext* Scaler(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight);
    void Close();

    std::string path_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* video_ = nullptr;
    AVCodecContext* audio_ = nullptr;
    AVStream* videoStream_ = nullptr;
    AVStream* audioStream_ = nullptr;
    AVFrame* picture_ = nullptr;
    AVFrame* sound_ = nullptr;
    AVPacket* packet_ = nullptr;
    bool headerWritten_ = false;
    bool fileCreated_ = false;

    struct CachedScaler {
        int32_t srcWidth, srcHeight, dstWidth, dstHeight;
        SwsContext* context;
    };
    std::vector<CachedScaler> scalers_;

    // Sound waiting for a full encoder frame, one plane per channel.
    std::vector<float> pendingLeft_, pendingRight_;
    int64_t audioPts_ = 0;
    int64_t lastVideoPts_ = -1;
    uint64_t videoFrames_ = 0;
};

}  // namespace zarn::platform
