// The renderer's side of video recording: the start, the frame rate the encoder
// takes, and the hand-off of the back buffer before each swap. While the machine is
// paused and the record-while-paused option is on, each presented pass feeds a block
// of silence, so that the sound clock (which paces the pictures) goes on.
#include <algorithm>

#include "core/Log.h"
#include "core/SystemTrace.h"
#include "display/FilmPictures.h"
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
    // A recording counts the frames offered from its start.
    const uint64_t screenFrames = screenPool_->GetOfferedFrames();
    const uint64_t layerFrames = layerPool_->GetOfferedFrames();
    {
        std::lock_guard<std::mutex> guard(recordLock_);
        const int32_t rate = computer_ && computer_->isNTSC() ? 60 : 50;
        pacer_.Reset(rate, divisor);
        recordedScreenFrame_ = screenFrames;
        recordedLayerFrame_ = layerFrames;
        filmCount_ = {};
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

namespace {

// The frames from `recorded` up to the one shown now, which becomes the recorded one.
uint64_t framesSince(uint64_t& recorded, uint64_t shown)
{
    if (shown <= recorded)
        return 0;
    const uint64_t frames = shown - recorded;
    recorded = shown;
    return frames;
}

}  // namespace

void RenderWindow::FeedEncoder()
{
    if (!encoder_->IsRunning())
        return;
    const bool paused = recordWhilePaused_ && recordWhilePaused_->load(std::memory_order_relaxed) && computer_ &&
                        computer_->getTrace().IsPaused();
    if (paused) {
        if (EncoderAudioBuffer* slot = encoder_->GetFreeAudioBuffer()) {
            slot->SetSamples(nullptr, PausedSilenceBytes);
            encoder_->QueueAudioBuffer(slot);
        } else {
            encoder_->DropAudioBlock(PausedSilenceBytes);
        }
    }
    // Every emulated frame since the last picture counts, also those the pool dropped
    // before the window could show them.
    const uint64_t screenShown = screenPool_->GetShownFrame();
    const uint64_t layerShown = layerPool_->GetShownFrame();
    int64_t pictures = 0;
    {
        std::lock_guard<std::mutex> guard(recordLock_);
        FilmPictures::Pass pass;
        pass.screenFrames = framesSince(recordedScreenFrame_, screenShown);
        pass.layerFrames = framesSince(recordedLayerFrame_, layerShown);
        pass.paused = paused;
        pass.encoding = encoder_->IsEncoding();
        pass.videoTime = encoder_->GetVideoTime();
        pass.audioTime = encoder_->GetAudioTime();
        pass.frameDuration = MediaEncoder::FrameDuration(static_cast<int32_t>(pacer_.GetRate()), pacer_.GetDivisor());
        const FilmPictures::Plan plan =
            FilmPictures::PlanHandOff(filmCount_, pacer_.Take(FilmPictures::Frames(pass)), pass);
        filmCount_.waiting = plan.waiting;
        pictures = plan.pictures;
        if (pictures == 0)
            return;
    }
    const int32_t width = MediaEncoder::RoundWidth(backWidth_);
    const int32_t height = MediaEncoder::RoundHeight(backHeight_);
    const bool handed = encoder_->HandOffFrame(
        [&](EncoderVideoBuffer& buffer) {
            if (buffer.Width() != width || buffer.Height() != height || buffer.IsStereo() != stereoActive_)
                buffer.SetBuffer(width, height, stereoActive_);
            // Rows bottom-up, as OpenGL reads them; the encoder turns the picture over.
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            glReadBuffer(GL_BACK);
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, buffer.Pixels());
            return true;
        },
        static_cast<int32_t>(pictures));
    std::lock_guard<std::mutex> guard(recordLock_);
    filmCount_ = FilmPictures::AfterHandOff(filmCount_, pictures, handed);
}
