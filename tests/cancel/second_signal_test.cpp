// A user who cancels at a question and, while velkor ends what the agent
// left running, cancels again (Ctrl+C twice, or Ctrl+C and then `kill`)
// still gets a run that ended whole: the tool the agent left running, which
// ignores the first signal, is ended before velkor exits, never left to
// write into the project afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "tests/cancel/projects.hpp"
#include "tests/support/live_run.hpp"
#include "tests/support/pty.hpp"
#include "tests/support/sandbox.hpp"

namespace velkor::testing {
namespace {

using ::testing::AnyOf;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The tool writes this long after the agent started it: well past the moment
// velkor, cancelled at the question, would kill it.
constexpr int kToolDelay = 6;
const AgyReply kAnswerLeavingTool{
    .answer = "fix: from the agent\n", .child_writes = "notes.txt", .child_delay_seconds = kToolDelay};
const auto kApart = std::chrono::milliseconds(300);

struct TwoSignals {
    const char* name;
    int first;  // 0: the end of input
    int second;
    bool whole_group;  // as the terminal sends them, or to velkor alone
};
void PrintTo(const TwoSignals& c, std::ostream* os) { *os << c.name; }

class SecondSignal : public ::testing::TestWithParam<TwoSignals> {};

// The tool is gone with velkor, nothing of the run is left, and the project
// stays as velkor left it past the time the tool would have written.
void expect_tool_ended_and_nothing_written(const SendwellProject& sb, int tool,
                                           std::chrono::steady_clock::time_point at_question) {
    EXPECT_FALSE(process_alive(tool)) << "the agent's tool outlived velkor";
    EXPECT_THAT(sb.running_processes(), IsEmpty());
    const auto at_end = snapshot_of(sb.project());
    std::this_thread::sleep_until(at_question + std::chrono::seconds(kToolDelay + 2));
    EXPECT_THAT(changes_between(at_end, snapshot_of(sb.project())), IsEmpty());
    EXPECT_FALSE(sb.exists("notes.txt"));
    EXPECT_EQ(sb.head_message(), "initial");
}

TEST_P(SecondSignal, AtTheQuestionTheToolIsStillEndedBeforeVelkorExits) {
    const auto& c = GetParam();
    SendwellProject sb;
    sb.agy_replies({kAnswerLeavingTool});

    LiveRun run(sb, {velkor_binary(), "sendwell"});
    ASSERT_TRUE(run.wait_for_output(kSendwellQuestion)) << run.err();
    const auto at_question = std::chrono::steady_clock::now();
    // The tool records its pid once it runs, maybe after the agent ended.
    ASSERT_TRUE(run.wait_until([&] { return sb.agy_child_pid().has_value(); }));
    const int tool = *sb.agy_child_pid();

    if (c.first == 0) {
        run.close_input();
    } else if (c.whole_group) {
        run.signal_group(c.first);
    } else {
        run.signal_program(c.first);
    }
    // The second comes while velkor waits for the tool to end: once it has
    // taken the first in (a cancel by Ctrl+C or the end of input says so).
    if (c.first != SIGTERM && c.first != SIGHUP) {
        ASSERT_TRUE(run.wait_for_output("Aborted!\n")) << run.err();
    }
    std::this_thread::sleep_for(kApart);
    const RunResult r = run.end_with(c.second, c.whole_group);

    // However it reports the cancel, as cancelled: "Aborted!" and 1, or by
    // one of the signals.
    EXPECT_THAT(r.status, AnyOf(Eq(1), Eq(128 + c.first), Eq(128 + c.second))) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("Done:")));
    expect_tool_ended_and_nothing_written(sb, tool, at_question);
}

INSTANTIATE_TEST_SUITE_P(Sendwell, SecondSignal,
                         ::testing::Values(TwoSignals{"interrupt_twice_to_the_group", SIGINT, SIGINT, true},
                                           TwoSignals{"interrupt_then_terminate", SIGINT, SIGTERM, false},
                                           TwoSignals{"terminate_then_hangup", SIGTERM, SIGHUP, false},
                                           TwoSignals{"end_of_input_then_interrupt", 0, SIGINT, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl+C twice at the terminal.
TEST(SecondSignalAtTheTerminal, CtrlCTwiceStillEndsTheTool) {
    SendwellProject sb;
    sb.agy_replies({kAnswerLeavingTool});

    PtyProcess p({velkor_binary(), "sendwell"}, sb.environment(), sb.project());
    auto shown = [&](const std::string& text) { return p.output().find(text) != std::string::npos; };
    ASSERT_TRUE(p.wait_until([&] { return shown(kSendwellQuestion); })) << p.output();
    const auto at_question = std::chrono::steady_clock::now();
    ASSERT_TRUE(p.wait_until([&] { return sb.agy_child_pid().has_value(); }));
    const int tool = *sb.agy_child_pid();
    p.send("\x03");
    ASSERT_TRUE(p.wait_until([&] { return shown("Aborted!"); })) << p.output();
    std::this_thread::sleep_for(kApart);
    p.send("\x03");
    const PtyResult r = p.finish(30000);

    EXPECT_THAT(r.status, AnyOf(Eq(1), Eq(128 + SIGINT))) << r.output;
    EXPECT_THAT(r.output, Not(HasSubstr("Done:")));
    expect_tool_ended_and_nothing_written(sb, tool, at_question);
}

}  // namespace
}  // namespace velkor::testing
