/*
 * Maps scene formats to OpenGL's and lets Cairo draw into a texture. Canvas2D draws on a surface
 * in main memory between BeginDraw and EndDraw, and EndDraw uploads the whole surface.
 */
#include "vr/SceneGpu.h"

#include <cairo.h>

GlFormat GlFormatOf(SceneFormat format)
{
    switch (format) {
    case SceneFormat::R8_UNORM:
        return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
    case SceneFormat::D24_UNORM_S8_UINT:
        return {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8};
    case SceneFormat::B8G8R8A8_UNORM:
        // Only the transfer order is BGRA; the texture itself is stored as RGBA8.
        return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE};
    case SceneFormat::R8_UINT:
        return {GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE};
    case SceneFormat::R32G32B32A32_FLOAT:
        return {GL_RGBA32F, GL_RGBA, GL_FLOAT};
    case SceneFormat::R8G8B8A8_UNORM:
    default:
        return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
    }
}

Canvas2D::Canvas2D(GpuTexturePtr texture) : texture_(std::move(texture))
{
    if (!texture_ || texture_->width <= 0 || texture_->height <= 0)
        return;
    width_ = texture_->width;
    height_ = texture_->height;
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
    // Cairo reports failure through an error surface, not null. Clearing the pointer makes
    // BeginDraw return null and EndDraw fail.
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
    }
}

Canvas2D::~Canvas2D()
{
    if (context_)
        cairo_destroy(context_);
    if (surface_)
        cairo_surface_destroy(surface_);
}

cairo_t* Canvas2D::BeginDraw()
{
    if (!surface_)
        return nullptr;
    if (!context_)
        context_ = cairo_create(surface_);
    return context_;
}

HRESULT Canvas2D::EndDraw()
{
    if (!surface_)
        return SceneFail;
    if (context_) {
        // The next BeginDraw starts with fresh drawing state, but the surface keeps its pixels.
        cairo_destroy(context_);
        context_ = nullptr;
    }
    cairo_surface_flush(surface_);
    // Cairo's ARGB32 is premultiplied BGRA in memory on this little-endian host.
    zarn::platform::GlTakeError();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Row length counts pixels, so the byte stride is divided by 4: 400 bytes are 100 pixels.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, cairo_image_surface_get_stride(surface_) / 4);
    glTextureSubImage2D(texture_->name.get(), 0, 0, 0, width_, height_, GL_BGRA, GL_UNSIGNED_BYTE,
                        cairo_image_surface_get_data(surface_));
    // Back to 0, or later uploads would use this canvas's row length.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    return zarn::platform::GlTakeError();
}
