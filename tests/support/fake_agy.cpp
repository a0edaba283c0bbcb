// A stand-in for the agy CLI in tests. Each call is numbered; it records its
// arguments, folder and DEZEZ_DEBUG, whether its standard input is a terminal
// and its process groups, then follows the reply set for that call: waits
// `sleep` seconds, writes `answer` into the hand-back file named in the prompt
// (or makes that path a symbolic link or a FIFO, or with `touch` changes only
// the times, mode or links of the file already there), prints `stdout` and
// `stderr`, and exits with `status`. Its process id goes to pids/<n> once the
// call is recorded, so a test knows when it runs and can check it is gone.
// With a "hold" file it waits, after its reply, for Ctrl+C as an interactive UI
// would (see hold_for_interrupt). With a "child" reply it first leaves a tool
// of its own running (see leave_child); with a "script" reply it then runs a
// shell script as its tools would (see run_script).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

std::optional<std::string> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Whole or not at all: a test may read the file, or signal us, at any moment.
void spill(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    const fs::path tmp = p.string() + ".part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
    }
    fs::rename(tmp, p);
}

bool is_delimiter(char c) { return std::string(" \n\t`'\"[]()@").find(c) != std::string::npos; }

// The hand-back path: the first path in the prompt into _agy/generated-* or
// _agy/pipeline-result*.
std::string handback_path(const std::string& prompt) {
    for (const char* marker : {"_agy/generated-", "_agy/pipeline-result"}) {
        const size_t at = prompt.find(marker);
        if (at == std::string::npos) continue;
        size_t start = at;
        while (start > 0 && !is_delimiter(prompt[start - 1])) --start;
        size_t end = at;
        while (end < prompt.size() && !is_delimiter(prompt[end])) ++end;
        std::string path = prompt.substr(start, end - start);
        // Full-width punctuation right after a path ends it.
        for (const char* stop : {"。", "，", "：", "）", "」"}) {
            const size_t s = path.find(stop);
            if (s != std::string::npos) path.resize(s);
        }
        return path;
    }
    return "";
}

volatile sig_atomic_t interrupted = 0;
void on_interrupt(int) { interrupted = 1; }

// The "hold" file holds an exit status, or "die". The fake announces that it
// waits by creating "ready", then waits for SIGINT: with a status it catches
// the signal and exits with that status; with "die" the signal kills it.
void hold_for_interrupt(const fs::path& dir, const std::string& hold) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigprocmask(SIG_BLOCK, &block, &old);
    if (hold.rfind("die", 0) != 0) {
        struct sigaction sa {};
        sa.sa_handler = on_interrupt;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
    } else {
        signal(SIGINT, SIG_DFL);
    }
    spill(dir / "ready", "");
    sigset_t wait_mask = old;
    sigdelset(&wait_mask, SIGINT);
    while (!interrupted) sigsuspend(&wait_mask);
    std::exit(std::atoi(hold.c_str()));
}

// What an agent that writes nothing may still do to a hand-back left from
// an earlier run: "times" (as touch does), "mode" (the owner's execute bit
// flipped) or "link" (a hard link to it added beside it). The content stays.
void touch_hand_back(const std::string& target, const std::string& what) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return;
    if (what == "times") {
        ::utimensat(AT_FDCWD, target.c_str(), nullptr, 0);
    } else if (what == "mode") {
        ::chmod(target.c_str(), (st.st_mode & 07777) ^ S_IXUSR);
    } else if (what == "link") {
        ::link(target.c_str(), (target + ".link").c_str());
    }
}

// The "child" file: "<seconds> <path>". A tool the agent leaves running in
// the background: it ignores every cancel signal, holds none of our output
// pipes, records its pid as pids/<n>-child and, after the delay, appends a
// line to the path (from the agent's folder).
void leave_child(const fs::path& dir, int n, const std::string& spec) {
    std::istringstream in(spec);
    unsigned seconds = 0;
    std::string target;
    in >> seconds >> target;
    const pid_t pid = ::fork();
    if (pid != 0) return;
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) ::signal(sig, SIG_IGN);
    const int null_fd = ::open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) ::dup2(null_fd, fd);
    spill(dir / "pids" / (std::to_string(n) + "-child"), std::to_string(::getpid()) + "\n");
    ::sleep(seconds);
    std::ofstream(target, std::ios::binary | std::ios::app) << "written by the agent's child\n";
    std::_Exit(0);
}

// The "script" file: bash code the agent runs as a tool, in its own folder,
// and waits for. Its input is /dev/null and its output goes to
// scripts/<n>.log, never to our pipes: what it leaves in the background would
// otherwise keep the run waiting for them to close. Its exit status goes to
// scripts/<n>.status.
void run_script(const fs::path& dir, int n, const std::string& script) {
    fs::create_directories(dir / "scripts");
    const std::string log = (dir / "scripts" / (std::to_string(n) + ".log")).string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execlp("bash", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    spill(dir / "scripts" / (std::to_string(n) + ".status"), std::to_string(code) + "\n");
}

}  // namespace

int main(int argc, char** argv) {
    const char* dir_env = std::getenv("VELKOR_FAKE_AGY_DIR");
    if (!dir_env) {
        std::cerr << "fake agy: VELKOR_FAKE_AGY_DIR is not set\n";
        return 97;
    }
    const fs::path dir(dir_env);
    fs::create_directories(dir / "calls");

    int n = 1;
    if (auto c = slurp(dir / "count")) n = std::atoi(c->c_str()) + 1;
    spill(dir / "count", std::to_string(n));

    nlohmann::json rec;
    rec["argv"] = nlohmann::json::array();
    std::string prompt;
    for (int i = 1; i < argc; ++i) {
        rec["argv"].push_back(argv[i]);
        if (std::string(argv[i]) == "--print" && i + 1 < argc) prompt = argv[i + 1];
    }
    rec["cwd"] = fs::current_path().string();
    if (const char* dbg = std::getenv("DEZEZ_DEBUG"))
        rec["dezez_debug"] = dbg;
    else
        rec["dezez_debug"] = nullptr;
    rec["stdin_tty"] = isatty(0) == 1;
    rec["pgrp"] = static_cast<long>(getpgrp());
    rec["parent_pgrp"] = static_cast<long>(getpgid(getppid()));
    if (isatty(0) == 1)
        rec["foreground_pgrp"] = static_cast<long>(tcgetpgrp(0));
    else
        rec["foreground_pgrp"] = nullptr;
    spill(dir / "calls" / (std::to_string(n) + ".json"), rec.dump());
    // Last of the records: a test that sees the pid may signal at once.
    spill(dir / "pids" / std::to_string(n), std::to_string(::getpid()) + "\n");

    fs::path reply = dir / "replies" / std::to_string(n);
    if (!fs::exists(reply)) reply = dir / "default";
    if (auto child = slurp(reply / "child")) leave_child(dir, n, *child);
    if (auto script = slurp(reply / "script")) run_script(dir, n, *script);
    if (auto s = slurp(reply / "sleep")) ::sleep(static_cast<unsigned>(std::atoi(s->c_str())));

    std::string target = handback_path(prompt);
    if (auto t = slurp(reply / "target")) target = *t;
    if (auto answer = slurp(reply / "answer")) {
        if (!target.empty()) spill(target, *answer);
    }
    if (auto link = slurp(reply / "link"); link && !target.empty()) {
        fs::create_directories(fs::path(target).parent_path());
        fs::remove(target);
        fs::create_symlink(*link, target);
    }
    if (fs::exists(reply / "fifo") && !target.empty()) {
        fs::create_directories(fs::path(target).parent_path());
        fs::remove(target);
        ::mkfifo(target.c_str(), 0644);
    }
    if (auto touch = slurp(reply / "touch"); touch && !target.empty()) touch_hand_back(target, *touch);
    if (auto out = slurp(reply / "stdout")) std::cout << *out;
    if (auto err = slurp(reply / "stderr")) std::cerr << *err;
    std::cout.flush();
    std::cerr.flush();
    // After its answer, so a cancelled run has a half-done hand-back to clean up.
    if (auto hold = slurp(dir / "hold")) hold_for_interrupt(dir, *hold);
    int status = 0;
    if (auto s = slurp(reply / "status")) status = std::atoi(s->c_str());
    return status;
}
