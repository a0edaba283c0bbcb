// A shell that starts a server and then execs velkor (`server & exec velkor
// ...`, as `bash -c` does with its last command) hands velkor a pid that
// already has a child. That server, and what it starts, were never velkor's:
// no cancel signals them, however it comes, and velkor does not wait for
// them either. What velkor started is still ended.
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
using ::testing::UnorderedElementsAre;

enum class Moment {
    Question,          // at the first question, before any agent
    Agent,             // while the agent works
    AgentLeavingTool,  // while the agent works, having left a tool that ignores every cancel signal
};

struct BeforeCase {
    const char* name;
    Moment moment;
    int signal;  // to velkor alone; 0: the end of input at the question
    int status;  // velkor's, as a shell reports it
};
void PrintTo(const BeforeCase& c, std::ostream* os) { *os << c.name; }

constexpr int kToolDelay = 6;

class StartedBeforeVelkor : public ::testing::TestWithParam<BeforeCase> {};

TEST_P(StartedBeforeVelkor, IsNeverSignalledByACancel) {
    const auto& c = GetParam();
    ChartProject sb;
    const std::string folder = sb.root() + "/recorder";
    fs::create_directories(folder);
    if (c.moment == Moment::AgentLeavingTool) {
        sb.agy_replies(
            {{.answer = kDiagram, .sleep_seconds = 30, .child_writes = "notes.txt", .child_delay_seconds = kToolDelay}});
    } else {
        sb.agy_replies({{.answer = kDiagram, .sleep_seconds = 30}});
    }

    KillOnExit recorders;
    LiveRun run(sb, {"/bin/bash", "-c",
                     std::string("\"$0\" \"$1\" server & exec \"$2\" chartsmith -s") + (c.signal == 0 ? " </dev/null" : ""),
                     signal_recorder(), folder, velkor_binary()});
    ASSERT_TRUE(run.wait_until([&] { return pid_in(folder + "/server-child.pid") && pid_in(folder + "/server.pid"); }))
        << run.err();
    const int server = *pid_in(folder + "/server.pid");
    const int server_child = *pid_in(folder + "/server-child.pid");
    recorders.add(server);
    recorders.add(server_child);

    // How long velkor may take to end once cancelled: at once when nothing of
    // its own is left; the grace and the kill when its tool ignores the signal.
    double may_take = kGraceSeconds;
    if (c.signal == 0) {
        ASSERT_TRUE(run.wait_for_output("Aborted!")) << run.err();
    } else {
        if (c.moment == Moment::Question) {
            ASSERT_TRUE(run.wait_for_output(kChartQuestion)) << run.err();
        } else {
            run.type(kPickEngine);
            ASSERT_TRUE(run.wait_until([&] {
                return c.moment == Moment::Agent ? sb.agy_pid().has_value() : sb.agy_child_pid().has_value();
            })) << run.err();
            if (c.moment == Moment::AgentLeavingTool) may_take = 15;
        }
        run.signal_program(c.signal);
    }
    const bool in_time = run.wait_until([&] { return has_ended(run.pid()); }, may_take);
    const RunResult r = run.finish();
    const auto ended = std::chrono::steady_clock::now();

    EXPECT_TRUE(in_time) << "velkor took longer than " << may_take << " s to end once cancelled";
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.err.find("Aborted!\n") != std::string::npos, c.status == 1) << r.err;
    // Nothing of velkor's own is left: only the server and its child run.
    EXPECT_THAT(sb.running_processes(), UnorderedElementsAre(server, server_child));
    // Past the grace and the kill that would have followed a signal.
    std::this_thread::sleep_until(ended + std::chrono::duration<double>(kGraceSeconds + 1));
    EXPECT_TRUE(process_alive(server));
    EXPECT_TRUE(process_alive(server_child));
    EXPECT_EQ(text_of(folder + "/signals"), "");
    if (c.moment == Moment::AgentLeavingTool) {
        std::this_thread::sleep_until(ended + std::chrono::seconds(kToolDelay + 1));
        EXPECT_FALSE(sb.exists("notes.txt"));
    }
    EXPECT_FALSE(sb.exists(kChartOut));
}

INSTANTIATE_TEST_SUITE_P(
    Chartsmith, StartedBeforeVelkor,
    ::testing::Values(BeforeCase{"end_of_input_at_the_question", Moment::Question, 0, 1},
                      BeforeCase{"interrupt_at_the_question", Moment::Question, SIGINT, 1},
                      BeforeCase{"quit_at_the_question", Moment::Question, SIGQUIT, 1},
                      BeforeCase{"terminate_at_the_question", Moment::Question, SIGTERM, 128 + SIGTERM},
                      BeforeCase{"hangup_at_the_question", Moment::Question, SIGHUP, 128 + SIGHUP},
                      BeforeCase{"interrupt_during_the_agent", Moment::Agent, SIGINT, 1},
                      BeforeCase{"quit_during_the_agent", Moment::Agent, SIGQUIT, 1},
                      BeforeCase{"terminate_during_the_agent", Moment::Agent, SIGTERM, 128 + SIGTERM},
                      BeforeCase{"hangup_during_the_agent", Moment::Agent, SIGHUP, 128 + SIGHUP},
                      BeforeCase{"interrupt_with_the_agents_tool_left", Moment::AgentLeavingTool, SIGINT, 1},
                      BeforeCase{"terminate_with_the_agents_tool_left", Moment::AgentLeavingTool, SIGTERM,
                                 128 + SIGTERM}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkor::testing
