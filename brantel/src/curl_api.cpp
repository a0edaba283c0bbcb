#include "brantel/curl_api.hpp"

#include <dlfcn.h>

#include <mutex>
#include <stdexcept>

namespace brantel {

namespace {

template <typename Fn>
void bind(void* lib, const char* name, Fn& slot) {
    void* sym = dlsym(lib, name);
    if (!sym) throw std::runtime_error(std::string("libcurl lacks ") + name);
    slot = reinterpret_cast<Fn>(sym);
}

CurlApi load() {
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) lib = dlopen("libcurl.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = dlerror();
        throw std::runtime_error(std::string("cannot load libcurl: ") + (why ? why : "not found"));
    }
    CurlApi api{};
    CURLcode (*global_init)(long) = nullptr;
    bind(lib, "curl_global_init", global_init);
    bind(lib, "curl_easy_init", api.easy_init);
    bind(lib, "curl_easy_setopt", api.easy_setopt);
    bind(lib, "curl_easy_perform", api.easy_perform);
    bind(lib, "curl_easy_getinfo", api.easy_getinfo);
    bind(lib, "curl_easy_cleanup", api.easy_cleanup);
    bind(lib, "curl_easy_strerror", api.easy_strerror);
    bind(lib, "curl_slist_append", api.slist_append);
    bind(lib, "curl_slist_free_all", api.slist_free_all);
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
