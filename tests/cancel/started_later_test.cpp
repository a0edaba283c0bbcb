// The jobs of the shell that became velkor are not velkor's, however late
// they start: one started before velkor and one started by a job of that
// shell once velkor is at work, whose own parent then ends so velkor adopts
// it, are never signalled by a cancel. What velkor started is still ended,
// the agent's tool that left its parent and ignores every cancel signal too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "tests/cancel/projects.hpp"
#include "tests/support/live_run.hpp"
#include "tests/support/sandbox.hpp"

namespace velkor::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// After this long the agent's tool writes into the project, unless ended.
constexpr int kToolDelay = 6;

// The agent's tool: started by a subshell that ends at once (so velkor
// adopts it), it ignores every cancel signal and writes later.
const std::string kLeaveTool =
    "( bash -c 'trap \"\" INT QUIT TERM HUP; sleep " + std::to_string(kToolDelay) +
    "; echo late >> notes.txt' </dev/null >/dev/null 2>&1 & echo $! > \"$VELKOR_FAKE_AGY_DIR/tool.pid\" )\n";

enum class LateStart {
    OnceTheToolRuns,  // the job waits until the agent's tool runs
    Soon,             // the job waits 0.2 s: velkor has just started its first child
};

struct LaterCase {
    const char* name;
    LateStart late;
    int signal;  // to velkor alone, while the agent works; 0: the end of input at the question
    int status;  // velkor's, as a shell reports it
};
void PrintTo(const LaterCase& c, std::ostream* os) { *os << c.name; }

class StartedAfterVelkor : public ::testing::TestWithParam<LaterCase> {};

TEST_P(StartedAfterVelkor, IsNeverSignalledByACancel) {
    const auto& c = GetParam();
    SendwellProject sb;
    const std::string folder = sb.root() + "/recorder";
    fs::create_directories(folder);
    const std::string tool_pid = sb.root() + "/agy/tool.pid";
    sb.agy_replies({{.answer = "fix: from the agent\n", .sleep_seconds = c.signal == 0 ? 0 : 30, .script = kLeaveTool}});

    const std::string wait = c.late == LateStart::Soon
                                 ? "sleep 0.2"
                                 : "until [ -e \"$VELKOR_FAKE_AGY_DIR/tool.pid\" ]; do sleep 0.05; done";
    KillOnExit recorders;
    LiveRun run(sb, {"/bin/bash", "-c",
                     "\"$0\" \"$1\" early & ( " + wait + "; \"$0\" \"$1\" late & ) & exec \"$2\" sendwell",
                     signal_recorder(), folder, velkor_binary()});
    std::vector<int> jobs;
    ASSERT_TRUE(run.wait_until([&] {
        for (const char* name : {"early", "early-child", "late", "late-child"})
            if (!pid_in(folder + "/" + name + ".pid")) return false;
        return pid_in(tool_pid).has_value();
    })) << run.err();
    for (const char* name : {"early", "early-child", "late", "late-child"}) {
        jobs.push_back(*pid_in(folder + "/" + name + ".pid"));
        recorders.add(jobs.back());
    }
    const int tool = *pid_in(tool_pid);
    const auto tool_started = std::chrono::steady_clock::now();

    if (c.signal == 0) {
        ASSERT_TRUE(run.wait_for_output(kSendwellQuestion)) << run.err();
        run.close_input();
    } else {
        run.signal_program(c.signal);
    }
    // The tool ignores the signal: the grace, then the kill.
    const bool in_time = run.wait_until([&] { return has_ended(run.pid()); }, kGraceSeconds + 10);
    const RunResult r = run.finish();
    const auto ended = std::chrono::steady_clock::now();

    EXPECT_TRUE(in_time) << "velkor took too long to end once cancelled";
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.err.find("Aborted!\n") != std::string::npos, c.status == 1) << r.err;
    EXPECT_FALSE(process_alive(tool)) << "the agent's tool outlived velkor";
    EXPECT_THAT(sb.running_processes(), UnorderedElementsAre(jobs[0], jobs[1], jobs[2], jobs[3]));
    const auto at_end = snapshot_of(sb.project());
    // Past the grace and the kill that would have followed a signal, and
    // past the moment the tool would have written.
    std::this_thread::sleep_until(ended + std::chrono::duration<double>(kGraceSeconds + 1));
    std::this_thread::sleep_until(tool_started + std::chrono::seconds(kToolDelay + 1));
    for (int pid : jobs) EXPECT_TRUE(process_alive(pid)) << pid;
    EXPECT_EQ(text_of(folder + "/signals"), "");
    EXPECT_THAT(changes_between(at_end, snapshot_of(sb.project())), IsEmpty());
    EXPECT_FALSE(sb.exists("notes.txt"));
    EXPECT_EQ(sb.head_message(), "initial");
}

INSTANTIATE_TEST_SUITE_P(
    Sendwell, StartedAfterVelkor,
    ::testing::Values(LaterCase{"end_of_input_at_the_question", LateStart::OnceTheToolRuns, 0, 1},
                      LaterCase{"end_of_input_with_a_job_soon_after", LateStart::Soon, 0, 1},
                      LaterCase{"interrupt_during_the_agent", LateStart::OnceTheToolRuns, SIGINT, 1},
                      LaterCase{"interrupt_with_a_job_soon_after", LateStart::Soon, SIGINT, 1},
                      LaterCase{"terminate_during_the_agent", LateStart::OnceTheToolRuns, SIGTERM, 128 + SIGTERM}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkor::testing
