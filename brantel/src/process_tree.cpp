#include "process_tree.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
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
    kOthers,   // below us, but not started by us (no mark on it or between it and us)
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

void proc_path(pid_t pid, const char* leaf, char (&path)[40]) noexcept {
    char digits[16];
    int n = 0;
    for (unsigned long v = static_cast<unsigned long>(pid); n == 0 || v != 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    size_t at = 0;
    for (const char* h = "/proc/"; *h; ++h) path[at++] = *h;
    while (n > 0) path[at++] = digits[--n];
    for (const char* t = leaf; *t && at + 1 < sizeof path; ++t) path[at++] = *t;
    path[at] = '\0';
}

// Calls `each(field, token_begin, token_end)` for the fields of the
// process's stat line from the third (state) up to `last`, until it returns
// false. False when the line cannot be read or is shorter.
template <class Each>
bool for_stat_fields(pid_t pid, int last, Each each) noexcept {
    char path[40];
    proc_path(pid, "/stat", path);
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
    const char* p = buf + close_at + 1;
    const char* end = buf + n;
    int field = 2;
    while (p < end && field < last) {
        while (p < end && *p == ' ') ++p;
        if (p >= end) break;
        ++field;
        const char* token = p;
        while (p < end && *p != ' ' && *p != '\n') ++p;
        if (!each(field, token, p)) return false;
    }
    return field == last;
}

unsigned long long stat_number(const char* token, const char* end, bool& negative) noexcept {
    negative = token < end && *token == '-';
    if (negative) ++token;
    unsigned long long v = 0;
    for (; token < end && *token >= '0' && *token <= '9'; ++token) v = v * 10 + static_cast<unsigned>(*token - '0');
    return v;
}

// State, parent, session and start time: the 3rd, 4th, 6th and 22nd fields.
bool read_stat(pid_t pid, Entry& e) noexcept {
    e.pid = pid;
    return for_stat_fields(pid, 22, [&e](int field, const char* token, const char* end) {
        bool negative = false;
        const unsigned long long v = field == 3 ? 0 : stat_number(token, end, negative);
        if (field == 3) e.state = *token;
        if (field == 4) e.ppid = negative ? 0 : static_cast<pid_t>(v);
        if (field == 6) e.sid = negative ? 0 : static_cast<pid_t>(v);
        if (field == 22) e.start = v;
        return true;
    });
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

// ---- the mark of what we started -------------------------------------------

// Every child we start gets an environment entry whose name is unique to this
// run, and hands it down to what it starts: a process that carries it is
// ours, wherever it ended up below us and whenever it began. A name of its
// own per run: a velkor started by a tool of another keeps the outer mark too.
char g_mark[96];     // "VELKOR_RUN_<pid>_<start>_<random>=1"
size_t g_mark_name;  // the length of its name with the "="
std::atomic<bool> g_mark_ready{false};
std::once_flag g_mark_once;

// Once a child of ours has been started: before that nothing is ours.
std::atomic<bool> g_started{false};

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

void append(char* out, size_t cap, size_t& at, const char* text) noexcept {
    for (; *text && at + 1 < cap; ++text) out[at++] = *text;
    out[at] = '\0';
}

void append_number(char* out, size_t cap, size_t& at, unsigned long long v, unsigned base) noexcept {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[v % base];
        v /= base;
    } while (v != 0);
    while (n > 0 && at + 1 < cap) out[at++] = digits[--n];
    out[at] = '\0';
}

void make_mark() noexcept {
    Entry self{};
    read_stat(::getpid(), self);
    unsigned long long random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        random = static_cast<unsigned long long>(ts.tv_nsec) ^ (static_cast<unsigned long long>(ts.tv_sec) << 20);
    }
    size_t at = 0;
    append(g_mark, sizeof g_mark, at, "VELKOR_RUN_");
    append_number(g_mark, sizeof g_mark, at, static_cast<unsigned long long>(::getpid()), 10);
    append(g_mark, sizeof g_mark, at, "_");
    append_number(g_mark, sizeof g_mark, at, self.start, 10);
    append(g_mark, sizeof g_mark, at, "_");
    append_number(g_mark, sizeof g_mark, at, random, 16);
    append(g_mark, sizeof g_mark, at, "=");
    g_mark_name = at;
    append(g_mark, sizeof g_mark, at, "1");
    g_mark_ready.store(true);
}

enum class Environ { kMarked, kUnmarked, kEmpty, kUnreadable };

// Whether the process's environment, as it began, holds our mark. Read in
// pieces and matched as it streams by: no allocation, whatever its size.
Environ read_environ(pid_t pid) noexcept {
    char path[40];
    proc_path(pid, "/environ", path);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Environ::kUnreadable;
    // Entries are separated by NULs: the name must follow one (or the start).
    // The needle's one NUL is its first byte, so a mismatch starts over at 0,
    // or at 1 on a NUL.
    const char* name = g_mark;
    const size_t len = g_mark_name;
    size_t matched = 0;  // of the name, after a NUL
    bool at_entry = true;
    bool found = false;
    bool any = false;
    char buf[4096];
    while (!found) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buf[i];
            if (c == '\0') {
                at_entry = true;
                matched = 0;
                continue;
            }
            if (!at_entry) continue;
            if (c == name[matched]) {
                if (++matched == len) {
                    found = true;
                    break;
                }
            } else {
                at_entry = false;
            }
        }
    }
    ::close(fd);
    return found ? Environ::kMarked : any ? Environ::kUnmarked : Environ::kEmpty;
}

// Where the process's environment lies (fields 49 and 50 of its stat): both
// 0 while an exec has not yet laid out the new one, equal when it is empty or
// an exec is filling it in. False when the process is gone, a zombie, or not
// ours to look at.
bool environ_place(pid_t pid, unsigned long long& start, unsigned long long& end) noexcept {
    return for_stat_fields(pid, 50, [&](int field, const char* token, const char* stop) {
        bool negative = false;
        if (field == 3 && (*token == 'Z' || *token == 'X')) return false;
        if (field == 49) start = stat_number(token, stop, negative);
        if (field == 50) end = stat_number(token, stop, negative);
        return true;
    });
}

// Whether the process carries our mark. A process in the middle of an exec
// shows no environment for a moment, until the new one is laid out: it is
// looked at again a millisecond later (for up to about 200 ms), and taken
// for one without an environment (env -i) only when it shows an empty one
// five times in a row. One that cannot be read (gone, a zombie, another
// user's) does not carry it.
bool carries_mark(pid_t pid) noexcept {
    if (!g_mark_ready.load()) return false;
    int empty_in_a_row = 0;
    for (int attempt = 0; attempt < 200; ++attempt) {
        const Environ e = read_environ(pid);
        if (e != Environ::kEmpty) return e == Environ::kMarked;
        unsigned long long start = 0, end = 0;
        if (!environ_place(pid, start, end)) return false;
        if (end != 0 && start == end) {
            if (++empty_in_a_row == 5) return false;
        } else {
            empty_in_a_row = 0;
        }
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    return false;
}

// ---- verdicts ---------------------------------------------------------------

// What the last look decided for each process below us, kept so a verdict
// never changes: a tool that cleared its environment is ours as long as it
// lives once it was seen under a parent of ours, even after that parent has
// gone. Sorted by pid. Replaced whole by each look (a process that has gone
// needs none); a signal handler may read it meanwhile.
struct Verdict {
    pid_t pid;
    unsigned char cls;
    unsigned long long start;
};
struct Verdicts {
    std::vector<Verdict> items;  // never changed once published
};
std::atomic<Verdicts*> g_verdicts{nullptr};
std::atomic<int> g_verdict_readers{0};
std::mutex g_verdict_writer;

unsigned char verdict_of(const Verdicts* v, const Entry& e) noexcept {
    if (v == nullptr) return kUnknown;
    size_t lo = 0, hi = v->items.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (v->items[mid].pid < e.pid)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < v->items.size() && v->items[lo].pid == e.pid && v->items[lo].start == e.start) return v->items[lo].cls;
    return kUnknown;
}

class Tree {
public:
    // `chain` has room for `n` indices; `known` may be null.
    Tree(Entry* e, unsigned char* cls, size_t* chain, size_t n, const Verdicts* known) noexcept
        : e_(e), cls_(cls), chain_(chain), n_(n), known_(known) {
        sort_by_pid(e_, n_);
        for (size_t i = 0; i < n_; ++i) cls_[i] = kUnknown;
    }

    unsigned char class_of(size_t i) noexcept {
        // Up the parent chain to what is decided, or to us...
        size_t depth = 0;
        unsigned char above = kOutside;
        for (size_t j = i;;) {
            if (cls_[j] != kUnknown) {
                above = cls_[j];
                break;
            }
            const Entry& x = e_[j];
            if (x.pid == self_) {
                cls_[j] = above = kOutside;
                break;
            }
            if (depth == n_) {  // a loop: pids reused while /proc was read
                above = kOutside;
                for (size_t k = 0; k < depth; ++k) cls_[chain_[k]] = kOutside;
                return kOutside;
            }
            chain_[depth++] = j;
            if (x.ppid == self_) {
                above = kOthers;  // our own child: its mark alone decides
                break;
            }
            const long p = find(x.ppid);
            if (p < 0) {
                above = kOutside;
                break;
            }
            j = static_cast<size_t>(p);
        }
        // ...then down again, each from its parent.
        while (depth > 0) {
            const size_t k = chain_[--depth];
            above = cls_[k] = judge(e_[k], above);
        }
        return cls_[i];
    }

private:
    unsigned char judge(const Entry& x, unsigned char parent) const noexcept {
        if (x.sid != session_) return kSpared;
        if (parent == kOutside || parent == kSpared || parent == kOurs) return parent;
        if (const unsigned char known = verdict_of(known_, x); known != kUnknown) return known;
        return carries_mark(x.pid) ? kOurs : kOthers;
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
    unsigned char* cls_;
    size_t* chain_;
    size_t n_;
    const Verdicts* known_;
    pid_t self_ = ::getpid();
    pid_t session_ = ::getsid(0);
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

// A whole snapshot of /proc, in memory of our own, each process classed.
struct Snapshot {
    std::vector<Entry> entries;
    std::vector<unsigned char> classes;

    explicit Snapshot(const Verdicts* known) {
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
        classes.resize(entries.size());
        std::vector<size_t> chain(entries.size());
        Tree tree(entries.data(), classes.data(), chain.data(), entries.size(), known);
        for (size_t i = 0; i < entries.size(); ++i) tree.class_of(i);
    }
};

// A look at /proc that keeps its verdicts for the next one, and for a
// signal handler.
Snapshot classified() {
    const std::lock_guard<std::mutex> lock(g_verdict_writer);
    Verdicts* old = g_verdicts.load();
    Snapshot s(old);
    auto* fresh = new Verdicts;
    for (size_t i = 0; i < s.entries.size(); ++i)
        if (s.classes[i] == kOurs || s.classes[i] == kOthers)
            fresh->items.push_back({s.entries[i].pid, s.classes[i], s.entries[i].start});
    g_verdicts.store(fresh);
    // A handler that still reads the old ones runs to its end first (it
    // never waits for us, even on this thread).
    while (g_verdict_readers.load() > 0) std::this_thread::yield();
    delete old;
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

}  // namespace

int open_pidfd(pid_t pid) noexcept { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

const char* run_mark() noexcept {
    std::call_once(g_mark_once, make_mark);
    return g_mark;
}

void note_child_started() noexcept { g_started.store(true); }

bool signal_started(int sig, pid_t except) {
    if (!g_started.load()) return false;
    const Snapshot s = classified();
    bool any = false;
    for (size_t i = 0; i < s.entries.size(); ++i) {
        const Entry& m = s.entries[i];
        if (s.classes[i] != kOurs || m.pid == except || m.state == 'Z' || m.state == 'X') continue;
        any = send(m, sig) || any;
    }
    return any;
}

void kill_started_now() noexcept {
    if (!g_started.load()) return;
    // One at a time: the buffers are shared.
    static std::atomic<bool> busy{false};
    if (busy.exchange(true)) return;
    constexpr size_t kCap = 16384;
    static Entry entries[kCap];
    static unsigned char classes[kCap];
    static size_t chain[kCap];
    size_t filled = 0;
    scan(entries, kCap, filled);
    ++g_verdict_readers;
    Tree tree(entries, classes, chain, filled, g_verdicts.load());
    for (size_t i = 0; i < filled; ++i)
        if (tree.class_of(i) == kOurs && entries[i].state != 'Z' && entries[i].state != 'X') send(entries[i], SIGKILL);
    --g_verdict_readers;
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
    detail::run_mark();
    detail::reap_adopted();
}

}  // namespace brantel
