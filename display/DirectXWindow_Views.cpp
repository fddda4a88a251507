// The window's view modes with their cameras and stereo parameters (kept per mode in
// a mono and a stereo set, and stored in the settings' "Views" map), and the hand-off
// of finished pictures from the emulation thread.
//
// Values read from the settings are checked: a text that is no finite number gives
// the mode's built-in value, and a number outside the range a camera can sensibly
// take is clamped to it, so that a damaged settings file cannot put the camera where
// nothing is seen.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/Configuration.h"
#include "core/SystemTrace.h"
#include "display/DirectXWindow.h"
#include "display/DisplayModes.h"
#include "display/RenderWindow.h"
#include "display/ScreenPlane.h"
#include "drive/DiscDrive1541.h"

namespace ZARNRuntime {

namespace {

constexpr float Pi = 3.14159265f;
constexpr float DefaultMonitorDpi = 96.0f;

// The first index is 0 for mono and 1 for stereo, the second is mode - 1, so the columns must
// follow the order of the mode constants. The names are keys in the settings: a renamed one no
// longer finds the section stored under the old name.
const char* const ViewModeNames[2][6] = {
    {"Edit3DMono", "Screen3DMono", "Models2DMono", "Screen2DMono", "ScreenDiagnosticMono", "Screen3DExtMono"},
    {"Edit3DStereo", "Screen3DStereo", "Models2DStereo", "Screen2DStereo", "ScreenDiagnosticStereo",
     "Screen3DExtStereo"},
};

// Relies on the mode constants being consecutive. It also guards the index into ViewModeNames.
bool isViewMode(int32_t mode)
{
    return mode >= ViewEdit3D && mode <= ViewScreen3DExt;
}

// Both ends are allowed values, and low must not exceed high, as std::clamp requires.
struct Range {
    float low, high;
};

// How far a loaded value may go. The diagnostic view reads its position as pan
// (-25..25) and zoom (0 and up); the other views keep the scene within reach.
Range translationRange(int32_t mode, int32_t axis)
{
    // Axis 2 is the zoom. A stored TransX of 40 becomes 25 in the diagnostic view and 10 in the
    // others.
    if (mode == ViewScreenDiagnostic)
        return axis == 2 ? Range{0.0f, 100.0f} : Range{-25.0f, 25.0f};
    return {-10.0f, 10.0f};
}

// One full turn either way: a stored 7 comes down to about 6.283. This range and those below limit
// only what is read from the settings; the setters do not apply them.
constexpr Range RotationRange{-2.0f * Pi, 2.0f * Pi};
constexpr Range EyeDistanceRange{0.5f, 5.0f};
constexpr Range ViewerDistanceRange{5.0f, 100.0f};
constexpr Range StrengthRange{0.0f, 200.0f};
constexpr Range WorldScaleRange{0.1f, 100.0f};
constexpr Range ModelScaleRange{1.0f, 1000.0f};
constexpr Range MonitorDpiRange{50.0f, 400.0f};

// Reads one float: false when the key is missing; a text that is no finite number
// gives `fallback`, a number outside the range its nearest end.
bool readChecked(const ConfigurationMap& section, const char* key, Range range, float fallback, float& value)
{
    std::string text;
    // On a missing key `value` is not touched, so the caller's present value stays. That differs
    // from a damaged text, which replaces it with `fallback`.
    if (!section.GetString(key, text))
        return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtof stops at the first character that does not belong to the number. Blanks after it are
    // passed over, so "2.5 " reads as 2.5, while "2.5x" leaves an x behind and gives the fallback.
    const float parsed = std::strtof(begin, &end);
    while (end && (*end == ' ' || *end == '\t'))
        ++end;
    // "nan" and "inf" parse without complaint and are caught by isfinite. So is "1e99": it
    // overflows a float to infinity and gives the fallback, not the upper end of the range.
    if (end == begin || !end || *end != '\0' || !std::isfinite(parsed)) {
        value = fallback;
        return true;
    }
    // With EyeDistanceRange, for example, 9 becomes 5 and 0.1 becomes 0.5.
    value = std::clamp(parsed, range.low, range.high);
    return true;
}

}  // namespace

// Supplies both the starting cameras and the fallbacks for damaged settings. Each mode that
// isViewMode accepts needs a rotation and a translation here, since LoadViewSettings fetches them
// with at(), which throws on a missing entry.
DirectXWindow::CameraSet DirectXWindow::DefaultCameras(bool stereo)
{
    CameraSet set;
    // Rotation (pitch, yaw, roll) is the same in both sets; the translations differ.
    const glm::vec3 layersRotation{-0.1475f, -0.175f, 0.0f};
    const glm::vec3 layers = stereo ? glm::vec3{0.0775f, -0.0025f, 1.2333f} : glm::vec3{0.0625f, -0.0025f, 1.82f};
    // The three layer views start from one and the same camera; they part only when settings are
    // loaded or a camera is saved for one of them.
    for (int32_t mode : {ViewEdit3D, ViewScreen3D, ViewScreen3DExt}) {
        set.rotation[mode] = layersRotation;
        set.translation[mode] = layers;
    }
    set.rotation[ViewModels2D] = {-0.39125f, -0.2375f, 0.0f};
    set.translation[ViewModels2D] =
        stereo ? glm::vec3{-0.1025f, 0.3025f, 1.173333f} : glm::vec3{-0.0725f, 0.2625f, 1.783332f};
    set.rotation[ViewScreen2D] = {0.0f, 0.0f, 0.0f};
    set.translation[ViewScreen2D] =
        stereo ? glm::vec3{0.0125f, 0.0075f, 0.023333f}
               : glm::vec3{PlainViewPosition[0], PlainViewPosition[1], PlainViewPosition[2]};
    set.rotation[ViewScreenDiagnostic] = {0.0f, 0.0f, 0.0f};
    set.translation[ViewScreenDiagnostic] = {0.0f, -0.0f, 0.0f};
    return set;
}

// The screen size is not set here: ApplyStereoParameters and GetStereoParameters fill it in from
// the window's current size. A mode without a world scale of its own, even an unknown one, gets
// 16.3.
StereoParameters DirectXWindow::DefaultStereoParameters(int32_t mode)
{
    StereoParameters p;
    p.ViewerDistance = 18.3f;
    p.Strength = 30.0f;
    p.EyeDistance = 2.5f;
    p.ModelScale = 100.0f;
    p.WorldScale = mode == ViewModels2D ? 20.0f : mode == ViewScreen2D ? 16.7f : 16.3f;
    return p;
}

// Resets the values in memory only. The settings keep theirs, and the renderer shows the new ones
// after the next ApplyCamera.
void DirectXWindow::CameraDefaults()
{
    std::lock_guard<std::mutex> guard(cameraLock_);
    cameraSets_[0] = DefaultCameras(false);
    cameraSets_[1] = DefaultCameras(true);
    for (int32_t mode = ViewEdit3D; mode <= ViewScreen3DExt; ++mode)
        stereoParameters_[mode] = DefaultStereoParameters(mode);
}

// Gives nullptr for an unknown mode, which callers must rule out before using the name as a key.
const char* DirectXWindow::GetViewModeName(int32_t mode, bool stereo)
{
    return isViewMode(mode) ? ViewModeNames[stereo ? 1 : 0][mode - 1] : nullptr;
}

// Holds viewsLock_ and takes cameraLock_ inside it. The other methods here that need both take
// them one after the other; nesting them the other way round could deadlock with this one. A
// missing section leaves the cameras in memory as they are.
void DirectXWindow::LoadViewSettings(int32_t mode, bool stereo)
{
    const char* name = GetViewModeName(mode, stereo);
    std::lock_guard<std::mutex> viewsGuard(viewsLock_);
    ConfigurationMap* views = wiring_.viewsConfiguration;
    if (!name || !views)
        return;
    const ConfigurationMap* section = views->FindMap(name);
    if (!section)
        return;
    // These serve only keys whose text is damaged. A missing key keeps what cameraSets_ already
    // holds.
    const CameraSet defaults = DefaultCameras(stereo);
    const glm::vec3 defaultRotation = defaults.rotation.at(mode);
    const glm::vec3 defaultTranslation = defaults.translation.at(mode);
    const StereoParameters defaultStereo = DefaultStereoParameters(mode);

    std::lock_guard<std::mutex> guard(cameraLock_);
    CameraSet& set = cameraSets_[stereo ? 1 : 0];
    static const char* const RotationKeys[3] = {"RotX", "RotY", "RotZ"};
    static const char* const TranslationKeys[3] = {"TransX", "TransY", "TransZ"};
    for (int32_t axis = 0; axis < 3; ++axis) {
        readChecked(*section, RotationKeys[axis], RotationRange, defaultRotation[axis], set.rotation[mode][axis]);
        readChecked(*section, TranslationKeys[axis], translationRange(mode, axis), defaultTranslation[axis],
                    set.translation[mode][axis]);
    }
    if (!stereo)
        return;  // mono sections never supply stereo parameters
    // There is one entry per mode, not one per camera set, so what is loaded here is also what the
    // mode has in mono.
    StereoParameters& p = stereoParameters_[mode];
    readChecked(*section, "EyeDistance", EyeDistanceRange, defaultStereo.EyeDistance, p.EyeDistance);
    readChecked(*section, "ViewerDistance", ViewerDistanceRange, defaultStereo.ViewerDistance, p.ViewerDistance);
    readChecked(*section, "Strength", StrengthRange, defaultStereo.Strength, p.Strength);
    readChecked(*section, "WorldScale", WorldScaleRange, defaultStereo.WorldScale, p.WorldScale);
    readChecked(*section, "ModelScale", ModelScaleRange, defaultStereo.ModelScale, p.ModelScale);
}

// Works in two steps: the renderer's live camera is copied into the set in memory, then the set is
// written to the settings. `mode` only names where the camera goes; it need not be the mode on
// display, which SetViewMode uses to copy one view's camera to another.
void DirectXWindow::SaveViewSettings(int32_t mode)
{
    if (!isViewMode(mode))
        return;
    const bool stereo = wiring_.stereo;
    glm::vec3 rotation, translation;
    StereoParameters p;
    {
        std::lock_guard<std::mutex> guard(cameraLock_);
        CameraSet& set = cameraSets_[stereo ? 1 : 0];
        // Mouse drags change only the renderer's camera, so it is fetched here or the drags would
        // be lost. Without a renderer the stored camera is written.
        if (renderer_) {
            set.rotation[mode] = renderer_->GetSceneOrientation();
            set.translation[mode] = renderer_->GetScenePosition();
        }
        rotation = set.rotation[mode];
        translation = set.translation[mode];
        p = stereoParameters_[mode];
    }
    std::lock_guard<std::mutex> viewsGuard(viewsLock_);
    ConfigurationMap* views = wiring_.viewsConfiguration;
    // The set in memory is up to date by now, so a later ApplyCamera finds the camera even where
    // there are no settings to write to.
    if (!views)
        return;
    const char* name = GetViewModeName(mode, stereo);
    ConfigurationMap* section = views->FindMap(name);
    if (!section)
        section = views->AddMap(name);
    section->SetFloat("RotX", rotation.x);
    section->SetFloat("RotY", rotation.y);
    section->SetFloat("RotZ", rotation.z);
    section->SetFloat("TransX", translation.x);
    section->SetFloat("TransY", translation.y);
    section->SetFloat("TransZ", translation.z);
    // Mono sections get no stereo parameters, which matches LoadViewSettings, where they are not
    // read from one.
    if (!stereo)
        return;
    section->SetFloat("EyeDistance", p.EyeDistance);
    section->SetFloat("ViewerDistance", p.ViewerDistance);
    section->SetFloat("Strength", p.Strength);
    section->SetFloat("ModelScale", p.ModelScale);
    section->SetFloat("WorldScale", p.WorldScale);
}

void DirectXWindow::LoadAllViewSettings()
{
    // A Close during the window's start saves into and lets go of the same settings.
    std::lock_guard<std::mutex> guard(windowLock_);
    // Two sets of six modes make twelve sections. LoadViewSettings must not take windowLock_
    // itself, since it is held here and is not recursive.
    for (bool stereo : {false, true})
        for (int32_t mode : {ViewScreen2D, ViewModels2D, ViewEdit3D, ViewScreen3D, ViewScreen3DExt,
                             ViewScreenDiagnostic})
            LoadViewSettings(mode, stereo);
}

// Pushes the stored camera of the current mono or stereo set to the renderer, replacing whatever
// it shows. A live camera that is still wanted must go through SaveViewSettings first.
void DirectXWindow::ApplyCamera(int32_t mode)
{
    if (!renderer_)
        return;
    glm::vec3 rotation, translation;
    {
        // The scope must end before ApplyStereoParameters is called below, because that takes
        // cameraLock_ again.
        std::lock_guard<std::mutex> guard(cameraLock_);
        const CameraSet& set = cameraSets_[wiring_.stereo ? 1 : 0];
        auto r = set.rotation.find(mode);
        auto t = set.translation.find(mode);
        if (r == set.rotation.end() || t == set.translation.end())
            return;
        rotation = r->second;
        translation = t->second;
    }
    renderer_->SetSceneOrientation(rotation.x, rotation.y, rotation.z);
    renderer_->SetScenePosition(translation.x, translation.y, translation.z);
    ApplyStereoParameters(mode);
}

void DirectXWindow::ApplyStereoParameters(int32_t mode)
{
    if (!renderer_)
        return;
    StereoParameters p;
    {
        std::lock_guard<std::mutex> guard(cameraLock_);
        auto it = stereoParameters_.find(mode);
        if (it == stereoParameters_.end())
            return;
        p = it->second;
        // The size in inches belongs to the window, not to the mode, so it is added to the copy on
        // each call and the stored entry never goes stale.
        p.ScreenWidth = screenWidthInches_;
        p.ScreenHeight = screenHeightInches_;
    }
    renderer_->SetStereoParameters(p);
}

// Returns a copy. An unknown mode gets the defaults and, unlike in setStereoValue, no entry is
// added for it.
StereoParameters DirectXWindow::GetStereoParameters(int32_t mode)
{
    std::lock_guard<std::mutex> guard(cameraLock_);
    auto it = stereoParameters_.find(mode);
    StereoParameters p = it == stereoParameters_.end() ? DefaultStereoParameters(mode) : it->second;
    p.ScreenWidth = screenWidthInches_;
    p.ScreenHeight = screenHeightInches_;
    return p;
}

// Gives the camera as last loaded or saved, not the live one: a drag shows up here only after
// SaveViewSettings. A mode without an entry gives zeros.
void DirectXWindow::GetStoredCamera(int32_t mode, bool stereo, glm::vec3& rotation, glm::vec3& translation)
{
    std::lock_guard<std::mutex> guard(cameraLock_);
    const CameraSet& set = cameraSets_[stereo ? 1 : 0];
    auto r = set.rotation.find(mode);
    auto t = set.translation.find(mode);
    rotation = r == set.rotation.end() ? glm::vec3(0.0f) : r->second;
    translation = t == set.translation.end() ? glm::vec3(0.0f) : t->second;
}

// The pointer to member picks the field, so the public setters share one path. Only the mode in
// effect changes: SetStrength(50) in ViewModels2D leaves the strength of the other views alone.
// The value reaches the settings with the next SaveViewSettings in stereo.
void DirectXWindow::setStereoValue(float StereoParameters::*field, float value)
{
    std::unique_lock<std::mutex> windowGuard = lockRendererFromOtherThreads();
    const int32_t mode = viewMode_.load(std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> guard(cameraLock_);
        auto it = stereoParameters_.find(mode);
        // A new entry starts from the full defaults, so that the fields not being set hold usable
        // values too.
        if (it == stereoParameters_.end())
            it = stereoParameters_.emplace(mode, DefaultStereoParameters(mode)).first;
        it->second.*field = value;
    }
    ApplyStereoParameters(mode);
}

void DirectXWindow::SetEyeDistance(float value)
{
    setStereoValue(&StereoParameters::EyeDistance, value);
}

void DirectXWindow::SetViewerDistance(float value)
{
    setStereoValue(&StereoParameters::ViewerDistance, value);
}

void DirectXWindow::SetStrength(float value)
{
    setStereoValue(&StereoParameters::Strength, value);
}

void DirectXWindow::SetWorldScale(float value)
{
    setStereoValue(&StereoParameters::WorldScale, value);
}

void DirectXWindow::SetModelScale(float value)
{
    setStereoValue(&StereoParameters::ModelScale, value);
}

// Turns the client size in pixels into inches: 1920 by 1080 at 96 dpi gives 20 by 11.25. The
// caller gets the result back, and the renderer gets it through ApplyStereoParameters.
void DirectXWindow::SetMonitorDPI(float dpi, float& widthInches, float& heightInches)
{
    std::unique_lock<std::mutex> windowGuard = lockRendererFromOtherThreads();
    // Written as a negated comparison so that NaN, for which every comparison is false, is caught
    // as well as zero and negative values. The corrected value is what gets stored below.
    if (!(dpi > 0.0f) || !std::isfinite(dpi))
        dpi = DefaultMonitorDpi;  // a size divided by nothing is no size
    {
        std::lock_guard<std::mutex> viewsGuard(viewsLock_);
        if (ConfigurationMap* views = wiring_.viewsConfiguration)
            views->SetFloat("MonitorDPI", dpi);
    }
    {
        std::lock_guard<std::mutex> guard(cameraLock_);
        monitorDpi_ = dpi;
        screenWidthInches_ = static_cast<float>(clientWidth_) / dpi;
        screenHeightInches_ = static_cast<float>(clientHeight_) / dpi;
        widthInches = screenWidthInches_;
        heightInches = screenHeightInches_;
    }
    ApplyStereoParameters(viewMode_.load(std::memory_order_relaxed));
}

float DirectXWindow::GetMonitorDPI()
{
    std::lock_guard<std::mutex> guard(cameraLock_);
    return monitorDpi_;
}

// Sets monitorDpi_ only; the screen size in inches is not worked out again here.
void DirectXWindow::readMonitorDpi()
{
    // A missing key gives 96 and stays missing: only SetMonitorDPI writes it.
    float dpi = DefaultMonitorDpi;
    {
        // A resize on the window thread may meet Close storing into the same settings.
        std::lock_guard<std::mutex> viewsGuard(viewsLock_);
        if (const ConfigurationMap* views = wiring_.viewsConfiguration)
            readChecked(*views, "MonitorDPI", MonitorDpiRange, DefaultMonitorDpi, dpi);
    }
    std::lock_guard<std::mutex> guard(cameraLock_);
    monitorDpi_ = dpi;
}

std::unique_lock<std::mutex> DirectXWindow::lockRendererFromOtherThreads()
{
    // The window thread owns the renderer; another thread (menu, scripts) holds the
    // window lock so that the renderer cannot go meanwhile.
    std::unique_lock<std::mutex> guard(windowLock_, std::defer_lock);
    // On the window thread the returned guard owns nothing, so a call from there works even while
    // that thread holds windowLock_. Elsewhere the caller must keep the guard in a variable for as
    // long as it uses the renderer, and must not call another method that takes the lock.
    if (std::this_thread::get_id() != windowThreadId_.load(std::memory_order_acquire))
        guard.lock();
    return guard;
}

// The order matters: save the old camera, set the flags, apply the new camera, publish the mode,
// and call back last with the lock released.
void DirectXWindow::SetViewMode(int32_t mode)
{
    std::unique_lock<std::mutex> guard = lockRendererFromOtherThreads();
    const int32_t previous = viewMode_.load(std::memory_order_relaxed);
    // Must come before ApplyCamera, which overwrites the live camera of the view being left.
    SaveViewSettings(previous);
    SystemTrace* trace = wiring_.trace;
    // Done for each change, whatever the old mode was; only the diagnostic case turns the grid on
    // again.
    if (trace)
        trace->SetDebugGrid(false);
    RenderWindow::ViewFlags flags = renderer_ ? renderer_->GetViewFlags() : RenderWindow::ViewFlags{};
    switch (mode) {
    case ViewEdit3D:
        // The camera still in effect becomes the plain 3D view's camera too.
        SaveViewSettings(ViewScreen3D);
        // The braces fill the flags by position, so a change to the field order in ViewFlags
        // alters each case of this switch.
        flags = {false, true, false, true, false};
        break;
    case ViewScreen3D:
        flags = {false, false, false, true, false};
        break;
    case ViewModels2D:
        flags = {false, false, true, false, false};
        break;
    case ViewScreen2D:
        flags = {false, false, false, false, false};
        break;
    case ViewScreenDiagnostic:
        // Switched on afresh: the grid starts empty each time the view is entered.
        if (trace)
            trace->SetDebugGrid(true);
        flags = {true, false, true, false, false};
        break;
    case ViewScreen3DExt:
        flags = {false, false, false, false, true};
        break;
    default:
        // An unknown mode sets just the four flags named here and keeps the rest as the renderer
        // had it. It gets no camera below, yet it is still stored and reported.
        flags.models = true;
        flags.layers3D = flags.extended3D = flags.edit = false;
        break;
    }
    if (renderer_) {
        renderer_->SetDiagnosticGrid(mode == ViewScreenDiagnostic ? trace : nullptr);
        renderer_->SetViewFlags(flags);
    }
    if (isViewMode(mode))
        ApplyCamera(mode);
    // SetScreen and SetLayers read this without the lock to decide whether to take a picture, so
    // it changes only after the renderer has been set up for the new view.
    viewMode_.store(mode, std::memory_order_relaxed);
    // Released before the callback, so that a callback which calls into the window again does not
    // block on this lock. The test is needed because unlock() throws on a guard that owns nothing,
    // as on the window thread.
    if (guard.owns_lock())
        guard.unlock();
    if (callback_)
        callback_->OnViewModeChanged(mode);
}

int32_t DirectXWindow::SelectViewMode(int32_t mode)
{
    // Read before the switch, so that the caller can return to this mode later.
    const int32_t previous = viewMode_.load(std::memory_order_relaxed);
    SetViewMode(mode);
    // Moves the cycle's position to the chosen mode. A mode that is not in ViewCycle leaves the
    // position where it was.
    for (size_t i = 0; i < ViewCycle.size(); ++i)
        if (ViewCycle[i] == mode)
            cycleIndex_.store(static_cast<int32_t>(i));
    return previous;
}

void DirectXWindow::SetShowVRView(bool on)
{
    std::unique_lock<std::mutex> guard = lockRendererFromOtherThreads();
    // The wish is remembered even when there is no renderer to pass it to.
    showVRView_.store(on, std::memory_order_relaxed);
    if (renderer_)
        renderer_->SetShowVRView(on);
}

// Locks on any thread, so the caller must not hold windowLock_. The source is kept as a plain
// pointer without ownership and must outlive its use.
void DirectXWindow::OpenVRView(IVRViewSource* source)
{
    std::lock_guard<std::mutex> guard(windowLock_);
    vrSource_ = source;
    if (renderer_)
        renderer_->OpenVRView(source);
}

void DirectXWindow::AdoptRenderer(std::unique_ptr<RenderWindow> renderer)
{
    std::lock_guard<std::mutex> guard(windowLock_);
    setRenderer(std::move(renderer));
}

// Takes no window lock itself; AdoptRenderer is the form that does.
void DirectXWindow::setRenderer(std::unique_ptr<RenderWindow> renderer)
{
    // The previous renderer is destroyed here, before templateView_ changes. A reader in between
    // still gets the old published view, which its shared pointer keeps alive.
    renderer_ = std::move(renderer);
    std::lock_guard<std::mutex> guard(templateViewLock_);
    templateView_ = renderer_ ? renderer_->GetTemplate().GetPublishedView() : nullptr;
}

// Only leaves a request, which ApplyFullscreenRequest carries out. True means noted, not done, and
// a later request replaces one still waiting.
bool DirectXWindow::SetFullscreen(bool on)
{
    fullscreenRequest_.store(on ? 1 : 0, std::memory_order_release);
    return true;
}

void DirectXWindow::ApplyFullscreenRequest()
{
    // Fetches and clears the request in one step, so one that arrives during the switch waits for
    // the next call. On followed by off before this runs leaves only the off, which does nothing
    // if the window is not full screen.
    const int32_t request = fullscreenRequest_.exchange(-1, std::memory_order_acq_rel);
    if (request < 0 || !renderer_)
        return;
    const bool on = request == 1;
    if (on == renderer_->isFullscreen())
        return;
    DisplayModeDesc mode;
    if (on && !GetDisplayMode(wiring_.displayModeIndex, mode)) {
        // No display mode matched (a display that reports no refresh rate has none):
        // full screen over the whole display needs none.
        wiring_.activeDisplayMode = -1;
        if (renderer_->SetDesktopFullscreen())
            LogText("Window", "Full screen in the display's current mode: no display mode matched\n");
        else
            LogText("Window", "Full screen failed: the window's display has no bounds\n");
        return;
    }
    // -1 means no particular display mode: it stands both for leaving full screen here and for
    // desktop full screen above. Whether the window is full screen is therefore asked of the
    // renderer, not read from this value.
    wiring_.activeDisplayMode = on ? wiring_.displayModeIndex : -1;
    renderer_->SetFullscreen(wiring_.activeDisplayMode);
}

void DirectXWindow::OnDriveStatus(const SystemBase* source, uint32_t messageId, bool on)
{
    std::lock_guard<std::mutex> guard(windowLock_);
    if (renderer_)
        renderer_->OnDriveStatus(source, wiring_.drive8, messageId, on);
}

// ---------------------------------------------------------------- producers

void DirectXWindow::SetScreen(int32_t width, int32_t height, const uint32_t* pixels)
{
    // Tested before the lock is taken, so the emulation thread does not wait over a picture no
    // view wants. SetLayers accepts the other three modes, so each view mode is fed by exactly one
    // of the two.
    const int32_t mode = viewMode_.load(std::memory_order_relaxed);
    if (mode != ViewModels2D && mode != ViewScreen2D && mode != ViewScreenDiagnostic)
        return;
    if (closing_.load(std::memory_order_acquire) || !pixels)
        return;
    std::lock_guard<std::mutex> guard(windowLock_);
    if (renderer_)
        renderer_->GetScreenPool().Deliver(width, height, reinterpret_cast<const uint8_t*>(pixels));
}

// The layer mask is 0xF, four bits, for the edit and plain 3D views, and 0x5, bits 0 and 2, for
// the voxel view.
void DirectXWindow::SetLayers(int32_t width, int32_t height, int32_t pitch, const uint8_t* data, int32_t planeRows)
{
    const int32_t mode = viewMode_.load(std::memory_order_relaxed);
    if (mode != ViewEdit3D && mode != ViewScreen3D && mode != ViewScreen3DExt)
        return;
    // The layer images are taken on every second frame.
    const bool skip = !layerFrameSkip_.load(std::memory_order_relaxed);
    // Starting from false, the first call stores true and returns, the second stores false and
    // delivers. Calls in other modes return earlier and do not count. The load and the store are
    // separate steps, so the alternation relies on one thread calling.
    layerFrameSkip_.store(skip, std::memory_order_relaxed);
    if (skip)
        return;
    std::lock_guard<std::mutex> guard(windowLock_);
    if (!renderer_)
        return;
    // The voxel view takes the background and foreground layers only.
    renderer_->GetLayerPool().DeliverLayers(width, height, pitch, data, mode == ViewScreen3DExt ? 0x5u : 0xFu,
                                            planeRows);
}

}  // namespace ZARNRuntime
