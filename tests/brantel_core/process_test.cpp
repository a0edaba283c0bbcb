#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "brantel/console.hpp"
#include "brantel/process.hpp"
#include "brantel/signals.hpp"
#include "tests/support/live_run.hpp"

namespace {

// The pid a child wrote into `path`, or 0.
int pid_in(const std::string& path) {
    std::ifstream in(path);
    int pid = 0;
    in >> pid;
    return pid;
}

// What a script is told of the run that starts it: $RUN_PID (its parent is
// the run's keeper).
void tell_run_pid() { ::setenv("RUN_PID", std::to_string(::getpid()).c_str(), 1); }

// Runs `script` (which cancels the run, as by `kill -TERM $RUN_PID`) in a
// child of ours that adopts orphans as velkor does; the child's wait status,
// exit 9 when the run ended by Terminated.
int status_of_cancelled_run(const std::string& script) {
    const pid_t run = ::fork();
    if (run == 0) {
        tell_run_pid();
        brantel::adopt_orphans();
        try {
            brantel::run_process({{"sh", "-c", script}});
        } catch (const brantel::Terminated&) {
            std::_Exit(9);
        }
        std::_Exit(1);
    }
    int status = -1;
    if (run < 0 || ::waitpid(run, &status, 0) != run) return -1;
    return status;
}

TEST(Process, CapturesBothStreamsWithoutStalling) {
    // Far more than a pipe buffer on both streams at once.
    const auto r = brantel::run_process(
        {{"sh", "-c", "head -c 300000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2; exit 3"}});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out.size(), 300000u);
    EXPECT_EQ(r.err.size(), 300000u);
}

TEST(Process, SignalIsNegativeAndMissingProgramThrows) {
    EXPECT_EQ(brantel::run_process({{"sh", "-c", "kill -TERM $$"}}).status, -15);
    EXPECT_THROW(brantel::run_process({{"velkor-no-such-program-xyz"}}), brantel::SpawnError);

    // A file that is executable but no program the system can run.
    const auto dir = std::filesystem::temp_directory_path() / "velkor-noexec";
    std::filesystem::create_directories(dir);
    const auto bad = dir / "bad";
    std::ofstream(bad) << "\x7f" "ELF garbage";
    std::filesystem::permissions(bad, std::filesystem::perms::owner_all);
    EXPECT_THROW(brantel::run_process({{bad.string()}}), brantel::SpawnError);
    std::filesystem::remove_all(dir);
}

TEST(Process, WorkingFolderEnvironmentAndInputFile) {
    const auto dir = std::filesystem::temp_directory_path() / "velkor-proc-cwd";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "in.txt") << "hello\n";
    brantel::ProcessSpec spec{{"sh", "-c", "pwd; echo $ONLY; cat"}};
    spec.cwd = dir.string();
    spec.env = std::vector<std::string>{"ONLY=yes", "PATH=/usr/bin:/bin"};
    spec.in_file = (dir / "in.txt").string();
    const auto r = brantel::run_process(spec);
    EXPECT_EQ(r.out, std::filesystem::canonical(dir).string() + "\nyes\nhello\n");
    std::filesystem::remove_all(dir);
}

TEST(Process, FindExecutableAndShellQuote) {
    EXPECT_TRUE(brantel::find_executable("sh").has_value());
    EXPECT_FALSE(brantel::find_executable("velkor-no-such-program-xyz").has_value());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"wheel-tool", "wheel-tool"}, {"-v", "-v"}, {"1.2.3", "1.2.3"},
        {"a=b,c:d@e%f+g/h_i", "a=b,c:d@e%f+g/h_i"}, {"", "''"}, {"two words", "'two words'"},
        {"it's", "'it'\"'\"'s'"}, {"$HOME", "'$HOME'"}, {"中", "'中'"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(brantel::shell_quote(in), out) << in;
}

TEST(Process, InputTextIsFedWhileTheOutputsDrain) {
    std::string big;
    for (int i = 0; big.size() < 400000; ++i) big += "line " + std::to_string(i) + "\n";
    struct Case {
        const char* title;
        std::vector<std::string> argv;
        std::string in;
        std::string out;
    } cases[] = {
        // Both pipes full at once: only writing while reading gets through.
        {"echoed back whole", {"cat"}, big, big},
        {"a child that reads part of it", {"head", "-c", "5"}, big, "line "},
        {"a child that never reads it", {"true"}, big, ""},
        {"empty input", {"wc", "-c"}, "", "0\n"},
    };
    for (const auto& c : cases) {
        brantel::ProcessSpec spec{c.argv};
        spec.in_text = c.in;
        const auto r = brantel::run_process(spec);
        EXPECT_EQ(r.status, 0) << c.title;
        EXPECT_EQ(r.out, c.out) << c.title;
    }
}

// A child that died of Ctrl+C or Ctrl+\ cancels the run, whatever else
// happened: no caller may go on to its next step.
TEST(Process, ChildKilledByAnInterruptCancels) {
    // As from a terminal: a child started while these are ignored keeps them ignored.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGQUIT, SIG_DFL);
    for (const char* sig : {"INT", "QUIT"}) {
        EXPECT_THROW(brantel::run_process({{"sh", "-c", std::string("kill -") + sig + " $$"}}), brantel::Aborted)
            << sig;
    }
}

// In a child process of the test: a cancelled run stays cancelled.
TEST(ProcessDeathTest, TerminationIsPassedOnAndEndsTheWait) {
    struct Case {
        const char* title;
        const char* script;
    } cases[] = {
        {"the child ends by it", "kill -TERM $RUN_PID; exec sleep 30"},
        // Killed once its grace time is over.
        {"the child ignores it", "trap '' TERM; kill -TERM $RUN_PID; while :; do sleep 0.1; done"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                tell_run_pid();
                try {
                    brantel::run_process({{"sh", "-c", c.script}});
                } catch (const brantel::Terminated& t) {
                    std::_Exit(t.signal_number == SIGTERM ? 9 : 8);
                }
                std::_Exit(1);
            },
            ::testing::ExitedWithCode(9), "")
            << c.title;
    }
}

// A cancel ends all the child started, however deep, also what ignores the
// signal (killed after the grace time) and what outlives its parent; a
// daemon, which made a session of its own, has left on purpose and is spared.
TEST(Process, CancelEndsTheChildsWholeTreeButNoDaemon) {
    const auto dir = std::filesystem::absolute("process-tree");
    std::filesystem::create_directories(dir);
    const std::string tool = (dir / "tool").string();
    const std::string daemon = (dir / "daemon").string();
    const std::string script =
        "sh -c 'trap \"\" TERM; while :; do sleep 1; done' & echo $! > " + tool +
        "; setsid sleep 30 </dev/null >/dev/null 2>&1 & echo $! > " + daemon + "; sleep 0.2; kill -TERM $RUN_PID; exit 0";
    // Not a death test: the daemon would hold its pipe open.
    const int status = status_of_cancelled_run(script);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;
    const int tool_pid = pid_in(tool);
    const int daemon_pid = pid_in(daemon);
    ASSERT_GT(tool_pid, 0);
    ASSERT_GT(daemon_pid, 0);
    EXPECT_FALSE(velkor::testing::process_alive(tool_pid));
    EXPECT_TRUE(velkor::testing::process_alive(daemon_pid));
    ::kill(daemon_pid, SIGKILL);
    std::filesystem::remove_all(dir);
}

// A tool that cleared its environment is ours as all else the child starts,
// and stays ours once the cancel has ended its parent: ignoring the signal,
// it is killed after the grace time.
TEST(Process, CancelEndsAToolThatClearedItsEnvironment) {
    const auto dir = std::filesystem::absolute("cleared-environment");
    std::filesystem::create_directories(dir);
    const std::string tool = (dir / "tool").string();
    const std::string script = "env -i /bin/sh -c 'trap \"\" TERM; echo $$ > " + tool +
                               "; exec /bin/sleep 30' & sleep 0.3; kill -TERM $RUN_PID; wait";
    const int status = status_of_cancelled_run(script);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;
    const int tool_pid = pid_in(tool);
    ASSERT_GT(tool_pid, 0);
    EXPECT_FALSE(velkor::testing::process_alive(tool_pid));
    ::kill(tool_pid, SIGKILL);
    std::filesystem::remove_all(dir);
}

// As the reaper of what its children leave, we reap orphans the moment they
// end, while the status of the child we wait for stays ours: orphans that end
// together with it never take its place, and none is left a zombie.
TEST(Process, AdoptedOrphansAreReapedAndTheChildsStatusIsKept) {
    const pid_t run = ::fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
        brantel::adopt_orphans();
        for (int i = 0; i < 60; ++i) {
            // Each run orphans two short jobs that end about when it does.
            const auto r = brantel::run_process({{"sh", "-c", "(sleep 0.01 & sleep 0.01 &); exit 7"}});
            if (r.status != 7) std::_Exit(10);
        }
        // A tool that stops an orphaned server and waits for it to be gone.
        const auto r = brantel::run_process(
            {{"sh", "-c",
              "sh -c 'sleep 30 & echo $! > server.pid'; pid=$(cat server.pid); kill $pid; "
              "n=0; while kill -0 $pid 2>/dev/null; do n=$((n+1)); [ $n -gt 100 ] && exit 3; sleep 0.05; done; exit 0"}});
        if (r.status != 0) std::_Exit(11);
        ::usleep(200000);
        std::_Exit(velkor::testing::zombies_below(::getpid()) == 0 ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(run, &status, 0), run);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: a status lost, 11: the orphan never went, 12: zombies left";
    std::filesystem::remove("server.pid");
}

// Children we had before we became the reaper (the jobs of a shell that
// exec'd us) and what they start are not ours: a cancel passes them by.
TEST(Process, ACancelPassesByChildrenWeHadBefore) {
    const auto dir = std::filesystem::absolute("children-before");
    std::filesystem::create_directories(dir);
    const std::string log = (dir / "signals").string();
    const std::string kid = (dir / "kid").string();
    const std::string job_pid = (dir / "job").string();
    const pid_t run = ::fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
        // A job of ours from before, which records any signal it gets and
        // starts a child of its own later.
        const pid_t before = ::fork();
        if (before == 0) {
            const std::string job = "echo $$ > " + job_pid + "; for s in INT QUIT TERM HUP; do trap \"echo $s >> " + log +
                                    "\" $s; done; sleep 0.3; sleep 30 & echo $! > " + kid +
                                    "; while :; do sleep 0.1; done";
            ::execlp("sh", "sh", "-c", job.c_str(), static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        tell_run_pid();
        brantel::adopt_orphans();
        try {
            brantel::run_process({{"sh", "-c", "sleep 0.6; kill -TERM $RUN_PID; sleep 5"}});
        } catch (const brantel::Terminated&) {
            brantel::end_child_processes(SIGTERM);
            std::_Exit(::kill(before, 0) == 0 ? 9 : 8);
        }
        std::_Exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(run, &status, 0), run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;
    const int kid_pid = pid_in(kid);
    const int job = pid_in(job_pid);
    std::ifstream log_in(log);
    const std::string got((std::istreambuf_iterator<char>(log_in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, "");
    EXPECT_GT(kid_pid, 0);
    EXPECT_TRUE(kid_pid > 0 && velkor::testing::process_alive(kid_pid));
    for (int pid : {kid_pid, job})
        if (pid > 0) ::kill(pid, SIGKILL);
    std::filesystem::remove_all(dir);
}

// Starts `tool` (a shell command) in the background through run_process in
// a child of ours that adopts orphans as velkor does, then, `settle_us`
// later, dies by SIGTERM at once. Whether the tool is gone within a second
// (it is killed if not); the child's wait status in `status`.
bool tool_gone_after_death_by_signal(const std::string& tool, const std::string& pid_file, useconds_t settle_us,
                                     int& status) {
    std::filesystem::remove(pid_file);
    const pid_t run = ::fork();
    if (run == 0) {
        brantel::adopt_orphans();
        brantel::install_cancel_handlers();
        brantel::run_process({{"sh", "-c", tool + " </dev/null >/dev/null 2>&1 & echo $! > " + pid_file}});
        ::usleep(settle_us);
        ::kill(::getpid(), SIGTERM);
        std::_Exit(1);
    }
    status = -1;
    if (run < 0 || ::waitpid(run, &status, 0) != run) return false;
    const int tool_pid = pid_in(pid_file);
    if (tool_pid <= 0) return false;
    // Adopted by whoever reaps above the child, it is gone at once or a moment later.
    for (int i = 0; i < 50; ++i) {
        if (!velkor::testing::process_alive(tool_pid)) return true;
        ::usleep(20000);
    }
    ::kill(tool_pid, SIGKILL);
    return false;
}

// A signal that ends us at once (no wait and no clean-up due) takes what we
// started with us: a tool left running is killed, not left to write on.
TEST(Process, DeathBySignalKillsWhatWeStarted) {
    const auto dir = std::filesystem::absolute("death-takes-tree");
    std::filesystem::create_directories(dir);
    int status = 0;
    EXPECT_TRUE(tool_gone_after_death_by_signal("sh -c 'trap \"\" TERM INT; exec sleep 30'",
                                                (dir / "tool").string(), 0, status));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    std::filesystem::remove_all(dir);
}

// A tool caught in the middle of an exec is still ours, and a death by
// signal still takes it. Each round starts a tool that execs itself over and
// over and ends at once by a signal.
TEST(Process, DeathBySignalKillsAToolInTheMiddleOfAnExec) {
    const auto dir = std::filesystem::absolute("death-takes-exec");
    std::filesystem::create_directories(dir);
    const std::string script = (dir / "again").string();
    {
        std::ofstream out(script);
        out << "#!/bin/sh\ntrap '' TERM INT HUP\nexec \"$0\"\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    int left = 0;
    for (int round = 0; round < 20; ++round) {
        int status = 0;
        // 20 ms: well into its execs.
        left += !tool_gone_after_death_by_signal(script, (dir / "tool").string(), 20000, status);
    }
    EXPECT_EQ(left, 0) << "tools left running after the death of the run that started them";
    std::filesystem::remove_all(dir);
}

// Private memory of a process, in KiB (Private_Dirty of its smaps_rollup), or -1.
long private_kib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long kib = 0;
    while (in >> key) {
        if (key == "Private_Dirty:" && in >> kib) return kib;
        in.ignore(1 << 20, '\n');
    }
    return -1;
}

// The keeper that keeps a tool the child left running holds none of the
// memory we had when it started the child: once we free it, it is gone.
TEST(Process, TheKeeperOfALeftoverToolHoldsNoneOfOurMemory) {
    const auto dir = std::filesystem::absolute("keeper-memory");
    std::filesystem::create_directories(dir);
    const std::string tool = (dir / "tool").string();
    const pid_t run = ::fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
        constexpr size_t kBig = 128u << 20;
        std::vector<char> big(kBig, 1);
        brantel::run_process({{"sh", "-c", "sleep 30 </dev/null >/dev/null 2>&1 & echo $! > " + tool}});
        std::vector<char>().swap(big);
        // Our one child left is the keeper; it sheds our memory once the child has ended.
        long held = -1;
        for (int i = 0; i < 100; ++i) {
            for (const auto& e : std::filesystem::directory_iterator("/proc")) {
                const std::string name = e.path().filename().string();
                if (name.find_first_not_of("0123456789") != std::string::npos) continue;
                const auto st = velkor::testing::proc_stat(std::stoi(name));
                if (st && st->ppid == ::getpid()) held = private_kib(std::stoi(name));
            }
            if (held >= 0 && held < 32 * 1024) break;
            ::usleep(50000);
        }
        ::kill(pid_in(tool), SIGKILL);
        std::_Exit(held < 0 ? 2 : held < 32 * 1024 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(run, &status, 0), run);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the keeper holds our memory, 2: no keeper found";
    std::filesystem::remove_all(dir);
}

class StdinFeed {
public:
    explicit StdinFeed(const std::string& text) : in_(text), old_(std::cin.rdbuf(in_.rdbuf())) {}
    ~StdinFeed() {
        std::cin.rdbuf(old_);
        std::cin.clear();
    }

private:
    std::istringstream in_;
    std::streambuf* old_;
};

TEST(Console, PromptsReadOneLineEachAndAbortAtEndOfInput) {
    {
        StdinFeed feed("maybe\nY\n");
        testing::internal::CaptureStdout();
        EXPECT_TRUE(brantel::confirm("Go?", false));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Go? [y/N]: Go? [y/N]: ");
    }
    {
        StdinFeed feed("\n");
        EXPECT_TRUE(brantel::confirm("Go?", true));
    }
    {
        StdinFeed feed("\nvalue\r\n");
        testing::internal::CaptureStdout();
        EXPECT_EQ(brantel::prompt("Name"), "value");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Name: Name: ");
    }
    {
        StdinFeed feed("\n");
        EXPECT_EQ(brantel::prompt("Name", std::string("dflt")), "dflt");
    }
    {
        StdinFeed feed("");
        EXPECT_THROW(brantel::confirm("Go?"), brantel::Aborted);
    }
    {
        StdinFeed feed("z\n");
        EXPECT_THROW(brantel::prompt_choice("Pick", {"a", "b"}), brantel::Aborted);
    }
}

}  // namespace
