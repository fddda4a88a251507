// XPlayer: the sound engine with its output, the listener and the voices placed
// around it. 3D sound is on from the start: every update of the listener places
// each voice anew (direction, distance volume, low-pass, room reverb, Doppler
// shift). With 3D off the voices play plainly and listener updates do nothing.
//
// The engine underneath is an IAudioEngine (OpenAL Soft in the program, a fake in
// tests). Threads: everything here runs under the audio player's sample lock.
#pragma once

#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "core/Log.h"
#include "hostio/Audio3D.h"
#include "platform/OpenAlEngine.h"

class XPlayerSource;

class XPlayer {
public:
    using Clock = uint64_t (*)();
    static constexpr float SpeedOfSound = 343.5f;
    static constexpr uint32_t CalculateFlags = Audio3D::Matrix | Audio3D::LowPassDirect | Audio3D::LowPassReverb |
                                               Audio3D::Reverb | Audio3D::Doppler;
    static constexpr uint32_t LfeSpeaker = 0x8;

    // `clock` gives milliseconds; the time of the last listener update starts now.
    explicit XPlayer(std::unique_ptr<zarn::platform::IAudioEngine> engine, Clock clock = nullptr);
    virtual ~XPlayer();
    XPlayer(const XPlayer&) = delete;
    XPlayer& operator=(const XPlayer&) = delete;

    HRESULT Open();
    void Close();
    void AddSource(const std::shared_ptr<XPlayerSource>& voice);
    void Enable3D(bool on);
    bool Is3DEnabled() const { return enabled3D_; }
    void UpdateListener();

    // Where the listener will be at the next update (x already turned for the scene).
    void SetPendingListener(float x, float y, float z, float yaw);
    const Audio3D::Vector& GetPendingPosition() const { return pending_; }
    float GetPendingYaw() const { return pendingYaw_; }
    const Audio3D::Listener& GetListener() const { return listener_; }
    const Audio3D::Cone& GetListenerCone() const { return listenerCone_; }

    zarn::platform::IAudioEngine* GetEngine() const { return engine_.get(); }
    const std::vector<std::shared_ptr<XPlayerSource>>& GetSources() const { return voices_; }
    uint32_t GetChannelCount() const { return channels_; }
    uint32_t GetChannelMask() const { return channelMask_; }
    bool HasLfe() const { return lfe_; }

private:
    std::unique_ptr<zarn::platform::IAudioEngine> engine_;
    std::vector<std::shared_ptr<XPlayerSource>> voices_;
    uint32_t channelMask_ = 0;
    uint32_t channels_ = 0;
    Audio3D::Vector pending_;
    float pendingYaw_ = 0.0f;
    bool enabled3D_ = true;
    bool coneOn_ = true;
    bool lfe_ = false;
    // Sounds from behind are a little softer, duller and more reverberant.
    Audio3D::Cone listenerCone_{5.0f * std::numbers::pi_v<float> / 6.0f, 11.0f * std::numbers::pi_v<float> / 6.0f,
                                1.0f, 0.7f, 0.0f, 0.35f, 0.7f, 1.0f};
    Audio3D::Listener listener_;
    Clock clock_;
    uint64_t lastUpdate_ = 0;
};
