// The view group of the menu: the view-mode buttons, the stereo values of the current
// view, and the panel that shows them whenever the window changes its view.
#include "app/MainApplication.h"
#include "display/DirectXWindow.h"
#include "menu/GUIEvent.h"

using ZARNMenu::GUIElementValue;

namespace {

namespace ViewElement {
constexpr int32_t Editor = 1059;
constexpr int32_t VicDebugger = 1068;
constexpr int32_t Screen3D = 1069;
constexpr int32_t Models2D = 1070;
constexpr int32_t Screen2D = 1071;
constexpr int32_t Voxels = 1561;
constexpr int32_t StereoGroup = 1319;
// The six ids from here to MonitorDpi must stay consecutive: OnViewMenuEvent loops over them and
// tests against the two ends. StereoGroup, one below, is outside that range.
constexpr int32_t EyeDistance = 1320;
constexpr int32_t ViewerDistance = 1321;
constexpr int32_t Strength = 1322;
constexpr int32_t WorldScale = 1323;
constexpr int32_t ModelScale = 1324;
constexpr int32_t MonitorDpi = 1325;
}  // namespace ViewElement

struct ViewButton {
    int32_t element;
    int32_t mode;
};
// A press is resolved by searching this table, so a further mode button needs only its id and a
// row here. The first match wins, so an element may appear once.
constexpr ViewButton ViewButtons[] = {
    {ViewElement::Editor, ZARNRuntime::ViewEdit3D},         {ViewElement::VicDebugger, ZARNRuntime::ViewScreenDiagnostic},
    {ViewElement::Screen3D, ZARNRuntime::ViewScreen3D},     {ViewElement::Models2D, ZARNRuntime::ViewModels2D},
    {ViewElement::Screen2D, ZARNRuntime::ViewScreen2D},     {ViewElement::Voxels, ZARNRuntime::ViewScreen3DExt},
};

}  // namespace

// Pushes the stereo values of the given view mode into the six number elements. The monitor's
// density is the exception: it is read from the window without regard to the mode. Without a
// window the elements keep what they show.
void MainApplication::Update3DViewPanel(int32_t viewMode)
{
    ZARNRuntime::DirectXWindow* window = window_.get();
    if (!window)
        return;
    const StereoParameters p = window->GetStereoParameters(viewMode);
    const std::pair<int32_t, float> values[] = {
        {ViewElement::EyeDistance, p.EyeDistance}, {ViewElement::ViewerDistance, p.ViewerDistance},
        {ViewElement::Strength, p.Strength},       {ViewElement::WorldScale, p.WorldScale},
        {ViewElement::ModelScale, p.ModelScale},   {ViewElement::MonitorDpi, window->GetMonitorDPI()},
    };
    for (const auto& [element, value] : values)
        Post(element, MenuRequest::NumberValue, GUIElementValue::CreateDouble(value));
}

// Returns true when the event belongs to this group, even if nothing could be done with it, and
// false when it does not. Mode buttons are matched through the table, entering the stereo group
// refreshes which elements are enabled, and a stepped number goes to its setter in the window.
bool MainApplication::OnViewMenuEvent(int32_t elementId, int32_t code, const ZARNMenu::GUIValuePtr& value)
{
    ZARNRuntime::DirectXWindow* window = window_.get();
    if (code == ZARNMenu::GUICode::ButtonPressed) {
        for (const ViewButton& button : ViewButtons)
            if (button.element == elementId) {
                // Without a window the press is still reported as handled.
                if (window)
                    window->SelectViewMode(button.mode);
                return true;
            }
        return false;
    }
    if (code == ZARNMenu::GUICode::GroupEntered && elementId == ViewElement::StereoGroup) {
        // The stereo values only mean something while a stereo output runs.
        const bool stereo = window && window->IsStereo();
        // Runs over 1320 to 1325. With no window, stereo is false and all six are disabled.
        for (int32_t element = ViewElement::EyeDistance; element <= ViewElement::MonitorDpi; ++element)
            Post(element, MenuRequest::Enabled, GUIElementValue::CreateBool(stereo));
        return true;
    }
    // Lets through only steps of the six stereo numbers: 1322 passes, 1326 does not.
    if (code != ZARNMenu::GUICode::NumberStepped || elementId < ViewElement::EyeDistance ||
        elementId > ViewElement::MonitorDpi)
        return false;
    if (!window || !value)
        return true;
    const auto number = static_cast<float>(value->GetDouble());
    switch (elementId) {
    case ViewElement::EyeDistance:
        window->SetEyeDistance(number);
        break;
    case ViewElement::ViewerDistance:
        window->SetViewerDistance(number);
        break;
    case ViewElement::Strength:
        window->SetStrength(number);
        break;
    case ViewElement::WorldScale:
        window->SetWorldScale(number);
        break;
    case ViewElement::ModelScale:
        window->SetModelScale(number);
        break;
    // Only MonitorDpi can arrive here, given the range test above and the five cases. An id added
    // to the range needs its own case, or it would change the density.
    default: {
        float width = 0, height = 0;
        // The window fills in width and height for the new density, and these are passed on as the
        // monitor's size.
        window->SetMonitorDPI(number, width, height);
        SetMonitorInches(width, height);
        break;
    }
    }
    return true;
}
