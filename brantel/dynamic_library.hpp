#pragma once
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace brantel {

// Opens the first of `names` that loads; throws std::runtime_error naming
// `what` when none does. The library stays loaded for the life of the process.
void* open_library(std::initializer_list<const char*> names, const char* what);

// The address of `name` in `lib`; throws std::runtime_error when it is missing.
void* library_symbol(void* lib, const char* name, const char* what);

// Binds `name` into a function pointer of the right type.
template <typename Fn>
void bind_symbol(void* lib, const char* name, const char* what, Fn& slot) {
    slot = reinterpret_cast<Fn>(library_symbol(lib, name, what));
}

}  // namespace brantel
