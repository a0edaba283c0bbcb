// `velkor start` through the built binary under a pseudo-terminal: the fake
// agy records its arguments, whether its standard input is the terminal and
// its process groups, and can wait for Ctrl+C like an interactive UI.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/support/pty.hpp"
#include "tests/support/sandbox.hpp"

namespace velkor::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Drives `velkor start` end to end under a pseudo-terminal and checks what the launched agy
// receives and what ends up in the project. Each test prepares a Sandbox (a served or local
// command set, stale rules, links that lead out of the project, or a hidden or broken agy), runs
// the binary through start_in_pty or a PtyProcess it controls, and then reads back the recorded
// agy calls, the terminal output and the files. The parameter tables cover combinations of flags
// and command sets. The interrupt and cancel tests wait until the agent reports that it is holding
// before they send a key or a signal, so the signal reaches a running agent.
const char* kCommandSet = "_agy/skill/agy-commands.yaml";
// One command named "code-review" with cmd "/review". Later checks look for that name's skill
// folder, the AGENTS.md header built from the "name" field, and the prompt text under the /review
// heading.
const std::string kCommandSetText =
    "name: \"Demo Commands\"\n"
    "global_rules: \"回覆使用繁體中文。\"\n"
    "commands:\n"
    "  - name: \"code-review\"\n"
    "    cmd: \"/review\"\n"
    "    description: \"審查程式碼\"\n"
    "    prompt: \"檢查可讀性\"\n";
// The last thing printed when agy cannot be found. NoAgyOnPath checks that the output ends with it
// and that it comes right after the debug line.
const std::string kNoAgy = "❌ 錯誤：找不到 agy CLI，請先執行 npm install -g @google/antigravity-cli\n";

// Puts the binary and "start" in front of args, runs them in the sandbox's project folder with the
// sandbox environment, and blocks in finish() until the process ends. Example: args {"--debug"}
// gives argv {velkor_binary(), "start", "--debug"}.
PtyResult start_in_pty(const Sandbox& sb, const std::vector<std::string>& args) {
    std::vector<std::string> argv{velkor_binary(), "start"};
    argv.insert(argv.end(), args.begin(), args.end());
    PtyProcess p(argv, sb.environment(), sb.project());
    return p.finish();
}

// The goal prompt expected as the last agy argument whenever a command set exists. It embeds the
// absolute project path, so it has to be built for each sandbox and cannot be a constant.
std::string init_prompt(const Sandbox& sb) {
    return "/goal 載入 @[" + sb.project() + "/" + kCommandSet + "] 並強制中文回覆。確認已讀取該設定且更新 @.agents 設定。";
}

// ---- the agent's command line and terminal -------------------------------

struct StartCase {
    const char* name;
    std::vector<std::string> args;
    bool served;  // the command set can be fetched
    bool local;   // the project has it already
    std::vector<std::string> tail;  // arguments after the eight fixed ones; "<prompt>" for the goal prompt
    std::vector<std::string> lines;  // in the terminal's output, in this order
    // The DEZEZ_DEBUG value the agent is expected to see. Only the debug case sets it, to "1";
    // every other case expects nullopt.
    std::optional<std::string> dezez_debug = std::nullopt;
};
// gtest uses this to show a failing parameter by its case name instead of a dump of its bytes.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartUnderTerminal : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartUnderTerminal, AgentGetsTheTerminalAndItsArguments) {
    const auto& c = GetParam();
    Sandbox sb;
    if (c.served) sb.serve(kCommandSet, kCommandSetText);
    if (c.local) sb.write(kCommandSet, kCommandSetText);
    // Written in every case, so a rewritten AGENTS.md (it starts with the workspace header) can be
    // told apart from one left alone.
    sb.write(".agents/AGENTS.md", "stale rules\n");

    const PtyResult r = start_in_pty(sb, c.args);

    EXPECT_EQ(r.status, 0) << r.output;
    const auto calls = sb.agy_calls();
    // ASSERT stops the test here, because calls[0] below would be out of range if agy was not
    // called exactly once.
    ASSERT_EQ(calls.size(), 1u) << r.output;
    // The leading arguments that every case shares. The case's tail follows them, and its
    // "<prompt>" entry is replaced by this sandbox's goal prompt.
    std::vector<std::string> expected{"--add-dir", "./_agy/goal", "--add-dir", "./_agy/skill", "--add-dir", "./",
                                      "--sandbox"};
    for (const auto& a : c.tail) expected.push_back(a == "<prompt>" ? init_prompt(sb) : a);
    EXPECT_EQ(calls[0].argv, expected);
    EXPECT_EQ(calls[0].dezez_debug, c.dezez_debug);
    EXPECT_EQ(calls[0].cwd, sb.project());

    // The agent reads the user's terminal, in velkor's own process group,
    // which is the terminal's foreground group: its UI owns the keyboard.
    EXPECT_TRUE(calls[0].stdin_tty);
    EXPECT_EQ(calls[0].pgrp, calls[0].parent_pgrp);
    EXPECT_EQ(calls[0].foreground_pgrp, calls[0].pgrp);

    // Each expected line is searched from the end of the previous match, so the order in c.lines
    // is checked as well as presence. If the second line appears only before the first, find
    // returns npos and the expectation fails. After a miss, `at` stays where it was, so later
    // lines are still searched.
    size_t at = 0;
    for (const auto& line : c.lines) {
        const size_t found = r.output.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\n" << r.output;
        if (found != std::string::npos) at = found + line.size();
    }

    // The command set ends up in the project whether it was served or was already local. In either
    // case the goal folder is never left behind.
    const bool has_commands = c.served || c.local;
    EXPECT_EQ(sb.exists(kCommandSet), has_commands);
    EXPECT_FALSE(sb.exists("_agy/goal"));
    if (has_commands) {
        EXPECT_EQ(sb.read(kCommandSet), kCommandSetText);
        EXPECT_THAT(sb.read(".agents/AGENTS.md"), ::testing::StartsWith("# Workspace Rules: Demo Commands\n"));
        EXPECT_THAT(sb.read(".agents/skills/code-review/SKILL.md"), HasSubstr("### 指令執行規範 (/review)\n檢查可讀性"));
        EXPECT_TRUE(sb.exists(".agents/skills/agy-commands/SKILL.md"));
    } else {
        // Without a command set, velkor leaves the stale AGENTS.md exactly as written, while
        // _agy/skill still exists.
        EXPECT_EQ(sb.read(".agents/AGENTS.md"), "stale rules\n");
        EXPECT_TRUE(sb.exists("_agy/skill"));
    }
}

// The lambda turns each case name into the test name suffix. last_permission_flag_wins: the later
// flag overrides the earlier one, and an empty -m adds no --model.
// without_command_set_nor_permission_flag: the tail is empty, so agy gets only the shared
// arguments.
INSTANTIATE_TEST_SUITE_P(
    Start, StartUnderTerminal,
    ::testing::Values(
        StartCase{"command_set_fetched", {}, true, false, {"--dangerously-skip-permissions", "--prompt-interactive", "<prompt>"},
                  {"✅ 已下載 Agy 快速指令設定", "✅ 正在為您配置 [Linux/macOS] 環境並啟動 Agy TUI...",
                   "✅ 權限設定 (skip_permissions): True"}},
        StartCase{"command_set_present_is_not_fetched_again",
                  {"--no-skip-permissions", "-m", "gemini-3.1-pro-h"}, false, true,
                  {"--model", "Gemini 3.1 Pro (High)", "--prompt-interactive", "<prompt>"},
                  {"✅ 已手動指定 AI 模型：Gemini 3.1 Pro (High)", "✅ 權限設定 (skip_permissions): False"}},
        StartCase{"without_command_set", {}, false, false, {"--dangerously-skip-permissions"},
                  {"⚠️ 警告：找不到 agy-commands.yaml 檔案，將不使用 init_prompt 啟動 Agy。",
                   "✅ 權限設定 (skip_permissions): True"}},
        StartCase{"without_command_set_nor_permission_flag", {"--skip-permissions", "--no-skip-permissions"}, false,
                  false, {}, {"✅ 權限設定 (skip_permissions): False"}},
        StartCase{"last_permission_flag_wins", {"--no-skip-permissions", "--skip-permissions", "-m", ""}, false,
                  false, {"--dangerously-skip-permissions"}, {"✅ 權限設定 (skip_permissions): True"}},
        StartCase{"unknown_model_falls_back", {"--model", "gpt-9"}, false, true,
                  {"--model", "Gemini 3.5 Flash (Medium)", "--dangerously-skip-permissions", "--prompt-interactive",
                   "<prompt>"},
                  {"⚠️ 無法識別的模型名稱：'gpt-9'，已自動變更為 'Gemini 3.5 Flash (Medium)'"}},
        StartCase{"debug", {"--debug"}, false, true,
                  {"--dangerously-skip-permissions", "--prompt-interactive", "<prompt>"},
                  {"Debug mode is ON.", "base_cmd: ['", "', '--add-dir', './_agy/goal', '--add-dir', './_agy/skill', "
                   "'--add-dir', './', '--sandbox', '--dangerously-skip-permissions', '--prompt-interactive', '/goal "},
                  "1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Debug turns on only for the exact value "1". With "1" the agent sees "1". With "true" no debug
// line is printed, and the agent still sees "true" unchanged.
TEST(StartUnderTerminal, DebugFromTheEnvironmentOnlyWhenExactlyOne) {
    for (const auto& [value, on] : std::vector<std::pair<std::string, bool>>{{"1", true}, {"true", false}}) {
        Sandbox sb;
        sb.setenv("DEZEZ_DEBUG", value);
        const PtyResult r = start_in_pty(sb, {});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("Debug mode is ON.") != std::string::npos, on) << value << "\n" << r.output;
        ASSERT_EQ(sb.agy_calls().size(), 1u);
        EXPECT_EQ(sb.agy_calls()[0].dezez_debug, on ? "1" : value);
    }
}

// A command's name is its skill's folder below .agents/skills, nested
// included; one that would leave that folder is skipped with a warning.
TEST(StartUnderTerminal, NestedSkillNamesStayInsideTheSkillsFolder) {
    // group/review nests, a/../b is normalised to b, and ../outside and the absolute path leave
    // the skills folder, so they are skipped with a warning. linked/review passes the name check,
    // but its folder resolves through a link to a place outside the project.
    Sandbox sb;
    sb.write(kCommandSet,
             "commands:\n"
             "  - {name: group/review, cmd: /review, prompt: 檢查可讀性}\n"
             "  - {name: a/../b, cmd: /b}\n"
             "  - {name: ../outside, cmd: /out}\n"
             "  - {name: " + sb.root() + "/abs, cmd: /abs}\n"
             "  - {name: linked/review, cmd: /linked}\n");
    // A folder of the project that a link takes out of it.
    fs::create_directories(sb.root() + "/outside");
    fs::create_directories(sb.path(".agents/skills"));
    // The link exists before the run, so the write for linked/review meets it and is refused
    // instead of creating a real folder.
    fs::create_directory_symlink(sb.root() + "/outside", sb.path(".agents/skills/linked"));

    const PtyResult r = start_in_pty(sb, {});

    EXPECT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(sb.agy_calls().size(), 1u);
    // Each skill file starts with front matter. Here the description is empty because the command
    // gives none.
    EXPECT_THAT(sb.read(".agents/skills/group/review/SKILL.md"),
                ::testing::StartsWith("---\nname: group/review\ndescription: \n---\n"));
    EXPECT_THAT(sb.read(".agents/skills/group/review/SKILL.md"), EndsWith("### 指令執行規範 (/review)\n檢查可讀性"));
    EXPECT_THAT(sb.read(".agents/skills/b/SKILL.md"), HasSubstr("### 指令執行規範 (/b)\n"));
    // a/../b is written to b; no folder named a is created on the way.
    EXPECT_FALSE(sb.exists(".agents/skills/a"));
    EXPECT_FALSE(sb.exists(".agents/outside"));
    EXPECT_FALSE(fs::exists(sb.root() + "/abs"));
    // linked is listed because the link itself stays. The next check shows that nothing was
    // written into its target.
    EXPECT_THAT(sb.listing(".agents/skills"), (std::vector<std::string>{"agy-commands", "b", "group", "linked"}));
    EXPECT_TRUE(fs::is_empty(sb.root() + "/outside"));
    EXPECT_THAT(r.output, HasSubstr("❌ 儲存 Agy Skill (linked/review) 失敗: '.agents/skills/linked/review/SKILL.md' "
                                    "所在的資料夾經由符號連結指向專案資料夾之外的 '" + sb.root() +
                                    "/outside/review'，拒絕寫入\n"));
    // The refused linked/review does not stop the others: the nested command still gets its row in
    // the AGENTS.md table.
    EXPECT_THAT(sb.read(".agents/AGENTS.md"), HasSubstr("| **/review** | group/review | None |\n"));
    EXPECT_THAT(r.output, HasSubstr("⚠️ 略過名稱不合法的指令 '../outside'：資料夾須位於 .agents/skills 之內\n"));
    EXPECT_THAT(r.output,
                HasSubstr("⚠️ 略過名稱不合法的指令 '" + sb.root() + "/abs'：資料夾須位於 .agents/skills 之內\n"));
}

// ---- the end of the run ---------------------------------------------------

TEST(StartEnds, TheAgentsExitStatusIsVelkors) {
    Sandbox sb;
    // The agent prints a line and exits with 3. velkor's own status must be that same 3.
    sb.agy_default({std::nullopt, "agent says bye\n", "", 3});
    const PtyResult r = start_in_pty(sb, {});
    EXPECT_EQ(r.status, 3);
    // Nothing printed after the agent ends.
    EXPECT_THAT(r.output, EndsWith("agent says bye\n"));
}

// With agy hidden, start exits 1 right after the debug line and before touching the project: no
// _agy folder is created and AGENTS.md keeps its text.
TEST(StartEnds, NoAgyOnPath) {
    Sandbox sb;
    sb.hide_agy();
    sb.write(".agents/AGENTS.md", "kept\n");
    const PtyResult r = start_in_pty(sb, {"--debug"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.output, EndsWith(kNoAgy));
    EXPECT_THAT(r.output, HasSubstr("Debug mode is ON.\n" + kNoAgy));
    EXPECT_FALSE(sb.exists("_agy"));
    EXPECT_EQ(sb.read(".agents/AGENTS.md"), "kept\n");
}

TEST(StartEnds, AnAgyThatCannotBeExecuted) {
    Sandbox sb;
    const std::string bin = sb.root() + "/broken-bin";
    fs::create_directories(bin);
    // chmod 0755 lets the file pass as executable, so the failure comes from exec itself (ENOEXEC,
    // "Exec format error").
    std::ofstream(bin + "/agy") << "this is not a program\n";
    ::chmod((bin + "/agy").c_str(), 0755);
    // Putting this folder first on PATH means this file is found instead of the recording agy, so
    // agy_calls stays empty.
    sb.prepend_path(bin);

    const PtyResult r = start_in_pty(sb, {});

    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.output, EndsWith("❌ 啟動 Agy TUI 失敗: " + bin + "/agy: Exec format error\n"));
    EXPECT_TRUE(sb.agy_calls().empty());
}

// .agents a link out of the project: nothing is created there, the refusal
// says why, and the agent still starts.
TEST(StartEnds, AgentsFolderLinkedOutOfTheProjectGetsNothing) {
    Sandbox sb;
    sb.write(kCommandSet, kCommandSetText);
    const std::string outside = sb.root() + "/outside-agents";
    fs::create_directories(outside);
    // .agents itself is a link to a folder outside the project.
    fs::create_symlink(outside, sb.path(".agents"));

    const PtyResult r = start_in_pty(sb, {});

    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::is_empty(outside)) << r.output;
    // The refusal names .agents/skills as resolved through the link. The agent is still launched
    // afterwards.
    EXPECT_THAT(r.output, HasSubstr("❌ 無法同步 agy 指令集至 .agents: 資料夾 '.agents/skills' 經由符號連結指向專案資料夾之外的 '" +
                                    outside + "/skills'，拒絕寫入"));
    EXPECT_EQ(sb.agy_calls().size(), 1u);
}

// ---- Ctrl+C belongs to the agent -------------------------------------------

struct InterruptCase {
    // agent_dies: whether the held agent dies of SIGINT instead of handling it. status: velkor's
    // expected exit status.
    const char* name;
    bool agent_dies;
    int status;
};
void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class StartInterrupt : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(StartInterrupt, CtrlCGoesToTheAgentAndVelkorEndsWithItsStatus) {
    const auto& c = GetParam();
    Sandbox sb;
    // The agent holds until it is interrupted. If it handles the interrupt, it exits with 5.
    sb.agy_hold_until_interrupt(5, c.agent_dies);

    PtyProcess p({velkor_binary(), "start"}, sb.environment(), sb.project());
    // Ctrl+C is sent only once the agent reports that it is holding. Sent earlier, it could reach
    // velkor before the agent runs.
    ASSERT_TRUE(p.wait_until([&] { return sb.agy_holding(); }));
    // 0x03 is the terminal's interrupt character. The pseudo-terminal turns it into SIGINT for the
    // foreground group, which is the agent's group.
    p.send("\x03");
    const PtyResult r = p.finish();

    EXPECT_EQ(r.status, c.status) << r.output;
    // velkor reports neither an abort nor an error: the interrupt is handled as the agent's own
    // business.
    EXPECT_THAT(r.output, Not(HasSubstr("Aborted!")));
    EXPECT_THAT(r.output, Not(HasSubstr("❌")));
}

// 128 + 2 is the status for death by SIGINT (signal 2), in the usual 128-plus-signal form.
INSTANTIATE_TEST_SUITE_P(Start, StartInterrupt,
                         ::testing::Values(InterruptCase{"agent_handles_it", false, 5},
                                           InterruptCase{"agent_dies_of_it", true, 128 + 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A signal to velkor alone (an IDE's stop button) ends the agent and every
// tool it left running: nothing of it writes once velkor has ended.
TEST(StartCancel, SignalToVelkorAloneEndsTheAgentsWholeTree) {
    // Seconds before the agent's child tool writes notes.txt.
    constexpr int kToolDelay = 6;
    for (const int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        Sandbox sb;
        sb.agy_replies({AgyReply{.child_writes = "notes.txt", .child_delay_seconds = kToolDelay}});
        sb.agy_hold_until_interrupt(0);

        PtyProcess p({velkor_binary(), "start"}, sb.environment(), sb.project());
        // Waits for the child's pid as well, so the signal arrives while the tool is running.
        ASSERT_TRUE(p.wait_until([&] { return sb.agy_holding() && sb.agy_child_pid(); }));
        const auto tool_started = std::chrono::steady_clock::now();
        ::kill(p.pid(), sig);
        const PtyResult r = p.finish();

        EXPECT_EQ(r.status, 128 + sig) << r.output;
        EXPECT_THAT(sb.running_processes(), ::testing::IsEmpty());
        // Sleeps until two seconds after the tool would have written, so a surviving tool would
        // have had time to create notes.txt.
        std::this_thread::sleep_until(tool_started + std::chrono::seconds(kToolDelay + 2));
        EXPECT_FALSE(sb.exists("notes.txt"));
    }
}

TEST(StartHelp, EpilogPrintedAsWritten) {
    Sandbox sb;
    // Run without a terminal. The help text ends with the epilog exactly as written.
    const RunResult r = sb.run({"start", "--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Find and start Agy TUI with preconfigured goals and skills."));
    EXPECT_THAT(r.out, HasSubstr("--skip-permissions,--no-skip-permissions\n"));
    EXPECT_THAT(r.out, EndsWith("Skip permissions\n"
                                "  -h,--help                   Print this help message and exit\n"
                                "\nExamples:\n  1. Start Agy TUI:\n     velkor start\n"));
}

}  // namespace
}  // namespace velkor::testing
