// A cancel, however it reaches the run (Ctrl+C at the terminal, `kill` to
// velkor alone or to its whole process group), ends everything the run
// started: the agent and the tools it left running, the editor and whatever
// its line started. Nothing of them runs or writes once velkor has ended.
// Through chartsmith, whose road has both the editor and the agent; the
// runner and the editor are the same for every command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/live_run.hpp"
#include "tests/support/pty.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/cancel/projects.hpp"

namespace velkor::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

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
    EXPECT_FALSE(sb.exists(kChartOut));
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

// ---- the editor's line -------------------------------------------------------

struct EditorLine {
    const char* name;
    // The EDITOR setting, given the fake editor and a wrapper script that
    // runs it without exec.
    std::string (*line)(const std::string& editor, const std::string& wrapper);
};
void PrintTo(const EditorLine& c, std::ostream* os) { *os << c.name; }

// Lines git accepts: it runs them as sh -c '<line> "$@"'.
const EditorLine kLines[] = {
    {"terminal_reset_first", [](const std::string& e, const std::string&) { return "stty sane; " + e; }},
    {"another_command_first", [](const std::string& e, const std::string&) { return "true; " + e; }},
    {"exec_written_out", [](const std::string& e, const std::string&) { return "exec " + e; }},
    {"command_builtin", [](const std::string& e, const std::string&) { return "command " + e; }},
    {"quoted_setting", [](const std::string& e, const std::string&) { return "FOO='a b' " + e; }},
    {"wrapper_without_exec", [](const std::string&, const std::string& w) { return w; }},
};

std::string editor_line(const Sandbox& sb, const EditorLine& l) {
    const std::string wrapper = sb.root() + "/bin/edit";
    fs::create_directories(sb.root() + "/bin");
    std::ofstream(wrapper) << "#!/bin/sh\n'" << fake_editor() << "' \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    return l.line(fake_editor(), wrapper);
}

class EditorLineRuns : public ::testing::TestWithParam<EditorLine> {};

TEST_P(EditorLineRuns, TheEditorRunsAndItsAnswerIsRead) {
    ChartProject sb;
    sb.setenv("EDITOR", editor_line(sb, GetParam()));
    sb.editor_text("著重資料流\n");
    sb.agy_replies({{kDiagram}});

    const RunResult r = sb.run({"chartsmith"}, kPickEngine);

    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("✅ 已輸入生成需求：著重資料流\n"));
    EXPECT_EQ(sb.editor_inputs().size(), 1u);
    ASSERT_EQ(sb.agy_calls().size(), 1u);
    EXPECT_THAT(sb.agy_calls()[0].prompt(), HasSubstr("著重資料流"));
    EXPECT_TRUE(sb.exists(kChartOut));
}

INSTANTIATE_TEST_SUITE_P(Chartsmith, EditorLineRuns, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

class EditorCancel : public ::testing::TestWithParam<std::tuple<EditorLine, SignalCase>> {};

TEST_P(EditorCancel, EndsTheEditorAndWhatItsLineStarted) {
    const auto& [line, c] = GetParam();
    ChartProject sb;
    sb.setenv("EDITOR", editor_line(sb, line));
    sb.editor_text("written after the run\n");
    sb.editor_sleep(4);

    LiveRun run(sb, {velkor_binary(), "chartsmith"});
    run.type(kPickEngine);
    ASSERT_TRUE(run.wait_until([&] { return sb.editor_pid().has_value(); })) << run.err();
    const auto editor_started = std::chrono::steady_clock::now();
    const RunResult r = run.end_with(c.signal, c.whole_group);

    expect_cancelled(r, c);
    EXPECT_THAT(sb.running_processes(), IsEmpty());
    std::this_thread::sleep_until(editor_started + std::chrono::seconds(6));
    EXPECT_FALSE(sb.editor_saved());
    EXPECT_TRUE(fs::is_empty(sb.temp_folder()));
    EXPECT_TRUE(sb.agy_calls().empty());
}

const EditorLine kShellKeepsRunning[] = {kLines[1], kLines[4], kLines[5]};
const SignalCase kEditorSignals[] = {kSignals[0], kSignals[3], kSignals[4], kSignals[5]};

INSTANTIATE_TEST_SUITE_P(Chartsmith, EditorCancel,
                         ::testing::Combine(::testing::ValuesIn(kShellKeepsRunning), ::testing::ValuesIn(kEditorSignals)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// Ctrl+C while the editor's line holds the terminal in modes of its own and
// ignores the signal: the line is killed after the grace time, and the
// terminal is put back as it was.
TEST(EditorCancelAtTheTerminal, CtrlCEndsALineThatIgnoresItAndPutsTheTerminalBack) {
    ChartProject sb;
    sb.setenv("EDITOR", "stty -echo; trap '' INT; " + fake_editor());
    sb.editor_text("written after the run\n");
    sb.editor_sleep(30);

    PtyProcess p({velkor_binary(), "chartsmith"}, sb.environment(), sb.project());
    p.send(kPickEngine);
    ASSERT_TRUE(p.wait_until([&] { return sb.editor_pid().has_value(); }));
    ASSERT_FALSE(p.echoes());
    p.send("\x03");
    const PtyResult r = p.finish();

    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_THAT(r.output, HasSubstr("Aborted!\n"));
    EXPECT_THAT(sb.running_processes(), IsEmpty());
    EXPECT_TRUE(p.echoes());
    EXPECT_FALSE(sb.editor_saved());
}

// An editor that could not be started, or did not end well, gives no text
// to go on with: the run fails, and no default requirement stands in for it.
TEST(EditorFailure, IsAFailureNeverDone) {
    const struct {
        const char* title;
        const char* line;
    } cases[] = {
        {"no such program", "velkor-no-such-editor"},
        {"a line the shell cannot read", "'unclosed"},
        {"an editor that ends with an error", "false"},
        {"an editor killed", "kill -KILL $$;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        ChartProject sb;
        sb.setenv("EDITOR", c.line);
        sb.agy_replies({{kDiagram}});

        const RunResult r = sb.run({"chartsmith"}, kPickEngine);

        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_THAT(r.out + r.err, Not(HasSubstr("Done:")));
        EXPECT_THAT(r.err, HasSubstr("編輯器"));
        EXPECT_TRUE(sb.agy_calls().empty());
        EXPECT_FALSE(sb.exists(kChartOut));
    }
}

}  // namespace
}  // namespace velkor::testing
