#include "platform/SdlLibrary.h"

#include <dlfcn.h>

#include <atomic>

namespace zarn::platform {

namespace {

std::atomic<const SdlLibrary*> openedSdl{nullptr};

struct SdlOpening {
    const SdlLibrary* library = nullptr;
    std::string error;
};

SdlOpening openSdl()
{
    SdlOpening result;
    // Never closed: SDL keeps threads and process-wide state of its own.
    void* handle = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        result.error = std::string("SDL2 cannot be opened: ") + (why ? why : "unknown error");
        return result;
    }
    static SdlLibrary library;
    const char* missing = nullptr;
#define ZARN_SDL_BIND(name)                                                                     \
    library.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));                 \
    if (!library.name && !missing)                                                              \
        missing = #name;
    ZARN_SDL_ENTRIES(ZARN_SDL_BIND)
#undef ZARN_SDL_BIND
    if (missing) {
        result.error = std::string("SDL2 lacks ") + missing + " (a version older than the one this program was built with)";
        return result;
    }
    result.library = &library;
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

}  // namespace zarn::platform
