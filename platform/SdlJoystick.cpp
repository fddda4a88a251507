#include "platform/SdlJoystick.h"

#include <cstring>
#include <map>
#include <mutex>

#include <SDL.h>

#include "platform/SdlWindow.h"

namespace zarn::platform {

namespace {

// SDL counts its subsystems without a lock: starting and stopping go through this
// count so that holders on several threads never race on SDL's.
std::mutex subsystemLock;
int32_t subsystemUsers = 0;
std::string subsystemError;

JoystickKind kindOf(SDL_JoystickType type)
{
    switch (type) {
    case SDL_JOYSTICK_TYPE_UNKNOWN:
    case SDL_JOYSTICK_TYPE_ARCADE_STICK:
    case SDL_JOYSTICK_TYPE_FLIGHT_STICK:
        return JoystickKind::Joystick;
    case SDL_JOYSTICK_TYPE_GAMECONTROLLER:
        return JoystickKind::Gamepad;
    default:
        return JoystickKind::Other;
    }
}

// SDL's axes run from -32768 to 32767.
int32_t axisValue(SDL_Joystick* joystick, int axis)
{
    return static_cast<int32_t>(SDL_JoystickGetAxis(joystick, axis)) + 32768;
}

}  // namespace

JoystickSubsystem::JoystickSubsystem()
{
    LibraryAllocations libraryAllocations;
    std::lock_guard<std::mutex> lock(subsystemLock);
    if (subsystemUsers == 0) {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
            subsystemError = SDL_GetError();
            error_ = subsystemError;
            return;
        }
        // The window thread's event pump leaves the joysticks alone: they are read
        // only by whoever polls them.
        SDL_JoystickEventState(SDL_IGNORE);
    }
    ++subsystemUsers;
    up_ = true;
}

JoystickSubsystem::~JoystickSubsystem()
{
    if (!up_)
        return;
    std::lock_guard<std::mutex> lock(subsystemLock);
    if (--subsystemUsers > 0)
        return;
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0)
        SDL_Quit();
}

void UpdateJoysticks()
{
    SDL_JoystickUpdate();
}

std::vector<JoystickDescription> ListJoysticks()
{
    std::vector<JoystickDescription> list;
    std::map<std::array<uint8_t, 16>, int32_t> seen;
    SDL_LockJoysticks();
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        JoystickDescription device;
        const SDL_JoystickGUID guid = SDL_JoystickGetDeviceGUID(i);
        std::memcpy(device.key.guid.data(), guid.data, device.key.guid.size());
        device.key.index = seen[device.key.guid]++;
        device.instance = SDL_JoystickGetDeviceInstanceID(i);
        const char* name = SDL_JoystickNameForIndex(i);
        device.name = name ? name : "";
        device.kind = kindOf(SDL_JoystickGetDeviceType(i));
        // The capabilities come with an opened device.
        if (SDL_Joystick* joystick = SDL_JoystickOpen(i)) {
            device.buttons = SDL_JoystickNumButtons(joystick);
            SDL_JoystickClose(joystick);
        } else {
            device.buttons = -1;
        }
        list.push_back(std::move(device));
    }
    SDL_UnlockJoysticks();
    return list;
}

std::vector<int32_t> AttachedJoystickInstances()
{
    std::vector<int32_t> instances;
    SDL_LockJoysticks();
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i)
        instances.push_back(SDL_JoystickGetDeviceInstanceID(i));
    SDL_UnlockJoysticks();
    return instances;
}

bool HostJoystick::Open(int32_t instance)
{
    Close();
    SDL_LockJoysticks();
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count && !joystick_; ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == instance)
            joystick_ = SDL_JoystickOpen(i);
    SDL_UnlockJoysticks();
    return joystick_ != nullptr;
}

void HostJoystick::Close()
{
    if (joystick_)
        SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
}

bool HostJoystick::IsAttached() const
{
    return joystick_ && SDL_JoystickGetAttached(joystick_);
}

int32_t HostJoystick::ButtonCount() const
{
    return joystick_ ? SDL_JoystickNumButtons(joystick_) : 0;
}

bool HostJoystick::Read(JoystickState& state)
{
    if (!joystick_)
        return false;
    SDL_JoystickUpdate();
    if (!SDL_JoystickGetAttached(joystick_))
        return false;
    const int axes = SDL_JoystickNumAxes(joystick_);
    state.x = axes > 0 ? axisValue(joystick_, 0) : 32768;
    state.y = axes > 1 ? axisValue(joystick_, 1) : 32768;
    const int buttons = SDL_JoystickNumButtons(joystick_);
    for (int i = 0; i < static_cast<int>(state.buttons.size()); ++i)
        state.buttons[static_cast<size_t>(i)] = i < buttons && SDL_JoystickGetButton(joystick_, i) ? 1 : 0;
    return true;
}

VirtualJoystick::VirtualJoystick(const std::string& name, int32_t buttons, JoystickKind kind, int32_t axes)
{
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = static_cast<Uint16>(kind == JoystickKind::Joystick  ? SDL_JOYSTICK_TYPE_ARCADE_STICK
                                    : kind == JoystickKind::Gamepad ? SDL_JOYSTICK_TYPE_GAMECONTROLLER
                                                                    : SDL_JOYSTICK_TYPE_WHEEL);
    desc.naxes = static_cast<Uint16>(axes);
    desc.nbuttons = static_cast<Uint16>(buttons);
    desc.name = name.c_str();
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0)
        return;
    instance_ = SDL_JoystickGetDeviceInstanceID(index);
    joystick_ = SDL_JoystickOpen(index);
}

int32_t VirtualJoystick::deviceIndex() const
{
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == instance_)
            return i;
    return -1;
}

bool VirtualJoystick::IsAttached() const
{
    return joystick_ && SDL_JoystickGetAttached(joystick_);
}

void VirtualJoystick::SetAxis(int32_t axis, int32_t value)
{
    if (joystick_)
        SDL_JoystickSetVirtualAxis(joystick_, axis, static_cast<Sint16>(value - 32768));
}

void VirtualJoystick::SetButton(int32_t button, bool pressed)
{
    if (joystick_)
        SDL_JoystickSetVirtualButton(joystick_, button, pressed ? SDL_PRESSED : SDL_RELEASED);
}

void VirtualJoystick::Detach()
{
    if (!joystick_)
        return;
    const int index = deviceIndex();
    if (index >= 0)
        SDL_JoystickDetachVirtual(index);
    SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
}

}  // namespace zarn::platform
