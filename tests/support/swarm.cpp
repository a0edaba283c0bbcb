// swarm FOLDER COUNT [stay|again]: starts COUNT processes at once (a shell
// loop forks thousands far more slowly), writes their pids, one a line, to
// FOLDER/swarm.pids once all run, then ends, so that they are adopted by
// whoever reaps below it; with "stay" it waits for them instead. Each
// catches every signal that can be caught and appends "swarm SIGNAME" to
// FOLDER/signals, and ends by itself after two minutes, should a test fail
// to end it. With "again" it waits for them too, and each of them execs
// itself anew every 20 ms (a signal that comes while its handlers are not
// yet back in place kills it: so none must come).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int g_log = -1;
std::string g_lines[NSIG];  // made before the handler is installed

void on_signal(int sig) {
    const std::string& line = g_lines[sig];
    [[maybe_unused]] const ssize_t n = ::write(g_log, line.data(), line.size());
}

void record_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigfillset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig = 1; sig < SIGRTMIN; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP || sig == SIGCHLD) continue;
        const char* abbrev = sigabbrev_np(sig);
        g_lines[sig] = std::string("swarm SIG") + (abbrev ? abbrev : std::to_string(sig)) + "\n";
        ::sigaction(sig, &sa, nullptr);
    }
}

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One turn of a process that execs itself again and again, until `until` (ms).
[[noreturn]] void again(const char* self, const std::string& folder, long long until) {
    g_log = ::open((folder + "/signals").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    record_signals();
    const timespec pause{0, 20000000};
    while (::nanosleep(&pause, nullptr) != 0 && errno == EINTR) {
    }
    if (now_ms() >= until) std::_Exit(0);
    const std::string deadline = std::to_string(until);
    ::execl("/proc/self/exe", self, "--again", folder.c_str(), deadline.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--again") == 0) again(argv[0], argv[2], std::atoll(argv[3]));
    if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "stay") != 0 && std::strcmp(argv[3], "again") != 0)) {
        std::fprintf(stderr, "usage: swarm FOLDER COUNT [stay|again]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int count = std::atoi(argv[2]);
    const bool stay = argc == 4;
    const bool reexec = stay && std::strcmp(argv[3], "again") == 0;
    g_log = ::open((folder + "/signals").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (g_log < 0) return 1;
    record_signals();

    // Those that exec themselves start once all are there: forking among
    // them on a busy core would take long.
    int start[2] = {-1, -1};
    if (reexec && ::pipe(start) != 0) return 1;
    std::string pids;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid < 0) return 1;
        if (pid == 0 && reexec) {
            ::close(start[1]);
            char byte = 0;
            while (::read(start[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::close(start[0]);
            again(argv[0], folder, now_ms() + 2 * 60 * 1000);
        }
        if (pid == 0) {
            // A signal cuts a sleep short: sleep on for what is left.
            const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            while (true) {
                const auto left = std::chrono::duration_cast<std::chrono::seconds>(end - std::chrono::steady_clock::now());
                if (left.count() <= 0) std::_Exit(0);
                ::sleep(static_cast<unsigned>(left.count()));
            }
        }
        pids += std::to_string(pid) + "\n";
    }
    const std::string path = folder + "/swarm.pids";
    const std::string part = path + ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, pids.data(), pids.size());
    ::close(fd);
    ::rename(part.c_str(), path.c_str());
    if (reexec) ::close(start[1]);
    if (stay)
        while (::wait(nullptr) > 0 || errno == EINTR) {
        }
    return 0;
}
