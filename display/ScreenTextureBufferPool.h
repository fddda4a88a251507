// ScreenTextureBufferPool: five screen textures that carry the emulated pictures from
// the emulation thread to the window thread without a copy on the window thread.
//
// A buffer is in one place at a time: free (mapped, waiting for the producer), staged
// (being written by the producer), ready (written, queued oldest first) or current
// (unmapped, drawn by the window thread). It goes free -> staged -> ready -> current ->
// free, or staged -> dropped when the pool was re-created meanwhile.
//
// The producer (Deliver, emulation thread) takes a free buffer, copies the picture in
// outside the pool lock and queues it. When the display falls behind and nothing is
// free, the producer takes back the oldest queued picture instead of waiting: the
// display then skips a stale frame and the emulation never runs at the display's
// pace. It waits (at most 3000 ms) only when every buffer is staged or current. The
// consumer (TakeReady, window thread) makes the oldest ready buffer current, one per
// pass, and re-creates the buffers when the picture size changed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "display/ITextureManagerCallback.h"

class ScreenTextureBufferPool;

struct ScreenTextureBuffer {
    ScreenTextureBufferPool* pool = nullptr;
    ITextureManagerCallback* textureManager = nullptr;
    uint8_t* mappedData = nullptr;
    uint32_t rowPitch = 0;
    uint32_t texture = 0;
    uint32_t view = 0;  // the texture's name again: GL samples the texture itself
    uint32_t width = 0;
    uint32_t height = 0;
    bool mapped = false;
    uint32_t index = 0;
    // The layer pool's: bit n clear when layer n holds no pixel of a colour (all 16
    // and above, the VIC's "nothing here"), so that its blocks need not be drawn.
    uint8_t colouredLayers = 0xF;
    // Which frame offered to the pool the buffer holds (the pool's count, from 1).
    uint64_t sequence = 0;

    ScreenTextureBuffer(ScreenTextureBufferPool* owner, ITextureManagerCallback* manager, uint32_t number)
        : pool(owner), textureManager(manager), index(number)
    {
    }
    ~ScreenTextureBuffer();
    ScreenTextureBuffer(const ScreenTextureBuffer&) = delete;
    ScreenTextureBuffer& operator=(const ScreenTextureBuffer&) = delete;
};
using ScreenTextureBufferPtr = std::shared_ptr<ScreenTextureBuffer>;

class ScreenTextureBufferPool {
public:
    static constexpr int32_t BufferCount = 5;
    static constexpr std::chrono::milliseconds FreeWait{3000};

    // `contextLock` is the renderer's lock, held around every map, unmap and creation.
    // The layer pool of the 3D views uses one-byte textures.
    ScreenTextureBufferPool(std::recursive_mutex* contextLock, ITextureManagerCallback* textureManager,
                            TextureFormat format = TextureFormat::R8G8B8A8);
    ~ScreenTextureBufferPool();
    ScreenTextureBufferPool(const ScreenTextureBufferPool&) = delete;
    ScreenTextureBufferPool& operator=(const ScreenTextureBufferPool&) = delete;

    // --- producer (emulation thread) ---
    // Copies a picture of 32-bit pixels (rows of width x 4 bytes) into a buffer and
    // queues it; false when the frame was dropped (size change, no buffer in time).
    bool Deliver(int32_t width, int32_t height, const uint8_t* pixels);
    // The layer pool: the VIC's four 8-bit planes (each `height` rows of `pitch`
    // bytes, one plane starting `planeRows` rows after the other; 0: `height`) cut to
    // 400 x 250 from row 31, column 86, into one texture of 400 x 1000 (layer n from
    // row 250 n). A frame shorter than the cut (NTSC's 263 lines) gives what it has;
    // the rows below are transparent. Only the layers of `mask` (bit n: layer n) are
    // written; the buffer's colouredLayers tells which of them hold a colour.
    static constexpr int32_t LayerWidth = 400, LayerHeight = 250, LayerCutX = 86, LayerCutY = 31;
    static constexpr uint8_t FirstTransparentIndex = 16;  // 0-15 are the VIC's colours
    bool DeliverLayers(int32_t width, int32_t height, int32_t pitch, const uint8_t* planes, uint32_t mask,
                       int32_t planeRows = 0);

    // --- consumer and maintenance (window thread) ---
    // The buffer to draw (none before the first picture or while re-creating); sets
    // `newFrame` when it is newer than the previous pass's, never clears it.
    ScreenTextureBufferPtr TakeReady(bool& newFrame);
    void Create(int32_t width, int32_t height);
    // Drops every buffer and goes back to 0 x 0 (a view that shows the pool's pictures
    // no more); the next delivered frame makes a new set as the first one did.
    void Release();
    void Destroy();
    bool UpdateScreenTexture(ScreenTextureBuffer& buffer);
    // Producers stop waiting and drop their frames from now on (window closing).
    void Shutdown();

    // --- what tests and the log read ---
    struct State {
        size_t free = 0;
        size_t ready = 0;
        bool staged = false;
        bool current = false;
        int32_t width = 0;
        int32_t height = 0;
        bool recreatePending = false;
        int32_t waitingProducers = 0;  // producers in the wait for a free buffer
    };
    State GetState();
    uint64_t GetDroppedFrames() const { return dropped_.load(std::memory_order_relaxed); }
    // Frames offered to the pool so far, shown or dropped, and the count of the one
    // shown last (0 before the first): what a recording counts time in.
    uint64_t GetOfferedFrames();
    uint64_t GetShownFrame();
    // Tests shorten the producer's wait.
    void SetFreeWait(std::chrono::milliseconds wait) { freeWait_ = wait; }

private:
    void unmap(ScreenTextureBuffer& buffer);
    // A free buffer of the size for the producer, or none (the frame is then dropped).
    ScreenTextureBufferPtr take(int32_t width, int32_t height);
    // Queues the written buffer unless the pool was re-created meanwhile.
    bool queue(const ScreenTextureBufferPtr& buffer);
    void drop() { dropped_.fetch_add(1, std::memory_order_relaxed); }

    std::recursive_mutex* contextLock_;
    TextureFormat format_;
    // Signalled when a buffer goes on the free list and at the end of Create; reset
    // when a producer takes the last free buffer.
    bool freeSignalled_ = false;
    bool shutdown_ = false;
    std::condition_variable freeEvent_;
    std::deque<ScreenTextureBufferPtr> free_;
    std::deque<ScreenTextureBufferPtr> ready_;
    ScreenTextureBufferPtr current_;
    ScreenTextureBufferPtr staging_;
    ITextureManagerCallback* textureManager_;
    std::mutex poolLock_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool recreatePending_ = false;
    int32_t waitingProducers_ = 0;
    std::chrono::milliseconds freeWait_ = FreeWait;
    std::atomic<uint64_t> dropped_{0};
    uint64_t offered_ = 0;  // under the pool lock, as the shown one
    uint64_t shown_ = 0;
};
