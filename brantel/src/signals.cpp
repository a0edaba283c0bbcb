#include "brantel/signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "brantel/console.hpp"
#include "process_tree.hpp"

namespace brantel {

namespace {

constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// Everything the handler touches is lock-free and set up before it is installed.
// Atomic: the handler may run on any thread (a page's or an archive's
// workers too), and the main thread reads it.
std::atomic<int> g_signal{0};
std::atomic<int> g_waits{0};
std::atomic<pid_t> g_waiter{0};  // the thread that waits last
std::atomic<int> g_handed_on{0};  // signals handed on to it, not yet taken
std::atomic<int> g_cleanups{0};
std::atomic<bool> g_installed{false};
// Published once made: the handler may read them on another thread.
std::atomic<int> g_wake_read{-1};
std::atomic<int> g_wake_write{-1};
std::atomic<int> g_null_fd{-1};
std::atomic<const char*> g_temp_files[64];

// When the first signal came (monotonic milliseconds).
std::atomic<long long> g_first_signal_ms{0};

long long now_ms() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// SIGPIPE here is our own output closed under us (see on_pipe).
bool terminates(int sig) { return sig == SIGTERM || sig == SIGHUP || sig == SIGPIPE; }
int weight(int sig) { return sig == 0 ? 0 : terminates(sig) ? 2 : 1; }

void remove_temp_files() noexcept {
    for (auto& slot : g_temp_files)
        if (const char* path = slot.load()) ::unlink(path);
}

// Async-signal-safe.
[[noreturn]] void die(int sig) noexcept {
    remove_temp_files();
    // No time for a grace: what we started goes with us.
    detail::kill_started_now();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void on_signal(int sig) {
    const int saved_errno = errno;
    int seen = g_signal.load();
    const int before = seen;
    while (weight(sig) > weight(seen) && !g_signal.compare_exchange_weak(seen, sig)) {
    }
    if (before == 0) g_first_signal_ms = now_ms();
    // Every question from now on reads end of input, even one whose read has
    // not started yet: no signal is lost between a check and the read.
    if (const int null_fd = g_null_fd.load(); null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
    if (const int wake = g_wake_write.load(); wake >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake, &byte, 1);
    }
    const bool waiting = g_waits.load() > 0;
    const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    const pid_t waiter = g_waiter.load();
    // A signal handed on from another thread only wakes this one: it may
    // land once the wait is over, and is no second signal then.
    if (waiter == self && g_handed_on.load() > 0) {
        --g_handed_on;
        errno = saved_errno;
        return;
    }
    // Only the waiting thread's read is interrupted by the signal: hand it on.
    if (waiting && waiter != 0 && waiter != self) {
        ++g_handed_on;
        if (::syscall(SYS_tgkill, ::getpid(), waiter, sig) != 0) --g_handed_on;
    }
    // Outside a wait: at once when no clean-up is due; else at the next check
    // point, unless that is still not reached a second after the first signal
    // (a quick double Ctrl+C does not cut the clean-up short). Each write to
    // a closed output brings a SIGPIPE of its own: no one insists by it.
    const bool insisted = before != 0 && sig != SIGPIPE && now_ms() - g_first_signal_ms.load() >= 1000;
    if (!waiting && (g_cleanups.load() == 0 || insisted)) die(sig);
    errno = saved_errno;
}

// Whether our standard output or error has lost its reader (a pipe whose
// reader ended, a socket whose peer closed). Async-signal-safe.
bool own_output_closed() noexcept {
    pollfd fds[2] = {{STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
    if (::poll(fds, 2, 0) <= 0) return false;
    for (const pollfd& p : fds) {
        if (p.revents & POLLERR) return true;
        struct stat st {};
        if ((p.revents & POLLHUP) && ::fstat(p.fd, &st) == 0 && S_ISSOCK(st.st_mode)) return true;
    }
    return false;
}

// Our output closed ends the run as SIGTERM does (what we started gets
// SIGTERM), and we end by SIGPIPE as a shell expects. A SIGPIPE from any
// other pipe or socket (a library's) only fails that write with EPIPE.
void on_pipe(int sig) {
    const int saved_errno = errno;
    const bool ours = own_output_closed();
    errno = saved_errno;
    if (ours) on_signal(sig);
}

}  // namespace

void install_cancel_handlers() {
    bool expected = false;
    if (!g_installed.compare_exchange_strong(expected, true)) return;
    int wake[2] = {-1, -1};
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
        g_wake_read.store(wake[0]);
        g_wake_write.store(wake[1]);
    }
    g_null_fd.store(::open("/dev/null", O_RDONLY | O_CLOEXEC));

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals) sigaddset(&sa.sa_mask, sig);
    sigaddset(&sa.sa_mask, SIGPIPE);
    // No SA_RESTART: a read that waits for an answer returns.
    sa.sa_flags = 0;
    auto install = [&sa](int sig) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
        sigaction(sig, &sa, nullptr);
    };
    for (int sig : kSignals) install(sig);
    sa.sa_handler = on_pipe;
    install(SIGPIPE);
}

int cancel_signal() noexcept {
    const int sig = g_signal.load();
    return sig == SIGPIPE ? SIGTERM : sig;
}

bool output_closed() noexcept { return g_signal.load() == SIGPIPE; }

void throw_if_cancelled() {
    const int sig = g_signal.load();
    if (sig == 0) return;
    if (terminates(sig)) throw Terminated{sig};
    throw Aborted();
}

void end_by_signal(int signal_number) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    die(signal_number);
}

void register_temp_file(const char* path) noexcept {
    for (auto& slot : g_temp_files) {
        const char* empty = nullptr;
        if (slot.compare_exchange_strong(empty, path)) return;
    }
}

void unregister_temp_file(const char* path) noexcept {
    for (auto& slot : g_temp_files) {
        const char* expected = path;
        if (slot.compare_exchange_strong(expected, nullptr)) return;
    }
}

namespace detail {

void cleanup_opened() noexcept { ++g_cleanups; }
void cleanup_closed() noexcept { --g_cleanups; }

CancellableWait::CancellableWait() {
    install_cancel_handlers();
    g_waiter = static_cast<pid_t>(::syscall(SYS_gettid));
    ++g_waits;
}

CancellableWait::~CancellableWait() { --g_waits; }

int wake_fd() noexcept { return g_wake_read.load(); }

void drain_wake_fd() noexcept {
    const int wake = g_wake_read.load();
    if (wake < 0) return;
    char buf[64];
    while (::read(wake, buf, sizeof buf) > 0) {
    }
}

}  // namespace detail

}  // namespace brantel
