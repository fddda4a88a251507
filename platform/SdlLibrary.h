// SDL2 opened on first use: a headless run (no window, no game controller) does not
// load it, nor the forty-odd sound, X11, Wayland and system libraries it links.
#pragma once

#include <mutex>
#include <string>

#include <SDL.h>

#define ZARN_SDL_ENTRIES(X)                                                                                          \
    X(SDL_CreateWindow) X(SDL_DestroyWindow) X(SDL_GL_CreateContext) X(SDL_GL_DeleteContext)                         \
    X(SDL_GL_GetCurrentContext) X(SDL_GL_GetDrawableSize) X(SDL_GL_MakeCurrent) X(SDL_GL_ResetAttributes)            \
    X(SDL_GL_SetAttribute) X(SDL_GL_SetSwapInterval) X(SDL_GL_SwapWindow) X(SDL_GetCurrentVideoDriver)               \
    X(SDL_GetDesktopDisplayMode) X(SDL_GetDisplayBounds) X(SDL_GetDisplayMode) X(SDL_GetError)                       \
    X(SDL_GetKeyFromScancode) X(SDL_GetMouseFocus) X(SDL_GetMouseState) X(SDL_GetNumDisplayModes)                    \
    X(SDL_GetWindowBordersSize) X(SDL_GetWindowDisplayIndex) X(SDL_GetWindowDisplayMode) X(SDL_GetWindowFlags)       \
    X(SDL_GetWindowID) X(SDL_GetWindowPosition) X(SDL_GetWindowSize) X(SDL_InitSubSystem)                            \
    X(SDL_JoystickAttachVirtualEx) X(SDL_JoystickClose) X(SDL_JoystickDetachVirtual) X(SDL_JoystickEventState)       \
    X(SDL_JoystickGetAttached) X(SDL_JoystickGetAxis) X(SDL_JoystickGetButton) X(SDL_JoystickGetDeviceGUID)          \
    X(SDL_JoystickGetDeviceInstanceID) X(SDL_JoystickGetDeviceType) X(SDL_JoystickNameForIndex)                      \
    X(SDL_JoystickNumAxes) X(SDL_JoystickNumButtons) X(SDL_JoystickOpen) X(SDL_JoystickSetVirtualAxis)               \
    X(SDL_JoystickSetVirtualButton) X(SDL_JoystickUpdate) X(SDL_LockJoysticks) X(SDL_NumJoysticks) X(SDL_PeepEvents) \
    X(SDL_PumpEvents) X(SDL_PollEvent) X(SDL_PushEvent) X(SDL_Quit) X(SDL_QuitSubSystem) X(SDL_SetHint)              \
    X(SDL_SetRelativeMouseMode) X(SDL_SetWindowBordered) X(SDL_SetWindowDisplayMode) X(SDL_SetWindowFullscreen)      \
    X(SDL_SetWindowPosition) X(SDL_SetWindowSize) X(SDL_UnlockJoysticks) X(SDL_WasInit)

namespace zarn::platform {

// The entry points under their own names.
struct SdlLibrary {
#define ZARN_SDL_FIELD(name) decltype(&::name) name;
    ZARN_SDL_ENTRIES(ZARN_SDL_FIELD)
#undef ZARN_SDL_FIELD
};

// Opens the library on the first call (thread-safe). nullptr when it cannot be opened
// or lacks an entry point; `error` then gets the reason, which the subsystems report
// as their own failure to start (the program runs on without a window or controllers).
const SdlLibrary* Sdl(std::string* error = nullptr);

// The library when something already opened it, else nullptr: asking whether a
// subsystem runs, or posting to a queue nobody reads, must not load it.
const SdlLibrary* OpenedSdl();

// SDL counts the users of its subsystems (and of the event queue they share) without a
// lock: every start and stop of one, on whichever thread, holds this lock.
std::mutex& SdlSubsystemLock();

}  // namespace zarn::platform
