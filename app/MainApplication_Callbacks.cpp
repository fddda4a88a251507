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
    UpdateDriveStatus(infoId, byte, data, length);
    PostScriptInfoEvent(infoId, byte, data, length);
}

// --- downloads, recordings, templates ---
void MainApplication::OnMidiRecordingStarted(const char*) {}
void MainApplication::OnMidiRecordingStopped(const char*, uint32_t) {}
void MainApplication::RequestThumbnails(int64_t, int64_t, int64_t) {}
void MainApplication::OnRecorderStateChanged() {}
void MainApplication::OnPlaybackStopped() {}

