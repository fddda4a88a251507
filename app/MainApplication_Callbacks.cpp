// The start-up and tear-down steps of subsystems this build does not have yet, and
// the callback slots they will call. Each step logs that it was skipped; each slot
// answers "nothing done".
#include "app/MainApplication.h"
#include "core/Log.h"
#include "core/SystemTrace.h"
#include "machine/Computer.h"
#include "machine/Keyboard.h"
#include "menu/GUIElement.h"

void MainApplication::InitSIDMenu() {}
void MainApplication::InitRecordingMenu() {}
void MainApplication::ReleaseSIDMenu() {}
void MainApplication::ReleaseRecordingMenu() {}


void MainApplication::Init3DViewPanel() {}
void MainApplication::Release3DViewPanel() {}
void MainApplication::InitTemplateEditPanel() {}
void MainApplication::ReleaseTemplateEditPanel() {}

void MainApplication::ReleaseDrivePanels() {}
void MainApplication::ReleaseComputerPanels() {}

// --- debugger and device notifications ---
void MainApplication::OnDebugEvent(SystemBase* owner, int32_t state, int32_t pc, int32_t, int32_t, const char*,
                                   const char*)
{
    PostScriptDebugEvent(owner, state, pc);
}
void MainApplication::OnInfo(uint32_t infoId, uint8_t byte, const void* data, int32_t length)
{
    if (infoId == Keyboard::InfoKey)
        PlayKeyClick(byte == 1);
    PostScriptInfoEvent(infoId, byte, data, length);
}
float MainApplication::GetDrawHeight(const std::shared_ptr<ZARNMenu::GUIElement>&) { return 0.0f; }
void MainApplication::DrawElement(const std::shared_ptr<ZARNMenu::GUIElement>&, ZARNMenu::GUIElementRendererBase*,
                                  zarn::platform::Canvas2D*, float, float, float, float)
{
}
std::string MainApplication::GetValueText(const std::shared_ptr<ZARNMenu::GUIElement>&) { return {}; }

// --- windows and renderers ---
bool MainApplication::OnCreateObjects() { return false; }
void MainApplication::OnRenderGUI() {}
void MainApplication::OnReleaseObjects() {}
bool MainApplication::IsGUIActive() { return false; }
void MainApplication::OnJoystickCalibration(int32_t) {}
void MainApplication::OnHeadPose(const float*) {}
cairo_t* MainApplication::GetMenuSurface() { return nullptr; }
cairo_t* MainApplication::GetPinnedSurface() { return nullptr; }
void MainApplication::ReleaseSurfaces() {}

// --- downloads, recordings, templates ---
void MainApplication::OnGroupAdded(int32_t, LayerGroup*) {}
void MainApplication::OnGroupRemoved(int32_t, LayerGroup*) {}
void MainApplication::OnGroupUpdated(int32_t, LayerGroup*) {}
void MainApplication::OnLayerLoaded(int32_t, Layer*) {}
void MainApplication::OnMidiRecordingStarted(const char*) {}
void MainApplication::OnMidiRecordingStopped(const char*, uint32_t) {}
void MainApplication::RequestThumbnails(int64_t, int64_t, int64_t) {}
void MainApplication::OnRecorderStateChanged() {}
void MainApplication::OnPlaybackStopped() {}

