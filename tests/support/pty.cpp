/*
 * Runs a program on a fresh pseudo-terminal and drives it from the master side. The constructor
 * opens and unlocks the master, then forks; the child becomes a session leader, takes the slave as
 * its controlling terminal and its standard streams, and execs. send types bytes at the terminal,
 * and read_for appends whatever arrives to output_ until reads stop, which sets eof_. wait_until
 * and finish both loop over read_for. reap records the exit status only once, and finish and the
 * destructor depend on that.
 */
#include "tests/support/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace velkor::testing {

namespace {

// Builds the null-terminated char* array that execve wants; the pointers aim into the strings'
// buffers, so `items` must outlive the result and stay unresized.
std::vector<char*> pointers(std::vector<std::string>& items) {
    std::vector<char*> out;
    for (auto& s : items) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

PtyProcess::PtyProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& cwd) {
    if (argv.empty()) throw std::invalid_argument("no program");
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname_r failed");

    // Everything the child needs is made before fork: after it only system calls.
    std::vector<std::string> args = argv;
    std::vector<std::string> vars = env;
    std::vector<char*> c_args = pointers(args);
    std::vector<char*> c_env = pointers(vars);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::setsid();
        const int slave = ::open(name, O_RDWR);
        // Exit codes 126 (setup failed) and 127 (exec failed) reach the parent through finish as
        // the status.
        if (slave < 0) ::_exit(126);
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        // Closing is skipped when the slave already got 0, 1 or 2, since that descriptor is now a
        // standard stream.
        if (slave > 2) ::close(slave);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execve(c_args[0], c_args.data(), c_env.data());
        ::_exit(127);
    }
}

PtyProcess::~PtyProcess() {
    // Kills and then reaps with a blocking wait so no zombie is left; skipped when finish already
    // collected the status.
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    if (master_ >= 0) ::close(master_);
}

bool PtyProcess::echoes() const {
    termios modes{};
    // On the master side, the modes of the terminal itself.
    if (::tcgetattr(master_, &modes) != 0) throw std::runtime_error("tcgetattr failed");
    return (modes.c_lflag & ECHO) != 0;
}

void PtyProcess::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        // An interrupted write is retried; any other failure, or a write of zero bytes, throws.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("cannot write to the terminal");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void PtyProcess::read_for(int wait_ms) {
    if (eof_) return;
    pollfd p{master_, POLLIN, 0};
    const int rc = ::poll(&p, 1, wait_ms);
    // A timeout or poll error returns without reading; each call reads at most 4096 bytes once.
    if (rc <= 0) return;
    char buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
        output_.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        eof_ = true;  // EIO: every holder of the terminal's other side has closed it
    }
}

bool PtyProcess::reap(bool block) {
    if (reaped_) return true;
    int ws = 0;
    const pid_t r = ::waitpid(pid_, &ws, block ? 0 : WNOHANG);
    if (r != pid_) return false;
    reaped_ = true;
    if (WIFEXITED(ws)) status_ = WEXITSTATUS(ws);
    // A killed child gets 128 plus the signal number, as shells report it: SIGKILL (9) gives 137.
    if (WIFSIGNALED(ws)) status_ = 128 + WTERMSIG(ws);
    return true;
}

bool PtyProcess::wait_until(const std::function<bool()>& done, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        // The deadline is checked only between polls, so a wait can run up to about 20 ms over.
        if (std::chrono::steady_clock::now() > end) return false;
        read_for(20);
    }
    return true;
}

PtyResult PtyProcess::finish(int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!eof_ && std::chrono::steady_clock::now() < end) {
        read_for(50);
        // A grandchild may keep the terminal open after the program ended.
        if (reap(false)) {
            // A bounded drain of at most ten 10 ms reads picks up output still buffered without
            // waiting for an EOF that may never come.
            for (int i = 0; i < 10 && !eof_; ++i) read_for(10);
            break;
        }
    }
    if (!reap(false)) {
        // The kill happens only once time has run out; if the loop ended on EOF, a blocking wait
        // for the exit follows.
        if (std::chrono::steady_clock::now() >= end) ::kill(pid_, SIGKILL);
        reap(true);
    }
    PtyResult result;
    result.status = status_;
    for (size_t i = 0; i < output_.size(); ++i) {
        // Only a CR directly followed by LF is dropped; a lone CR is kept.
        if (output_[i] == '\r' && i + 1 < output_.size() && output_[i + 1] == '\n') continue;
        result.output.push_back(output_[i]);
    }
    return result;
}

}  // namespace velkor::testing
