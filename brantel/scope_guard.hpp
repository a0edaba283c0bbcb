#pragma once
#include <functional>
#include <utility>

#include "brantel/signals.hpp"

namespace brantel {

// Runs its action when the scope ends, whichever way it ends: a return, an
// error, or a cancelled run (end of input, Ctrl+C, SIGTERM all unwind the
// stack). The one clean-up mechanism of every command: exchange files, a file
// the run created empty, temporary folders. While one is armed, a signal that
// arrives in plain computation waits for the next check point instead of
// ending the process at once, so the clean-up gets its chance.
class ScopeGuard {
public:
    explicit ScopeGuard(std::function<void()> action) : action_(std::move(action)) {
        if (action_) detail::cleanup_opened();
    }
    ~ScopeGuard() { run(); }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

    // The work is kept: nothing runs at the end.
    void dismiss() noexcept {
        if (!action_) return;
        action_ = nullptr;
        detail::cleanup_closed();
    }
    // Runs now (once) instead of at the end.
    void run() noexcept {
        if (!action_) return;
        auto action = std::move(action_);
        action_ = nullptr;
        try {
            action();
        } catch (...) {
            // Clean-up never turns one failure into two.
        }
        detail::cleanup_closed();
    }

private:
    std::function<void()> action_;
};

}  // namespace brantel
