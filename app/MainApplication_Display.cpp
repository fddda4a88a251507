// The desktop display of the application: opening and closing the window, the frame
// glue between the VIC-II and the window, and the window's messages.
#include <algorithm>
#include <chrono>

#include "app/ConsoleText.h"
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/PlaybackRecorder.h"
#include "core/String.h"
#include "core/SystemClock.h"
#include "display/DirectXWindow.h"
#include "display/RecordingTimeline.h"
#include "display/RenderWindow.h"
#include "drive/DiscDrive1541.h"
#include "hostio/KeyboardManager.h"
#include "machine/Computer.h"
#include "machine/VIC2.h"
#include "menu/GUIManager.h"
#include "platform/SdlWindow.h"
#include "vr/DXWindowVR.h"
#include "menu/GUITextTable.h"

using ZARNMenu::GUIElementValue;

namespace {

constexpr int32_t StereoElement = 1052;
constexpr auto ReadyWait = std::chrono::milliseconds(60000);

ConfigurationMap* getOrAddMap(ConfigurationMap& parent, const char* name)
{
    ConfigurationMap* map = parent.FindMap(name);
    return map ? map : parent.AddMap(name);
}

}  // namespace

bool MainApplication::OpenDisplay()
{
    if (silent_)
        return true;  // no window by request

    struct DisplaySettings {
        bool stereoscopic = false;
        bool anaglyph = false;
        int32_t width = -1, height = -1, numerator = -1, denominator = -1;
        ConfigurationMap* views = nullptr;
    } chosen;
    bool stereoAvailable = false;
    // One connection to the display from the first query on (see displayConnection_).
    if (!displayConnection_) {
        auto connection = std::make_unique<zarn::platform::SdlVideo>();
        if (connection->IsUp())
            displayConnection_ = std::move(connection);
    }
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        if (settings_)
            settings_->GetBool("ScanlineEffect", scanlineEffect_);
        picture_.SetScanlineEffect(scanlineEffect_);
        if (settings_) {
            ConfigurationMap* section3D = getOrAddMap(*settings_, "3D");
            chosen.views = getOrAddMap(*section3D, "Views");
            ConfigurationMap* mono = getOrAddMap(*section3D, "Mono");
            ConfigurationMap* stereo = getOrAddMap(*section3D, "Stereo");
            stereoAvailable = RenderWindow::HasStereoscopicDisplay();
            PrintConsoleText(stereoAvailable ? "Stereoscopic adapter and monitor available\n"
                                             : "No Stereoscopic adapter and monitor available\n",
                             ConsoleNormal);
            bool wanted = false;
            chosen.stereoscopic = section3D->GetBool("Stereoscopic", wanted) && wanted && stereoAvailable;
            ConfigurationMap* modeSection = chosen.stereoscopic ? stereo : mono;
            modeSection->GetInt("Width", chosen.width);
            modeSection->GetInt("Height", chosen.height);
            modeSection->GetInt("FpsNumerator", chosen.numerator);
            modeSection->GetInt("FpsDenumerator", chosen.denominator);
            exclusiveFullscreen_ = false;
            section3D->GetBool("ExclusivFullscreen", exclusiveFullscreen_);
            smooth3D_ = true;
            section3D->GetBool("Smooth3D", smooth3D_);
            section3D->GetBool("Anaglyph", chosen.anaglyph);
        }
    }
    stereoscopic_ = chosen.stereoscopic;
    const int32_t displayMode = RenderWindow::FindDisplayMode(chosen.width, chosen.height, chosen.numerator,
                                                              chosen.denominator, chosen.stereoscopic);
    PrintConsoleText(FormatString("Use DirectX displaymode %d\n", displayMode), ConsoleNormal);
    if (displayMode < 0 && (chosen.width >= 0 || chosen.height >= 0 || chosen.numerator >= 0 || chosen.denominator >= 0))
        PrintConsoleText(FormatString("No display mode %s%s: full screen covers the display in its current mode\n",
                                      chosen.width >= 0 && chosen.height >= 0
                                          ? FormatString("%dx%d", chosen.width, chosen.height).c_str()
                                          : "of the display's size",
                                      chosen.denominator >= 1
                                          ? FormatString(" at %d/%d Hz", chosen.numerator, chosen.denominator).c_str()
                                          : ""),
                         ConsoleWarning);

    {
        // The window takes its key events once per drawn frame; the C64 gets them at
        // its own frames, so that a slow window loses no key (onFrameEnd plays them).
        auto keyboard = std::make_unique<KeyboardManager>(computer_.get());
        keyboard->SetScanPacing(true);
        std::lock_guard<std::mutex> lock(frameWindowLock_);
        keyboard_ = std::move(keyboard);
    }
    window_ = std::make_unique<ZARNRuntime::DirectXWindow>(ZARNMenu::GetGUIText("WindowTitle"), this, this,
                                                           keyboard_.get());
    ZARNRuntime::DirectXWindow::Wiring wiring;
    wiring.stereo = chosen.stereoscopic;
    wiring.anaglyph = chosen.anaglyph;
    wiring.displayModeIndex = displayMode;
    wiring.activeDisplayMode = -1;
    wiring.exclusiveFullscreen = exclusiveFullscreen_;
    wiring.dataFolder = dataFolder_;
    wiring.computer = computer_.get();
    wiring.drive8 = drive8_.get();
    wiring.drive9 = drive9_.get();
    wiring.viewsConfiguration = chosen.views;
    wiring.renderCallback = this;
    wiring.templateCallback = this;
    wiring.voxelCallback = this;
    timeline_ = std::make_unique<TimelineRenderer>(this);
    wiring.timeline = timeline_.get();
    wiring.trace = computer_ ? &computer_->getTrace() : nullptr;
    window_->SetWiring(wiring);
    window_->StartThread();

    window_->WaitForReady(ReadyWait);
    if (window_->InitFailed())
        return false;  // CloseDisplay removes the window object
    {
        std::lock_guard<std::mutex> lock(frameWindowLock_);
        frameWindow_.store(window_.get(), std::memory_order_release);
    }
    // Recordings take their sound from the player (StartAudio comes next).
    audioCapture_ = window_->GetAudioCapture();

    if (GetArgument(ArgumentKey::FullScreen))
        window_->SetFullscreen(true);
    bool recordWhilePaused = false;
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        if (settings_)
            if (ConfigurationMap* recording = settings_->FindMap("Recording"))
                recording->GetBool("RecordWhilePaused", recordWhilePaused);
    }
    window_->SetRecordWhilePaused(recordWhilePaused);
    window_->SetSmooth3D(smooth3D_);
    window_->OnDriveStatus(drive8_.get(), DriveInfoPower, drive8Active_);
    window_->OnDriveStatus(drive9_.get(), DriveInfoPower, drive9Active_);
    Post(StereoElement, MenuRequest::Ticked, GUIElementValue::CreateBool(chosen.stereoscopic));
    // The headset, when asked for; without one the desktop display runs on alone. It
    // opens before the template loads, which hands it the layer blocks.
    if (vr_)
        OpenVR();
    LoadStartTemplate();
    return true;
}

void MainApplication::CloseDisplay()
{
    if (silent_)
        return;
    CloseVR();
    if (!window_)
        return;
    {
        // The emulation thread finishes the hand-off it is in and finds no window after.
        std::lock_guard<std::mutex> lock(frameWindowLock_);
        frameWindow_.store(nullptr, std::memory_order_release);
    }
    DetachVideoCapture();
    DetachVoxelView();
    window_->Close();
    window_.reset();
    timeline_.reset();
    {
        std::lock_guard<std::mutex> lock(frameWindowLock_);  // the emulation thread plays its keys
        keyboard_.reset();
    }
    // The menu's queue is drained by this thread again.
    if (menu_)
        menu_->SetGUIThread(std::this_thread::get_id());
}

void MainApplication::SetScanlineEffect(bool on)
{
    scanlineEffect_ = on;
    picture_.SetScanlineEffect(on);
}

// ---------------------------------------------------------------- frame glue

void MainApplication::onNewFrame() {}

void MainApplication::onRasterLine(int32_t line, int32_t, const uint8_t* pixels)
{
    if (frameWindow_.load(std::memory_order_acquire))
        picture_.ConvertLine(line, pixels);
}

void MainApplication::onFrameReady(int32_t width, int32_t height, int32_t stride, const uint8_t* layers,
                                   const uint8_t* frame)
{
    {
        // The headset takes the colour indices with one copy into its pool.
        std::lock_guard<std::mutex> vrLock(vrFrameLock_);
        if (vrFrameWindow_)
            vrFrameWindow_->SetScreen(width, height, stride, frame, layers, std::max(height, VIC2::FrameLines));
    }
    std::lock_guard<std::mutex> lock(frameWindowLock_);
    ZARNRuntime::DirectXWindow* window = frameWindow_.load(std::memory_order_relaxed);
    if (!window)
        return;
    window->SetLayers(width, height, stride, layers, std::max(height, VIC2::FrameLines));
    picture_.EndFrame(width, height);
    // The window copies the picture before it returns: the next lines may overwrite it.
    window->SetScreen(picture_.Width(), picture_.Height(), picture_.Pixels());
}

void MainApplication::onFrameEnd()
{
    {
        // The desktop's keyboard (also the headset's) is made and dropped under this lock.
        std::lock_guard<std::mutex> lock(frameWindowLock_);
        if (keyboard_)
            keyboard_->PlayQueuedKeys();
    }
    PublishPanelValues();
    // The frame end at the back of the script queue, the timer tick at its front.
    scripts_->PostFrameEnd();
}

// ---------------------------------------------------------------- window messages

void MainApplication::OnWindowCreated()
{
    // The window thread drains the menu's queue from now on.
    if (menu_)
        menu_->SetGUIThread(std::this_thread::get_id());
    AttachVoxelView();
}

void MainApplication::OnWindowMessage(uint32_t message, uint64_t wParam, int64_t)
{
    FlushTemplatePanel();
    if (menu_)
        menu_->ProcessEvents();
    // The menu may also close without a key (a video starting, the headset, a script).
    ShowTimelineWithMenu();
    if (message == ZARNRuntime::WindowMessageTimer && wParam == TimelineTimer)
        OnTimelineTimer();
    // Closing the window from its frame ends the program like the menu's stop action;
    // tear-down then closes the window.
    if (message == ZARNRuntime::WindowMessageClose)
        StopSystem();
}

// Once a second (the window's timer 2): a recording in progress shows its new frames
// in the visible strip and its length in the position's range, and a seek shows what
// remains of it.
void MainApplication::OnTimelineTimer()
{
    TimelineRenderer* timeline = timeline_.get();
    if (!timeline || !recorder_ || !clock_)
        return;
    const RecorderState state = recorder_->State();
    if (state == RecorderState::Recording) {
        PostTimelineLength();
        if (timeline->IsVisible())
            timeline->RequestThumbnails();
    }
    const bool seeking = (state == RecorderState::Seeking || state == RecorderState::Replaying) &&
                         recorder_->Mode() != PlaybackMode::Playing;
    int64_t remaining = 0;
    if (seeking) {
        const uint64_t target = recorder_->TargetCycle(), now = clock_->GetCycle();
        remaining = target > now ? CyclesToTimeline(static_cast<int64_t>(target - now)) : 0;
    }
    timeline->SetShownOffset(remaining);
}
