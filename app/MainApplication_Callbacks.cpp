// The start-up and tear-down steps of subsystems this build does not have yet, and
// the callback slots they will call. Each step logs that it was skipped; each slot
// answers "nothing done".
#include "app/MainApplication.h"
#include "core/Log.h"
#include "machine/Keyboard.h"

void MainApplication::InitSIDMenu() {}
void MainApplication::InitRecordingMenu() {}
void MainApplication::ReleaseSIDMenu() {}
void MainApplication::ReleaseRecordingMenu() {}

bool MainApplication::InitInternet()
{
    SkipStep("Init Internet", "no internet services in this build");
    return true;
}
void MainApplication::CloseInternet() {}


bool MainApplication::InitJoysticks()
{
    SkipStep("InitJoysticks", "no game controllers in this build");
    return true;
}
void MainApplication::ReleaseJoystickDevices() {}

void MainApplication::Init3DViewPanel() {}
void MainApplication::Release3DViewPanel() {}
void MainApplication::InitTemplateEditPanel() {}
void MainApplication::ReleaseTemplateEditPanel() {}
void MainApplication::LoadGadgets() {}
void MainApplication::SaveGadgets() {}

void MainApplication::InitScripts()
{
    SkipStep("Init Scripts", "no script host in this build");
}
void MainApplication::UnloadScripts() {}

void MainApplication::ShowRomWarnings()
{
    if (!menu_ || !romStatus_)
        return;
    // Shown through the warning elements that InitComputer and InitDrives made visible.
}

void MainApplication::ReleaseDrivePanels() {}
void MainApplication::ReleaseComputerPanels() {}

// --- menu, debugger and device notifications ---
void MainApplication::OnGuiEvent(std::shared_ptr<ZARNMenu::GUIElement>, int32_t, ZARNMenu::GUIValuePtr,
                                 ZARNMenu::GUIValuePtr)
{
}
void MainApplication::OnDebugEvent(SystemBase*, int32_t, int32_t, int32_t, int32_t, const char*, const char*) {}
void MainApplication::OnInfo(uint32_t infoId, uint8_t byte, const void*, int32_t)
{
    if (infoId == Keyboard::InfoKey)
        PlayKeyClick(byte == 1);
}
float MainApplication::GetDrawHeight(const std::shared_ptr<ZARNMenu::GUIElement>&) { return 0.0f; }
void MainApplication::DrawElement(const std::shared_ptr<ZARNMenu::GUIElement>&, ZARNMenu::GUIElementRendererBase*,
                                  cairo_t*, float, float, float, float)
{
}
std::string MainApplication::GetValueText(const std::shared_ptr<ZARNMenu::GUIElement>&) { return {}; }

// --- windows and renderers ---
bool MainApplication::CreateGUIRenderer(cairo_t*) { return false; }
void MainApplication::RenderGUI(cairo_t*, float, float) {}
void MainApplication::ReleaseGUIRenderer() {}
bool MainApplication::IsGUIVisible() { return false; }
bool MainApplication::OnCreateObjects() { return false; }
void MainApplication::OnRenderGUI() {}
void MainApplication::OnReleaseObjects() {}
bool MainApplication::IsGUIActive() { return false; }
void MainApplication::OnJoystickCalibration(int32_t) {}
void MainApplication::OnHeadPose(const float*) {}
cairo_t* MainApplication::GetMenuSurface() { return nullptr; }
cairo_t* MainApplication::GetPinnedSurface() { return nullptr; }
void MainApplication::ReleaseSurfaces() {}
bool MainApplication::OnKey(int32_t, bool) { return false; }
bool MainApplication::OnAltKey(int32_t, bool) { return false; }
bool MainApplication::OnMouseMove(int32_t, int32_t) { return false; }
bool MainApplication::OnLeftButton(int32_t, int32_t, bool) { return false; }
bool MainApplication::OnRightButton(int32_t, int32_t, bool) { return false; }
bool MainApplication::OnMouseWheel(int32_t) { return false; }
void MainApplication::OnViewModeChanged(int32_t) {}

// --- files, downloads, recordings, templates ---
void MainApplication::OnFileAction(int32_t, const std::string&) {}
void MainApplication::OnDownloadDone(InternetDownloadManager*, int32_t, const std::string&, const std::string&) {}
void MainApplication::OnDownloadError(InternetDownloadManager*, int32_t, const std::string&, const std::string&) {}
void MainApplication::OnRecordingStarted() {}
void MainApplication::OnRecordingStopped(int32_t) {}
void MainApplication::OnRecordingFailed(int32_t) {}
void MainApplication::OnGroupAdded(int32_t, LayerGroup*) {}
void MainApplication::OnGroupRemoved(int32_t, LayerGroup*) {}
void MainApplication::OnGroupUpdated(int32_t, LayerGroup*) {}
void MainApplication::OnLayerLoaded(int32_t, Layer*) {}
void MainApplication::OnMidiRecordingStarted(const char*) {}
void MainApplication::OnMidiRecordingStopped(const char*, uint32_t) {}
void MainApplication::RequestThumbnails(int64_t, int64_t, int64_t) {}
void MainApplication::OnRecorderStateChanged() {}
void MainApplication::OnPlaybackStopped() {}

// --- scripts and the voxel view ---
void MainApplication::OnScriptMessage(const std::string&) {}
void MainApplication::OnScriptException(const std::string&) {}
void MainApplication::OnSprite(int32_t) {}
void MainApplication::OnChar(int32_t) {}
void MainApplication::OnGetDepthMap(int32_t) {}
void MainApplication::OnGetModel(int32_t) {}
void MainApplication::OnCharsFinished() {}
void MainApplication::OnSpritesFinished() {}
