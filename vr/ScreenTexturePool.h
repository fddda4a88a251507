// Finished emulator pictures carried from the emulation thread to the render thread:
// six buffers of one byte per texel, each a CPU-side block the producer writes in
// place ("mapped") and a GL_R8UI texture the render thread uploads it into when it
// takes the newest published picture ("unmapped"). The producer never calls GL and
// never waits longer than 10 ms.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "vr/SceneGpu.h"

class DXWindow;
class ScreenTexturePool;

class ScreenTexturePoolBuffer {
public:
    ScreenTexturePoolBuffer(ScreenTexturePool* pool, int32_t index) : pool_(pool), index_(index) {}

    // Render thread: makes the block writable again; false when it already is.
    bool Map();
    // Render thread: uploads the block into the texture; shaders may read it then.
    void Unmap();

    // Producer: texel (0, 0) and the bytes from one row to the next, valid while mapped.
    uint8_t* MappedData() { return mapped_ ? pixels_.data() : nullptr; }
    // Render thread: the block as it was uploaded, valid while unmapped.
    const uint8_t* UploadedData() const { return mapped_ ? nullptr : pixels_.data(); }
    uint32_t RowPitch() const { return static_cast<uint32_t>(width_); }
    bool IsMapped() const { return mapped_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t Index() const { return index_; }
    uint8_t Tag() const { return tag_; }
    const GpuTexturePtr& Texture() const { return texture_; }

private:
    friend class ScreenTexturePool;
    [[maybe_unused]] ScreenTexturePool* pool_;  // the owner
    GpuTexturePtr texture_;
    std::vector<uint8_t> pixels_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool mapped_ = false;
    int32_t index_;
    uint8_t tag_ = 0;
};
using ScreenTexturePoolBufferPtr = std::shared_ptr<ScreenTexturePoolBuffer>;

class ScreenTexturePool {
public:
    static constexpr int32_t BufferCount = 6;
    static constexpr int32_t AcquireWaitMs = 10;

    ScreenTexturePool() = default;
    ~ScreenTexturePool();
    ScreenTexturePool(const ScreenTexturePool&) = delete;
    ScreenTexturePool& operator=(const ScreenTexturePool&) = delete;

    // Producer side.
    ScreenTexturePoolBufferPtr Acquire(int32_t width, int32_t height, uint8_t tag);
    void Publish(const ScreenTexturePoolBufferPtr& buffer);

    // Render-thread side.
    void Create(DXWindow* window, int32_t width, int32_t height);
    ScreenTexturePoolBufferPtr TakeNewest(DXWindow* window);
    void Recycle(DXWindow* window, const ScreenTexturePoolBufferPtr& buffer);

    void Reset();

    // For tests and the owner's checks.
    size_t FreeCount();
    size_t ReadyCount();
    // Acquires that found no free buffer and waited for one.
    uint64_t WaitCount();

private:
    void signalFree(bool on);

    std::mutex section_;
    std::condition_variable freeChanged_;
    bool freeSignalled_ = false;
    std::list<ScreenTexturePoolBufferPtr> free_;
    std::list<ScreenTexturePoolBufferPtr> ready_;
    ScreenTexturePoolBufferPtr current_;
    ScreenTexturePoolBufferPtr acquired_;
    int32_t requestedWidth_ = 0;
    int32_t requestedHeight_ = 0;
    bool recreate_ = false;
    uint64_t waits_ = 0;
};
