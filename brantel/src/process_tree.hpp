#pragma once
// The processes a cancel must end: what we started and what they started,
// however deep, also what outlived its parent. Each program we start has a
// keeper of its own: a small fork of ours that starts it, reaps what it
// leaves behind (the reaper of its orphans) and reports its end. So
// everything the program ever started stays below the keeper, whatever its
// environment, name or rights, until the keeper ends with us; a process
// below a keeper of ours is ours, and nothing else is ever signalled: not the
// jobs of the shell that became us (`server & exec velkor ...`), whenever
// they start. Everything here that a signal handler calls is
// async-signal-safe.
#include <spawn.h>
#include <sys/types.h>

namespace brantel::detail {

// A pidfd for `pid`, or -1 (errno says why).
int open_pidfd(pid_t pid) noexcept;

// What posix_spawnp is given for the program.
struct SpawnArgs {
    const char* program;
    const posix_spawn_file_actions_t* actions;
    const posix_spawnattr_t* attr;
    char* const* argv;
    char* const* envp;
};

// A program started under a keeper of ours.
struct Kept {
    pid_t keeper = 0;  // our child
    pid_t pid = 0;     // the program, the keeper's child; 0 once known to have ended
    int pidfd = -1;
    int report_fd = -1;  // readable when the keeper has news of the program's end
};

// Starts the program under a new keeper (call between spawn_started and
// spawn_ended, and hold the keeper). 0, or the errno that kept it from
// starting.
int start_kept(const SpawnArgs& args, Kept& kept) noexcept;

// Once report_fd is readable: true when the program has ended, with its wait
// status, and whether nothing it started is left (`alone`). A keeper that
// ended before its report (killed) is collected, and its own wait status
// stands for the program's; what it kept may be left (not alone).
bool read_end(Kept& kept, int& wstatus, bool& alone) noexcept;

// Sends `sig` to the program itself, at once, by what we know of it.
void signal_kept(const Kept& kept, int sig) noexcept;

// The run is over: a keeper with nothing left below it is collected now;
// one that still keeps what the program left running stays until that ends
// (the reaper collects it then) or we do.
void finish_kept(Kept& kept, bool alone) noexcept;

// Sends `sig` (0: none, only a look) to each live process below a keeper
// of ours but `except`; false when none is alive. A look (0) also counts a
// keeper that is ending.
bool signal_started(int sig, pid_t except = 0);

// Async-signal-safe: SIGKILL to all of ours, for an end that cannot wait.
void kill_started_now() noexcept;

// The child a waiter will collect itself (0: none). The reaper leaves it to
// the waiter.
void hold_child(pid_t pid) noexcept;
// Around the start of a child, up to its hold: nothing is reaped meanwhile
// (waits while a reaping is under way); what ended meanwhile is reaped at
// the end.
void spawn_started() noexcept;
void spawn_ended() noexcept;

// Reaps every ended child but the held one (async-signal-safe). While a
// child is being started, or a reaping is under way, it leaves the work to
// whoever is at it.
void reap_adopted() noexcept;

}  // namespace brantel::detail
