#include "velkor/shelfmark/zip_api.hpp"

#include <dlfcn.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace velkor::shelfmark {

namespace {

template <typename Fn>
void bind(void* lib, const char* name, Fn& slot) {
    void* sym = dlsym(lib, name);
    if (!sym) throw std::runtime_error(std::string("libzip lacks ") + name);
    slot = reinterpret_cast<Fn>(sym);
}

ZipApi load() {
    void* lib = dlopen("libzip.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) lib = dlopen("libzip.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = dlerror();
        throw std::runtime_error(std::string("cannot load libzip: ") + (why ? why : "not found"));
    }
    ZipApi api{};
    bind(lib, "zip_close", api.close);
    bind(lib, "zip_discard", api.discard);
    bind(lib, "zip_error_fini", api.error_fini);
    bind(lib, "zip_error_init", api.error_init);
    bind(lib, "zip_error_init_with_code", api.error_init_with_code);
    bind(lib, "zip_error_set", api.error_set);
    bind(lib, "zip_error_strerror", api.error_strerror);
    bind(lib, "zip_error_to_data", api.error_to_data);
    bind(lib, "zip_file_add", api.file_add);
    bind(lib, "zip_open", api.open);
    bind(lib, "zip_set_file_compression", api.set_file_compression);
    bind(lib, "zip_source_file_create", api.source_file_create);
    bind(lib, "zip_source_free", api.source_free);
    bind(lib, "zip_source_function", api.source_function);
    bind(lib, "zip_source_make_command_bitmap", api.source_make_command_bitmap);
    bind(lib, "zip_stat_init", api.stat_init);
    bind(lib, "zip_strerror", api.strerror);
    return api;  // stays loaded for the life of the process
}

}  // namespace

const ZipApi& zip_api() {
    static std::once_flag once;
    static ZipApi api;
    std::call_once(once, [] { api = load(); });
    return api;
}

}  // namespace velkor::shelfmark
