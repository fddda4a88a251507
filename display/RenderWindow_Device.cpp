// The device side of the renderer: display modes, the GL context and its targets,
// resizing, full screen, the textures the pools write, and the release of it all.
#include <cstring>

#include <cairo.h>

#include "display/DisplayLog.h"
#include "display/RenderWindow.h"
#include "display/RecordingTimeline.h"
#include "display/ScreenPlane.h"
#include "platform/SdlWindow.h"

using namespace zarn::platform;

namespace {

// Samples per pixel, used for an eye's colour and depth buffers alike; a framebuffer whose
// attachments differ in sample count is not complete.
constexpr int32_t OffscreenSamples = 4;

}  // namespace

// ---------------------------------------------------------------- display modes

bool RenderWindow::HasStereoscopicDisplay()
{
    // Besides answering, this fills the display mode table that FindDisplayMode searches. The
    // answer is true as soon as the host reports a single mode.
    SdlVideo video;
    if (!video.IsUp()) {
        LogFormat("Error", "HasStereoscopicDisplay: %s\n", video.Error().c_str());
        return false;
    }
    std::vector<HostDisplayMode> modes;
    std::string error;
    // A failed query empties the table, so no modes of an earlier call linger. When the video
    // system is not up, the return above leaves the table as it was.
    if (!QueryDisplayModes(modes, &error)) {
        LogFailure(GlFail, "HasStereoscopicDisplay.GetDisplayModeList1");
        SetDisplayModeTable({});
        return false;
    }
    std::vector<DisplayModeDesc> table;
    for (const HostDisplayMode& mode : modes) {
        DisplayModeDesc desc;
        desc.Width = mode.width;
        desc.Height = mode.height;
        // The rate is kept as a fraction: 60 becomes 60/1, and an unknown rate of 0 becomes 0/0.
        desc.RefreshNumerator = static_cast<uint32_t>(mode.refreshRate);
        desc.RefreshDenominator = mode.refreshRate > 0 ? 1 : 0;
        desc.Format = mode.format;
        // Each host mode goes in twice, the second time marked as stereo, so host mode 3 takes
        // entries 6 and 7. Callers pass display modes by index, so this order matters to them.
        table.push_back(desc);
        // Side-by-side stereo needs nothing of the display: every mode carries it.
        desc.Stereo = true;
        table.push_back(desc);
    }
    const bool stereo = !table.empty();
    SetDisplayModeTable(std::move(table));
    return stereo;
}

// Searches the table as it was last set, without querying the modes again. The desktop's size and
// rate go along as a hint; if they can't be read, monitor keeps its defaults.
int32_t RenderWindow::FindDisplayMode(int32_t width, int32_t height, int32_t numerator, int32_t denominator,
                                      bool stereo)
{
    MonitorInfo monitor;
    {
        SdlVideo video;
        HostDisplayMode desktop;
        if (video.IsUp() && QueryDesktopMode(desktop)) {
            monitor.found = true;
            monitor.width = desktop.width;
            monitor.height = desktop.height;
            monitor.refreshRate = desktop.refreshRate;
        }
    }
    return FindDisplayModeIn(GetDisplayModeTable(), monitor, width, height, numerator, denominator, stereo);
}

// ---------------------------------------------------------------- device

HRESULT RenderWindow::InitDevice(const std::string& dataFolder, IRecorderCallback*, IVoxelManagerCallback* voxel,
                                 int32_t displayModeIndex)
{
    // The window's client size serves unless the index names a mode, whose size then wins. Each
    // step below returns on its first failure, before deviceReady_ is set, and leaves what was
    // already made to ReleaseResources.
    int32_t width = 0, height = 0;
    window_->GetClientSize(width, height);
    DisplayModeDesc mode;
    if (GetDisplayMode(displayModeIndex, mode)) {
        width = mode.Width;
        height = mode.Height;
    }

    // Everything after this makes GL calls and needs the context that this step creates.
    HRESULT hr = CreateDevice();
    if (LogFailure(hr, "InitDevice.CreateDevice"))
        return hr;
    // Settles stereoActive_, which the sizes of the menu picture and of the eye targets depend on,
    // so it comes before both.
    hr = CreateSwapChain(displayModeIndex, width, height);
    if (LogFailure(hr, "InitDevice.CreateSwapChain"))
        return hr;
    hr = CreateRenderTargetViews();
    if (LogFailure(hr, "InitDevice.CreateRenderTargetViews()"))
        return hr;
    // Uses the back buffer size that CreateRenderTargetViews has just read from the window. If the
    // mode's size differs, CreateDynamicResources makes the picture again further down.
    hr = CreateWriteObjects();
    if (LogFailure(hr, "InitDevice.CreateOverlayObjects"))
        return hr;
    if (renderCallback_)
        renderCallback_->CreateGUIRenderer(guiCairo_);
    hr = CreateStates();
    if (hr < 0) {
        LogFailure(hr, "InitDevice.CreateStaticResources()");
        return hr;
    }
    // Replaces the window's size with the one chosen at the top and builds the eye targets from
    // it.
    hr = CreateDynamicResources(width, height);
    if (LogFailure(hr, "InitDevice.CreateDynamicResources()"))
        return hr;
    hr = CreateContentResoucesScreen();
    if (LogFailure(hr, "InitDevice.CreateContentResoucesScreen()"))
        return hr;
    hr = CreateSampler();
    if (LogFailure(hr, "InitDevice.CreateSampler"))
        return hr;
    hr = CreateConstantBuffers();
    if (hr < 0)
        return hr;
    hr = CreateScreenPlane();
    if (LogFailure(hr, "InitDevice.CreateScreenPlane()"))
        return hr;
    hr = CreateContentResoucesModels();
    if (LogFailure(hr, "InitDevice.CreateContentResoucesModels()"))
        return hr;
    hr = CreateContentResoucesKeys();
    if (LogFailure(hr, "InitDevice.CreateContentResoucesKeys()"))
        return hr;
    hr = CreateComposeProgram();
    if (LogFailure(hr, "InitDevice.CreateComposeProgram()"))
        return hr;
    hr = CreateVRStuff();
    if (LogFailure(hr, "InitDevice.CreateVRStuff()"))
        return hr;
    hr = Create3DGeometrie();
    if (LogFailure(hr, "InitDevice.Create3DGeometrie()"))
        return hr;

    world_ = Matrix4::Identity();
    view_ = DefaultViewMatrix();
    // Has to follow CreateConstantBuffers, since writeBuffer silently skips a buffer that does not
    // exist yet.
    writeBuffer(viewBuffer_, view_);
    // CreateDynamicResources has already called this, but before the projection buffers existed,
    // so only the stored matrices were set. This second call brings them to the shaders.
    SetMonoProjection();
    InitVoxelView(dataFolder, voxel);
    // Set before the switch to full screen: a Resize that the switch brings about would otherwise
    // return without doing anything.
    deviceReady_ = true;
    // The result is not checked, so a refused full screen does not fail the start. An index of -1
    // leaves the window windowed.
    SetFullscreen(displayModeIndex);
    return 0;
}

// Creates the context through the window, logs what the driver offers and refuses one that is too
// old for the shaders, which are written for version 330.
HRESULT RenderWindow::CreateDevice()
{
    std::string error;
    if (!window_->CreateGLContext(&error)) {
        LogFormat("Error", "CreateDevice.D3D11CreateDevice: %s\n", error.c_str());
        return GlFail;
    }
    int32_t major = 0, minor = 0;
    GlVersion(major, minor);
    LogFormat("D3D", "Created Direct3D with feature-level %d.%d\n", major, minor);
    LogFormat("D3D", "OpenGL %s\n", GlDescription().c_str());
    // Major and minor are joined into one number: 3.3 gives 33 and passes, 3.2 gives 32 and is
    // refused, 4.6 gives 46.
    if (major * 10 + minor < 33) {
        LogFormat("Error", "CreateDevice.D3D11CreateDevice: OpenGL 3.3 needed\n");
        return GlFail;
    }
    // Drops errors left over from creating the context, so that the next step's check reports only
    // its own.
    GlTakeError();
    return 0;
}

// None of the three arguments is used. The requested stereo takes effect here and not at the
// moment of the request, so the targets keep matching stereoActive_ until they are built again.
// Missing vertical sync is logged and does not fail the step.
HRESULT RenderWindow::CreateSwapChain(int32_t, int32_t, int32_t)
{
    // Stereo is composed side by side into the one back buffer.
    stereoActive_ = stereoRequested_;
    // Vertical sync; a driver without it is paced by the window's loop.
    if (!window_->SetSwapInterval(1))
        LogText("RenderWindow", "No vertical sync: frames are paced by the window\n");
    return 0;
}

// The window's framebuffer comes with the context, so there is nothing to create: this reads its
// size and fails if either side is zero.
HRESULT RenderWindow::CreateRenderTargetViews()
{
    window_->GetClientSize(backWidth_, backHeight_);
    return backWidth_ > 0 && backHeight_ > 0 ? 0 : GlFail;
}

// Sets state that stays in force for the renderer's later drawing. Code that changes any of it has
// to put it back, as DrawOverlay does.
HRESULT RenderWindow::CreateStates()
{
    // Rasterizer: solid, back faces culled, clockwise front faces, no depth clipping.
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CW);
    glEnable(GL_DEPTH_CLAMP);
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_DEPTH_TEST);
    // With GL_LESS a fragment at the same depth as an earlier one is dropped, so among coplanar
    // surfaces the one drawn first stays.
    glDepthFunc(GL_LESS);
    // Depth 0..1 as the projections are written, where the driver allows it.
    if (epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_clip_control"))
        glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    // Alpha blending: source alpha over inverse source alpha, colour and alpha alike.
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    const HRESULT hr = GlTakeError();
    LogFailure(hr, "CreateRasterizerState");
    return hr;
}

// DrawScreenPlane binds this sampler over the texture's own settings, so the filter and wrap
// chosen here decide how the screen picture looks.
HRESULT RenderWindow::CreateSampler()
{
    // Clears older errors, so that the result returned at the end speaks for this sampler alone.
    GlTakeError();
    GLuint name = 0;
    glGenSamplers(1, &name);
    sampler_.reset(name);
    // Blends between mipmap levels. A texture limited to level 0, as CreateDynamicTexture makes it
    // for one level, still counts as complete under this filter.
    glSamplerParameteri(name, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glSamplerParameteri(name, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(name, GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT);
    glSamplerParameteri(name, GL_TEXTURE_WRAP_T, GL_MIRRORED_REPEAT);
    glSamplerParameteri(name, GL_TEXTURE_WRAP_R, GL_MIRRORED_REPEAT);
    glSamplerParameterf(name, GL_TEXTURE_LOD_BIAS, 0.0f);
    glSamplerParameterf(name, GL_TEXTURE_MIN_LOD, 0.0f);
    // The largest finite float, which amounts to no upper limit on the mipmap level.
    glSamplerParameterf(name, GL_TEXTURE_MAX_LOD, 3.402823466e+38f);
    glSamplerParameteri(name, GL_TEXTURE_COMPARE_MODE, GL_NONE);
    return GlTakeError();
}

// Makes the uniform buffers from a table and stops at the first failure, logged under that
// buffer's name.
HRESULT RenderWindow::CreateConstantBuffers()
{
    const Matrix4 identity = Matrix4::Identity();
    // A 4x4 matrix of floats takes 16 * 4 = 64 bytes, which is also its size in a std140 block.
    // The selection buffer holds 32 bytes and no matrix.
    struct Step {
        GlBuffer* buffer;
        size_t bytes;
        const char* name;
    };
    const Step steps[] = {
        {&viewBuffer_, 64, "InitDevice.CreateBuffer(Never)"},
        {&projectionBuffers_[0], 64, "InitDevice.CreateBuffer(OnSize)"},
        {&projectionBuffers_[1], 64, "InitDevice.CreateBuffer(OnSize)"},
        {&worldBuffer_, 64, "InitDevice.CreateBuffer(Frame)"},
        {&selectionBuffer_, 32, "InitDevice.CreateBuffer(Selection)"},
    };
    for (const Step& step : steps) {
        std::vector<uint8_t> zero(step.bytes, 0);
        // The size tells matrices apart from other data: 64 bytes start as the identity, which
        // transforms nothing, and the selection starts as zeros. A new 64-byte buffer that is not
        // a matrix would need its own case.
        if (step.bytes == 64)
            std::memcpy(zero.data(), identity.data(), 64);
        const HRESULT hr = CreateGlBuffer(GL_UNIFORM_BUFFER, step.bytes, zero.data(), *step.buffer);
        if (LogFailure(hr, step.name))
            return hr;
    }
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    return 0;
}

// Shared by InitDevice and Resize. The size passed in replaces the back buffer size, because it
// may be a display mode's and not the window's.
HRESULT RenderWindow::CreateDynamicResources(int32_t width, int32_t height)
{
    backWidth_ = width;
    backHeight_ = height;
    HRESULT hr = CreateOffscreenTexture();
    if (LogFailure(hr, "CreateDynamicResources.CreateOffscreenTexture()"))
        return hr;
    // The menu picture follows the eye's size; one of that size already is kept.
    const bool guiFits = guiSurface_ && guiCairo_ && guiTexture_ &&
                         cairo_image_surface_get_width(guiSurface_) == eyeWidth_ &&
                         cairo_image_surface_get_height(guiSurface_) == eyeHeight_;
    // Made again only if a picture existed and its size no longer fits. The test on the old
    // objects keeps this step from creating an overlay where there was none.
    if ((guiSurface_ || guiCairo_) && !guiFits) {
        ReleaseWriteObjects();
        hr = CreateWriteObjects();
        if (hr < 0)
            return hr;
    }
    glViewport(0, 0, eyeWidth_, eyeHeight_);
    // The projection depends on the eye's aspect, which CreateOffscreenTexture may just have
    // changed.
    SetMonoProjection();
    return 0;
}

// Builds per eye a multisampled framebuffer to draw into and a plain texture to resolve it to.
// Mono fills only the first target and leaves the second empty.
HRESULT RenderWindow::CreateOffscreenTexture()
{
    // Side-by-side stereo halves the width, 1920 to 960, and an odd width rounds down, 1367 to
    // 683. Anaglyph lays both eyes over the full width and keeps it.
    eyeWidth_ = stereoActive_ && !anaglyph_ ? backWidth_ / 2 : backWidth_;
    eyeHeight_ = backHeight_;
    if (eyeWidth_ <= 0 || eyeHeight_ <= 0)
        return GlInvalidArgument;
    const int32_t eyes = stereoActive_ ? 2 : 1;
    for (int32_t e = 0; e < 2; ++e) {
        EyeTarget& target = eyes_[static_cast<size_t>(e)];
        // Assigning an empty target frees the old buffers before the new ones are requested, so
        // the two sets don't take up memory together. It also clears the second eye after a change
        // from stereo to mono.
        target = EyeTarget{};
        if (e >= eyes)
            continue;
        HRESULT hr = CreateGlRenderbuffer(GL_RGBA8, eyeWidth_, eyeHeight_, OffscreenSamples, target.colour);
        if (LogFailure(hr, "CreateOffscreenTexture.CreateTexture2D(Offscreen)"))
            return hr;
        hr = CreateGlRenderbuffer(GL_DEPTH24_STENCIL8, eyeWidth_, eyeHeight_, OffscreenSamples, target.depth);
        if (LogFailure(hr, "Resize.CreateTexture2D(DepthStencil)"))
            return hr;
        GLuint name = 0;
        glGenFramebuffers(1, &name);
        // The handle owns the name from here on, so the early returns below leak nothing.
        target.msaaFramebuffer.reset(name);
        glBindFramebuffer(GL_FRAMEBUFFER, name);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, target.colour.get());
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, target.depth.get());
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            LogFailure(GlFail, e == 0 ? "CreateOffscreenTexture.CreateRenderTargetView(OffscreenLeft)"
                                      : "CreateOffscreenTexture.CreateRenderTargetView(OffscreenRight)");
            return GlFail;
        }
        // The multisampled renderbuffers can't be sampled by a shader. This texture, attached to a
        // second framebuffer, gives a blit a place to resolve them.
        glGenTextures(1, &name);
        target.resolved.reset(name);
        glBindTexture(GL_TEXTURE_2D, name);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, eyeWidth_, eyeHeight_, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // The default filter expects mipmaps; without this limit a texture with only level 0 would
        // be incomplete and could not be sampled properly.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &name);
        target.resolveFramebuffer.reset(name);
        glBindFramebuffer(GL_FRAMEBUFFER, name);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.resolved.get(), 0);
        const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        // Unbound before the result is tested, so that the failing path also leaves the window's
        // framebuffer bound.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (!complete) {
            LogFailure(GlFail, "CreateOffscreenTexture.CreateTexture2D(Offscreen)");
            return GlFail;
        }
    }
    return GlTakeError();
}

// Rebuilds whatever depends on the window's size. A return of 0 also covers the cases where
// nothing is done: device not ready, window without an area, or size unchanged.
HRESULT RenderWindow::Resize(const DisplayModeDesc* mode)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!deviceReady_)
        return 0;
    int32_t width = 0, height = 0;
    window_->GetClientSize(width, height);
    // A given mode overrides the window's size, which may not have followed the mode change yet.
    if (mode) {
        width = mode->Width;
        height = mode->Height;
    }
    if (width <= 0 || height <= 0)
        return 0;  // minimised: the targets keep their size
    // The window's first size message, and every one that does not change the size,
    // would otherwise make the multisampled targets and the menu picture again.
    if (width == backWidth_ && height == backHeight_ && eyes_[0].msaaFramebuffer)
        return 0;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The voxel resources are released before the targets are replaced and set again only once
    // both steps below have succeeded.
    ReleaseVoxelResources();
    HRESULT hr = CreateRenderTargetViews();
    if (LogFailure(hr, "Resize.CreateRenderTargetViews()"))
        return hr;
    // The step above stored the window's client size; this one overwrites it with the mode's size
    // if a mode was given.
    hr = CreateDynamicResources(width, height);
    if (LogFailure(hr, "Resize.CreateDynamicResources()"))
        return hr;
    SetVoxelResources();
    return 0;
}

bool RenderWindow::isFullscreen() const
{
    return window_->IsFullscreen();
}

// An index of -1 leaves full screen and any other index enters it. An index without a mode changes
// nothing and returns false.
bool RenderWindow::SetFullscreen(int32_t displayModeIndex)
{
    if (displayModeIndex == -1) {
        // Desktop full screen also stands in for an exclusive one when no mode matched.
        const bool desktopLeft = window_->SetDesktopFullscreen(false);
        // The desktop form has already been left by now, whatever its result, so both forms are
        // tried; the answer is true only if both calls succeeded.
        return exclusiveFullscreen_ ? window_->SetExclusiveFullscreen(false, nullptr) && desktopLeft : desktopLeft;
    }
    DisplayModeDesc mode;
    if (!GetDisplayMode(displayModeIndex, mode))
        return false;
    if (!exclusiveFullscreen_)
        return window_->SetDesktopFullscreen(true);  // the display's own size, not the mode's
    // The numerator alone serves as the rate, because HasStereoscopicDisplay writes known rates
    // over 1: 60/1 gives 60.
    HostDisplayMode host{mode.Width, mode.Height, static_cast<int32_t>(mode.RefreshNumerator), mode.Format};
    if (!window_->SetExclusiveFullscreen(true, &host)) {
        LogFailure(GlFail, "Resize.SetFullscreenState(TRUE)");
        return false;
    }
    return true;
}

bool RenderWindow::SetDesktopFullscreen()
{
    return window_->SetDesktopFullscreen(true);
}

// Gives both eyes the same matrix, so that drawing either one shows the same view. Before the
// targets have a height, the aspect falls back to 1 and avoids a division by zero.
void RenderWindow::SetMonoProjection()
{
    const float aspect = eyeHeight_ > 0 ? static_cast<float>(eyeWidth_) / static_cast<float>(eyeHeight_) : 1.0f;
    // The plain screen view shows the whole picture in any window shape.
    const ViewFlags flags = GetViewFlags();
    // A single view flag is enough to leave the plain projection; the VR view counts only when it
    // is both switched on and showing.
    const bool plainScreen = !flags.diagnostic && !flags.edit && !flags.models && !flags.layers3D &&
                             !flags.extended3D && !(IsShowVRView() && IsVRViewShowing());
    const Matrix4 projection = plainScreen ? PlainViewProjection(aspect) : MonoProjection(aspect);
    writeProjection(0, projection);
    writeProjection(1, projection);
}

// Writes the same two buffers as SetMonoProjection, so whichever was called last is in force.
void RenderWindow::SetStereoProjection()
{
    const StereoParameters parameters = GetStereoParameters();
    writeProjection(0, StereoProjection(parameters, 0));
    writeProjection(1, StereoProjection(parameters, 1));
}

// Keeps the stored matrix and the shader's copy in step. The stored one is set even while the
// buffer does not exist yet.
void RenderWindow::writeProjection(int32_t eye, const Matrix4& projection)
{
    projection_[static_cast<size_t>(eye)] = projection;
    writeBuffer(projectionBuffers_[static_cast<size_t>(eye)], projection);
}

// The transposition turns the row-vector product p * World * View * Projection into the order the
// shader writes, Projection * (View * (World * p)). The matrices must not be transposed again on
// the way.
void RenderWindow::writeBuffer(const GlBuffer& buffer, const Matrix4& matrix)
{
    // Row by row, which GLSL reads as the transposed (column-major) matrix.
    if (!buffer)
        return;
    glBindBuffer(GL_UNIFORM_BUFFER, buffer.get());
    glBufferSubData(GL_UNIFORM_BUFFER, 0, 64, matrix.data());
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
}

// ---------------------------------------------------------------- dynamic textures

HRESULT RenderWindow::CreateDynamicTexture(TextureFormat format, int32_t width, int32_t height, uint32_t* texture,
                                           uint32_t* view, int32_t mipLevels)
{
    // The texture's output is required, the view's is optional. The size check also comes before
    // the casts to unsigned types below, which would turn a negative side into a huge one.
    if (!texture || width <= 0 || height <= 0 || mipLevels < 1)
        return GlInvalidArgument;
    const uint32_t bytesPerPixel = format == TextureFormat::R8G8B8A8 ? 4 : 1;
    // The staging bytes are tightly packed: 640 x 480 in R8G8B8A8 gives a row pitch of 2560 and
    // 1,228,800 bytes, in a one-byte format 640 and 307,200.
    DynamicTexture entry{format, width, height, static_cast<uint32_t>(width) * bytesPerPixel,
                         std::vector<uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(height) * bytesPerPixel, 0)};
    GlTakeError();
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Rows have no padding. Under GL's default alignment of 4, a one-byte texture 641 wide would
    // be read as if its rows were 644 bytes apart, which slants the picture and reads past the
    // end.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Cleared at creation: nothing of an earlier picture shows through.
    glTexImage2D(GL_TEXTURE_2D, 0, format == TextureFormat::R8G8B8A8 ? GL_RGBA8 : GL_R8, width, height, 0,
                 format == TextureFormat::R8G8B8A8 ? GL_RGBA : GL_RED, GL_UNSIGNED_BYTE, entry.staging.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // Levels count from 0, so one level gives a maximum of 0 and the texture is complete with the
    // level uploaded here.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, mipLevels - 1);
    glBindTexture(GL_TEXTURE_2D, 0);
    const HRESULT hr = GlTakeError();
    if (hr < 0) {
        // The name is not in the map yet, so ReleaseResources would never find it; it has to be
        // deleted here.
        glDeleteTextures(1, &name);
        return hr;
    }
    dynamicTextures_.emplace(name, std::move(entry));
    *texture = name;
    // GL samples a texture by its own name, so the view is that same name and is not released
    // separately.
    if (view)
        *view = name;
    return 0;
}

// Hands out the staging bytes without a GL call. They still hold what was last written, so a
// writer may change just a part, and nothing reaches the texture before UnmapTexture. The pointer
// ends with the texture's entry.
HRESULT RenderWindow::MapTexture(uint32_t texture, MappedTexture* mapped)
{
    auto it = dynamicTextures_.find(texture);
    if (it == dynamicTextures_.end() || !mapped)
        return GlInvalidArgument;
    mapped->data = it->second.staging.data();
    mapped->rowPitch = it->second.rowPitch;
    return 0;
}

// Uploads the whole picture, however little was changed. GL has read the bytes by the time the
// call returns, so the staging memory can be written again at once. Unknown names are ignored.
void RenderWindow::UnmapTexture(uint32_t texture)
{
    auto it = dynamicTextures_.find(texture);
    if (it == dynamicTextures_.end())
        return;
    const DynamicTexture& entry = it->second;
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, entry.width, entry.height,
                    entry.format == TextureFormat::R8G8B8A8 ? GL_RGBA : GL_RED, GL_UNSIGNED_BYTE,
                    entry.staging.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Only queues the name, because deleting it needs the GL context and the caller may be on a thread
// without one. The queue has a lock of its own, so the caller does not wait for a frame held under
// lock_.
void RenderWindow::ReleaseTexture(uint32_t texture)
{
    std::lock_guard<std::mutex> guard(releaseLock_);
    releasedTextures_.push_back(texture);
}

// Does the deletions that ReleaseTexture put off, so it must run where the GL context is current.
void RenderWindow::ReleasePendingTextures()
{
    std::vector<uint32_t> released;
    {
        std::lock_guard<std::mutex> guard(releaseLock_);
        // The swap empties the queue in one short step, and the GL calls then run without the
        // lock. Names queued meanwhile wait for the next call.
        released.swap(releasedTextures_);
    }
    for (uint32_t texture : released) {
        // The entry goes first, and with it the staging bytes. A name queued twice does no more:
        // the second erase finds nothing and GL ignores an unused name.
        dynamicTextures_.erase(texture);
        glDeleteTextures(1, &texture);
    }
}

// ---------------------------------------------------------------- release

void RenderWindow::ReleaseResources()
{
    // The callback received guiCairo_ in InitDevice, so it lets go of its renderer while that
    // context still exists; ReleaseWriteObjects comes last for the same reason.
    if (renderCallback_)
        renderCallback_->ReleaseGUIRenderer();
    if (timeline_)
        timeline_->Release();
    StopVoxelView();
    // From here on Resize and CaptureBackBuffer return without touching GL.
    deviceReady_ = false;
    // The queued names leave the map first, so that the loop below meets only textures nobody has
    // released.
    ReleasePendingTextures();
    // The map holds bare names and not owning handles, so clearing it alone would free the staging
    // bytes but leave the textures in GL.
    for (auto& [name, entry] : dynamicTextures_)
        glDeleteTextures(1, &name);
    dynamicTextures_.clear();
    viewBuffer_.reset();
    worldBuffer_.reset();
    selectionBuffer_.reset();
    for (GlBuffer& buffer : projectionBuffers_)
        buffer.reset();
    sampler_.reset();
    screenVertexArray_.reset();
    screenVertices_.reset();
    screenIndices_.reset();
    screenProgram_.reset();
    overlayProgram_.reset();
    overlayVertexArray_.reset();
    ReleaseModelBuffers();
    ReleaseLayerResources();
    composeProgram_.reset();
    composeVertexArray_.reset();
    vrProgram_.reset();
    vrVertexArray_.reset();
    vrVertices_.reset();
    vrIndices_.reset();
    vrTexture_.reset();
    // Reset together with the texture, so that no size is left describing one that is gone.
    vrTextureWidth_ = vrTextureHeight_ = 0;
    for (EyeTarget& target : eyes_)
        target = EyeTarget{};
    ReleaseWriteObjects();
}
