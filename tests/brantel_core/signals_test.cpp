// The handlers' rule outside a wait: a signal waits for the next check point
// while a ScopeGuard has clean-up to do, and ends the process at once (its
// registered temporary files removed) otherwise. Each case runs in a child
// process of the test, since a cancelled process stays cancelled.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "brantel/console.hpp"
#include "brantel/scope_guard.hpp"
#include "brantel/signals.hpp"

namespace {

namespace fs = std::filesystem;

// The dispositions a terminal gives a program, whatever the test runner had.
void start_as_from_a_terminal() {
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    brantel::install_cancel_handlers();
}

class CancelDeathTest : public ::testing::Test {
protected:
    CancelDeathTest() {
        // Each case in a fresh process: none of this process's handlers or signals.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The same folder for the test and its child (which ends without clean-up).
        dir_ = fs::absolute(std::string("signals-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        temp_ = (dir_ / "half-written.tmp").string();
        marker_ = (dir_ / "cleaned").string();
    }
    ~CancelDeathTest() override { fs::remove_all(dir_); }

    fs::path dir_;
    std::string temp_, marker_;
};

TEST_F(CancelDeathTest, WithoutCleanUpTheProcessEndsByTheSignalLeavingNoTemporaryFile) {
    for (int sig : {SIGTERM, SIGINT}) {
        EXPECT_EXIT(
            {
                start_as_from_a_terminal();
                std::ofstream(temp_) << "half";
                brantel::register_temp_file(temp_.c_str());
                ::raise(sig);
                std::_Exit(0);
            },
            ::testing::KilledBySignal(sig), "");
        EXPECT_FALSE(fs::exists(temp_)) << sig;
    }
}

TEST_F(CancelDeathTest, WithCleanUpDueTheNextCheckPointThrowsAndTheGuardRuns) {
    struct Case {
        int sig;
        int code;  // Aborted: 3, Terminated by that signal: 4
    } cases[] = {{SIGINT, 3}, {SIGQUIT, 3}, {SIGTERM, 4}, {SIGHUP, 4}};
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                start_as_from_a_terminal();
                int code = 1;
                try {
                    brantel::ScopeGuard guard([this] { std::ofstream(marker_) << "done"; });
                    ::raise(c.sig);
                    brantel::throw_if_cancelled();
                } catch (const brantel::Aborted&) {
                    code = 3;
                } catch (const brantel::Terminated& t) {
                    code = t.signal_number == c.sig ? 4 : 5;
                }
                std::_Exit(fs::exists(marker_) ? code : 2);
            },
            ::testing::ExitedWithCode(c.code), "")
            << c.sig;
        fs::remove(marker_);
    }
}

// A computation that does not reach its check point: a signal a second after
// the first ends the process; a quick second press still lets the clean-up run.
TEST_F(CancelDeathTest, ALaterSecondSignalEndsTheProcessAtOnce) {
    EXPECT_EXIT(
        {
            start_as_from_a_terminal();
            brantel::ScopeGuard guard([] {});
            ::raise(SIGINT);
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            ::raise(SIGTERM);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EXIT(
        {
            start_as_from_a_terminal();
            try {
                brantel::ScopeGuard guard([this] { std::ofstream(marker_) << "done"; });
                ::raise(SIGINT);
                ::raise(SIGINT);
                brantel::throw_if_cancelled();
            } catch (const brantel::Aborted&) {
                std::_Exit(fs::exists(marker_) ? 3 : 2);
            }
            std::_Exit(1);
        },
        ::testing::ExitedWithCode(3), "");
}

// nohup and background jobs: what the user had ignored stays ignored.
TEST_F(CancelDeathTest, InheritedIgnoreIsKept) {
    EXPECT_EXIT(
        {
            ::signal(SIGHUP, SIG_IGN);
            brantel::install_cancel_handlers();
            ::raise(SIGHUP);
            std::_Exit(brantel::cancel_signal() == 0 ? 6 : 7);
        },
        ::testing::ExitedWithCode(6), "");
}

// Ctrl+C at a question ends the read and unwinds, even when the signal is
// taken by another thread than the one waiting for the answer.
TEST_F(CancelDeathTest, CtrlCAtAQuestionThrowsAborted) {
    EXPECT_EXIT(
        {
            ::alarm(10);  // a question that never returns fails the test
            start_as_from_a_terminal();
            int in[2];
            if (::pipe(in) != 0) std::_Exit(1);
            ::dup2(in[0], STDIN_FILENO);  // open and empty: the read would wait for ever
            std::thread other([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                ::raise(SIGINT);
            });
            int code = 1;
            try {
                brantel::ScopeGuard guard([this] { std::ofstream(marker_) << "done"; });
                brantel::read_line("Go? ");
            } catch (const brantel::Aborted&) {
                code = 3;
            }
            other.join();
            std::_Exit(fs::exists(marker_) ? code : 2);
        },
        ::testing::ExitedWithCode(3), "");
}

}  // namespace
