// The desktop window's and its renderer's calls into the application: the menu drawn
// over the picture (made, drawn and released on the window thread), the menu keys
// F10, Shift+F10 and F12, the Alt shortcuts, the menu's mouse, and the help texts of
// the view modes.
//
// All of it runs on the window thread, which is also the menu's GUI thread. The
// machine is only touched through its thread-safe operations: the pause gate of its
// trace context and the VIC-II's render mode (an atomic). Drawing never waits for the
// emulation thread.
#include "app/MainApplication.h"

#include "app/AppPaths.h"
#include "core/Log.h"
#include "core/PlaybackRecorder.h"
#include "core/SystemTrace.h"
#include "machine/Computer.h"
#include "menu/GUIElementCheckBox.h"
#include "menu/GUIElementChoose.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"
#include "menu/VirtualKeys.h"

using ZARNMenu::GUIElementValue;
using ZARNMenu::MenuState;

namespace {

// Menu elements the window's keys reach (ids of GUI.xml).
namespace WindowElement {
constexpr int32_t Stop = 1006;
constexpr int32_t ResetAll = 1032;
constexpr int32_t PauseC64 = 1038;
constexpr int32_t ViewVicDebugger = 1068;
constexpr int32_t Speed = 1218;
constexpr int32_t StartVideo = 1297;
constexpr int32_t StopVideo = 1299;
constexpr int32_t Screenshots = 1309;
constexpr int32_t HelpPanel = 1313;
constexpr int32_t StepPaused = 1521;
constexpr int32_t StartStateRecording = 1532;
constexpr int32_t StopStateRecording = 1539;
}  // namespace WindowElement

// Timed message ids of the window's keys.
constexpr int32_t ResetMessage = 15;
constexpr int32_t SpeedMessage = 16;
constexpr int32_t ViewModeMessage = 17;
constexpr int32_t IconReset = 343;

struct ViewModeHelp {
    int32_t mode;
    int32_t renderMode;  // the VIC-II's pixel pipeline: 0 flat, 1 layered, 2 voxel
    const char* helpKey;
    int32_t icon;
    const char* messageKey;
};

constexpr ViewModeHelp ViewModeHelps[] = {
    {1, 1, "Help3DEditor", 322, "View3DEdit"},          {2, 1, "HelpStandardViews", 336, "View3DScreen"},
    {3, 0, "HelpStandardViews", 310, "View2DModels"},   {4, 0, "HelpStandardViews", 337, "View2DScreen"},
    {5, 0, "HelpVICDebugger", 334, "ViewVICDebugger"},  {6, 2, "HelpStandardViews", 336, "View3DExtScreen"},
};

// The icons the menu renderers load, in this order (329 is not one of them).
std::vector<int32_t> MenuIconIds()
{
    std::vector<int32_t> ids{294, 295, 296, 298, 300, 297, 299, 301, 293};
    for (int32_t id = 302; id <= 328; ++id)
        ids.push_back(id);
    for (int32_t id = 330; id <= 431; ++id)
        ids.push_back(id);
    ids.push_back(439);
    return ids;
}

bool IsOpen(int32_t state)
{
    return state == MenuState::Open || state == MenuState::OpenPinned;
}

constexpr int32_t PinnedBit = MenuState::ClosedPinned;

}  // namespace

std::string MainApplication::GetIconFolder() const
{
    return iconFolder_.empty() ? CombinePath(programFolder_, "icons") : iconFolder_;
}

// ---------------------------------------------------------------- the renderer

bool MainApplication::CreateGUIRenderer(cairo_t* target)
{
    if (!menu_)
        return false;
    guiRenderer_ = std::make_unique<ZARNMenu::GUIElementRenderer>(menu_.get(), GetIconFolder());
    const zarn::platform::SizeF size = zarn::platform::Canvas2D::TargetSize(target);
    guiCanvas_.Bind(target, size.width, size.height);
    const HRESULT result = guiRenderer_->CreateResources(&guiCanvas_);
    guiCanvas_.Bind(nullptr, 0, 0);
    if (LogHResult("GUI", result, "CreateGUIRenderer.CreateResources"))
        return false;
    LoadMenuIcons(*guiRenderer_, "GUI");
    return true;
}

void MainApplication::LoadMenuIcons(ZARNMenu::GUIElementRendererBase& renderer, const char* module) const
{
    // Loaded up front: the element visuals only look in the renderer's icon cache.
    const std::vector<int32_t> icons = MenuIconIds();
    size_t loaded = 0;
    for (int32_t id : icons)
        loaded += renderer.GetIcon(id) ? 1 : 0;
    if (loaded < icons.size())
        LogFormat(module, "%zu of %zu menu icons found in %s\n", loaded, icons.size(), GetIconFolder().c_str());
}

void MainApplication::RenderGUI(cairo_t* target, float width, float height)
{
    if (!guiRenderer_)
        return;
    // The window may make a new picture when its size changes: bound for this frame only.
    guiCanvas_.Bind(target, width, height);
    std::lock_guard<std::mutex> lock(menuDrawLock_);
    guiRenderer_->DrawMenu();
    guiRenderer_->DrawPinnedElements();
    guiRenderer_->DrawMessages();  // on top of everything
    guiCanvas_.Bind(nullptr, 0, 0);
}

void MainApplication::ReleaseGUIRenderer()
{
    if (!guiRenderer_)
        return;
    guiRenderer_->ReleaseResources();
    guiRenderer_.reset();
}

bool MainApplication::IsGUIVisible()
{
    return menu_ && menu_->IsMenuVisible();
}

// ---------------------------------------------------------------- keys

bool MainApplication::OnKey(int32_t virtualKey, bool down)
{
    const bool used = OnMenuKey(virtualKey, down);
    // Any key may have closed or opened the menu.
    ShowTimelineWithMenu();
    return used;
}

void MainApplication::ShowTimelineWithMenu()
{
    if (timeline_)
        timeline_->SetVisible(recorderPageEntered_.load(std::memory_order_relaxed) && menu_ &&
                              IsOpen(menu_->GetMenuState()));
}

bool MainApplication::OnMenuKey(int32_t virtualKey, bool down)
{
    if (virtualKey == ZARNMenu::VK_SHIFT)
        shiftHeld_ = down;
    if (!menu_)
        return false;
    const int32_t state = menu_->GetMenuState();
    if (down && virtualKey == ZARNMenu::VK_F10) {
        if (shiftHeld_) {
            menu_->SetMenuState(state ^ PinnedBit);
            return true;
        }
        const bool open = IsOpen(state);
        if (pauseOnMenu_ && computer_) {
            // A pause the user had made before the menu opened ends with the menu too.
            SystemTrace& trace = computer_->getTrace();
            if (open && trace.IsPaused())
                trace.SetPaused(false, "Menu closed");
            else if (!open && !trace.IsPaused())
                trace.SetPaused(true, "Menu opened");
        }
        if (!open && ReadVideoSettings().hideStopOnMenu)
            StopVideoRecording();
        const int32_t pinned = state & PinnedBit;
        menu_->SetMenuState(open ? pinned : (pinned | MenuState::Open));
        return true;
    }
    if (down && virtualKey == ZARNMenu::VK_F12) {
        if (menu_->IsPinned(WindowElement::HelpPanel))
            menu_->Unpin(WindowElement::HelpPanel);
        else
            menu_->Pin(WindowElement::HelpPanel);
    }
    // Characters typed into the menu's text fields follow Shift.
    menu_->SetKeyModifiers(shiftHeld_ ? ZARNMenu::KeyModShift : 0);
    const bool used = menu_->OnKey(ZARNMenu::ScopeDesktop, virtualKey, down);
    // While the menu shows, no key reaches the C64 when the user asked for that.
    if (noKeyboardOnMenu_ && IsOpen(menu_->GetMenuState()))
        return true;
    return used;
}

void MainApplication::PressElement(int32_t id)
{
    if (ZARNMenu::GUIElementPtr element = menu_->FindElement(id)) {
        menu_->NotifyListeners(element, ZARNMenu::GUICode::ButtonPressed, GUIElementValue::CreateEmpty(), nullptr);
        menu_->NotifyListeners(element, ZARNMenu::GUICode::ButtonReleased, GUIElementValue::CreateEmpty(), nullptr);
    }
}

void MainApplication::StepSpeedChoice(int32_t step)
{
    auto speed = std::dynamic_pointer_cast<ZARNMenu::GUIElementChoose>(menu_->FindElement(WindowElement::Speed));
    if (!speed)
        return;
    const int32_t index = speed->StepAsIfOpened(step);
    const std::vector<std::string>& titles = speed->GetSelections();
    const std::string title =
        index >= 0 && static_cast<size_t>(index) < titles.size() ? titles[static_cast<size_t>(index)] : std::string();
    menu_->ShowMessage(SpeedMessage, 0, 1, title, ZARNMenu::GUIIcon::Success);
}

bool MainApplication::OnAltKey(int32_t virtualKey, bool down)
{
    if (!down || !menu_)
        return false;
    if (virtualKey >= ZARNMenu::VK_0 + 1 && virtualKey <= ZARNMenu::VK_0 + 5) {
        PressElement(AppElement::CommandButton0 + (virtualKey - ZARNMenu::VK_0));
        return true;
    }
    switch (virtualKey) {
    case ZARNMenu::VK_BACK:
        PressElement(WindowElement::ResetAll);
        menu_->ShowMessage(ResetMessage, 1, 3, ZARNMenu::GetGUIText("Reset"), IconReset);
        return true;
    case 'D':
        PressElement(WindowElement::ViewVicDebugger);
        return true;
    case 'F':
        PressElement(WindowElement::Screenshots);
        return true;
    case 'O':
        PressElement(WindowElement::StepPaused);
        return true;
    case 'P':
        // The pause check box is told its own state inverted; the menu's action pauses
        // or releases the C64.
        if (auto box = std::dynamic_pointer_cast<ZARNMenu::GUIElementCheckBox>(
                menu_->FindElement(WindowElement::PauseC64)))
            box->NotifyChanged(!box->IsChecked());
        return true;
    case 'Q':
        PressElement(WindowElement::Stop);
        return true;
    case 'S':
        PressElement(recorder_ && recorder_->State() == RecorderState::Recording
                         ? WindowElement::StopStateRecording
                         : WindowElement::StartStateRecording);
        return true;
    case 'V':
        PressElement(IsVideoRecording() ? WindowElement::StopVideo : WindowElement::StartVideo);
        return true;
    case ZARNMenu::VK_OEM_PLUS:
        StepSpeedChoice(1);
        return true;
    case ZARNMenu::VK_OEM_MINUS:
        StepSpeedChoice(-1);
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------- mouse

bool MainApplication::OnMouseWheel(int32_t delta)
{
    if (!menu_ || !IsOpen(menu_->GetMenuState()) || delta == 0)
        return false;
    return menu_->OnKey(ZARNMenu::ScopeDesktop, delta < 0 ? ZARNMenu::VK_DOWN : ZARNMenu::VK_UP, true);
}

bool MainApplication::OnMouseMove(int32_t x, int32_t y)
{
    if (!menu_ || !guiRenderer_ || !IsOpen(menu_->GetMenuState()))
        return false;
    guiRenderer_->SetMousePosition(x, y);
    bool page = false;
    ZARNMenu::GUIElementPtr hit = guiRenderer_->HitTest(static_cast<float>(x), static_cast<float>(y), &page);
    // Over a page name: the renderer frames the name under the pointer itself.
    if (page)
        return true;
    if (hit != guiRenderer_->GetHoveredElement()) {
        if (const ZARNMenu::GUIElementPtr& old = guiRenderer_->GetHoveredElement())
            old->SetHovered(false);
        if (hit)
            hit->SetHovered(true);
        guiRenderer_->SetHoveredElement(std::move(hit));
    }
    return false;
}

bool MainApplication::OnLeftButton(int32_t x, int32_t y, bool down)
{
    if (!menu_ || !guiRenderer_ || !IsOpen(menu_->GetMenuState()))
        return false;
    return guiRenderer_->OnMouseButton(x, y, down);
}

bool MainApplication::OnRightButton(int32_t x, int32_t y, bool down)
{
    if (!menu_ || !guiRenderer_ || !IsOpen(menu_->GetMenuState()))
        return false;
    const ZARNMenu::GUIElementPtr hit = guiRenderer_->HitTest(static_cast<float>(x), static_cast<float>(y), nullptr);
    if (!hit)
        return false;
    hit->SetFocus();
    menu_->OnKey(ZARNMenu::ScopeAll, ZARNMenu::VK_RETURN, down);
    return true;
}

// ---------------------------------------------------------------- view modes

void MainApplication::OnViewModeChanged(int32_t viewMode)
{
    for (const ViewModeHelp& help : ViewModeHelps) {
        if (help.mode != viewMode)
            continue;
        if (computer_)
            computer_->getVIC()->setRenderMode(help.renderMode);
        Post(WindowElement::HelpPanel, ZARNMenu::GUICode::SetDescription,
             GUIElementValue::CreateString(ZARNMenu::GetGUIText(help.helpKey)));
        Post(WindowElement::HelpPanel, ZARNMenu::GUICode::SetIcon, GUIElementValue::CreateInt(help.icon));
        if (menu_)
            menu_->ShowMessage(ViewModeMessage, 0, 2, ZARNMenu::GetGUIText(help.messageKey),
                               ZARNMenu::GUIIcon::Success);
    }
    Update3DViewPanel(viewMode);
}
