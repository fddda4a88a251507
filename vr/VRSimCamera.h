// The simulated headset's camera: a synthetic picture of 64 x 48 pixels (red, green,
// blue and dark grey quarters) seen over 90 degrees across and 60 down. A test may put
// another picture in place (a new frame number), take the camera away or make its
// steps fail.
//
// Threads: the camera thread and the render thread call it; the test interface may be
// used from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "vr/VRRuntime.h"

namespace zarn::vr {

namespace SimCameraFail {
inline constexpr uint32_t FrameSize = 0x01;
inline constexpr uint32_t Streaming = 0x02;
}  // namespace SimCameraFail

class VRSimCamera : public IVRTrackedCamera {
public:
    static VRSimCamera& Instance();

    // --- the test interface ---
    void Reset();
    void SetPresent(bool present);
    void SetFailures(uint32_t failures);
    // A new picture (RGBA, top row first) and its field of view in degrees.
    void SetFrame(std::vector<uint8_t> rgba, uint32_t width, uint32_t height);
    void SetFieldOfView(float degreesAcross, float degreesDown);
    // Streaming handles out now, and frames handed out so far.
    int32_t ServicesHeld();
    int32_t FramesServed();

    // --- IVRTrackedCamera ---
    int32_t HasCamera(uint32_t device, bool* hasCamera) override;
    int32_t GetCameraFrameSize(uint32_t device, int32_t frameType, uint32_t* width, uint32_t* height,
                               uint32_t* bufferSize) override;
    int32_t GetCameraIntrinsics(uint32_t device, uint32_t camera, int32_t frameType, float focal[2],
                                float centre[2]) override;
    int32_t AcquireVideoStreamingService(uint32_t device, uint64_t* handle) override;
    int32_t ReleaseVideoStreamingService(uint64_t handle) override;
    int32_t GetVideoStreamFrame(uint64_t handle, int32_t frameType, uint8_t* rgba, uint32_t bufferSize,
                                uint32_t* width, uint32_t* height, uint32_t* sequence) override;

    static std::vector<uint8_t> QuarterPicture(uint32_t width, uint32_t height);

private:
    VRSimCamera() { Reset(); }

    std::mutex lock_;
    bool present_ = true;
    uint32_t failures_ = 0;
    std::vector<uint8_t> frame_;
    uint32_t width_ = 0, height_ = 0;
    uint32_t sequence_ = 0;
    float focal_[2] = {};
    float centre_[2] = {};
    uint64_t nextHandle_ = 1;
    int32_t servicesHeld_ = 0;
    int32_t framesServed_ = 0;
};

}  // namespace zarn::vr
