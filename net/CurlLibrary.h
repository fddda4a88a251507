#pragma once
// libcurl opened on first use. Most runs never go online, and the library with its TLS,
// Kerberos and LDAP dependencies is a third of the program's dynamic loading at start.

#include <curl/curl.h>

// Field and library symbol. The fields drop the prefix: curl's headers make some of
// the symbols function-like macros, which a call through a field of the same name
// would expand.
#define ZARN_CURL_ENTRIES(X)                                                                                         \
    X(global_init, curl_global_init) X(easy_init, curl_easy_init) X(easy_setopt, curl_easy_setopt)                   \
    X(easy_getinfo, curl_easy_getinfo) X(easy_header, curl_easy_header) X(easy_cleanup, curl_easy_cleanup)           \
    X(multi_init, curl_multi_init) X(multi_add_handle, curl_multi_add_handle)                                        \
    X(multi_remove_handle, curl_multi_remove_handle) X(multi_perform, curl_multi_perform)                            \
    X(multi_poll, curl_multi_poll) X(multi_info_read, curl_multi_info_read) X(multi_cleanup, curl_multi_cleanup)     \
    X(slist_append, curl_slist_append) X(slist_free_all, curl_slist_free_all) X(url, curl_url)                       \
    X(url_set, curl_url_set) X(url_get, curl_url_get) X(url_cleanup, curl_url_cleanup) X(free, curl_free)

struct CurlLibrary {
#define ZARN_CURL_FIELD(field, symbol) decltype(&::symbol) field;
    ZARN_CURL_ENTRIES(ZARN_CURL_FIELD)
#undef ZARN_CURL_FIELD
};

// The entry points, the library opened on the first call (thread-safe); nullptr when
// libcurl cannot be opened or lacks one of them (said once in the log).
const CurlLibrary* Curl();
