/*
 * Counts the holders of SDL's joystick subsystem and, while it is up, lists, opens and reads
 * joysticks. The first JoystickSubsystem starts SDL's joysticks and the last one stops them;
 * subsystemLock guards that count and is taken before SdlSubsystemLock. The other code reaches SDL
 * through OpenedSdl and does not start it. Device indices shift as joysticks come and go, so a
 * joystick is identified by its instance id, which is turned into an index just before use.
 */
#include "platform/SdlJoystick.h"

#include <cstring>
#include <map>
#include <mutex>

#include "platform/SdlLibrary.h"
#include "platform/SdlWindow.h"

namespace zarn::platform {

namespace {

// The holders of the joystick subsystem; SDL's own counts are guarded by
// SdlSubsystemLock, which the video subsystem's holders take too.
std::mutex subsystemLock;
int32_t subsystemUsers = 0;
std::string subsystemError;

// Whoever holds a joystick, or asks while the subsystem is up, has SDL open.
const SdlLibrary& sdlOfJoysticks()
{
    return *OpenedSdl();
}

// A device that SDL cannot classify counts as a joystick; wheels, dance pads and the like fall to
// Other.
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
int32_t axisValue(const SdlLibrary& sdl, SDL_Joystick* joystick, int axis)
{
    // -32768 becomes 0, 0 becomes 32768 and 32767 becomes 65535.
    return static_cast<int32_t>(sdl.SDL_JoystickGetAxis(joystick, axis)) + 32768;
}

}  // namespace

JoystickSubsystem::JoystickSubsystem()
{
    LibraryAllocations libraryAllocations;
    std::lock_guard<std::mutex> lock(subsystemLock);
    // Only the first holder starts anything. A failed start returns before the count rises, so it
    // stays 0 and the next holder tries again.
    if (subsystemUsers == 0) {
        const SdlLibrary* sdl = Sdl(&subsystemError);
        if (!sdl) {
            error_ = subsystemError;
            return;
        }
        std::lock_guard<std::mutex> counts(SdlSubsystemLock());
        // SDL reads this hint while it starts, so setting it after SDL_InitSubSystem would be too
        // late.
        sdl->SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (sdl->SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
            subsystemError = sdl->SDL_GetError();
            error_ = subsystemError;
            return;
        }
        // The window thread's event pump leaves the joysticks alone: they are read
        // only by whoever polls them.
        sdl->SDL_JoystickEventState(SDL_IGNORE);
    }
    ++subsystemUsers;
    up_ = true;
}

JoystickSubsystem::~JoystickSubsystem()
{
    // A holder whose start failed was not counted and must not lower the count.
    if (!up_)
        return;
    std::lock_guard<std::mutex> lock(subsystemLock);
    if (--subsystemUsers > 0)
        return;
    const SdlLibrary& sdl = sdlOfJoysticks();
    // Held across the remaining steps, so that no video holder can start SDL between the check and
    // SDL_Quit.
    std::lock_guard<std::mutex> counts(SdlSubsystemLock());
    sdl.SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    if (sdl.SDL_WasInit(SDL_INIT_EVERYTHING) == 0)
        sdl.SDL_Quit();
}

bool JoystickSubsystemRuns()
{
    std::lock_guard<std::mutex> lock(subsystemLock);
    return subsystemUsers > 0;
}

void UpdateJoysticks()
{
    if (const SdlLibrary* sdl = OpenedSdl())
        sdl->SDL_JoystickUpdate();
}

std::vector<JoystickDescription> ListJoysticks()
{
    std::vector<JoystickDescription> list;
    const SdlLibrary* sdl = OpenedSdl();
    if (!sdl)
        return list;
    std::map<std::array<uint8_t, 16>, int32_t> seen;
    // The lock keeps the device indices still, so that the queries in one pass of the loop are
    // about the same device.
    sdl->SDL_LockJoysticks();
    const int count = sdl->SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        JoystickDescription device;
        const SDL_JoystickGUID guid = sdl->SDL_JoystickGetDeviceGUID(i);
        std::memcpy(device.key.guid.data(), guid.data, device.key.guid.size());
        // A GUID not seen yet starts at 0 and each hit counts on: two pads of one make get index 0
        // and 1. When the first is unplugged, the other is listed with index 0.
        device.key.index = seen[device.key.guid]++;
        device.instance = sdl->SDL_JoystickGetDeviceInstanceID(i);
        const char* name = sdl->SDL_JoystickNameForIndex(i);
        device.name = name ? name : "";
        device.kind = kindOf(sdl->SDL_JoystickGetDeviceType(i));
        // The capabilities come with an opened device.
        if (SDL_Joystick* joystick = sdl->SDL_JoystickOpen(i)) {
            device.buttons = sdl->SDL_JoystickNumButtons(joystick);
            // SDL counts the openings of a device, so this close leaves a HostJoystick on the same
            // one open.
            sdl->SDL_JoystickClose(joystick);
        } else {
            device.buttons = -1;
        }
        list.push_back(std::move(device));
    }
    sdl->SDL_UnlockJoysticks();
    return list;
}

std::vector<int32_t> AttachedJoystickInstances()
{
    std::vector<int32_t> instances;
    const SdlLibrary* sdl = OpenedSdl();
    if (!sdl)
        return instances;
    sdl->SDL_LockJoysticks();
    const int count = sdl->SDL_NumJoysticks();
    for (int i = 0; i < count; ++i)
        instances.push_back(sdl->SDL_JoystickGetDeviceInstanceID(i));
    sdl->SDL_UnlockJoysticks();
    return instances;
}

// Closes the old joystick even when the new one is not found, so a false result leaves nothing
// open.
bool HostJoystick::Open(int32_t instance)
{
    Close();
    const SdlLibrary* sdl = OpenedSdl();
    if (!sdl)
        return false;
    sdl->SDL_LockJoysticks();
    const int count = sdl->SDL_NumJoysticks();
    for (int i = 0; i < count && !joystick_; ++i)
        if (sdl->SDL_JoystickGetDeviceInstanceID(i) == instance)
            joystick_ = sdl->SDL_JoystickOpen(i);
    sdl->SDL_UnlockJoysticks();
    return joystick_ != nullptr;
}

void HostJoystick::Close()
{
    if (joystick_)
        sdlOfJoysticks().SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
}

bool HostJoystick::IsAttached() const
{
    return joystick_ && sdlOfJoysticks().SDL_JoystickGetAttached(joystick_);
}

int32_t HostJoystick::ButtonCount() const
{
    return joystick_ ? sdlOfJoysticks().SDL_JoystickNumButtons(joystick_) : 0;
}

// Leaves `state` untouched when it returns false. Missing axes read as centred and missing buttons
// as released, so a device with one axis gives y = 32768; buttons past the 32 of `state` are
// ignored.
bool HostJoystick::Read(JoystickState& state)
{
    if (!joystick_)
        return false;
    const SdlLibrary& sdl = sdlOfJoysticks();
    sdl.SDL_JoystickUpdate();
    if (!sdl.SDL_JoystickGetAttached(joystick_))
        return false;
    const int axes = sdl.SDL_JoystickNumAxes(joystick_);
    state.x = axes > 0 ? axisValue(sdl, joystick_, 0) : 32768;
    state.y = axes > 1 ? axisValue(sdl, joystick_, 1) : 32768;
    const int buttons = sdl.SDL_JoystickNumButtons(joystick_);
    for (int i = 0; i < static_cast<int>(state.buttons.size()); ++i)
        state.buttons[static_cast<size_t>(i)] = i < buttons && sdl.SDL_JoystickGetButton(joystick_, i) ? 1 : 0;
    return true;
}

VirtualJoystick::VirtualJoystick(const std::string& name, int32_t buttons, JoystickKind kind, int32_t axes)
{
    // Without SDL open the subsystem is not up either.
    const SdlLibrary* sdl = OpenedSdl();
    if (!sdl)
        return;
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    // kindOf turns these types back into the same kinds; a wheel stands for Other because it has
    // no case there.
    desc.type = static_cast<Uint16>(kind == JoystickKind::Joystick  ? SDL_JOYSTICK_TYPE_ARCADE_STICK
                                    : kind == JoystickKind::Gamepad ? SDL_JOYSTICK_TYPE_GAMECONTROLLER
                                                                    : SDL_JOYSTICK_TYPE_WHEEL);
    desc.naxes = static_cast<Uint16>(axes);
    desc.nbuttons = static_cast<Uint16>(buttons);
    desc.name = name.c_str();
    const int index = sdl->SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0)
        return;
    instance_ = sdl->SDL_JoystickGetDeviceInstanceID(index);
    joystick_ = sdl->SDL_JoystickOpen(index);
}

// Looks the index up anew on each call, since plugging or unplugging another joystick can change
// it; -1 when SDL no longer lists this one.
int32_t VirtualJoystick::deviceIndex() const
{
    const int count = sdlOfJoysticks().SDL_NumJoysticks();
    for (int i = 0; i < count; ++i)
        if (sdlOfJoysticks().SDL_JoystickGetDeviceInstanceID(i) == instance_)
            return i;
    return -1;
}

bool VirtualJoystick::IsAttached() const
{
    return joystick_ && sdlOfJoysticks().SDL_JoystickGetAttached(joystick_);
}

void VirtualJoystick::SetAxis(int32_t axis, int32_t value)
{
    // The inverse of axisValue: 0 becomes -32768 and 65535 becomes 32767. A value of 65536 would
    // wrap to -32768 in the cast, so callers must keep to the range.
    if (joystick_)
        sdlOfJoysticks().SDL_JoystickSetVirtualAxis(joystick_, axis, static_cast<Sint16>(value - 32768));
}

void VirtualJoystick::SetButton(int32_t button, bool pressed)
{
    if (joystick_)
        sdlOfJoysticks().SDL_JoystickSetVirtualButton(joystick_, button, pressed ? SDL_PRESSED : SDL_RELEASED);
}

void VirtualJoystick::Detach()
{
    if (!joystick_)
        return;
    // SDL detaches by index but closes by pointer. Clearing joystick_ at the end makes a second
    // call, such as the destructor's, do nothing.
    const int index = deviceIndex();
    if (index >= 0)
        sdlOfJoysticks().SDL_JoystickDetachVirtual(index);
    sdlOfJoysticks().SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
}

}  // namespace zarn::platform
