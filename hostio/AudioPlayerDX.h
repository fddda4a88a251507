// AudioPlayerDX: the SID heard through the sound engine. The SID hands it one
// stereo sample at a time (IAudioSampleCallback, 22050 Hz of real time); the left
// sample is played (mono, voice 0, 3D positioned), and while a video is recorded
// both go to the capture sink in blocks of 2205 stereo frames, also when no device
// could be opened (the recording is timed by these samples).
//
// Voices: 0 the SID stream (12 buffers of 1500 samples at 22050 Hz, about 68 ms
// each: room for about 0.8 s, so that the bursts in which the emulation thread
// makes its samples, and the device's late turns under load, fit while both keep
// the same pace on average; only the amount queued is heard as delay); 1 the key clicks (buffer 0 key down, buffer 1 key up); 2 placed but not
// played; 3 to 5 the scripts' emitters Aux1 to Aux3. Voices 1 to 5 hold 2 buffers
// of 1000 samples at 44100 Hz.
//
// The emulation thread never waits for the device: a full buffer goes to the
// engine through its lock-free command ring; when all buffers are still queued
// (the device has fallen behind by the whole ring) the full one is dropped
// ("Overflow" to the debugger output) and counted. Close logs how many samples
// were played and dropped.
//
// Locks, always taken in this order: the SID's audio lock (OnSample runs inside
// it), the sample lock (everything but the capture sink; recursive, so that the
// scripts may call back in), the capture lock (the sink, its buffer and index).
// The listener and the emitters are moved from the window, VR and script threads
// under the sample lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "hostio/IAudioCapture.h"
#include "hostio/XPlayer.h"
#include "hostio/XPlayerSource.h"
#include "machine/IAudioSampleCallback.h"
#include "platform/OpenAlEngine.h"

class Computer;

namespace ZARNRuntime {

class AudioPlayerDX final : public IAudioSampleCallback {
public:
    static constexpr uint32_t SampleRate = 22050;
    static constexpr int32_t CaptureLength = 4410;  // 16-bit values: 2205 stereo frames, 100 ms
    static constexpr uint32_t CaptureBytes = 8820;
    static constexpr int32_t VoiceCount = 6;
    static constexpr int32_t StreamVoice = 0;
    static constexpr int32_t ClickVoice = 1;
    static constexpr uint32_t StreamBuffers = 12;
    static constexpr uint32_t StreamBufferSamples = 1500;
    static constexpr uint32_t EffectBuffers = 2;
    static constexpr uint32_t EffectBufferSamples = 1000;
    static constexpr uint32_t EffectRate = 44100;
    static constexpr int32_t KeyDownBuffer = 0;
    static constexpr int32_t KeyUpBuffer = 1;

    // Where each voice sounds from at first.
    static constexpr std::array<Audio3D::Vector, VoiceCount> EmitterPositions{{
        {-1.0f, 0.0f, 10.0f},
        {0.0f, 0.0f, 8.0f},
        {3.0f, 0.0f, 8.0f},
        {-1.0f, 0.0f, 10.0f},
        {-1.0f, 0.0f, 10.0f},
        {-1.0f, 0.0f, 10.0f},
    }};

    // Registers as the machine's SID sample sink (none without a machine). Without
    // an engine the player plays through OpenAL Soft.
    explicit AudioPlayerDX(Computer* machine, std::unique_ptr<zarn::platform::IAudioEngine> engine = nullptr,
                           XPlayer::Clock clock = nullptr);
    ~AudioPlayerDX() override;
    AudioPlayerDX(const AudioPlayerDX&) = delete;
    AudioPlayerDX& operator=(const AudioPlayerDX&) = delete;

    bool Open();
    void Close();
    void SetCapture(IAudioCapture* sink);
    bool OnSample(int16_t left, int16_t right) override;
    void SetListener(float x, float y, float z, float yaw);
    void ApplyListener();
    // The scripts moved an emitter: the next ApplyListener places the voices anew.
    void MarkListenerPending();

    // Clears the SID's sample sink under the SID's audio lock: once this returns no
    // OnSample runs or will come. Call it without holding the player's locks.
    void DetachFromSid();

    std::recursive_mutex& GetLock() { return sampleLock_; }
    XPlayer* GetPlayer() const { return player_.get(); }
    // A voice, or null while closed.
    std::shared_ptr<XPlayerSource> GetSource(int32_t voice);
    bool IsRunning();
    uint64_t GetPlayedSamples();
    uint64_t GetDroppedSamples();
    int32_t GetCaptureIndex();

private:
    // The full current buffer of voice 0 goes to the engine, or is dropped.
    [[gnu::noinline]] void SubmitStreamBuffer();
    // The sample into the capture block; a full block goes to the sink.
    void CaptureSample(int16_t left, int16_t right);

    const uint32_t sampleRate_ = SampleRate;
    Computer* machine_;
    const int32_t captureLength_ = CaptureLength;
    int32_t captureIndex_ = 0;
    const uint32_t captureBytes_ = CaptureBytes;
    std::array<int16_t, CaptureLength + 8> captureBuffer_{};  // 16 spare bytes
    IAudioCapture* capture_ = nullptr;
    std::mutex captureLock_;
    // Whether a sink is set, read without the lock: no lock per sample without one.
    std::atomic<bool> hasCapture_{false};
    std::recursive_mutex sampleLock_;
    // Read without the lock first: while Open or Close holds the lock for the
    // device, samples are refused at once instead of waiting.
    std::atomic<bool> running_{false};
    bool listenerPending_ = false;
    std::unique_ptr<XPlayer> player_;
    std::array<std::shared_ptr<XPlayerSource>, VoiceCount> voices_;
    XPlayerSource* stream_ = nullptr;
    float listenerX_ = 0.0f, listenerY_ = 0.0f, listenerZ_ = 0.0f;
    float listenerYaw_ = 0.0f;

    // What happened to the SID's samples since Open.
    uint64_t played_ = 0;
    uint64_t dropped_ = 0;
    uint64_t overflows_ = 0;
};

}  // namespace ZARNRuntime
