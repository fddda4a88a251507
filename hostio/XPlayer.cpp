/*
 * Opens the audio engine, keeps the list of voices and turns a pending listener pose into 3D
 * updates for them. Open brings up the engine, the master output and 3D in that order and stops at
 * the first failure. SetPendingListener only stores a pose; UpdateListener later derives facing
 * and velocity from it and hands the listener to each voice. Close ends the voices before the
 * engine they call into.
 */
#include "hostio/XPlayer.h"

#include <cmath>
#include <string>

#include "hostio/XPlayerSource.h"
#include "platform/Time.h"

namespace {

constexpr const char* Module = "XAudio2";
constexpr const char* Module3D = "XAudio3D";

}  // namespace

XPlayer::XPlayer(std::unique_ptr<zarn::platform::IAudioEngine> engine, Clock clock)
    : engine_(std::move(engine)), clock_(clock ? clock : &zarn::platform::MonotonicMilliseconds)
{
    lastUpdate_ = clock_();
}

XPlayer::~XPlayer() { Close(); }

HRESULT XPlayer::Open()
{
    HRESULT hr = engine_->Create();
    if (hr < 0) {
        LogHResult(Module, hr, "XAudio2Create() failed");
        // The sound libraries' own reason (no card, no device, no server).
        const std::string reason = engine_->GetFailureReason();
        if (!reason.empty())
            LogFormat(Module, "No sound device: %s\n", reason.c_str());
        return hr;
    }
    hr = engine_->CreateMaster();
    if (hr < 0) {
        LogHResult(Module, hr, "CreateMasteringVoice() failed");
        return hr;
    }
    zarn::platform::AudioOutputFormat format;
    hr = engine_->GetOutputFormat(format);
    if (hr < 0) {
        LogHResult(Module, hr, "GetChannelMask() failed");
        return hr;
    }
    channels_ = format.channels;
    channelMask_ = format.channelMask;
    hr = engine_->Init3D();
    if (hr < 0) {
        LogHResult(Module3D, hr, "X3DAudioInitialize() failed");
        LogHResult(Module, hr, "Init3D() failed");
        return hr;
    }
    LogText(Module, "X3DAudioInitialize() succeeded\n");

    pending_ = {};
    listener_.front = {0.0f, 0.0f, 1.0f};
    listener_.top = {0.0f, 1.0f, 0.0f};
    listener_.position = {};
    // Points into this object; copying is deleted, so the address stays valid.
    listener_.cone = &listenerCone_;
    // A mask of 0x3F contains bit 0x8 and gives true; plain stereo, 0x3, gives false.
    lfe_ = (channelMask_ & LfeSpeaker) != 0;
    // Voices added before the first Open were set up with a channel count of 0.
    for (const auto& voice : voices_)
        voice->Init3D(channels_);
    LogText(Module, "Open() succeeded\n");
    return 0;
}

void XPlayer::Close()
{
    for (const auto& voice : voices_)
        voice->Destroy();
    voices_.clear();
    engine_->Close();
}

void XPlayer::AddSource(const std::shared_ptr<XPlayerSource>& voice)
{
    voices_.push_back(voice);
    voice->Init3D(channels_);
}

void XPlayer::Enable3D(bool on)
{
    if (on != enabled3D_)
        LogText(Module3D, on ? "Enable 3D Sound\n" : "Disable 3D Sound\n");
    enabled3D_ = on;
    for (const auto& voice : voices_) {
        // Must precede Update3D, which returns at once for a voice whose 3D flag is off.
        voice->Set3D(on);
        const HRESULT hr = voice->Route(on);
        if (on) {
            LogHResultFormat(Module3D, hr, "Enable3D(%d) for 3D", voice->GetIndex());
            // Zero elapsed time places the voice now and leaves its velocity alone.
            voice->Update3D(0.0f, listener_, CalculateFlags | (lfe_ ? Audio3D::RedirectToLfe : 0u), SpeedOfSound);
        } else {
            LogHResultFormat(Module3D, hr, "Enable3D(%d) for 2D", voice->GetIndex());
        }
    }
}

void XPlayer::SetPendingListener(float x, float y, float z, float yaw)
{
    pending_ = {x, y, z};
    pendingYaw_ = yaw;
}

void XPlayer::UpdateListener()
{
    // lastUpdate_ stands still while 3D is off, so the next elapsed time spans the whole pause.
    if (!enabled3D_)
        return;
    const uint64_t now = clock_();
    const float elapsed = static_cast<float>(now - lastUpdate_) / 1000.0f;
    lastUpdate_ = now;
    listener_.front = {std::sin(pendingYaw_), 0.0f, std::cos(pendingYaw_)};
    listener_.cone = coneOn_ ? &listenerCone_ : nullptr;
    // Two calls within one millisecond can give 0: nothing is divided, and the old position stays
    // so that the move counts in the next update.
    if (elapsed > 0.0f) {
        // Moving 0.5 along x in 20 ms gives 0.5 / 0.02 = 25 units per second.
        listener_.velocity = {(pending_.x - listener_.position.x) / elapsed,
                              (pending_.y - listener_.position.y) / elapsed,
                              (pending_.z - listener_.position.z) / elapsed};
        listener_.position = pending_;
    }
    const uint32_t flags = CalculateFlags | (lfe_ ? Audio3D::RedirectToLfe : 0u);
    for (const auto& voice : voices_)
        voice->Update3D(elapsed, listener_, flags, SpeedOfSound);
}
