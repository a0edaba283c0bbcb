#include "brantel/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace brantel {

namespace {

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

// Ignores SIGINT/SIGQUIT in the parent while a child runs, restoring them after.
class IgnoreInterrupts {
public:
    IgnoreInterrupts() {
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        sigaction(SIGINT, &ign, &old_int_);
        sigaction(SIGQUIT, &ign, &old_quit_);
    }
    ~IgnoreInterrupts() {
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGQUIT, &old_quit_, nullptr);
    }

private:
    struct sigaction old_int_ {};
    struct sigaction old_quit_ {};
};

}  // namespace

ProcessResult run_process(const ProcessSpec& spec) {
    if (spec.argv.empty()) throw SpawnError("no program given");

    Pipe out_pipe, err_pipe;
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
    if (!spec.in_file.empty())
        posix_spawn_file_actions_addopen(&actions, 0, spec.in_file.c_str(), O_RDONLY, 0);
    else
        wire(spec.in, 0, unused, true);
    if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());
    wire(spec.out, 1, out_pipe, false);
    wire(spec.err, 2, err_pipe, false);

    // The child starts with default signal dispositions, whatever we ignore.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGPIPE);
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

    IgnoreInterrupts guard;
    pid_t pid = 0;
    int rc = 0;
    if (spec.env) {
        // posix_spawnp searches the parent's PATH; look the program up in the child's.
        std::string program = spec.argv[0];
        if (program.find('/') == std::string::npos) {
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
        rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    } else {
        rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw SpawnError(spec.argv[0] + ": " + std::strerror(rc));

    out_pipe.close_end(1);
    err_pipe.close_end(1);

    ProcessResult result;
    std::vector<pollfd> fds;
    std::vector<std::string*> sinks;
    if (spec.out == Stream::Capture) {
        fds.push_back({out_pipe.fd[0], POLLIN, 0});
        sinks.push_back(&result.out);
    }
    if (spec.err == Stream::Capture) {
        fds.push_back({err_pipe.fd[0], POLLIN, 0});
        sinks.push_back(&result.err);
    }
    char buf[65536];
    size_t open_count = fds.size();
    while (open_count > 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;  // the Pipe closes it
                --open_count;
            }
        }
    }

    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) throw SpawnError(std::string("waitpid: ") + std::strerror(errno));
    }
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.status = -WTERMSIG(wstatus);
    }
    return result;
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
