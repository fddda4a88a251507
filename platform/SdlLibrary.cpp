/*
 * Opens SDL2 at most once per process and hands out one shared table of its functions. Sdl() runs
 * openSdl() through a static local, so a failure is kept as well and no later call tries again.
 */
#include "platform/SdlLibrary.h"

#include <atomic>

#include "platform/LibraryEntries.h"

namespace zarn::platform {

namespace {

std::atomic<const SdlLibrary*> openedSdl{nullptr};

struct SdlOpening {
    const SdlLibrary* library = nullptr;
    std::string error;
};

SdlOpening openSdl()
{
    static SdlLibrary library;
    SdlOpening result;
    LibraryEntries entries("libSDL2-2.0.so.0");
#define ZARN_SDL_BIND(name) entries.Bind(library.name, #name);
    ZARN_SDL_ENTRIES(ZARN_SDL_BIND)
#undef ZARN_SDL_BIND
    if (!entries.Problem().empty()) {
        result.error = "SDL2 cannot be used: " + entries.Problem();
        return result;
    }
    result.library = &library;
    // Published only after every entry is bound: the release store pairs with the acquire load in
    // OpenedSdl().
    openedSdl.store(&library, std::memory_order_release);
    return result;
}

}  // namespace

const SdlLibrary* Sdl(std::string* error)
{
    static const SdlOpening opening = openSdl();
    if (!opening.library && error)
        *error = opening.error;
    return opening.library;
}

const SdlLibrary* OpenedSdl()
{
    return openedSdl.load(std::memory_order_acquire);
}

std::mutex& SdlSubsystemLock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace zarn::platform
