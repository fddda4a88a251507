/*
 * Passes one-byte-per-texel pictures from a producer thread to the render thread through lists
 * guarded by one mutex. A buffer goes from free to acquired to ready, is uploaded when taken, and
 * returns to free when recycled. A size change is handled in two steps: Acquire just records the
 * wanted size, and the next TakeNewest builds the new buffers, because creating textures needs the
 * render thread.
 */
#include "vr/ScreenTexturePool.h"

#include <chrono>

#include "display/DisplayLog.h"
#include "vr/DXWindow.h"

bool ScreenTexturePoolBuffer::Map()
{
    if (mapped_)
        return false;
    // Create has to size pixels_ before mapping: a block that does not match the picture stays
    // unmapped and is not put on the free list.
    if (pixels_.size() != static_cast<size_t>(width_) * static_cast<size_t>(height_))
        return false;
    mapped_ = true;
    return true;
}

void ScreenTexturePoolBuffer::Unmap()
{
    if (!mapped_)
        return;
    mapped_ = false;
    if (!texture_)
        return;
    // Rows lie width_ bytes apart. With GL's default alignment of 4, a row of 6 texels would be
    // read as 8 bytes and the picture would shear.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTextureSubImage2D(texture_->name.get(), 0, 0, 0, width_, height_, GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                        pixels_.data());
}

ScreenTexturePool::~ScreenTexturePool()
{
    Reset();
}

// Call with section_ held. The flag stays up until it is cleared, so a signal sent while nobody
// waits is not lost.
void ScreenTexturePool::signalFree(bool on)
{
    freeSignalled_ = on;
    if (on)
        freeChanged_.notify_all();
}

void ScreenTexturePool::Create(DXWindow* window, int32_t width, int32_t height)
{
    std::lock_guard<std::mutex> guard(section_);
    freeSignalled_ = false;
    free_.clear();
    ready_.clear();
    acquired_.reset();
    current_.reset();
    for (int32_t index = 0; index < BufferCount; ++index) {
        auto buffer = std::make_shared<ScreenTexturePoolBuffer>(this, index);
        const HRESULT hr = window->CreateTexture("ScreenTexturePool", SceneFormat::R8_UINT, width, height,
                                                 buffer->texture_, true, false, false, 1, SceneCpu::Write,
                                                 SceneBind::Shader, SceneUsage::Dynamic);
        if (LogDXResult(hr, "ScreenTextureBuffer.CreateTexture()"))
            continue;
        buffer->width_ = width;
        buffer->height_ = height;
        buffer->pixels_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
        if (buffer->Map())
            free_.push_back(std::move(buffer));
    }
    signalFree(true);
}

ScreenTexturePoolBufferPtr ScreenTexturePool::Acquire(int32_t width, int32_t height, uint8_t tag)
{
    std::unique_lock<std::mutex> guard(section_);
    if (recreate_)
        return nullptr;
    // The requested size starts at 0 by 0, so the first real size also takes this way, and the
    // caller gets no buffer until the render thread has rebuilt the pool.
    if (width != requestedWidth_ || height != requestedHeight_) {
        requestedWidth_ = width;
        requestedHeight_ = height;
        recreate_ = true;
        return nullptr;
    }
    if (!freeSignalled_)
        ++waits_;
    if (!freeChanged_.wait_for(guard, std::chrono::milliseconds(AcquireWaitMs), [this] { return freeSignalled_; }))
        return nullptr;
    // The signal does not promise a buffer: Create and Reset raise it even when the list is empty.
    if (free_.empty())
        return nullptr;
    acquired_ = free_.back();
    free_.pop_back();
    if (free_.empty())
        freeSignalled_ = false;
    acquired_->tag_ = tag;
    return acquired_;
}

void ScreenTexturePool::Publish(const ScreenTexturePoolBufferPtr& buffer)
{
    std::lock_guard<std::mutex> guard(section_);
    // Create and Reset clear acquired_, so a picture begun before a rebuild no longer matches and
    // is dropped here.
    if (buffer && buffer == acquired_)
        ready_.push_back(buffer);
    acquired_.reset();
}

ScreenTexturePoolBufferPtr ScreenTexturePool::TakeNewest(DXWindow* window)
{
    int32_t width = 0, height = 0;
    bool rebuild = false;
    {
        std::lock_guard<std::mutex> guard(section_);
        if (recreate_) {
            recreate_ = false;
            rebuild = true;
            width = requestedWidth_;
            height = requestedHeight_;
        }
    }
    // section_ is released by now because Create locks it again and std::mutex is not recursive.
    if (rebuild) {
        Create(window, width, height);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(section_);
    if (ready_.empty())
        return nullptr;
    current_ = ready_.back();
    ready_.pop_back();
    current_->Unmap();
    return current_;
}

void ScreenTexturePool::Recycle(DXWindow*, const ScreenTexturePoolBufferPtr& buffer)
{
    std::lock_guard<std::mutex> guard(section_);
    // A buffer left over from before a size change is dropped rather than put back.
    if (!buffer || buffer->width_ != requestedWidth_ || buffer->height_ != requestedHeight_)
        return;
    if (buffer->Map()) {
        free_.push_back(buffer);
        signalFree(true);
    }
}

void ScreenTexturePool::Reset()
{
    std::lock_guard<std::mutex> guard(section_);
    free_.clear();
    ready_.clear();
    acquired_.reset();
    current_.reset();
    signalFree(true);
}

size_t ScreenTexturePool::FreeCount()
{
    std::lock_guard<std::mutex> guard(section_);
    return free_.size();
}

size_t ScreenTexturePool::ReadyCount()
{
    std::lock_guard<std::mutex> guard(section_);
    return ready_.size();
}

uint64_t ScreenTexturePool::WaitCount()
{
    std::lock_guard<std::mutex> guard(section_);
    return waits_;
}
