#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::testing {

struct PtyResult {
    int status = -1;     // exit status, 128 + n when killed by signal n, -1 when it never ended
    std::string output;  // everything written to the terminal, CR LF turned into LF
};

// A program run as the session leader of a new pseudo-terminal, which is its
// controlling terminal and its standard input, output and error.
class PtyProcess {
public:
    // argv[0] is a full path; env holds NAME=value entries.
    PtyProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd);
    ~PtyProcess();  // a child still running is killed
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Whether the terminal echoes what is typed, in the modes the program and
    // its children left it in.
    bool echoes() const;

    // What the terminal has shown so far (as read by wait_until).
    const std::string& output() const { return output_; }

    // Types bytes at the terminal ("\x03" is Ctrl+C).
    void send(std::string_view bytes);
    // Keeps reading the terminal until `done()` holds; false after `timeout_ms`.
    bool wait_until(const std::function<bool()>& done, int timeout_ms = 20000);
    // Reads until the program ends; kills it after `timeout_ms`.
    PtyResult finish(int timeout_ms = 60000);

private:
    void read_for(int wait_ms);
    bool reap(bool block);

    int master_ = -1;
    pid_t pid_ = -1;
    bool eof_ = false;
    bool reaped_ = false;
    int status_ = -1;
    std::string output_;
};

}  // namespace velkor::testing
