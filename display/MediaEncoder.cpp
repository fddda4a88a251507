/*
 * Records pictures and sound into a film file on a thread of its own. Producers take a free
 * picture buffer or sound slot, fill it and queue it; the encoder thread writes it through the
 * muxer and gives it back. When none is free the producer does not wait: the frame is dropped, and
 * lost sound is counted so that silence can take its place. Start returns once the thread has
 * opened its file or failed, and Stop lets it write what is queued before the buffers go. Separate
 * locks guard control, setup, pictures, sound and the wake-up flags, and encoding_ decides whether
 * producers are admitted.
 */
#include "display/MediaEncoder.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "display/DisplayCallbacks.h"
#include "core/Log.h"
#include "core/String.h"
#include "platform/ThreadPriority.h"

namespace {

// Failure codes the recorder callback hears.
constexpr int32_t FailSetup = static_cast<int32_t>(0x80004005);  // E_FAIL
constexpr int32_t FailFinish = static_cast<int32_t>(0x8007001D);  // write fault
// The largest block the audio player hands over: 100 ms of stereo at 22050 Hz.
constexpr uint32_t CaptureBlockBytes = 8820;
constexpr int32_t EncoderNiceness = 5;

}  // namespace

// ---------------------------------------------------------------- buffers

EncoderAudioBuffer::EncoderAudioBuffer() : samples_(CaptureBlockBytes / 2) {}

// Accepts whole stereo frames only, four bytes each, and returns -1 with the old contents kept for
// any other size. Null samples store silence. The storage grows but does not shrink, so byteCount_
// and not the vector's size tells how much is valid.
int32_t EncoderAudioBuffer::SetSamples(const int16_t* samples, uint32_t byteCount)
{
    if (byteCount % 4 != 0)
        return -1;
    if (samples_.size() * 2 < byteCount)
        samples_.resize(byteCount / 2);
    if (samples)
        std::memcpy(samples_.data(), samples, byteCount);
    else
        std::memset(samples_.data(), 0, byteCount);
    byteCount_ = byteCount;
    return 0;
}

EncoderVideoBuffer::EncoderVideoBuffer(int32_t index, int32_t width, int32_t height, bool stereo) : index_(index)
{
    SetBuffer(width, height, stereo);
}

// A negative size counts as 0 and gives an empty picture. The pixels, four bytes each, start as
// zeros.
void EncoderVideoBuffer::SetBuffer(int32_t width, int32_t height, bool stereo)
{
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    stereo_ = stereo;
    pixels_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4, 0);
}

// Trades the storage without copying pixels. The index and the key state stay with each buffer, so
// a swap does not change whose turn it is.
void EncoderVideoBuffer::SwapPicture(EncoderVideoBuffer& other)
{
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
    std::swap(stereo_, other.stereo_);
    pixels_.swap(other.pixels_);
}

// Succeeds only when nobody holds the buffer and its last release left this key. HandOffFrame asks
// for 0 and leaves 1, EncodeVideoBuffer asks for 1 and leaves 0, so filling and writing take
// turns. A time-out changes nothing, and the caller must then not release.
bool EncoderVideoBuffer::AcquireSync(uint32_t key, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(lock_);
    if (!released_.wait_for(lock, timeout, [&] { return !held_ && key_ == key; }))
        return false;
    held_ = true;
    return true;
}

// The key names who may go next. Every waiter is woken, since a single wake-up could reach one
// that waits for the other key.
void EncoderVideoBuffer::ReleaseSync(uint32_t key)
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        held_ = false;
        key_ = key;
    }
    released_.notify_all();
}

// ---------------------------------------------------------------- life

MediaEncoder::MediaEncoder(IRecorderCallback* callback)
    : callback_(callback), slots_(AudioSlotCount), silence_(CaptureBlockBytes / 2, 0)
{
    upsampled_.reserve(CaptureBlockBytes);
}

// A std::thread that is still joinable when destroyed ends the program, so the encoder has to be
// joined here.
MediaEncoder::~MediaEncoder()
{
    Stop();
}

MediaEncoder::Format MediaEncoder::GetFormat()
{
    std::lock_guard<std::mutex> lock(controlLock_);
    return format_;
}

// The name changes only after a finished film has been renamed, so a failed recording leaves the
// previous film's name in place.
std::string MediaEncoder::GetLastFile()
{
    std::lock_guard<std::mutex> lock(setupLock_);
    return lastFile_;
}

// Blocks until the encoder thread has opened its file or given up, so true means that hand-offs
// were admitted by the time setup finished.
bool MediaEncoder::Start(bool stereo, int32_t width, int32_t height, int32_t fps, int32_t divisor,
                         const std::string& folder, const std::string& name, double maximumSeconds,
                         int32_t targetWidth, int32_t targetHeight, double quality)
{
    std::unique_lock<std::mutex> control(controlLock_);
    const int32_t sourceWidth = RoundWidth(width), sourceHeight = RoundHeight(height);
    // The sizes are compared after rounding. While a recording of the same source size and stereo
    // mode runs, the other arguments, such as the folder and the rate, have no effect.
    if (running_.load(std::memory_order_acquire)) {
        if (sourceWidth == format_.sourceWidth && sourceHeight == format_.sourceHeight && stereo == format_.stereo)
            return true;
    }
    // Stop takes controlLock_ itself, and the mutex is not recursive, so holding it across the
    // call would deadlock.
    control.unlock();
    // Needed also when the last recording ended by itself: its thread is still joinable, and
    // assigning a new thread over it would end the program.
    Stop();
    control.lock();

    Format format;
    format.sourceWidth = sourceWidth;
    format.sourceHeight = sourceHeight;
    format.targetWidth = RoundWidth(targetWidth);
    format.targetHeight = RoundHeight(targetHeight);
    format.fps = fps > 0 ? fps : 50;
    // An interval of 0 would divide by zero in the bit rate and the frame duration.
    format.divisor = std::max(1, divisor);
    format.stereo = stereo;
    format.bitRate = BitRate(format.targetWidth, format.targetHeight, format.fps, format.divisor, quality, stereo);
    format_ = format;
    folder_ = folder;
    name_ = name;
    maximumSeconds_ = maximumSeconds;
    // Reported before any buffer or thread exists, so there is nothing to undo.
    if (sourceWidth <= 0 || sourceHeight <= 0 || format.targetWidth <= 0 || format.targetHeight <= 0) {
        const std::string reason = FormatString("no picture to record (%d x %d into %d x %d)", sourceWidth,
                                                sourceHeight, format.targetWidth, format.targetHeight);
        LogFormat("Error", "MediaEncoder.Start: %s\n", reason.c_str());
        Report(true, FailSetup, reason);
        return false;
    }

    {
        std::lock_guard<std::mutex> lock(videoLock_);
        buffers_.clear();
        freeList_.clear();
        readyQueue_.clear();
        // The lists hold bare pointers. Each buffer is a separate allocation, so the growing
        // vector does not move the ones already listed.
        for (int32_t i = 0; i < BufferCount; ++i) {
            buffers_.push_back(std::make_unique<EncoderVideoBuffer>(i, sourceWidth, sourceHeight, stereo));
            freeList_.push_back(buffers_.back().get());
        }
        // Of the same size, so that trading pictures with it leaves every buffer's size.
        lastPicture_ = std::make_unique<EncoderVideoBuffer>(-1, sourceWidth, sourceHeight, stereo);
        // Keeps the first hand-off of this recording from repeating a picture that was never
        // filled.
        hasLastPicture_ = false;
    }
    {
        std::lock_guard<std::mutex> lock(workLock_);
        stopRequested_ = videoReady_ = audioReady_ = false;
    }
    {
        std::lock_guard<std::mutex> lock(setupLock_);
        // 0 is pending, 1 ready and -1 failed. It has to be reset before the thread starts, or the
        // wait below would take the previous recording's result.
        setupState_ = 0;
    }
    videoTime_.store(0, std::memory_order_release);
    audioTime_.store(0, std::memory_order_release);
    droppedFrames_ = encodedFrames_ = droppedAudio_ = handedPictures_ = 0;
    // Set before the thread exists, because the thread clears it when it ends; set afterwards, it
    // could overwrite that and report a dead encoder as running.
    running_.store(true, std::memory_order_release);
    thread_ = std::thread(&MediaEncoder::EncoderThread, this, FileName(folder, name, std::time(nullptr)));

    int32_t state = 0;
    {
        std::unique_lock<std::mutex> lock(setupLock_);
        // The condition is tested before sleeping, so a thread that finished its setup before this
        // line is not missed.
        setupDone_.wait(lock, [this] { return setupState_ != 0; });
        state = setupState_;
    }
    if (state < 0) {
        // The thread has reported the failure and ends.
        thread_.join();
        control.unlock();
        ClearQueues();
        return false;
    }
    // Released before the callback, so that a handler can call GetFormat or Stop without waiting
    // for this lock.
    control.unlock();
    if (callback_)
        callback_->OnRecordingStarted();
    return true;
}

// Does nothing when there is no thread to join, so repeated calls are harmless. It waits until the
// encoder has written what is queued and closed the file, and must therefore be called from
// another thread than the encoder's.
void MediaEncoder::Stop()
{
    std::lock_guard<std::mutex> control(controlLock_);
    if (!thread_.joinable())
        return;
    // Producers are turned away first; otherwise they could keep adding work while the encoder
    // drains its queues.
    encoding_.store(false, std::memory_order_release);
    {
        // Set under the lock that the encoder's wait uses, so the request cannot fall between its
        // test of the condition and its going to sleep.
        std::lock_guard<std::mutex> lock(workLock_);
        stopRequested_ = true;
    }
    work_.notify_all();
    thread_.join();
    ClearQueues();
}

// Runs after the encoder thread has been joined, so only producers can still be active.
void MediaEncoder::ClearQueues()
{
    {
        // After a hand-off in progress: the renderer never holds a buffer that goes.
        std::lock_guard<std::mutex> handoff(handoffLock_);
        // The lists are emptied before the buffers they point to are destroyed.
        std::lock_guard<std::mutex> lock(videoLock_);
        freeList_.clear();
        readyQueue_.clear();
        buffers_.clear();
    }
    std::lock_guard<std::mutex> lock(audioLock_);
    // A slot being filled stays with its producer; QueueAudioBuffer frees it.
    for (EncoderAudioBuffer& slot : slots_) {
        // The producer writes into a filling slot without holding audioLock_, so the slot must not
        // be offered to anyone else yet.
        if (slot.state != EncoderAudioBuffer::Filling)
            slot.state = EncoderAudioBuffer::Free;
        slot.lostBefore = 0;
    }
    // Both positions go back together: the encoder must meet the slots in the order in which
    // producers claimed them.
    nextSlot_ = encodeSlot_ = 0;
    lostBytes_ = 0;
}

// Calls at most one of the two handlers, on the thread that reports. The reason is passed on only
// with a failure.
void MediaEncoder::Report(bool failed, int32_t code, const std::string& reason)
{
    if (!callback_)
        return;
    if (failed)
        callback_->OnRecordingFailed(code, reason);
    else
        callback_->OnRecordingStopped(code);
}

// ---------------------------------------------------------------- producers

bool MediaEncoder::HandOffFrame(const std::function<bool(EncoderVideoBuffer&)>& copy, int32_t pictures)
{
    std::lock_guard<std::mutex> handoff(handoffLock_);
    // Tested with handoffLock_ held. Stop clears the flag before ClearQueues takes that lock, so a
    // hand-off either completes before the buffers go or is refused here.
    if (!encoding_.load(std::memory_order_acquire))
        return false;
    EncoderVideoBuffer* buffer = nullptr;
    {
        std::lock_guard<std::mutex> lock(videoLock_);
        // Once taken off, the buffer is in neither list and belongs to this call. The copy can
        // then run without videoLock_, and the encoder goes on with other buffers meanwhile.
        if (!freeList_.empty()) {
            buffer = freeList_.front();
            freeList_.pop_front();
        }
    }
    if (!buffer) {
        // The encoder holds all four: this frame is not recorded.
        droppedFrames_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // A buffer whose contents cannot be taken in time goes on with its old picture.
    if (buffer->AcquireSync(0, RenderKeyWait)) {
        copy(*buffer);
        buffer->SetPictures(pictures);
        buffer->ReleaseSync(1);
    }
    // A count of 0 or less stands for one picture, just as EncodeVideoBuffer writes the new
    // picture once whatever the count.
    handedPictures_.fetch_add(static_cast<uint64_t>(std::max(1, pictures)), std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(videoLock_);
        readyQueue_.push_back(buffer);
    }
    {
        // The flag is raised after the buffer is in the queue, so an encoder woken by it finds the
        // buffer there.
        std::lock_guard<std::mutex> lock(workLock_);
        videoReady_ = true;
    }
    work_.notify_one();
    return true;
}

// Claims the next slot of the ring, or returns null when not encoding or when the ring is full.
// Every claimed slot must go to QueueAudioBuffer, even if it holds silence: the encoder takes
// slots in order and would stop at one left in Filling.
EncoderAudioBuffer* MediaEncoder::GetFreeAudioBuffer()
{
    if (!encoding_.load(std::memory_order_acquire))
        return nullptr;
    std::lock_guard<std::mutex> lock(audioLock_);
    // The encoder frees the slots in the ring's order: when the next one is busy,
    // every one is.
    EncoderAudioBuffer& slot = slots_[static_cast<size_t>(nextSlot_)];
    if (slot.state != EncoderAudioBuffer::Free)
        return nullptr;
    nextSlot_ = (nextSlot_ + 1) % AudioSlotCount;
    slot.state = EncoderAudioBuffer::Filling;
    // Charges the sound lost since the last claim to this slot. After two dropped blocks of 8820
    // bytes it notes 17640, which is 200 ms, and the count starts again from 0.
    slot.lostBefore = lostBytes_;
    lostBytes_ = 0;
    return &slot;
}

// Notes the length of a block that found no slot. Clearing the lowest two bits keeps whole stereo
// frames: 8822 bytes count as 8820.
void MediaEncoder::DropAudioBlock(uint32_t byteCount)
{
    droppedAudio_.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(audioLock_);
    lostBytes_ += byteCount & ~3u;
}

// Ends the producer's claim on the slot; its samples must not be touched afterwards. Null is
// ignored, so the result of GetFreeAudioBuffer can be passed on unchecked.
void MediaEncoder::QueueAudioBuffer(EncoderAudioBuffer* slot)
{
    if (!slot)
        return;
    {
        std::lock_guard<std::mutex> lock(audioLock_);
        // A block filled while the recording ended belongs to no recording.
        slot->state = encoding_.load(std::memory_order_acquire) ? EncoderAudioBuffer::Queued
                                                                 : EncoderAudioBuffer::Free;
    }
    {
        std::lock_guard<std::mutex> lock(workLock_);
        audioReady_ = true;
    }
    work_.notify_one();
}

// The producer's complete path for one block. It does not wait for a slot to come free, so slow
// encoding costs sound blocks and does not hold up the caller.
void MediaEncoder::OnAudio(const int16_t* samples, uint32_t byteCount)
{
    if (!encoding_.load(std::memory_order_acquire))
        return;
    EncoderAudioBuffer* slot = GetFreeAudioBuffer();
    if (!slot) {
        DropAudioBlock(byteCount);
        return;
    }
    slot->SetSamples(samples, byteCount);
    QueueAudioBuffer(slot);
}

// Sets how many pieces, each a picture buffer or a sound block, the encoder may still take: 0
// holds it, a positive number is counted down and a negative one means no limit.
void MediaEncoder::LimitEncoder(int64_t pieces)
{
    {
        std::lock_guard<std::mutex> lock(workLock_);
        pieceLimit_ = pieces;
        // What waited for the limit is looked at again.
        videoReady_ = audioReady_ = true;
    }
    work_.notify_one();
}

// A stop overrides the limit; otherwise an encoder held at 0 would leave queued work behind when
// it ends.
bool MediaEncoder::MayTakePiece()
{
    std::lock_guard<std::mutex> lock(workLock_);
    return pieceLimit_ != 0 || stopRequested_;
}

// Only a positive limit counts down. A negative one stays unlimited, and a 0 passed over because
// of a stop does not turn into -1.
void MediaEncoder::PieceTaken()
{
    std::lock_guard<std::mutex> lock(workLock_);
    if (pieceLimit_ > 0)
        --pieceLimit_;
}

bool MediaEncoder::HasPendingWork()
{
    // An encoder that has ended writes nothing more.
    if (!IsRunning())
        return false;
    {
        // A buffer outside the free list is being filled, queued or written.
        std::lock_guard<std::mutex> lock(videoLock_);
        if (freeList_.size() != buffers_.size())
            return true;
    }
    std::lock_guard<std::mutex> lock(audioLock_);
    // soundInHand_ covers the moment when a slot is already free but its duration has not yet been
    // added to audioTime_. Without it, a caller could see no work pending and still read the old
    // time.
    return soundInHand_ || std::any_of(slots_.begin(), slots_.end(), [](const EncoderAudioBuffer& slot) {
               return slot.state == EncoderAudioBuffer::Queued || slot.state == EncoderAudioBuffer::Encoding;
           });
}

// ---------------------------------------------------------------- encoder thread

bool MediaEncoder::InitEncoder(const std::string& path, std::string* error)
{
    // The picture rate is passed as a fraction, so a divisor thins it out exactly: 50 with a
    // divisor of 2 means 25 pictures per second.
    zarn::platform::MuxerSettings settings;
    settings.width = format_.targetWidth;
    settings.height = format_.targetHeight;
    settings.rateNumerator = format_.fps;
    settings.rateDenominator = format_.divisor;
    settings.bitRate = format_.bitRate;
    settings.stereo = format_.stereo;
    settings.audioRate = AudioRate;
    return muxer_.Open(path, settings, error);
}

void MediaEncoder::EncoderThread(std::string finalPath)
{
    // Encoding must not slow the emulation down: this thread and the encoder's own
    // threads (started from here) yield when the processors are busy.
    zarn::platform::LowerThreadPriority(EncoderNiceness);
    // The film is written under a temporary name and gets its final one only after it has been
    // closed, so an unfinished file does not appear as a recording.
    const std::string partPath = finalPath + ".part";
    std::string error;
    if (!InitEncoder(partPath, &error)) {
        LogFormat("Error", "InitEncoder.MFCreateSinkWriterFromURL(): %s (%s)\n", error.c_str(), partPath.c_str());
        // Cleared before Start is woken, so that IsRunning already answers false when Start
        // returns its failure.
        running_.store(false, std::memory_order_release);
        Report(true, FailSetup, partPath + " cannot be written: " + error);
        {
            std::lock_guard<std::mutex> lock(setupLock_);
            setupState_ = -1;
        }
        setupDone_.notify_all();
        return;
    }
    LogFormat("Video", "Recording %d x %d at %d/%d frames per second, %d bits per second into %s\n",
              format_.targetWidth, format_.targetHeight, format_.fps, format_.divisor, format_.bitRate,
              finalPath.c_str());
    // Set before Start is woken: a producer that begins as soon as Start returns is then admitted.
    encoding_.store(true, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(setupLock_);
        setupState_ = 1;
    }
    setupDone_.notify_all();

    bool limitReached = false;
    for (bool stopping = false; !limitReached && !stopping;) {
        {
            std::unique_lock<std::mutex> lock(workLock_);
            // With a limit of 0 the ready flags stay raised while the thread sleeps; LimitEncoder
            // or a stop wakes it.
            work_.wait(lock, [this] { return stopRequested_ || (pieceLimit_ != 0 && (videoReady_ || audioReady_)); });
            stopping = stopRequested_;
            // Lowered before the queues are examined. Work that arrives during EncodeQueued raises
            // them again, and the next wait returns at once; lowering them afterwards could lose
            // that signal.
            videoReady_ = audioReady_ = false;
        }
        // At a stop, what was handed over before it still goes into the film.
        limitReached = EncodeQueued();
    }
    // Sound lost after the last block that found a slot still takes its place.
    uint32_t lostAtEnd = 0;
    {
        std::lock_guard<std::mutex> lock(audioLock_);
        std::swap(lostAtEnd, lostBytes_);
    }
    if (!limitReached)
        audioTime_.fetch_add(WriteSound(nullptr, lostAtEnd), std::memory_order_acq_rel);

    // Needed when the maximum length ended the recording, since Stop has not been called then:
    // producers must be turned away before the muxer closes.
    encoding_.store(false, std::memory_order_release);
    std::string failure;
    std::error_code ec;
    if (!muxer_.Finish(&error)) {
        LogFormat("Error", "MediaEncoder.Finalize(): %s\n", error.c_str());
        failure = "the file could not be finished: " + error;
    } else if (audioTime_.load(std::memory_order_acquire) == 0) {
        // The pictures follow the sound: without any, the file holds at most one
        // picture and no sound, which is no film.
        std::filesystem::remove(partPath, ec);
        failure = "no sound reached the recording, so no picture could follow the first";
    } else {
        std::filesystem::rename(partPath, finalPath, ec);
        if (ec) {
            LogFormat("Error", "MediaEncoder.Finalize(): %s cannot be renamed: %s\n", partPath.c_str(),
                      ec.message().c_str());
            failure = partPath + " cannot be renamed: " + ec.message();
            std::filesystem::remove(partPath, ec);
        } else {
            std::lock_guard<std::mutex> lock(setupLock_);
            lastFile_ = finalPath;
        }
    }
    const std::string counts = FormatString("%llu frames encoded, %llu dropped, %llu sound blocks dropped",
                                            static_cast<unsigned long long>(encodedFrames_.load()),
                                            static_cast<unsigned long long>(droppedFrames_.load()),
                                            static_cast<unsigned long long>(droppedAudio_.load()));
    if (failure.empty())
        LogFormat("Video", "Recording ended: %s\n", counts.c_str());
    else
        LogFormat("Video", "Recording failed: %s (%s)\n", failure.c_str(), counts.c_str());
    // Cleared before the report, so a handler already sees the recording as ended. The thread
    // itself remains joinable until Stop or the next Start collects it.
    running_.store(false, std::memory_order_release);
    Report(!failure.empty(), failure.empty() ? 0 : FailFinish, failure);
}

// Takes at most one picture buffer and one sound block per round, so neither queue starves the
// other, and goes on until a round finds nothing. True means that the maximum length has been
// reached; an exhausted piece limit returns false like an empty queue.
bool MediaEncoder::EncodeQueued()
{
    for (bool busy = true; busy;) {
        busy = false;
        if (!MayTakePiece())
            return false;
        EncoderVideoBuffer* buffer = nullptr;
        {
            std::lock_guard<std::mutex> lock(videoLock_);
            if (!readyQueue_.empty()) {
                buffer = readyQueue_.front();
                readyQueue_.pop_front();
            }
        }
        if (buffer) {
            busy = true;
            PieceTaken();
            EncodeVideoBuffer(*buffer);
            {
                // The buffer is offered again only after it has been written. HasPendingWork
                // relies on this, because it treats a buffer missing from the free list as work in
                // progress.
                std::lock_guard<std::mutex> lock(videoLock_);
                freeList_.push_back(buffer);
            }
            if (MaximumReached(maximumSeconds_, videoTime_.load(std::memory_order_relaxed)))
                return true;
        }
        if (!MayTakePiece())
            return false;
        // Only the oldest block: one still being filled holds back the ones after it.
        EncoderAudioBuffer* slot = nullptr;
        {
            std::lock_guard<std::mutex> lock(audioLock_);
            EncoderAudioBuffer& oldest = slots_[static_cast<size_t>(encodeSlot_)];
            if (oldest.state == EncoderAudioBuffer::Queued) {
                // The state and the position change under one lock, so the slot is taken once and
                // the next round looks at its successor.
                oldest.state = EncoderAudioBuffer::Encoding;
                encodeSlot_ = (encodeSlot_ + 1) % AudioSlotCount;
                slot = &oldest;
                soundInHand_ = true;
            }
        }
        if (slot) {
            busy = true;
            PieceTaken();
            const int64_t written = EncodeAudioBuffer(*slot);
            {
                std::lock_guard<std::mutex> lock(audioLock_);
                slot->state = EncoderAudioBuffer::Free;
            }
            // Only now: a producer that sees the sound's time move finds its slot free.
            audioTime_.fetch_add(written, std::memory_order_acq_rel);
            std::lock_guard<std::mutex> lock(audioLock_);
            soundInHand_ = false;
        }
    }
    return false;
}

void MediaEncoder::EncodeVideoBuffer(EncoderVideoBuffer& buffer)
{
    if (!buffer.AcquireSync(1, EncodeKeyWait)) {
        LogText("Error", "EncodeVideoBuffer.AquireRenderResources() -> 0x80004005: time-out\n");
        return;
    }
    // A hand-off stands for every picture due since the last one, so that the film
    // keeps the machine's time also when the window shows few of its frames: those it
    // did not show anew hold the picture it showed before.
    const int32_t pictures = buffer.Pictures();
    // Writes all but the last picture of the hand-off. A count of 3 gives the previous picture
    // twice and then the new one; the length is tested before each, so a large count cannot run
    // past the maximum.
    for (int32_t i = 1; i < pictures; ++i) {
        if (MaximumReached(maximumSeconds_, videoTime_.load(std::memory_order_relaxed)))
            break;
        // The first hand-off of a recording has no predecessor and repeats its own picture
        // instead.
        WritePicture(hasLastPicture_ ? *lastPicture_ : buffer);
    }
    if (!MaximumReached(maximumSeconds_, videoTime_.load(std::memory_order_relaxed)))
        WritePicture(buffer);
    // Kept for the pictures that repeat it; the buffer goes on with the older storage.
    lastPicture_->SwapPicture(buffer);
    hasLastPicture_ = true;
    // Key 0 gives the buffer back to the renderer's side. The swap must come first, while this
    // thread still holds the buffer.
    buffer.ReleaseSync(0);
}

// Stamps the picture with the current videoTime_ and then advances it by one frame. encodedFrames_
// counts only the pictures that the muxer accepted.
void MediaEncoder::WritePicture(const EncoderVideoBuffer& picture)
{
    if (picture.Width() != layoutWidth_ || picture.Height() != layoutHeight_ || picture.IsStereo() != layoutStereo_ ||
        layout_.empty()) {
        layout_ = Layout(picture.Width(), picture.Height(), format_.targetWidth, format_.targetHeight,
                         picture.IsStereo());
        layoutWidth_ = picture.Width();
        layoutHeight_ = picture.Height();
        layoutStereo_ = picture.IsStereo();
    }
    std::string error;
    bool written = false;
    if (picture.Width() > 0 && picture.Height() > 0) {
        // Rows are stored bottom-up: the picture's top is the last row.
        const ptrdiff_t pitch = static_cast<ptrdiff_t>(picture.Width()) * 4;
        // At 384 x 272 the pitch is 1536 bytes and the top row starts at 271 * 1536 = 416256; the
        // negative pitch then leads from there back to the start of the storage.
        const uint8_t* top = picture.Pixels() + (picture.Height() - 1) * pitch;
        written = muxer_.WriteVideo(top, picture.Width(), picture.Height(), -pitch, layout_.data(),
                                    static_cast<int32_t>(layout_.size()), videoTime_.load(), &error);
    } else {
        error = "empty picture";
    }
    if (written)
        encodedFrames_.fetch_add(1, std::memory_order_relaxed);
    else
        LogFormat("Error", "EncodeVideoBuffer.WriteSample() -> 0x80004005: %s\n", error.c_str());
    // The picture's time goes on also when it could not be written.
    videoTime_.fetch_add(FrameDuration(format_.fps, format_.divisor), std::memory_order_acq_rel);
}

int64_t MediaEncoder::EncodeAudioBuffer(EncoderAudioBuffer& slot)
{
    return WriteSound(nullptr, slot.lostBefore) + WriteSound(slot.Samples(), slot.ByteCount());
}

// Writes a block, or silence of that length when samples is null, and returns the duration that
// reached the muxer. A length of 0 writes nothing and returns 0.
int64_t MediaEncoder::WriteSound(const int16_t* samples, uint32_t byteCount)
{
    int64_t written = 0;
    // Silence goes in pieces of one capture block.
    const uint32_t piece = samples ? byteCount : static_cast<uint32_t>(silence_.size() * 2);
    for (uint32_t done = 0; done < byteCount;) {
        // For 20000 bytes of silence the pieces are 8820, 8820 and 2360; real samples go in a
        // single piece.
        const uint32_t bytes = std::min(piece, byteCount - done);
        const uint32_t frames = bytes / 4;
        // Each input frame becomes two stereo frames, that is four samples: 8820 bytes are 2205
        // frames and give 8820 samples, or 4410 frames for the muxer.
        upsampled_.resize(static_cast<size_t>(frames) * 4);
        Upsample(samples ? samples + done / 2 : silence_.data(), frames, upsampled_.data(), previous_);
        done += bytes;
        std::string error;
        if (!muxer_.WriteAudio(upsampled_.data(), static_cast<int32_t>(frames * 2), &error)) {
            LogFormat("Error", "EncodeAudioBuffer.WriteSample() -> 0x80004005: %s\n", error.c_str());
            // The rest of the block is given up, and the result covers only the pieces written
            // before the failure, so the sound's time does not run ahead of the file.
            break;
        }
        written += BlockDuration(bytes);
    }
    return written;
}
