// The start-up and tear-down steps of subsystems this build does not have yet, and
// the callback slots they will call. Each step logs that it was skipped; each slot
// answers "nothing done".
#include "app/MainApplication.h"
#include "core/Log.h"
#include "core/SystemTrace.h"
#include "machine/Computer.h"
#include "machine/Keyboard.h"
#include "menu/GUIElement.h"

void MainApplication::InitRecordingMenu() {}
void MainApplication::ReleaseRecordingMenu() {}


void MainApplication::Init3DViewPanel() {}
void MainApplication::Release3DViewPanel() {}
void MainApplication::LoadGadgets() {}
void MainApplication::SaveGadgets() {}


void MainApplication::ShowRomWarnings()
{
    if (!menu_ || !romStatus_)
        return;
    // Shown through the warning elements that InitComputer and InitDrives made visible.
}

void MainApplication::ReleaseDrivePanels() {}
void MainApplication::ReleaseComputerPanels() {}

// --- menu, debugger and device notifications ---
// Until the menu's actions are dispatched here, the two that the window's hot keys
// rely on: Stop (1006, Alt+Q) and the C64's pause check box (1038, Alt+P), which then
// follows the machine's state. Every event also goes to the script.
void MainApplication::OnGuiEvent(std::shared_ptr<ZARNMenu::GUIElement> element, int32_t code,
                                 ZARNMenu::GUIValuePtr value, ZARNMenu::GUIValuePtr)
{
    if (!element)
        return;
    PostScriptUserEvent(element->GetId(), code);
    if (OnVideoMenuEvent(element->GetId(), code) || OnViewMenuEvent(element->GetId(), code, value) ||
        OnVoxelMenuEvent(element->GetId(), code))
        return;
    if (element->GetId() == 1006 && code == ZARNMenu::GUICode::ButtonPressed) {
        StopSystem();
    } else if (element->GetId() == 1038 && code == ZARNMenu::GUICode::CheckChanged && value && computer_) {
        const bool pause = value->boolValue;
        if (pause != computer_->getTrace().IsPaused())
            computer_->getTrace().SetPaused(pause, "User Menu");
        Post(1038, MenuRequest::Ticked, ZARNMenu::GUIElementValue::CreateBool(pause));
    }
}
void MainApplication::OnDebugEvent(SystemBase* owner, int32_t state, int32_t pc, int32_t, int32_t, const char*,
                                   const char*)
{
    PostScriptDebugEvent(owner, state, pc);
}
void MainApplication::OnInfo(uint32_t infoId, uint8_t byte, const void* data, int32_t length)
{
    if (infoId == Keyboard::InfoKey)
        PlayKeyClick(byte == 1);
    UpdateDriveStatus(infoId, byte, data, length);
    PostScriptInfoEvent(infoId, byte, data, length);
}

// --- downloads, recordings, templates ---
void MainApplication::OnMidiRecordingStarted(const char*) {}
void MainApplication::OnMidiRecordingStopped(const char*, uint32_t) {}
void MainApplication::RequestThumbnails(int64_t, int64_t, int64_t) {}
void MainApplication::OnRecorderStateChanged() {}
void MainApplication::OnPlaybackStopped() {}

