#include "brantel/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "brantel/console.hpp"
#include "brantel/signals.hpp"
#include "process_tree.hpp"

extern char** environ;

namespace brantel {

namespace {

// Time a child's tree gets to end after a cancel was passed on, before what
// is left of it is killed.
constexpr auto kTerminationGrace = std::chrono::seconds(3);
// After the kill, how long to wait for the tree to be gone: only a process
// stuck in the kernel outlasts it.
constexpr auto kKillWait = std::chrono::seconds(5);

// Waits until nothing we started is left, killing what is left from
// `kill_at` on (and giving up on what the kill cannot end).
void wait_until_gone(std::chrono::steady_clock::time_point kill_at) {
    while (true) {
        const auto looked = std::chrono::steady_clock::now();
        // Once the kill is due, each look is the kill; when it finds nothing
        // left to kill, a plain look still waits for a keeper that is ending.
        const int sig = looked >= kill_at ? SIGKILL : 0;
        if (!detail::signal_started(sig) && (sig == 0 || !detail::signal_started(0))) return;
        const auto now = std::chrono::steady_clock::now();
        if (now >= kill_at + kKillWait) return;
        // Never looking more than a third of the time, however long a look
        // at a crowded /proc takes; but the kill is not put off past its time.
        auto pause = std::max<std::chrono::steady_clock::duration>(std::chrono::milliseconds(50), 2 * (now - looked));
        if (now < kill_at) pause = std::min<std::chrono::steady_clock::duration>(pause, kill_at - now);
        std::this_thread::sleep_for(pause);
    }
}

// From before a child is started until it is held, nothing is reaped (the
// new one may end at once, before we know its pid); afterwards the reaper of
// adopted processes leaves it to us until we are done with it.
class HeldChild {
public:
    HeldChild() { detail::spawn_started(); }
    ~HeldChild() {
        detail::hold_child(0);
        if (starting_) detail::spawn_ended();
        detail::reap_adopted();
    }
    HeldChild(const HeldChild&) = delete;
    HeldChild& operator=(const HeldChild&) = delete;

    void started(pid_t pid) {
        if (pid > 0) detail::hold_child(pid);
        starting_ = false;
        detail::spawn_ended();
    }

private:
    bool starting_ = true;
};

struct Pipe {
    int fd[2] = {-1, -1};
    void open() {
        if (pipe2(fd, O_CLOEXEC) != 0) throw SpawnError(std::string("pipe: ") + std::strerror(errno));
    }
    void close_end(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
    ~Pipe() {
        close_end(0);
        close_end(1);
    }
};

// The modes of the terminal a child shares with us. A child whose tree a
// cancel had to end (a pager, a line editor killed after the grace time)
// cannot put them back as it found them; we do, while the terminal is still
// ours (our group in its foreground).
class TerminalModes {
public:
    explicit TerminalModes(const ProcessSpec& spec) {
        const bool shared[] = {spec.in == Stream::Inherit && spec.in_file.empty() && !spec.in_text,
                               spec.out == Stream::Inherit, spec.err == Stream::Inherit};
        // A copy: a cancel puts /dev/null in place of our standard input.
        for (int fd = 0; fd < 3 && fd_ < 0; ++fd)
            if (shared[fd] && ::isatty(fd) == 1 && ::tcgetattr(fd, &modes_) == 0)
                fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    }
    ~TerminalModes() {
        if (fd_ >= 0) ::close(fd_);
    }
    TerminalModes(const TerminalModes&) = delete;
    TerminalModes& operator=(const TerminalModes&) = delete;

    void restore() const {
        if (fd_ >= 0 && ::tcgetpgrp(fd_) == ::getpgrp()) ::tcsetattr(fd_, TCSANOW, &modes_);
    }

private:
    int fd_ = -1;
    termios modes_ {};
};

// While an interactive child runs, Ctrl+C and Ctrl+\ are its keys: the parent
// ignores them, so they cancel nothing, and the child starts with their
// default actions (unless the user had them ignored, as nohup does).
class InteractiveKeys {
public:
    explicit InteractiveKeys(bool on) : on_(on) {
        if (!on_) return;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &old_int_);
        sigaction(SIGQUIT, &ignore, &old_quit_);
    }
    ~InteractiveKeys() {
        if (!on_) return;
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGQUIT, &old_quit_, nullptr);
    }
    InteractiveKeys(const InteractiveKeys&) = delete;
    InteractiveKeys& operator=(const InteractiveKeys&) = delete;

    void add_child_defaults(sigset_t& defaults) const {
        if (!on_) return;
        if (!ignored(old_int_)) sigaddset(&defaults, SIGINT);
        if (!ignored(old_quit_)) sigaddset(&defaults, SIGQUIT);
    }

private:
    static bool ignored(const struct sigaction& sa) {
        return !(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_IGN;
    }
    bool on_;
    struct sigaction old_int_ {};
    struct sigaction old_quit_ {};
};

// Writes what the pipe takes now of `data` from `offset`, without dying of
// SIGPIPE when the child does not read its input. False once no more can be
// written (all of it, or the reader is gone).
bool feed(int fd, const std::string& data, size_t& offset) {
    sigset_t pipe_signal, old_mask;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
    bool more = true;
    while (offset < data.size()) {
        const ssize_t n = ::write(fd, data.data() + offset, data.size() - offset);
        if (n > 0) {
            offset += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            break;
        } else {
            if (errno == EPIPE) {
                const timespec no_wait{};
                sigtimedwait(&pipe_signal, nullptr, &no_wait);
            }
            more = false;
            break;
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return more && offset < data.size();
}

}  // namespace

ProcessResult run_process(const ProcessSpec& spec) {
    if (spec.argv.empty()) throw SpawnError("no program given");
    // From here a signal only ends the wait; the check points below throw.
    detail::CancellableWait waiting;
    throw_if_cancelled();
    const InteractiveKeys interactive_keys(spec.interactive);
    const TerminalModes terminal_modes(spec);

    Pipe in_pipe, out_pipe, err_pipe;
    if (spec.in_text) in_pipe.open();
    if (spec.out == Stream::Capture) out_pipe.open();
    if (spec.err == Stream::Capture) err_pipe.open();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    auto wire = [&](Stream s, int target, Pipe& p, bool input) {
        if (s == Stream::Capture) {
            posix_spawn_file_actions_adddup2(&actions, p.fd[1], target);
        } else if (s == Stream::Null) {
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", input ? O_RDONLY : O_WRONLY, 0);
        }
    };
    Pipe unused;
    if (spec.in_text)
        posix_spawn_file_actions_adddup2(&actions, in_pipe.fd[0], 0);
    else if (!spec.in_file.empty())
        posix_spawn_file_actions_addopen(&actions, 0, spec.in_file.c_str(), O_RDONLY, 0);
    else
        wire(spec.in, 0, unused, true);
    if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());
    wire(spec.out, 1, out_pipe, false);
    wire(spec.err, 2, err_pipe, false);

    // Caught signals fall back to their defaults in the child by themselves;
    // SIGINT or SIGHUP that the user had us ignore (nohup, a background job)
    // stay ignored. SIGPIPE starts at its default whatever we did with it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    interactive_keys.add_child_defaults(defaults);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    posix_spawnattr_setsigmask(&attr, &empty_mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.reserve(spec.argv.size() + 1);
    for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<char*> envp;
    if (spec.env) {
        for (const auto& e : *spec.env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }

    // posix_spawnp searches the parent's PATH; with an environment of its
    // own, the program is looked up in the child's.
    std::string program = spec.argv[0];
    if (spec.env && program.find('/') == std::string::npos) {
        for (const auto& e : *spec.env) {
            if (e.rfind("PATH=", 0) == 0) {
                const char* saved = std::getenv("PATH");
                std::string saved_path = saved ? saved : "";
                setenv("PATH", e.c_str() + 5, 1);
                auto found = find_executable(program);
                if (saved) setenv("PATH", saved_path.c_str(), 1); else unsetenv("PATH");
                if (found) program = *found;
                break;
            }
        }
    }

    // Started under a keeper of its own, which reports its end and keeps
    // below it all the program starts, for a cancel to end.
    detail::Kept kept;
    HeldChild held;
    const int rc = detail::start_kept({program.c_str(), &actions, &attr, argv.data(), spec.env ? envp.data() : environ},
                                      kept);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    held.started(kept.keeper);
    if (rc != 0) throw SpawnError(spec.argv[0] + ": " + std::strerror(rc));
    // However the wait ends, the keeper is let go of: at once when nothing
    // is left below it, else once that ends.
    bool alone = false;
    struct Finish {
        detail::Kept& kept;
        bool& alone;
        ~Finish() { detail::finish_kept(kept, alone); }
    } finish{kept, alone};

    in_pipe.close_end(0);
    out_pipe.close_end(1);
    err_pipe.close_end(1);

    size_t in_offset = 0;
    if (spec.in_text) {
        ::fcntl(in_pipe.fd[1], F_SETFL, ::fcntl(in_pipe.fd[1], F_GETFL) | O_NONBLOCK);
        if (!feed(in_pipe.fd[1], *spec.in_text, in_offset)) in_pipe.close_end(1);
    }

    ProcessResult result;
    int wstatus = 0;
    bool exited = false;

    // A cancel ends the child's whole tree: the signal goes to the child at
    // once, then to all the rest of what is below its keeper; what is left
    // after the grace time is killed, and the wait ends only once nothing of
    // it is left.
    int passed_on = 0;
    std::optional<std::chrono::steady_clock::time_point> kill_at;
    // The program itself at once, by what we know of it; then the rest.
    auto signal_tree = [&](int sig) {
        if (!exited) detail::signal_kept(kept, sig);
        detail::signal_started(sig, exited ? 0 : kept.pid);
    };
    auto pass_on = [&](int sig) {
        signal_tree(sig);
        passed_on = sig;
        if (!kill_at) kill_at = std::chrono::steady_clock::now() + kTerminationGrace;
    };
    // A signal that came between the check and the start missed this child.
    if (const int sig = cancel_signal()) pass_on(sig);

    char buf[65536];
    enum Slot { kOut, kErr, kIn, kWake, kChild };
    while (true) {
        const bool outputs_open = out_pipe.fd[0] >= 0 || err_pipe.fd[0] >= 0;
        if (exited && !outputs_open) break;
        // A cancelled run wants no more output; the rest of the tree is ended below.
        if (exited && passed_on != 0) break;

        std::vector<pollfd> fds;
        std::vector<Slot> slots;
        auto watch = [&](int fd, short events, Slot slot) {
            if (fd < 0) return;
            fds.push_back({fd, events, 0});
            slots.push_back(slot);
        };
        watch(out_pipe.fd[0], POLLIN, kOut);
        watch(err_pipe.fd[0], POLLIN, kErr);
        watch(in_pipe.fd[1], POLLOUT, kIn);
        watch(detail::wake_fd(), POLLIN, kWake);
        if (!exited) watch(kept.report_fd, POLLIN, kChild);
        // No time-out unless a kill is due.
        const int timeout = kill_at ? 50 : -1;

        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            throw SpawnError(std::string("poll: ") + std::strerror(errno));
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            switch (slots[i]) {
                case kOut:
                case kErr: {
                    const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                    if (n > 0) {
                        (slots[i] == kOut ? result.out : result.err).append(buf, static_cast<size_t>(n));
                    } else if (n == 0 || errno != EINTR) {
                        (slots[i] == kOut ? out_pipe : err_pipe).close_end(0);
                    }
                    break;
                }
                case kIn:
                    if (!feed(in_pipe.fd[1], *spec.in_text, in_offset)) in_pipe.close_end(1);
                    break;
                case kWake:
                    detail::drain_wake_fd();
                    break;
                case kChild:
                    exited = detail::read_end(kept, wstatus, alone);
                    break;
            }
        }

        int sig = cancel_signal();
        // A child that died of Ctrl+C or Ctrl+\ cancels the run too (below):
        // what it started goes with it.
        if (sig == 0 && exited && !spec.interactive && WIFSIGNALED(wstatus) &&
            (WTERMSIG(wstatus) == SIGINT || WTERMSIG(wstatus) == SIGQUIT))
            sig = WTERMSIG(wstatus);
        if (sig != 0 && sig != passed_on) pass_on(sig);
        if (kill_at && std::chrono::steady_clock::now() >= *kill_at) signal_tree(SIGKILL);
    }
    if (passed_on != 0) {
        wait_until_gone(*kill_at);
        terminal_modes.restore();
    }

    int child_signal = 0;
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        child_signal = WTERMSIG(wstatus);
        result.status = -child_signal;
    }
    throw_if_cancelled();
    if (!spec.interactive && (child_signal == SIGINT || child_signal == SIGQUIT)) throw Aborted();
    return result;
}

void end_child_processes(int sig) {
    // A second Ctrl+C, or a TERM after it, is recorded: the grace and the
    // kill still run, so nothing is left writing after we end.
    detail::CancellableWait waiting;
    if (!detail::signal_started(sig)) return;
    wait_until_gone(std::chrono::steady_clock::now() + kTerminationGrace);
}

std::optional<std::string> find_executable(std::string_view name) {
    if (name.empty()) return std::nullopt;
    auto usable = [](const std::string& p) {
        struct stat st {};
        return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string_view::npos) {
        std::string p(name);
        return usable(p) ? std::optional<std::string>(p) : std::nullopt;
    }
    const char* path_env = std::getenv("PATH");
    std::string path = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= path.size()) {
        size_t at = path.find(':', start);
        if (at == std::string::npos) at = path.size();
        std::string dir = path.substr(start, at - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + std::string(name);
        if (usable(candidate)) return candidate;
        start = at + 1;
    }
    return std::nullopt;
}

std::string describe_exit(const std::vector<std::string>& argv, int status) {
    std::string line;
    for (const auto& a : argv) {
        if (!line.empty()) line.push_back(' ');
        line += shell_quote(a);
    }
    if (status < 0) return "Command '" + line + "' died with signal " + std::to_string(-status) + ".";
    return "Command '" + line + "' returned non-zero exit status " + std::to_string(status) + ".";
}

std::string shell_quote(std::string_view arg) {
    if (arg.empty()) return "''";
    bool safe = true;
    for (char c : arg) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::strchr("_@%+=:,./-", c) != nullptr;
        if (!ok || c == '\0') {
            safe = false;
            break;
        }
    }
    if (safe) return std::string(arg);
    std::string out = "'";
    for (char c : arg) {
        if (c == '\'')
            out += "'\"'\"'";
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

}  // namespace brantel
