// XPlayerSource: one mono 16-bit voice of the sound engine with its send into the
// room reverb, a small set of sample buffers and its place in 3D space (an emitter
// whose position follows a target that the player, the scripts or the application
// set). Always held by shared pointer: the player, the scripts and the application
// share the voices.
//
// Buffers go free -> filling -> queued -> free. The player's sample path fills the
// current buffer of voice 0 and submits it when full; the engine hands it back
// (OnBufferEnd, on the engine's thread), which frees it. Effect voices play whole
// buffers once or in a loop (PlayBuffer).
//
// Threads: Create, Start, Init3D, Update3D and Destroy under the player's sample
// lock; LoadBuffer and PlayBuffer from the application and the scripts (a lock of
// the voice keeps them apart); the callbacks touch only a buffer's state word and
// the voice. Samples handed to the engine are never changed or freed before it
// hands them back: a buffer reloaded while queued gets new storage and the old one
// is kept until nothing is queued.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/Log.h"
#include "hostio/Audio3D.h"
#include "platform/OpenAlEngine.h"

class XPlayerSource final : public zarn::platform::IAudioVoiceCallback {
public:
    enum BufferState : uint32_t { Free = 0, Filling = 1, Queued = 2 };

    struct Buffer {
        uint64_t index = 0;
        uint64_t capacity = 0;  // samples
        uint64_t fill = 0;
        std::vector<int16_t> data;
        std::atomic<uint32_t> state{Free};
        uint32_t loopCount = 0;  // 0 plays once, 255 loops until stopped
        bool loaded = false;     // holds a clip (LoadBuffer)
    };

    static constexpr int16_t RampStep = 1000;
    static constexpr int16_t RampTop = 30000;
    static constexpr uint32_t LoopForever = 255;
    static constexpr float InnerRadius = 2.0f;
    static constexpr float CurveDistanceScaler = 14.0f;

    XPlayerSource() = default;
    ~XPlayerSource();
    XPlayerSource(const XPlayerSource&) = delete;
    XPlayerSource& operator=(const XPlayerSource&) = delete;

    HRESULT Create(int32_t index, uint32_t bufferCount, uint32_t samplesPerBuffer, uint32_t sampleRate,
                   zarn::platform::IAudioEngine* engine);
    HRESULT Start();
    bool LoadResource(uint32_t buffer, int32_t resourceId);
    bool LoadBuffer(uint32_t buffer, const int16_t* samples, uint32_t count);
    bool PlayBuffer(uint32_t buffer, bool once);
    // Stops the voice at once (a voice that was never made: nothing).
    void Stop();
    void Init3D(uint32_t masterChannels);
    void Update3D(float elapsed, const Audio3D::Listener& listener, uint32_t flags, float speedOfSound);
    void Destroy();

    // Routing: 3D (with filters and the room) or plain.
    HRESULT Route(bool spatial);
    void Set3D(bool on) { is3D_ = on; }
    bool Is3D() const { return is3D_; }
    void SetTargetPosition(float x, float y, float z) { target_ = {x, y, z}; }
    const Audio3D::Vector& GetTargetPosition() const { return target_; }
    const Audio3D::Emitter& GetEmitter() const { return emitter_; }
    int32_t GetIndex() const { return index_; }

    // ---- the sample path (voice 0, under the player's sample lock) ----
    Buffer& Current() { return *buffers_[static_cast<size_t>(current_)]; }
    // The first free buffer in index order, or -1.
    int32_t FirstFree() const;
    void MakeCurrent(int32_t buffer);
    // Submits the whole buffer, played once.
    HRESULT Submit(Buffer& buffer);

    uint32_t GetBufferCount() const { return static_cast<uint32_t>(buffers_.size()); }
    Buffer& GetBuffer(uint32_t buffer) { return *buffers_[buffer]; }
    // Buffers that hold a loaded clip.
    uint32_t GetLoadedCount() const;

    // Engine callbacks.
    void OnBufferEnd(void* context) override;
    void OnLoopEnd(void* context) override;
    void OnVoiceError(zarn::platform::AudioResult error) override;

private:
    zarn::platform::IAudioEngine* engine_ = nullptr;
    int32_t voice_ = -1;
    int32_t send_ = -1;
    int32_t reverb_ = -1;
    uint32_t rate_ = 0;
    uint32_t masterChannels_ = 0;
    uint32_t masterRate_ = 0;
    int16_t ramp_ = 0;
    // Records never move: the engine holds their address as the buffer's context.
    std::vector<std::unique_ptr<Buffer>> buffers_;
    int32_t current_ = 0;
    std::atomic<bool> playOnce_{false};
    bool is3D_ = true;
    bool innerRadiusOn_ = true;
    int32_t index_ = 0;

    Audio3D::Vector target_{0.0f, 0.0f, 10.0f};
    Audio3D::Cone cone_{0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f};
    Audio3D::Emitter emitter_;

    // LoadBuffer and PlayBuffer; storage replaced while the engine still held it.
    mutable std::mutex clipLock_;
    std::vector<std::vector<int16_t>> retired_;
};
