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
#include <unordered_set>
#include <vector>

#include "brantel/process.hpp"

extern char** environ;

namespace brantel {

namespace detail {

namespace {

struct Entry {
    pid_t pid;
    pid_t ppid;
    pid_t sid;
    char state;
};

// ---- reading /proc without allocating --------------------------------------
// Never a process's stat: reading it waits while the process is in the
// middle of an exec, for seconds on a busy core.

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

bool starts_with(const char* line, size_t len, const char* key, size_t& at) noexcept {
    size_t i = 0;
    for (; key[i]; ++i)
        if (i >= len || line[i] != key[i]) return false;
    at = i;
    return true;
}

pid_t number_at(const char* line, size_t len, size_t at) noexcept {
    while (at < len && (line[at] == ' ' || line[at] == '\t')) ++at;
    long v = 0;
    for (; at < len && line[at] >= '0' && line[at] <= '9'; ++at) v = v * 10 + (line[at] - '0');
    return static_cast<pid_t>(v);
}

// State, parent and session (in our namespace: the first of NSsid) from the
// process's status. False when it is gone or not all of them are there.
bool read_status(pid_t pid, Entry& e) noexcept {
    e = Entry{pid, 0, 0, 0};
    char path[64];
    proc_path(pid, "/status", path);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[2048];
    char line[64];
    size_t len = 0;
    bool too_long = false;  // a line we need is never this long: skipped
    int found = 0;
    auto take = [&] {
        size_t at = 0;
        if (starts_with(line, len, "State:", at)) {
            while (at < len && (line[at] == ' ' || line[at] == '\t')) ++at;
            if (at < len) {
                e.state = line[at];
                found |= 1;
            }
        } else if (starts_with(line, len, "PPid:", at)) {
            e.ppid = number_at(line, len, at);
            found |= 2;
        } else if (starts_with(line, len, "NSsid:", at)) {
            e.sid = number_at(line, len, at);
            found |= 4;
        }
    };
    while (found != 7) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n && found != 7; ++i) {
            if (buf[i] == '\n') {
                if (!too_long) take();
                len = 0;
                too_long = false;
            } else if (len < sizeof line) {
                line[len++] = buf[i];
            } else {
                too_long = true;
            }
        }
    }
    ::close(fd);
    return found == 7;
}

struct Dirent64 {
    unsigned long long d_ino;
    long long d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// Calls `each(n)` for each entry of the open folder `dir` named by a number
// (a pid, a thread, a descriptor), from where its reading stands.
template <class Each>
void for_numbered(int dir, Each each) noexcept {
    alignas(8) char names[2048];
    while (true) {
        const long n = ::syscall(SYS_getdents64, dir, names, sizeof names);
        if (n <= 0) break;
        for (long off = 0; off < n;) {
            const auto* d = reinterpret_cast<const Dirent64*>(names + off);
            off += d->d_reclen;
            long v = d->d_name[0] == '\0' ? -1 : 0;
            for (const char* c = d->d_name; *c && v >= 0; ++c)
                v = (*c >= '0' && *c <= '9' && v < (1L << 30)) ? v * 10 + (*c - '0') : -1;
            if (v >= 0) each(static_cast<pid_t>(v));
        }
    }
}

// Every process /proc lists, into `out` (at most `cap`); how many there were.
size_t scan(Entry* out, size_t cap, size_t& filled) noexcept {
    filled = 0;
    size_t seen = 0;
    const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    for_numbered(dir, [&](pid_t pid) {
        if (pid <= 0) return;
        ++seen;
        if (filled < cap && read_status(pid, out[filled])) ++filled;
    });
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
// A slot's pid: 0 free, -1 taken while its keeper is being made. A keeper
// is ours while it is our child: its pid is its own until we reap it.
struct KeeperSlot {
    std::atomic<pid_t> pid{0};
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

bool is_keeper(pid_t pid) noexcept {
    if (pid <= 0) return false;
    for (const auto& slot : g_keepers)
        if (slot.pid.load() == pid) return true;
    return false;
}

// What a keeper tells us, twice: once the program started (error, pid), once
// it ended (status, alone). Far below PIPE_BUF: written whole.
struct Report {
    int error;
    int status;
    pid_t pid;
    int alone;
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
    for (bool any = true; any;) {
        any = false;
        ::lseek(dir, 0, SEEK_SET);
        for_numbered(dir, [&](pid_t fd) {
            if (fd == keep || fd == dir) return;
            ::close(fd);
            any = true;
        });
    }
    ::close(dir);
}

void on_keeper_child(int) {}

constexpr const char* kKeeperName = "velkor-keeper";

// Never ignored: a status would be lost.
void catch_children() noexcept {
    struct sigaction sa {};
    sa.sa_handler = on_keeper_child;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &sa, nullptr);
}

// Once the program has ended and been reported, and something it started
// still runs: the keeper becomes a fresh image of our program, so as to hold
// none of the memory it shares with us from the fork (we may free much of
// it, and what is left may run long). It stays the reaper of what it keeps.
// Returns only when that cannot be done: it keeps on as it is then.
void shed_our_memory(int report_fd) noexcept {
    char fd_text[16];
    size_t n = 0;
    for (unsigned v = static_cast<unsigned>(report_fd); n == 0 || v != 0; v /= 10) fd_text[n++] = static_cast<char>('0' + v % 10);
    for (size_t i = 0; i < n / 2; ++i) {
        const char t = fd_text[i];
        fd_text[i] = fd_text[n - 1 - i];
        fd_text[n - 1 - i] = t;
    }
    fd_text[n] = '\0';
    char keep_flag[] = "--keep";
    char name[sizeof "velkor-keeper"];
    for (size_t i = 0; i < sizeof name; ++i) name[i] = kKeeperName[i];
    char* const argv[] = {name, keep_flag, fd_text, nullptr};
    if (::fcntl(report_fd, F_SETFD, 0) != 0) return;
    ::execve("/proc/self/exe", argv, environ);
    ::fcntl(report_fd, F_SETFD, FD_CLOEXEC);
}

// Reaps all below it until nothing is left, or we have ended (our end of the
// pipe closed: what is left goes to whoever reaps above it). `program` is
// reported when it ends (0: reported already).
[[noreturn]] void keep_reaping(int report_fd, pid_t program, bool may_shed) noexcept {
    sigset_t child_only;
    sigfillset(&child_only);
    sigdelset(&child_only, SIGCHLD);
    bool ended = program == 0;
    bool reported = program == 0;
    Report end{};
    while (true) {
        int status = 0;
        pid_t r = 0;
        while ((r = ::waitpid(-1, &status, WNOHANG)) > 0)
            if (r == program) {
                ended = true;
                end.status = status;
            }
        const bool alone = r < 0 && errno == ECHILD;
        if (ended && !reported) {
            end.alone = alone ? 1 : 0;
            reported = write_report(report_fd, end);
            if (!reported) ::_exit(0);
            if (!alone && may_shed) shed_our_memory(report_fd);
        }
        if (ended && alone) ::_exit(0);
        pollfd p{report_fd, 0, 0};
        ::ppoll(&p, 1, nullptr, &child_only);
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) ::_exit(0);
    }
}

// The keeper, in a fork of ours: async-signal-safe calls only. It starts the
// program, reports its start, then reaps the program and whatever is left
// to it (the reaper of the program's orphans, so all of them stay below it),
// reports the program's end and ends once nothing is left below it, or once
// we have ended. It takes no signal: every signal stays blocked (what it
// keeps is signalled by us, each on its own).
[[noreturn]] void keep(int report_fd, const SpawnArgs& a) noexcept {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::prctl(PR_SET_NAME, kKeeperName);
    catch_children();
    pid_t pid = 0;
    Report started{};
    started.error = ::posix_spawnp(&pid, a.program, a.actions, a.attr, a.argv, a.envp);
    if (started.error == 0) started.pid = pid;
    if (!write_report(report_fd, started) || started.error != 0) ::_exit(0);
    close_all_but(report_fd);
    keep_reaping(report_fd, pid, true);
}

// A keeper that has shed our memory (see shed_our_memory) goes on here,
// before anything else of the program starts. glibc hands the arguments to
// what runs at load.
__attribute__((constructor(101))) void go_on_keeping(int argc, char** argv, char**) {
    if (argc != 3 || argv[0] == nullptr || __builtin_strcmp(argv[0], kKeeperName) != 0 ||
        __builtin_strcmp(argv[1], "--keep") != 0)
        return;
    pid_t fd = 0;
    for (const char* c = argv[2]; *c; ++c) {
        if (*c < '0' || *c > '9') return;
        fd = fd * 10 + (*c - '0');
    }
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return;
    ::prctl(PR_SET_NAME, kKeeperName);
    catch_children();
    keep_reaping(fd, 0, false);
}

// ---- finding what is ours ---------------------------------------------------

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
    for_numbered(dir, [&](pid_t tid) {
        if (tid <= 0) return;
        proc_path(pid, "/children", path, tid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        // Numbers separated by blanks, read in pieces.
        char buf[4096];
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
    });
    ::close(dir);
}

// What a walk has seen and still has to look into, in memory given to it
// (a signal handler's, allocating nothing)...
class FixedStore {
public:
    // `set` has room for twice `cap`, a power of two.
    FixedStore(pid_t* queue, size_t cap, pid_t* set, size_t set_size) noexcept
        : queue_(queue), cap_(cap), set_(set), mask_(set_size - 1) {
        for (size_t i = 0; i < set_size; ++i) set_[i] = 0;
    }
    bool has(pid_t pid) const noexcept {
        for (size_t i = slot(pid);; i = (i + 1) & mask_) {
            if (set_[i] == pid) return true;
            if (set_[i] == 0) return false;
        }
    }
    // False when full: what is beyond is missed.
    bool add(pid_t pid) noexcept {
        if (seen_ == cap_) return false;
        size_t i = slot(pid);
        while (set_[i] != 0) i = (i + 1) & mask_;
        set_[i] = pid;
        ++seen_;
        return true;
    }
    void push(pid_t pid) noexcept { queue_[queued_++] = pid; }  // only what was added
    size_t size() const noexcept { return queued_; }
    pid_t at(size_t i) const noexcept { return queue_[i]; }

private:
    size_t slot(pid_t pid) const noexcept { return (static_cast<size_t>(pid) * 2654435761u) & mask_; }
    pid_t* queue_;
    size_t cap_;
    pid_t* set_;
    size_t mask_;
    size_t seen_ = 0;
    size_t queued_ = 0;
};

// ...or in memory of its own, as large as it takes.
class GrowingStore {
public:
    bool has(pid_t pid) const { return set_.count(pid) != 0; }
    bool add(pid_t pid) { return set_.insert(pid).second; }
    void push(pid_t pid) { queue_.push_back(pid); }
    size_t size() const { return queue_.size(); }
    pid_t at(size_t i) const { return queue_[i]; }

private:
    std::unordered_set<pid_t> set_;
    std::vector<pid_t> queue_;
};

// Calls `visit(entry, pidfd)` once for each of our processes, ended ones
// too, walking down from each keeper: `pidfd` (-1 where none can be had)
// holds the process from before it was checked to be the child it was
// listed as, until `visit` returns. A process in a session of its own is a
// daemon left on purpose: neither it nor what is below it is visited. One
// that moves while we walk (its parent ended, so its keeper adopted it) is
// found when the keeper's list is read again at the end. The look is bounded
// by what we started, whatever else runs below us.
template <class Store, class Visit>
void walk_ours(Store& store, Visit visit) noexcept {
    const pid_t self = ::getpid();
    const pid_t session = ::getsid(0);
    auto look_into = [&](pid_t parent) {
        for_children(parent, [&](pid_t child) {
            if (store.has(child)) return;
            const int fd = open_pidfd(child);
            Entry e{};
            // Gone, or moved on: found under its new parent, if at all.
            const bool listed = read_status(child, e) && e.ppid == parent;
            if (listed && store.add(child) && e.sid == session) {
                visit(e, fd);
                store.push(child);
            }
            if (fd >= 0) ::close(fd);
        });
    };
    for (const auto& slot : g_keepers) {
        const pid_t keeper = slot.pid.load();
        Entry k{};
        if (keeper <= 0 || !read_status(keeper, k) || k.ppid != self || !store.add(keeper)) continue;
        for (int pass = 0; pass < 8; ++pass) {
            const size_t before = store.size();
            look_into(keeper);
            for (size_t i = before; i < store.size(); ++i) look_into(store.at(i));
            if (store.size() == before) break;
        }
    }
}

// Where the kernel lists no children: every process of /proc, each classed
// by its parents up to a keeper of ours, or not.
enum Class : unsigned char {
    kUnknown = 0,
    kOutside,  // below no keeper of ours (we ourselves, the shell's jobs among them)
    kSpared,   // below a keeper, but in a session of its own: a daemon left on purpose
    kKeeper,   // a keeper of ours: never signalled, it ends with what it keeps
    kOurs,
};

class Tree {
public:
    // `chain` has room for `n` indices.
    Tree(Entry* e, unsigned char* cls, size_t* chain, size_t n) noexcept : e_(e), cls_(cls), chain_(chain), n_(n) {
        sort_by_pid(e_, n_);
        for (size_t i = 0; i < n_; ++i) cls_[i] = e_[i].ppid == self_ && is_keeper(e_[i].pid) ? kKeeper : kUnknown;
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

// Visits each process classed ours, held by a pidfd from before it is
// checked again: still where it was, or adopted by its keeper since.
template <class Visit>
void visit_classed(const Entry* entries, const unsigned char* classes, size_t n, Visit visit) noexcept {
    for (size_t i = 0; i < n; ++i) {
        if (classes[i] != kOurs) continue;
        const int fd = open_pidfd(entries[i].pid);
        Entry now{};
        if (read_status(entries[i].pid, now) && (now.ppid == entries[i].ppid || is_keeper(now.ppid))) visit(now, fd);
        if (fd >= 0) ::close(fd);
    }
}

// Classes what a scan found (`classes` and `chain` have room for `n`) and
// visits what is ours.
template <class Visit>
void visit_scanned(Entry* entries, unsigned char* classes, size_t* chain, size_t n, Visit visit) noexcept {
    Tree tree(entries, classes, chain, n);
    for (size_t i = 0; i < n; ++i) tree.class_of(i);
    visit_classed(entries, classes, n, visit);
}

// Through the pidfd where there is one; else by pid, which was checked a
// moment ago.
bool send(const Entry& e, int pidfd, int sig) noexcept {
    if (e.state == 'Z' || e.state == 'X') return false;
    if (pidfd >= 0) {
        if (::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0) return true;
        if (errno == ESRCH) return false;
    }
    return ::kill(e.pid, sig) == 0;
}

// Visits each of our processes, by the walk where the kernel allows it.
template <class Visit>
void visit_ours(Visit visit) {
    if (children_listed()) {
        GrowingStore store;
        walk_ours(store, visit);
        return;
    }
    std::vector<Entry> entries(1024);
    while (true) {
        size_t filled = 0;
        const size_t seen = scan(entries.data(), entries.size(), filled);
        if (seen <= entries.size()) {
            entries.resize(filled);
            break;
        }
        entries.resize(seen + seen / 2 + 64);
    }
    std::vector<unsigned char> classes(entries.size());
    std::vector<size_t> chain(entries.size());
    visit_scanned(entries.data(), classes.data(), chain.data(), entries.size(), visit);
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
    s.report_fd.store(report[0]);
    s.pid.store(keeper);
    g_started.store(true);
    kept.keeper = keeper;
    kept.report_fd = report[0];

    Report started{};
    const int got = read_report(report[0], started);
    if (got != 1 || started.error != 0) {
        // It ends at once (or was killed before it could start the program).
        while (::waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
        }
        forget_keeper(keeper);
        kept = Kept{};
        return got != 1 ? ECHILD : started.error;
    }
    kept.pid = started.pid;
    // Until its keeper reaps it the pid is the program's; after, it may be
    // anyone's: the pidfd is kept only once it is known to be the keeper's.
    kept.pidfd = open_pidfd(kept.pid);
    Entry now{};
    if (kept.pidfd >= 0 && (!read_status(kept.pid, now) || now.ppid != keeper)) {
        ::close(kept.pidfd);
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
    if (kept.pidfd >= 0) {
        ::syscall(SYS_pidfd_send_signal, kept.pidfd, sig, nullptr, 0);
        return;
    }
    Entry now{};
    if (read_status(kept.pid, now) && now.ppid == kept.keeper) send(now, -1, sig);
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

// Whether a keeper of ours that still runs (our child, not ended) is one
// for which `fits(pid)` holds.
template <class Fits>
bool a_running_keeper(Fits fits) noexcept {
    const pid_t self = ::getpid();
    for (const auto& slot : g_keepers) {
        Entry k{};
        const pid_t pid = slot.pid.load();
        if (pid > 0 && read_status(pid, k) && k.ppid == self && k.state != 'Z' && k.state != 'X' && fits(pid))
            return true;
    }
    return false;
}

// Whether `parent` has a child that has not ended.
bool has_live_child(pid_t parent) noexcept {
    bool live = false;
    auto check = [&](pid_t child) {
        Entry e{};
        if (!live && child > 0 && read_status(child, e) && e.ppid == parent && e.state != 'Z' && e.state != 'X')
            live = true;
    };
    if (children_listed()) {
        for_children(parent, check);
        return live;
    }
    const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return true;
    for_numbered(dir, check);
    ::close(dir);
    return live;
}

// A keeper that runs on with nothing alive below it ends on its own in a
// moment: it is waited for, so that nothing we started outlives our end.
// One that a daemon keeps (a session of its own) is not.
bool keeper_ending() noexcept {
    return a_running_keeper([](pid_t keeper) { return !has_live_child(keeper); });
}

}  // namespace

bool signal_started(int sig, pid_t except) {
    // When no keeper runs, nothing of ours is left (all of it was below
    // them), and no look is needed.
    if (!g_started.load() || !a_running_keeper([](pid_t) { return true; })) return false;
    auto signal_all = [&] {
        bool any = false;
        visit_ours([&](const Entry& e, int pidfd) {
            if (e.pid != except) any = send(e, pidfd, sig) || any;
        });
        return any;
    };
    if (signal_all()) return true;
    // None: once more, so that one that moved while we looked (its parent
    // ended as we read) is not taken for gone.
    return sig == 0 && (signal_all() || keeper_ending());
}

void kill_started_now() noexcept {
    if (!g_started.load()) return;
    // One at a time: the buffers are shared.
    static std::atomic<bool> busy{false};
    if (busy.exchange(true)) return;
    constexpr size_t kCap = 16384;
    auto kill = [](const Entry& e, int pidfd) { send(e, pidfd, SIGKILL); };
    if (children_listed()) {
        static pid_t queue[kCap];
        static pid_t set[2 * kCap];
        FixedStore store(queue, kCap, set, 2 * kCap);
        walk_ours(store, kill);
    } else {
        static Entry entries[kCap];
        static unsigned char classes[kCap];
        static size_t chain[kCap];
        size_t filled = 0;
        scan(entries, kCap, filled);
        visit_scanned(entries, classes, chain, filled, kill);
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
