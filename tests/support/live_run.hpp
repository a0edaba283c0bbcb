#pragma once
#include <optional>
// A program started the way a terminal starts a job: in a process group of its
// own, its standard input a pipe that stays open, so a test can answer
// questions, wait for a chosen moment and then signal the whole group as
// Ctrl+C does (or the program alone, as `kill` does).
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/sandbox.hpp"

namespace velkor::testing {

class LiveRun {
public:
    // Starts `argv` in the project folder with the sandbox's environment.
    LiveRun(const Sandbox& sandbox, const std::vector<std::string>& argv);
    // Kills the group if it still runs.
    ~LiveRun();
    LiveRun(const LiveRun&) = delete;
    LiveRun& operator=(const LiveRun&) = delete;

    pid_t pid() const { return pid_; }

    // Writes to its standard input (which stays open).
    void type(const std::string& text);
    // Closes its standard input: the end of input at its next read.
    void close_input();
    std::string out() const;
    std::string err() const;

    // Polls `ready` until it holds; false after `seconds`.
    bool wait_until(const std::function<bool()>& ready, double seconds = 30) const;
    // Until the output (standard output and error) holds `text`.
    bool wait_for_output(const std::string& text, double seconds = 30) const;

    void signal_group(int sig) const;    // as the terminal does (Ctrl+C: SIGINT)
    void signal_program(int sig) const;  // the program alone

    // Waits for the end. The status as a shell reports it: the exit status,
    // or 128 + n after death by signal n; -1 when it did not end in time (it
    // is killed then).
    RunResult finish(double seconds = 30);
    // The signal to the group (`whole_group`) or the program alone, then finish().
    RunResult end_with(int sig, bool whole_group, double seconds = 30);

private:
    std::string out_path_, err_path_;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    bool ended_ = false;
};

// Tells at once (inotify) when a file whose name holds a given text is
// created in one folder, or renamed into it, so a test can act while a run
// is still writing it or right after its rename.
class NewFileWatch {
public:
    // The folder must exist; files created from now on count.
    explicit NewFileWatch(const std::string& folder);
    ~NewFileWatch();
    NewFileWatch(const NewFileWatch&) = delete;
    NewFileWatch& operator=(const NewFileWatch&) = delete;

    // Until such a file is created; false after `seconds`.
    bool wait(const std::string& name_part, double seconds = 30);
    // Until a file of exactly that name appears.
    bool wait_name(const std::string& name, double seconds = 30);

private:
    bool wait_for(const std::function<bool(const std::string&)>& fits, double seconds);

    int fd_ = -1;
};

// Whether a process with that id still runs (a zombie has ended).
bool process_alive(int pid);

// A process's state letter, parent and CPU time so far (user and system),
// from /proc; nothing once it is gone.
struct ProcStat {
    char state = 0;
    int ppid = 0;
    double cpu_seconds = 0;
};
std::optional<ProcStat> proc_stat(int pid);

// Zombies whose parent is `root` or a process below it (the keeper that
// started a program for it, say): ended, not yet reaped.
int zombies_below(int root);

}  // namespace velkor::testing
