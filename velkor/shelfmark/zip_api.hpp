#pragma once
#include <zip.h>

namespace velkor::shelfmark {

// libzip, bound on first use: only the archive step needs it, and linking it
// would load it and its crypto library on every start of every command.
struct ZipApi {
    decltype(&::zip_close) close;
    decltype(&::zip_discard) discard;
    decltype(&::zip_error_fini) error_fini;
    decltype(&::zip_error_init) error_init;
    decltype(&::zip_error_set) error_set;
    decltype(&::zip_error_strerror) error_strerror;
    decltype(&::zip_error_to_data) error_to_data;
    decltype(&::zip_file_add) file_add;
    decltype(&::zip_open_from_source) open_from_source;
    decltype(&::zip_set_file_compression) set_file_compression;
    decltype(&::zip_source_file_create) source_file_create;
    decltype(&::zip_source_free) source_free;
    decltype(&::zip_source_function) source_function;
    decltype(&::zip_source_function_create) source_function_create;
    decltype(&::zip_source_make_command_bitmap) source_make_command_bitmap;
    decltype(&::zip_source_seek_compute_offset) source_seek_compute_offset;
    decltype(&::zip_stat_init) stat_init;
    decltype(&::zip_strerror) strerror;
};

// Throws std::runtime_error when libzip cannot be loaded.
const ZipApi& zip_api();

}  // namespace velkor::shelfmark
