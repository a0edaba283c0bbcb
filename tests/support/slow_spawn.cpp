// Preloaded into a program under test, it widens the windows in which a
// child that has just been started can be collected by the wrong thread:
// every posix_spawnp returns 30 ms late (the child may be over before its
// starter knows its pid), and every waitid on a thread other than the main
// one starts 30 ms late (whatever that thread checked before is old news by
// then). Only the program it is preloaded into is slowed: its children do
// not inherit it.
#include <dlfcn.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

void pause_30ms() noexcept {
    timespec left{0, 30 * 1000 * 1000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

bool on_main_thread() noexcept { return ::syscall(SYS_gettid) == ::getpid(); }

using SpawnFn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                        char* const[], char* const[]);
using WaitidFn = int (*)(idtype_t, id_t, siginfo_t*, int);

__attribute__((constructor)) void keep_to_this_program() { ::unsetenv("LD_PRELOAD"); }

}  // namespace

extern "C" int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                            const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
    static const auto real = reinterpret_cast<SpawnFn>(::dlsym(RTLD_NEXT, "posix_spawnp"));
    const int rc = real(pid, file, actions, attr, argv, envp);
    const int saved_errno = errno;
    pause_30ms();
    errno = saved_errno;
    return rc;
}

extern "C" int waitid(idtype_t type, id_t id, siginfo_t* info, int options) {
    static const auto real = reinterpret_cast<WaitidFn>(::dlsym(RTLD_NEXT, "waitid"));
    if (!on_main_thread()) pause_30ms();
    return real(type, id, info, options);
}
