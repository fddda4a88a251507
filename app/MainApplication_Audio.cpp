// Sound output: the audio player from start-up to tear-down, the listener that the
// desktop camera moves and the key clicks.
#include <cmath>

#include "app/MainApplication.h"

bool MainApplication::StartAudio()
{
    if (silent_)
        return true;
    std::lock_guard<std::mutex> lock(audioPlayerLock_);
    audioPlayer_ = std::make_unique<ZARNRuntime::AudioPlayerDX>(computer_.get());
    // A failed open keeps the player: the program runs on without sound, and the
    // player still hands the SID's samples to video recordings, which they time.
    const bool opened = audioPlayer_->Open();
    std::lock_guard<std::recursive_mutex> playerLock(audioPlayer_->GetLock());
    audioPlayer_->SetCapture(audioCapture_);
    return opened;
}

bool MainApplication::HasVideoSound()
{
    std::lock_guard<std::mutex> lock(audioPlayerLock_);
    return audioPlayer_ != nullptr;
}

void MainApplication::StopAudio()
{
    if (silent_)
        return;
    std::lock_guard<std::mutex> lock(audioPlayerLock_);
    if (!audioPlayer_)
        return;
    // The SID lets go of the player first, so that no sample arrives while the
    // device closes.
    audioPlayer_->DetachFromSid();
    {
        std::lock_guard<std::recursive_mutex> playerLock(audioPlayer_->GetLock());
        audioPlayer_->SetCapture(nullptr);
    }
    audioPlayer_->Close();
    audioPlayer_.reset();
}

void MainApplication::SetAudioListener(const float* position, const float* forward, const float*)
{
    if (!position || !forward)
        return;
    std::lock_guard<std::mutex> lock(audioPlayerLock_);
    if (!audioPlayer_)
        return;
    // Yaw about the vertical axis: 0 looks along +z, pi/2 along +x.
    const float yaw = std::atan2(forward[0], forward[2]);
    audioPlayer_->SetListener(position[0], position[1], position[2], yaw);
    audioPlayer_->ApplyListener();
}

void MainApplication::PlayKeyClick(bool down)
{
    // Key events come from any thread, the emulation thread among them: never wait
    // for a player that is being made or taken apart.
    std::unique_lock<std::mutex> lock(audioPlayerLock_, std::try_to_lock);
    if (!lock.owns_lock() || !audioPlayer_)
        return;
    const std::shared_ptr<XPlayerSource> clicks = audioPlayer_->GetSource(ZARNRuntime::AudioPlayerDX::ClickVoice);
    if (!clicks)
        return;
    const uint32_t loaded = clicks->GetLoadedCount();
    if (down && loaded >= 1)
        clicks->PlayBuffer(ZARNRuntime::AudioPlayerDX::KeyDownBuffer, true);
    else if (!down && loaded >= 2)
        clicks->PlayBuffer(ZARNRuntime::AudioPlayerDX::KeyUpBuffer, true);
}
