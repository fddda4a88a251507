/*
 * Draws one eye per Render call and shows the finished back buffer with Present, which therefore
 * comes after the last eye. Camera, stereo parameters and view flags sit behind viewLock_ and are
 * handed out as copies, while a whole eye of drawing runs under the recursive lock_. Lamp colours
 * bypass both locks: OnDriveStatus stores them as atomic floats and GetModelColour reads them
 * back.
 */
#include "display/RenderWindow.h"

#include "core/Log.h"
#include "display/RecordingTimeline.h"
#include "core/SystemTrace.h"
#include "platform/SdlWindow.h"

// Red, green, blue and alpha by model index. Entries 8 and 9 are only the lamps' starting colours,
// equal to the unlit Led and Power colours in OnDriveStatus.
const float RenderWindow::ModelColours[ModelCount][4] = {
    {0.82f, 0.8f, 0.7f, 1.0f},  {0.15f, 0.13f, 0.09f, 1.0f}, {0.8f, 0.78f, 0.68f, 1.0f},
    {0.1f, 0.09f, 0.07f, 1.0f}, {0.8f, 0.78f, 0.68f, 1.0f},  {0.8f, 0.78f, 0.68f, 1.0f},
    {0.82f, 0.8f, 0.7f, 1.0f},  {0.15f, 0.13f, 0.09f, 1.0f}, {0.0f, 0.3f, 0.0f, 1.0f},
    {0.3f, 0.0f, 0.0f, 1.0f},   {0.82f, 0.8f, 0.7f, 1.0f},
};

RenderWindow::RenderWindow(zarn::platform::SdlWindow* window, bool stereoRequested, bool exclusiveFullscreen,
                           KeyboardManager* keyboard, Computer* computer, IRenderWindowCallback* renderCallback,
                           ITemplateEditCallback* templateCallback, TimelineRenderer* timeline)
    : window_(window),
      keyboard_(keyboard),
      computer_(computer),
      renderCallback_(renderCallback),
      templateCallback_(templateCallback),
      timeline_(timeline),
      stereoRequested_(stereoRequested),
      exclusiveFullscreen_(exclusiveFullscreen)
{
    for (int32_t lamp = 0; lamp < 2; ++lamp)
        for (int32_t c = 0; c < 4; ++c)
            lamps_[static_cast<size_t>(lamp)][static_cast<size_t>(c)].store(ModelColours[ModelLamp1 + lamp][c],
                                                                            std::memory_order_relaxed);
    // The pools and the template share the renderer's own lock_ rather than having one each, so
    // their work and a drawn eye exclude each other.
    screenPool_ = std::make_unique<ScreenTextureBufferPool>(&lock_, this);
    template_ = std::make_unique<Template3D>(lock_, this, templateCallback_);
    layerPool_ = std::make_unique<ScreenTextureBufferPool>(&lock_, this, TextureFormat::A8);
}

RenderWindow::~RenderWindow()
{
    // The pools were built with this object as their callback, so they go while it is still whole
    // and before the device resources do.
    screenPool_.reset();
    layerPool_.reset();
    ReleaseResources();
}

// ---------------------------------------------------------------- camera

void RenderWindow::SetScenePosition(float x, float y, float z)
{
    // Copied out so that the callback below runs without viewLock_. That mutex is not recursive,
    // and a listener that asked for the camera would otherwise block itself.
    glm::vec3 orientation;
    {
        std::lock_guard<std::mutex> guard(viewLock_);
        position_ = {x, y, z};
        orientation = orientation_;
    }
    if (!renderCallback_)
        return;
    // The listener hears from where the camera looks: its forward and up directions.
    const Matrix4 rotation = MatrixRotationRollPitchYaw(orientation.x, orientation.y, orientation.z);
    // A pure rotation has no translation, so it can turn directions as if they were points. With
    // all angles 0, forward is (0, 0, 1) and up is (0, 1, 0).
    const glm::vec3 forward = TransformPoint({0.0f, 0.0f, 1.0f}, rotation);
    const glm::vec3 up = TransformPoint({0.0f, 1.0f, 0.0f}, rotation);
    const float position[3] = {x, y, z};
    const float forwardValues[3] = {forward.x, forward.y, forward.z};
    const float upValues[3] = {up.x, up.y, up.z};
    renderCallback_->SetAudioListener(position, forwardValues, upValues);
}

void RenderWindow::SetSceneOrientation(float pitch, float yaw, float roll)
{
    // The position is copied and the lock released first, because SetScenePosition takes viewLock_
    // again and would deadlock.
    glm::vec3 position;
    {
        std::lock_guard<std::mutex> guard(viewLock_);
        orientation_ = {pitch, yaw, roll};
        position = position_;
    }
    // The listener follows with the new orientation at the current position.
    SetScenePosition(position.x, position.y, position.z);
}

glm::vec3 RenderWindow::GetScenePosition() const
{
    std::lock_guard<std::mutex> guard(viewLock_);
    return position_;
}

glm::vec3 RenderWindow::GetSceneOrientation() const
{
    std::lock_guard<std::mutex> guard(viewLock_);
    return orientation_;
}

void RenderWindow::SetStereoParameters(const StereoParameters& parameters)
{
    std::lock_guard<std::mutex> guard(viewLock_);
    stereo_ = parameters;
}

StereoParameters RenderWindow::GetStereoParameters() const
{
    std::lock_guard<std::mutex> guard(viewLock_);
    return stereo_;
}

void RenderWindow::SetViewFlags(const ViewFlags& flags)
{
    std::lock_guard<std::mutex> guard(viewLock_);
    flags_ = flags;
}

RenderWindow::ViewFlags RenderWindow::GetViewFlags() const
{
    std::lock_guard<std::mutex> guard(viewLock_);
    return flags_;
}

// ---------------------------------------------------------------- drive lamps

void RenderWindow::OnDriveStatus(const SystemBase* source, const SystemBase* drive8, uint32_t messageId, bool on)
{
    // The null test comes first, so that a missing source does not match a missing drive 8.
    if (!source || source != drive8)
        return;
    // Led alone drives lamp 0; Motor and Power share lamp 1, where the last message wins. Power on
    // turns it red, motor on orange, motor off the same red again, and power off dark red.
    struct LampColour {
        int32_t lamp;
        float on[4];
        float off[4];
    };
    static constexpr LampColour Led{0, {0.2f, 1.0f, 0.2f, 1.0f}, {0.0f, 0.3f, 0.0f, 1.0f}};
    static constexpr LampColour Motor{1, {0.9f, 0.6f, 0.0f, 1.0f}, {1.0f, 0.2f, 0.2f, 1.0f}};
    static constexpr LampColour Power{1, {1.0f, 0.2f, 0.2f, 1.0f}, {0.3f, 0.0f, 0.0f, 1.0f}};
    const LampColour* change = messageId == DriveInfoLed     ? &Led
                               : messageId == DriveInfoMotor ? &Motor
                               : messageId == DriveInfoPower ? &Power
                                                             : nullptr;
    if (!change)
        return;
    // Four plain stores: a frame may show a lamp half changed, never a torn float.
    for (size_t c = 0; c < 4; ++c)
        lamps_[static_cast<size_t>(change->lamp)][c].store(on ? change->on[c] : change->off[c],
                                                           std::memory_order_relaxed);
}

void RenderWindow::GetModelColour(int32_t model, float rgba[4]) const
{
    // An unknown model comes out as transparent black instead of reading past the table.
    if (model < 0 || model >= ModelCount) {
        rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0.0f;
        return;
    }
    for (int32_t c = 0; c < 4; ++c)
        rgba[c] = model == ModelLamp1 || model == ModelLamp2
                      ? lamps_[static_cast<size_t>(model - ModelLamp1)][static_cast<size_t>(c)].load(
                            std::memory_order_relaxed)
                      : ModelColours[model][c];
}

// ---------------------------------------------------------------- frame

void RenderWindow::Render(int32_t eye, uint32_t screenView)
{
    if (!deviceReady_)
        return;
    // One copy serves the whole eye, so that all decisions below agree even if the view mode
    // changes meanwhile.
    const ViewFlags flags = GetViewFlags();
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The mask keeps the index at 0 or 1.
    EyeTarget& target = eyes_[static_cast<size_t>(eye & 1)];

    // glClear obeys the colour and depth masks. Both are opened before it, or a mask left by
    // earlier drawing would keep old pixels or depths.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindFramebuffer(GL_FRAMEBUFFER, target.msaaFramebuffer.get());
    glViewport(0, 0, eyeWidth_, eyeHeight_);

    // Made anew for each eye and written to its buffer before anything is drawn with it.
    world_ = WorldMatrix(GetSceneOrientation(), GetScenePosition());
    writeBuffer(worldBuffer_, world_);

    glClearColor(clearColour_[0], clearColour_[1], clearColour_[2], clearColour_[3]);
    glClearDepth(1.0);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquation(GL_FUNC_ADD);

    if (stereoActive_)
        SetStereoProjection();
    else
        SetMonoProjection();

    // The VR headset's picture replaces the scene while it is shown and the headset
    // has one.
    const bool vrView = IsShowVRView() && IsVRViewShowing();
    // The first branch that applies draws the picture. DrawLayers draws as part of its condition;
    // when it returns false the chain goes on, down to the screen plane.
    if (vrView)
        DrawVRView(eye);
    else if (flags.layers3D && DrawLayers(eye))
        ;  // the screen plane stands in until the first layer pictures
    else if (flags.extended3D && IsVoxelViewDrawn())
        DrawVoxelView(eye);
    else if (!flags.diagnostic && screenView)
        DrawScreenPlane(eye, screenView);
    // The computer model belongs to the plain screen view only, and is drawn even when there is no
    // screen picture.
    if (flags.models && !flags.layers3D && !flags.extended3D && !flags.diagnostic && !vrView)
        DrawKeyboardModel(eye);

    // The eye has to be in the back buffer before DrawOverlay lays the menu over it.
    ComposeEye(eye);

    // Anaglyph eyes share the whole buffer: the overlay is laid once, over the last.
    const bool gui = renderCallback_ && renderCallback_->IsGUIVisible();
    // Takes the timeline's lock while lock_ is held. Code that holds the timeline's lock must
    // therefore not wait for lock_.
    const bool timeline = timeline_ && timeline_->IsVisible();
    // False only for eye 0 of an anaglyph; side by side, each eye gets its own overlay.
    const bool overlayEye = !(stereoActive_ && anaglyph_) || eye == 1;
    if ((flags.edit || flags.diagnostic || gui || timeline) && overlayEye)
        DrawOverlay(eye);
}

void RenderWindow::Present()
{
    // Presses and releases that no drawn key took (another view) go with the frame.
    pointerButtons_.clear();
    // Comes after the clearing, so that button events do not pile up while there is no device.
    if (!deviceReady_)
        return;
    // The back buffer's contents are gone after the swap.
    if (encoder_)
        FeedEncoder();
    window_->SwapBuffers();
    totalPresents_.fetch_add(1, std::memory_order_relaxed);
}

// Mono and anaglyph use the full width. Side by side, a back buffer 1920 wide gives 0..959 and
// 960..1919. An odd 1921 gives two widths of 960 with the right eye starting at 961, so column 960
// belongs to neither.
void RenderWindow::eyeRegion(int32_t eye, int32_t& x, int32_t& width) const
{
    if (!stereoActive_ || anaglyph_) {
        x = 0;
        width = backWidth_;
        return;
    }
    width = backWidth_ / 2;
    x = eye == 0 ? 0 : backWidth_ - width;
}
