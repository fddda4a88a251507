// Keys of the desktop window as the application sees them: every key goes to its
// OnKey first; a key pressed while Alt is held goes to OnAltKey instead and never
// reaches the C64; F10 reaches the application once per press, on its release,
// reported as a press (the window's own system key).
#include <SDL2/SDL_keycode.h>

#include "display/DirectXWindow.h"
#include "platform/SdlVirtualKeys.h"

namespace ZARNRuntime {

namespace {

constexpr int32_t VkAlt = 18;
constexpr int32_t VkF10 = 121;

}  // namespace

void DirectXWindow::HandleKey(const zarn::platform::WindowEvent& event)
{
    if (!callback_)
        return;
    const int32_t key = zarn::platform::VirtualKeyFromScancode(event.scancode);
    const bool down = event.kind == zarn::platform::WindowEvent::Kind::KeyDown;
    if (key == 0 || key == VkAlt)
        return;
    if ((event.modifiers & KMOD_ALT) != 0) {
        if (down)
            callback_->OnAltKey(key, true);
        return;
    }
    if (key == VkF10) {
        if (!down)
            callback_->OnKey(VkF10, true);
        return;
    }
    callback_->OnKey(key, down);
}

}  // namespace ZARNRuntime
