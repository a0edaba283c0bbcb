#pragma once
// The processes a cancel must end: what we started and what they started,
// however deep, also what outlived its parent and was adopted by us. A
// process that was already our child when we began (a shell that ran
// `server & exec velkor ...` leaves us its jobs), and whatever it starts, is
// not ours and is never signalled. Everything here that a signal handler
// calls is async-signal-safe.
#include <sys/types.h>

namespace brantel::detail {

// A pidfd for `pid`, or -1 (errno says why).
int open_pidfd(pid_t pid) noexcept;

// Once our first child is about to start: what starts later may be ours.
void note_first_child(pid_t pid) noexcept;

// Sends `sig` (0: none, only a look) to each live process of ours but
// `except`; false when none is alive. Also remembers which of our
// descendants are not ours, for when their parents are gone.
bool signal_started(int sig, pid_t except = 0);

// The same look without a signal: only remembers.
void follow_others();

// Async-signal-safe: SIGKILL to all of ours, for an end that cannot wait.
void kill_started_now() noexcept;

// True when we have children that were not ours, so their descendants must
// be followed while they still have parents.
bool others_below() noexcept;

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
