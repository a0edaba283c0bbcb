// Preloaded into a program under test, it hides the children files of /proc
// (/proc/<pid>/task/<tid>/children), as on a kernel built without them: a
// program that looks for them finds none and must make do with what else
// /proc tells. Only the program it is preloaded into is fooled: its
// children do not inherit it.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

using AccessFn = int (*)(const char*, int);

__attribute__((constructor)) void keep_to_this_program() { ::unsetenv("LD_PRELOAD"); }

bool names_children(const char* path) {
    const size_t n = std::strlen(path);
    constexpr const char* kLeaf = "/children";
    const size_t leaf = std::strlen(kLeaf);
    return n >= leaf && std::strcmp(path + n - leaf, kLeaf) == 0 && std::strncmp(path, "/proc/", 6) == 0;
}

}  // namespace

extern "C" int access(const char* path, int mode) {
    static const auto real = reinterpret_cast<AccessFn>(::dlsym(RTLD_NEXT, "access"));
    if (names_children(path)) {
        errno = ENOENT;
        return -1;
    }
    return real(path, mode);
}
