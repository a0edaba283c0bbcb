#include "process_tree.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "brantel/process.hpp"

namespace brantel {

namespace detail {

namespace {

struct Entry {
    pid_t pid;
    pid_t ppid;
    pid_t sid;
    char state;
    unsigned long long start;  // tells the process from a later one with its pid
};

enum Class : unsigned char {
    kUnknown = 0,
    kOutside,  // not below us (we ourselves among them)
    kSpared,   // below us, but in a session of its own: a daemon left on purpose
    kOthers,   // below us, but not started by us
    kOurs,
};

// ---- reading /proc without allocating --------------------------------------

bool parse_pid(const char* s, pid_t& out) noexcept {
    if (*s == '\0') return false;
    long v = 0;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9' || v > (1L << 30)) return false;
        v = v * 10 + (*s - '0');
    }
    out = static_cast<pid_t>(v);
    return v > 0;
}

void stat_path(pid_t pid, char (&path)[32]) noexcept {
    char digits[16];
    int n = 0;
    for (unsigned long v = static_cast<unsigned long>(pid); n == 0 || v != 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    const char head[] = "/proc/";
    size_t at = 0;
    for (const char* h = head; *h; ++h) path[at++] = *h;
    while (n > 0) path[at++] = digits[--n];
    for (const char* t = "/stat"; *t; ++t) path[at++] = *t;
    path[at] = '\0';
}

bool read_stat(pid_t pid, Entry& e) noexcept {
    char path[32];
    stat_path(pid, path);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return false;
    // The command name may hold anything, ")" included: fields follow the last one.
    ssize_t close_at = n - 1;
    while (close_at >= 0 && buf[close_at] != ')') --close_at;
    if (close_at < 0) return false;
    // Fields from the third (state) on: ppid is the 4th, the session the 6th,
    // the start time the 22nd.
    const char* p = buf + close_at + 1;
    const char* end = buf + n;
    int field = 2;
    bool have_start = false;
    while (p < end && !have_start) {
        while (p < end && *p == ' ') ++p;
        if (p >= end) break;
        ++field;
        const char* token = p;
        while (p < end && *p != ' ') ++p;
        if (field == 3) {
            e.state = *token;
            continue;
        }
        if (field != 4 && field != 6 && field != 22) continue;
        bool negative = false;
        if (*token == '-') {
            negative = true;
            ++token;
        }
        unsigned long long v = 0;
        for (; token < p && *token >= '0' && *token <= '9'; ++token) v = v * 10 + static_cast<unsigned>(*token - '0');
        if (field == 4) e.ppid = negative ? 0 : static_cast<pid_t>(v);
        if (field == 6) e.sid = negative ? 0 : static_cast<pid_t>(v);
        if (field == 22) {
            e.start = v;
            have_start = true;
        }
    }
    e.pid = pid;
    return have_start;
}

struct Dirent64 {
    unsigned long long d_ino;
    long long d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// Every process /proc lists, into `out` (at most `cap`); how many there were.
size_t scan(Entry* out, size_t cap, size_t& filled) noexcept {
    filled = 0;
    size_t seen = 0;
    const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    alignas(8) char buf[4096];
    while (true) {
        const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (n <= 0) break;
        for (long off = 0; off < n;) {
            const auto* d = reinterpret_cast<const Dirent64*>(buf + off);
            off += d->d_reclen;
            pid_t pid = 0;
            if (!parse_pid(d->d_name, pid)) continue;
            ++seen;
            if (filled < cap && read_stat(pid, out[filled])) ++filled;
        }
    }
    ::close(dir);
    return seen;
}

// /proc lists pids in rising order; sorted anyway, should that ever change.
void sort_by_pid(Entry* e, size_t n) noexcept {
    bool sorted = true;
    for (size_t i = 1; i < n && sorted; ++i) sorted = e[i - 1].pid < e[i].pid;
    if (sorted) return;
    auto sift = [e](size_t root, size_t size) {
        while (2 * root + 1 < size) {
            size_t child = 2 * root + 1;
            if (child + 1 < size && e[child].pid < e[child + 1].pid) ++child;
            if (e[root].pid >= e[child].pid) return;
            const Entry t = e[root];
            e[root] = e[child];
            e[child] = t;
            root = child;
        }
    };
    for (size_t i = n / 2; i-- > 0;) sift(i, n);
    for (size_t end = n; end > 1; --end) {
        const Entry t = e[0];
        e[0] = e[end - 1];
        e[end - 1] = t;
        sift(0, end - 1);
    }
}

// ---- what we know of the processes below us ---------------------------------

// Descendants that are not ours, seen while they still had their parents.
// Written by one thread at a time into the spare copy, then switched to, so a
// signal handler always reads a whole list.
struct Known {
    pid_t pid;
    unsigned long long start;
};
constexpr size_t kKnownCap = 4096;
Known g_known[2][kKnownCap];
std::atomic<size_t> g_known_count[2];
std::atomic<int> g_known_active{0};
std::mutex g_known_writer;

// The start time of our first child; what began before it is not ours.
std::atomic<unsigned long long> g_first_start{0};

std::atomic<pid_t> g_held{0};
std::atomic<bool> g_reaping{false};
// Taken by whoever looks at ended children and reaps them, and by a waiter
// from before its child starts until the child is held: the two never
// overlap, so a child is never reaped between its start and its hold. Only
// tried, never waited for, where reaping is asked for (a signal handler may
// be the one asking); who finds it taken leaves `g_reap_due`, and the holder
// reaps once it lets go.
std::atomic<bool> g_reap_busy{false};
std::atomic<bool> g_reap_due{false};

bool known_other(const Entry& c) noexcept {
    const int active = g_known_active.load();
    const size_t count = g_known_count[active].load();
    for (size_t i = 0; i < count; ++i)
        if (g_known[active][i].pid == c.pid && g_known[active][i].start == c.start) return true;
    return false;
}

class Tree {
public:
    Tree(Entry* e, unsigned char* mark, size_t n) noexcept : e_(e), mark_(mark), n_(n) {
        sort_by_pid(e_, n_);
        for (size_t i = 0; i < n_; ++i) mark_[i] = kUnknown;
        first_ = g_first_start.load();
    }

    unsigned char class_of(size_t i) noexcept {
        unsigned char cls = kUnknown;
        size_t steps = 0;
        for (size_t j = i;;) {
            if (mark_[j] != kUnknown) {
                cls = mark_[j];
                break;
            }
            const Entry& x = e_[j];
            if (x.pid == self_) {
                cls = kOutside;
                break;
            }
            if (x.sid != session_) {
                cls = kSpared;
                break;
            }
            if (x.ppid == self_) {
                cls = direct_class(x);
                break;
            }
            const long p = find(x.ppid);
            if (p < 0 || ++steps > n_) {
                cls = kOutside;
                break;
            }
            j = static_cast<size_t>(p);
        }
        steps = 0;
        for (size_t j = i; mark_[j] == kUnknown;) {
            mark_[j] = cls;
            const Entry& x = e_[j];
            if (x.pid == self_ || x.sid != session_ || x.ppid == self_) break;
            const long p = find(x.ppid);
            if (p < 0 || ++steps > n_) break;
            j = static_cast<size_t>(p);
        }
        return cls;
    }

private:
    // A child of ours that we did not start is one we had when we began, or
    // one adopted from such a process's tree.
    unsigned char direct_class(const Entry& c) const noexcept {
        if (known_other(c) || first_ == 0 || c.start < first_) return kOthers;
        return kOurs;
    }

    long find(pid_t pid) const noexcept {
        size_t lo = 0, hi = n_;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (e_[mid].pid < pid)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo < n_ && e_[lo].pid == pid ? static_cast<long>(lo) : -1;
    }

    Entry* e_;
    unsigned char* mark_;
    size_t n_;
    pid_t self_ = ::getpid();
    pid_t session_ = ::getsid(0);
    unsigned long long first_ = 0;
};

// Through a pidfd, once the process is known to be the one listed; by its
// pid after the same check where no pidfd can be had (an old kernel, a
// sandbox that refuses them).
bool send(const Entry& m, int sig) noexcept {
    const int fd = open_pidfd(m.pid);
    Entry now{};
    const bool same = read_stat(m.pid, now) && now.start == m.start && now.state != 'Z' && now.state != 'X';
    if (!same) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    if (fd >= 0) {
        const long rc = ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0);
        const int err = errno;
        ::close(fd);
        if (rc == 0) return true;
        if (err == ESRCH) return false;
    }
    return ::kill(m.pid, sig) == 0;
}

// A whole snapshot of /proc, in memory of our own.
struct Snapshot {
    std::vector<Entry> entries;
    std::vector<unsigned char> marks;

    Snapshot() {
        size_t cap = 1024;
        while (true) {
            entries.resize(cap);
            size_t filled = 0;
            const size_t seen = scan(entries.data(), cap, filled);
            if (seen <= cap) {
                entries.resize(filled);
                break;
            }
            cap = seen + seen / 2 + 64;
        }
        marks.resize(entries.size());
    }
};

// Keeps the processes below us that are not ours as the list of those known.
void remember_others(const Snapshot& s) {
    const std::lock_guard<std::mutex> lock(g_known_writer);
    const int active = g_known_active.load();
    if (g_known_count[active].load() == 0) {
        bool any = false;
        for (unsigned char m : s.marks) any = any || m == kOthers;
        if (!any) return;
    }
    const int spare = 1 - active;
    size_t count = 0;
    for (size_t i = 0; i < s.entries.size() && count < kKnownCap; ++i)
        if (s.marks[i] == kOthers) g_known[spare][count++] = {s.entries[i].pid, s.entries[i].start};
    g_known_count[spare].store(count);
    g_known_active.store(spare);
}

Snapshot classified() {
    Snapshot s;
    Tree tree(s.entries.data(), s.marks.data(), s.entries.size());
    for (size_t i = 0; i < s.entries.size(); ++i) tree.class_of(i);
    remember_others(s);
    return s;
}

void on_child_ended(int) {
    const int saved_errno = errno;
    reap_adopted();
    errno = saved_errno;
}

// A thread of its own reaps, woken by SIGCHLD through a signalfd: whatever
// the other threads do (a read that waits for an answer, a long page), a
// child that ends is reaped at once, and no call of theirs is interrupted.
void reap_on_wake(int fd) {
    sigset_t cancel;
    sigemptyset(&cancel);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&cancel, sig);
    pthread_sigmask(SIG_BLOCK, &cancel, nullptr);
    signalfd_siginfo info[16];
    while (true) {
        const ssize_t n = ::read(fd, info, sizeof info);
        if (n < 0 && errno != EINTR && errno != EAGAIN) return;
        reap_adopted();
    }
}

// SIGCHLD is blocked from here on in this thread and every thread started
// later (children get an empty mask from run_process). False, with nothing
// changed, when no such thread can be had.
bool start_reaper_thread() {
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    const int fd = ::signalfd(-1, &child, SFD_CLOEXEC);
    if (fd < 0) return false;
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &child, &old);
    try {
        std::thread(reap_on_wake, fd).detach();
    } catch (const std::exception&) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        ::close(fd);
        return false;
    }
    return true;
}

unsigned long long boot_ticks_now() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    const long hz = ::sysconf(_SC_CLK_TCK);
    return static_cast<unsigned long long>(ts.tv_sec) * static_cast<unsigned long long>(hz) +
           static_cast<unsigned long long>(ts.tv_nsec) / (1000000000ULL / static_cast<unsigned long long>(hz));
}

}  // namespace

int open_pidfd(pid_t pid) noexcept { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

void note_first_child(pid_t pid) noexcept {
    if (g_first_start.load() != 0) return;
    Entry e{};
    unsigned long long start = read_stat(pid, e) ? e.start : boot_ticks_now();
    if (start == 0) start = 1;
    unsigned long long none = 0;
    g_first_start.compare_exchange_strong(none, start);
}

bool signal_started(int sig, pid_t except) {
    Snapshot s = classified();
    bool any = false;
    for (size_t i = 0; i < s.entries.size(); ++i) {
        const Entry& m = s.entries[i];
        if (s.marks[i] != kOurs || m.pid == except || m.state == 'Z' || m.state == 'X') continue;
        any = send(m, sig) || any;
    }
    return any;
}

void follow_others() { (void)classified(); }

bool others_below() noexcept { return g_known_count[g_known_active.load()].load() > 0; }

void kill_started_now() noexcept {
    if (g_first_start.load() == 0) return;
    // One at a time: the buffers are shared.
    static std::atomic<bool> busy{false};
    if (busy.exchange(true)) return;
    constexpr size_t kCap = 16384;
    static Entry entries[kCap];
    static unsigned char marks[kCap];
    size_t filled = 0;
    scan(entries, kCap, filled);
    Tree tree(entries, marks, filled);
    for (size_t i = 0; i < filled; ++i)
        if (tree.class_of(i) == kOurs && entries[i].state != 'Z' && entries[i].state != 'X') send(entries[i], SIGKILL);
    busy.store(false);
}

void hold_child(pid_t pid) noexcept { g_held.store(pid); }

void spawn_started() noexcept {
    // The reaper holds it only for a few calls.
    while (g_reap_busy.exchange(true)) {
        const timespec pause{0, 100000};
        ::nanosleep(&pause, nullptr);
    }
}

void spawn_ended() noexcept {
    g_reap_busy.store(false);
    if (g_reap_due.load()) reap_adopted();
}

void reap_adopted() noexcept {
    if (!g_reaping.load()) return;
    g_reap_due.store(true);
    while (g_reap_due.load()) {
        if (g_reap_busy.exchange(true)) return;
        g_reap_due.store(false);
        // Looks at the first ended child without reaping it: the held one is
        // its waiter's to collect.
        while (true) {
            siginfo_t info{};
            if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) break;
            if (info.si_pid == g_held.load()) break;
            ::waitpid(info.si_pid, nullptr, WNOHANG);
        }
        g_reap_busy.store(false);
    }
}

}  // namespace detail

void adopt_orphans() {
    static std::atomic<bool> done{false};
    if (done.exchange(true)) return;
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Never ignored: an inherited SIG_IGN would reap the child a waiter wants.
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_NOCLDSTOP;
    sa.sa_handler = SIG_DFL;
    if (!detail::start_reaper_thread()) {
        // Restarted: a read that waits for an answer must not end because a
        // tool the agent left behind did.
        sa.sa_handler = detail::on_child_ended;
        sa.sa_flags |= SA_RESTART;
    }
    sigaction(SIGCHLD, &sa, nullptr);
    detail::g_reaping.store(true);
    // Children we already have (the jobs of the shell that became us, or any
    // other from before the call) are not ours, nor is anything below them.
    detail::g_first_start.store(0);
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WSTOPPED | WCONTINUED | WNOHANG | WNOWAIT) == 0) detail::follow_others();
    detail::reap_adopted();
}

}  // namespace brantel
