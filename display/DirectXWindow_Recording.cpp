// Video recording of the desktop window: the renderer says what the back buffer holds,
// the encoder (which lives as long as the window) records it. The encoder's set-up
// runs outside the window lock, so that neither the emulation thread's frame hand-off
// nor the window thread waits for it.
#include "display/DirectXWindow.h"
#include "display/MediaEncoder.h"
#include "display/RenderWindow.h"

namespace ZARNRuntime {

bool DirectXWindow::StartEncoding(const std::string& folder, const std::string& name, double maximumSeconds,
                                  int32_t targetWidth, int32_t targetHeight, int32_t interval, double quality)
{
    RenderWindow::EncodingSource source;
    {
        std::lock_guard<std::mutex> guard(windowLock_);
        if (!renderer_ || !renderer_->PrepareEncoding(interval, source))
            return false;
    }
    return encoder_->Start(source.stereo, source.width, source.height, source.fps, interval, folder, name,
                           maximumSeconds, targetWidth, targetHeight, quality);
}

void DirectXWindow::StopEncoding()
{
    encoder_->Stop();
}

bool DirectXWindow::IsEncoding() const
{
    return encoder_->IsRunning();
}

IAudioCapture* DirectXWindow::GetAudioCapture() const
{
    return encoder_.get();
}

}  // namespace ZARNRuntime
