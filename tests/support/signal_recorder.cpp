// signal_recorder FOLDER NAME: a process that was there before the program
// under test and must be left alone by it. It catches every signal that can
// be caught (so none ends or stops it) and appends "NAME SIGNAME" for each
// to FOLDER/signals. It starts a second recorder of its own, NAME-child, so
// what it started is watched too. Each writes its pid to FOLDER/NAME.pid once
// its handlers are in place, and ends by itself after two minutes, should a
// test fail to end it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int g_log = -1;
std::string g_lines[NSIG];  // made before the handler is installed

void on_signal(int sig) {
    const std::string& line = g_lines[sig];
    [[maybe_unused]] const ssize_t n = ::write(g_log, line.data(), line.size());
}

void spill(const std::string& path, const std::string& text) {
    const std::string part = path + ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
    ::rename(part.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: signal_recorder FOLDER NAME\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string name = argv[2];
    g_log = ::open((folder + "/signals").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (g_log < 0) return 1;

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigfillset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig = 1; sig < SIGRTMIN; ++sig) {
        // Its own child's news is no signal from anyone.
        if (sig == SIGKILL || sig == SIGSTOP || sig == SIGCHLD) continue;
        const char* abbrev = sigabbrev_np(sig);
        g_lines[sig] = name + " SIG" + (abbrev ? abbrev : std::to_string(sig)) + "\n";
        ::sigaction(sig, &sa, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (name.find("-child") == std::string::npos) {
        const pid_t child = ::fork();
        if (child == 0) {
            const std::string child_name = name + "-child";
            ::execl("/proc/self/exe", argv[0], folder.c_str(), child_name.c_str(), static_cast<char*>(nullptr));
            std::_Exit(127);
        }
    }
    spill(folder + "/" + name + ".pid", std::to_string(::getpid()) + "\n");

    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < end) ::sleep(1);
    return 0;
}
