// How the texture pools make and fill their textures: the renderer creates dynamic
// textures and maps them for writing on the window thread. A mapped texture is plain
// memory that any thread may write until it is unmapped; unmapping hands the written
// pixels to the GPU.
#pragma once

#include <cstdint>

#include "core/Log.h"

enum class TextureFormat : int32_t {
    R8G8B8A8 = 28,  // four bytes per pixel
    A8 = 65,        // one byte per pixel
};

struct MappedTexture {
    uint8_t* data = nullptr;
    uint32_t rowPitch = 0;  // bytes
};

class ITextureManagerCallback {
public:
    // A texture that the CPU writes, with its view (here the same name), cleared.
    virtual HRESULT CreateDynamicTexture(TextureFormat format, int32_t width, int32_t height, uint32_t* texture,
                                         uint32_t* view, int32_t mipLevels) = 0;
    // Maps for writing; the old content may be discarded.
    virtual HRESULT MapTexture(uint32_t texture, MappedTexture* mapped) = 0;
    virtual void UnmapTexture(uint32_t texture) = 0;
    // Any thread; the texture goes at the renderer's next chance.
    virtual void ReleaseTexture(uint32_t texture) = 0;

protected:
    ~ITextureManagerCallback() = default;
};
