#include "platform/PangoLibrary.h"

#include <dlfcn.h>

#include <cstdio>

namespace zarn::platform {

namespace {

PangoLibrary* openPango()
{
    // The Cairo binding brings Pango itself in as its dependency; dlsym looks there too.
    void* handle = ::dlopen("libpangocairo-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        std::fprintf(stderr, "Pango cannot be opened, text is not drawn: %s\n", why ? why : "unknown error");
        return nullptr;
    }
    static PangoLibrary library;
    bool complete = true;
#define ZARN_PANGO_BIND(name)                                                                   \
    library.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));                 \
    complete = complete && library.name != nullptr;
    ZARN_PANGO_ENTRIES(ZARN_PANGO_BIND)
#undef ZARN_PANGO_BIND
    if (!complete) {
        std::fprintf(stderr, "Pango lacks an entry point this program calls, text is not drawn\n");
        return nullptr;
    }
    return &library;
}

}  // namespace

const PangoLibrary* Pango()
{
    static PangoLibrary* const library = openPango();
    return library;
}

}  // namespace zarn::platform
