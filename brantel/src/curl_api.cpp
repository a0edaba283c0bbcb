/*
 * Loads libcurl at run time rather than linking it, binding each function the program uses into a
 * CurlApi table. curl_api builds that table once per process under std::call_once; a missing
 * library or symbol throws from load, and because call_once does not mark a throwing call as done,
 * a later curl_api call tries again.
 */
#include "brantel/curl_api.hpp"

#include <mutex>

#include "brantel/dynamic_library.hpp"

namespace brantel {

namespace {

// The versioned name is tried first, then the unversioned one; curl_global_init runs once before
// any handle is made.
CurlApi load() {
    void* lib = open_library({"libcurl.so.4", "libcurl.so"}, "libcurl");
    CurlApi api{};
    CURLcode (*global_init)(long) = nullptr;
    bind_symbol(lib, "curl_global_init", "libcurl", global_init);
    bind_symbol(lib, "curl_easy_init", "libcurl", api.easy_init);
    bind_symbol(lib, "curl_easy_setopt", "libcurl", api.easy_setopt);
    bind_symbol(lib, "curl_easy_perform", "libcurl", api.easy_perform);
    bind_symbol(lib, "curl_easy_getinfo", "libcurl", api.easy_getinfo);
    bind_symbol(lib, "curl_easy_cleanup", "libcurl", api.easy_cleanup);
    bind_symbol(lib, "curl_easy_strerror", "libcurl", api.easy_strerror);
    bind_symbol(lib, "curl_slist_append", "libcurl", api.slist_append);
    bind_symbol(lib, "curl_slist_free_all", "libcurl", api.slist_free_all);
    bind_symbol(lib, "curl_url", "libcurl", api.url);
    bind_symbol(lib, "curl_url_set", "libcurl", api.url_set);
    bind_symbol(lib, "curl_url_get", "libcurl", api.url_get);
    bind_symbol(lib, "curl_url_cleanup", "libcurl", api.url_cleanup);
    bind_symbol(lib, "curl_free", "libcurl", api.free);
    global_init(CURL_GLOBAL_DEFAULT);
    return api;  // the library stays loaded for the life of the process
}

}  // namespace

const CurlApi& curl_api() {
    static std::once_flag once;
    static CurlApi api;
    std::call_once(once, [] { api = load(); });
    return api;
}

}  // namespace brantel
