#include "net/CurlLibrary.h"

#include <dlfcn.h>

#include "core/Log.h"

namespace {

template <typename F>
bool bindCurlEntry(void* handle, const char* name, F& entry)
{
    entry = reinterpret_cast<F>(::dlsym(handle, name));
    return entry != nullptr;
}

CurlLibrary* openCurl()
{
    void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        LogFormat("Internet", "libcurl cannot be opened: %s\n", why ? why : "unknown error");
        return nullptr;
    }
    static CurlLibrary library;
    CurlLibrary& l = library;
    const bool complete =
        bindCurlEntry(handle, "curl_global_init", l.global_init) && bindCurlEntry(handle, "curl_easy_init", l.easy_init) &&
        bindCurlEntry(handle, "curl_easy_setopt", l.easy_setopt) &&
        bindCurlEntry(handle, "curl_easy_getinfo", l.easy_getinfo) &&
        bindCurlEntry(handle, "curl_easy_header", l.easy_header) &&
        bindCurlEntry(handle, "curl_easy_cleanup", l.easy_cleanup) &&
        bindCurlEntry(handle, "curl_multi_init", l.multi_init) &&
        bindCurlEntry(handle, "curl_multi_add_handle", l.multi_add_handle) &&
        bindCurlEntry(handle, "curl_multi_remove_handle", l.multi_remove_handle) &&
        bindCurlEntry(handle, "curl_multi_perform", l.multi_perform) &&
        bindCurlEntry(handle, "curl_multi_poll", l.multi_poll) &&
        bindCurlEntry(handle, "curl_multi_info_read", l.multi_info_read) &&
        bindCurlEntry(handle, "curl_multi_cleanup", l.multi_cleanup) &&
        bindCurlEntry(handle, "curl_slist_append", l.slist_append) &&
        bindCurlEntry(handle, "curl_slist_free_all", l.slist_free_all) && bindCurlEntry(handle, "curl_url", l.url) &&
        bindCurlEntry(handle, "curl_url_set", l.url_set) && bindCurlEntry(handle, "curl_url_get", l.url_get) &&
        bindCurlEntry(handle, "curl_url_cleanup", l.url_cleanup) && bindCurlEntry(handle, "curl_free", l.free);
    if (!complete) {
        LogText("Internet", "libcurl lacks an entry point this program calls\n");
        return nullptr;  // the handle stays open: nothing else would use it
    }
    return &library;
}

}  // namespace

const CurlLibrary* Curl()
{
    static CurlLibrary* const library = openCurl();
    return library;
}
