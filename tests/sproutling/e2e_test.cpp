// `velkor sproutling` through the built binary: a real git clone of a small
// AshGrove template repository, a fake agy, the user's answers on stdin.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "brantel/text.hpp"
#include "tests/sproutling/template_repo.hpp"
#include "tests/support/live_run.hpp"
#include "tests/support/sandbox.hpp"

namespace velkor::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The answers carry leading and trailing blanks; the prompts, tree and success line below expect
// them trimmed to MyProject, my-cli and start-task.
const std::string kAnswers = "  MyProject \n my-cli\nstart-task  \n";
// What the agent hands back for the new module; with no final newline it also shows that the saved
// file is the reply with surrounding blank lines removed.
const std::string kNewCode = "import click\n\n\ndef cmd_start_task():\n    pass";
// What the agent hands back for cli.py, registering the new subcommand's function.
const std::string kNewCli = "import click\nfrom .start_task import cmd_start_task\n\nmain.add_command(cmd_start_task)";
// The three questions run together with no newlines between them, because the answers are read
// from standard input and never echoed to standard output.
const std::string kPrompts =
    "\n--- 手動輸入模式 ---\n"
    "💬 請輸入專案名稱 (PascalCase, 例如: MyProject): "
    "💬 請輸入『主進入點指令』 (Main Entry Point, 例如: my-cli): "
    "💬 請輸入『初始子指令』名稱 (kebab-case, 例如: start-task): ";
// Reported when a hand-back is missing or holds only whitespace.
const std::string kEmptyAnswer = "沒有取得 AI 產出的內容，檔案維持不變";

// A working folder with the goal and skill files to fetch, a template
// repository and a configuration that points at it.
class SproutSandbox : public Sandbox {
public:
    // Serves the goal and skill files for the run to fetch, builds a template repository from
    // files (by default template_files()) and writes a configuration that points at it.
    explicit SproutSandbox(const std::map<std::string, std::string>& files = template_files()) {
        serve("_agy/goal/sproutling.yaml", "goal: sproutling\n");
        serve("_agy/skill/dezez-expert.yaml", "skill: dezez\n");
        repo = make_template_repo(*this, files);
        configure(repo);
    }
    // The address is single-quoted; the double-quoted project_desc holds an escaped \n that YAML
    // turns into a real newline, which is how the description reaches rewrite_prompt as two lines.
    void configure(const std::string& address) {
        write("config.yaml", "config:\n  template_repo: '" + address + "'\n  project_desc: \"Tracks tasks.\\nDaily.\"\n");
    }
    // Runs sproutling with config.yaml plus any extra options, the answers fed to standard input.
    RunResult sprout(const std::string& answers = kAnswers, std::vector<std::string> extra = {}) const {
        std::vector<std::string> args{"sproutling", "-c", "config.yaml"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args, answers);
    }
    // Address of the template repository in use; the download message is checked against it.
    std::string repo;
};

// The exact prompt of the first agent call: the class name StartTask and module start_task.py are
// derived from start-task, and the agent is told to write into _agy/generated-dezez-new.txt under
// cwd.
std::string rewrite_prompt(const std::string& cwd) {
    return "根據 @[" + cwd + "/_agy/goal/sproutling.yaml]：\n"
           "將 @[" + cwd + "/MyProject/myproject/start_task.py] 重構為核心模組。\n"
           "【參數設定】\n"
           "- 專案名稱: MyProject\n"
           "- 指令名稱: my-cli\n"
           "- 子指令名稱: start-task\n"
           "- 類別名稱: StartTask\n"
           "- 功能描述: Tracks tasks.\nDaily.\n"
           "使用 `write_to_file` 寫入：`" + cwd + "/_agy/generated-dezez-new.txt`。\n"
           "禁止解釋或 markdown，僅執行工具。";
}

// The exact prompt of the second agent call, which registers cmd_start_task in cli.py and has the
// agent write into _agy/generated-dezez-reg.txt.
std::string register_prompt(const std::string& cwd) {
    return "根據 @[" + cwd + "/_agy/goal/sproutling.yaml]：\n"
           "重構 @[" + cwd + "/MyProject/myproject/cli.py] 註冊子指令。\n"
           "【參數設定】\n"
           "- 專案名稱: MyProject\n"
           "- 指令名稱: my-cli\n"
           "- 子指令名稱: start-task\n"
           "- 檔案名稱: start_task.py\n"
           "- 函式名稱: cmd_start_task\n"
           "使用 `write_to_file` 寫入：`" + cwd + "/_agy/generated-dezez-reg.txt`。\n"
           "禁止解釋或 markdown，僅執行工具。";
}

// The folders handed to agy, in this order.
const std::vector<std::string> kAgentDirs{"_agy/goal", "_agy/skill", "."};

TEST(SproutlingRoad, ClonesRenamesAndHasTheAgentWriteTheFirstSubcommand) {
    SproutSandbox sb;
    // Replies are used in order: the first answers the module job, the second the cli.py job.
    sb.agy_replies({{"\n\n" + kNewCode + "\n\n", "", "", 0}, {kNewCli + "\n", "", "", 0}});

    const RunResult r = sb.sprout();

    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Standard output is the prompts followed by a single success line holding the project's full
    // path.
    EXPECT_EQ(r.out, kPrompts + "Done: 專案「MyProject」初始化已順利完成！路徑: " + sb.project() + "/MyProject\n");

    // Expected entries of the new project, sorted; a folder left empty is listed with a trailing
    // slash.
    const std::vector<std::string> tree{
        "README.md",
        "data_start_task/sample.json",
        "docs/config_ashgrove_template.yaml",
        "docs/dev/",  // only the workspace file in it was removed
        "myproject/__init__.py",
        "myproject/cli.py",
        "myproject/start_task.py",
        "myproject/web_ui/static/style.css",
        "myproject/web_ui/ui_start_task.py",
        "setup.py",
    };
    EXPECT_EQ(tree_of(sb.path("MyProject")), tree);
    // The clone folder itself is gone after the move into MyProject.
    EXPECT_FALSE(sb.exists("AshGrove"));
    // setup.py comes out with the lower-cased package name, the project name in its description
    // and my-cli as the console script.
    EXPECT_EQ(sb.read("MyProject/setup.py"),
              "from setuptools import setup, find_packages\n"
              "\n"
              "setup(\n"
              "    name=\"myproject\",\n"
              "    version=\"0.1.0\",\n"
              "    description=\"MyProject CLI Application\",\n"
              "    packages=find_packages(),\n"
              "    entry_points={\n"
              "        \"console_scripts\": [\n"
              "            'my-cli=myproject.cli:main',\n"
              "        ],\n"
              "    },\n"
              ")\n");
    // The saved module is the reply without the blank lines around it.
    EXPECT_EQ(sb.read("MyProject/myproject/start_task.py"), kNewCode);
    EXPECT_EQ(sb.read("MyProject/myproject/cli.py"), kNewCli);
    // The UI module gets a new name but keeps the template's content.
    EXPECT_EQ(sb.read("MyProject/myproject/web_ui/ui_start_task.py"), "UI = 'ashgrove'\n");

    const auto calls = sb.agy_calls();
    ASSERT_EQ(calls.size(), 2u);
    // Both calls use the same model, since neither -m nor default_model is given here.
    EXPECT_EQ(calls[0].argv, agy_argv(kAgentDirs, kMedium, rewrite_prompt(sb.project())));
    EXPECT_EQ(calls[1].argv, agy_argv(kAgentDirs, kMedium, register_prompt(sb.project())));
    // The agent runs in the working folder, not in the new project.
    EXPECT_EQ(calls[0].cwd, sb.project());
    // Both hand-back files are removed once their content has been saved.
    EXPECT_FALSE(sb.exists("_agy/generated-dezez-new.txt"));
    EXPECT_FALSE(sb.exists("_agy/generated-dezez-reg.txt"));

    EXPECT_THAT(r.err, HasSubstr("✅ 已確認命名設定：專案=MyProject / 指令=my-cli / 子指令=start-task\n"));
    // The download message and the start of initialisation follow each other directly on standard
    // error.
    EXPECT_THAT(r.err, HasSubstr("✅ 正在從 " + sb.repo + " 下載專案範本...\n✅ 開始執行專案初始化與檔案重新命名...\n"));
}

// ---- failures --------------------------------------------------------------

struct FailureCase {
    const char* name;
    std::string answers;
    std::function<void(SproutSandbox&)> setup;
    std::vector<AgyReply> replies;
    // Must be the end of standard error, right after a newline; with kProjectRemoved added it
    // spans two lines.
    std::string error;  // the whole of standard error's last line
    // How many times agy was started, which shows how far the run got before failing.
    size_t agent_calls;
    std::function<void(const SproutSandbox&, const RunResult&)> check;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SproutlingFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SproutlingFailure, EndsWithItsErrorAndLeavesTheFilesAsTheyWere) {
    const FailureCase& c = GetParam();
    SproutSandbox sb;
    if (c.setup) c.setup(sb);
    sb.agy_replies(c.replies);

    // Each row gets a fresh SproutSandbox, with setup and replies applied before the run.
    const RunResult r = sb.sprout(c.answers);

    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // Whatever was printed before, the error has to be the last thing on standard error.
    EXPECT_TRUE(r.err.ends_with("\n" + c.error + "\n")) << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("Done:")));
    EXPECT_EQ(sb.agy_calls().size(), c.agent_calls);
    // The clone folder never survives a failure, wherever the run stopped.
    EXPECT_FALSE(sb.exists("AshGrove"));
    if (c.check) c.check(sb, r);
}

// For failures that come before the clone is renamed into MyProject.
void nothing_created(const SproutSandbox& sb, const RunResult&) { EXPECT_FALSE(sb.exists("MyProject")); }

// A run that broke off after the project was made takes it away again and
// says so, so that nothing half-made is left behind under the name.
const std::string kProjectRemoved = "\n已移除本次建立的專案資料夾「MyProject」。";

// For failures after MyProject was made: the project and the first hand-back must both be gone.
void project_removed(const SproutSandbox& sb, const RunResult&) {
    EXPECT_FALSE(sb.exists("MyProject"));
    EXPECT_FALSE(sb.exists("_agy/generated-dezez-new.txt"));
}

// A module reply that succeeds, so that the failure falls in the step after it.
const AgyReply kGoodModule{kNewCode + "\n", "", "", 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, SproutlingFailure,
    ::testing::Values(
        FailureCase{"CloneFails", kAnswers, [](SproutSandbox& sb) { sb.configure(sb.root() + "/no-such-repo"); }, {},
                    "Error: ❌ Git clone 失敗，請確認網路連線或 Git 設定。", 0, nothing_created},
        FailureCase{"BlankProjectName", "   \nmy-cli\nstart-task\n", nullptr, {},
                    "Error: 專案名稱、指令名稱與子指令名稱皆不能為空。", 0,
                    [](const SproutSandbox& sb, const RunResult& r) {
                        nothing_created(sb, r);
                        // All three questions are asked first.
                        EXPECT_EQ(r.out, kPrompts);
                    }},
        FailureCase{"BlankCommand", "MyProject\n \nstart-task\n", nullptr, {},
                    "Error: 專案名稱、指令名稱與子指令名稱皆不能為空。", 0, nothing_created},
        FailureCase{"BlankSubcommand", "MyProject\nmy-cli\n\t\n", nullptr, {},
                    "Error: 專案名稱、指令名稱與子指令名稱皆不能為空。", 0, nothing_created},
        FailureCase{"GoalMissing", kAnswers, [](SproutSandbox& sb) { sb.unserve("_agy/goal/sproutling.yaml"); },
                    {}, "Error: ❌ 缺少必要的 Goal 或 Skill 設定檔", 0,
                    [](const SproutSandbox& sb, const RunResult& r) {
                        nothing_created(sb, r);
                        EXPECT_EQ(r.out, "");  // asked nothing
                        // The missing goal file is found before any question is asked: a warning
                        // first, then the final error.
                        EXPECT_THAT(r.err, HasSubstr("❌ 錯誤：找不到必要的 Goal 或 Skill 設定檔，停止生成。\n"));
                    }},
        FailureCase{"SkillMissing", kAnswers,
                    [](SproutSandbox& sb) { sb.unserve("_agy/skill/dezez-expert.yaml"); }, {},
                    "Error: ❌ 缺少必要的 Goal 或 Skill 設定檔", 0, nothing_created},
        FailureCase{"AgentFails", kAnswers, nullptr, {{std::nullopt, "", "  quota exceeded\n", 3}},
                    "Error: AI 重構 start_task.py 失敗: quota exceeded" + kProjectRemoved, 1, project_removed},
        FailureCase{"AgentMissing", kAnswers, [](SproutSandbox& sb) { sb.hide_agy(); }, {},
                    "Error: AI 重構 start_task.py 失敗: 系統中找不到 `agy` 指令" + kProjectRemoved, 0,
                    project_removed},
        FailureCase{"StaleHandBackIsNeverRead", kAnswers,
                    [](SproutSandbox& sb) { sb.write("_agy/generated-dezez-new.txt", "def cmd_stale(): pass\n"); },
                    {{std::nullopt, "", "", 0}}, "Error: AI 重構 start_task.py 失敗: " + kEmptyAnswer + kProjectRemoved,
                    1, project_removed},
        FailureCase{"EmptyHandBack", kAnswers, nullptr, {{" \n\n\t\n", "", "", 0}},
                    "Error: AI 重構 start_task.py 失敗: " + kEmptyAnswer + kProjectRemoved, 1, project_removed},
        FailureCase{"RegistrationAgentFails", kAnswers, nullptr, {kGoodModule, {std::nullopt, "denied", "", 1}},
                    "Error: AI 重構 cli.py 失敗: denied" + kProjectRemoved, 2, project_removed},
        FailureCase{"RegistrationHandBackEmpty", kAnswers, nullptr, {kGoodModule, {"\n", "", "", 0}},
                    "Error: AI 重構 cli.py 失敗: " + kEmptyAnswer + kProjectRemoved, 2,
                    [](const SproutSandbox& sb, const RunResult& r) {
                        // Neither hand-back is left behind.
                        project_removed(sb, r);
                        EXPECT_FALSE(sb.exists("_agy/generated-dezez-reg.txt"));
                    }},
        // A failed save names the file that still holds the agent's answer.
        FailureCase{"ModuleCannotBeSaved", kAnswers,
                    [](SproutSandbox& sb) { sb.break_after_agent_run("MyProject/myproject/start_task.py"); },
                    {kGoodModule},
                    "Error: ❌ 儲存 start_task.py 失敗: 'MyProject/myproject/start_task.py' 是資料夾"
                    "（AI 產出的內容保留於 _agy/generated-dezez-new.txt）" + kProjectRemoved,
                    1,
                    [](const SproutSandbox& sb, const RunResult&) {
                        // The save fails because the target is a folder, yet the hand-back keeps
                        // the raw reply, trailing newline included, even though the project was
                        // removed.
                        EXPECT_EQ(sb.read("_agy/generated-dezez-new.txt"), kNewCode + "\n");
                        EXPECT_FALSE(sb.exists("MyProject"));
                    }},
        FailureCase{"CliCannotBeSaved", kAnswers,
                    [](SproutSandbox& sb) { sb.break_after_agent_run("MyProject/myproject/cli.py", 2); },
                    {kGoodModule, {kNewCli, "", "", 0}},
                    "Error: ❌ 儲存 cli.py 失敗: 'MyProject/myproject/cli.py' 是資料夾"
                    "（AI 產出的內容保留於 _agy/generated-dezez-reg.txt）" + kProjectRemoved,
                    2,
                    [](const SproutSandbox& sb, const RunResult&) {
                        // The cli.py hand-back is kept for the user, while the module's hand-back,
                        // already saved and consumed, is gone.
                        EXPECT_EQ(sb.read("_agy/generated-dezez-reg.txt"), kNewCli);
                        EXPECT_FALSE(sb.exists("_agy/generated-dezez-new.txt"));
                        EXPECT_FALSE(sb.exists("MyProject"));
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// A failing agent that wrote into the hand-back leaves that file in place when the run ends.
TEST(SproutlingRoad, AFailedAgentRunLeavesItsHandBackForTheNextRunToRemove) {
    SproutSandbox sb;
    sb.agy_replies({{"partial", "", "boom", 1}});

    EXPECT_EQ(sb.sprout().status, 1);
    // The hand-back holds exactly what the agent wrote.
    EXPECT_EQ(sb.read("_agy/generated-dezez-new.txt"), "partial");
}

// An impatient user runs again under the same name once the agent works
// again: the failed run left nothing in the way.
TEST(SproutlingRoad, AfterAFailedAgentTheNextRunUnderTheSameNameWorks) {
    SproutSandbox sb;
    // Three replies in all: the first fails the first run, the other two serve the second run.
    sb.agy_replies({{std::nullopt, "", "quota exceeded\n", 1}, kGoodModule, {kNewCli, "", "", 0}});
    const RunResult failed = sb.sprout();
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_TRUE(failed.err.ends_with(kProjectRemoved + "\n")) << failed.err;
    EXPECT_FALSE(sb.exists("MyProject"));

    const RunResult r = sb.sprout();

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.read("MyProject/myproject/start_task.py"), kNewCode);
    EXPECT_EQ(sb.read("MyProject/myproject/cli.py"), kNewCli);
}

TEST(SproutlingRoad, EndOfInputAtAQuestionCancelsBeforeAnythingIsMade) {
    // Input ends after zero, one and two answers; each cut ends the run at the next question.
    for (const std::string input : {"", "MyProject\n", "MyProject\nmy-cli\n"}) {
        SproutSandbox sb;
        const RunResult r = sb.sprout(input);
        EXPECT_EQ(r.status, 1) << input;
        // End of input reports "Aborted!" last, before any clone or folder is made.
        EXPECT_TRUE(r.err.ends_with("Aborted!\n")) << r.err;
        EXPECT_FALSE(sb.exists("MyProject"));
        EXPECT_FALSE(sb.exists("AshGrove"));
    }
}

// Links of the template that stay inside the new project are its own.
TEST(SproutlingRoad, LinksThatStayInsideTheProjectAreKept) {
    SproutSandbox sb;
    // Two links added to the template: docs/readme.md points one level up to README.md, and
    // base.css points to style.css beside it, so both stay inside the project.
    sb.repo = make_template_repo(sb, template_files(), "Linked/AshGrove",
                                 {{"docs/readme.md", "../README.md"}, {"ashgrove/web_ui/static/base.css", "style.css"}});
    sb.configure(sb.repo);
    sb.agy_replies({kGoodModule, {kNewCli, "", "", 0}});

    const RunResult r = sb.sprout();

    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The link is kept as a link with the target text it was committed with.
    EXPECT_EQ(fs::read_symlink(sb.path("MyProject/docs/readme.md")), "../README.md");
    // Reading through base.css still reaches style.css after the package folder was renamed.
    EXPECT_EQ(sb.read("MyProject/myproject/web_ui/static/base.css"), "body {}\n");
    EXPECT_EQ(sb.read("MyProject/myproject/cli.py"), kNewCli);
}

// A clone that git names otherwise is left where it is, and the failure says where.
TEST(SproutlingRoad, ACloneUnderAnotherNameIsNamedInTheFailure) {
    SproutSandbox sb;
    // A repository whose clone git places under OtherTpl instead of AshGrove.
    sb.configure(make_template_repo(sb, template_files(), "OtherTpl"));

    const RunResult r = sb.sprout();

    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(r.err.ends_with("\nError: ❌ Git clone 完成後找不到範本資料夾「AshGrove」，請確認 template_repo "
                                "指向專案範本儲存庫。下載的內容留在「OtherTpl」。\n"))
        << r.err;
    // The clone is left as it is, .git folder included.
    EXPECT_TRUE(fs::is_directory(sb.path("OtherTpl/.git")));
    EXPECT_FALSE(sb.exists("MyProject"));
    // The run stops before any agent job.
    EXPECT_TRUE(sb.agy_calls().empty());
}

// ---- cancelling -------------------------------------------------------------

struct CancelCase {
    const char* name;
    // The signal sent once the agent has started writing.
    int signal;
    // True sends the signal to the whole process group, as Ctrl-C in a terminal does; false sends
    // it to velkor alone.
    bool whole_group;
    // Expected exit status; 143 is the shell's 128 plus SIGTERM's number 15.
    int status;
};
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class SproutlingCancel : public ::testing::TestWithParam<CancelCase> {};

// An agent that has begun its answer when the signal comes: the part it wrote
// goes with the cancelled run, and so does the project it was made for; the
// warning on standard error says so.
TEST_P(SproutlingCancel, WhileTheAgentWritesItsPartialAnswerIsRemoved) {
    const CancelCase& c = GetParam();
    SproutSandbox sb;
    // A folder put ahead of the system folders in PATH, so this agy is the one found.
    const std::string bin = sb.root() + "/slow-agy";
    fs::create_directories(bin);
    std::ofstream(bin + "/agy") << "#!/bin/sh\n"
                                   "printf 'def cmd_half' > _agy/generated-dezez-new.txt\n"
                                   "touch \"$SLOW_AGY_STARTED\"\n"
                                   "exec sleep 60\n";
    ::chmod((bin + "/agy").c_str(), 0755);
    // Marker file the script touches, passed through the environment.
    const std::string started = sb.root() + "/agy-started";
    sb.setenv("SLOW_AGY_STARTED", started);

    // Runs through env with a PATH limited to the slow agy and the system folders.
    LiveRun run(sb, {"/usr/bin/env", "PATH=" + bin + ":/usr/bin:/bin", velkor_binary(), "sproutling", "-c",
                     "config.yaml"});
    run.type(kAnswers);
    // Waits for the marker so the signal lands while the agent is writing; on timeout standard
    // error is shown.
    ASSERT_TRUE(run.wait_until([&] { return fs::exists(started); })) << run.err();
    const RunResult r = run.end_with(c.signal, c.whole_group);

    EXPECT_EQ(r.status, c.status) << r.err;
    // "Aborted!" appears only for the Ctrl-C row, whose expected status is 1.
    EXPECT_EQ(r.err.find("Aborted!\n") != std::string::npos, c.status == 1) << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("Done:")));
    EXPECT_THAT(r.err, HasSubstr("⚠️ 已移除本次建立的專案資料夾「MyProject」。\n"));
    // Still so, a while after the run has ended.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The sleep gives a still-running agent time to write again, so a hand-back coming back would
    // be caught here.
    EXPECT_FALSE(sb.exists("_agy/generated-dezez-new.txt"));
    EXPECT_FALSE(sb.exists("MyProject"));
    EXPECT_FALSE(sb.exists("AshGrove"));
}

INSTANTIATE_TEST_SUITE_P(Signals, SproutlingCancel,
                         ::testing::Values(CancelCase{"ctrl_c", SIGINT, true, 1},
                                           CancelCase{"sigterm_to_velkor", SIGTERM, false, 143}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- registration skipped: success with a warning --------------------------

TEST(SproutlingRoad, UnregisteredSubcommandIsReportedAfterTheSuccessLine) {
    // Success line up to the project's path.
    const std::string done = "Done: 專案「MyProject」初始化已順利完成！路徑: ";
    {
        SproutSandbox sb;
        // A reply with no cmd_ function: the run succeeds, skips registration, makes only one
        // agent call and leaves cli.py as in the template.
        sb.agy_replies({{"def main():\n    pass\n", "", "", 0}});
        // -m picks another model; the recorded call must carry that model's display name.
        const RunResult r = sb.sprout(kAnswers, {"-m", "claude-opus-4.6-t"});
        EXPECT_EQ(r.status, 0) << r.err;
        // The warning comes after the success line, on standard output.
        EXPECT_TRUE(r.out.ends_with(done + sb.project() + "/MyProject\n⚠️ MyProject/myproject/start_task.py "
                                     "中找不到 cmd_ 開頭的函式，子指令「start-task」尚未註冊到 "
                                     "MyProject/myproject/cli.py。\n"))
            << r.out;
        const auto calls = sb.agy_calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].model(), "Claude Opus 4.6 (Thinking)");
        // cli.py keeps the template's text, since no registration was done.
        EXPECT_EQ(sb.read("MyProject/myproject/cli.py"), kTemplateCli);
    }
    {
        std::map<std::string, std::string> files = template_files();
        // A template without cli.py: registration is skipped with its own warning, after the
        // single agent call.
        files.erase("ashgrove/cli.py");
        SproutSandbox sb(files);
        sb.agy_replies({{kNewCode, "", "", 0}});
        const RunResult r = sb.sprout();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.ends_with(done + sb.project() +
                                         "/MyProject\n⚠️ 找不到 MyProject/myproject/cli.py，子指令「start-task」尚未註冊，請手動註冊。\n"))
            << r.out;
        EXPECT_EQ(sb.agy_calls().size(), 1u);
    }
}

// ---- safety: each refusal touches nothing ----------------------------------

struct SafetyCase {
    const char* name;
    std::string answers;
    std::function<void(SproutSandbox&)> setup;
    std::string error;
};
void PrintTo(const SafetyCase& c, std::ostream* os) { *os << c.name; }

class SproutlingSafety : public ::testing::TestWithParam<SafetyCase> {};

TEST_P(SproutlingSafety, RefusesAndNothingIsDeletedOrMoved) {
    const SafetyCase& c = GetParam();
    SproutSandbox sb;
    // Present already, so that the run has nothing to fetch either.
    sb.write("_agy/goal/sproutling.yaml", "goal\n");
    sb.write("_agy/skill/dezez-expert.yaml", "skill\n");
    // Written beside the working folder, inside root, so the snapshot also covers a file outside
    // the working folder.
    sb.write("../outside/keep.txt", "outside\n");
    if (c.setup) c.setup(sb);
    // Taken after setup; if the run creates, deletes, moves or changes anything under root, the
    // later snapshot differs.
    const auto before = snapshot_of(sb.root());

    const RunResult r = sb.sprout(c.answers);

    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // {cwd} stands for the working folder's full path, needed where the error shows an absolute
    // link target.
    const std::string error = brantel::replace_all(c.error, "{cwd}", sb.project());
    // Refusals that come before any other output make the error the whole of standard error; later
    // ones make it the last line.
    EXPECT_TRUE(r.err.ends_with("\n" + error + "\n") || r.err == error + "\n") << r.err;
    EXPECT_EQ(snapshot_of(sb.root()), before);
    // Every refusal comes before the first agent job.
    EXPECT_TRUE(sb.agy_calls().empty());
}

// The template with `links` added, committed elsewhere under the name
// AshGrove; an agent that would answer every job, so that a write through a
// link would show.
void hostile_template(SproutSandbox& sb, const std::map<std::string, std::string>& links,
                      std::map<std::string, std::string> files = template_files()) {
    // Committed under Hostile/AshGrove so that the clone still lands in a folder named AshGrove.
    sb.repo = make_template_repo(sb, files, "Hostile/AshGrove", links);
    sb.configure(sb.repo);
    // agy_default answers every call alike, so a write through a link would happen and show in the
    // snapshot.
    sb.agy_default({kNewCode, "", "", 0});
}

std::map<std::string, std::string> without_package(std::map<std::string, std::string> files) {
    // Drops every template entry under ashgrove/, so that a link can take that folder's place.
    std::erase_if(files, [](const auto& entry) { return entry.first.starts_with("ashgrove/"); });
    return files;
}

// link is the path relative to the working folder; target is shown as committed, e.g.
// "../../notes.txt".
std::string link_error(const std::string& link, const std::string& target) {
    return "Error: ❌ 範本的符號連結 " + link + " 指向新專案資料夾之外（" + target +
           "），為避免寫到專案之外已停止。已移除本次下載的資料夾「AshGrove」。";
}

// The reported size is in bytes: 256 'P' gives 256; "ui_" plus 250 's' plus ".py" gives 256; 127
// "İ" take 254 bytes, but lower-cased to "i" with a combining dot they take 381.
std::string too_long(const std::string& name) {
    return "Error: 名稱過長：" + name + "（" + std::to_string(name.size()) +
           " 位元組，檔案與資料夾名稱最多 255 位元組），請改用較短的名稱。";
}

// Concatenates piece times times; zero gives an empty string.
std::string repeated(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Every row ends with status 1, stderr ending in its error, the snapshot unchanged and no agent
// call.
INSTANTIATE_TEST_SUITE_P(
    Cases, SproutlingSafety,
    ::testing::Values(
        SafetyCase{"ExistingProjectFolder", kAnswers, [](SproutSandbox& sb) { sb.write("MyProject/notes.txt", "mine\n"); },
                   "Error: ❌ 目前資料夾已有「MyProject」，為避免覆蓋既有內容已停止，請先移除或改名後再執行。"},
        SafetyCase{"ProjectNameIsALinkToAFolderOutside", kAnswers,
                   [](SproutSandbox& sb) { fs::create_directory_symlink(sb.root() + "/outside", sb.path("MyProject")); },
                   "Error: ❌ 目前資料夾已有「MyProject」，為避免覆蓋既有內容已停止，請先移除或改名後再執行。"},
        SafetyCase{"ExistingTemplateFolder", kAnswers, [](SproutSandbox& sb) { sb.write("AshGrove/work.py", "mine\n"); },
                   "Error: ❌ 目前資料夾已有「AshGrove」，為避免覆蓋既有內容已停止，請先移除或改名後再執行。"},
        SafetyCase{"ParentFolder", "../evil\nmy-cli\nstart-task\n", nullptr,
                   "Error: 專案名稱必須是單一資料夾名稱 (不可含路徑分隔符號，也不可為 . 或 ..)：../evil"},
        SafetyCase{"NestedFolder", "a/b\nmy-cli\nstart-task\n", nullptr,
                   "Error: 專案名稱必須是單一資料夾名稱 (不可含路徑分隔符號，也不可為 . 或 ..)：a/b"},
        SafetyCase{"CurrentFolder", ".\nmy-cli\nstart-task\n", nullptr,
                   "Error: 專案名稱必須是單一資料夾名稱 (不可含路徑分隔符號，也不可為 . 或 ..)：."},
        SafetyCase{"AddressReadAsAGitOption", kAnswers,
                   [](SproutSandbox& sb) { sb.configure("--upload-pack=touch pwned"); },
                   "Error: ❌ 範本儲存庫位址不可以 - 開頭：--upload-pack=touch pwned"},
        SafetyCase{"SubcommandCli", "MyProject\nmy-cli\ncli\n", nullptr,
                   "Error: 模組名稱 cli.py 與套件中既有的檔案相同，請換一個子指令名稱。"},
        SafetyCase{"SubcommandInit", "MyProject\nmy-cli\n--init--\n", nullptr,
                   "Error: 模組名稱 __init__.py 與套件中既有的檔案相同，請換一個子指令名稱。"},
        // Names that the checks of their letters let through, refused before the clone.
        SafetyCase{"ProjectNamedDotGit", ".git\nmy-cli\nstart-task\n", nullptr,
                   "Error: 專案名稱不可為 .git (git 儲存庫自身的資料夾名稱)：.git"},
        SafetyCase{"ProjectNameOf256Bytes", std::string(256, 'P') + "\nmy-cli\nstart-task\n", nullptr,
                   too_long(std::string(256, 'P'))},
        SafetyCase{"PackageNameLongerInLowerCase", repeated("İ", 127) + "\nmy-cli\nstart-task\n", nullptr,
                   too_long(repeated("i\u0307", 127))},
        SafetyCase{"SubcommandWhoseUiModuleIs256Bytes", "MyProject\nmy-cli\n" + std::string(250, 's') + "\n",
                   nullptr, too_long("ui_" + std::string(250, 's') + ".py")},
        // A failure after the clone takes the clone with it.
        SafetyCase{"RenameBlockedByAFileOfTheTemplate", "MyProject\nmy-cli\ndo-it\n",
                   [](SproutSandbox& sb) {
                       // Adding do_it.py means the rename of ash_grove.py for the subcommand do-it
                       // finds its target already there.
                       std::map<std::string, std::string> files = template_files();
                       files["ashgrove/do_it.py"] = "kept\n";
                       hostile_template(sb, {}, files);
                   },
                   "Error: ❌ 無法將 AshGrove/ashgrove/ash_grove.py 重新命名為 AshGrove/ashgrove/do_it.py："
                   "目標已存在，未做任何覆蓋。已移除本次下載的資料夾「AshGrove」。"},
        // Links of the template that lead out of the new project: nothing is
        // written, renamed or removed through them, outside files stay as they were.
        SafetyCase{"ModuleLinkedToAFileBesideTheProject", kAnswers,
                   [](SproutSandbox& sb) {
                       // From AshGrove/ashgrove, "../../notes.txt" leads to notes.txt in the
                       // working folder, outside the new project.
                       sb.write("notes.txt", "my notes\n");
                       hostile_template(sb, {{"ashgrove/ash_grove.py", "../../notes.txt"}});
                   },
                   link_error("AshGrove/ashgrove/ash_grove.py", "../../notes.txt")},
        SafetyCase{"SetupPyLinkedToAFileBesideTheProject", kAnswers,
                   [](SproutSandbox& sb) {
                       // From AshGrove, "../notes.txt" leads to notes.txt in the working folder.
                       sb.write("notes.txt", "setup(name='ashgrove')\n");
                       hostile_template(sb, {{"setup.py", "../notes.txt"}});
                   },
                   link_error("AshGrove/setup.py", "../notes.txt")},
        SafetyCase{"PackageFolderLinkedOut", kAnswers,
                   [](SproutSandbox& sb) {
                       // pkg holds a copy of the package outside, so that any write through the
                       // folder link would change these files.
                       sb.write("pkg/ash_grove.py", kTemplateMain);
                       sb.write("pkg/cli.py", kTemplateCli);
                       sb.write("pkg/web_ui/ui_ashgrove.py", "UI = 'ashgrove'\n");
                       hostile_template(sb, {{"ashgrove", "../../pkg"}}, without_package(template_files()));
                   },
                   link_error("AshGrove/ashgrove", "../../pkg")},
        SafetyCase{"CliPyWithAnAbsoluteTarget", kAnswers,
                   [](SproutSandbox& sb) {
                       // An absolute target that points at notes.txt in the working folder.
                       sb.write("notes.txt", kTemplateCli);
                       hostile_template(sb, {{"ashgrove/cli.py", sb.path("notes.txt")}});
                   },
                   link_error("AshGrove/ashgrove/cli.py", "{cwd}/notes.txt")},
        SafetyCase{"SetupPyOutOfTheWorkingFolder", kAnswers,
                   [](SproutSandbox& sb) { hostile_template(sb, {{"setup.py", "../../outside/keep.txt"}}); },
                   link_error("AshGrove/setup.py", "../../outside/keep.txt")},
        // Each link alone stays inside; one through the other leads out.
        SafetyCase{"ModuleLinkedOutThroughAnotherLink", kAnswers,
                   [](SproutSandbox& sb) {
                       // "up" leads from the package to AshGrove, which still lies inside; through
                       // it, "up/../notes.txt" reaches the working folder.
                       sb.write("notes.txt", "my notes\n");
                       hostile_template(sb, {{"ashgrove/up", ".."}, {"ashgrove/ash_grove.py", "up/../notes.txt"}});
                   },
                   link_error("AshGrove/ashgrove/ash_grove.py", "up/../notes.txt")},
        // Shown escaped, never sent to the terminal; refused before the clone.
        SafetyCase{"ProjectNameWithAnEscape", "My\x1b[2JProject\nmy-cli\nstart-task\n", nullptr,
                   "Error: 專案名稱不可包含控制字元：My\\x1b[2JProject"},
        SafetyCase{"ProjectNameWithAC1Control", "My\u009bProject\nmy-cli\nstart-task\n", nullptr,
                   "Error: 專案名稱不可包含控制字元：My\\u009bProject"},
        SafetyCase{"CommandWithAnEscape", "MyProject\nmy\x1b]0;x\acli\nstart-task\n", nullptr,
                   "Error: 指令名稱不可包含控制字元：my\\x1b]0;x\\x07cli"},
        SafetyCase{"CommandWithAShellWord", "MyProject\nmy-cli;rm -rf x\nstart-task\n", nullptr,
                   "Error: 指令名稱只能包含英文字母、數字、- 與 _：my-cli;rm -rf x"},
        SafetyCase{"SubcommandWithASeparator", "MyProject\nmy-cli\n../x\n", nullptr,
                   "Error: 子指令名稱只能包含英文字母、數字、- 與 _：../x"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkor::testing
