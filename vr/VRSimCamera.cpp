/*
 * Serves one still RGBA picture as if it were a camera's video stream. A caller asks for the
 * camera, its frame size and its intrinsics, acquires a streaming handle, fetches frames with it
 * and releases it; the test setters change what these steps answer. They all share one set of
 * fields under lock_, so a change made on one thread shows in the next call on another. The
 * picture keeps its sequence number until SetFrame replaces it, which is how a reader tells a new
 * picture from a repeated one.
 */
#include "vr/VRSimCamera.h"

#include <cmath>
#include <cstring>

namespace zarn::vr {

namespace {

constexpr uint32_t FrameWidth = 64;
constexpr uint32_t FrameHeight = 48;

}  // namespace

VRSimCamera& VRSimCamera::Instance()
{
    static VRSimCamera camera;
    return camera;
}

std::vector<uint8_t> VRSimCamera::QuarterPicture(uint32_t width, uint32_t height)
{
    // Top left red, top right green, bottom left blue, bottom right dark grey.
    static const uint8_t colours[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {64, 64, 64, 255}};
    // Widened before multiplying, so the byte count is not worked out in 32 bits.
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Bit 1 picks the lower half and bit 0 the right half. In a 64 x 48 picture, pixel
            // (40, 10) gives 0 + 1 = 1, green; (40, 30) gives 2 + 1 = 3, dark grey.
            const int quarter = (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0);
            std::memcpy(&rgba[(static_cast<size_t>(y) * width + x) * 4], colours[quarter], 4);
        }
    return rgba;
}

void VRSimCamera::Reset()
{
    // The constructor runs this too, so a new camera and a reset one start alike.
    std::lock_guard<std::mutex> guard(lock_);
    present_ = true;
    failures_ = 0;
    frame_ = QuarterPicture(FrameWidth, FrameHeight);
    width_ = FrameWidth;
    height_ = FrameHeight;
    sequence_ = 1;
    servicesHeld_ = 0;
    framesServed_ = 0;
    // Numbering starts at 1 because 0 stands for no handle.
    nextHandle_ = 1;
    // 90 degrees across and 60 down.
    centre_[0] = FrameWidth / 2.0f;
    centre_[1] = FrameHeight / 2.0f;
    focal_[0] = centre_[0];
    // Focal length in pixels is half the picture over the tangent of half the angle: 24 / tan 30
    // is about 41.6 down, and 32 / tan 45 = 32 across, which is why the line above needs no
    // tangent.
    focal_[1] = centre_[1] / std::tan(30.0f * 3.14159265f / 180.0f);
}

void VRSimCamera::SetPresent(bool present)
{
    std::lock_guard<std::mutex> guard(lock_);
    present_ = present;
}

void VRSimCamera::SetFailures(uint32_t failures)
{
    std::lock_guard<std::mutex> guard(lock_);
    failures_ = failures;
}

void VRSimCamera::SetFrame(std::vector<uint8_t> rgba, uint32_t width, uint32_t height)
{
    std::lock_guard<std::mutex> guard(lock_);
    frame_ = std::move(rgba);
    width_ = width;
    height_ = height;
    ++sequence_;
}

void VRSimCamera::SetFieldOfView(float degreesAcross, float degreesDown)
{
    std::lock_guard<std::mutex> guard(lock_);
    focal_[0] = centre_[0] / std::tan(degreesAcross / 2.0f * 3.14159265f / 180.0f);
    focal_[1] = centre_[1] / std::tan(degreesDown / 2.0f * 3.14159265f / 180.0f);
}

int32_t VRSimCamera::ServicesHeld()
{
    std::lock_guard<std::mutex> guard(lock_);
    return servicesHeld_;
}

int32_t VRSimCamera::FramesServed()
{
    std::lock_guard<std::mutex> guard(lock_);
    return framesServed_;
}

int32_t VRSimCamera::HasCamera(uint32_t device, bool* hasCamera)
{
    std::lock_guard<std::mutex> guard(lock_);
    *hasCamera = present_ && device == VRHeadsetIndex;
    return VRCameraNone;
}

int32_t VRSimCamera::GetCameraFrameSize(uint32_t device, int32_t, uint32_t* width, uint32_t* height,
                                        uint32_t* bufferSize)
{
    std::lock_guard<std::mutex> guard(lock_);
    // The failure switch gives the same answer as a missing camera, and the outputs stay
    // unwritten.
    if (!present_ || device != VRHeadsetIndex || (failures_ & SimCameraFail::FrameSize))
        return VRCameraNotSupported;
    *width = width_;
    *height = height_;
    // The buffer size is optional; 64 x 48 pixels need 12288 bytes.
    if (bufferSize)
        *bufferSize = width_ * height_ * 4;
    return VRCameraNone;
}

int32_t VRSimCamera::GetCameraIntrinsics(uint32_t device, uint32_t, int32_t, float focal[2], float centre[2])
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!present_ || device != VRHeadsetIndex)
        return VRCameraNotSupported;
    focal[0] = focal_[0];
    focal[1] = focal_[1];
    centre[0] = centre_[0];
    centre[1] = centre_[1];
    return VRCameraNone;
}

int32_t VRSimCamera::AcquireVideoStreamingService(uint32_t device, uint64_t* handle)
{
    std::lock_guard<std::mutex> guard(lock_);
    *handle = 0;
    // The handle is zeroed before this check, so a refused caller holds 0, which the frame and
    // release calls turn down.
    if (!present_ || device != VRHeadsetIndex || (failures_ & SimCameraFail::Streaming))
        return VRCameraNotSupported;
    *handle = nextHandle_++;
    ++servicesHeld_;
    return VRCameraNone;
}

int32_t VRSimCamera::ReleaseVideoStreamingService(uint64_t handle)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (handle == 0)
        return VRCameraNotSupported;
    // ServicesHeld comes back to 0 once each acquire has been matched by one release.
    --servicesHeld_;
    return VRCameraNone;
}

int32_t VRSimCamera::GetVideoStreamFrame(uint64_t handle, int32_t, uint8_t* rgba, uint32_t bufferSize,
                                         uint32_t* width, uint32_t* height, uint32_t* sequence)
{
    std::lock_guard<std::mutex> guard(lock_);
    // The camera can be taken away while a handle is held; the stream then has no frames until it
    // is present again.
    if (handle == 0 || !present_ || frame_.empty())
        return VRCameraNoFrame;
    *width = width_;
    *height = height_;
    // The width and height are already written here, so a caller with too small a buffer learns
    // what size to bring.
    if (!rgba || bufferSize < frame_.size())
        return VRCameraBufferTooSmall;
    std::memcpy(rgba, frame_.data(), frame_.size());
    *sequence = sequence_;
    // Counts only frames copied in full, repeats of the same picture included.
    ++framesServed_;
    return VRCameraNone;
}

}  // namespace zarn::vr
