// Prints what each pidfd call gives it: "ok" or the error's name.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

void report(const char* call, long rc) {
    std::printf("%s: %s\n", call, rc >= 0 ? "ok" : strerrorname_np(errno));
}

}  // namespace

int main() {
    const long fd = ::syscall(SYS_pidfd_open, ::getpid(), 0);
    report("pidfd_open", fd);
    // Signal 0 to ourselves: only whether the call is let through. Without a
    // pidfd, an invalid one: EBADF from the kernel, EPERM from a filter.
    report("pidfd_send_signal", ::syscall(SYS_pidfd_send_signal, fd >= 0 ? fd : -1, 0, nullptr, 0));
    const long copy = ::syscall(SYS_pidfd_getfd, fd >= 0 ? fd : -1, 1, 0);
    report("pidfd_getfd", copy);
    return 0;
}
