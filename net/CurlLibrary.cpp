/*
 * Binds libcurl at run time: the first Curl() call has openCurl() fill a static table of function
 * pointers, handed out only when complete.
 */
#include "net/CurlLibrary.h"

#include <dlfcn.h>

#include "core/Log.h"

namespace {

CurlLibrary* openCurl()
{
    void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        LogFormat("Internet", "libcurl cannot be opened: %s\n", why ? why : "unknown error");
        return nullptr;
    }
    static CurlLibrary library;
    bool complete = true;
// X(free, curl_free) stores the address of "curl_free" in library.free; one miss keeps complete
// false whatever later entries find.
#define ZARN_CURL_BIND(field, symbol)                                                  \
    library.field = reinterpret_cast<decltype(&::symbol)>(::dlsym(handle, #symbol));   \
    complete = complete && library.field != nullptr;
    ZARN_CURL_ENTRIES(ZARN_CURL_BIND)
#undef ZARN_CURL_BIND
    if (!complete) {
        LogText("Internet", "libcurl lacks an entry point this program calls\n");
        return nullptr;
    }
    return &library;
}

}  // namespace

const CurlLibrary* Curl()
{
    // A failure is kept as nullptr too, so later calls do not retry.
    static CurlLibrary* const library = openCurl();
    return library;
}
