/*
 * Gathers the SID's samples one by one in the stream voice's current buffer and hands full buffers
 * to the sound engine, feeding the same samples to a recording sink when one is set. Open builds
 * the voices and sets running_ last; before that, and again after Close, OnSample plays nothing
 * but still records. SetListener only notes a move, which ApplyListener later puts into effect.
 * Destruction detaches from the SID before closing, so that no sample arrives during teardown.
 */
#include "hostio/AudioPlayerDX.h"

#include "core/Log.h"
#include "hostio/AudioClips.h"
#include "machine/Computer.h"
#include "menu/DebugOutput.h"

namespace ZARNRuntime {

namespace {

constexpr const char* Module = "XAudio2";

}  // namespace

AudioPlayerDX::AudioPlayerDX(Computer* machine, std::unique_ptr<zarn::platform::IAudioEngine> engine,
                             XPlayer::Clock clock)
    : machine_(machine),
      player_(std::make_unique<XPlayer>(engine ? std::move(engine) : zarn::platform::CreateOpenAlEngine(), clock))
{
    // Samples may arrive as soon as this is registered; they are refused until Open sets running_.
    if (machine_)
        machine_->getSID()->setAudioSampleCallback(this);
}

AudioPlayerDX::~AudioPlayerDX()
{
    DetachFromSid();
    Close();
    player_.reset();
}

void AudioPlayerDX::DetachFromSid()
{
    if (machine_)
        machine_->getSID()->setAudioSampleCallback(nullptr);
}

bool AudioPlayerDX::Open()
{
    std::lock_guard<std::recursive_mutex> lock(sampleLock_);
    if (player_->Open() < 0)
        return false;
    for (int32_t v = 0; v < VoiceCount; ++v) {
        voices_[v] = std::make_shared<XPlayerSource>();
        const HRESULT hr =
            v == StreamVoice
                ? voices_[v]->Create(v, StreamBuffers, StreamBufferSamples, sampleRate_, player_->GetEngine())
                : voices_[v]->Create(v, EffectBuffers, EffectBufferSamples, EffectRate, player_->GetEngine());
        if (hr < 0)
            return false;
    }
    for (const auto& voice : voices_)
        player_->AddSource(voice);
    // The longer clip, key down, has 0.018 * 44100 = 793 whole samples and so fits a buffer of
    // 1000.
    voices_[ClickVoice]->LoadResource(KeyDownBuffer, KeyDownClipId);
    voices_[ClickVoice]->LoadResource(KeyUpBuffer, KeyUpClipId);
    if (voices_[StreamVoice]->Start() < 0)
        return false;
    player_->UpdateListener();
    player_->SetPendingListener(-listenerX_, listenerY_, listenerZ_, listenerYaw_);
    for (int32_t v = 0; v < VoiceCount; ++v)
        voices_[v]->SetTargetPosition(EmitterPositions[v].x, EmitterPositions[v].y, EmitterPositions[v].z);
    // What OnSample relies on is put in place before running_ lets samples through.
    stream_ = voices_[StreamVoice].get();
    played_ = dropped_ = overflows_ = 0;
    running_ = true;
    return true;
}

void AudioPlayerDX::Close()
{
    SetCapture(nullptr);
    std::lock_guard<std::recursive_mutex> lock(sampleLock_);
    // Close can run twice, as when the destructor follows an explicit call; only a running player
    // logs its totals.
    if (running_)
        LogFormat(Module, "Sound output closed: %llu samples played, %llu dropped in %llu overflows\n",
                  static_cast<unsigned long long>(played_), static_cast<unsigned long long>(dropped_),
                  static_cast<unsigned long long>(overflows_));
    running_ = false;
    stream_ = nullptr;
    for (auto& voice : voices_)
        voice.reset();
    if (player_)
        player_->Close();
}

void AudioPlayerDX::SetCapture(IAudioCapture* sink)
{
    // OnAudio is called under this same lock, so once SetCapture returns, this player no longer
    // uses the previous sink.
    std::lock_guard<std::mutex> lock(captureLock_);
    capture_ = sink;
    hasCapture_.store(sink != nullptr, std::memory_order_release);
}

bool AudioPlayerDX::OnSample(int16_t left, int16_t right)
{
    // A video recording takes the samples also while no device plays them (none could
    // be opened): they come at the emulation's own pace, which times the pictures.
    if (hasCapture_.load(std::memory_order_acquire))
        CaptureSample(left, right);
    if (!running_.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::recursive_mutex> lock(sampleLock_);
    // Close may have run between the first check and taking the lock, leaving stream_ null.
    if (!running_.load(std::memory_order_relaxed))
        return false;
    // The SID stream plays mono; the right sample only goes into recordings.
    XPlayerSource::Buffer& buffer = stream_->Current();
    buffer.data[buffer.fill++] = left;
    if (buffer.fill >= buffer.capacity)
        SubmitStreamBuffer();
    return true;
}

void AudioPlayerDX::CaptureSample(int16_t left, int16_t right)
{
    std::lock_guard<std::mutex> capture(captureLock_);
    // The sink may have been removed since OnSample's check without the lock.
    if (!capture_)
        return;
    captureBuffer_[captureIndex_++] = left;
    captureBuffer_[captureIndex_++] = right;
    if (captureIndex_ >= captureLength_) {
        // The sink runs on the thread delivering the sample, with the capture lock held. That lock
        // is not recursive, so the sink must not call SetCapture or GetCaptureIndex from here.
        capture_->OnAudio(captureBuffer_.data(), captureBytes_);
        captureIndex_ = 0;
    }
}

void AudioPlayerDX::SubmitStreamBuffer()
{
    XPlayerSource::Buffer& full = stream_->Current();
    // Marked as queued first, so that FirstFree cannot return the buffer just filled. The next
    // buffer is found before submitting, because giving away the last one would leave OnSample
    // nowhere to write.
    full.state.store(XPlayerSource::Queued, std::memory_order_relaxed);
    const int32_t next = stream_->FirstFree();
    if (next >= 0) {
        const HRESULT hr = stream_->Submit(full);
        if (hr < 0) {
            LogHResult(Module, hr, "SubmitSourceBuffer() failed");
            full.state.store(XPlayerSource::Free, std::memory_order_relaxed);
        } else {
            played_ += full.fill;
        }
        stream_->MakeCurrent(next);
        return;
    }
    // Every other buffer is still queued: the device is behind. Drop this one
    // rather than wait.
    ZARNMenu::DebugOutput("Overflow\n");
    dropped_ += full.fill;
    ++overflows_;
    full.fill = 0;
    full.state.store(XPlayerSource::Free, std::memory_order_relaxed);
    // At least the buffer just freed is available, so this search does not come back empty.
    stream_->MakeCurrent(stream_->FirstFree());
}

void AudioPlayerDX::SetListener(float x, float y, float z, float yaw)
{
    std::lock_guard<std::recursive_mutex> lock(sampleLock_);
    if (!voices_[StreamVoice])
        return;
    listenerX_ = x;
    listenerY_ = y;
    listenerZ_ = z;
    listenerYaw_ = yaw;
    // The scene's x runs the other way for the sound.
    player_->SetPendingListener(-x, y, z, yaw);
    listenerPending_ = true;
}

void AudioPlayerDX::ApplyListener()
{
    std::lock_guard<std::recursive_mutex> lock(sampleLock_);
    // Several moves between two calls lead to a single update.
    if (listenerPending_ && player_) {
        player_->UpdateListener();
        listenerPending_ = false;
    }
}

void AudioPlayerDX::MarkListenerPending()
{
    std::lock_guard<std::recursive_mutex> lock(sampleLock_);
    listenerPending_ = true;
}

std::shared_ptr<XPlayerSource> AudioPlayerDX::GetSource(int32_t voice)
{
    std::lock_guard<std::recursive_mutex> lock(sampleLock_);
    // The caller becomes a shared owner, so a voice fetched before Close stays alive for as long
    // as it is held.
    return voice >= 0 && voice < VoiceCount ? voices_[voice] : nullptr;
}

bool AudioPlayerDX::IsRunning()
{
    // The lock is taken although running_ is atomic, so that the answer waits for an Open or Close
    // in progress on another thread.
    std::lock_guard<std::recursive_mutex> lock(sampleLock_);
    return running_;
}

uint64_t AudioPlayerDX::GetPlayedSamples()
{
    std::lock_guard<std::recursive_mutex> lock(sampleLock_);
    return played_;
}

uint64_t AudioPlayerDX::GetDroppedSamples()
{
    std::lock_guard<std::recursive_mutex> lock(sampleLock_);
    return dropped_;
}

int32_t AudioPlayerDX::GetCaptureIndex()
{
    std::lock_guard<std::mutex> lock(captureLock_);
    // Counts 16-bit values, not frames: an even number from 0 to 4408.
    return captureIndex_;
}

}  // namespace ZARNRuntime
