#pragma once
// The processes a cancel must end: what we started and what they started,
// however deep, also what outlived its parent and was adopted by us. Each
// child we start carries this run's mark in its environment and hands it
// down; a process below us is ours when it, or a process between it and us,
// carries it. Nothing else is ever signalled: not the jobs of the shell that
// became us (`server & exec velkor ...`), whenever they start and whoever
// adopts them. Everything here that a signal handler calls is
// async-signal-safe.
#include <sys/types.h>

namespace brantel::detail {

// A pidfd for `pid`, or -1 (errno says why).
int open_pidfd(pid_t pid) noexcept;

// "NAME=1", the entry each child we start gets in its environment: the
// same for the whole run.
const char* run_mark() noexcept;

// A child of ours has been started: before that nothing is ours to end.
void note_child_started() noexcept;

// Sends `sig` (0: none, only a look) to each live process of ours but
// `except`; false when none is alive.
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
