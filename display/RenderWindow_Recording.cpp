// The renderer's side of video recording: the start, the frame rate the encoder
// takes, and the hand-off of the back buffer before each swap. While the machine is
// paused and the record-while-paused option is on, each presented pass feeds a block
// of silence, so that the sound clock (which paces the pictures) goes on.
#include <algorithm>

#include "core/Log.h"
#include "core/SystemTrace.h"
#include "display/MediaEncoder.h"
#include "display/RenderWindow.h"
#include "machine/Computer.h"

namespace {

// Bytes of silence per presented pass while paused.
constexpr uint32_t PausedSilenceBytes = 1000;

}  // namespace

void RenderWindow::SetRecording(MediaEncoder* encoder, const std::atomic<bool>* recordWhilePaused)
{
    std::lock_guard<std::mutex> guard(recordLock_);
    encoder_ = encoder;
    recordWhilePaused_ = recordWhilePaused;
}

bool RenderWindow::PrepareEncoding(int32_t divisor, EncodingSource& source)
{
    {
        std::lock_guard<std::mutex> guard(recordLock_);
        const int32_t rate = computer_ && computer_->isNTSC() ? 60 : 50;
        pacer_.Reset(rate, divisor);
        source.fps = rate;
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    source.width = deviceReady_ ? backWidth_ : 0;
    source.height = deviceReady_ ? backHeight_ : 0;
    source.stereo = stereoActive_;
    if (source.width > 0 && source.height > 0)
        return true;
    LogText("Error", "StartEncoding.GetBuffer(BackBuffer) -> 0x80004005: no back buffer\n");
    return false;
}

void RenderWindow::FeedEncoder(bool newFrame)
{
    if (!encoder_->IsRunning())
        return;
    const bool paused = recordWhilePaused_ && recordWhilePaused_->load(std::memory_order_relaxed) && computer_ &&
                        computer_->getTrace().IsPaused();
    if (paused) {
        if (EncoderAudioBuffer* slot = encoder_->GetFreeAudioBuffer()) {
            slot->SetSamples(nullptr, PausedSilenceBytes);
            encoder_->QueueAudioBuffer(slot);
        }
    }
    if (!newFrame && !paused)
        return;
    {
        std::lock_guard<std::mutex> guard(recordLock_);
        if (!pacer_.Take(GetViewFlags().layers3D))
            return;
    }
    // The picture waits for the sound.
    if (!encoder_->IsEncoding() || encoder_->GetVideoTime() > encoder_->GetAudioTime())
        return;
    const int32_t width = MediaEncoder::RoundWidth(backWidth_);
    const int32_t height = MediaEncoder::RoundHeight(backHeight_);
    encoder_->HandOffFrame([&](EncoderVideoBuffer& buffer) {
        if (buffer.Width() != width || buffer.Height() != height || buffer.IsStereo() != stereoActive_)
            buffer.SetBuffer(width, height, stereoActive_);
        // Rows bottom-up, as OpenGL reads them; the encoder turns the picture over.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, buffer.Pixels());
        return true;
    });
}
