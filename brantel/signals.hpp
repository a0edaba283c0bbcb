#pragma once
// How a run is cancelled. One set of handlers for SIGINT, SIGQUIT, SIGTERM and
// SIGHUP serves every command; they only record the signal, and the waits of
// brantel (a child in run_process, a question in read_line) turn it into
// brantel::Aborted (SIGINT, SIGQUIT) or brantel::Terminated (SIGTERM, SIGHUP),
// so the command's clean-up runs as the stack unwinds.
//
// SIGPIPE cancels the same way as SIGTERM (Terminated carries SIGPIPE) when
// our own standard output or error has lost its reader; a SIGPIPE from any
// other pipe or socket changes nothing, and the write fails with EPIPE.
//
// A signal that arrives in plain computation waits for the next check point
// while a brantel::ScopeGuard has clean-up to do; otherwise, or when another
// signal comes more than a second later and that point is still not reached,
// the process ends by the signal at once, after the registered temporary files
// are removed.

namespace brantel {

// Installs the handlers once; later calls do nothing. A signal the process
// inherited as ignored (nohup, a background job, SIGPIPE ignored by the
// caller) stays ignored. The command
// group calls it first; run_process and read_line make sure of it.
void install_cancel_handlers();

// The signal that cancelled the run (the strongest so far), or 0; SIGTERM
// when it was our output closed: the signal to pass on to what we started.
int cancel_signal() noexcept;

// Whether our own standard output or error lost its reader and that
// cancelled the run (cancel_signal() says SIGTERM then).
bool output_closed() noexcept;

// Check point: throws Terminated for SIGTERM/SIGHUP and Aborted for
// SIGINT/SIGQUIT once one has arrived (and at every later check point). Long
// loops without a child or a question call it now and then.
void throw_if_cancelled();

// Ends the process by `signal_number` (status 128 + n as a shell sees it):
// standard output and error flushed, registered temporary files removed, the
// default action restored and the signal raised.
[[noreturn]] void end_by_signal(int signal_number);

// Temporary files that a death by signal must not leave behind. The text must
// stay valid and unchanged until it is unregistered. At most 64 at a time; a
// file beyond that is not registered.
void register_temp_file(const char* path) noexcept;
void unregister_temp_file(const char* path) noexcept;

namespace detail {

// Counts the ScopeGuards that still have clean-up to run.
void cleanup_opened() noexcept;
void cleanup_closed() noexcept;

// While one lives, a child or a question is being waited for: a signal is only
// recorded, the wait returns, and the waiter's check point throws.
class CancellableWait {
public:
    CancellableWait();
    ~CancellableWait();
    CancellableWait(const CancellableWait&) = delete;
    CancellableWait& operator=(const CancellableWait&) = delete;
};

// Readable once a signal has arrived (a byte per signal); -1 without handlers.
int wake_fd() noexcept;
void drain_wake_fd() noexcept;

}  // namespace detail

}  // namespace brantel
