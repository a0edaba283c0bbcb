// A cancel, however it reaches the run (Ctrl+C at the terminal, `kill` to
// velkor alone or to its whole process group), ends everything the run
// started: the agent and the tools it left running. Nothing of them runs or
// writes once velkor has ended. Through chartsmith; the runner is the same
// for every command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/live_run.hpp"
#include "tests/support/pty.hpp"
#include "tests/support/sandbox.hpp"

namespace velkor::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string kDiagram = "```mermaid\nflowchart TD\n  A-->B\n```\n";
const char* kOut = "chartsmith/Flowchart_OneBlock_engine.md";
// The default style and the first source, engine.c.
const char* kPickEngine = "\n1\n";

// Sources to draw, the goal, skill and template to fetch, and a temporary
// folder of its own.
class ChartProject : public Sandbox {
public:
    ChartProject() {
        serve("_agy/goal/mermaid-chart.yaml", "goal: mermaid\n");
        serve("_agy/skill/mermaid-chart-expert.yaml", "skill: mermaid\n");
        serve("template/mmd/flowchart_one_block_template.md", "# one block\n");
        write("src/engine.c", "int main(void) { return 0; }\n");
        write("tools/gen_map.py", "def gen():\n    pass\n");
        fs::create_directories(temp_folder());
        setenv("TMPDIR", temp_folder());
    }
    std::string temp_folder() const { return root() + "/tmp"; }
};

struct SignalCase {
    const char* name;
    int signal;
    bool whole_group;  // as the terminal or a job's kill sends it, or to velkor alone
    int status;        // velkor's, as a shell reports it
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

void expect_cancelled(const RunResult& r, const SignalCase& c) {
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.status == 1) {
        EXPECT_THAT(r.err, HasSubstr("Aborted!\n"));
    }
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("Done:")));
}

const SignalCase kSignals[] = {
    {"interrupt_to_velkor_alone", SIGINT, false, 1},
    {"interrupt_to_the_group", SIGINT, true, 1},
    {"quit_to_velkor_alone", SIGQUIT, false, 1},
    {"terminate_to_velkor_alone", SIGTERM, false, 128 + SIGTERM},
    {"terminate_to_the_group", SIGTERM, true, 128 + SIGTERM},
    {"hangup_to_velkor_alone", SIGHUP, false, 128 + SIGHUP},
    {"hangup_to_the_group", SIGHUP, true, 128 + SIGHUP},
};

// ---- the agent and what it started -----------------------------------------

// The agent works for a while and has left a tool running that ignores every
// cancel signal and writes into the project a few seconds later.
constexpr int kToolDelay = 6;
const AgyReply kAgentWithTool{
    .answer = kDiagram, .sleep_seconds = 12, .child_writes = "notes.txt", .child_delay_seconds = kToolDelay};

class AgentCancel : public ::testing::TestWithParam<SignalCase> {};

TEST_P(AgentCancel, EndsTheAgentsWholeTreeAndNothingIsWrittenAfterwards) {
    const auto& c = GetParam();
    ChartProject sb;
    sb.agy_replies({kAgentWithTool});

    LiveRun run(sb, {velkor_binary(), "chartsmith", "-s"});
    run.type(kPickEngine);
    ASSERT_TRUE(run.wait_until([&] { return sb.agy_child_pid().has_value(); })) << run.err();
    const auto tool_started = std::chrono::steady_clock::now();
    const RunResult r = run.end_with(c.signal, c.whole_group);

    expect_cancelled(r, c);
    EXPECT_THAT(sb.running_processes(), IsEmpty());
    const auto at_end = snapshot_of(sb.project());
    // Past the moment the tool would have written.
    std::this_thread::sleep_until(tool_started + std::chrono::seconds(kToolDelay + 2));
    EXPECT_EQ(snapshot_of(sb.project()), at_end);
    EXPECT_FALSE(sb.exists("notes.txt"));
    EXPECT_FALSE(sb.exists(kOut));
}

INSTANTIATE_TEST_SUITE_P(Chartsmith, AgentCancel, ::testing::ValuesIn(kSignals),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl+C typed at the terminal still ends the run as cancelled, and the
// agent's tool with it.
TEST(AgentCancelAtTheTerminal, CtrlCEndsTheAgentsWholeTree) {
    ChartProject sb;
    sb.agy_replies({kAgentWithTool});

    PtyProcess p({velkor_binary(), "chartsmith", "-s"}, sb.environment(), sb.project());
    p.send(kPickEngine);
    ASSERT_TRUE(p.wait_until([&] { return sb.agy_child_pid().has_value(); }));
    const auto tool_started = std::chrono::steady_clock::now();
    p.send("\x03");
    const PtyResult r = p.finish();

    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_THAT(r.output, HasSubstr("Aborted!\n"));
    EXPECT_THAT(sb.running_processes(), IsEmpty());
    std::this_thread::sleep_until(tool_started + std::chrono::seconds(kToolDelay + 2));
    EXPECT_FALSE(sb.exists("notes.txt"));
}

}  // namespace
}  // namespace velkor::testing
