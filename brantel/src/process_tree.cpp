#include "process_tree.hpp"

#include <fcntl.h>
#include <poll.h>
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
    kOutside,  // below no keeper of ours (we ourselves, the shell's jobs among them)
    kSpared,   // below a keeper, but in a session of its own: a daemon left on purpose
    kKeeper,   // a keeper of ours: never signalled, it ends with what it keeps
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

// "/proc/<pid><leaf>", or "/proc/<pid>/task/<tid><leaf>" with a thread.
void proc_path(pid_t pid, const char* leaf, char (&path)[64], pid_t tid = 0) noexcept {
    size_t at = 0;
    auto put = [&](const char* text) {
        for (; *text && at + 1 < sizeof path; ++text) path[at++] = *text;
    };
    auto put_number = [&](pid_t v) {
        char digits[16];
        int n = 0;
        for (unsigned long u = static_cast<unsigned long>(v); n == 0 || u != 0; u /= 10)
            digits[n++] = static_cast<char>('0' + u % 10);
        while (n > 0 && at + 1 < sizeof path) path[at++] = digits[--n];
    };
    put("/proc/");
    put_number(pid);
    if (tid > 0) {
        put("/task/");
        put_number(tid);
    }
    put(leaf);
    path[at] = '\0';
}

// Calls `each(field, token_begin, token_end)` for the fields of the
// process's stat line from the third (state) up to `last`, until it returns
// false. False when the line cannot be read or is shorter.
template <class Each>
bool for_stat_fields(pid_t pid, int last, Each each) noexcept {
    char path[64];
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

// ---- keepers ----------------------------------------------------------------

// The keepers we started and have not collected yet, for the handler too.
// A slot's pid: 0 free, -1 taken while its keeper is being made.
struct KeeperSlot {
    std::atomic<pid_t> pid{0};
    std::atomic<unsigned long long> start{0};
    std::atomic<int> report_fd{-1};
};
// One per program that left something running after its end, at most: far
// more than any run leaves.
constexpr size_t kMaxKeepers = 1024;
KeeperSlot g_keepers[kMaxKeepers];

// Once a keeper of ours has been started: before that nothing is ours.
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

long take_slot() noexcept {
    for (size_t i = 0; i < kMaxKeepers; ++i) {
        pid_t free = 0;
        if (g_keepers[i].pid.compare_exchange_strong(free, -1)) return static_cast<long>(i);
    }
    return -1;
}

// Async-signal-safe: the keeper `pid` has been collected.
void forget_keeper(pid_t pid) noexcept {
    if (pid <= 0) return;
    for (auto& slot : g_keepers) {
        if (slot.pid.load() != pid) continue;
        if (const int fd = slot.report_fd.exchange(-1); fd >= 0) ::close(fd);
        slot.pid.store(0);
    }
}

struct KeeperId {
    pid_t pid;
    unsigned long long start;
};

// The live keepers, into `out` (room for kMaxKeepers); how many.
size_t keepers_now(KeeperId* out) noexcept {
    size_t n = 0;
    for (auto& slot : g_keepers) {
        const pid_t pid = slot.pid.load();
        if (pid > 0) out[n++] = {pid, slot.start.load()};
    }
    return n;
}

// What a keeper tells us, twice: once the program started (error, pid,
// start), once it ended (status, alone). Far below PIPE_BUF: written whole.
struct Report {
    int error;
    int status;
    pid_t pid;
    int alone;
    unsigned long long start;
};

bool write_report(int fd, const Report& r) noexcept {
    while (true) {
        const ssize_t n = ::write(fd, &r, sizeof r);
        if (n == static_cast<ssize_t>(sizeof r)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// 1: a report; 0: the keeper ended without one; -1: nothing yet (EAGAIN).
int read_report(int fd, Report& r) noexcept {
    while (true) {
        const ssize_t n = ::read(fd, &r, sizeof r);
        if (n == static_cast<ssize_t>(sizeof r)) return 1;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return -1;
        return 0;
    }
}

// Every descriptor but `keep` closed: the keeper must hold none of our
// pipes, files or terminal open after the program has them.
void close_all_but(int keep) noexcept {
    const unsigned k = static_cast<unsigned>(keep);
    bool closed = k == 0 || ::syscall(SYS_close_range, 0u, k - 1, 0u) == 0;
    closed = ::syscall(SYS_close_range, k + 1, ~0u, 0u) == 0 && closed;
    if (closed) return;
    // A kernel or sandbox without close_range: what /proc lists.
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        for (int fd = 0; fd < 65536; ++fd)
            if (fd != keep) ::close(fd);
        return;
    }
    alignas(8) char buf[4096];
    bool any = true;
    while (any) {
        any = false;
        ::lseek(dir, 0, SEEK_SET);
        while (true) {
            const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
            if (n <= 0) break;
            for (long off = 0; off < n;) {
                const auto* d = reinterpret_cast<const Dirent64*>(buf + off);
                off += d->d_reclen;
                pid_t fd = 0;
                if (d->d_name[0] == '0' && d->d_name[1] == '\0') fd = 0;
                else if (!parse_pid(d->d_name, fd)) continue;
                if (fd == keep || fd == dir) continue;
                ::close(fd);
                any = true;
            }
        }
    }
    ::close(dir);
}

void on_keeper_child(int) {}

// The keeper, in a fork of ours: async-signal-safe calls only. It starts the
// program, reports its start, then reaps the program and whatever is left
// to it (the reaper of the program's orphans, so all of them stay below it),
// reports the program's end and ends once nothing is left below it, or once
// we have ended. It takes no signal: every signal stays blocked (what it
// keeps is signalled by us, each on its own).
[[noreturn]] void keep(int report_fd, const SpawnArgs& a) noexcept {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::prctl(PR_SET_NAME, "velkor-keeper");
    // Never ignored: the program's status would be lost.
    struct sigaction sa {};
    sa.sa_handler = on_keeper_child;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &sa, nullptr);

    pid_t pid = 0;
    Report started{};
    started.error = ::posix_spawnp(&pid, a.program, a.actions, a.attr, a.argv, a.envp);
    if (started.error == 0) {
        started.pid = pid;
        Entry e{};
        if (read_stat(pid, e)) started.start = e.start;  // not reaped yet: it is the one
    }
    if (!write_report(report_fd, started) || started.error != 0) ::_exit(0);
    close_all_but(report_fd);

    sigset_t child_only;
    sigfillset(&child_only);
    sigdelset(&child_only, SIGCHLD);
    bool ended = false;
    bool reported = false;
    Report end{};
    while (true) {
        int status = 0;
        pid_t r = 0;
        while ((r = ::waitpid(-1, &status, WNOHANG)) > 0)
            if (r == pid) {
                ended = true;
                end.status = status;
            }
        const bool alone = r < 0 && errno == ECHILD;
        if (ended && !reported) {
            end.alone = alone ? 1 : 0;
            reported = write_report(report_fd, end);
            if (!reported) ::_exit(0);
        }
        if (ended && alone) ::_exit(0);
        // We ended (our end of the pipe closed): what is left goes to whoever
        // reaps above us.
        pollfd p{report_fd, 0, 0};
        ::ppoll(&p, 1, nullptr, &child_only);
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) ::_exit(0);
    }
}

// ---- walking down from the keepers ------------------------------------------

// Whether this kernel lists each thread's children (/proc/<pid>/task/<tid>/children).
bool children_listed() noexcept {
    static std::atomic<int> known{-1};
    int v = known.load();
    if (v < 0) {
        char path[64];
        proc_path(::getpid(), "/children", path, static_cast<pid_t>(::syscall(SYS_gettid)));
        v = ::access(path, F_OK) == 0 ? 1 : 0;
        known.store(v);
    }
    return v == 1;
}

// Calls `each(child)` for every child that the threads of `pid` list.
template <class Each>
void for_children(pid_t pid, Each each) noexcept {
    char path[64];
    proc_path(pid, "/task", path);
    const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    alignas(8) char names[2048];
    char buf[4096];
    while (true) {
        const long n = ::syscall(SYS_getdents64, dir, names, sizeof names);
        if (n <= 0) break;
        for (long off = 0; off < n;) {
            const auto* d = reinterpret_cast<const Dirent64*>(names + off);
            off += d->d_reclen;
            pid_t tid = 0;
            if (!parse_pid(d->d_name, tid)) continue;
            proc_path(pid, "/children", path, tid);
            const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            // Numbers separated by blanks, read in pieces.
            long child = 0;
            while (true) {
                const ssize_t got = ::read(fd, buf, sizeof buf);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                for (ssize_t i = 0; i < got; ++i) {
                    if (buf[i] >= '0' && buf[i] <= '9') {
                        child = child * 10 + (buf[i] - '0');
                    } else if (child > 0) {
                        each(static_cast<pid_t>(child));
                        child = 0;
                    }
                }
            }
            if (child > 0) each(static_cast<pid_t>(child));
            ::close(fd);
        }
    }
    ::close(dir);
}

// The pids seen in one walk: open addressing over a power-of-two table.
class PidSet {
public:
    PidSet(pid_t* slots, size_t size) noexcept : slots_(slots), mask_(size - 1) {
        for (size_t i = 0; i < size; ++i) slots_[i] = 0;
    }
    bool has(pid_t pid) const noexcept {
        for (size_t i = hash(pid);; i = (i + 1) & mask_) {
            if (slots_[i] == pid) return true;
            if (slots_[i] == 0) return false;
        }
    }
    void add(pid_t pid) noexcept {
        size_t i = hash(pid);
        while (slots_[i] != 0 && slots_[i] != pid) i = (i + 1) & mask_;
        slots_[i] = pid;
    }

private:
    size_t hash(pid_t pid) const noexcept { return (static_cast<size_t>(pid) * 2654435761u) & mask_; }
    pid_t* slots_;
    size_t mask_;
};

// Buffers of one walk: `cap` entries, and a set of twice that many slots (a
// power of two).
struct WalkBuffers {
    Entry* entries;
    size_t cap;
    pid_t* set;
    size_t set_size;
};

// Our processes, found from the keepers down, into `b.entries`; how many. `full` when there were more than `cap` (those beyond are missing).
// In a session of its own a process is a daemon left on purpose: neither it
// nor what is below it is taken. A process that moves while we walk (its
// parent ended, so its keeper adopted it) is found when the keeper's list is
// read again at the end.
size_t walk_ours(const WalkBuffers& b, bool& full) noexcept {
    full = false;
    // Processes taken and keepers (roots), and the walk's queue: taken
    // entries from `next` on are still to be looked into.
    PidSet seen(b.set, b.set_size);
    KeeperId keepers[64];
    size_t taken = 0;
    const pid_t self = ::getpid();
    const pid_t session = ::getsid(0);
    auto look_into = [&](pid_t parent) {
        for_children(parent, [&](pid_t child) {
            if (seen.has(child)) return;
            Entry e{};
            // Gone, or moved on: found under its new parent, if at all.
            if (!read_stat(child, e) || e.ppid != parent) return;
            seen.add(child);
            // An ended one is walked through (a main thread that ended
            // while others run shows so, and theirs are below it), never
            // signalled.
            if (e.state == 'X' || e.sid != session) return;
            if (taken == b.cap) {
                full = true;
                return;
            }
            b.entries[taken++] = e;
        });
    };
    auto walk_from = [&](size_t next) {
        for (; next < taken; ++next) look_into(b.entries[next].pid);
    };
    // Keepers in batches: at most as many as the table holds.
    static_assert(kMaxKeepers % 64 == 0);
    for (size_t base = 0; base < kMaxKeepers; base += 64) {
        size_t count = 0;
        for (size_t i = base; i < base + 64; ++i) {
            const pid_t pid = g_keepers[i].pid.load();
            if (pid > 0) keepers[count++] = {pid, g_keepers[i].start.load()};
        }
        for (size_t k = 0; k < count; ++k) {
            Entry e{};
            // Ours while it is our child and the one we started.
            if (!read_stat(keepers[k].pid, e) || e.start != keepers[k].start || e.ppid != self) continue;
            seen.add(keepers[k].pid);
            for (int pass = 0; pass < 8; ++pass) {
                const size_t before = taken;
                look_into(keepers[k].pid);
                walk_from(before);
                if (taken == before) break;
            }
        }
    }
    return taken;
}

// ---- who is ours ------------------------------------------------------------

class Tree {
public:
    // `chain` has room for `n` indices.
    Tree(Entry* e, unsigned char* cls, size_t* chain, size_t n, const KeeperId* keepers, size_t keeper_count) noexcept
        : e_(e), cls_(cls), chain_(chain), n_(n) {
        sort_by_pid(e_, n_);
        for (size_t i = 0; i < n_; ++i) cls_[i] = kUnknown;
        // A keeper is ours while it is our child and the one we started.
        for (size_t k = 0; k < keeper_count; ++k) {
            const long i = find(keepers[k].pid);
            if (i >= 0 && e_[i].start == keepers[k].start && e_[i].ppid == self_) cls_[i] = kKeeper;
        }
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
                for (size_t k = 0; k < depth; ++k) cls_[chain_[k]] = kOutside;
                return kOutside;
            }
            chain_[depth++] = j;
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
        if (parent != kKeeper && parent != kOurs) return parent;
        return x.sid == session_ ? kOurs : kSpared;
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
        classes.resize(entries.size());
        std::vector<size_t> chain(entries.size());
        std::vector<KeeperId> keepers(kMaxKeepers);
        const size_t count = keepers_now(keepers.data());
        Tree tree(entries.data(), classes.data(), chain.data(), entries.size(), keepers.data(), count);
        for (size_t i = 0; i < entries.size(); ++i) tree.class_of(i);
    }
};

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

int start_kept(const SpawnArgs& args, Kept& kept) noexcept {
    const long slot = take_slot();
    if (slot < 0) return EAGAIN;
    KeeperSlot& s = g_keepers[slot];
    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int err = errno;
        s.pid.store(0);
        return err;
    }
    // The keeper starts with every signal blocked, and keeps them so: none
    // of our handlers ever runs in it.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t keeper = ::fork();
    if (keeper == 0) {
        ::close(report[0]);
        keep(report[1], args);
    }
    const int fork_error = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(report[1]);
    if (keeper < 0) {
        ::close(report[0]);
        s.pid.store(0);
        return fork_error;
    }
    Entry self{};
    read_stat(keeper, self);  // our child, not reaped: it is the one
    s.start.store(self.start);
    s.report_fd.store(report[0]);
    s.pid.store(keeper);
    g_started.store(true);
    kept.keeper = keeper;
    kept.report_fd = report[0];

    Report started{};
    if (read_report(report[0], started) != 1) {
        // Killed before it could start the program.
        int status = 0;
        while (::waitpid(keeper, &status, 0) < 0 && errno == EINTR) {
        }
        forget_keeper(keeper);
        kept = Kept{};
        return ECHILD;
    }
    if (started.error != 0) {
        while (::waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
        }
        forget_keeper(keeper);
        kept = Kept{};
        return started.error;
    }
    kept.pid = started.pid;
    kept.start = started.start;
    // Until its keeper reaps it the pid is the program's; after, it may be
    // anyone's: the pidfd is had only once it is known to be the program.
    kept.pidfd = open_pidfd(kept.pid);
    Entry now{};
    if (!read_stat(kept.pid, now) || now.start != kept.start) {
        if (kept.pidfd >= 0) ::close(kept.pidfd);
        kept.pidfd = -1;
    }
    return 0;
}

bool read_end(Kept& kept, int& wstatus, bool& alone) noexcept {
    Report end{};
    const int got = read_report(kept.report_fd, end);
    if (got < 0) return false;
    if (got == 1) {
        wstatus = end.status;
        alone = end.alone != 0;
    } else {
        // The keeper was killed: its own status stands for the program's.
        while (::waitpid(kept.keeper, &wstatus, 0) < 0 && errno == EINTR) {
        }
        forget_keeper(kept.keeper);
        kept.keeper = 0;
        alone = false;
    }
    kept.pid = 0;
    if (kept.pidfd >= 0) ::close(kept.pidfd);
    kept.pidfd = -1;
    return true;
}

void signal_kept(const Kept& kept, int sig) noexcept {
    if (kept.pid <= 0) return;
    if (kept.pidfd >= 0 && ::syscall(SYS_pidfd_send_signal, kept.pidfd, sig, nullptr, 0) == 0) return;
    Entry e{};
    e.pid = kept.pid;
    e.start = kept.start;
    send(e, sig);
}

void finish_kept(Kept& kept, bool alone) noexcept {
    if (kept.pidfd >= 0) ::close(kept.pidfd);
    kept.pidfd = -1;
    if (kept.keeper > 0 && alone) {
        // It ends right after its last report.
        while (::waitpid(kept.keeper, nullptr, 0) < 0 && errno == EINTR) {
        }
        forget_keeper(kept.keeper);
    }
    kept = Kept{};
}

namespace {

// Our processes now, ended ones too: from the keepers down where the kernel
// lists children (a look bounded by what we started, whatever else runs
// below us), else from a scan of all of /proc.
std::vector<Entry> ours_now() {
    std::vector<Entry> ours;
    if (children_listed()) {
        for (size_t cap = 256;; cap *= 4) {
            ours.resize(cap);
            std::vector<pid_t> set(2 * cap);
            bool full = false;
            const size_t n = walk_ours({ours.data(), cap, set.data(), set.size()}, full);
            if (!full) {
                ours.resize(n);
                return ours;
            }
        }
    }
    const Snapshot s;
    ours.clear();
    for (size_t i = 0; i < s.entries.size(); ++i) {
        const Entry& m = s.entries[i];
        if (s.classes[i] == kOurs) ours.push_back(m);
    }
    return ours;
}

}  // namespace

bool signal_started(int sig, pid_t except) {
    if (!g_started.load()) return false;
    auto signal_all = [&] {
        bool any = false;
        for (const Entry& m : ours_now())
            if (m.pid != except && m.state != 'Z') any = send(m, sig) || any;
        return any;
    };
    // None: once more, so that one that moved while we looked (its parent
    // ended as we read) is not taken for gone.
    return signal_all() || (sig == 0 && signal_all());
}

void kill_started_now() noexcept {
    if (!g_started.load()) return;
    // One at a time: the buffers are shared.
    static std::atomic<bool> busy{false};
    if (busy.exchange(true)) return;
    constexpr size_t kCap = 16384;
    static Entry entries[kCap];
    if (children_listed()) {
        static pid_t set[2 * kCap];
        bool full = false;
        const size_t n = walk_ours({entries, kCap, set, 2 * kCap}, full);
        for (size_t i = 0; i < n; ++i)
            if (entries[i].state != 'Z') send(entries[i], SIGKILL);
    } else {
        static unsigned char classes[kCap];
        static size_t chain[kCap];
        static KeeperId keepers[kMaxKeepers];
        size_t filled = 0;
        scan(entries, kCap, filled);
        const size_t count = keepers_now(keepers);
        Tree tree(entries, classes, chain, filled, keepers, count);
        for (size_t i = 0; i < filled; ++i)
            if (tree.class_of(i) == kOurs && entries[i].state != 'Z' && entries[i].state != 'X')
                send(entries[i], SIGKILL);
    }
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
            if (::waitpid(info.si_pid, nullptr, WNOHANG) == info.si_pid) forget_keeper(info.si_pid);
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
    detail::reap_adopted();
}

}  // namespace brantel
