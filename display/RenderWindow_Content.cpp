// What the renderer draws with: the screen's shaders and plane, and the menu overlay
// (a Cairo picture laid over each eye), plus the read-back of the finished picture.
#include <cairo.h>

#include <algorithm>
#include <cstring>

#include "display/DisplayLog.h"
#include "display/RenderWindow.h"
#include "display/RecordingTimeline.h"
#include "display/ScreenPlane.h"
#include "display/ShaderPrograms.h"

using namespace zarn::platform;

namespace {

// The screen: a point of the flat plane moves away from the viewer and towards the
// centre with the square of its distance from the picture's centre, which curves the
// picture like the face of a tube. The texture holds the pixels as bytes B, G, R, A:
// the fragment stage swaps red and blue back.
const char* const ScreenVertexShader = R"(#version 330 core
layout(std140) uniform cbNeverChanges { mat4 View; };
layout(std140) uniform cbChangeOnResize { mat4 Projection; };
layout(std140) uniform cbChangesEveryFrame { mat4 World; };
layout(location = 0) in vec3 Pos;
layout(location = 1) in vec2 Tex;
out vec2 vTex;
const float kZ = 0.04;
const float kXY = 0.06;
void main()
{
    vec2 c = Tex - vec2(0.5);
    float r2 = dot(c, c);
    vec4 p = vec4(Pos, 1.0);
    p.z += kZ * r2;
    p.xy *= 1.0 - kXY * r2;
    gl_Position = Projection * (View * (World * p));
    vTex = Tex;
}
)";

// A pixel stored as bytes 10, 20, 30, 255 samples as red 10, green 20, blue 30; reading it as
// .bgra gives 30, 20, 10 with the alpha untouched.
const char* const ScreenFragmentShader = R"(#version 330 core
uniform sampler2D tex3;
in vec2 vTex;
out vec4 colour;
void main()
{
    colour = texture(tex3, vTex).bgra;
}
)";

// The menu overlay: one quad over the eye's part of the back buffer. Cairo's rows run
// top-down and its colours are premultiplied by alpha.
const char* const OverlayVertexShader = R"(#version 330 core
out vec2 vTex;
void main()
{
    vec2 p = vec2((gl_VertexID & 1) != 0 ? 1.0 : -1.0, (gl_VertexID & 2) != 0 ? 1.0 : -1.0);
    vTex = vec2((p.x + 1.0) * 0.5, (1.0 - p.y) * 0.5);
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

// No swizzle here, unlike the screen's stage: the upload names its format GL_BGRA, so the channels
// already arrive in order. The alpha stays multiplied into the colour, which DrawOverlay's blend
// function counts on.
const char* const OverlayFragmentShader = R"(#version 330 core
uniform sampler2D overlay;
in vec2 vTex;
out vec4 colour;
void main()
{
    colour = texture(overlay, vTex);
}
)";

// These numbers join two places: CreateContentResoucesScreen ties the shader's blocks to them, and
// DrawScreenPlane binds the buffers to the same points. Change them only here, so that both sides
// move together.
constexpr GLuint BindingView = 0;
constexpr GLuint BindingProjection = 1;
constexpr GLuint BindingWorld = 2;
constexpr GLint ScreenTextureUnit = 3;  // the shaders' t3

}  // namespace

// Builds both programs and sets their texture units once, since a uniform's value stays with its
// program. The first failure is returned at once, and a program already built stays in its member.
HRESULT RenderWindow::CreateContentResoucesScreen()
{
    HRESULT hr = BuildGlProgram(ScreenVertexShader, ScreenFragmentShader,
                              "CreateContentResoucesScreen.CompileShaderFromText()", screenProgram_);
    if (hr < 0)
        return hr;
    const GLuint program = screenProgram_.get();
    BindUniformBlock(program, "cbNeverChanges", BindingView);
    BindUniformBlock(program, "cbChangeOnResize", BindingProjection);
    BindUniformBlock(program, "cbChangesEveryFrame", BindingWorld);
    // glUniform1i writes to the program in use, so each program has to be made current before its
    // unit is set.
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "tex3"), ScreenTextureUnit);
    glUseProgram(0);

    hr = BuildGlProgram(OverlayVertexShader, OverlayFragmentShader, "CreateContentResoucesScreen.CreatePixelShader()",
                      overlayProgram_);
    if (hr < 0)
        return hr;
    glUseProgram(overlayProgram_.get());
    glUniform1i(glGetUniformLocation(overlayProgram_.get(), "overlay"), 0);
    glUseProgram(0);
    // The overlay's vertex shader makes its corners from gl_VertexID and reads no buffer, but a
    // core profile still refuses to draw without a vertex array bound. This one stays empty.
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    overlayVertexArray_.reset(vertexArray);
    return GlTakeError();
}

// The vertex array records both the attribute layout and the index buffer, so DrawScreenPlane only
// has to bind that one object. It must therefore stay bound until both buffers are made.
HRESULT RenderWindow::CreateScreenPlane()
{
    const std::vector<ScreenVertex> vertices = MakeScreenPlaneVertices();
    const std::vector<uint32_t> indices = MakeScreenPlaneIndices();
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    screenVertexArray_.reset(vertexArray);
    glBindVertexArray(vertexArray);
    HRESULT hr = CreateGlBuffer(GL_ARRAY_BUFFER, vertices.size() * sizeof(ScreenVertex), vertices.data(),
                                screenVertices_);
    if (LogFailure(hr, "CreateScreenPlane.CreateBuffer(Screen)")) {
        glBindVertexArray(0);
        return hr;
    }
    // Input layout: POSITION three floats at 0, TEXCOORD two floats at 12; stride 20.
    glEnableVertexAttribArray(0);
    // An attribute pointer takes whichever buffer is bound to GL_ARRAY_BUFFER at the time of the
    // call, so these lines must follow the creation of the vertices.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(ScreenVertex), nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ScreenVertex), reinterpret_cast<const void*>(12));
    // The element buffer binding belongs to the bound vertex array. Made after the unbind below,
    // the indices would not be found by glDrawElements.
    hr = CreateGlBuffer(GL_ELEMENT_ARRAY_BUFFER, indices.size() * sizeof(uint32_t), indices.data(), screenIndices_);
    glBindVertexArray(0);
    if (LogFailure(hr, "CreateScreenPlane.CreateBuffer(ScreenIndex)"))
        return hr;
    screenIndexCount_ = static_cast<int32_t>(indices.size());
    return 0;
}

// Draws into whatever framebuffer and viewport the caller has bound. The eye only picks the
// projection, and after SetMonoProjection both buffers hold the same matrix, so either eye gives
// the same picture.
void RenderWindow::DrawScreenPlane(int32_t eye, uint32_t screenView)
{
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glUseProgram(screenProgram_.get());
    glBindBufferBase(GL_UNIFORM_BUFFER, BindingView, viewBuffer_.get());
    // Masking with 1 keeps the index within the two buffers: eye 2 would read buffer 0.
    glBindBufferBase(GL_UNIFORM_BUFFER, BindingProjection, projectionBuffers_[static_cast<size_t>(eye & 1)].get());
    glBindBufferBase(GL_UNIFORM_BUFFER, BindingWorld, worldBuffer_.get());
    glActiveTexture(GL_TEXTURE0 + ScreenTextureUnit);
    glBindTexture(GL_TEXTURE_2D, screenView);
    // A bound sampler object overrides the texture's own filter and wrap settings. It is unbound
    // after the draw, or the next texture on this unit would be read with it too.
    glBindSampler(ScreenTextureUnit, sampler_.get());
    glBindVertexArray(screenVertexArray_.get());
    glDrawElements(GL_TRIANGLE_STRIP, screenIndexCount_, GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindSampler(ScreenTextureUnit, 0);
    // DrawOverlay binds its texture before it selects a unit, so unit 0 has to be the active one
    // again here.
    glActiveTexture(GL_TEXTURE0);
    glUseProgram(0);
}

// Makes the Cairo picture and a texture of the same size, one eye large. A back buffer 1920 wide
// gives 960 in side-by-side stereo, but 1920 in mono or anaglyph, where each eye covers the full
// width.
HRESULT RenderWindow::CreateWriteObjects()
{
    const int32_t width = stereoActive_ && !anaglyph_ ? backWidth_ / 2 : backWidth_;
    const int32_t height = backHeight_;
    guiSurface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Cairo reports failure through a status and still returns an object, so a null test would
    // miss it. The release below also destroys such a failed object.
    if (cairo_surface_status(guiSurface_) != CAIRO_STATUS_SUCCESS) {
        ReleaseWriteObjects();
        return GlOutOfMemory;
    }
    guiCairo_ = cairo_create(guiSurface_);
    if (cairo_status(guiCairo_) != CAIRO_STATUS_SUCCESS) {
        ReleaseWriteObjects();
        return GlOutOfMemory;
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    guiTexture_.reset(texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Only reserves storage; the first DrawOverlay fills it. ARGB32 is a 32-bit word in the
    // machine's byte order, which on a little-endian machine lies in memory as B, G, R, A, hence
    // GL_BGRA.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    return GlTakeError();
}

// Can be called on a half-built set or twice, as each part is tested or reset on its own. The
// Cairo context goes before the surface it draws on.
void RenderWindow::ReleaseWriteObjects()
{
    if (guiCairo_) {
        cairo_destroy(guiCairo_);
        guiCairo_ = nullptr;
    }
    if (guiSurface_) {
        cairo_surface_destroy(guiSurface_);
        guiSurface_ = nullptr;
    }
    guiTexture_.reset();
    // Forgetting the last upload forces the next DrawOverlay to fill the new texture, even if the
    // new picture has the same bytes as the old one.
    guiUploaded_.clear();
}

// Redraws the picture for each call, with the grid lowest, then the menu, then the timeline on
// top, and blends it over what the eye's region already shows. The eye's picture must therefore be
// in the back buffer first.
void RenderWindow::DrawOverlay(int32_t eye)
{
    if (!guiCairo_ || !guiTexture_)
        return;
    const int32_t width = cairo_image_surface_get_width(guiSurface_);
    const int32_t height = cairo_image_surface_get_height(guiSurface_);
    // The save and restore keep the clear operator away from the drawing that follows, which would
    // otherwise erase instead of paint.
    cairo_save(guiCairo_);
    cairo_set_operator(guiCairo_, CAIRO_OPERATOR_CLEAR);
    cairo_paint(guiCairo_);
    cairo_restore(guiCairo_);
    if (GetViewFlags().diagnostic)
        DrawDiagnosticGrid(guiCairo_, width, height);
    if (renderCallback_)
        renderCallback_->RenderGUI(guiCairo_, static_cast<float>(width), static_cast<float>(height));
    if (timeline_)
        timeline_->Render(guiCairo_, static_cast<float>(width), static_cast<float>(height));
    // Cairo may hold back drawing; the flush completes it before the pixels are read directly.
    cairo_surface_flush(guiSurface_);

    glBindTexture(GL_TEXTURE_2D, guiTexture_.get());
    const uint8_t* pixels = cairo_image_surface_get_data(guiSurface_);
    const size_t bytes = static_cast<size_t>(cairo_image_surface_get_stride(guiSurface_)) * static_cast<size_t>(height);
    // Uploads only when the bytes differ from the last upload, so a second eye with the same
    // picture costs a comparison and no transfer. The sizes are compared first, which keeps memcmp
    // within both buffers.
    if (guiUploaded_.size() != bytes || std::memcmp(guiUploaded_.data(), pixels, bytes) != 0) {
        // GL counts the row length in pixels, Cairo's stride in bytes: a stride of 3840 gives 960.
        // It goes back to 0 afterwards because UnmapTexture sets only the alignment and expects
        // tightly packed rows.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, cairo_image_surface_get_stride(guiSurface_) / 4);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        guiUploaded_.assign(pixels, pixels + bytes);
        guiUploads_.fetch_add(1, std::memory_order_relaxed);
    }

    int32_t x = 0, regionWidth = 0;
    eyeRegion(eye, x, regionWidth);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(x, 0, regionWidth, backHeight_);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    // The colour already carries its alpha, so it is added as it is: white at alpha 128 is stored
    // as 128 and adds 128 to about half of what lies beneath. A source-alpha factor would darken
    // it a second time.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(overlayProgram_.get());
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(overlayVertexArray_.get());
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Puts back the blending, depth test and culling that CreateStates set once for the other
    // draws.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
}

void RenderWindow::CaptureBackBuffer(std::vector<uint8_t>& rgba, int32_t& width, int32_t& height)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    width = backWidth_;
    height = backHeight_;
    // A buffer kept by the caller is overwritten in full: no clearing first.
    rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    // Before InitDevice succeeds and after ReleaseResources there is nothing to read: the caller
    // gets zeros in the last known size and no GL call is made.
    if (!deviceReady_) {
        std::fill(rgba.begin(), rgba.end(), uint8_t{0});
        return;
    }
    // Reads the window's own back buffer. GL leaves its content undefined after a swap, so the
    // capture belongs between the drawing and the swap.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    ReadGlPixelsTopDown(0, 0, width, height, rgba.data());
}
