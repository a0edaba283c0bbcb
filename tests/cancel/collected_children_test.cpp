// velkor reaps what it adopts, but a child it has just started, or is waiting
// for, is only ever collected by the call that waits for it. Were the reaper
// to take it, the wait would fail ("No child processes") and a git step that
// succeeded would end the run as an error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/cancel/projects.hpp"
#include "tests/support/sandbox.hpp"

namespace velkor::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kDone = "Done: Commit & Push 成功完成\n";

// A job of the shell that becomes velkor orphans a short command every 40 ms,
// so velkor's reaper is woken all the time; the preloaded library makes each
// start of a child and each look of the reaper 30 ms slow, so the git steps'
// children (which end at once) meet the reaper in the middle of a look.
TEST(ChildCollection, EveryStepIsCollectedByItsWaiterWhileOrphansEndAroundIt) {
    constexpr int kRuns = 10;
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE("run " + std::to_string(i + 1));
        SendwellProject sb;
        sb.add_bash_alias("git-log-status", "git log -1 --format=LOGSTATUS:%s");
        const std::string bare = sb.git_out({"config", "--get", "remote.origin.url"});
        sb.agy_replies({{"fix: steady\n"}});
        const std::string job_pid = sb.root() + "/job.pid";
        const std::string script =
            "while :; do (sleep 0.01 &); sleep 0.04; done </dev/null >/dev/null 2>&1 &\n"
            "echo $! > '" + job_pid + "'\n"
            "ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD='" SLOW_SPAWN "' exec \"$0\" sendwell\n";
        KillOnExit job;

        const RunResult r = sb.exec({"bash", "-c", script, velkor_binary()}, "y\n");
        std::ifstream pid_file(job_pid);
        int pid = 0;
        pid_file >> pid;
        job.add(pid);

        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr(kDone));
        EXPECT_THAT(r.err, Not(HasSubstr("waitpid")));
        EXPECT_EQ(sb.head_message(), "fix: steady");
        EXPECT_EQ(sb.git_out({"--git-dir", bare, "rev-parse", "main"}), sb.git_out({"rev-parse", "HEAD"}));
    }
}

}  // namespace
}  // namespace velkor::testing
