// Our standard output or error losing its reader (`velkor ... | head -1`)
// cancels the run as SIGTERM does, and the process ends by SIGPIPE; a
// SIGPIPE from any other pipe only fails that write. Each case runs in a
// child process of the test, since a cancelled process stays cancelled.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "brantel/console.hpp"
#include "brantel/process.hpp"
#include "brantel/scope_guard.hpp"
#include "brantel/signals.hpp"

namespace {

namespace fs = std::filesystem;

// A pipe whose reader is gone, put in place of `fd`.
void reader_gone(int fd) {
    int p[2];
    if (::pipe(p) != 0) std::_Exit(1);
    ::close(p[0]);
    ::dup2(p[1], fd);
    ::close(p[1]);
}

bool write_fails_with_epipe(int fd) { return ::write(fd, "x", 1) < 0 && errno == EPIPE; }

void handlers_as_from_a_shell() {
    ::signal(SIGPIPE, SIG_DFL);
    brantel::install_cancel_handlers();
}

class ClosedOutputDeathTest : public ::testing::Test {
protected:
    ClosedOutputDeathTest() {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        dir_ = fs::absolute(std::string("closed-output-") +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        marker_ = (dir_ / "marker").string();
    }
    ~ClosedOutputDeathTest() override { fs::remove_all(dir_); }

    fs::path dir_;
    std::string marker_;
};

// With clean-up due, the write fails and the next check point throws
// Terminated; without, the process ends at once. Either way by SIGPIPE.
TEST_F(ClosedOutputDeathTest, OurOutputClosedCancelsAsTerminationAndEndsBySigpipe) {
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        EXPECT_EXIT(
            {
                handlers_as_from_a_shell();
                reader_gone(fd);
                try {
                    brantel::ScopeGuard guard([this] { std::ofstream(marker_) << "done"; });
                    if (!write_fails_with_epipe(fd) || brantel::cancel_signal() != SIGTERM) std::_Exit(2);
                    brantel::throw_if_cancelled();
                } catch (const brantel::Terminated& t) {
                    if (t.signal_number != SIGPIPE || !fs::exists(marker_)) std::_Exit(3);
                    brantel::end_by_signal(t.signal_number);
                }
                std::_Exit(4);
            },
            ::testing::KilledBySignal(SIGPIPE), "")
            << fd;
        EXPECT_EXIT(
            {
                handlers_as_from_a_shell();
                reader_gone(fd);
                (void)::write(fd, "x", 1);
                std::_Exit(5);
            },
            ::testing::KilledBySignal(SIGPIPE), "")
            << fd;
    }
}

// A pipe of our own (a library's socket, a helper's input) is not our output;
// and a SIGPIPE the caller had us ignore stays ignored, even for our output.
TEST_F(ClosedOutputDeathTest, OtherPipesAndAnInheritedIgnoreOnlyFailTheWrite) {
    EXPECT_EXIT(
        {
            handlers_as_from_a_shell();
            int p[2];
            if (::pipe(p) != 0) std::_Exit(1);
            ::close(p[0]);
            if (!write_fails_with_epipe(p[1])) std::_Exit(2);
            brantel::throw_if_cancelled();
            std::_Exit(brantel::cancel_signal() == 0 ? 6 : 7);
        },
        ::testing::ExitedWithCode(6), "");
    EXPECT_EXIT(
        {
            ::signal(SIGPIPE, SIG_IGN);
            brantel::install_cancel_handlers();
            reader_gone(STDOUT_FILENO);
            if (!write_fails_with_epipe(STDOUT_FILENO)) std::_Exit(2);
            std::_Exit(brantel::cancel_signal() == 0 ? 6 : 7);
        },
        ::testing::ExitedWithCode(6), "");
}

// While a child runs, another thread finds our output closed: the child gets
// SIGTERM, not SIGPIPE (which a child may ignore, as Python does), and the
// wait throws Terminated for SIGPIPE.
TEST_F(ClosedOutputDeathTest, AChildIsEndedWithSigterm) {
    EXPECT_EXIT(
        {
            ::alarm(20);  // a wait that never ends fails the test
            handlers_as_from_a_shell();
            reader_gone(STDOUT_FILENO);
            const std::string script = "trap '' PIPE; trap 'echo TERM > \"$0\"; exit 0' TERM; : > \"$0.up\"; "
                                       "while :; do sleep 0.05; done";
            std::thread writer([this] {
                while (!fs::exists(marker_ + ".up")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                (void)::write(STDOUT_FILENO, "x", 1);
            });
            int code = 1;
            try {
                brantel::run_process({{"sh", "-c", script, marker_}});
            } catch (const brantel::Terminated& t) {
                code = t.signal_number == SIGPIPE ? 3 : 2;
            }
            writer.join();
            std::ifstream in(marker_);
            std::string got;
            in >> got;
            std::_Exit(got == "TERM" ? code : 4);
        },
        ::testing::ExitedWithCode(3), "");
}

}  // namespace
