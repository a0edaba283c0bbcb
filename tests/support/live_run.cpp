/*
 * Starts a program as a terminal would start a job and lets a test watch it and stop it. The
 * constructor opens a pipe for standard input, sends standard output and error to files under the
 * sandbox root, and spawns the program in a process group of its own. Every call to out() or err()
 * reads those files whole again, so the polling helpers always see the latest output. finish()
 * reaps the program, and the destructor kills the group only if finish() never ran. NewFileWatch
 * and the /proc readers let a test catch the moment a file appears and check which processes
 * remain.
 */
#include "tests/support/live_run.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace velkor::testing {

namespace {

// A missing or unreadable file gives "", so out() before the program has written anything is empty
// rather than an error.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

LiveRun::LiveRun(const Sandbox& sandbox, const std::vector<std::string>& argv) {
    // Ctrl+\ must leave no core file in the project (inherited by the run).
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // Shared by every LiveRun in the test process, so successive runs write to live-1.out,
    // live-2.out and so on and never overwrite each other's files.
    static int counter = 0;
    const std::string stem = sandbox.root() + "/live-" + std::to_string(++counter);
    out_path_ = stem + ".out";
    err_path_ = stem + ".err";

    int in_pipe[2];
    // O_CLOEXEC keeps the test's write end out of the child. Otherwise the child would hold that
    // end itself and never see end of input after close_input(). The dup2 copy onto 0 does not
    // inherit the flag.
    if (pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    stdin_fd_ = in_pipe[1];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, sandbox.project().c_str());

    // A job of its own with the signal dispositions a terminal gives it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A process group of 0 makes the group id equal the child's pid, so kill(-pid_) reaches the
    // program and everything it starts.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Signals the test process ignores would otherwise stay ignored in the child.
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    // An empty mask, so no signal blocked in the calling thread arrives blocked in the program.
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::vector<std::string> env = sandbox.environment();
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // posix_spawn does not search PATH, so argv[0] must be a path to the program.
    const int rc = posix_spawn(&pid_, argv.at(0).c_str(), &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in_pipe[0]);
    if (rc != 0) throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(rc));
}

LiveRun::~LiveRun() {
    // ended_ is set once finish() has reaped the program, so a pid that may already be reused is
    // never signalled.
    if (!ended_ && pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
}

void LiveRun::type(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // write may accept only part of the text, so the loop resumes from `done` until all of it
        // is sent.
        const ssize_t n = ::write(stdin_fd_, text.data() + done, text.size() - done);
        if (n <= 0) throw std::runtime_error("cannot write to the program's input");
        done += static_cast<size_t>(n);
    }
}

void LiveRun::close_input() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
}

std::string LiveRun::out() const { return slurp(out_path_); }
std::string LiveRun::err() const { return slurp(err_path_); }

bool LiveRun::wait_until(const std::function<bool()>& ready, double seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before the deadline, so a condition that already holds returns true
    // even with seconds = 0.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool LiveRun::wait_for_output(const std::string& text, double seconds) const {
    return wait_until([&] { return (out() + err()).find(text) != std::string::npos; }, seconds);
}

void LiveRun::signal_group(int sig) const { ::kill(-pid_, sig); }
void LiveRun::signal_program(int sig) const { ::kill(pid_, sig); }

RunResult LiveRun::finish(double seconds) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the program runs and returns pid_ once it has been
    // reaped, filling `status`.
    const bool done = wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds);
    if (!done) {
        ::kill(-pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    ended_ = true;
    RunResult r;
    r.out = out();
    r.err = err();
    if (!done) {
        r.status = -1;
    } else if (WIFSIGNALED(status)) {
        // Matches the shell's convention: death by SIGINT (2) gives 130.
        r.status = 128 + WTERMSIG(status);
    } else {
        r.status = WEXITSTATUS(status);
    }
    return r;
}

RunResult LiveRun::end_with(int sig, bool whole_group, double seconds) {
    if (whole_group) {
        signal_group(sig);
    } else {
        signal_program(sig);
    }
    return finish(seconds);
}

NewFileWatch::NewFileWatch(const std::string& folder) {
    // Non-blocking, so the read after poll cannot hang. Only events from now on are seen, because
    // files that already exist are never listed.
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
        throw std::runtime_error("cannot watch " + folder);
}

NewFileWatch::~NewFileWatch() {
    if (fd_ >= 0) ::close(fd_);
}

bool NewFileWatch::wait(const std::string& name_part, double seconds) {
    return wait_for([&](const std::string& name) { return name.find(name_part) != std::string::npos; }, seconds);
}

bool NewFileWatch::wait_name(const std::string& name, double seconds) {
    return wait_for([&](const std::string& seen) { return seen == name; }, seconds);
}

bool NewFileWatch::wait_for(const std::function<bool(const std::string&)>& fits, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    alignas(inotify_event) char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        // The 100 ms poll timeout lets the loop recheck the deadline even when no events come.
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        // Each event is a header followed by `len` bytes of NUL-padded name. Events without a name
        // are skipped.
        for (ssize_t at = 0; n > 0 && at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
            if (event->len > 0 && fits(event->name)) return true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return false;
}

std::optional<ProcStat> proc_stat(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The command name may hold anything: the fields follow the last ")".
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    ProcStat st;
    unsigned long long user = 0, system = 0;
    // State, parent, then (after nine fields) the user and system CPU times.
    if (std::sscanf(line.c_str() + close + 1, " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &st.state,
                    &st.ppid, &user, &system) != 4)
        return std::nullopt;
    // Ticks are divided by the clock rate: 250 ticks at 100 per second gives 2.5 s.
    st.cpu_seconds = static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    return st;
}

bool process_alive(int pid) {
    // Signal 0 only tests for the process. EPERM means it exists, so that case goes on to the
    // state check.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    // A zombie has ended; only its parent (or an init that reaps late) keeps
    // its entry. Its status, not its stat: reading that waits while the
    // process is in the middle of an exec, for seconds on a busy core.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "State:") {
            char state = 0;
            return in >> state && state != 'Z' && state != 'X';
        }
        in.ignore(1 << 20, '\n');
    }
    // No State: line (for example, the process vanished before the file was read) counts as not
    // alive.
    return false;
}

int zombies_below(int root) {
    std::map<int, ProcStat> all;
    // A snapshot of /proc: processes that end during the scan are missing from it.
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Only all-digit entries name processes.
        if (pid <= 0 || *end != '\0') continue;
        if (const auto st = proc_stat(static_cast<int>(pid))) all[static_cast<int>(pid)] = *st;
    }
    ::closedir(proc);
    auto below = [&](int pid) {
        // Walks up the parent links. It stops at pid 1, at an unknown parent, or after 64 steps,
        // so a cycle from pids reused during the scan cannot loop forever.
        for (int depth = 0; pid > 1 && depth < 64; ++depth) {
            if (pid == root) return true;
            const auto it = all.find(pid);
            if (it == all.end()) return false;
            pid = it->second.ppid;
        }
        return false;
    };
    int count = 0;
    for (const auto& [pid, st] : all)
        if (st.state == 'Z' && below(st.ppid)) ++count;
    return count;
}

}  // namespace velkor::testing
