/*
 * Opens a shared library and looks up its entry points by name, keeping only the first problem:
 * after a failed open, lookups return null without touching the loader's message.
 */
#include "platform/LibraryEntries.h"

#include <dlfcn.h>

namespace zarn::platform {

LibraryEntries::LibraryEntries(const char* soname) : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL))
{
    if (!handle_) {
        const char* why = ::dlerror();
        problem_ = why ? why : "unknown error";
    }
}

void* LibraryEntries::lookup(const char* name)
{
    if (!handle_)
        return nullptr;
    void* entry = ::dlsym(handle_, name);
    if (!entry && problem_.empty())
        problem_ = std::string("no entry point ") + name;
    return entry;
}

}  // namespace zarn::platform
