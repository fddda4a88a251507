// FfmpegFile: an MP4 file with one H.264 video stream (libx264, Main profile) and one
// AAC sound stream (FFmpeg's own encoder), written through libavformat. Built into the
// FFmpeg module only; the program reaches it through FfmpegMuxer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/MuxerBackend.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace zarn::platform {

class FfmpegFile final : public MuxerBackend {
public:
    FfmpegFile() = default;
    ~FfmpegFile() override;
    FfmpegFile(const FfmpegFile&) = delete;
    FfmpegFile& operator=(const FfmpegFile&) = delete;

    // Creates the file and both encoders. False with `error` when any step fails;
    // nothing stays open then and the file is removed.
    bool Open(const std::string& path, const MuxerSettings& settings, std::string* error) override;
    bool IsOpen() const override { return format_ != nullptr; }

    // One picture: `top` is the first row of the source as seen, rows `stride` bytes
    // apart (negative for a picture stored bottom-up). Each placement is scaled into
    // the frame; the rest of the frame is black.
    bool WriteVideo(const uint8_t* top, int32_t width, int32_t height, ptrdiff_t stride,
                    const PicturePlacement* placements, int32_t count, int64_t time, std::string* error) override;
    // `frames` interleaved stereo frames at the file's sound rate.
    bool WriteAudio(const int16_t* samples, int32_t frames, std::string* error) override;

    // Flushes both encoders, writes the index and closes the file.
    bool Finish(std::string* error) override;
    // Closes without an index and deletes the file.
    void Abort() override;

    uint64_t GetVideoFrames() const override { return videoFrames_; }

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
    // The scaler writes its rows in wide blocks, past the width it is given: pictures
    // are scaled here (padded) and only their own pixels copied into the frame.
    std::vector<uint8_t> scaled_;

    // Sound waiting for a full encoder frame, one plane per channel.
    std::vector<float> pendingLeft_, pendingRight_;
    int64_t audioPts_ = 0;
    int64_t lastVideoPts_ = -1;
    uint64_t videoFrames_ = 0;
};

}  // namespace zarn::platform
