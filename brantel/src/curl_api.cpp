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

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

const CurlApi& curl_api() {
    static std::once_flag once;
    static CurlApi api;
    std::call_once(once, [] { api = load(); });
    return api;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            const int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
            const int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string percent_encode(std::string_view text, std::string_view keep) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                           (u != 0 && keep.find(c) != std::string_view::npos);
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(digits[u >> 4]);
            out.push_back(digits[u & 15]);
        }
    }
    return out;
}

}  // namespace brantel
