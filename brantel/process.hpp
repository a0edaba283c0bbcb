#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brantel {

enum class Stream { Inherit, Capture, Null };

struct ProcessSpec {
    ProcessSpec() = default;
    ProcessSpec(std::vector<std::string> args) : argv(std::move(args)) {}  // NOLINT: implicit on purpose

    std::vector<std::string> argv;  // argv[0] is looked up on PATH
    Stream in = Stream::Inherit;
    Stream out = Stream::Capture;
    Stream err = Stream::Capture;
    std::string in_file;  // when not empty, standard input is read from this file
    // When given, standard input is a pipe fed this text (then closed), written
    // while the outputs are drained; it takes the place of `in` and `in_file`.
    std::optional<std::string> in_text;
    std::string cwd;      // when not empty, the child's working folder
    std::optional<std::vector<std::string>> env;  // NAME=value entries; inherited when absent
    // The child is an interactive UI that owns the terminal (streams
    // inherited): Ctrl+C is its key, so a SIGINT or SIGQUIT while it runs, or
    // its death by one, does not cancel the run; the caller gets the child's
    // status. SIGTERM and SIGHUP end its tree as for any child.
    bool interactive = false;
};

struct ProcessResult {
    int status = 0;  // exit status, or the negative signal number
    std::string out;
    std::string err;
};

// The child could not be started at all (no such program, not executable...).
class SpawnError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs one child and waits for it. Captured streams are drained together so a
// chatty child never stalls. A cancelled run (brantel/signals.hpp) never
// reaches a later step, and nothing the child started outlives it: a cancel
// signal (SIGINT, SIGQUIT, SIGTERM, SIGHUP) that reaches us, alone or with our
// whole process group, goes to the child at once and then to every process
// it started and that they started, in our session (also those whose parent
// has already ended); what is left of it after a few seconds is killed, and
// only once none of it is left does the wait end, throwing Aborted (SIGINT,
// SIGQUIT) or Terminated (SIGTERM, SIGHUP). We do not die of the signal
// meanwhile (as with system()). A child that died of SIGINT or SIGQUIT
// cancels the run the same way. The child stays in our process group with our
// terminal, so Ctrl+C and Ctrl+Z at the terminal reach it as ever.
// The child is started by a keeper of ours, a fork that reaps whatever the
// child's tree leaves behind, so all of that tree stays below it whatever
// its environment, name or rights, and is told from every other process
// below us by that alone; no other process is ever signalled. The keeper
// ends once nothing of the tree is left, or with us. Left running: a tool
// that made a session of its own (a daemon), as a daemon is meant to be.
ProcessResult run_process(const ProcessSpec& spec);

// Makes us the reaper of what our children leave behind (call once, first
// thing, before any child starts), and reaps each as soon as it ends, so no
// zombie waits for our end (a `kill -0` loop sees it go; no process limit
// fills up): a keeper whose tree has ended, and what the jobs of the shell
// that became us leave to us. Those jobs, whenever they start, are never
// taken for ours. Only for a program that starts its children through
// run_process alone, one at a time: a child started otherwise may be reaped
// before its own waiter gets to it.
void adopt_orphans();

// The same end for what children left running when a run is cancelled while
// none of them is waited for (at a question, say): `sig` to all of it, then
// the grace time, then the kill. Returns once none of it is left: further
// signals meanwhile are only recorded, so none cuts the kill short.
void end_child_processes(int sig);

// "Command 'a b' returned non-zero exit status N." or "... died with signal N.",
// each argument quoted for a POSIX shell.
std::string describe_exit(const std::vector<std::string>& argv, int status);

// Full path of the first executable `name` on PATH, or nothing.
std::optional<std::string> find_executable(std::string_view name);

// POSIX shell quoting: bare when made only of [A-Za-z0-9_@%+=:,./-], else in
// single quotes with ' written as '"'"'; the empty text becomes ''.
std::string shell_quote(std::string_view arg);

}  // namespace brantel
