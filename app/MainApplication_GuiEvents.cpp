// The application's side of the menu: every notification the menu manager hands its
// listeners arrives in OnGuiEvent on the thread that drains the menu queue (the
// desktop window's). The element id picks the action; each action acts only on its
// own event code. Ids without an action of their own go through the elements made
// at run time; what nobody claims is dropped.
//
// Routing table (ids and the file that holds their actions):
//   machine, view, options   1005, 1006, 1009, 1028-1030, 1032-1035, 1037-1040, 1052,
//                            1064, 1218, 1278, 1315-1317, 1521, 1543-1546, 1548-1550,
//                            1552-1556, 1560 (MainApplication_ActionsMachine.cpp);
//                            view modes 1059, 1068-1071, 1561 and the stereo panel
//                            1319-1325 (MainApplication_Views.cpp)
//   drives, files, links     1023-1026, 1043-1050, 1053-1055, 1057, 1060, 1087, 1090,
//                            1094-1097, 1201-1209 (odd), 1221, 1222, 1290, 1291, 1294,
//                            1295, 1314, 1376, 1377, 1562 (MainApplication_ActionsDrives.cpp)
//   input devices            1065-1067, 1073-1084, 1408-1411, 1419-1422, keyboard buttons
//                            1423-1520 (MainApplication_ActionsInput.cpp)
//   SID and MIDI             1215-1217, 1230, 1232-1255, 1259-1277, 1281-1283, 1349,
//                            1350, 1352, 1356-1375, 1379-1392, 1403-1407, 1563
//                            (MainApplication_ActionsSound.cpp)
//   recordings, timeline     1280, 1296-1306, 1309-1311, 1529-1532, 1534, 1535,
//                            1537-1539 (MainApplication_ActionsRecording.cpp)
//   3D template              1225-1227, 1229, 1328-1339, 1344-1347
//                            (MainApplication_ActionsTemplate.cpp)
//   internet                 1014, 1015, 1285, 1286, 1289, 1524-1527, 1541, 1542
//                            (MainApplication_ActionsInternet.cpp)
//   the program's own link   1061: claimed, nothing happens
//   run-time elements        keyboard buttons 1423-1520, search results, template
//                            group rows, then the trace-level choices
//   manager events (id -1)   56 close the menu, 57 timeline position
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/SystemTrace.h"
#include "display/RecordingTimeline.h"
#include "drive/DiscDrive1541.h"
#include "machine/Computer.h"
#include "menu/GUIElement.h"
#include "menu/GUIManager.h"

using ZARNMenu::GUICode;
using ZARNMenu::GUIElementValue;

namespace {

constexpr int32_t ProgramLink = 1061;
constexpr int32_t TimelinePosition = 1531;
// Manager events that the recorder listeners post.
constexpr int32_t EventCloseMenu = 56;
constexpr int32_t EventTimelinePosition = 57;

}  // namespace

void MainApplication::OnGuiEvent(std::shared_ptr<ZARNMenu::GUIElement> element, int32_t code,
                                 ZARNMenu::GUIValuePtr value, ZARNMenu::GUIValuePtr)
{
    RouteGuiEvent(element, code, value);
}

bool MainApplication::RouteGuiEvent(const std::shared_ptr<ZARNMenu::GUIElement>& element, int32_t code,
                                    const ZARNMenu::GUIValuePtr& value)
{
    if (!element || element->GetId() == ZARNMenu::ManagerId) {
        OnManagerEvent(code, value);
        return true;
    }
    const int32_t id = element->GetId();
    if (id == ProgramLink)
        return true;
    if (OnMachineAction(id, code, value) || OnDriveAction(element, code, value))
        return true;
    if (OnInputAction(element, code, value) || OnSoundAction(id, code, value) || OnRecordingAction(id, code, value))
        return true;
    if (OnViewMenuEvent(id, code, value))
        return true;
    if (OnTemplateAction(id, code, value) || OnInternetAction(element, code, value))
        return true;
    return OnRunTimeElementEvent(id, code, value);
}

void MainApplication::OnManagerEvent(int32_t code, const ZARNMenu::GUIValuePtr& value)
{
    if (!menu_)
        return;
    if (code == EventCloseMenu) {
        menu_->ShowMenu(false);
        ShowTimelineWithMenu();
    } else if (code == EventTimelinePosition) {
        const int32_t position = ZARNMenu::ValueInt(value);
        // Sent, not posted: on this thread the number takes the value at once.
        menu_->SendEvent(TimelinePosition, GUICode::SetValue, GUIElementValue::CreateInt(position));
        MoveTimelineTo(position);
    }
}

bool MainApplication::OnRunTimeElementEvent(int32_t id, int32_t code, const ZARNMenu::GUIValuePtr& value)
{
    return OnKeyboardButtonEvent(id, code, value) || OnSearchResultEvent(id, code, value) ||
           OnTemplateGroupEvent(id, code, value) || OnTraceLevelEvent(id, code, value);
}

bool MainApplication::OnTraceLevelEvent(int32_t id, int32_t code, const ZARNMenu::GUIValuePtr& value)
{
    if (code != GUICode::ChooseClosed)
        return false;
    SystemBase* systems[3] = {computer_.get(), drive8_.get(), drive9_.get()};
    for (size_t system = 0; system < traceElementMaps_.size(); ++system) {
        const auto found = traceElementMaps_[system].find(id);
        if (found == traceElementMaps_[system].end())
            continue;
        if (systems[system])
            systems[system]->getTrace().SetTraceLevel(found->second, ZARNMenu::ValueInt(value));
        return true;
    }
    return false;
}

void MainApplication::WriteSetting(const char* section, const std::function<void(ConfigurationMap&)>& write)
{
    std::lock_guard<std::mutex> lock(settingsLock_);
    if (!settings_)
        return;
    ConfigurationMap* map = settings_.get();
    if (section) {
        map = settings_->FindMap(section);
        if (!map)
            map = settings_->AddMap(section);
    }
    write(*map);
}
