/*
 * Thin dlopen/dlsym wrappers that turn failure into std::runtime_error naming the library.
 * RTLD_NOW makes unresolved symbols fail at load time instead of at first call.
 */
#include "brantel/dynamic_library.hpp"

#include <dlfcn.h>

namespace brantel {

void* open_library(std::initializer_list<const char*> names, const char* what) {
    std::string why = "not found";
    for (const char* name : names) {
        if (void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return lib;
        // dlerror clears itself once read, so the reason kept is the one from the last name tried.
        if (const char* err = dlerror()) why = err;
    }
    throw std::runtime_error(std::string("cannot load ") + what + ": " + why);
}

void* library_symbol(void* lib, const char* name, const char* what) {
    void* sym = dlsym(lib, name);
    if (!sym) throw std::runtime_error(std::string(what) + " lacks " + name);
    return sym;
}

}  // namespace brantel
