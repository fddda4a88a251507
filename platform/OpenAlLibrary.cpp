#include "platform/OpenAlLibrary.h"

#include <dlfcn.h>

#include <cstdio>

namespace zarn::platform {

namespace {

OpenAlLibrary* openOpenAl()
{
    void* handle = ::dlopen("libopenal.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        std::fprintf(stderr, "OpenAL cannot be opened, there is no sound: %s\n", why ? why : "unknown error");
        return nullptr;
    }
    static OpenAlLibrary library;
    bool complete = true;
#define ZARN_OPENAL_BIND(name)                                                                  \
    library.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));                 \
    complete = complete && library.name != nullptr;
    ZARN_OPENAL_ENTRIES(ZARN_OPENAL_BIND)
#undef ZARN_OPENAL_BIND
    if (!complete) {
        std::fprintf(stderr, "OpenAL lacks an entry point this program calls, there is no sound\n");
        return nullptr;
    }
    return &library;
}

}  // namespace

const OpenAlLibrary* OpenAl()
{
    static OpenAlLibrary* const library = openOpenAl();
    return library;
}

}  // namespace zarn::platform
