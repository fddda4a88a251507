// The GPU objects of the scene window on OpenGL: buffers, 2D textures with the views
// their bindings ask for, vertex input layouts, blend states and Cairo canvases that
// stand in for a texture's 2D drawing target.
//
// Texture rows run top row first everywhere: uploads put the picture's top row at
// texture row 0, and render targets are drawn with the clip origin at the upper left,
// so a texture coordinate v of 0 is the top of every picture, drawn or loaded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/GlContext.h"
#include "vr/SceneTypes.h"

typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo cairo_t;

struct GpuBuffer {
    zarn::platform::GlBuffer name;
    uint32_t size = 0;
    uint32_t bindFlags = 0;
};
using GpuBufferPtr = std::shared_ptr<GpuBuffer>;

struct GpuTexture {
    zarn::platform::GlTexture name;
    int32_t width = 0;
    int32_t height = 0;
    SceneFormat format = SceneFormat::R8G8B8A8_UNORM;
    int32_t mipLevels = 1;
    uint32_t bindFlags = 0;
    uint32_t cpuAccess = 0;
    SceneUsage usage = SceneUsage::Default;
    bool shaderView = false;  // may be bound to a shader stage
    bool targetView = false;  // may be a colour render target
    bool depthView = false;   // may be a depth-stencil target

    bool IsInteger() const { return format == SceneFormat::R8_UINT; }
    bool IsDepth() const { return format == SceneFormat::D24_UNORM_S8_UINT; }
};
using GpuTexturePtr = std::shared_ptr<GpuTexture>;

// The GL formats of a scene format: internal format, upload format and type.
struct GlFormat {
    GLenum internal;
    GLenum format;
    GLenum type;
};
GlFormat GlFormatOf(SceneFormat format);

// Vertex attribute locations of the layout letters, fixed for every shader.
inline constexpr GLuint AttributePosition = 0;  // P
inline constexpr GLuint AttributeNormal = 1;    // N
inline constexpr GLuint AttributeColor = 2;     // C
inline constexpr GLuint AttributeTexcoord = 3;  // T

// A vertex input layout: a vertex array whose attribute formats read buffer binding 0.
struct InputLayout {
    zarn::platform::GlVertexArray vao;
    uint32_t stride = 0;
};

// Blending of render target 0; colour writes of red, green and blue only.
struct SceneBlendState {
    bool enable = false;
};

// A Cairo picture in front of a texture: drawn between BeginDraw and EndDraw, then
// uploaded into the texture (premultiplied BGRA, top row first) at EndDraw.
class Canvas2D {
public:
    Canvas2D(GpuTexturePtr texture);
    ~Canvas2D();
    Canvas2D(const Canvas2D&) = delete;
    Canvas2D& operator=(const Canvas2D&) = delete;

    bool IsValid() const { return surface_ != nullptr; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    // A drawing context on the picture; valid until EndDraw.
    cairo_t* BeginDraw();
    // Uploads the picture into the texture; render thread only.
    HRESULT EndDraw();
    bool IsDrawing() const { return context_ != nullptr; }
    cairo_surface_t* Surface() const { return surface_; }

private:
    GpuTexturePtr texture_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* context_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
};
using Canvas2DPtr = std::shared_ptr<Canvas2D>;
