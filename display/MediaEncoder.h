// MediaEncoder: records what the desktop window shows, with the emulator's sound, into
// an MP4 file (H.264 and AAC) on a thread of its own.
//
// Pictures: four video buffers travel between the renderer and the encoder thread.
// A buffer is in the free list, held by the renderer while it copies the back buffer
// in, in the ready queue, or held by the encoder while it scales and encodes it. The
// copy and the encoding hand the buffer's contents over with a two-key ownership
// (key 0: the renderer may write, key 1: the encoder may read), each side waiting a
// bounded time for its key. The renderer never waits for a free buffer: when the
// encoder is busy with all four, the frame is dropped and counted.
//
// Sound: the audio player hands 22050 Hz stereo blocks to OnAudio (emulation thread),
// which copies them into the next slot of a ring (free, filling, queued, being
// encoded); the encoder takes them in the ring's order, so that they reach the film
// in the order they were made, doubles the rate by midpoints and writes 44100 Hz. The
// ring holds ten seconds of the player's blocks, room for an encoder that has fallen
// behind on a busy machine; a block that finds the ring full is dropped and counted,
// and goes into the film as silence of its length in its place, so that the sound
// keeps the machine's time. At a stop, what was handed over before it is still
// written. The picture follows
// the sound clock: the renderer hands over a frame only while the written video time
// is not ahead of the written audio time. A hand-off stands for every picture due
// since the one before (one per interval of emulated frames, shown by the window or
// not); all but its last repeat the picture before, so that the film keeps the
// machine's time however few frames the window shows.
//
// Files: the recording is written under "<name>.part" in the target folder and renamed
// to "<folder>/<name>-yyyyMMdd-HHmmss.mp4" only when it was finished completely; a
// failed recording leaves no file. One that no sound ever reached (at most one
// picture, no sound) is no film and ends as a failure too.
//
// Files: MediaEncoder.cpp (buffers, start and stop, the thread), MediaEncoder_Rules.cpp
// (bit rate, durations, rounding, layout, up-sampling, file name).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostio/IAudioCapture.h"
#include "platform/FfmpegMuxer.h"

class IRecorderCallback;

// One captured block of sound.
class EncoderAudioBuffer {
public:
    enum State : int32_t { Free = 0, Filling = 1, Queued = 2, Encoding = 3 };

    EncoderAudioBuffer();
    // Copies the block; no allocation up to one capture block of the audio player.
    // 0, or a negative code when the byte count is not whole stereo frames.
    int32_t SetSamples(const int16_t* samples, uint32_t byteCount);
    const int16_t* Samples() const { return samples_.data(); }
    uint32_t ByteCount() const { return byteCount_; }
    void Clear() { byteCount_ = 0; }

    State state = Free;  // under the encoder's audio lock
    // Bytes of sound lost just before this block (the ring was full): written as
    // silence ahead of it. Under the encoder's audio lock.
    uint32_t lostBefore = 0;

private:
    std::vector<int16_t> samples_;
    uint32_t byteCount_ = 0;
};

// One picture on its way to the encoder: RGBA rows, bottom row first, as the back
// buffer is read.
class EncoderVideoBuffer {
public:
    EncoderVideoBuffer(int32_t index, int32_t width, int32_t height, bool stereo);
    // New size (only by the side that holds the buffer).
    void SetBuffer(int32_t width, int32_t height, bool stereo);
    // The two-key hand-over of the contents: wait until the buffer was released with
    // `key` and nobody holds it. False after the time-out.
    bool AcquireSync(uint32_t key, std::chrono::milliseconds timeout);
    void ReleaseSync(uint32_t key);

    uint8_t* Pixels() { return pixels_.data(); }
    const uint8_t* Pixels() const { return pixels_.data(); }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    bool IsStereo() const { return stereo_; }
    int32_t Index() const { return index_; }
    // How many pictures of the film this hand-off stands for: the ones before the last
    // repeat the picture handed over before it (the window showed nothing newer then).
    void SetPictures(int32_t pictures) { pictures_ = std::max(1, pictures); }
    int32_t Pictures() const { return pictures_; }
    // Trades contents (picture, size, stereo flag) with `other`, without a copy.
    void SwapPicture(EncoderVideoBuffer& other);

private:
    const int32_t index_;
    int32_t width_ = 0, height_ = 0;
    bool stereo_ = false;
    int32_t pictures_ = 1;
    std::vector<uint8_t> pixels_;
    std::mutex lock_;
    std::condition_variable released_;
    bool held_ = false;
    uint32_t key_ = 0;
};

// How many pictures a recording takes: one for every `divisor` emulated frames,
// counted whether the window showed them or not.
class FramePacer {
public:
    void Reset(double rate, int32_t divisor);
    // The pictures due after `frames` more emulated frames.
    int64_t Take(uint64_t frames);
    double GetRate() const { return rate_; }
    int32_t GetDivisor() const { return divisor_; }

private:
    uint64_t frames_ = 0;
    int32_t divisor_ = 5;
    double rate_ = 50.0;
};

class MediaEncoder final : public IAudioCapture {
public:
    static constexpr int32_t BufferCount = 4;
    // Ten seconds of the audio player's 100 ms blocks (under a megabyte).
    static constexpr int32_t AudioSlotCount = 100;
    static constexpr std::chrono::milliseconds RenderKeyWait{10000};
    static constexpr std::chrono::milliseconds EncodeKeyWait{50};
    static constexpr int32_t AudioRate = 44100;
    static constexpr int32_t CaptureRate = 22050;
    static constexpr int64_t TimeUnits = zarn::platform::FfmpegMuxer::TimeUnits;  // 100 ns

    // What the file looks like; everything derives from Start's arguments.
    struct Format {
        int32_t sourceWidth = 0, sourceHeight = 0;  // rounded back buffer size
        int32_t targetWidth = 0, targetHeight = 0;  // rounded file frame size
        int32_t fps = 30, divisor = 1;
        int32_t bitRate = 2500000;
        bool stereo = false;
    };

    explicit MediaEncoder(IRecorderCallback* callback);
    ~MediaEncoder() override;
    MediaEncoder(const MediaEncoder&) = delete;
    MediaEncoder& operator=(const MediaEncoder&) = delete;

    // --- MediaEncoder_Rules.cpp: the arithmetic of a recording ---
    static int32_t RoundWidth(int32_t width) { return width & ~3; }
    static int32_t RoundHeight(int32_t height) { return height & ~1; }
    // Bits per second: target height x width x 10 / (divisor x 50 / fps) x quality,
    // x 1.5 for stereo, truncated.
    static int32_t BitRate(int32_t targetWidth, int32_t targetHeight, int32_t fps, int32_t divisor, double quality,
                           bool stereo);
    // 100 ns units per frame: divisor x 10,000,000 / fps.
    static int64_t FrameDuration(int32_t fps, int32_t divisor);
    // 100 ns units of a captured block of `byteCount` bytes at 22050 Hz.
    static int64_t BlockDuration(uint32_t byteCount);
    // Whether a recording ends after a frame that brought the video time to `videoTime`:
    // a maximum of at least 1 second is passed once the whole seconds exceed it.
    static bool MaximumReached(double maximumSeconds, int64_t videoTime);
    // Doubles the rate: each input frame (L, R) gives the midpoint with the previous
    // frame (each half truncated toward zero) and then (L, R). `previous` (L, R)
    // carries over from block to block. `out` holds 4 values per input frame.
    static void Upsample(const int16_t* in, uint32_t frames, int16_t* out, int16_t previous[2]);
    // Where the picture goes in the file's frame: as large as it fits, centred, with
    // the source's proportions (black bars beside or above and below it); stereo puts
    // the left half of the source into the left half of the frame and the right into
    // the right, each fitted into its half the same way.
    static std::vector<zarn::platform::PicturePlacement> Layout(int32_t sourceWidth, int32_t sourceHeight,
                                                                int32_t targetWidth, int32_t targetHeight,
                                                                bool stereo);
    // "<folder>/<name>-yyyyMMdd-HHmmss.mp4" for the local time `when`.
    static std::string FileName(const std::string& folder, const std::string& name, std::time_t when);

    // --- control (window or console thread) ---
    // Starts a recording; true when it is running (also when one with the same rounded
    // size and stereo flag was already running). A recording with another size is
    // stopped first. False when the file or the encoders cannot be set up: then the
    // recorder callback hears of the failure and no file is left.
    bool Start(bool stereo, int32_t width, int32_t height, int32_t fps, int32_t divisor, const std::string& folder,
               const std::string& name, double maximumSeconds, int32_t targetWidth, int32_t targetHeight,
               double quality);
    void Stop();
    // The encoder thread runs (from a successful Start until the recording ends).
    bool IsRunning() const { return running_.load(std::memory_order_acquire); }
    // Producers may hand over pictures and sound.
    bool IsEncoding() const { return encoding_.load(std::memory_order_acquire); }
    Format GetFormat();
    // The file the last recording was written to (empty when none was finished).
    std::string GetLastFile();

    // --- renderer side (window thread) ---
    int64_t GetVideoTime() const { return videoTime_.load(std::memory_order_acquire); }
    int64_t GetAudioTime() const { return audioTime_.load(std::memory_order_acquire); }
    // Hands the next picture over: takes the first free buffer, lets `copy` fill it
    // (it may resize the buffer) and queues it for the encoder. It stands for
    // `pictures` pictures of the film, all but the last the previous picture again.
    // False when no recording takes pictures, or when the encoder holds all four
    // buffers: then the frame is dropped and counted, without waiting.
    bool HandOffFrame(const std::function<bool(EncoderVideoBuffer&)>& copy, int32_t pictures = 1);
    uint64_t GetDroppedFrames() const { return droppedFrames_.load(std::memory_order_relaxed); }
    uint64_t GetEncodedFrames() const { return encodedFrames_.load(std::memory_order_relaxed); }
    // Pictures handed over so far (a hand-off may stand for several).
    uint64_t GetHandedPictures() const { return handedPictures_.load(std::memory_order_relaxed); }

    // --- sound side (emulation thread) ---
    // The ring's next slot marked filling, or null when not encoding or the ring is
    // full (every slot waits for the encoder).
    EncoderAudioBuffer* GetFreeAudioBuffer();
    void QueueAudioBuffer(EncoderAudioBuffer* slot);
    // A block that found no slot: counted, and written as silence of its length
    // before the next block that finds one (or at the end).
    void DropAudioBlock(uint32_t byteCount);
    // The audio player's capture sink: the block goes into the ring's next slot, or is
    // dropped.
    void OnAudio(const int16_t* samples, uint32_t byteCount) override;
    uint64_t GetDroppedAudioBlocks() const { return droppedAudio_.load(std::memory_order_relaxed); }

    // --- for tests ---
    // The encoder thread takes at most `pieces` more pictures or blocks of sound and
    // then waits, as an encoder that has fallen behind on a busy machine; a negative
    // count lifts the limit. A stop still writes what was handed over.
    void LimitEncoder(int64_t pieces);
    // Pictures or sound handed over that the encoder has not finished writing: a test
    // that waits for this to turn false waits for what was handed over, however many
    // pictures or how much sound the film then holds. False once the thread has ended.
    bool HasPendingWork();

private:
    void EncoderThread(std::string finalPath);
    bool InitEncoder(const std::string& path, std::string* error);
    void EncodeVideoBuffer(EncoderVideoBuffer& buffer);
    void WritePicture(const EncoderVideoBuffer& picture);
    // Everything queued, a picture and a block in turn; true when the maximum is reached.
    bool EncodeQueued();
    // Whether the limit of LimitEncoder lets the thread take one more piece, and that
    // piece taken.
    bool MayTakePiece();
    void PieceTaken();
    // Both write the sound and return its length; the caller moves the audio time on.
    int64_t EncodeAudioBuffer(EncoderAudioBuffer& slot);
    // `byteCount` bytes of 22050 Hz stereo (null: silence), written at 44100 Hz.
    int64_t WriteSound(const int16_t* samples, uint32_t byteCount);
    void ClearQueues();
    void Report(bool failed, int32_t code, const std::string& reason = {});

    IRecorderCallback* callback_;

    // Start and Stop, one at a time.
    std::mutex controlLock_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> encoding_{false};

    // The set-up result the thread hands back to Start.
    std::mutex setupLock_;
    std::condition_variable setupDone_;
    int32_t setupState_ = 0;  // 0 pending, 1 running, -1 failed

    // Video buffers: the lists under the video lock; the thread wakes on `work_`. The
    // hand-off lock spans a renderer's whole hand-off, so that buffers only go away
    // between two hand-offs.
    std::mutex handoffLock_;
    std::mutex videoLock_;
    std::vector<std::unique_ptr<EncoderVideoBuffer>> buffers_;
    std::deque<EncoderVideoBuffer*> freeList_;
    std::deque<EncoderVideoBuffer*> readyQueue_;

    // Audio slots: a ring, filled at `nextSlot_` and encoded from `encodeSlot_`; the
    // states, both indexes and the bytes lost since the last slot handed out are under
    // the audio lock.
    std::mutex audioLock_;
    std::vector<EncoderAudioBuffer> slots_;
    int32_t nextSlot_ = 0;
    int32_t encodeSlot_ = 0;
    uint32_t lostBytes_ = 0;
    bool soundInHand_ = false;  // a block taken whose length the audio time lacks yet

    // The thread sleeps on the work lock until there is work or a stop.
    std::mutex workLock_;
    std::condition_variable work_;
    bool stopRequested_ = false;
    int64_t pieceLimit_ = -1;  // LimitEncoder's; negative: none
    bool audioReady_ = false;
    bool videoReady_ = false;

    Format format_;
    std::string folder_, name_;
    double maximumSeconds_ = 60.0;
    std::string lastFile_;

    std::atomic<int64_t> videoTime_{0}, audioTime_{0};
    std::atomic<uint64_t> droppedFrames_{0}, encodedFrames_{0}, droppedAudio_{0}, handedPictures_{0};
    // The previous input frame of the up-sampling, kept from recording to recording.
    int16_t previous_[2] = {0, 0};
    std::vector<int16_t> upsampled_;
    const std::vector<int16_t> silence_;
    // The encoder thread's copy of the last picture it wrote, for the pictures that
    // repeat it; none yet at the start of a recording.
    std::unique_ptr<EncoderVideoBuffer> lastPicture_;
    bool hasLastPicture_ = false;
    std::vector<zarn::platform::PicturePlacement> layout_;
    int32_t layoutWidth_ = 0, layoutHeight_ = 0;
    bool layoutStereo_ = false;
    zarn::platform::FfmpegMuxer muxer_;
};
