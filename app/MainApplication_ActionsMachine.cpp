// Menu actions on the machine as a whole (stop, video norm, speed, resets, pause and
// single step, RAM expansion), the console, the desktop view's options, the VR
// options, the script's user buttons and the trace-level choices' neighbours. Each
// acts on its own event code only; a setting is stored in its member, then written
// into the settings document at once (the file is saved at exit, except for
// "NoKeyboardOnMenu").
//
// The machine is reached only through its thread-safe operations: the trace
// contexts' pause gates and steps, the systems' reset requests, the clock's speed,
// and the REU's plug-in, which parks the clock.
#include "app/ConsoleText.h"
#include "app/MainApplication.h"
#include "app/SpeedTable.h"
#include "core/Configuration.h"
#include "core/Log.h"
#include "core/SystemClock.h"
#include "core/SystemTrace.h"
#include "display/DirectXWindow.h"
#include "drive/DiscDrive1541.h"
#include "machine/Computer.h"
#include "menu/GUIManager.h"
#include "menu/VirtualKeys.h"
#include "vr/DXWindowVR.h"

using ZARNMenu::GUICode;
using ZARNMenu::GUIElementValue;
using ZARNMenu::ValueBool;
using ZARNMenu::ValueInt;

namespace {

namespace MachineElement {
constexpr int32_t ConsoleVisible = 1005;
constexpr int32_t Stop = 1006;
constexpr int32_t VideoNorm = 1009;
constexpr int32_t PauseOnMenu = 1028;
constexpr int32_t ScanlineEffect = 1029;
constexpr int32_t SpeedGroup = 1030;
constexpr int32_t ResetAll = 1032;
constexpr int32_t ResetC64 = 1033;
constexpr int32_t ResetDrive8 = 1034;
constexpr int32_t ResetDrive9 = 1035;
constexpr int32_t HardReset = 1037;
constexpr int32_t PauseC64 = 1038;
constexpr int32_t PauseDrive8 = 1039;
constexpr int32_t PauseDrive9 = 1040;
constexpr int32_t Stereoscopic = 1052;
constexpr int32_t ReuSize = 1064;
constexpr int32_t Speed = 1218;
constexpr int32_t UnpinAll = 1278;
constexpr int32_t Smooth3D = AppElement::Smooth3D;
constexpr int32_t Mouse = 1316;
constexpr int32_t MouseSpeed = 1317;
constexpr int32_t StepPaused = 1521;
constexpr int32_t ShowVRView = AppElement::ShowVRView;
constexpr int32_t Back = 1544;
constexpr int32_t VRMode = AppElement::VRMode;
constexpr int32_t NoKeyboardOnMenu = 1546;
constexpr int32_t AugmentedReality = 1548;
constexpr int32_t LeftControllerPort = 1549;
constexpr int32_t RightControllerPort = 1550;
constexpr int32_t FirstUserButton = 1552;
constexpr int32_t LastUserButton = 1556;
constexpr int32_t VoxelDump = 1560;
}  // namespace MachineElement

constexpr const char* UserMenu = "User Menu";

// The REU sizes of the choice's entries; any other index: none.
int32_t ReuSizeOfIndex(int32_t index)
{
    switch (index) {
    case 1: return 128;
    case 2: return 256;
    case 3: return 512;
    case 4: return 1024;
    default: return 0;
    }
}

}  // namespace

bool MainApplication::OnMachineAction(int32_t id, int32_t code, const ZARNMenu::GUIValuePtr& value)
{
    using namespace MachineElement;
    const bool pressed = code == GUICode::ButtonPressed;
    const bool checked = code == GUICode::CheckChanged;
    const bool chosen = code == GUICode::ChooseClosed;
    switch (id) {
    case ConsoleVisible:
        if (checked) {
            // A fresh console either way: the old one goes first.
            CloseConsole();
            console_ = ValueBool(value);
            if (console_)
                OpenConsole();
            WriteSetting(nullptr, [&](ConfigurationMap& map) { map.SetBool("ConsoleVisible", console_); });
        }
        return true;
    case Stop:
        if (pressed) {
            OfferToSaveWrittenDisc(8);
            OfferToSaveWrittenDisc(9);
            StopSystem();
        }
        return true;
    case VideoNorm:
        if (chosen)
            SetVideoNorm(ValueInt(value) == 1);
        return true;
    case PauseOnMenu:
        if (checked && ValueBool(value) != pauseOnMenu_) {
            pauseOnMenu_ = ValueBool(value);
            WriteSetting(nullptr, [&](ConfigurationMap& map) { map.SetBool("PauseOnMenu", pauseOnMenu_); });
            if (computer_) {
                SystemTrace& trace = computer_->getTrace();
                if (pauseOnMenu_ != trace.IsPaused())
                    trace.SetPaused(pauseOnMenu_, "Pause on menu setting changed");
            }
        }
        return true;
    case ScanlineEffect:
        if (checked && ValueBool(value) != scanlineEffect_) {
            SetScanlineEffect(ValueBool(value));
            WriteSetting(nullptr, [&](ConfigurationMap& map) { map.SetBool("ScanlineEffect", scanlineEffect_); });
        }
        return true;
    case SpeedGroup:
        if (code == GUICode::GroupEntering && clock_)
            Post(Speed, MenuRequest::SelectedIndex, GUIElementValue::CreateInt(SpeedFactorToIndex(clock_->GetSpeed())));
        return true;
    case Speed:
        // The speed follows the cursor through the open list; closing keeps the last.
        if ((code == GUICode::ChooseSelecting || chosen) && clock_)
            clock_->SetSpeed(SpeedIndexToFactor(ValueInt(value)));
        return true;
    case ResetAll:
    case ResetC64:
    case ResetDrive8:
    case ResetDrive9:
        if (pressed) {
            if (computer_ && (id == ResetAll || id == ResetC64))
                computer_->requestReset(hardReset_);
            if (drive8_ && (id == ResetAll || id == ResetDrive8))
                drive8_->requestReset(hardReset_);
            if (drive9_ && (id == ResetAll || id == ResetDrive9))
                drive9_->requestReset(hardReset_);
        }
        return true;
    case HardReset:
        if (checked && ValueBool(value) != hardReset_) {
            hardReset_ = ValueBool(value);
            WriteSetting(nullptr, [&](ConfigurationMap& map) { map.SetBool("HardReset", hardReset_); });
        }
        return true;
    case PauseC64:
        if (checked && computer_) {
            const bool pause = ValueBool(value);
            if (pause != computer_->getTrace().IsPaused())
                computer_->getTrace().SetPaused(pause, UserMenu);
            // The box follows the machine also when Alt+P told it its state inverted.
            Post(PauseC64, MenuRequest::Ticked, GUIElementValue::CreateBool(pause));
        }
        return true;
    case PauseDrive8:
    case PauseDrive9:
        if (checked)
            if (DiscDrive1541* drive = GetDrive(id == PauseDrive8 ? 8 : 9))
                drive->getTrace().SetPaused(ValueBool(value), UserMenu);
        return true;
    case StepPaused:
        if (pressed) {
            SystemBase* systems[] = {computer_.get(), drive8_.get(), drive9_.get()};
            for (SystemBase* system : systems)
                if (system && system->getTrace().IsPaused())
                    system->getTrace().Step();
        }
        return true;
    case Stereoscopic:
        if (checked && ValueBool(value) != stereoscopic_) {
            stereoscopic_ = ValueBool(value);
            WriteSetting("3D", [&](ConfigurationMap& map) { map.SetBool("Stereoscopic", stereoscopic_); });
            RequestDisplayRestart();
        }
        return true;
    case ReuSize:
        if (chosen) {
            const int32_t size = ReuSizeOfIndex(ValueInt(value));
            if (size != reuSize_) {
                DetachREU();
                reuSize_ = size;
                WriteSetting(nullptr, [&](ConfigurationMap& map) { map.SetInt("LastREU", reuSize_); });
                InitREU(false);
            }
        }
        return true;
    case UnpinAll:
        if (pressed && menu_)
            menu_->SetPinnedList({});
        return true;
    case Smooth3D:
        if (checked) {
            smooth3D_ = ValueBool(value);
            WriteSetting("3D", [&](ConfigurationMap& map) { map.SetBool("Smooth3D", smooth3D_); });
            if (window_)
                window_->SetSmooth3D(smooth3D_);
            std::lock_guard<std::mutex> lock(vrFrameLock_);  // the headset's, while it runs
            if (vrFrameWindow_)
                vrFrameWindow_->SetSmooth3D(smooth3D_);
        }
        return true;
    case Mouse:
        if (checked) {
            mouse1531_ = ValueBool(value);
            WriteSetting(nullptr, [&](ConfigurationMap& map) { map.SetBool("Mouse1531", mouse1531_); });
            if (window_)
                window_->SetMouseEnabled(mouse1531_);
        }
        return true;
    case MouseSpeed:
        if (code == GUICode::NumberEditEnded) {
            mouseSpeed_ = static_cast<float>(ZARNMenu::ValueDouble(value));
            WriteSetting(nullptr, [&](ConfigurationMap& map) { map.SetFloat("MouseSpeed", mouseSpeed_); });
            if (window_)
                window_->SetMouseSpeed(mouseSpeed_);
            else if (computer_)
                computer_->getSID()->paddles().mouseSpeed = mouseSpeed_;
        }
        return true;
    case ShowVRView:
        // Not a setting: the VR mirror is shown for this run only. The headset reads
        // its eyes back for the desktop only while they are shown there.
        if (checked) {
            const bool on = ValueBool(value);
            {
                std::lock_guard<std::mutex> lock(vrFrameLock_);
                if (vrFrameWindow_)
                    vrFrameWindow_->SetMirror(on);
            }
            if (window_)
                window_->SetShowVRView(on);
        }
        return true;
    case Back:
        if (pressed && menu_) {
            menu_->OnKey(ZARNMenu::ScopeAll, ZARNMenu::VK_LEFT, true);
            menu_->OnKey(ZARNMenu::ScopeAll, ZARNMenu::VK_LEFT, false);
        }
        return true;
    case VoxelDump:
        OnVoxelMenuEvent(id, code);
        return true;
    case VRMode:
        // The entries in the order of the modes: flat picture, layered 3D, voxels.
        // Without a headset nothing changes, and the entry goes back to the flat
        // picture, the mode a headset starts in.
        if (chosen) {
            if (vrWindow_)
                SetVRMode(ValueInt(value));
            else
                Post(VRMode, MenuRequest::SelectedIndex, GUIElementValue::CreateInt(0));
        }
        return true;
    case AugmentedReality:
        // Not a setting: the camera pass-through is on for this run only.
        if (checked && vrWindow_)
            vrWindow_->SetAR(ValueBool(value));
        return true;
    case NoKeyboardOnMenu:
        if (checked) {
            noKeyboardOnMenu_ = ValueBool(value);
            WriteSetting(nullptr, [&](ConfigurationMap& map) { map.SetBool("NoKeyboardOnMenu", noKeyboardOnMenu_); });
            SaveSettingsNow();
        }
        return true;
    case LeftControllerPort:
    case RightControllerPort:
        // Written also without a VR window: the next VR start reads it.
        if (chosen) {
            const char* key = id == LeftControllerPort ? "LeftCtrlJoystickPort" : "RightCtrlJoystickPort";
            WriteSetting("VR", [&](ConfigurationMap& map) { map.SetInt(key, ValueInt(value)); });
            if (vrWindow_ && id == LeftControllerPort)
                vrWindow_->SetLeftCtrlJoystickPort(ValueInt(value));
            else if (vrWindow_)
                vrWindow_->SetRightCtrlJoystickPort(ValueInt(value));
        }
        return true;
    default:
        if (id >= FirstUserButton && id <= LastUserButton) {
            PostScriptUserEvent(id, code);
            return true;
        }
        return false;
    }
}

void MainApplication::SaveSettingsNow()
{
    std::lock_guard<std::mutex> lock(settingsLock_);
    if (!settings_ || !saveSettings_)
        return;
    std::string error;
    if (!settings_->Save(&error))
        LogFormat("Settings", "ZARN.ini could not be saved: %s\n", error.c_str());
}
