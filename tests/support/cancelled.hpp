#pragma once
// Long work that a cancelled run must leave at its next check point.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <functional>

#include "brantel/console.hpp"
#include "brantel/scope_guard.hpp"
#include "brantel/signals.hpp"

namespace velkor::testing {

// Runs `work` in a child process that has had Ctrl+C while clean-up is
// pending (so the signal waits for a check point instead of ending the
// process): the work must throw brantel::Aborted, not run on to its end.
inline void expect_stops_when_cancelled(const std::function<void()>& work) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
            brantel::install_cancel_handlers();
            brantel::ScopeGuard pending([] {});
            ::raise(SIGINT);
            try {
                work();
            } catch (const brantel::Aborted&) {
                std::_Exit(3);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3), "");
}

}  // namespace velkor::testing
