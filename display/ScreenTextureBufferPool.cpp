/*
 * Moves pictures from a producer thread into mapped textures, which the window thread unmaps and
 * hands out for drawing. A delivery runs take, then the copy without the pool lock, then queue;
 * TakeReady makes the oldest queued buffer current and maps the one it replaces for reuse. The
 * producer's side creates no textures: take only notes a new size as pending, and the next
 * TakeReady builds the set. Where both locks are held, the pool lock is taken before the context
 * lock, and new code must keep that order.
 */
#include "display/ScreenTextureBufferPool.h"

#include <algorithm>
#include <cstring>

// The last reference may be the producer's, when the pool let go of a buffer being written, so
// this can run on its thread.
ScreenTextureBuffer::~ScreenTextureBuffer()
{
    // The view is the texture's own name: one release frees both.
    if (texture && textureManager)
        textureManager->ReleaseTexture(texture);
}

// Both pointers are borrowed. The manager must outlive the buffers too, since a buffer calls it as
// it dies.
ScreenTextureBufferPool::ScreenTextureBufferPool(std::recursive_mutex* contextLock, ITextureManagerCallback* textureManager,
                                                 TextureFormat format)
    : contextLock_(contextLock), format_(format), textureManager_(textureManager)
{
}

ScreenTextureBufferPool::~ScreenTextureBufferPool()
{
    Destroy();
}

ScreenTextureBufferPtr ScreenTextureBufferPool::take(int32_t width, int32_t height)
{
    ScreenTextureBufferPtr buffer;
    std::unique_lock<std::mutex> lock(poolLock_);
    // Dropped frames are counted as well, so the numbers keep the producer's time: if frames 1 and
    // 2 are dropped, the first one shown is 3.
    const uint64_t sequence = ++offered_;
    if (shutdown_ || recreatePending_) {
        drop();
        return nullptr;
    }
    if (width != width_ || height != height_) {
        // The window thread makes the new set at its next pass; this frame is lost.
        width_ = width;
        height_ = height;
        recreatePending_ = true;
        drop();
        return nullptr;
    }
    // A ready buffer is still mapped, because TakeReady unmaps it only on making it current, so it
    // can be written again at once.
    if (free_.empty() && !ready_.empty()) {
        buffer = std::move(ready_.front());
        ready_.pop_front();
        drop();  // the picture that was waiting in it is never shown
    } else {
        ++waitingProducers_;
        // The wait gives up the pool lock, so the window thread can free a buffer meanwhile. The
        // predicate also catches a signal given before the wait began.
        const bool signalled = freeEvent_.wait_for(lock, freeWait_, [this] { return freeSignalled_ || shutdown_; });
        --waitingProducers_;
        if (!signalled || shutdown_ || free_.empty()) {
            drop();
            return nullptr;
        }
        buffer = std::move(free_.front());
        free_.pop_front();
        if (free_.empty())
            freeSignalled_ = false;
    }
    buffer->sequence = sequence;
    // queue compares against this reference. Create, Release and Destroy clear it, which is how a
    // buffer taken before them is recognised as stale.
    staging_ = buffer;
    return buffer;
}

bool ScreenTextureBufferPool::queue(const ScreenTextureBufferPtr& buffer)
{
    std::lock_guard<std::mutex> lock(poolLock_);
    const bool queued = staging_ == buffer;
    if (queued)
        ready_.push_back(buffer);
    else
        drop();
    staging_.reset();
    return queued;
}

bool ScreenTextureBufferPool::Deliver(int32_t width, int32_t height, const uint8_t* pixels)
{
    ScreenTextureBufferPtr buffer = take(width, height);
    if (!buffer)
        return false;
    // A buffer whose mapping failed is queued unwritten: it has to come round to TakeReady, which
    // tries to map it again when the next picture replaces it.
    if (buffer->mapped && buffer->mappedData && buffer->height == static_cast<uint32_t>(height)) {
        const size_t rowBytes = static_cast<size_t>(width) * 4;
        // Rows may be padded: 392 pixels take 1568 bytes, so with a row pitch of 1600 the rows are
        // copied one by one, past 32 spare bytes each.
        if (buffer->rowPitch == rowBytes) {
            std::memcpy(buffer->mappedData, pixels, rowBytes * static_cast<size_t>(height));
        } else {
            for (int32_t y = 0; y < height; ++y)
                std::memcpy(buffer->mappedData + static_cast<size_t>(y) * buffer->rowPitch,
                            pixels + static_cast<size_t>(y) * rowBytes, rowBytes);
        }
    }
    return queue(buffer);
}

bool ScreenTextureBufferPool::DeliverLayers(int32_t width, int32_t height, int32_t pitch, const uint8_t* planes,
                                            uint32_t mask, int32_t planeRows)
{
    ScreenTextureBufferPtr buffer = take(LayerWidth, 4 * LayerHeight);
    if (!buffer)
        return false;
    if (planeRows <= 0)
        planeRows = height;
    // A plane too small for the cut leaves the layer as it was, and so does a layer
    // left out: what it holds is not known, so it counts as coloured.
    buffer->colouredLayers = 0xF;
    const bool fits = planes && pitch >= width && height > LayerCutY && planeRows >= height && width > LayerCutX;
    if (fits && buffer->mapped && buffer->mappedData) {
        const size_t rowBytes = static_cast<size_t>(std::min(width - LayerCutX, LayerWidth));
        // A frame of 263 lines leaves 263 - 31 = 232 rows; the second loop fills the other 18.
        const int32_t rows = std::min(height - LayerCutY, LayerHeight);
        for (int32_t layer = 0; layer < 4; ++layer) {
            if (!(mask & (1u << layer)))
                continue;
            // With 312 plane rows and a pitch of 504, layer 2 starts at byte 2 x 312 x 504 =
            // 314496, and its cut 31 x 504 + 86 = 15710 bytes later.
            const uint8_t* source = planes + static_cast<size_t>(layer) * static_cast<size_t>(planeRows) * pitch +
                                    static_cast<size_t>(pitch) * LayerCutY + LayerCutX;
            uint8_t* target = buffer->mappedData + static_cast<size_t>(layer) * LayerHeight * buffer->rowPitch;
            uint8_t least = 0xFF;
            for (int32_t y = 0; y < rows; ++y) {
                const uint8_t* row = source + static_cast<size_t>(y) * pitch;
                std::memcpy(target + static_cast<size_t>(y) * buffer->rowPitch, row, rowBytes);
                for (size_t x = 0; x < rowBytes; ++x)
                    least = std::min(least, row[x]);
            }
            // Below a short frame's last line there is nothing to see.
            for (int32_t y = rows; y < LayerHeight; ++y)
                std::memset(target + static_cast<size_t>(y) * buffer->rowPitch, FirstTransparentIndex, rowBytes);
            // A single pixel of 0 to 15 keeps the bit. An empty layer 2 turns 0xF into 0xB.
            if (least >= FirstTransparentIndex)
                buffer->colouredLayers &= static_cast<uint8_t>(~(1u << layer));
        }
    }
    return queue(buffer);
}

ScreenTextureBufferPtr ScreenTextureBufferPool::TakeReady(bool& newFrame)
{
    bool recreate = false;
    int32_t width = 0, height = 0;
    {
        std::lock_guard<std::mutex> lock(poolLock_);
        if (recreatePending_) {
            recreatePending_ = false;
            recreate = true;
            width = width_;
            height = height_;
        }
    }
    // Create locks poolLock_ itself and that mutex is not recursive, so the request was copied out
    // and the lock released first. The new buffers hold no picture yet, hence nothing to draw.
    if (recreate) {
        Create(width, height);
        return nullptr;
    }

    std::lock_guard<std::mutex> lock(poolLock_);
    if (!ready_.empty()) {
        // Without a ready buffer the current one stays and is drawn again. The replaced one is
        // mapped before it joins the free list, because the producer writes into it without the
        // context lock.
        if (current_) {
            {
                std::lock_guard<std::recursive_mutex> context(*contextLock_);
                UpdateScreenTexture(*current_);
            }
            free_.push_back(std::move(current_));
            freeSignalled_ = true;
            freeEvent_.notify_all();
        }
        current_ = std::move(ready_.front());
        ready_.pop_front();
        shown_ = current_->sequence;
        {
            std::lock_guard<std::recursive_mutex> context(*contextLock_);
            unmap(*current_);
        }
        newFrame = true;
    }
    return current_;
}

void ScreenTextureBufferPool::Create(int32_t width, int32_t height)
{
    std::lock_guard<std::mutex> lock(poolLock_);
    freeSignalled_ = false;
    free_.clear();
    ready_.clear();
    staging_.reset();
    current_.reset();
    {
        std::lock_guard<std::recursive_mutex> context(*contextLock_);
        for (uint32_t i = 0; i < static_cast<uint32_t>(BufferCount); ++i) {
            auto buffer = std::make_shared<ScreenTextureBuffer>(this, textureManager_, i);
            const HRESULT hr =
                textureManager_->CreateDynamicTexture(format_, width, height, &buffer->texture, &buffer->view, 1);
            if (hr < 0) {
                LogHResult("Error", hr,
                           format_ == TextureFormat::A8 ? "LayerTextureBuffer.CreateTexture()"
                                                        : "ScreenTextureBuffer.CreateTexture()");
                continue;
            }
            buffer->width = static_cast<uint32_t>(width);
            buffer->height = static_cast<uint32_t>(height);
            UpdateScreenTexture(*buffer);
            free_.push_back(std::move(buffer));
        }
    }
    // Signalled even without buffers: a waiting producer then finds none and drops.
    freeSignalled_ = true;
    freeEvent_.notify_all();
}

void ScreenTextureBufferPool::Release()
{
    std::lock_guard<std::mutex> lock(poolLock_);
    free_.clear();
    ready_.clear();
    current_.reset();
    staging_.reset();  // a producer writing it drops it instead of queueing it
    // The next frame of any real size now differs from the pool's, so take asks for a new set.
    width_ = height_ = 0;
    recreatePending_ = false;
    freeSignalled_ = false;
}

// This is final, as nothing sets shutdown_ back. After an explicit call the destructor runs it
// once more on empty lists.
void ScreenTextureBufferPool::Destroy()
{
    std::lock_guard<std::mutex> lock(poolLock_);
    free_.clear();
    ready_.clear();
    current_.reset();
    staging_.reset();
    freeSignalled_ = true;
    shutdown_ = true;
    freeEvent_.notify_all();
}

// Keeps the buffers, so the window can go on drawing the current picture until Destroy.
void ScreenTextureBufferPool::Shutdown()
{
    std::lock_guard<std::mutex> lock(poolLock_);
    shutdown_ = true;
    freeEvent_.notify_all();
}

// Call it with the context lock held, as TakeReady and Create do. False also means already mapped.
// A failed map leaves a null pointer, which the deliveries test.
bool ScreenTextureBufferPool::UpdateScreenTexture(ScreenTextureBuffer& buffer)
{
    if (buffer.mapped)
        return false;
    buffer.mappedData = nullptr;
    buffer.rowPitch = 0;
    MappedTexture mapped;
    const HRESULT hr = textureManager_->MapTexture(buffer.texture, &mapped);
    if (hr < 0) {
        LogHResult("Error", hr, "UpdateScreenTexture.Map(Screen)");
        return false;
    }
    buffer.mappedData = mapped.data;
    buffer.rowPitch = mapped.rowPitch;
    buffer.mapped = true;
    return true;
}

// mappedData keeps its old address here; the mapped flag alone tells whether it may be written.
void ScreenTextureBufferPool::unmap(ScreenTextureBuffer& buffer)
{
    if (buffer.mapped)
        textureManager_->UnmapTexture(buffer.texture);
    buffer.mapped = false;
}

ScreenTextureBufferPool::State ScreenTextureBufferPool::GetState()
{
    std::lock_guard<std::mutex> lock(poolLock_);
    return {free_.size(), ready_.size(), staging_ != nullptr, current_ != nullptr, width_, height_, recreatePending_,
            waitingProducers_};
}

uint64_t ScreenTextureBufferPool::GetOfferedFrames()
{
    std::lock_guard<std::mutex> lock(poolLock_);
    return offered_;
}

uint64_t ScreenTextureBufferPool::GetShownFrame()
{
    std::lock_guard<std::mutex> lock(poolLock_);
    return shown_;
}
