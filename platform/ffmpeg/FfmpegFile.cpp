/*
 * Encodes RGBA pictures and 16-bit stereo sound as H.264 and AAC into one MP4 file. Open sets up
 * both encoders before it creates the file and writes the header, which WriteVideo and WriteAudio
 * require. WriteVideo composes the placed parts into one YUV picture, WriteAudio gathers samples
 * into encoder-sized blocks, and both go through Drain, which moves finished packets to the file.
 * Finish flushes the encoders, writes the trailer and keeps the file; Abort deletes what was
 * created. The methods share one packet and one frame per stream without a lock, so calls must not
 * overlap.
 */
#include "platform/ffmpeg/FfmpegFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace zarn::platform {

namespace {

constexpr AVRational TimeBase100ns{1, static_cast<int>(MuxerTimeUnits)};
// x264's speed: the recording runs beside the emulation and must keep up in real time.
constexpr const char* VideoPreset = "veryfast";
// Threads of the H.264 encoder: enough for 1080p in real time, few enough to leave
// the emulation its core.
constexpr int VideoThreads = 3;
// x264's frame-packing SEI value for two views side by side.
constexpr const char* SideBySideParams = "frame-packing=3";

// Returns false in every case, so that a caller can report and leave in one statement. The text is
// the step, a colon and the library's message for the code; a null `error` drops it.
bool fail(std::string* error, const char* step, int code)
{
    if (error) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(code, text, sizeof text);
        *error = std::string(step) + ": " + text;
    }
    return false;
}

bool fail(std::string* error, const char* step)
{
    if (error)
        *error = step;
    return false;
}

}  // namespace

FfmpegFile::~FfmpegFile()
{
    // A format context still present means Finish did not complete, so the partial file is deleted
    // too.
    if (format_)
        Abort();
    else
        Close();
}

bool FfmpegFile::Open(const std::string& path, const MuxerSettings& settings, std::string* error)
{
    // Opening again gives up a recording that was not finished, along with its file.
    if (format_)
        Abort();
    // Odd sizes are refused because the 4:2:0 colour planes have exactly half the width and
    // height; WriteVideo relies on that when it halves its coordinates.
    if (settings.width <= 0 || settings.height <= 0 || (settings.width & 1) || (settings.height & 1) ||
        settings.rateNumerator <= 0 || settings.rateDenominator <= 0)
        return fail(error, "Open: frame size or rate not usable");
    // The libraries' own chatter stays out of the program's output; failures are
    // reported through `error`.
    av_log_set_level(AV_LOG_ERROR);
    path_ = path;
    int rc = avformat_alloc_output_context2(&format_, nullptr, "mp4", path.c_str());
    if (rc < 0 || !format_) {
        format_ = nullptr;
        return fail(error, "avformat_alloc_output_context2", rc);
    }
    // The failing step has already filled `error`; Abort frees whatever part of the streams was
    // set up.
    if (!OpenVideo(settings, error) || !OpenAudio(settings, error)) {
        Abort();
        return false;
    }
    packet_ = av_packet_alloc();
    if (!packet_) {
        Abort();
        return fail(error, "av_packet_alloc");
    }
    rc = avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        Abort();
        return fail(error, "avio_open", rc);
    }
    // Set only after avio_open has succeeded: an earlier failure, such as a missing encoder, must
    // not make Abort delete a file that was already at the path.
    fileCreated_ = true;
    // Needs both streams with their codec parameters filled in. It may also replace the time bases
    // the streams asked for.
    rc = avformat_write_header(format_, nullptr);
    if (rc < 0) {
        Abort();
        return fail(error, "avformat_write_header", rc);
    }
    headerWritten_ = true;
    return true;
}

bool FfmpegFile::OpenVideo(const MuxerSettings& settings, std::string* error)
{
    // Asked for by name, because the preset and x264-params options set below belong to this
    // encoder.
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return fail(error, "no H.264 encoder (libx264)");
    // The stream belongs to format_ and is freed with it; the codec context and the frame are
    // freed separately in Close.
    videoStream_ = avformat_new_stream(format_, nullptr);
    video_ = avcodec_alloc_context3(codec);
    picture_ = av_frame_alloc();
    if (!videoStream_ || !video_ || !picture_)
        return fail(error, "video stream: out of memory");
    video_->width = settings.width;
    video_->height = settings.height;
    video_->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame: a rate of 30000/1001 gives a tick of 1001/30000 s, so consecutive
    // pictures are one apart.
    video_->time_base = AVRational{settings.rateDenominator, settings.rateNumerator};
    video_->framerate = AVRational{settings.rateNumerator, settings.rateDenominator};
    video_->sample_aspect_ratio = AVRational{1, 1};
    video_->bit_rate = settings.bitRate;
    video_->profile = FF_PROFILE_H264_MAIN;
    video_->thread_count = VideoThreads;
    // A key frame every two seconds keeps seeking in the file quick.
    video_->gop_size = std::max(1, 2 * settings.rateNumerator / settings.rateDenominator);
    // These private options take effect when the encoder opens, so they have to be set before
    // avcodec_open2.
    av_opt_set(video_->priv_data, "profile", "main", 0);
    av_opt_set(video_->priv_data, "preset", VideoPreset, 0);
    if (settings.stereo)
        av_opt_set(video_->priv_data, "x264-params", SideBySideParams, 0);
    // MP4 keeps the encoder's parameter sets in the file header instead of in the packets. The
    // flag must be set before opening, so that they are ready for avcodec_parameters_from_context
    // to copy.
    if (format_->oformat->flags & AVFMT_GLOBALHEADER)
        video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rc = avcodec_open2(video_, codec, nullptr);
    if (rc < 0)
        return fail(error, "avcodec_open2(H.264)", rc);
    rc = avcodec_parameters_from_context(videoStream_->codecpar, video_);
    if (rc < 0)
        return fail(error, "avcodec_parameters_from_context(H.264)", rc);
    // Only a request; the muxer may choose another when the header is written, which is why Drain
    // rescales each packet.
    videoStream_->time_base = video_->time_base;
    videoStream_->sample_aspect_ratio = video_->sample_aspect_ratio;
    picture_->format = video_->pix_fmt;
    picture_->width = settings.width;
    picture_->height = settings.height;
    // Allocates from the format and size just set, so those assignments must come first.
    rc = av_frame_get_buffer(picture_, 0);
    if (rc < 0)
        return fail(error, "av_frame_get_buffer(video)", rc);
    return true;
}

bool FfmpegFile::OpenAudio(const MuxerSettings& settings, std::string* error)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec)
        return fail(error, "no AAC encoder");
    audioStream_ = avformat_new_stream(format_, nullptr);
    audio_ = avcodec_alloc_context3(codec);
    sound_ = av_frame_alloc();
    if (!audioStream_ || !audio_ || !sound_)
        return fail(error, "audio stream: out of memory");
    // Planar floats: left and right lie in separate planes, which is why WriteAudio keeps two
    // pending buffers.
    audio_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    audio_->sample_rate = settings.audioRate;
    av_channel_layout_default(&audio_->ch_layout, 2);
    audio_->bit_rate = settings.audioBitRate;
    audio_->time_base = AVRational{1, settings.audioRate};
    if (format_->oformat->flags & AVFMT_GLOBALHEADER)
        audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rc = avcodec_open2(audio_, codec, nullptr);
    if (rc < 0)
        return fail(error, "avcodec_open2(AAC)", rc);
    rc = avcodec_parameters_from_context(audioStream_->codecpar, audio_);
    if (rc < 0)
        return fail(error, "avcodec_parameters_from_context(AAC)", rc);
    audioStream_->time_base = audio_->time_base;
    sound_->format = audio_->sample_fmt;
    sound_->sample_rate = audio_->sample_rate;
    // An encoder that accepts blocks of any length reports a frame size of 0; 1024 is used then.
    sound_->nb_samples = audio_->frame_size > 0 ? audio_->frame_size : 1024;
    rc = av_channel_layout_copy(&sound_->ch_layout, &audio_->ch_layout);
    if (rc >= 0)
        rc = av_frame_get_buffer(sound_, 0);
    if (rc < 0)
        return fail(error, "av_frame_get_buffer(audio)", rc);
    pendingLeft_.reserve(static_cast<size_t>(sound_->nb_samples) * 8);
    pendingRight_.reserve(static_cast<size_t>(sound_->nb_samples) * 8);
    return true;
}

// Finds a scaler for this exact pair of sizes or creates and keeps one, so equal placements and
// later pictures share it. The context stays owned by scalers_ until Close. A failed creation is
// not stored, so the next call tries again.
SwsContext* FfmpegFile::Scaler(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight)
{
    for (const CachedScaler& cached : scalers_)
        if (cached.srcWidth == srcWidth && cached.srcHeight == srcHeight && cached.dstWidth == dstWidth &&
            cached.dstHeight == dstHeight)
            return cached.context;
    SwsContext* context = sws_getContext(srcWidth, srcHeight, AV_PIX_FMT_RGBA, dstWidth, dstHeight,
                                         AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (context)
        scalers_.push_back({srcWidth, srcHeight, dstWidth, dstHeight, context});
    return context;
}

bool FfmpegFile::WriteVideo(const uint8_t* top, int32_t width, int32_t height, ptrdiff_t stride,
                             const PicturePlacement* placements, int32_t count, int64_t time, std::string* error)
{
    if (!format_ || !headerWritten_)
        return fail(error, "WriteVideo: not open");
    // The encoder may still hold a reference to the previous picture's buffer; this gives the
    // frame a buffer of its own before it is painted over.
    int rc = av_frame_make_writable(picture_);
    if (rc < 0)
        return fail(error, "av_frame_make_writable(video)", rc);
    // Black in the encoder's (limited) range.
    for (int32_t y = 0; y < picture_->height; ++y)
        std::memset(picture_->data[0] + y * picture_->linesize[0], 16, static_cast<size_t>(picture_->width));
    // 128 is the neutral value of both colour planes, which have half the rows and half the
    // columns.
    for (int32_t plane = 1; plane <= 2; ++plane)
        for (int32_t y = 0; y < picture_->height / 2; ++y)
            std::memset(picture_->data[plane] + y * picture_->linesize[plane], 128,
                        static_cast<size_t>(picture_->width / 2));

    // Placements are drawn in order, so a later one covers an earlier one where they overlap. With
    // a count of 0 the picture is encoded black.
    for (int32_t i = 0; i < count; ++i) {
        const PicturePlacement& p = placements[i];
        // Parts outside either picture are not drawn; corners are kept even for the
        // half-size colour planes.
        if (p.srcX < 0 || p.srcY < 0 || p.srcWidth <= 0 || p.srcHeight <= 0 || p.srcX + p.srcWidth > width ||
            p.srcY + p.srcHeight > height)
            continue;
        // Clearing the lowest bit rounds down to even: 5 becomes 4. As the picture's own size is
        // even, the widths and heights clipped below stay even too.
        const int32_t dx = p.dstX & ~1, dy = p.dstY & ~1;
        const int32_t dw = std::min(p.dstWidth & ~1, picture_->width - dx);
        const int32_t dh = std::min(p.dstHeight & ~1, picture_->height - dy);
        if (dx < 0 || dy < 0 || dw <= 0 || dh <= 0)
            continue;
        SwsContext* scaler = Scaler(p.srcWidth, p.srcHeight, dw, dh);
        if (!scaler)
            return fail(error, "sws_getContext");
        // Four bytes per RGBA pixel: with srcX 10, srcY 2 and a stride of 7680 the part starts 2 *
        // 7680 + 40 = 15400 bytes after `top`.
        const uint8_t* source[4] = {top + p.srcY * stride + p.srcX * 4, nullptr, nullptr, nullptr};
        const int sourceStride[4] = {static_cast<int>(stride), 0, 0, 0};
        // Rows padded to 64 bytes and 64 more, beyond anything the scaler writes.
        const int lumaStride = ((dw + 63) & ~63) + 64, chromaStride = ((dw / 2 + 63) & ~63) + 64;
        // For a width of 1000 the luma stride is 1024 + 64 = 1088 and the chroma stride 512 + 64 =
        // 576. Two spare rows follow each plane.
        const size_t lumaBytes = static_cast<size_t>(lumaStride) * static_cast<size_t>(dh + 2);
        const size_t chromaBytes = static_cast<size_t>(chromaStride) * static_cast<size_t>(dh / 2 + 2);
        // The buffer only grows and is reused between placements. The plane pointers are taken
        // after this, since a resize can move the data.
        if (scaled_.size() < lumaBytes + 2 * chromaBytes)
            scaled_.resize(lumaBytes + 2 * chromaBytes);
        uint8_t* planes[4] = {scaled_.data(), scaled_.data() + lumaBytes, scaled_.data() + lumaBytes + chromaBytes,
                              nullptr};
        const int scaledStride[4] = {lumaStride, chromaStride, chromaStride, 0};
        sws_scale(scaler, source, sourceStride, 0, p.srcHeight, planes, scaledStride);
        // Copies just the visible bytes of each row, so that nothing the scaler writes into the
        // padding reaches a neighbouring placement.
        for (int32_t y = 0; y < dh; ++y)
            std::memcpy(picture_->data[0] + (dy + y) * picture_->linesize[0] + dx,
                        planes[0] + static_cast<size_t>(y) * static_cast<size_t>(lumaStride), static_cast<size_t>(dw));
        for (int32_t plane = 1; plane <= 2; ++plane)
            for (int32_t y = 0; y < dh / 2; ++y)
                std::memcpy(picture_->data[plane] + (dy / 2 + y) * picture_->linesize[plane] + dx / 2,
                            planes[plane] + static_cast<size_t>(y) * static_cast<size_t>(chromaStride),
                            static_cast<size_t>(dw / 2));
    }

    // Pictures are stamped with the recorder's clock; the encoder needs rising stamps.
    int64_t pts = av_rescale_q(time, TimeBase100ns, video_->time_base);
    // Two pictures can round to the same tick, or the clock can step back: after stamp 7, a
    // picture that comes out at 7 or less gets 8.
    if (pts <= lastVideoPts_)
        pts = lastVideoPts_ + 1;
    lastVideoPts_ = pts;
    picture_->pts = pts;
    if (!Drain(video_, videoStream_, picture_, error))
        return false;
    ++videoFrames_;
    return true;
}

// Splits the interleaved samples by channel, encodes as many full blocks as there are and keeps
// the remainder for the next call. With blocks of 1024, 2500 pending frames give two blocks and
// leave 452.
bool FfmpegFile::WriteAudio(const int16_t* samples, int32_t frames, std::string* error)
{
    if (!format_ || !headerWritten_)
        return fail(error, "WriteAudio: not open");
    for (int32_t i = 0; i < frames; ++i) {
        // Scales to -1.0 up to just below 1.0: -32768 becomes exactly -1.0 and 16384 becomes 0.5.
        pendingLeft_.push_back(static_cast<float>(samples[2 * i]) / 32768.0f);
        pendingRight_.push_back(static_cast<float>(samples[2 * i + 1]) / 32768.0f);
    }
    const int32_t frameSize = sound_->nb_samples;
    size_t used = 0;
    bool ok = true;
    while (ok && pendingLeft_.size() - used >= static_cast<size_t>(frameSize)) {
        int rc = av_frame_make_writable(sound_);
        if (rc < 0)
            return fail(error, "av_frame_make_writable(audio)", rc);
        std::memcpy(sound_->data[0], pendingLeft_.data() + used, static_cast<size_t>(frameSize) * sizeof(float));
        std::memcpy(sound_->data[1], pendingRight_.data() + used, static_cast<size_t>(frameSize) * sizeof(float));
        used += static_cast<size_t>(frameSize);
        ok = EncodeAudioFrame(frameSize, error);
    }
    // Encoded samples are removed once after the loop, not per block, which would shift the
    // remainder each time.
    pendingLeft_.erase(pendingLeft_.begin(), pendingLeft_.begin() + static_cast<ptrdiff_t>(used));
    pendingRight_.erase(pendingRight_.begin(), pendingRight_.begin() + static_cast<ptrdiff_t>(used));
    return ok;
}

bool FfmpegFile::EncodeAudioFrame(int32_t frames, std::string* error)
{
    sound_->nb_samples = frames;
    // Stamps count samples, as the time base is one over the sample rate: blocks of 1024 get 0,
    // 1024, 2048. Sound therefore follows the number of samples delivered, not a clock.
    sound_->pts = audioPts_;
    audioPts_ += frames;
    return Drain(audio_, audioStream_, sound_, error);
}

// Hands one frame to the encoder and writes every packet that is ready; a null frame starts the
// flush. One frame may yield no packet or several, since the encoder can hold pictures back.
bool FfmpegFile::Drain(AVCodecContext* codec, AVStream* stream, const AVFrame* frame, std::string* error)
{
    int rc = avcodec_send_frame(codec, frame);
    // Flushing an encoder that is already flushed reports end of file, which is no failure here.
    if (rc < 0 && !(frame == nullptr && rc == AVERROR_EOF))
        return fail(error, "avcodec_send_frame", rc);
    while (true) {
        rc = avcodec_receive_packet(codec, packet_);
        // EAGAIN means the encoder wants more input, EOF that the flush is complete. Emptying it
        // down to this point leaves it ready for the next frame.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return true;
        if (rc < 0)
            return fail(error, "avcodec_receive_packet", rc);
        // A picture lasts one frame (the video's time base). Left at 0, the file's last
        // picture would last nothing: it is not shown, and a one-picture film is empty.
        if (codec == video_ && packet_->duration == 0)
            packet_->duration = 1;
        // Converts stamps and duration from the encoder's ticks to those the muxer chose for the
        // stream; without it the file would play at the wrong speed.
        av_packet_rescale_ts(packet_, codec->time_base, stream->time_base);
        packet_->stream_index = stream->index;
        rc = av_interleaved_write_frame(format_, packet_);
        av_packet_unref(packet_);
        if (rc < 0)
            return fail(error, "av_interleaved_write_frame", rc);
    }
}

bool FfmpegFile::Finish(std::string* error)
{
    if (!format_)
        return fail(error, "Finish: not open");
    bool ok = headerWritten_;
    if (ok && !pendingLeft_.empty()) {
        // The last, short block of sound.
        const int32_t rest = static_cast<int32_t>(pendingLeft_.size());
        const int32_t frameSize = sound_->nb_samples;
        if (av_frame_make_writable(sound_) >= 0) {
            // Silence goes in first and the samples over its start: with 452 samples left in a
            // block of 1024, the last 572 stay zero.
            std::memset(sound_->data[0], 0, static_cast<size_t>(frameSize) * sizeof(float));
            std::memset(sound_->data[1], 0, static_cast<size_t>(frameSize) * sizeof(float));
            std::memcpy(sound_->data[0], pendingLeft_.data(), static_cast<size_t>(rest) * sizeof(float));
            std::memcpy(sound_->data[1], pendingRight_.data(), static_cast<size_t>(rest) * sizeof(float));
            // A full frame padded with silence: every encoder takes it.
            ok = EncodeAudioFrame(frameSize, error);
        }
        pendingLeft_.clear();
        pendingRight_.clear();
    }
    // A null frame makes each encoder give out what it still holds. This has to happen before the
    // trailer, after which no packet can be added.
    ok = ok && Drain(video_, videoStream_, nullptr, error) && Drain(audio_, audioStream_, nullptr, error);
    if (ok) {
        const int rc = av_write_trailer(format_);
        if (rc < 0)
            ok = fail(error, "av_write_trailer", rc);
    }
    if (ok) {
        // Closed here and not left to Close, which ignores the result: buffered bytes may fail to
        // reach the disk only now. The call also clears pb, so Close does not close it again.
        const int rc = avio_closep(&format_->pb);
        if (rc < 0)
            ok = fail(error, "avio_closep", rc);
    }
    if (!ok) {
        Abort();
        return false;
    }
    Close();
    return true;
}

void FfmpegFile::Abort()
{
    // Read before Close, which clears the flag. path_ survives Close and is still valid for the
    // removal.
    const bool hadFile = fileCreated_;
    Close();
    if (hadFile && !path_.empty())
        std::remove(path_.c_str());
}

// Releases everything and returns to the state before Open, leaving the file on disk. It can be
// called repeatedly or after a partly failed Open, because the free functions accept null and
// reset the pointers they are given.
void FfmpegFile::Close()
{
    // avformat_free_context does not close the output, so this must come first.
    if (format_ && format_->pb)
        avio_closep(&format_->pb);
    avformat_free_context(format_);
    format_ = nullptr;
    avcodec_free_context(&video_);
    avcodec_free_context(&audio_);
    av_frame_free(&picture_);
    av_frame_free(&sound_);
    av_packet_free(&packet_);
    for (CachedScaler& cached : scalers_)
        sws_freeContext(cached.context);
    scalers_.clear();
    // Already freed with format_; only the pointers are cleared.
    videoStream_ = audioStream_ = nullptr;
    headerWritten_ = false;
    fileCreated_ = false;
    pendingLeft_.clear();
    pendingRight_.clear();
    audioPts_ = 0;
    // One below zero, so that the first picture of the next recording may have stamp 0.
    lastVideoPts_ = -1;
}

}  // namespace zarn::platform

// The module's entry: FfmpegMuxer finds it by name after loading the module.
extern "C" __attribute__((visibility("default"))) zarn::platform::MuxerBackend* zarnCreateMuxerBackend()
{
    // The caller takes ownership. When memory runs out it gets null, not an exception.
    return new (std::nothrow) zarn::platform::FfmpegFile();
}
