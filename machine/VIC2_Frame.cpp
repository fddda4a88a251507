// The VIC-II's frame ring: the end-of-frame sequence with its screen calls and debug
// dumps, and BMP screenshots of recent frames.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/String.h"
#include "machine/VIC2.h"
#include "machine/VIC2Trace.h"

// The finished picture is handed over: at the end of the last line on PAL, on NTSC
// after the first lines of the next frame, which are drawn below the last line.
void VIC2::endOfFrame()
{
    Timing& t = timing_;
    const int32_t mode = renderMode_.load(std::memory_order_relaxed);
    screen_->onFrameEnd();
    const uint8_t* frame = getCurrentFrame();
    if (mode == RenderVoxel) {
        if (IVICOutput* const voxel = voxel_.load(std::memory_order_acquire))
            voxel->OnFrameDone();
    } else {
        screen_->onFrameReady(t.xResolution, t.yResolution, FrameStride, layers_.get(), frame);
        // A screenshot writer on another thread reads the ring while this thread waits
        // here, after the frame is complete.
        if (screenshotBusy_.load(std::memory_order_acquire)) {
            screenshotParked_.store(true, std::memory_order_release);
            while (screenshotBusy_.load(std::memory_order_acquire))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            screenshotParked_.store(false, std::memory_order_release);
        }
    }
    if (trace_->IsDebugGridOn()) {
        trace_->WriteVicCsv();
        SystemTrace::WriteVicBmp(trace_->GetLogFolder(), nullptr, frame, t.xResolution, t.yResolution);
    }
    t.CurrentScreenBuffer = t.CurrentScreenBuffer >= FrameRing - 1 ? 0 : t.CurrentScreenBuffer + 1;
    moveWritePosition(t.FrameDone ? 0 : t.Rasterline + 1);
    if (mode == RenderLayered) {
        std::memset(layers_.get() + FrameBytes, LayerTransparent, FrameBytes);
        std::memset(layers_.get() + 3 * static_cast<size_t>(FrameBytes), LayerTransparent, FrameBytes);
    }
    VIC_TRACE(trace_, Verbose, TraceModuleVic, "FrameCount[%u]", t.FrameCount);
    ++t.FrameCount;
    // The buffer just finished, for screenshots taken between frame ends.
    shotBuffer_.store(t.CurrentScreenBuffer == 0 ? FrameRing - 1 : t.CurrentScreenBuffer - 1, std::memory_order_release);
    shotWidth_.store(t.xResolution, std::memory_order_relaxed);
    shotHeight_.store(t.yResolution, std::memory_order_relaxed);
    screen_->onNewFrame();
}

namespace {

// Local date and time as "yyyyMMdd" and "HHmmss".
void LocalStamp(std::string& date, std::string& time)
{
    static std::mutex lock;  // std::localtime shares one result object
    const std::time_t now = std::time(nullptr);
    char d[16] = "00000000";
    char t[16] = "000000";
    {
        std::lock_guard<std::mutex> guard(lock);
        if (const std::tm* local = std::localtime(&now)) {
            std::strftime(d, sizeof d, "%Y%m%d", local);
            std::strftime(t, sizeof t, "%H%M%S", local);
        }
    }
    date = d;
    time = t;
}

}  // namespace

int32_t VIC2::saveScreenshots(const std::filesystem::path& folder, const std::string& baseName, int32_t count)
{
    std::string date;
    std::string time;
    LocalStamp(date, time);

    // Stop the emulation thread at its next frame end. A machine that is paused or
    // not running never gets there; its buffers are not being drawn, so after a short
    // wait the files are written anyway.
    screenshotBusy_.store(true, std::memory_order_release);
    bool parked = false;
    for (int32_t waited = 0; waited < 200 && !parked; ++waited) {
        parked = screenshotParked_.load(std::memory_order_acquire);
        if (!parked)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Parked at the frame end, the ring has not moved on yet: the newest frame is the
    // current buffer. Otherwise it is the last one finished.
    int32_t k = parked ? timing_.CurrentScreenBuffer : shotBuffer_.load(std::memory_order_acquire);
    const int32_t width = parked ? timing_.xResolution : shotWidth_.load(std::memory_order_relaxed);
    const int32_t height = parked ? timing_.yResolution : shotHeight_.load(std::memory_order_relaxed);

    const int32_t n = count < 1 ? 1 : (count > ScreenshotMax ? ScreenshotMax : count);
    int32_t written = 0;
    const std::string logFolder = trace_->GetLogFolder();
    for (int32_t i = 0; i < n; ++i) {
        const std::filesystem::path target =
            folder / FormatString("%s-%s-%s-%02d.bmp", baseName.c_str(), date.c_str(), time.c_str(), n - i);
        std::filesystem::path temporary = target;
        temporary += ".tmp";
        std::error_code error;
        if (SystemTrace::WriteVicBmp(logFolder, temporary.string().c_str(), getFrameBuffer(k), width, height)) {
            std::filesystem::rename(temporary, target, error);
            if (!error)
                ++written;
        }
        if (written != i + 1) {
            std::filesystem::remove(temporary, error);
            trace_->TraceError(TraceModuleVic, "Screenshot[%s] not written", target.string().c_str());
        }
        k = k == 0 ? FrameRing - 1 : k - 1;
    }
    screenshotBusy_.store(false, std::memory_order_release);
    return written;
}
