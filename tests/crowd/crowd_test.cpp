// Thousands of processes of the shell's jobs below velkor, with an emptied
// environment or exec'ing themselves all the time: a cancel still ends what
// velkor started within the grace time and a second, and signals none of
// them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>

#include "tests/cancel/projects.hpp"
#include "tests/support/live_run.hpp"
#include "tests/support/sandbox.hpp"

namespace velkor::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Le;
using ::testing::SizeIs;

// A tool that the agent leaves with a subshell that ends at once (so it is
// adopted), which ignores every cancel signal and writes a minute later: the
// double fork of a backgrounded server.
const std::string kLeaveTool =
    "( bash -c 'trap \"\" INT QUIT TERM HUP; sleep 60; echo late >> notes.txt' </dev/null >/dev/null 2>&1 & "
    "echo $! > \"$VELKOR_FAKE_AGY_DIR/tool.pid\" )\n";

struct CrowdCase {
    const char* name;
    int count;
    const char* mode;  // swarm's: "stay", or "again" (each execs itself every 20 ms)
    bool one_core;     // all of them on one core
    Look look;
};
void PrintTo(const CrowdCase& c, std::ostream* os) { *os << c.name; }

class CrowdBelowVelkor : public ::testing::TestWithParam<CrowdCase> {};

// Jobs of the shell that became velkor run below it with an emptied
// environment. TERM to velkor during the agent: velkor ends within the grace
// time and a second, the agent and its double-forked tool are gone, and
// every job is alive and never signalled.
TEST_P(CrowdBelowVelkor, ACancelEndsInTimeAndSignalsNoneOfThem) {
    const auto& c = GetParam();
    SendwellProject sb;
    set_look(sb, c.look);
    sb.agy_replies({{.answer = "fix: from the agent\n", .sleep_seconds = 60, .script = kLeaveTool}});
    const std::string folder = sb.root() + "/swarm";
    fs::create_directories(folder);
    KillListed cleanup(folder + "/swarm.pids");
    const std::string tool_pid = sb.root() + "/agy/tool.pid";

    // The crowd starts once the agent works, from a job of the shell.
    const std::string crowd = std::string(c.one_core ? "/usr/bin/taskset -c 0 " : "") + "env -i \"$1\" \"$2\" " +
                              std::to_string(c.count) + " " + c.mode;
    LiveRun run(sb, {"/bin/bash", "-c",
                     "( until [ -e \"$VELKOR_FAKE_AGY_DIR/tool.pid\" ]; do sleep 0.05; done; exec " + crowd +
                         " ) & exec \"$0\" sendwell",
                     velkor_binary(), swarm(), folder});
    ASSERT_TRUE(run.wait_until([&] { return fs::exists(folder + "/swarm.pids"); }, 120)) << run.err();
    ASSERT_TRUE(run.wait_until([&] { return pid_in(tool_pid).has_value(); }, 120)) << run.err();
    const std::vector<int> jobs = pids_in(folder + "/swarm.pids");
    ASSERT_THAT(jobs, SizeIs(c.count));
    const int agent = *sb.agy_pid();
    const int tool = *pid_in(tool_pid);
    KillOnExit tools;
    tools.add(tool);

    const auto signalled = std::chrono::steady_clock::now();
    run.signal_program(SIGTERM);
    const bool ended = run.wait_until([&] { return has_ended(run.pid()); }, kGraceSeconds + 30);
    const double took = seconds_since(signalled);
    const RunResult r = run.finish();

    EXPECT_TRUE(ended);
    EXPECT_THAT(took, Le(kGraceSeconds + 1)) << "seconds from TERM to velkor's end";
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.out << r.err;
    EXPECT_FALSE(process_alive(agent));
    EXPECT_FALSE(process_alive(tool)) << "the agent's tool outlived velkor";
    size_t gone = 0;
    for (int pid : jobs) gone += !process_alive(pid);
    EXPECT_EQ(gone, 0u) << "of " << c.count << " jobs";
    EXPECT_EQ(text_of(folder + "/signals"), "");
    EXPECT_EQ(sb.head_message(), "initial");
}

INSTANTIATE_TEST_SUITE_P(Sendwell, CrowdBelowVelkor,
                         ::testing::Values(
                             CrowdCase{"two_thousand_with_an_emptied_environment", 2000, "stay", false, Look::Walk},
                             CrowdCase{"five_hundred_execing_every_20ms_on_one_core", 500, "again", true, Look::Walk},
                             CrowdCase{"two_thousand_seen_by_a_scan_of_proc", 2000, "stay", false, Look::Scan},
                             CrowdCase{"five_hundred_execing_seen_by_a_scan_of_proc", 500, "again", true, Look::Scan}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkor::testing
