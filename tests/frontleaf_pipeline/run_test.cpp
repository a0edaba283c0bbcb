// The README run end to end: the built velkor in a temporary git project with
// a bare origin, a fake agy (wrapped so the exchange files can be inspected
// while it runs), a fake editor, and a HOME whose .bashrc defines wheel-tool.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/live_run.hpp"
#include "tests/support/sandbox.hpp"

namespace fs = std::filesystem;
using velkor::testing::AgyReply;
using velkor::testing::LiveRun;
using velkor::testing::RunResult;
using velkor::testing::Sandbox;
using velkor::testing::today;

namespace {

// These paths are relative to the project root. The Python wheel run fetches the first three from
// the download base, and the MCU run fetches the last three. The tests then read them back from
// the project.
const char* kGoal = "_agy/goal/dezez-readme-goal.yaml";
const char* kSkill = "_agy/skill/dezez-readme-expert.yaml";
const char* kTemplate = "template/dezez_readme_template.md";
const char* kMcuGoal = "_agy/goal/c-mcu-readme-goal.yaml";
const char* kMcuSkill = "_agy/skill/c-mcu-readme-expert.yaml";
const char* kMcuTemplate = "template/c_mcu_project_readme_template.md";

// The version "0.1.0" matches the tag v0.1.0, and the default proposal bumps it to 0.1.1. The
// target_version line must survive the setup.py rewrite unchanged. The author line is the author
// the Python prompts carry.
const char* kSetupPy =
    "from setuptools import setup\n"
    "\n"
    "target_version = \"3.9\"\n"
    "\n"
    "setup(\n"
    "    name=\"mypkg\",\n"
    "    version=\"0.1.0\",\n"
    "    author=\"Ann Lee\",\n"
    "    packages=[\"mypkg\"],\n"
    ")\n";

// The refactor run reads the name and author from these lines. The version equals the mcu_project
// tag 1.3.0rc2, from which the RC proposal gives v1.3.0rc3.
const char* kMcuReadme =
    "# Blinky Firmware\n"
    "\n"
    "**Project Name:** Blinky Firmware\n"
    "**Author:** Bo Chen\n"
    "**Version:** 1.3.0rc2\n"
    "\n"
    "Blinks an LED.\n";

// This is the exact text the fake editor is handed when it opens, as the editor_inputs check
// requires.
const char* kMarker =
    "# 請在此輸入您對 README.md 的更新需求 (例如新增的功能描述、特別要說明的變更等，無特別需求可以不輸入)\n"
    "# 存檔並關閉編輯器以繼續。\n";

// Parent folders are created first, and the file is truncated. Executable files get mode 0755 so
// the shell scripts written here can be run.
void write_file(const std::string& path, const std::string& text, bool executable = false) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    if (executable) ::chmod(path.c_str(), 0755);
}

std::string read_file(const std::string& path) {
    // A missing file leaves the stream failed, so this returns an empty string rather than
    // throwing.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts '\n' characters, so a 19-line prompt that ends in a newline counts as 19.
size_t count_lines(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

// Strips the trailing newlines and blanks that git's output ends with, so it can be compared with
// the log file the run writes.
std::string trim_end(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// One project under test.
class Project {
public:
    // The wrapper copies whichever exchange files exist when the agent starts, because the run
    // removes them before the test can look. Without BREAK_PATH, exec hands the process straight
    // to the recording fake. With BREAK_PATH, the fake runs as a child, the path is replaced by a
    // folder, and the fake's exit status is passed on.
    Project() {
        // A stand-in for agy that copies the exchange files aside, then hands
        // over to the recording fake (and with BREAK_PATH set, turns that
        // path into a folder once the fake is done).
        wrap_dir_ = sb.root() + "/agywrap";
        snap_dir_ = sb.root() + "/snapshot";
        write_file(wrap_dir_ + "/agy",
                   "#!/bin/sh\n"
                   "mkdir -p \"$SNAP_DIR\"\n"
                   "for f in _agy/current-readme.md _agy/current-diff.txt _agy/current-log.txt; do\n"
                   "  [ -f \"$f\" ] && cp \"$f\" \"$SNAP_DIR/\"\n"
                   "done\n"
                   "[ -n \"$BREAK_PATH\" ] || exec \"$REAL_AGY\" \"$@\"\n"
                   "\"$REAL_AGY\" \"$@\"\nstatus=$?\n"
                   "rm -f \"$BREAK_PATH\"; mkdir \"$BREAK_PATH\"\n"
                   "exit $status\n",
                   true);
        sb.setenv("SNAP_DIR", snap_dir_);
        sb.setenv("REAL_AGY", velkor::testing::fake_agy_dir() + "/agy");
        // Removing the variable keeps an author set in the outer environment out of the runs.
        sb.unsetenv("VELKOR_DEFAULT_AUTHOR");
    }

    // The script writes each argument on its own line to HOME and exits with the given status. An
    // exit status other than 0 lets a test make the publishing step fail. It is reached only
    // through the bash alias, not through PATH.
    void define_wheel_tool(int exit_status = 0) {
        write_file(sb.root() + "/wheel-tool.sh",
                   "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$HOME/wheel-tool-args.txt\"\nexit " + std::to_string(exit_status) + "\n",
                   true);
        sb.add_bash_alias("wheel-tool", sb.root() + "/wheel-tool.sh");
    }
    // When the script never ran, the file does not exist and read_file returns "".
    std::string wheel_tool_args() const { return read_file(sb.home() + "/wheel-tool-args.txt"); }
    bool wheel_tool_ran() const { return fs::exists(sb.home() + "/wheel-tool-args.txt"); }

    // Served files are fetched by the run into the project at the same relative paths.
    void serve_python_files() const {
        sb.serve(kGoal, "goal: readme\n");
        sb.serve(kSkill, "skill: readme\n");
        sb.serve(kTemplate, "# {{project}}\n");
    }
    void serve_mcu_files() const {
        sb.serve(kMcuGoal, "goal: mcu\n");
        sb.serve(kMcuSkill, "skill: mcu\n");
        sb.serve(kMcuTemplate, "# MCU\n");
    }

    // A Python wheel project at tag v0.1.0, without README.
    void python_project(std::map<std::string, std::string> extra = {}) {
        // std::map::insert skips keys that already exist, so extra files add to these three but
        // cannot replace them.
        std::map<std::string, std::string> files = {
            {"setup.py", kSetupPy}, {"mypkg/__init__.py", "\n"}, {"mypkg/cli.py", "def main():\n    pass\n"}};
        files.insert(extra.begin(), extra.end());
        sb.init_git(files);
        sb.git({"tag", "v0.1.0"});
    }

    // A C MCU project with README at tag 1.3.0rc2 and one commit after it.
    void mcu_project(std::map<std::string, std::string> extra = {}) {
        // After the tag, one commit changes a file inside blinky and one outside it. The diff
        // limited to blinky must show only the first change, while the log lists the commit.
        std::map<std::string, std::string> files = {
            {"README.md", kMcuReadme}, {"blinky/main.c", "int main(void) { return 0; }\n"}, {"notes.txt", "n\n"}};
        files.insert(extra.begin(), extra.end());
        sb.init_git(files);
        sb.git({"tag", "1.3.0rc2"});
        sb.write("blinky/main.c", "int main(void) { blink(100); return 0; }\n");
        sb.write("notes.txt", "changed outside the source folder\n");
        sb.git({"commit", "-q", "-am", "feat: blink faster"});
    }

    // The command goes through /usr/bin/env with a fixed PATH, so nothing from the outer PATH is
    // found. Leaving out the wrapper folder makes agy missing altogether.
    std::vector<std::string> argv(bool with_agy = true, const std::vector<std::string>& args = {"frontleaf"}) const {
        std::string path = "/usr/local/bin:/usr/bin:/bin";
        if (with_agy) path = wrap_dir_ + ":" + path;
        std::vector<std::string> argv = {"/usr/bin/env", "PATH=" + path, velkor::testing::velkor_binary()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // Each answer in stdin_text ends with '\n'. When the text runs out, the next question meets
    // end of input.
    RunResult run(const std::string& stdin_text, bool with_agy = true, std::vector<std::string> args = {"frontleaf"}) {
        return sb.exec(argv(with_agy, args), stdin_text);
    }

    std::string snapshot(const std::string& name) const { return read_file(snap_dir_ + "/" + name); }
    bool snapshot_has(const std::string& name) const { return fs::exists(snap_dir_ + "/" + name); }
    // Counts the commits reachable from HEAD. Tests compare this before and after a run to see how
    // many commits the run made.
    int commits() const { return std::stoi(sb.git_out({"rev-list", "--count", "HEAD"})); }
    std::string status() const { return sb.git_out({"status", "--porcelain"}); }
    // True if any of the four exchange files is still in _agy, including the file the agent hands
    // back.
    bool exchange_files_left() const {
        for (const char* f : {"_agy/current-readme.md", "_agy/current-diff.txt", "_agy/current-log.txt",
                              "_agy/generated-readme.md"})
            if (sb.exists(f)) return true;
        return false;
    }

    Sandbox sb;

private:
    std::string wrap_dir_, snap_dir_;
};

// Answers of a Python wheel run up to the confirmation: type 1, release
// proposal, its default; name and author come from setup.py.
const std::string kPythonUpToConfirm = "1\n\n\n";

}  // namespace

// ---- main roads -----------------------------------------------------------

TEST(FrontleafRun, NewPythonWheelReadmeWithExactPromptAndNoPublishing) {
    // This is the new README path: no README exists, so the run writes one from the agent's
    // hand-back and the editor gets only the marker.
    Project p;
    p.python_project();
    p.define_wheel_tool();
    p.serve_python_files();
    // The hand-back ends in three newlines. The saved README below has all of them removed.
    p.sb.agy_replies({AgyReply{"# mypkg\n\nA tool.\n\n\n", "ok", "", 0}});
    // Taken before the run, so the commit count proves that skipping publishing commits nothing.
    const int before = p.commits();

    // Enter at the publishing menu takes its default, skipping.
    RunResult r = p.run(kPythonUpToConfirm + "y\n\n");

    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Done: 成功更新 README.md"));
    EXPECT_EQ(p.sb.read("README.md"), "# mypkg\n\nA tool.");
    // Fetched from the download base, and kept.
    EXPECT_EQ(p.sb.read(kGoal), "goal: readme\n");
    EXPECT_EQ(p.sb.read(kTemplate), "# {{project}}\n");

    const std::string P = p.sb.project();
    // The prompt uses absolute paths throughout. The version shown is v0.1.1, one patch level up
    // from tag v0.1.0. The source line names mypkg, the folder matched by the project name. No
    // request line appears because the editor returned only the marker.
    const std::string expected =
        "根據 @[" + P + "/_agy/goal/dezez-readme-goal.yaml] 裡的 `dezez-frontleaf` 指示與 @[" + P +
        "/_agy/skill/dezez-readme-expert.yaml] 技能，\n"
        "請根據指示，針對專案原始碼內容生成 README.md 操作手冊。\n"
        "\n"
        "【重要指示】：請閱讀原 @[" + P + "/mypkg] 目錄下的原始檔案，以了解專案的 CLI 實作與參數定義細節。\n"
        "\n"
        "【特定任務設定】:\n"
        "- 專案名稱 (project_name)：mypkg\n"
        "- 專案版本：v0.1.1\n"
        "- 生成日期：" + today() + "\n"
        "- 作者：Ann Lee\n"
        "\n"
        "- 參考輸出範本 (請務必嚴格依照此範本結構與風格輸出)：@[" + P + "/template/dezez_readme_template.md]\n"
        "\n"
        "【Git Commit 歷史紀錄 (Git Commit Log)】:\n"
        "- 所有的 Commit Log 已寫入至暫存檔：@[" + P + "/_agy/current-log.txt]\n"
        "\n"
        "【輸出要求】：\n"
        "請務必使用 `write_to_file` 工具，將生成的 Markdown 內容\n"
        "直接寫入到絕對路徑：`" + P + "/_agy/generated-readme.md` 檔案中。\n";
    auto calls = p.sb.agy_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(count_lines(calls[0].prompt()), 19u);
    EXPECT_EQ(calls[0].prompt(), expected);
    EXPECT_EQ(calls[0].model(), "Gemini 3.5 Flash (Medium)");
    // The goal folder, skill folder and project root are passed in that order.
    EXPECT_EQ(calls[0].add_dirs(), (std::vector<std::string>{"_agy/goal", "_agy/skill", "."}));
    // The agent runs in the project root, which the wrapper relies on to find the _agy exchange
    // files by their relative paths.
    EXPECT_EQ(calls[0].cwd, P);

    // The editor got the two marker lines; a new README gets the whole log only.
    EXPECT_EQ(p.sb.editor_inputs(), std::vector<std::string>{kMarker});
    // A new README has no old text and no diff to pass. Only the log file exists, and it holds the
    // whole history back to the initial commit.
    EXPECT_FALSE(p.snapshot_has("current-readme.md"));
    EXPECT_FALSE(p.snapshot_has("current-diff.txt"));
    EXPECT_TRUE(contains(p.snapshot("current-log.txt"), "Message: initial"));
    EXPECT_FALSE(p.exchange_files_left());

    // Skipped publishing: nothing run, nothing committed, no diff for a new README.
    EXPECT_TRUE(contains(r.err, "✅ 已選擇跳過發布流程，結束程式。"));
    EXPECT_FALSE(p.wheel_tool_ran());
    EXPECT_EQ(p.commits(), before);
    EXPECT_FALSE(contains(r.out, "變更差異比對"));
}

// This is the refactor path: an existing README, a typed request and an RC version. No publishing
// menu follows for MCU.
TEST(FrontleafRun, RefactorOfMcuReadmeWithRcVersion) {
    Project p;
    p.mcu_project();
    p.serve_mcu_files();
    // The editor returns this text in place of the marker. It must reach the prompt's request line
    // unchanged.
    p.sb.editor_text("強調 LED 閃爍頻率\n");
    p.sb.agy_replies({AgyReply{"# Blinky Firmware\n\nBlinks an LED faster.\n", "", "", 0}});

    // C MCU, RC proposal, its default; name and author from the README.
    RunResult r = p.run("2\n2\n\ny\n");

    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Done: 成功更新 README.md"));
    EXPECT_EQ(p.sb.read("README.md"), "# Blinky Firmware\n\nBlinks an LED faster.");

    // The exchange files held the old README, the folder's diff since the tag
    // and the log since the tag.
    EXPECT_EQ(p.snapshot("current-readme.md"), kMcuReadme);
    // The diff since the tag is limited to blinky, so the notes.txt change is left out.
    const std::string diff = p.sb.git({"diff", "1.3.0rc2", "--", "blinky"}).out;
    ASSERT_TRUE(contains(diff, "blink(100)"));
    EXPECT_EQ(p.snapshot("current-diff.txt"), diff);
    // The run's log file must equal this git log, trimmed at the end. It holds only the commits
    // after the tag.
    const std::string log = trim_end(p.sb.git({"log", "1.3.0rc2..", "--date=short",
                                                 "--format=format:---%n%h %d  (%ad) %nMessage: %B", "--name-status"})
                                         .out);
    EXPECT_EQ(p.snapshot("current-log.txt"), log);
    EXPECT_TRUE(contains(log, "feat: blink faster"));
    EXPECT_FALSE(contains(log, "Message: initial"));
    EXPECT_FALSE(p.exchange_files_left());

    const std::string prompt = p.sb.agy_calls().at(0).prompt();
    const std::string P = p.sb.project();
    // This is 23 lines: the refactor length with a one-line request.
    EXPECT_EQ(count_lines(prompt), 23u);
    EXPECT_TRUE(contains(prompt, "根據 @[" + P + "/_agy/goal/c-mcu-readme-goal.yaml] 裡的 `dezez-readme-refactor` 指示"));
    EXPECT_TRUE(contains(prompt, "請根據指示，對現有的 MCU C Project README.md 內容進行重構更新。\n"));
    EXPECT_TRUE(contains(prompt, "- 專案名稱 (project_name)：Blinky Firmware\n- 專案版本：v1.3.0rc3\n"));
    EXPECT_TRUE(contains(prompt, "- 作者：Bo Chen\n- 原始碼目錄：請閱讀並參考原 @[" + P + "/blinky] 目錄下"));
    EXPECT_TRUE(contains(prompt, "- 使用者修改需求：強調 LED 閃爍頻率\n"));
    EXPECT_TRUE(contains(prompt, "已寫入至暫存檔：@[" + P + "/_agy/current-readme.md]\n"));
    EXPECT_TRUE(contains(prompt, "@[" + P + "/_agy/current-diff.txt]\n"));

    // The success message and the README diff printed to stdout show that the old and new README
    // texts were compared.
    EXPECT_TRUE(contains(r.err, "✅ 成功獲取自 1.3.0rc2 以來的 Git Diff (共 "));
    EXPECT_TRUE(contains(r.out, "--- 🔍 變更差異比對 (Diff: README.md (Original) -> README.md (Updated)) ---"));
    EXPECT_TRUE(contains(r.out, "+Blinks an LED faster."));
    EXPECT_TRUE(contains(r.out, "-Blinks an LED."));
    EXPECT_TRUE(contains(r.err, "✅ MCU C Project 不需要執行 wheel-tool 發布流程。"));
    EXPECT_FALSE(contains(r.out + r.err, "發布與建置選項"));
}

// The untracked README makes the tree unclean before wheel-tool. Answering y commits it, and Enter
// takes the default message carrying v0.1.1.
TEST(FrontleafRun, PublishOptionFiveCommitsThenRunsWheelTool) {
    Project p;
    p.python_project();
    p.define_wheel_tool();
    p.serve_python_files();
    p.sb.agy_replies({AgyReply{"# mypkg\n", "", "", 0}});
    const int before = p.commits();

    // Option 5, yes to the commit, the default commit message.
    RunResult r = p.run(kPythonUpToConfirm + "y\n5\ny\n\n");

    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Done: 成功更新 README.md"));
    EXPECT_TRUE(contains(r.err, "⚠️ 偵測到 Git 工作區有未提交的變更，wheel-tool 必須在 Clean 狀態下執行！"));
    EXPECT_EQ(p.commits(), before + 1);
    // The comparison has no trailing newline, since git_out returns its output without one, as the
    // "+ \n" in the option six test shows.
    EXPECT_EQ(p.sb.git_out({"log", "-1", "--format=%B"}), "chore: bump version and update README for v0.1.1");
    EXPECT_EQ(p.sb.git_out({"show", "HEAD:README.md"}), "# mypkg");
    EXPECT_EQ(p.status(), "");
    // The arguments arrive one per line, matching publish_command for option 5 at version 0.1.1.
    EXPECT_EQ(p.wheel_tool_args(), "-v\n0.1.1\n-cicd\n-lb\n");
}

TEST(FrontleafRun, PublishOptionSixBumpsSetupPyInOneCommit) {
    Project p;
    p.python_project();
    p.serve_python_files();
    p.sb.agy_replies({AgyReply{"# mypkg\n", "", "", 0}});
    const int before = p.commits();

    RunResult r = p.run(kPythonUpToConfirm + "y\n6\n");

    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Done: 成功更新 README.md"));
    EXPECT_TRUE(contains(r.err, "⚠️ 系統中尚未偵測到 wheel-tool 的別名 (alias) 設定！"));
    EXPECT_EQ(p.commits(), before + 1);
    EXPECT_EQ(p.sb.git_out({"log", "-1", "--format=%B"}), "chore: bump version to 0.1.1");
    EXPECT_EQ(p.sb.git_out({"show", "--format=", "--name-only", "HEAD"}), "setup.py");
    std::string expected = kSetupPy;
    // `version="0.1.0"` is 15 characters. Only that span changes, so target_version = "3.9" keeps
    // its quotes and blanks.
    expected.replace(expected.find("version=\"0.1.0\""), 15, "version=\"0.1.1\"");
    EXPECT_EQ(p.sb.read("setup.py"), expected);
    // git_out drops the final newline that setup.py has, so one is added back before comparing.
    EXPECT_EQ(p.sb.git_out({"show", "HEAD:setup.py"}) + "\n", expected);
    // One line added and one removed in setup.py alone: exactly the version line.
    EXPECT_EQ(p.sb.git_out({"diff", "--numstat", "HEAD~1", "HEAD"}), "1\t1\tsetup.py");
    // The README stays out of that commit.
    EXPECT_TRUE(contains(p.status(), "?? README.md"));
    EXPECT_FALSE(p.wheel_tool_ran());
}

// Every case picks option 1. In every case the README is saved before publishing begins, so it
// survives the failure. Only a wheel-tool failure follows a successful commit. The two abort cases
// must not be reported as a git failure.
TEST(FrontleafRun, PublishingFailures) {
    struct Case {
        std::string name;
        std::optional<int> wheel_tool_status;  // none: no alias
        bool reject_commits;
        std::string answers;  // after the menu choice
        std::string error;
        int new_commits;
    } cases[] = {
        {"no alias", std::nullopt, false, "", "Error: 未設定 wheel-tool 別名", 0},
        {"commit declined", 0, false, "n\n", "Error: Git 工作區非 Clean 狀態", 0},
        {"commit rejected", 0, true, "y\nrelease\n", "Error: Git 處理失敗: Command 'git commit -m release' returned non-zero exit status 1.", 0},
        {"wheel-tool fails", 4, false, "y\n\n", "Error: 執行 wheel-tool 失敗: ", 1},
        // Inside the guarded git block: still the one way every question ends.
        {"end of input at the commit question", 0, false, "", "Aborted!\n", 0},
    };
    for (const auto& c : cases) {
        Project p;
        p.python_project();
        if (c.wheel_tool_status) p.define_wheel_tool(*c.wheel_tool_status);
        // The hook exits 1, so git refuses the commit. chmod on the next line makes the hook
        // executable, since git runs only executable hooks.
        if (c.reject_commits) p.sb.write(".git/hooks/pre-commit", "#!/bin/sh\nexit 1\n");
        if (c.reject_commits) ::chmod(p.sb.path(".git/hooks/pre-commit").c_str(), 0755);
        p.serve_python_files();
        p.sb.agy_replies({AgyReply{"# mypkg\n", "", "", 0}});
        const int before = p.commits();

        RunResult r = p.run(kPythonUpToConfirm + "y\n1\n" + c.answers);

        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_TRUE(contains(r.err, c.error)) << c.name << "\n" << r.err;
        EXPECT_EQ(p.commits(), before + c.new_commits) << c.name;
        EXPECT_EQ(p.sb.read("README.md"), "# mypkg") << c.name;
        EXPECT_EQ(p.wheel_tool_ran(), c.name == "wheel-tool fails") << c.name;
        EXPECT_FALSE(contains(r.err, "Git 處理失敗: Aborted")) << c.name;
    }
}

// ---- refusals and stops ----------------------------------------------------

TEST(FrontleafRun, RefusesUncleanTreesAndFoldersOutsideGit) {
    // A captureless lambda converts to the plain function pointer in the table. In the
    // ignored-file case, the file matches .gitignore, so the clean check passes. The empty input
    // then ends the run at the type menu with status 1.
    struct Case {
        std::string name;
        void (*prepare)(Project&);
        std::string error;  // "" : the check passes and the type menu asks
    } cases[] = {
        {"untracked file", [](Project& p) { p.python_project(); p.sb.write("new.txt", "x\n"); },
         "Error: Git 工作區非 Clean 狀態"},
        {"modified file", [](Project& p) { p.python_project(); p.sb.write("setup.py", "changed\n"); },
         "Error: Git 工作區非 Clean 狀態"},
        {"not a repository", [](Project& p) { p.sb.write("setup.py", kSetupPy); },
         "Error: 非有效的 Git 儲存庫或未安裝 Git"},
        {"ignored file only", [](Project& p) { p.python_project({{".gitignore", "*.log\n"}}); p.sb.write("x.log", "l\n"); },
         ""},
    };
    for (const auto& c : cases) {
        Project p;
        c.prepare(p);
        // Empty input: a run that passes the checks stops at its first question.
        RunResult r = p.run("");
        EXPECT_EQ(r.status, 1) << c.name;
        if (c.error.empty()) {
            EXPECT_TRUE(contains(r.out + r.err, "💬 請選擇要處理的 README 型態")) << c.name;
            EXPECT_TRUE(contains(r.err, "Aborted!")) << c.name;
        } else {
            EXPECT_TRUE(contains(r.err, c.error)) << c.name << "\n" << r.err;
            EXPECT_FALSE(contains(r.out + r.err, "💬 請選擇要處理的 README 型態")) << c.name;
        }
    }
}

// Each failure is run for both a new README and a refactor. The case with no reply leaves the
// wrapper off PATH, so agy cannot be found. The first case's error shows the third field trimmed
// of its blanks. With no usable hand-back, the second field is quoted instead.
TEST(FrontleafRun, AgentFailuresLeaveReadmeAsItWas) {
    struct Case {
        std::string name;
        std::optional<AgyReply> reply;  // none: agy missing
        std::string error;
    } cases[] = {
        {"agy fails", AgyReply{std::nullopt, "partial", "  quota exceeded \n", 3}, "Error: ❌ AI 執行失敗: quota exceeded\n"},
        {"no hand-back file", AgyReply{std::nullopt, "done", "", 0}, "Error: ❌ AI 執行失敗: done\n"},
        {"blank hand-back file", AgyReply{"  \n\n", "done", "", 0}, "Error: ❌ AI 執行失敗: done\n"},
        {"agy missing", std::nullopt, "Error: ❌ AI 執行失敗: 系統中找不到 `agy` 指令\n"},
    };
    for (const auto& c : cases) {
        for (bool refactor : {false, true}) {
            const std::string label = c.name + (refactor ? " (refactor)" : " (new)");
            Project p;
            // Support files committed, so the tree is judged on the run's own traces.
            std::map<std::string, std::string> files = {
                {kMcuGoal, "g\n"}, {kMcuSkill, "s\n"}, {kMcuTemplate, "t\n"}, {"blinky/main.c", "x\n"}};
            // Committing the support files means nothing is downloaded, so a non-empty status
            // afterwards can only come from the run's own files.
            if (refactor) files["README.md"] = kMcuReadme;
            p.sb.init_git(files);
            if (c.reply) p.sb.agy_replies({*c.reply});
            // C MCU; a new README asks for the name and takes the default author.
            RunResult r = p.run(refactor ? "2\n\n\ny\n" : "2\n\n\nBlinky\n\ny\n", c.reply.has_value());

            // After a failure, the exchange files are gone, an old README is unchanged, a new
            // README is never created, and the tree is as clean as before.
            EXPECT_EQ(r.status, 1) << label;
            EXPECT_TRUE(contains(r.err, c.error)) << label << "\n" << r.err;
            EXPECT_FALSE(p.exchange_files_left()) << label;
            if (refactor) {
                EXPECT_EQ(p.sb.read("README.md"), kMcuReadme) << label;
            } else {
                EXPECT_FALSE(p.sb.exists("README.md")) << label;
            }
            EXPECT_EQ(p.status(), "") << label;
        }
    }
}

// README.md that cannot take the new text after the job: the answer stays
// where the failure says, byte for byte.
TEST(FrontleafRun, AFailedReadmeSaveKeepsTheAnswerAndNamesWhere) {
    // BREAK_PATH makes the wrapper turn README.md into a folder after the agent ends, so saving
    // the new text must fail.
    Project p;
    p.mcu_project();
    p.serve_mcu_files();
    p.sb.setenv("BREAK_PATH", p.sb.path("README.md"));
    p.sb.agy_replies({AgyReply{"# Blinky Firmware\n\nBlinks faster.\n", "", "", 0}});

    const RunResult r = p.run("2\n2\n\ny\n");

    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "Error: ❌ 儲存 更新後的 README.md 失敗: './README.md' 是資料夾"
                                "（AI 產出的內容保留於 _agy/generated-readme.md）\n"))
        << r.err;
    // The hand-back is kept byte for byte, trailing newline included, while the other three
    // exchange files are removed.
    EXPECT_EQ(p.sb.read("_agy/generated-readme.md"), "# Blinky Firmware\n\nBlinks faster.\n");
    for (const char* f : {"_agy/current-readme.md", "_agy/current-diff.txt", "_agy/current-log.txt"}) {
        EXPECT_FALSE(p.sb.exists(f)) << f;
    }
}

// Support files are committed so no download dirties the tree. Answering n at the confirmation
// ends the run before the agent.
TEST(FrontleafRun, CancelAtConfirmationLeavesTheTreeClean) {
    for (bool refactor : {false, true}) {
        Project p;
        std::map<std::string, std::string> files = {{kGoal, "g\n"}, {kSkill, "s\n"}, {kTemplate, "t\n"}};
        if (refactor) files["README.md"] = "# mypkg\n";
        p.python_project(files);

        RunResult r = p.run(kPythonUpToConfirm + "n\n");

        EXPECT_EQ(r.status, 1) << refactor;
        EXPECT_TRUE(contains(r.err, "Error: 使用者取消生成")) << refactor << r.err;
        EXPECT_TRUE(p.sb.agy_calls().empty()) << refactor;
        EXPECT_FALSE(p.exchange_files_left()) << refactor;
        // The next run's clean-tree check would pass.
        EXPECT_EQ(p.status(), "") << refactor;
    }
}

// Goal and skill are both needed, and a missing one stops the run before the version step. A
// missing template only drops the template line, leaving the two blank lines after the author.
TEST(FrontleafRun, MissingSupportFiles) {
    struct Case {
        std::string name;
        std::vector<const char*> served;
        bool stops;
    } cases[] = {
        {"goal missing", {kSkill, kTemplate}, true},
        {"skill missing", {kGoal, kTemplate}, true},
        {"template missing", {kGoal, kSkill}, false},
    };
    for (const auto& c : cases) {
        Project p;
        p.python_project();
        for (const char* f : c.served) p.sb.serve(f, "x\n");
        p.sb.agy_replies({AgyReply{"# mypkg\n", "", "", 0}});
        RunResult r = p.run(kPythonUpToConfirm + "y\n7\n");
        // Both downloads are tried before the test.
        EXPECT_EQ(p.sb.exists(kGoal), c.name != "goal missing") << c.name;
        EXPECT_EQ(p.sb.exists(kSkill), c.name != "skill missing") << c.name;
        if (c.stops) {
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_TRUE(contains(r.err, "❌ 錯誤：找不到必要的 Goal 或 Skill 設定檔，停止生成。")) << c.name;
            EXPECT_TRUE(contains(r.err, "Error: ❌ 缺少必要的 Goal 或 Skill 設定檔")) << c.name;
            EXPECT_FALSE(contains(r.out, "計算出下一版預設選項")) << c.name;
        } else {
            ASSERT_EQ(r.status, 0) << c.name << r.err;
            EXPECT_TRUE(contains(r.err, "⚠️ 無法取得範本檔案 dezez_readme_template.md，將繼續執行但不套用範本。"));
            const std::string prompt = p.sb.agy_calls().at(0).prompt();
            EXPECT_FALSE(contains(prompt, "參考輸出範本"));
            EXPECT_TRUE(contains(prompt, "- 作者：Ann Lee\n\n\n【Git Commit 歷史紀錄 (Git Commit Log)】:\n"));
        }
    }
}

// The config points the template under _agy. The folders in the first case are all passed over as
// candidates, which ends the run with an error. "blinky_fw" is matched ahead of "blinky_v2". A
// two-letter folder or a name without letters or numbers leads to the picker. An empty answer
// there ends the run, while "2 1" ends with defg logged.
TEST(FrontleafRun, SourceFolderChoice) {
    struct Case {
        std::string name;
        std::vector<std::string> folders;
        std::string project_name;
        std::string picker_answer;  // "-": no picker expected
        std::string expected;       // log line, or the error
    } cases[] = {
        {"no candidate", {"build", "dist", "docs-gen", "_private", ".hidden", "pkg.egg-info"}, "Blinky", "-",
         "Error: 找不到符合條件的專案資料夾。"},
        {"match by name", {"app", "blinky_fw", "blinky_v2"}, "Blinky", "-", "✅ 根據專案名稱自動匹配到 Source 目錄: "},
        {"two letters never match", {"io", "lib"}, "io-driver", "\n", "Error: 未選取目標資料夾。"},
        {"name without letters asks", {"abc", "defg"}, "---", "2 1\n", "✅ 已選擇 Source 目錄: "},
    };
    for (const auto& c : cases) {
        Project p;
        // The template lives under _agy, so no template/ folder joins the candidates.
        std::map<std::string, std::string> files = {
            {"config.yaml", "config:\n  template_path: \"_agy/template/readme.md\"\n"},
            {kGoal, "g\n"}, {kSkill, "s\n"}, {"_agy/template/readme.md", "t\n"}};
        // Each folder gets a file, since git records no empty folders.
        for (const auto& f : c.folders) files[f + "/f.c"] = "x\n";
        p.sb.init_git(files);
        // Python wheel type without setup.py: the name is typed, the author defaulted.
        std::string input = "1\n\n\n" + c.project_name + "\n\n";
        // The picker answer goes in only where a picker is expected. The final "n" declines at the
        // confirmation, so every case ends with status 1.
        if (c.picker_answer != "-") input += c.picker_answer;
        RunResult r = p.run(input + "n\n", true, {"frontleaf", "-c", "config.yaml"});

        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_TRUE(contains(r.err, c.expected)) << c.name << "\n" << r.err;
        // The picker hint must appear exactly in the cases that give a picker answer.
        EXPECT_EQ(contains(r.err, "✅ 💡 提示：請選取一個專案資料夾作為目標"), c.picker_answer != "-") << c.name;
        if (c.name == "match by name") {
            EXPECT_TRUE(contains(r.err, "blinky_fw\n")) << r.err;
        }
        if (c.name == "name without letters asks") {
            EXPECT_TRUE(contains(r.err, "defg\n")) << r.err;
        }
    }
}

// ---- cancelling ------------------------------------------------------------

TEST(FrontleafCancel, CleanUpRunsAndTheNextRunStarts) {
    // Signals arrive while the editor is open, at the confirmation, or while the agent runs.
    // whole_group sends the signal to the process group, as Ctrl-C does, and ends with status 1
    // and "Aborted!". A signal sent to velkor alone ends with 128 plus the signal number: 143 for
    // SIGTERM (15) and 129 for SIGHUP (1).
    enum class Moment { Editor, Confirmation, Agent };
    struct Case {
        std::string name;
        Moment moment;
        int signal;
        bool whole_group;
        int status;
    } cases[] = {
        {"ctrl_c_in_the_editor", Moment::Editor, SIGINT, true, 1},
        {"sigterm_to_velkor_in_the_editor", Moment::Editor, SIGTERM, false, 143},
        {"sighup_to_velkor_in_the_editor", Moment::Editor, SIGHUP, false, 129},
        {"ctrl_c_at_the_confirmation", Moment::Confirmation, SIGINT, true, 1},
        {"sigterm_at_the_confirmation", Moment::Confirmation, SIGTERM, false, 143},
        {"ctrl_c_during_the_agent", Moment::Agent, SIGINT, true, 1},
        {"sigterm_to_velkor_during_the_agent", Moment::Agent, SIGTERM, false, 143},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        // A new README, so the run creates README.md empty before the agent.
        p.python_project({{kGoal, "g\n"}, {kSkill, "s\n"}, {kTemplate, "t\n"}});
        // A private TMPDIR lets the last checks see that the editor's temporary file was removed.
        const std::string tmp = p.sb.root() + "/tmp";
        fs::create_directories(tmp);
        p.sb.setenv("TMPDIR", tmp);
        // The editor and the agent each wait 60 seconds, so the signal arrives while they are
        // still running.
        if (c.moment == Moment::Editor) p.sb.editor_sleep(60);
        p.sb.agy_replies({AgyReply{"# mypkg\n", "", "", 0, c.moment == Moment::Agent ? 60 : 0}});

        LiveRun run(p.sb, p.argv());
        run.type(kPythonUpToConfirm);
        bool ready = false;
        switch (c.moment) {
            case Moment::Editor:
                // The editor has opened once its file exists.
                ready = run.wait_until([&] { return p.sb.editor_file().has_value(); });
                break;
            case Moment::Confirmation:
                ready = run.wait_for_output("💬 是否要立刻生成？");
                // The exchange files exist now; they must go.
                EXPECT_TRUE(p.sb.exists("_agy/current-log.txt"));
                break;
            case Moment::Agent:
                run.type("y\n");
                // Once the agent's process id is recorded, the new README.md already exists,
                // empty, and must be removed by the clean-up.
                ready = run.wait_until([&] { return p.sb.agy_pid().has_value(); });
                EXPECT_TRUE(p.sb.exists("README.md"));
                break;
        }
        ASSERT_TRUE(ready) << run.err();
        const RunResult r = run.end_with(c.signal, c.whole_group);

        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(contains(r.err, "Aborted!\n"), c.status == 1) << r.err;
        EXPECT_FALSE(contains(r.out, "Done:"));
        EXPECT_EQ(p.sb.agy_calls().size(), c.moment == Moment::Agent ? 1u : 0u);
        // The agent must not outlive the run.
        if (auto pid = p.sb.agy_pid()) { EXPECT_FALSE(velkor::testing::process_alive(*pid)); }
        // The editor ended with the run, not after it.
        if (auto pid = p.sb.editor_pid()) {
            EXPECT_FALSE(velkor::testing::process_alive(*pid));
            // An editor that survived is killed so it does not outlast the test.
            if (velkor::testing::process_alive(*pid)) ::kill(*pid, SIGKILL);
        }
        EXPECT_FALSE(p.exchange_files_left());
        EXPECT_FALSE(p.sb.exists("README.md"));
        EXPECT_TRUE(fs::is_empty(tmp));  // the editor's file too
        EXPECT_EQ(p.status(), "");

        // The next run passes the clean-tree check and asks its first question.
        const RunResult next = p.run("");
        // The next run reaching the type question shows that the cancelled run left nothing for
        // the clean-tree check to refuse.
        EXPECT_TRUE(contains(next.out, "💬 請選擇要處理的 README 型態")) << next.err;
    }
}

// ---- input that must stay what it is ----------------------------------------

TEST(FrontleafRun, TagNamedLikeAnOptionIsOnlyARevision) {
    // This test guards against git reading the tag's name as an option.
    Project p;
    p.serve_mcu_files();
    p.sb.init_git({{"README.md", kMcuReadme}, {"blinky/main.c", "int main(void) { return 0; }\n"}});
    const std::string victim = p.sb.root() + "/victim.txt";
    write_file(victim, "keep\n");
    // update-ref creates the tag directly, because "git tag" would read the name as an option. If
    // the name reached git as an option, git could write its output into victim.txt.
    p.sb.git({"update-ref", "refs/tags/--output=" + victim, "HEAD"});
    p.sb.write("blinky/main.c", "int main(void) { blink(100); return 0; }\n");
    p.sb.git({"commit", "-q", "-am", "feat: blink faster"});
    p.sb.agy_replies({AgyReply{"# Blinky Firmware\n", "", "", 0}});

    RunResult r = p.run("2\n2\n\ny\n");

    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The victim file is untouched, and the diff and log still start from that tag.
    EXPECT_EQ(read_file(victim), "keep\n");
    EXPECT_TRUE(contains(p.snapshot("current-diff.txt"), "blink(100)"));
    EXPECT_TRUE(contains(p.snapshot("current-log.txt"), "feat: blink faster"));
    EXPECT_FALSE(contains(p.snapshot("current-log.txt"), "Message: initial"));
}

TEST(FrontleafRun, ReadmeThatIsAFolderStopsBeforeAnyQuestion) {
    // The README path is a folder, so the run must refuse before the first question and never call
    // the agent.
    Project p;
    p.python_project({{"README.md/part.md", "x\n"}});
    p.serve_python_files();

    RunResult r = p.run(kPythonUpToConfirm + "y\n");

    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Error: README.md 是資料夾\n")) << r.err;
    EXPECT_FALSE(contains(r.out, "💬 請選擇要處理的 README 型態"));
    EXPECT_TRUE(p.sb.agy_calls().empty());
}
