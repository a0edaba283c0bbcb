/*
 * Loads libzip at run time and fills a ZipApi table with one function pointer for each libzip call
 * the archive step uses. zip_api() builds the table on its first call and returns that same table
 * on every later call. Building it runs under std::call_once, so threads that arrive together wait
 * for a single load. If load() throws, call_once leaves the flag unset, and the next call tries
 * the load again.
 */
#include "velkor/shelfmark/zip_api.hpp"

#include <mutex>

#include "brantel/dynamic_library.hpp"

namespace velkor::shelfmark {

namespace {

ZipApi load() {
    // The versioned soname is listed first, ahead of the plain development name.
    void* lib = brantel::open_library({"libzip.so.4", "libzip.so"}, "libzip");
    // Value-initialised, so each pointer starts as null before its symbol is bound.
    ZipApi api{};
    brantel::bind_symbol(lib, "zip_close", "libzip", api.close);
    brantel::bind_symbol(lib, "zip_discard", "libzip", api.discard);
    brantel::bind_symbol(lib, "zip_error_fini", "libzip", api.error_fini);
    brantel::bind_symbol(lib, "zip_error_init", "libzip", api.error_init);
    brantel::bind_symbol(lib, "zip_error_set", "libzip", api.error_set);
    brantel::bind_symbol(lib, "zip_error_strerror", "libzip", api.error_strerror);
    brantel::bind_symbol(lib, "zip_error_to_data", "libzip", api.error_to_data);
    brantel::bind_symbol(lib, "zip_file_add", "libzip", api.file_add);
    brantel::bind_symbol(lib, "zip_open_from_source", "libzip", api.open_from_source);
    brantel::bind_symbol(lib, "zip_set_file_compression", "libzip", api.set_file_compression);
    brantel::bind_symbol(lib, "zip_source_file_create", "libzip", api.source_file_create);
    brantel::bind_symbol(lib, "zip_source_free", "libzip", api.source_free);
    brantel::bind_symbol(lib, "zip_source_function", "libzip", api.source_function);
    brantel::bind_symbol(lib, "zip_source_function_create", "libzip", api.source_function_create);
    brantel::bind_symbol(lib, "zip_source_make_command_bitmap", "libzip", api.source_make_command_bitmap);
    brantel::bind_symbol(lib, "zip_source_seek_compute_offset", "libzip", api.source_seek_compute_offset);
    brantel::bind_symbol(lib, "zip_stat_init", "libzip", api.stat_init);
    brantel::bind_symbol(lib, "zip_strerror", "libzip", api.strerror);
    return api;  // stays loaded for the life of the process
}

}  // namespace

const ZipApi& zip_api() {
    // Function-local statics: once a load succeeds, the assignment to api is never repeated, and
    // every caller gets the same reference.
    static std::once_flag once;
    static ZipApi api;
    std::call_once(once, [] { api = load(); });
    return api;
}

}  // namespace velkor::shelfmark
