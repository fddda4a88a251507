// The headset camera's picture painted into a scene texture ("ARTexture") that stands
// for the whole sphere around the user: its width is 360 degrees, its height 180, and
// the picture fills the centred rectangle its field of view covers, mirrored left to
// right, with the square root of each colour; the rest is black.
//
// A thread of its own fetches each new camera picture and records what to draw (a
// command list); the render thread executes the newest list at the start of a frame,
// since only its context can draw. Lock order: window lock, camera lock, listLock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vr/SceneGpu.h"
#include "vr/VRRuntime.h"

class DXWindow;

class TrackedCamera {
public:
    // What the render thread draws for one camera picture.
    struct CommandList {
        bool clear = false;  // black first (the first list after a start)
        bool draw = false;
        std::vector<uint8_t> rgba;
        uint32_t width = 0, height = 0;
        float cameraData[8] = {};
    };

    explicit TrackedCamera(DXWindow* window);
    ~TrackedCamera();
    TrackedCamera(const TrackedCamera&) = delete;
    TrackedCamera& operator=(const TrackedCamera&) = delete;

    // Render thread. False (and stopped) when there is no camera, frame size or
    // streaming service, or a GL object cannot be made. The target shows
    // (0.7, 0.125, 0.3, 1) until the first picture.
    bool Start(const GpuTexturePtr& target);
    void Stop();
    bool IsRunning() const { return running_.load(); }

    // The finished list not yet taken; call with ListLock held.
    std::unique_ptr<CommandList> TakeCommandList() { return std::move(commandList_); }
    std::mutex& ListLock() { return listLock_; }
    // Render thread: draws a list into the target, leaving the GL state as it was.
    void Execute(const CommandList& list);

    float cameraData[8] = {};

private:
    void threadMain();
    void releaseResources();

    [[maybe_unused]] DXWindow* window_;  // the window whose device the camera draws with
    GpuTexturePtr target_;
    zarn::platform::GlFramebuffer framebuffer_;
    zarn::platform::GlProgram program_;
    zarn::platform::GlVertexArray vertexArray_;
    zarn::platform::GlBuffer vertexBuffer_;
    zarn::platform::GlBuffer constantBuffer_;
    zarn::platform::GlSampler sampler_;
    zarn::platform::GlTexture picture_;
    uint32_t pictureWidth_ = 0, pictureHeight_ = 0;
    zarn::vr::IVRTrackedCamera* camera_ = nullptr;
    uint64_t streaming_ = 0;
    uint32_t targetWidth_ = 0, targetHeight_ = 0;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::mutex listLock_;
    std::unique_ptr<CommandList> commandList_;
};
