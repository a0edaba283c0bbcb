// `velkor kilnwork` through the built binary: a generated project with a
// cli.py, a fake agy, a fake editor and file:// downloads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "brantel/text.hpp"
#include "tests/support/live_run.hpp"
#include "tests/support/pty.hpp"
#include "tests/support/sandbox.hpp"

namespace velkor::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Texts the sandbox serves as goal and skill; tests compare the fetched files against them to show
// the download happened byte for byte.
const std::string kGoalText = "goal: kilnwork\n";
const std::string kSkillText = "skill: dezez\n";
// Project-relative paths: the goal and skill the tool fetches, then the two hand-back files the
// agent is told to write its refactor and its cli.py registration into.
const char* kGoal = "_agy/goal/kilnwork.yaml";
const char* kSkill = "_agy/skill/dezez-expert.yaml";
const char* kHandBack = "_agy/generated-kilnwork.txt";
const char* kRegHandBack = "_agy/generated-dezez-reg.txt";
// The target picked in most runs; the pick lists it second, after cli.py, so its number is 2.
const char* kTarget = "mypkg/tool_runner.py";

// setup.py names the console command mytool, which the refactor prompt must carry as the CLI name;
// a project without it gets velkor instead.
const std::string kSetupPy =
    "from setuptools import setup\n"
    "setup(\n"
    "    name=\"mypkg\",\n"
    "    entry_points={\"console_scripts\": [\"mytool = mypkg.cli:main\"]},\n"
    ")\n";
const std::string kCliPy = "import click\n\n@click.group()\ndef main():\n    pass\n";
const std::string kToolPy = "def run():\n    print('old')\n";
// The agent's refactor answer; its def cmd_tool_runner is the name the registration prompt's
// func_name is expected to carry.
const std::string kRefactored = "def cmd_tool_runner():\n    print('new')";
const std::string kNewCli = "import click\nfrom mypkg.tool_runner import cmd_tool_runner\n";
// The text the fake editor must be opened with; editor_inputs() is compared against it.
const std::string kEditorInitial =
    "# 請在此輸入具體的重構需求（例如：優化錯誤處理、重構輸入為 editor、加上型別提示等）。存檔並關閉以繼續。\n";
// The yes/no question shown before any agent run; yes is the default, so an empty line confirms.
const std::string kQuestion = "\n❓ 是否確認開始進行程式碼重構？ [Y/n]: ";

// A project made by the new-project command: a package with cli.py, a
// setup.py naming the console command, and a reference folder holding an
// example source and a note in a subfolder.
class KilnSandbox : public Sandbox {
public:
    // Serves goal, skill and both API manuals at their download paths; cases that need a fetch to
    // fail take one away with unserve.
    KilnSandbox() {
        serve(kGoal, kGoalText);
        serve(kSkill, kSkillText);
        serve("docs/brantel/fileIO_api_for_ai.md", "# fileIO\n");
        serve("docs/brantel/app_logging_api_for_ai.md", "# app_logging\n");
    }

    // Three offerable targets (cli.py, tool_runner.py, setup.py; __init__.py and _ref stay out of
    // the pick), and under _ref one reference source and a nested note the prompt lists with the
    // manuals.
    void generated_project() const {
        write("setup.py", kSetupPy);
        write("mypkg/__init__.py", "");
        write("mypkg/cli.py", kCliPy);
        write(kTarget, kToolPy);
        write("_ref/example_app.py", "def cmd_example():\n    pass\n");
        write("_ref/notes/guide.md", "# guide\n");
    }
};

// Expected refactor prompt, p being the absolute project path: each file appears as @[absolute
// path], the manuals read app_logging, fileIO, then notes/guide.md, and the typed request keeps
// its inner line break.
std::string refactor_prompt(const std::string& p) {
    return "根據 @[" + p + "/_agy/goal/kilnwork.yaml] 指示與 @[" + p + "/_agy/skill/dezez-expert.yaml] 技能，\n" +
           "請根據指示與以下資源，將目標檔案 @[" + p + "/mypkg/tool_runner.py] 進行程式碼重構：\n" +
           "\n" +
           "【可用資源清單】\n" +
           "- API 手冊列表: @[" + p + "/_ref/app_logging_api_for_ai.md], @[" + p + "/_ref/fileIO_api_for_ai.md], @[" +
           p + "/_ref/notes/guide.md]\n" +
           "- 參考原始碼列表: @[" + p + "/_ref/example_app.py]\n" +
           "\n" +
           "【特定任務設定】\n" +
           "- 目標重構檔案 (Target File): @[" + p + "/mypkg/tool_runner.py]\n" +
           "- 主要架構參考 (Reference Architecture): @[" + p + "/_ref/example_app.py]\n" +
           "- 主指令名稱 (CLI Name): mytool\n" +
           "- 具體重構需求: 加上型別提示\n並改善錯誤處理\n" +
           "\n" +
           "【輸出要求】：\n" +
           "請務必使用 `write_to_file` 工具，將生成的程式碼\n" +
           "直接寫入到絕對路徑：`" + p + "/_agy/generated-kilnwork.txt` 檔案中。\n";
}

// Expected registration prompt: tool_runner.py gives the sub-command tool-runner, underscore
// turned to hyphen, and func_name is cmd_tool_runner, the def in kRefactored.
std::string registration_prompt(const std::string& p) {
    return "根據 @[" + p + "/_agy/goal/kilnwork.yaml] 裡的 `kilnwork-cli` 指示與 @[" + p +
           "/_agy/skill/dezez-expert.yaml] 技能，\n" +
           "在主進入點檔案 @[" + p + "/mypkg/cli.py] 中檢查並註冊子指令，變數如下：\n" +
           "- sub_cli_name: tool-runner\n" +
           "- target_file: tool_runner.py\n" +
           "- func_name: cmd_tool_runner\n" +
           "- cli_code: @[" + p + "/mypkg/cli.py]\n" +
           "\n" +
           "【輸出要求】：\n" +
           "請務必使用 `write_to_file` 工具，將生成的程式碼\n" +
           "直接寫入到絕對路徑：`" + p + "/_agy/generated-dezez-reg.txt` 檔案中。\n";
}

// Both manuals, the second target (mypkg/cli.py, mypkg/tool_runner.py,
// setup.py), the one reference source, Enter at the confirmation.
const std::string kRoadInput = "1 2\n2\n1\n\n";

// The full road: two agent calls, the refactor with the reference folder added, then the
// registration with the target's package folder added, both in the project directory with the
// default model.
TEST(KilnworkRoad, RefactorsTheTargetThenRegistersItInCliPy) {
    KilnSandbox sb;
    sb.generated_project();
    sb.editor_text("加上型別提示\n並改善錯誤處理\n");
    // An AgyReply holds the text left in the hand-back file, a second text left empty here, the
    // agent's standard error and its exit status; the blank lines around the code must be trimmed
    // away on saving.
    sb.agy_replies({{"\n\n" + kRefactored + "\n\n", "", "", 0}, {kNewCli + "\n", "", "", 0}});

    // Standard input answers each prompt in turn; kRoadInput's last empty line confirms.
    const RunResult r = sb.run({"kilnwork"}, kRoadInput);

    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, ::testing::EndsWith("Done: 重構完成並已更新檔案: mypkg/tool_runner.py\n"));

    const auto calls = sb.agy_calls();
    ASSERT_EQ(calls.size(), 2u);
    const std::string p = sb.project();
    // agy_argv builds the expected command line from the added folders, the model and the prompt;
    // folders go as written in the configuration, such as ./_ref and ., while the prompt uses
    // absolute paths.
    EXPECT_EQ(calls[0].argv, agy_argv({"_agy/goal", "_agy/skill", "./_ref", "."}, kMedium, refactor_prompt(p)));
    EXPECT_EQ(calls[1].argv, agy_argv({"_agy/goal", "_agy/skill", "mypkg", "."}, kMedium, registration_prompt(p)));
    EXPECT_EQ(calls[0].cwd, p);

    // The answers, stripped, replace the target and cli.py; both exchange files are gone.
    EXPECT_EQ(sb.read(kTarget), kRefactored);
    // cli.py holds the answer trimmed, kNewCli's trailing newline gone; both hand-back files are
    // removed after use.
    EXPECT_EQ(sb.read("mypkg/cli.py"), "import click\nfrom mypkg.tool_runner import cmd_tool_runner");
    EXPECT_FALSE(sb.exists(kHandBack));
    EXPECT_FALSE(sb.exists(kRegHandBack));

    // Manuals downloaded into the reference folder; goal and skill fetched.
    EXPECT_EQ(sb.read("_ref/fileIO_api_for_ai.md"), "# fileIO\n");
    EXPECT_EQ(sb.read("_ref/app_logging_api_for_ai.md"), "# app_logging\n");
    EXPECT_EQ(sb.read(kGoal), kGoalText);
    EXPECT_EQ(sb.read(kSkill), kSkillText);
    // The editor opened once, with the instruction line only; that line does not reach the prompt.
    EXPECT_EQ(sb.editor_inputs(), std::vector<std::string>{kEditorInitial});

    // Manuals are offered by number with a label; the answer 1 2 picks both.
    EXPECT_THAT(r.out, HasSubstr("💬 請選擇需要下載的 API 參考手冊 (以供 AGY 參考)\n  1. fileIO (檔案操作工具)\n"
                                 "  2. app_logging (日誌工具)\n"));
    // The target pick leaves out the reference folder and __init__.py.
    EXPECT_THAT(r.out, HasSubstr("\n--- 步驟 1: 💬 請選擇 [重構目標檔案 (Target File)] ---\n"
                                 "💬 請選擇重構目標檔案 (共 3 個):\n  1. cli.py\n  2. tool_runner.py\n  3. setup.py\n"));
    // One reference source is offered: the note under _ref/notes is a .md file and goes to the
    // manual list instead.
    EXPECT_THAT(r.out, HasSubstr("\n--- 步驟 2: 💬 請選擇 [主架構參考範例 (Reference Architecture)] ---\n"
                                 "💬 請選擇架構參考範例 (共 1 個):\n  1. example_app.py\n"));
    EXPECT_THAT(r.out, HasSubstr(kQuestion));
    // Progress and result messages go to standard error, while the final Done line goes to
    // standard output.
    for (const char* line : {"✅ 開始 Velkor kilnwork 程序。目標資料夾：./_ref", "✅ 已選取重構目標：tool_runner.py",
                             "✅ 已選取架構參考: example_app.py", "✅ ⏳ 正在向 cli.py 檢查與更新子指令註冊...",
                             "🎉 已成功將功能註冊至 cli.py", "🎉 成功完成重構！檔案已更新：mypkg/tool_runner.py"}) {
        EXPECT_THAT(r.err, HasSubstr(line));
    }
    // The prompt is logged only when debugging is on.
    EXPECT_THAT(r.err, Not(HasSubstr("Prompt:\n")));
}

// A root-level target with no cli.py beside it: registration is skipped with a warning, so the
// agent runs once, and each missing pick puts a fallback text into the prompt.
TEST(KilnworkRoad, RootTargetWithoutCliPyRunsTheAgentOnce) {
    KilnSandbox sb;
    sb.write("tool.py", "print('old')\n");
    sb.agy_replies({{"print('new')\n", "", "", 0}});

    // No manual, the one target; the reference folder is empty, so there is
    // no reference question; no request typed.
    const RunResult r = sb.run({"kilnwork"}, "\n1\ny\n");

    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Done: 重構完成並已更新檔案: tool.py\n"));
    ASSERT_EQ(sb.agy_calls().size(), 1u);
    const std::string prompt = sb.agy_calls()[0].prompt();
    const std::string p = sb.project();
    EXPECT_THAT(prompt, HasSubstr("將目標檔案 @[" + p + "/tool.py] 進行程式碼重構：\n"));
    EXPECT_THAT(prompt, HasSubstr("- API 手冊列表: 無\n- 參考原始碼列表: 無\n"));
    // Without setup.py the CLI name falls back to velkor, and without a typed request a default
    // request text is used.
    EXPECT_THAT(prompt, HasSubstr("- 主要架構參考 (Reference Architecture): 無\n- 主指令名稱 (CLI Name): velkor\n"
                                  "- 具體重構需求: 根據重構目標指示進行一般程式碼重構與優化。\n"));
    EXPECT_EQ(sb.read("tool.py"), "print('new')");
    EXPECT_FALSE(sb.exists(kHandBack));
    EXPECT_FALSE(sb.exists("cli.py"));
    // With no source in the reference folder the reference question is not printed at all, not
    // even as an empty list.
    EXPECT_THAT(r.out, Not(HasSubstr("(共 0 個)")));
    for (const char* line : {"⚠️ 未選取架構參考，將採用一般重構模式。", "⚠️ 未輸入具體重構需求，將採用預設重構規則。",
                             "⚠️ 未在同目錄下找到 cli.py，跳過自動註冊子指令的檢查。",
                             "🎉 成功完成重構！檔案已更新：tool.py"}) {
        EXPECT_THAT(r.err, HasSubstr(line));
    }
}

// Only the reference folder itself is left out of the target pick, however its
// name is written; a folder of that name elsewhere in the project is offered.
TEST(KilnworkRoad, TargetPickLeavesOutOnlyTheReferenceFolder) {
    // Relative with or without ./ and a trailing slash, or absolute: each spelling of the
    // configured folder must match the same folder.
    for (const std::string_view form : {"refs", "./refs", "refs/", "./refs/", "<absolute>"}) {
        SCOPED_TRACE(form);
        KilnSandbox sb;
        const std::string folder = form == "<absolute>" ? sb.path("refs") : std::string(form);
        sb.write("kiln.yaml", "config:\n  output_dir: \"" + folder + "\"\n");
        sb.write("mypkg/refs/helper.py", "def helper():\n    pass\n");
        sb.write("mypkg/tool.py", "print('old')\n");
        sb.write("refs/example.py", "def cmd_example():\n    pass\n");
        // mypkg/refs shares the folder's name but lies elsewhere, so helper.py is still a target;
        // deep.py under the real folder is no target but is offered as a reference.
        sb.write("refs/nested/deep.py", "\n");

        // No manual; the second target; no reference; the agent stops the run.
        sb.agy_replies({{std::nullopt, "", "stop here\n", 1}});
        // Picks no manual, the second target, no reference, and confirms; the agent's failure then
        // ends the run with status 1 after all picks were printed.
        const RunResult r = sb.run({"kilnwork", "-c", "kiln.yaml"}, "\n2\n\n\n");

        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr("💬 請選擇重構目標檔案 (共 2 個):\n  1. helper.py\n  2. tool.py\n"));
        EXPECT_THAT(r.err, HasSubstr("✅ 已選取重構目標：tool.py\n"));
        EXPECT_THAT(r.out, HasSubstr("💬 請選擇架構參考範例 (共 2 個):\n  1. example.py\n  2. deep.py\n"));
    }
}

// ---- the ends of the run --------------------------------------------------

struct EndCase {
    // name labels the case, setup changes the sandbox before the run, replies feed the fake agent
    // in order, and check adds assertions of its own.
    const char* name;
    std::function<void(KilnSandbox&)> setup;
    std::vector<AgyReply> replies;
    std::string input;
    int status;
    std::string err;  // expected in standard error
    // Number of agent calls the run must have made.
    size_t agy_runs;
    // An empty target or cli skips that file's check, for cases where the path is broken on
    // purpose.
    std::string target;  // the target's text afterwards
    std::string cli;     // cli.py's text afterwards
    std::function<void(const KilnSandbox&, const RunResult&)> check;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class KilnworkEnds : public ::testing::TestWithParam<EndCase> {};

// Each case starts from the generated project with an editor that returns a request, so only
// setup, replies and input tell cases apart.
TEST_P(KilnworkEnds, EndsWithItsMessageAndLeavesFilesAsTheySay) {
    const auto& c = GetParam();
    KilnSandbox sb;
    sb.generated_project();
    sb.editor_text("重構\n");
    if (c.setup) c.setup(sb);
    sb.agy_replies(c.replies);

    const RunResult r = sb.run({"kilnwork"}, c.input);

    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err));
    EXPECT_EQ(sb.agy_calls().size(), c.agy_runs);
    if (!c.target.empty()) { EXPECT_EQ(sb.read(kTarget), c.target); }
    if (!c.cli.empty()) { EXPECT_EQ(sb.read("mypkg/cli.py"), c.cli); }
    if (c.check) c.check(sb, r);
}

// Leaves hand-backs of an earlier run in place, so cases show whether a run removes them first or
// never gets that far.
void stale_answers(KilnSandbox& sb) {
    sb.write(kHandBack, "stale refactor\n");
    sb.write(kRegHandBack, "stale cli\n");
}

// Cases that stop before the request step assert the editor was never opened.
void editor_not_opened(const KilnSandbox& sb, const RunResult&) { EXPECT_TRUE(sb.editor_inputs().empty()); }

const AgyReply kRefactorReply{kRefactored + "\n", "", "", 0};

// Input follows the pick order: manual, target number, reference, confirmation; "\n2\n\n\n" picks
// no manual, the second target, no reference and confirms with Enter.
INSTANTIATE_TEST_SUITE_P(
    Kilnwork, KilnworkEnds,
    ::testing::Values(
        EndCase{"no_target_chosen", nullptr, {}, "\n\n", 1, "Error: 未選取目標檔案，程序結束。\n", 0, kToolPy, kCliPy,
                [](const KilnSandbox& sb, const RunResult& r) {
                    editor_not_opened(sb, r);
                    // With no target the run stops before step 2 and before the goal fetch, so no
                    // goal file appears.
                    EXPECT_THAT(r.out, Not(HasSubstr("步驟 2")));
                    EXPECT_FALSE(sb.exists(kGoal));
                }},
        EndCase{"goal_not_fetchable",
                [](KilnSandbox& sb) { sb.unserve(kGoal); }, {}, "\n2\n\n", 1,
                "❌ 錯誤：找不到必要的 Goal 或 Skill 設定檔，停止生成。\nError: ❌ 缺少必要的 Goal 或 Skill 設定檔\n", 0,
                kToolPy, kCliPy, editor_not_opened},
        EndCase{"skill_not_fetchable",
                [](KilnSandbox& sb) { sb.unserve(kSkill); }, {}, "\n2\n\n", 1,
                "Error: ❌ 缺少必要的 Goal 或 Skill 設定檔\n", 0, kToolPy, kCliPy,
                [](const KilnSandbox& sb, const RunResult& r) {
                    editor_not_opened(sb, r);
                    // The goal was fetched before the skill failed and stays on disk.
                    EXPECT_EQ(sb.read(kGoal), kGoalText);
                }},
        EndCase{"user_declines", stale_answers, {}, "\n2\n\nn\n", 1,
                "⚠️ 使用者已取消重構程序。\nError: 使用者已取消重構\n", 0, kToolPy, kCliPy,
                [](const KilnSandbox& sb, const RunResult&) { EXPECT_EQ(sb.read(kHandBack), "stale refactor\n"); }},
        EndCase{"end_of_input_at_the_confirmation", stale_answers, {}, "\n2\n\n", 1, "Aborted!\n", 0, kToolPy,
                kCliPy,
                [](const KilnSandbox& sb, const RunResult& r) {
                    // End of input at the question ends with "Aborted!" and no Error: line; the
                    // stale hand-back stays because the agent step was never reached.
                    EXPECT_THAT(r.out, HasSubstr(kQuestion));
                    EXPECT_THAT(r.err, Not(HasSubstr("Error:")));
                    EXPECT_EQ(sb.read(kHandBack), "stale refactor\n");
                }},
        // The answer the agent left behind stays for the user to look at.
        EndCase{"agent_fails", nullptr, {{"half an answer", "", "quota exceeded\n", 1}}, "\n2\n\n\n", 1,
                "Error: quota exceeded\n", 1, kToolPy, kCliPy,
                [](const KilnSandbox& sb, const RunResult&) { EXPECT_EQ(sb.read(kHandBack), "half an answer"); }},
        // A stale answer from an earlier run is removed first, never read.
        EndCase{"agent_writes_nothing", stale_answers, {{std::nullopt, "", "", 0}}, "\n2\n\n\n", 1,
                "Error: AI 未產出重構碼，目標檔案未變更: mypkg/tool_runner.py\n", 1, kToolPy, kCliPy,
                [](const KilnSandbox& sb, const RunResult&) { EXPECT_FALSE(sb.exists(kHandBack)); }},
        EndCase{"agent_writes_blanks", nullptr, {{" \n\t\n", "", "", 0}}, "\n2\n\n\n", 1,
                "Error: AI 未產出重構碼，目標檔案未變更: mypkg/tool_runner.py\n", 1, kToolPy, kCliPy,
                [](const KilnSandbox& sb, const RunResult&) { EXPECT_FALSE(sb.exists(kHandBack)); }},
        // The refactor took effect although the run reports failure.
        EndCase{"registration_fails", nullptr, {kRefactorReply, {"partial cli", "", "cli.py is locked\n", 2}},
                "\n2\n\n\n", 1,
                "❌ agy 註冊/檢查失敗: cli.py is locked\nError: agy 註冊或檢查至 cli.py 失敗: cli.py is locked\n", 2,
                kRefactored, kCliPy,
                [](const KilnSandbox& sb, const RunResult& r) {
                    // The registration's partial answer stays for inspection while the refactor
                    // hand-back is already gone, and no success line is printed.
                    EXPECT_EQ(sb.read(kRegHandBack), "partial cli");
                    EXPECT_FALSE(sb.exists(kHandBack));
                    EXPECT_THAT(r.err, Not(HasSubstr("🎉")));
                }},
        EndCase{"registration_writes_nothing", stale_answers, {kRefactorReply, {std::nullopt, "", "", 0}},
                "\n2\n\n\n", 1,
                "Error: agy 註冊或檢查至 cli.py 失敗: AI 未寫入任何內容至 _agy/generated-dezez-reg.txt，cli.py 未變更\n",
                2, kRefactored, kCliPy,
                [](const KilnSandbox& sb, const RunResult&) {
                    // A registration that writes nothing leaves no hand-back, and the stale one
                    // was removed rather than used.
                    EXPECT_FALSE(sb.exists(kRegHandBack));
                    EXPECT_FALSE(sb.exists(kHandBack));
                }},
        // A failed save names the file that still holds the agent's answer.
        EndCase{"target_cannot_be_saved", [](KilnSandbox& sb) { sb.break_after_agent_run(kTarget); },
                {kRefactorReply}, "\n2\n\n\n", 1,
                "（AI 產出的內容保留於 _agy/generated-kilnwork.txt）\n", 1, "", kCliPy,
                [](const KilnSandbox& sb, const RunResult& r) {
                    // The error names the target, and the hand-back keeps the agent's text
                    // untrimmed, newline included.
                    EXPECT_THAT(r.err, HasSubstr("Error: ❌ 儲存 tool_runner.py 失敗: "));
                    EXPECT_EQ(sb.read(kHandBack), kRefactored + "\n");
                }},
        // One the save would refuse before the registration job: that job never runs.
        EndCase{"cli_py_refused_before_its_job", [](KilnSandbox& sb) { sb.break_after_agent_run("mypkg/cli.py"); },
                {kRefactorReply, {kNewCli, "", "", 0}}, "\n2\n\n\n", 1,
                "❌ 儲存 cli.py 失敗: 'mypkg/cli.py' 是資料夾\nError: ❌ 儲存 cli.py 失敗: 'mypkg/cli.py' 是資料夾\n", 1,
                kRefactored, "", [](const KilnSandbox& sb, const RunResult&) { EXPECT_FALSE(sb.exists(kRegHandBack)); }},
        EndCase{"cli_py_cannot_be_saved", [](KilnSandbox& sb) { sb.break_after_agent_run("mypkg/cli.py", 2); },
                {kRefactorReply, {kNewCli, "", "", 0}}, "\n2\n\n\n", 1,
                "（AI 產出的內容保留於 _agy/generated-dezez-reg.txt）\n", 2, kRefactored, "",
                [](const KilnSandbox& sb, const RunResult& r) {
                    // Here cli.py breaks only after the second agent run, so the registration job
                    // runs and its answer stays in its hand-back.
                    EXPECT_THAT(r.err, HasSubstr("Error: ❌ 儲存 cli.py 失敗: "));
                    EXPECT_EQ(sb.read(kRegHandBack), kNewCli);
                }}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl+C through a pseudo-terminal while the agent is held mid-job: the half answer is removed,
// and neither target nor cli.py changes.
TEST(KilnworkEnds, CtrlCWhileTheAgentWorksLeavesTheTargetAndRemovesTheHalfAnswer) {
    KilnSandbox sb;
    sb.generated_project();
    sb.agy_replies({{"half a refactor\n", "", "", 0}});
    sb.agy_hold_until_interrupt(0, true);

    PtyProcess p({velkor_binary(), "kilnwork"}, sb.environment(), sb.project());
    p.send("\n2\n\n\n");  // no manual, the target, no reference, Enter
    // Checking that the hand-back exists while the agent holds shows its later absence comes from
    // removal, not from never being written.
    ASSERT_TRUE(p.wait_until([&] { return sb.agy_holding(); }));
    ASSERT_TRUE(sb.exists(kHandBack));
    // The Ctrl+C byte; the terminal turns it into an interrupt.
    p.send("\x03");
    const PtyResult r = p.finish();

    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_THAT(r.output, HasSubstr("Aborted!\n"));
    EXPECT_EQ(sb.read(kTarget), kToolPy);
    EXPECT_EQ(sb.read("mypkg/cli.py"), kCliPy);
    EXPECT_FALSE(sb.exists(kHandBack));
    EXPECT_EQ(sb.agy_calls().size(), 1u);
}

// Ctrl+C while the refactored file is being saved: the file stays as it was,
// the run ends "Aborted!", and no registration job follows. The answer is
// large so that the save is still writing when the signal comes.
TEST(KilnworkEnds, CtrlCDuringTheSaveLeavesTheTargetAndRegistersNothing) {
    KilnSandbox sb;
    sb.generated_project();
    // 16 << 20 is 16 MiB of '=' behind a comment mark, large enough that the save is still writing
    // when the signal comes.
    sb.agy_replies({{kRefactored + "\n#" + std::string(16 << 20, '=') + "\n", "", "", 0}, {kNewCli, "", "", 0}});
    LiveRun run(sb, {velkor_binary(), "kilnwork"});
    // The save writes through a temporary file whose name contains .tmp-; its appearance in mypkg
    // marks the moment to interrupt.
    NewFileWatch watch(sb.path("mypkg"));
    run.type("\n2\n\n\n");  // no manual, the target, no reference, Enter

    ASSERT_TRUE(watch.wait(".tmp-"));
    const RunResult r = run.end_with(SIGINT, true);

    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, ::testing::EndsWith("Aborted!\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("已儲存")));
    // EXPECT_TRUE on the comparison keeps a failure from printing a large partial file.
    EXPECT_TRUE(sb.read(kTarget) == kToolPy);
    EXPECT_EQ(sb.read("mypkg/cli.py"), kCliPy);
    // The listing shows the temporary file was removed too.
    EXPECT_EQ(sb.listing("mypkg"), (std::vector<std::string>{"__init__.py", "cli.py", "tool_runner.py"}));
    EXPECT_EQ(sb.agy_calls().size(), 1u);
}

// ---- the agent's answer in an _agy folder linked out of the project ------------

std::string slurp(const std::string& path) {
    // Reads a file byte for byte, outside the project too; a file that cannot be opened gives an
    // empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// _agy a link, made on purpose, to a folder that another project shares:
// its goal and skill, and what that project's runs left there.
void share_agy(const KilnSandbox& sb) {
    // The shared folder sits under the sandbox root, outside the project, with goal and skill
    // already there; _agy is linked to it, so all the tool writes under _agy lands there.
    const std::string shared = sb.root() + "/shared";
    fs::create_directories(shared + "/goal");
    fs::create_directories(shared + "/skill");
    std::ofstream(shared + "/goal/kilnwork.yaml") << kGoalText;
    std::ofstream(shared + "/skill/dezez-expert.yaml") << kSkillText;
    fs::create_symlink(shared, sb.path("_agy"));
}

// An answer another project's run left in the shared folder is never taken
// for this run's, and the project keeps working run after run.
TEST(KilnworkSharedAgy, AnAnswerLeftByAnotherRunIsNeverTaken) {
    KilnSandbox sb;
    sb.generated_project();
    share_agy(sb);
    // Another project's answer sits under the very name this run reads its refactor from.
    const std::string left = sb.root() + "/shared/generated-kilnwork.txt";
    std::ofstream(left) << "def project_a():\n    pass\n";

    // Calls 1, 2 and 3, 4: three runs.
    sb.agy_replies({{std::nullopt, "", "", 0}, {kRefactored + "\n", "", "", 0}, {kNewCli, "", "", 0}});
    // First run: the agent writes nothing, so the leftover must not be taken; the run fails and
    // the leftover is untouched.
    RunResult r = sb.run({"kilnwork"}, "\n2\n\n\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Error: AI 未產出重構碼，目標檔案未變更: mypkg/tool_runner.py\n"));
    EXPECT_EQ(sb.read(kTarget), kToolPy);
    EXPECT_EQ(slurp(left), "def project_a():\n    pass\n");

    // The next run's answers are taken; the one it leaves is not taken after.
    r = sb.run({"kilnwork"}, "\n2\n\n\n");
    // Second run, calls 2 and 3: both answers are taken and saved.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.read(kTarget), kRefactored);
    EXPECT_EQ(sb.read("mypkg/cli.py"), "import click\nfrom mypkg.tool_runner import cmd_tool_runner");

    // The target is restored; the fourth call has no reply given, and the target staying as
    // restored shows no earlier answer was reused.
    sb.write(kTarget, kToolPy);
    r = sb.run({"kilnwork"}, "\n2\n\n\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(sb.read(kTarget), kToolPy);
    EXPECT_EQ(sb.agy_calls().size(), 4u);
}

// Project B's agent writes nothing: it only touches what project A's run
// left in the shared folder (its times, its mode, a hard link to it).
// Metadata is not content: A's code never replaces B's.
TEST(KilnworkSharedAgy, ALeftoverTouchedDuringTheJobIsNeverTaken) {
    // Times, mode or a hard link: each touch changes the leftover's metadata without new content,
    // and each must be seen as not written by this run.
    for (const auto touch : {AgyReply::Touch::Times, AgyReply::Touch::Mode, AgyReply::Touch::HardLink}) {
        SCOPED_TRACE(static_cast<int>(touch));
        KilnSandbox sb;
        sb.generated_project();
        share_agy(sb);
        const std::string left = sb.root() + "/shared/generated-kilnwork.txt";
        std::ofstream(left) << "def project_a():\n    pass\n";
        AgyReply reply;
        reply.hand_back_touch = touch;
        sb.agy_replies({reply});

        const RunResult r = sb.run({"kilnwork"}, "\n2\n\n\n");

        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_THAT(r.err, HasSubstr("⚠️ _agy/generated-kilnwork.txt 不是這次 AI 執行寫入的，不予採用\n"));
        EXPECT_THAT(r.err, HasSubstr("Error: AI 未產出重構碼，目標檔案未變更: mypkg/tool_runner.py\n"));
        EXPECT_EQ(sb.read(kTarget), kToolPy);
        EXPECT_EQ(sb.read("mypkg/cli.py"), kCliPy);
        // No temporary or other stray file is left in mypkg.
        EXPECT_EQ(sb.listing("mypkg"), (std::vector<std::string>{"__init__.py", "cli.py", "tool_runner.py"}));
        EXPECT_EQ(slurp(left), "def project_a():\n    pass\n");
        EXPECT_EQ(sb.agy_calls().size(), 1u);
    }
}

// An agent that answers with the very code an earlier run left there has
// written this run's answer: it is taken, run after run.
TEST(KilnworkSharedAgy, TheSameAnswerWrittenAgainIsTaken) {
    KilnSandbox sb;
    sb.generated_project();
    share_agy(sb);
    const AgyReply code{kRefactored + "\n", "", "", 0};
    const AgyReply registration{kNewCli, "", "", 0};
    sb.agy_replies({code, registration, code, registration});

    // Files are reset before each run, so the second run's success comes from its own answers,
    // equal in bytes to the first run's.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        sb.write(kTarget, kToolPy);
        sb.write("mypkg/cli.py", kCliPy);
        const RunResult r = sb.run({"kilnwork"}, "\n2\n\n\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(sb.read(kTarget), kRefactored);
        // brantel::trim gives the saved form, since answers are trimmed before saving.
        EXPECT_EQ(sb.read("mypkg/cli.py"), brantel::trim(kNewCli));
    }
    EXPECT_EQ(sb.agy_calls().size(), 4u);
}

// A registration answer in the linked folder that is a link to a file
// outside: that file's text never reaches cli.py.
TEST(KilnworkSharedAgy, ALinkOutOfTheProjectIsNeverRead) {
    KilnSandbox sb;
    sb.generated_project();
    share_agy(sb);
    const std::string victim = sb.root() + "/victim.txt";
    std::ofstream(victim) << "secret = 'victim bytes'\n";
    // The registration hand-back name in the shared folder is a link to a file outside the
    // project; the second reply writes nothing.
    fs::create_symlink(victim, sb.root() + "/shared/generated-dezez-reg.txt");
    sb.agy_replies({{kRefactored + "\n", "", "", 0}, {std::nullopt, "", "", 0}});

    const RunResult r = sb.run({"kilnwork"}, "\n2\n\n\n");

    // The link counts as no answer: cli.py keeps its text and the linked file is unchanged.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Error: agy 註冊或檢查至 cli.py 失敗: AI 未寫入任何內容至 "
                                 "_agy/generated-dezez-reg.txt，cli.py 未變更\n"));
    EXPECT_EQ(sb.read("mypkg/cli.py"), kCliPy);
    EXPECT_EQ(slurp(victim), "secret = 'victim bytes'\n");
}

// The refactor defines only run, no cmd_ function, so the registration prompt asks the agent to
// find the entry point itself.
TEST(KilnworkEnds, CommandFunctionMissingFromTheRefactorIsLeftToTheAgent) {
    KilnSandbox sb;
    sb.generated_project();
    sb.agy_replies({{"def run():\n    pass\n", "", "", 0}, {kNewCli, "", "", 0}});

    const RunResult r = sb.run({"kilnwork"}, "\n2\n1\n\n");

    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(sb.agy_calls().size(), 2u);
    EXPECT_THAT(sb.agy_calls()[1].prompt(),
                HasSubstr("- func_name: （請從 target_file 中自行解析被 @click.command 或 @click.group "
                          "裝飾的進入點函式名稱，例如 cmd_xxxx 或 main）\n"));
}

// ---- configuration --------------------------------------------------------

const std::string kTemplate =
    "config:\n"
    "  output_dir: \"./_ref\"\n"
    "  goal_path: \"_agy/goal/kilnwork.yaml\"\n"
    "  skill_path: \"_agy/skill/dezez-expert.yaml\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n";

// -c naming a missing file and an unknown -m cause no error here, so generation runs before the
// configuration or model is checked.
TEST(KilnworkConfig, GenerateConfigWritesOnlyTheTemplateWithoutEmoji) {
    KilnSandbox sb;
    const RunResult r = sb.run({"kilnwork", "--generate-config", "-c", "missing.yaml", "-m", "nope"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.read("config_kilnwork_template.yaml"), kTemplate);
    EXPECT_EQ(r.out, "Success! Template file created at: " + sb.path("config_kilnwork_template.yaml") + "\n");
    EXPECT_EQ(r.err, "");
}

// files are written and env set before the run; add_dirs lists the one agent run's folders, empty
// meaning no run; dezez_debug is DEZEZ_DEBUG as the agent sees it, nullopt when unset; silent
// demands no output.
struct ConfigCase {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> env;
    std::string input;
    int status;
    std::vector<std::string> add_dirs;  // of the one agent run; empty: no run
    std::string model;
    std::string err;
    std::optional<std::string> dezez_debug;
    bool silent = false;
};
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class KilnworkConfig : public ::testing::TestWithParam<ConfigCase> {};

// A root target only; the agent fails, so each run ends after its one call.
TEST_P(KilnworkConfig, LoadsOverridesAndRuns) {
    // Each case writes only a root tool.py, so target 1 is that file and no cli.py step follows.
    const auto& c = GetParam();
    KilnSandbox sb;
    sb.write("tool.py", "print('old')\n");
    for (const auto& [rel, text] : c.files) sb.write(rel, text);
    for (const auto& [k, v] : c.env) sb.setenv(k, v);
    sb.agy_replies({{std::nullopt, "", "stop here\n", 1}});

    const RunResult r = sb.run(c.args, c.input);

    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err));
    const auto calls = sb.agy_calls();
    ASSERT_EQ(calls.size(), c.add_dirs.empty() ? 0u : 1u);
    if (c.silent) { EXPECT_EQ(r.out + r.err, ""); }
    if (calls.empty()) return;
    EXPECT_EQ(calls[0].add_dirs(), c.add_dirs);
    EXPECT_EQ(calls[0].model(), c.model);
    EXPECT_EQ(calls[0].dezez_debug, c.dezez_debug);
    // The prompt is logged exactly when debugging is on.
    EXPECT_EQ(r.err.find("Prompt:\n根據 @[") != std::string::npos, c.dezez_debug == "1");
}

// Folders passed when nothing overrides them: goal and skill folders, the reference folder as
// written, then the project.
const std::vector<std::string> kDirs{"_agy/goal", "_agy/skill", "./_ref", "."};
const std::string kStop = "Error: stop here\n";
const std::string kUpToAgent = "\n1\n\n";  // no manual, the target, Enter

// Without -c the built-in configuration is used despite config.yaml; a bare -c offers only root
// config files and from "2,1" takes 2, config-b.yml; an empty file ends with status 0 and no
// output; DEZEZ_DEBUG turns logging on only as exactly 1, yet any value is passed on.
INSTANTIATE_TEST_SUITE_P(
    Kilnwork, KilnworkConfig,
    ::testing::Values(
        ConfigCase{"built_in_ignores_config_files", {"kilnwork"},
                   {{"config.yaml", "config:\n  default_model: gpt-oss-120b-m\n"}}, {}, kUpToAgent, 1, kDirs, kMedium,
                   kStop, std::nullopt},
        ConfigCase{"model_option", {"kilnwork", "-m", "gemini-3.1-pro-h"}, {}, {}, kUpToAgent, 1, kDirs,
                   "Gemini 3.1 Pro (High)", "✅ 已手動指定 AI 模型：Gemini 3.1 Pro (High)\n", std::nullopt},
        ConfigCase{"unknown_model_option", {"kilnwork", "--model", "nope-9"}, {}, {}, kUpToAgent, 1, kDirs, kMedium,
                   "⚠️ 無法識別的模型名稱：'nope-9'，已自動變更為 'Gemini 3.5 Flash (Medium)'\n"
                   "✅ 已手動指定 AI 模型：Gemini 3.5 Flash (Medium)\n",
                   std::nullopt},
        // The older goal key; a missing goal comes from the default goal's
        // address under the configured name; the folder is passed as written.
        ConfigCase{"file_with_older_goal_key", {"kilnwork", "-c", "kiln.yaml"},
                   {{"kiln.yaml", "config:\n  system_prompt_path: prompts/legacy.yaml\n  output_dir: refs/\n"
                                  "  default_model: claude-opus-4.6-t\n"}},
                   {}, kUpToAgent, 1, {"prompts", "_agy/skill", "refs/", "."}, "Claude Opus 4.6 (Thinking)", kStop,
                   std::nullopt},
        ConfigCase{"model_into_file_without_config_key", {"kilnwork", "-c", "plain.yaml", "-m", "gemini-3.5-flash-h"},
                   {{"plain.yaml", "other: 1\n"}}, {}, kUpToAgent, 1, kDirs, "Gemini 3.5 Flash (High)", kStop,
                   std::nullopt},
        ConfigCase{"bare_c_first_number_typed_wins", {"kilnwork", "-c"},
                   {{"config-a.yaml", "config:\n  default_model: gemini-3.1-pro-l\n"},
                    {"config-b.yml", "config:\n  default_model: gemini-3.1-pro-h\n"},
                    {"sub/config.yaml", "config: {}\n"}},
                   {}, "2,1\n" + kUpToAgent, 1, kDirs, "Gemini 3.1 Pro (High)", kStop, std::nullopt},
        ConfigCase{"bare_c_without_candidates", {"kilnwork", "-c"}, {{"sub/config.yaml", "config: {}\n"}}, {}, "", 1,
                   {}, "", "❌ Error: No configuration file selected or found.\n", std::nullopt},
        ConfigCase{"missing_file", {"kilnwork", "-c", "nope/missing.yaml"}, {}, {}, "", 1, {}, "",
                   "❌ Error: Config file 'nope/missing.yaml' does not exist.\n", std::nullopt},
        ConfigCase{"empty_file_ends_silently", {"kilnwork", "-c", "empty.yaml", "-m", "gemini-3.1-pro-h"},
                   {{"empty.yaml", ""}}, {}, "", 0, {}, "", "", std::nullopt, true},
        ConfigCase{"debug_flag", {"kilnwork", "--debug"}, {}, {}, kUpToAgent, 1, kDirs, kMedium, kStop, "1"},
        ConfigCase{"debug_env_one", {"kilnwork"}, {}, {{"DEZEZ_DEBUG", "1"}}, kUpToAgent, 1, kDirs, kMedium, kStop,
                   "1"},
        ConfigCase{"debug_env_other_value_is_off", {"kilnwork"}, {}, {{"DEZEZ_DEBUG", "1 "}}, kUpToAgent, 1, kDirs,
                   kMedium, kStop, "1 "}),
    [](const auto& info) { return std::string(info.param.name); });

// With only the older key, the goal is downloaded under prompts/legacy.yaml and nothing appears at
// the default goal path.
TEST(KilnworkConfig, LegacyGoalFetchedUnderItsConfiguredName) {
    KilnSandbox sb;
    sb.write("tool.py", "x\n");
    sb.write("kiln.yaml", "config:\n  system_prompt_path: prompts/legacy.yaml\n");
    sb.agy_replies({{std::nullopt, "", "stop\n", 1}});
    sb.run({"kilnwork", "-c", "kiln.yaml"}, kUpToAgent);
    EXPECT_EQ(sb.read("prompts/legacy.yaml"), kGoalText);
    EXPECT_FALSE(sb.exists(kGoal));
}

// VELKOR_MANUAL_BASE replaces the manual base; one without a trailing slash must still join with
// the file name.
TEST(KilnworkConfig, ManualsComeFromTheirOwnBaseWhenOneIsSet) {
    KilnSandbox sb;
    sb.write("tool.py", "x\n");
    const std::string other = sb.root() + "/manuals";
    fs::create_directories(other);
    std::ofstream(other + "/fileIO_api_for_ai.md") << "# fileIO elsewhere\n";
    sb.setenv("VELKOR_MANUAL_BASE", "file://" + other);  // no trailing slash
    sb.agy_replies({{std::nullopt, "", "stop\n", 1}});

    // Picks the first manual and the one target; _ref then holds no source, so no reference
    // question comes, and Enter confirms.
    sb.run({"kilnwork"}, "1\n1\n\n");

    EXPECT_EQ(sb.read("_ref/fileIO_api_for_ai.md"), "# fileIO elsewhere\n");
    ASSERT_EQ(sb.agy_calls().size(), 1u);
    EXPECT_THAT(sb.agy_calls()[0].prompt(), HasSubstr("- API 手冊列表: @[" + sb.path("_ref/fileIO_api_for_ai.md") + "]\n"));
}

// Description, then the options in the order -c, --generate-config, --debug, --model, found by
// position, then the epilog as written.
TEST(KilnworkHelp, ShowsHelpOptionsAndEpilogAsWritten) {
    KilnSandbox sb;
    const RunResult r = sb.run({"kilnwork", "--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Generate DeZEZ-specific system prompts for Python source files."));
    const size_t c = r.out.find("Specify the YAML config file path. If -c is provided without arguments, it will "
                                "trigger interactive config selection.");
    const size_t g = r.out.find("Generate config_kilnwork_template.yaml");
    const size_t d = r.out.find("Enable debug mode");
    const size_t m = r.out.find("Specify the Gemini model to use");
    // npos is the largest value, so the strict chain with m's check proves each position was
    // found.
    ASSERT_NE(c, std::string::npos);
    EXPECT_LT(c, g);
    EXPECT_LT(g, d);
    EXPECT_LT(d, m);
    EXPECT_NE(m, std::string::npos);
    EXPECT_THAT(r.out, HasSubstr("Examples:\n"
                                 "  1. Generate config template:\n"
                                 "     velkor kilnwork --generate-config\n"
                                 "\n"
                                 "  2. Run template generation with configuration:\n"
                                 "     velkor kilnwork -c config.yaml\n"
                                 "\n"
                                 "  3. Run with default settings (Default mode):\n"
                                 "     velkor kilnwork\n"
                                 "\n"
                                 "  4. Run with default settings and specify a model:\n"
                                 "     velkor kilnwork --model \"gemini-3.5-flash-m\"\n"
                                 "\n"
                                 "  5. Interactive config selection (when -c is provided without arguments):\n"
                                 "     velkor kilnwork -c\n"
                                 "\n"
                                 "Features: Generates system prompts and refactors code using Agy and API manuals.\n"
                                 "  - Resolves local/remote API manuals for AI context.\n"
                                 "  - Interactively triggers target script refactoring.\n"
                                 "  - Writes back the refactored code safely into target files.\n"));
}

}  // namespace
}  // namespace velkor::testing
