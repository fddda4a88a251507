// Keys of the desktop window. Each key goes to the application's OnKey first; what it
// leaves goes to the window's own keys and then to the keyboard manager. Keys are
// named by what the host's layout prints on them (the menu's text fields need the
// user's characters); the keyboard manager turns them back into places for a
// positional map.
//
// The window keeps the messages a Windows window would get: a key pressed while Alt is
// held (without Ctrl), Alt itself and F10 are system keys. A system key goes to
// OnAltKey and never to the C64; F10 reaches the application once, on its release, as
// a press. Releases of system keys do reach the keyboard manager, so that a key that
// went down before Alt does not stay held on the C64.
#include "display/DirectXWindow.h"
#include "display/RenderWindow.h"
#include "hostio/KeyboardManager.h"
#include "platform/SdlKeyLayout.h"

namespace ZARNRuntime {

namespace {

enum : int32_t {
    VkReturn = 13, VkShift = 16, VkControl = 17, VkAlt = 18, VkEscape = 27, VkSpace = 32, VkPrior = 33,
    VkNext = 34, VkLeft = 37, VkUp = 38, VkRight = 39, VkDown = 40, VkInsert = 45, VkDelete = 46, Vk0 = 48,
    Vk9 = 57, VkA = 65, VkE = 69, VkX = 88, VkY = 89, VkZ = 90, VkF9 = 120, VkF10 = 121, VkF11 = 122,
    VkF12 = 123, VkLShift = 160, VkRShift = 161, VkLControl = 162, VkRControl = 163, VkLAlt = 164, VkRAlt = 165,
    VkOemPlus = 187, VkOemMinus = 189,
};

// The generic code of a sided modifier key.
int32_t genericKey(int32_t sided)
{
    return sided <= VkRShift ? VkShift : sided <= VkRControl ? VkControl : VkAlt;
}

// The cycle index after `index`: the first five view modes only.
int32_t nextCycleIndex(int32_t index)
{
    return index + 1 >= 5 ? 0 : index + 1;
}

}  // namespace

void DirectXWindow::HandleKey(const zarn::platform::WindowEvent& event)
{
    const bool down = event.kind == zarn::platform::WindowEvent::Kind::KeyDown;
    const bool altBefore = keyDown_[VkAlt];
    int32_t key = zarn::platform::HostKeyboardLayout().VirtualKeyOf(event.scancode);
    if (const int32_t sided = zarn::platform::SideVirtualKeyFromScancode(event.scancode)) {
        key = genericKey(sided);
        keyDown_[static_cast<size_t>(sided)] = down;
        const int32_t left = key == VkShift ? VkLShift : key == VkControl ? VkLControl : VkLAlt;
        keyDown_[static_cast<size_t>(key)] = keyDown_[static_cast<size_t>(left)] || keyDown_[static_cast<size_t>(left + 1)];
    } else if (key > 0 && key < 256) {
        keyDown_[static_cast<size_t>(key)] = down;
    }
    if (key <= 0 || key >= 256)
        return;
    // Ctrl+Alt keys are ordinary keys (Alt then arrives as an ordinary key).
    const bool system = !keyDown_[VkControl] && (altBefore || keyDown_[VkAlt] || key == VkF10);
    if (system) {
        if (down)
            OnSysKeyDown(key);
        else
            OnSysKeyUp(key);
    } else if (down) {
        OnKeyDown(key);
    } else {
        OnKeyUp(key);
    }
}

void DirectXWindow::OnKeyDown(int32_t key)
{
    if (callback_ && callback_->OnKey(key, true))
        return;
    if (key == VkShift)
        shiftHeld_ = true;
    if (key == VkF9) {
        if (shiftHeld_) {
            ToggleMouseCapture();
        } else {
            const int32_t index = nextCycleIndex(cycleIndex_.load());
            cycleIndex_.store(index);
            const int32_t mode = ViewCycle[static_cast<size_t>(index)];
            SetViewMode(mode);
            editMode_.store(mode == ViewEdit3D, std::memory_order_relaxed);
        }
        return;
    }
    if (key == VkF10)
        return;
    if (key == VkF11 && !shiftHeld_) {
        SetFullscreen(!(renderer_ && renderer_->isFullscreen()));
        return;
    }
    if (editMode_.load(std::memory_order_relaxed)) {
        HandleLayerEditKey(key);  // nothing of the edit view reaches the C64
        return;
    }
    ForwardKey(true, key);
}

void DirectXWindow::OnKeyUp(int32_t key)
{
    if (callback_ && callback_->OnKey(key, false))
        return;
    if (key == VkShift)
        shiftHeld_ = false;
    if (key == VkF9 || key == VkF11 || key == VkF12)
        return;
    if (editMode_.load(std::memory_order_relaxed) && renderer_) {
        if (key == VkShift)  // the edge moves go back to the right and bottom edges
            renderer_->GetTemplate().SetShiftReleased(true);
        return;  // the edit view's keys
    }
    ForwardKey(false, key);
}

void DirectXWindow::OnSysKeyDown(int32_t key)
{
    if (key == VkAlt)
        altHeld_ = true;
    else if (altHeld_ && callback_)
        callback_->OnAltKey(key, true);
}

void DirectXWindow::OnSysKeyUp(int32_t key)
{
    if (key == VkF10) {
        if (callback_)
            callback_->OnKey(VkF10, true);
        return;
    }
    if (key == VkAlt)
        altHeld_ = false;
    if (!editMode_.load(std::memory_order_relaxed))
        ForwardKey(false, key);
}

bool DirectXWindow::ForwardKey(bool down, int32_t key)
{
    if (!keyboard_)
        return false;
    const auto isDown = [this](int32_t k) { return keyDown_[static_cast<size_t>(k)]; };
    switch (key) {
    case VkShift:
        keyboard_->OnKey(VkRShift, isDown(VkRShift));
        keyboard_->OnKey(VkLShift, isDown(VkLShift));
        return true;
    case VkControl:
        keyboard_->OnKey(VkLControl, isDown(VkLControl));
        keyboard_->OnKey(VkRControl, isDown(VkRControl));
        return true;
    case VkAlt:
        keyboard_->OnKey(VkLControl, false);
        keyboard_->OnKey(VkRControl, false);
        keyboard_->OnKey(VkAlt, down);
        return true;
    default:
        return keyboard_->OnKey(key, down);
    }
}

// The layer-edit keys of the edit view (window thread). Digits build the number that
// Enter stores into the current field; arrows move the edit rectangle's edges (Shift
// picks the left and top edges); Insert and Delete add and remove groups.
bool DirectXWindow::HandleLayerEditKey(int32_t key)
{
    if (!renderer_)
        return false;
    Template3D& t = renderer_->GetTemplate();
    if (key >= Vk0 && key <= Vk9 && !(key == Vk0 && shiftHeld_)) {
        // More digits than any field takes only keep the number out of range.
        if (editNumber_ < 100000000)
            editNumber_ = editNumber_ * 10 + (key - Vk0);
        t.SetEnteredNumber(editNumber_, true);
        return true;
    }
    switch (key) {
    case VkReturn:
        t.StoreEnteredNumber(editNumber_);
        editNumber_ = 0;
        return true;
    case VkEscape:
        editNumber_ = 0;
        t.SetEnteredNumber(0, false);
        return true;
    case VkShift:
        shiftHeld_ = true;
        t.SetShiftReleased(false);
        return true;
    case VkSpace:
        return true;
    case VkPrior:
        if (shiftHeld_)
            t.SelectLayer(t.GetEditState().selectedLayer + 1);
        else
            t.SelectNextGroup(true);
        return true;
    case VkNext:
        if (shiftHeld_)
            t.SelectLayer(t.GetEditState().selectedLayer - 1);
        else
            t.SelectNextGroup(false);
        return true;
    case VkLeft:
        t.MoveLayerEdgeX(-1);
        return true;
    case VkUp:
        t.MoveLayerEdgeY(1);
        return true;
    case VkRight:
        t.MoveLayerEdgeX(1);
        return false;  // not consumed: the key goes on as the window's default
    case VkDown:
        t.MoveLayerEdgeY(-1);
        return true;
    case VkInsert:
        t.AddLayerGroup(t.GetEditState().selectedLayer);
        return true;
    case VkDelete:
        t.RemoveSelectedGroup();
        return true;
    case Vk0:  // with Shift: the selected group back to its unmoved place
        t.ResetSelectedGroup();
        return true;
    case VkA:
        t.SelectAll(shiftHeld_);
        return true;
    case VkE:
        t.SetEditField(7);
        return true;
    case VkX:
    case VkY:
    case VkZ:
        t.SetEditField((shiftHeld_ ? 1 : 4) + (key - VkX));
        return true;
    case VkOemPlus:
        t.StepLayerValue(true);
        return true;
    case VkOemMinus:
        t.StepLayerValue(false);
        return true;
    default:
        return false;
    }
}

void DirectXWindow::ReleaseKeys()
{
    keyDown_.fill(false);
    shiftHeld_ = false;
    altHeld_ = false;
    if (keyboard_)
        keyboard_->ReleaseAll();
    // The manager opened both ports' contacts, the C64 mouse's buttons among them.
    mouseLeft_ = mouseRight_ = false;
    lastLeft_ = lastRight_ = false;
    mouseDx_ = mouseDy_ = 0;
}

int32_t DirectXWindow::LoadKeyboardMap(const char* path)
{
    return keyboard_ ? keyboard_->LoadKeyMap(path) : -1;
}

}  // namespace ZARNRuntime
