// `velkor runecast` through the built binary: served goal, skill and template
// files, the fake editor for the requirements and the fake agy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "tests/support/sandbox.hpp"

namespace velkor::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Paths relative to the project folder. The first three are fetched through serve before the run.
// kHandBack is where the agent is told to write its answer; the tool reads it and removes it after
// a successful save.
const char* kGoal = "_agy/goal/runecast-automation.yaml";
const char* kSkill = "_agy/skill/runecast-expert.yaml";
const char* kTemplate = "template/runecast_template.sh";
const char* kHandBack = "_agy/generated-bash.sh";
// kMarker is the exact text the editor is opened with. kRequest is what the fake editor saves, and
// it must appear verbatim in the prompt.
const std::string kMarker = "# 請在此輸入您需要的 Bash 腳本功能或修改需求 (存檔並關閉編輯器以繼續)\n";
const std::string kRequest = "每天備份 home 資料夾";
// The agent's answer. The tool saves it without surrounding blank lines and takes the file name
// from its Script Name tag.
const std::string kScript = "#!/bin/bash\n# Script Name: sync_backup.sh\necho backup";

class RunecastSandbox : public Sandbox {
public:
    // Every test starts with the three remote files served and the editor set to return the
    // request, so a run reaches the agent unless a case takes one of these away.
    RunecastSandbox() {
        serve(kGoal, "goal: runecast\n");
        serve(kSkill, "skill: runecast\n");
        serve(kTemplate, "#!/bin/bash\n# template\n");
        editor_text(kRequest + "\n");
    }
};

// Sets the process umask (inherited by the runs) for one scope.
class UmaskScope {
public:
    // umask returns the previous mask, and the destructor puts it back so later tests see the
    // usual mask.
    explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskScope() { ::umask(old_); }

private:
    mode_t old_;
};

// Rebuilds the whole generate-mode prompt from the project folder. Any change in its wording or
// paths must be matched here. goal defaults to kGoal.
std::string generate_prompt(const std::string& cwd, const std::string& goal = kGoal) {
    return "根據 @[" + cwd + "/" + goal + "] 裡的 `runecast-automation` 指示與 @[" + cwd + "/" + kSkill + "] 技能，\n" +
           "請根據指示，根據模板與需求生成新的 Bash 腳本：\n"
           "\n"
           "【特定任務設定】:\n"
           "- script_name: [請根據 requirements 需求，為此腳本決定一個合適的英文腳本名稱，例如: sync_backup.sh]\n"
           "- requirements: " +
           kRequest + "\n" + "- template_code: @[" + cwd + "/" + kTemplate + "]\n" + "\n" + "【輸出要求】：\n" +
           "請務必使用 `write_to_file` 工具，將生成的腳本內容\n" + "直接寫入到絕對路徑：`" + cwd + "/" + kHandBack +
           "` 檔案中。\n";
}

// The refactor prompt names the chosen script twice: as its base name plus .sh in script_name, and
// by its project-relative path in target_code.
std::string refactor_prompt(const std::string& cwd, const std::string& name, const std::string& rel) {
    return "根據 @[" + cwd + "/" + kGoal + "] 裡的 `runecast-automation` 指示與 @[" + cwd + "/" + kSkill + "] 技能，\n" +
           "請根據指示，對現有的腳本進行重構：\n"
           "\n"
           "【特定任務設定】:\n"
           "- script_name: " +
           name + ".sh\n" + "- requirements: " + kRequest + "\n" + "- template_code: @[" + cwd + "/" + kTemplate +
           "]\n" + "- target_code: @[" + cwd + "/" + rel + "]\n" + "\n" + "【輸出要求】：\n" +
           "請務必使用 `write_to_file` 工具，將生成的腳本內容\n" + "直接寫入到絕對路徑：`" + cwd + "/" + kHandBack +
           "` 檔案中。\n";
}

// ---- generate -------------------------------------------------------------

class RunecastGenerate : public ::testing::TestWithParam<mode_t> {};

// Under masks 022, 077 and 0 the saved script must be exactly 0755, so its mode cannot depend on
// the umask. The mask is changed only around the run, so sandbox setup and the checks use the
// usual one.
TEST_P(RunecastGenerate, SavesTheAgentsScriptExecutableWhateverTheUmask) {
    RunecastSandbox sb;
    sb.agy_replies({{"\n" + kScript + "\n\n", "", "", 0}});

    RunResult r;
    {
        UmaskScope mask(GetParam());
        // The fetched template is a script of the project too; Enter keeps generate mode.
        r = sb.run({"runecast"}, "\n");
    }

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, EndsWith("✅ Done: 成功產出: sync_backup.sh\n"));
    EXPECT_EQ(sb.read("gen-bash/sync_backup.sh"), kScript);
    EXPECT_EQ(sb.mode("gen-bash/sync_backup.sh"), 0755u);
    EXPECT_FALSE(sb.exists(kHandBack));

    const auto calls = sb.agy_calls();
    ASSERT_EQ(calls.size(), 1u);
    // The whole agent command is compared: the goal, skill and output folders and the project root
    // in that order, then the kMedium model and the prompt. The editor is opened once, with only
    // the marker line.
    EXPECT_EQ(calls[0].argv, agy_argv({"_agy/goal", "_agy/skill", "gen-bash", "."}, kMedium, generate_prompt(sb.project())));
    EXPECT_EQ(sb.editor_inputs(), std::vector<std::string>{kMarker});
    EXPECT_EQ(sb.read(kGoal), "goal: runecast\n");
    EXPECT_EQ(sb.read(kTemplate), "#!/bin/bash\n# template\n");

    // The fetched template is itself a .sh file in the project, so the picker lists it as entry 1,
    // followed directly by the 💬 prompt.
    EXPECT_THAT(r.out, HasSubstr("\n--- 📝 偵測到現有腳本，您可以選擇一個進行重構 (直接按 Enter 跳過並生成新腳本) ---\n"
                                 "  1. runecast_template.sh\n💬"));
    EXPECT_THAT(r.out, HasSubstr("\n--- 🐚 AI Bash Script 助手 ---\n"));
    // Progress lines go to standard error, while the Done line is the last thing on standard
    // output.
    for (const char* line : {"✅ 🚀 開始 Runecast 生成程序。輸出目錄：./gen-bash",
                             "✅ 🤖 正在請求 AI 根據模板生成腳本 ⏳...", "✅ 📝 偵測到腳本名稱標籤：sync_backup.sh",
                             "✅ 已自動為腳本加上執行權限 (chmod +x)：sync_backup.sh",
                             "🎉 成功完成生成！檔案已更新：gen-bash/sync_backup.sh"}) {
        EXPECT_THAT(r.err, HasSubstr(line));
    }
}

// The instance name prints the mask in decimal after a literal 0, so 022 shows as umask_018, 077
// as umask_063 and 0 as umask_00.
INSTANTIATE_TEST_SUITE_P(Runecast, RunecastGenerate, ::testing::Values(022, 077, 0),
                         [](const auto& info) { return "umask_0" + std::to_string(info.param); });

TEST(RunecastGenerate, NewNameBesideAnExistingScriptWhichStaysAsItWas) {
    RunecastSandbox sb;
    sb.write("gen-bash/sync_backup.sh", "echo old\n");
    sb.agy_replies({{kScript, "", "", 0}});

    // The existing script is offered for a rewrite; Enter keeps generate mode.
    const RunResult r = sb.run({"runecast"}, "\n");

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("  1. sync_backup.sh\n  2. runecast_template.sh\n"));
    EXPECT_THAT(r.out, EndsWith("✅ Done: 成功產出: sync_backup_1.sh\n"));
    EXPECT_EQ(sb.read("gen-bash/sync_backup.sh"), "echo old\n");
    EXPECT_EQ(sb.read("gen-bash/sync_backup_1.sh"), kScript);
    EXPECT_EQ(sb.mode("gen-bash/sync_backup_1.sh"), 0755u);
    EXPECT_EQ(sb.agy_calls().at(0).prompt(), generate_prompt(sb.project()));
}

// Without a Script Name tag the file is saved as generated_script.sh, again without the answer's
// trailing newline.
TEST(RunecastGenerate, WithoutATagTheFallbackName) {
    RunecastSandbox sb;
    sb.agy_replies({{"#!/bin/bash\necho hi\n", "", "", 0}});
    const RunResult r = sb.run({"runecast"}, "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.read("gen-bash/generated_script.sh"), "#!/bin/bash\necho hi");
    EXPECT_THAT(r.out, EndsWith("✅ Done: 成功產出: generated_script.sh\n"));
}

// ---- refactor -------------------------------------------------------------

struct RefactorCase {
    const char* name;
    std::string source;  // the script chosen
    std::string menu;    // the picker's entries
    std::string input;   // two numbers: only the first one typed counts
    std::string saved;   // where the refactored copy lands
};
void PrintTo(const RefactorCase& c, std::ostream* os) { *os << c.name; }

class RunecastRefactor : public ::testing::TestWithParam<RefactorCase> {};

// A stale answer in _agy and a script under .git must not be offered. The chosen script keeps its
// content, and the refactored copy lands in the output folder under the source's name, with _1
// when that name is taken there. The diff compares the source with the agent's answer.
TEST_P(RunecastRefactor, ShowsTheDiffAndSavesACopyLeavingTheSourceUnchanged) {
    const auto& c = GetParam();
    RunecastSandbox sb;
    const std::string source_text = "#!/bin/bash\necho old\n";
    sb.write(c.source, source_text);
    // Not offered: the tool's exchange folder and git's own folder.
    sb.write(kHandBack, "stale answer\n");
    sb.write(".git/hooks/local.sh", "echo hook\n");
    sb.agy_replies({{"#!/bin/bash\necho new\n", "", "", 0}});

    const RunResult r = sb.run({"runecast"}, c.input);

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.menu + "💬"));
    EXPECT_THAT(r.out, Not(HasSubstr("generated-bash")));
    EXPECT_THAT(r.out, Not(HasSubstr("local")));
    EXPECT_THAT(r.out, HasSubstr("\n--- 🔍 變更差異比對 (Diff: backup.sh (Original) -> backup.sh (Refactored)) ---\n"
                                 "--- backup.sh (Original)\n"
                                 "+++ backup.sh (Refactored)\n"
                                 "@@ -1,2 +1,2 @@\n"
                                 " #!/bin/bash\n"
                                 "-echo old\n"
                                 "+echo new\n"));
    EXPECT_THAT(r.out, EndsWith("✅ Done: 成功產出: " + fs::path(c.saved).filename().string() + "\n"));
    EXPECT_EQ(sb.read(c.source), source_text);
    EXPECT_EQ(sb.read(c.saved), "#!/bin/bash\necho new");
    EXPECT_EQ(sb.mode(c.saved), 0755u);
    EXPECT_FALSE(sb.exists(kHandBack));

    const auto calls = sb.agy_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].prompt(), refactor_prompt(sb.project(), "backup", c.source));
    EXPECT_THAT(r.err, HasSubstr("✅ 🔄 已選取檔案，進入重構模式：backup.sh"));
    EXPECT_THAT(r.err, HasSubstr("✅ 🤖 正在請求 AI 重構腳本 ⏳..."));
    EXPECT_THAT(r.err, HasSubstr("🎉 成功完成重構！檔案已更新：" + c.saved));
}

// Inputs 2,1 and 1 2 each pick only their first number. tools/backup.sh is entry 2 after the
// template, and its copy is gen-bash/backup.sh. A script already inside gen-bash is entry 1, and
// its copy becomes backup_1.sh because backup.sh is taken.
INSTANTIATE_TEST_SUITE_P(
    Runecast, RunecastRefactor,
    ::testing::Values(RefactorCase{"script_in_a_subfolder", "tools/backup.sh",
                                   "  1. runecast_template.sh\n  2. backup.sh\n", "2,1\n", "gen-bash/backup.sh"},
                      RefactorCase{"script_in_the_output_folder", "gen-bash/backup.sh",
                                   "  1. backup.sh\n  2. runecast_template.sh\n", "1 2\n", "gen-bash/backup_1.sh"}),
    [](const auto& info) { return std::string(info.param.name); });

// The answer matches the source except for its trailing newline, so the run prints the no-change
// notice. Entry 2 picks tool.sh after the template, and the copy is still written to gen-bash.
TEST(RunecastRefactor, UnchangedScriptGivesTheNoticeAndStillANewCopy) {
    RunecastSandbox sb;
    sb.write("tool.sh", "echo same");
    sb.agy_replies({{"echo same\n", "", "", 0}});
    const RunResult r = sb.run({"runecast"}, "2\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\n✅ 內容與原版本無異。\n"));
    EXPECT_EQ(sb.read("gen-bash/tool.sh"), "echo same");
}

// ---- failures -------------------------------------------------------------

struct EndCase {
    const char* name;
    // Runs on the sandbox before the replies are set; null means no extra setup.
    std::function<void(RunecastSandbox&)> setup;
    std::vector<AgyReply> replies;
    std::string input;
    int status;
    std::string err;  // the last line of standard error
    // Runs last, for assertions particular to one case; null skips it.
    std::function<void(const RunecastSandbox&, const RunResult&)> check;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class RunecastEnds : public ::testing::TestWithParam<EndCase> {};

// Every case must exit with its status, end standard error with its text, print no Done or 🎉 line,
// and leave gen-bash existing but empty.
TEST_P(RunecastEnds, EndsWithItsMessageAndWritesNoScript) {
    const auto& c = GetParam();
    RunecastSandbox sb;
    if (c.setup) c.setup(sb);
    sb.agy_replies(c.replies);

    const RunResult r = sb.run({"runecast"}, c.input);

    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_THAT(r.err, EndsWith(c.err));
    EXPECT_THAT(r.out, Not(HasSubstr("Done")));
    EXPECT_THAT(r.err, Not(HasSubstr("🎉")));
    // The output folder is made first of all, and stays empty.
    EXPECT_EQ(sb.listing("gen-bash"), std::vector<std::string>{});
    if (c.check) c.check(sb, r);
}

// Shared check for cases that stop before the agent is called.
void no_agent(const RunecastSandbox& sb, const RunResult&) { EXPECT_TRUE(sb.agy_calls().empty()); }

// 300 characters give a file name longer than the common 255-byte limit, so the save fails with
// File name too long.
const std::string kLongName(300, 'x');

// The cases trace the order of steps. Remote files are fetched before the picker and editor, so a
// missing goal means no editor call. The picker comes before the editor. The handback file is
// removed before the agent runs, so a stale answer is never read as a new one. An empty template
// counts as missing, and an answer of blanks counts as no answer.
INSTANTIATE_TEST_SUITE_P(
    Runecast, RunecastEnds,
    ::testing::Values(
        EndCase{"goal_not_fetchable",
                [](RunecastSandbox& sb) { sb.unserve(kGoal); }, {}, "", 1,
                "❌ 錯誤：找不到必要的 Goal 或 Skill 設定檔，停止生成。\n❌ Error: ❌ 缺少必要的 Goal 或 Skill 設定檔\n",
                [](const RunecastSandbox& sb, const RunResult& r) {
                    no_agent(sb, r);
                    EXPECT_TRUE(sb.editor_inputs().empty());
                    // The goal's folder is still made even though its fetch fails.
                    EXPECT_TRUE(sb.exists("_agy/goal"));
                }},
        EndCase{"skill_not_fetchable",
                [](RunecastSandbox& sb) { sb.unserve(kSkill); }, {}, "", 1,
                "❌ Error: ❌ 缺少必要的 Goal 或 Skill 設定檔\n", no_agent},
        EndCase{"template_not_fetchable",
                [](RunecastSandbox& sb) { sb.unserve(kTemplate); }, {}, "", 1,
                "❌ 無法取得必要的模板檔案。\n❌ Error: 無法取得必要的模板檔案。\n", no_agent},
        EndCase{"template_empty", [](RunecastSandbox& sb) { sb.serve(kTemplate, ""); }, {}, "", 1,
                "❌ Error: 無法取得必要的模板檔案。\n", no_agent},
        EndCase{"no_requirements", [](RunecastSandbox& sb) { sb.editor_text("# only a comment\n\n"); }, {}, "\n", 1,
                "⚠️ 未獲取到有效需求，程序結束。\n❌ Error: 未獲取到有效需求，程序結束。\n", no_agent},
        EndCase{"end_of_input_at_the_picker", nullptr, {}, "", 1,
                "Aborted!\n",
                [](const RunecastSandbox& sb, const RunResult& r) {
                    no_agent(sb, r);
                    EXPECT_TRUE(sb.editor_inputs().empty());
                }},
        EndCase{"agent_fails", nullptr, {{"#!/bin/bash\npartial\n", "", "quota exceeded\n", 1}}, "\n", 1,
                "❌ AI 生成腳本失敗: quota exceeded\n❌ Error: AI 執行失敗: quota exceeded\n",
                [](const RunecastSandbox& sb, const RunResult&) {
                    // Left for a look; the next run removes it first.
                    EXPECT_EQ(sb.read(kHandBack), "#!/bin/bash\npartial\n");
                }},
        EndCase{"no_agy_on_path", [](RunecastSandbox& sb) { sb.hide_agy(); }, {}, "\n", 1,
                "❌ Error: AI 執行失敗: 系統中找不到 `agy` 指令\n", nullptr},
        EndCase{"agent_writes_nothing_and_a_stale_answer_is_not_read",
                [](RunecastSandbox& sb) { sb.write(kHandBack, "# Script Name: stale.sh\necho stale\n"); },
                {{std::nullopt, "", "", 0}}, "\n", 1,
                "❌ 無法讀取 AI 產出的腳本內容。\n❌ Error: 無法讀取 AI 產出的腳本內容。\n",
                [](const RunecastSandbox& sb, const RunResult&) {
                    // The agent ran but wrote nothing, and the stale file is already gone, so
                    // reading the answer fails.
                    EXPECT_EQ(sb.agy_calls().size(), 1u);
                    EXPECT_FALSE(sb.exists(kHandBack));
                }},
        EndCase{"agent_writes_blanks", nullptr, {{" \n\t\n", "", "", 0}}, "\n", 1,
                "❌ Error: 無法讀取 AI 產出的腳本內容。\n",
                [](const RunecastSandbox& sb, const RunResult&) { EXPECT_FALSE(sb.exists(kHandBack)); }},
        // The answer is not lost: it stays where the failure says.
        EndCase{"save_fails_and_the_answer_stays", nullptr,
                {{"# Script Name: " + kLongName + ".sh\necho x\n", "", "", 0}}, "\n", 1,
                "File name too long（AI 產出的內容保留於 _agy/generated-bash.sh）\n",
                [](const RunecastSandbox& sb, const RunResult& r) {
                    // The save error carries the system's message, and no chmod line appears
                    // because the file was never written.
                    EXPECT_THAT(r.err, HasSubstr("❌ 儲存腳本失敗: ❌ 儲存 Bash 腳本 失敗: "));
                    EXPECT_THAT(r.err, HasSubstr("❌ Error: ❌ 儲存 Bash 腳本 失敗: "));
                    EXPECT_THAT(r.err, Not(HasSubstr("chmod")));
                    // The unsaved answer stays in kHandBack exactly as the agent wrote it, and the
                    // last error line points there.
                    EXPECT_EQ(sb.read(kHandBack), "# Script Name: " + kLongName + ".sh\necho x\n");
                }}),
    [](const auto& info) { return std::string(info.param.name); });

// Making the output folder is part of the save: a folder that has become a
// file by the time the save comes fails the save, and the answer is kept and
// named.
TEST(RunecastEnds, AnOutputFolderThatCannotBeMadeAtTheSaveKeepsTheAnswer) {
    RunecastSandbox sb;
    // break_after_agent_run turns gen-bash into a file once the agent has run. The folder made at
    // the start existed, but making it again at save time fails with Not a directory.
    sb.break_after_agent_run("gen-bash", 1, true);
    sb.agy_replies({{kScript + "\n", "", "", 0}});

    const RunResult r = sb.run({"runecast"}, "\n");

    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.err, EndsWith("\n❌ Error: ❌ 儲存 Bash 腳本 失敗: 無法建立資料夾 'gen-bash': Not a directory"
                                "（AI 產出的內容保留於 _agy/generated-bash.sh）\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("Done")));
    // The answer keeps its trailing newline, and gen-bash is now the empty file left by the
    // breakage.
    EXPECT_EQ(sb.read(kHandBack), kScript + "\n");
    EXPECT_EQ(sb.read("gen-bash"), "");
}

// ---- configuration and help ---------------------------------------------

const std::string kTemplateYaml =
    "config:\n"
    "  output_dir: \"./gen-bash\"\n"
    "  goal_path: \"_agy/goal/runecast-automation.yaml\"\n"
    "  skill_path: \"_agy/skill/runecast-expert.yaml\"\n"
    "  template_path: \"template/runecast_template.sh\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n";

// --generate-config writes the built-in template into the current folder and returns without using
// -c, -m or -o. The missing config is not an error, and no output folder is made.
TEST(RunecastConfig, GenerateConfigWritesTheBuiltInTextAndLooksAtNothingElse) {
    RunecastSandbox sb;
    const RunResult r = sb.run({"runecast", "--generate-config", "-c", "missing.yaml", "-m", "x", "-o", "elsewhere"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.read("config_runecast_template.yaml"), kTemplateYaml);
    EXPECT_EQ(r.out, "✅ Success! Template file created at: " + sb.path("config_runecast_template.yaml") + "\n");
    EXPECT_FALSE(sb.exists("elsewhere"));
}

// One configuration scenario: arguments, files and environment to prepare, then the expected
// status, save path, agent arguments without the final prompt, and standard-error lines that must
// appear in order.
struct ConfigCase {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> env;
    int status;
    std::string saved;                    // where the script lands; "" when no agent runs
    std::vector<std::string> agy_argv;    // expected agent arguments before --print
    std::vector<std::string> err_lines;   // in this order in standard error
    // The value the recorded agent call must show for DEZEZ_DEBUG; nullopt when it is not set.
    std::optional<std::string> dezez_debug = std::nullopt;
    std::string input = "\n";  // Enter at the script picker (the fetched template is offered)
};
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class RunecastConfigTable : public ::testing::TestWithParam<ConfigCase> {};

// Files are written into the project and variables set on the sandbox before the run. The other
// goal is served so that a config naming it can be fetched.
TEST_P(RunecastConfigTable, LoadsOverridesAndRuns) {
    const auto& c = GetParam();
    RunecastSandbox sb;
    sb.serve("_agy/goal/other-goal.yaml", "goal: other\n");
    for (const auto& [rel, text] : c.files) sb.write(rel, text);
    for (const auto& [k, v] : c.env) sb.setenv(k, v);
    sb.agy_replies({{kScript, "", "", 0}});

    const RunResult r = sb.run(c.args, c.input);

    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // at moves past each match, so the lines must occur in the given order and not merely
    // somewhere.
    size_t at = 0;
    for (const auto& line : c.err_lines) {
        const size_t found = r.err.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\n" << r.err;
        if (found != std::string::npos) at = found + line.size();
    }
    const auto calls = sb.agy_calls();
    // An empty save path means no agent run is expected, so only the absence of calls is checked.
    if (c.saved.empty()) {
        EXPECT_TRUE(calls.empty());
        return;
    }
    EXPECT_EQ(sb.read(c.saved), kScript);
    ASSERT_EQ(calls.size(), 1u);
    // The last argument is the prompt. It is dropped so the table need not repeat it.
    std::vector<std::string> head(calls[0].argv.begin(), calls[0].argv.end() - 1);
    EXPECT_EQ(head, c.agy_argv);
    EXPECT_EQ(calls[0].dezez_debug, c.dezez_debug);
    // The prompt is echoed to standard error only when DEZEZ_DEBUG is exactly 1. The value yes
    // reaches the agent but does not turn the echo on.
    EXPECT_EQ(r.err.find("Prompt:\n根據 @[") != std::string::npos, c.dezez_debug == "1");
}

// Builds the expected arguments with an empty prompt and drops that last element, to match head in
// the test.
std::vector<std::string> head_argv(const std::string& out, const std::string& model,
                                   const std::string& goal_dir = "_agy/goal") {
    std::vector<std::string> argv = agy_argv({goal_dir, "_agy/skill", out, "."}, model, "");
    argv.pop_back();
    return argv;
}

// An empty -m or -o keeps the default. An unknown model falls back to kMedium with a warning. A
// leading ./ in -o is kept in the message but not in the agent's folder argument. With bare -c,
// input 1 picks config-b.yml and the second newline answers the script picker. An empty config
// file ends with status 0 and no agent call.
INSTANTIATE_TEST_SUITE_P(
    Runecast, RunecastConfigTable,
    ::testing::Values(
        ConfigCase{"built_in", {"runecast"}, {}, {}, 0, "gen-bash/sync_backup.sh", head_argv("gen-bash", kMedium), {}},
        ConfigCase{"model_then_output_folder",
                   {"runecast", "-o", "./my-scripts", "-m", "gemini-3.1-pro-h"}, {}, {}, 0,
                   "my-scripts/sync_backup.sh", head_argv("my-scripts", "Gemini 3.1 Pro (High)"),
                   {"✅ 已手動指定 AI 模型：Gemini 3.1 Pro (High)", "✅ 已手動指定輸出目錄：./my-scripts",
                    "輸出目錄：./my-scripts"}},
        ConfigCase{"empty_values_override_nothing", {"runecast", "-m", "", "-o", ""}, {}, {}, 0,
                   "gen-bash/sync_backup.sh", head_argv("gen-bash", kMedium), {}},
        ConfigCase{"file_names_another_goal_and_folder",
                   {"runecast", "-c", "config.yaml"},
                   {{"config.yaml",
                     "config:\n  output_dir: out/scripts\n  goal_path: _agy/goal/other-goal.yaml\n"
                     "  default_model: claude-sonnet-4.6-t\n"}},
                   {}, 0, "out/scripts/sync_backup.sh", head_argv("out/scripts", "Claude Sonnet 4.6 (Thinking)"), {}},
        ConfigCase{"file_without_config_key_and_model_option",
                   {"runecast", "-c", "plain.yaml", "-m", "claude-opus-4.6-t"}, {{"plain.yaml", "other: 1\n"}}, {}, 0,
                   "gen-bash/sync_backup.sh", head_argv("gen-bash", "Claude Opus 4.6 (Thinking)"), {}},
        ConfigCase{"unknown_model_falls_back", {"runecast", "-m", "gpt-9"}, {}, {}, 0, "gen-bash/sync_backup.sh",
                   head_argv("gen-bash", kMedium),
                   {"⚠️ 無法識別的模型名稱：'gpt-9'，已自動變更為 'Gemini 3.5 Flash (Medium)'"}},
        ConfigCase{"bare_c_picks_a_candidate", {"runecast", "-c"},
                   {{"config-b.yml", "config:\n  output_dir: picked\n"}, {"notconfig.yaml", "config: {}\n"}}, {}, 0,
                   "picked/sync_backup.sh", head_argv("picked", kMedium), {}, std::nullopt, "1\n\n"},
        ConfigCase{"bare_c_without_candidates", {"runecast", "-c"}, {}, {}, 1, "", {},
                   {"❌ Error: No configuration file selected or found.\n"}},
        ConfigCase{"missing_file", {"runecast", "-c", "nope.yaml"}, {}, {}, 1, "", {},
                   {"❌ Error: Config file 'nope.yaml' does not exist.\n"}},
        ConfigCase{"empty_file_ends_silently", {"runecast", "-c", "empty.yaml"}, {{"empty.yaml", ""}}, {}, 0, "", {},
                   {}},
        ConfigCase{"output_dir_not_text", {"runecast", "-c", "bad.yaml"}, {{"bad.yaml", "config:\n  output_dir: [a]\n"}},
                   {}, 1, "", {}, {"❌ Error: config.output_dir 必須是文字\n"}},
        ConfigCase{"debug_from_the_environment", {"runecast"}, {}, {{"DEZEZ_DEBUG", "1"}}, 0, "gen-bash/sync_backup.sh",
                   head_argv("gen-bash", kMedium), {}, "1"},
        ConfigCase{"debug_env_other_value_is_off", {"runecast"}, {}, {{"DEZEZ_DEBUG", "yes"}}, 0,
                   "gen-bash/sync_backup.sh", head_argv("gen-bash", kMedium), {}, "yes"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty config file stops the run before anything is printed or the output folder is made.
TEST(RunecastConfig, EmptyFileWritesNothingAndPrintsNothing) {
    RunecastSandbox sb;
    sb.write("empty.yaml", "");
    const RunResult r = sb.run({"runecast", "-c", "empty.yaml"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_FALSE(sb.exists("gen-bash"));
}

// The epilog must keep its own line breaks and indentation, with exactly one blank line before
// Examples and no backspace characters anywhere in the help.
TEST(RunecastHelp, EpilogPrintedAsWritten) {
    RunecastSandbox sb;
    const RunResult r = sb.run({"runecast", "--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("CLI application for managing and executing bash scripts."));
    EXPECT_THAT(r.out, HasSubstr("Specify the output directory for generated script."));
    EXPECT_THAT(r.out, EndsWith("\n\n"
                                "Examples:\n"
                                "  1. Generate config template:\n"
                                "     velkor runecast --generate-config\n"
                                "\n"
                                "  2. Run template generation with configuration:\n"
                                "     velkor runecast -c config.yaml\n"
                                "\n"
                                "  3. Run with default settings (Default mode):\n"
                                "     velkor runecast\n"
                                "\n"
                                "  4. Run with default settings and specify a model:\n"
                                "     velkor runecast --model \"gemini-3.5-flash-m\"\n"
                                "\n"
                                "  5. Interactive config selection (when -c is provided without arguments):\n"
                                "     velkor runecast -c\n"
                                "\n"
                                "  6. Specify the output directory:\n"
                                "     velkor runecast -o ./my-scripts\n"
                                "\n"
                                "Features: Manages and executes automated bash scripts using Gemini AI.\n"
                                "  - Generates customized bash scripts based on user goals.\n"
                                "  - Automatically grants executable permissions (chmod +x).\n"
                                "  - Supports Agy goals and skill configurations.\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("\n\n\nExamples:")));
    EXPECT_THAT(r.out, Not(HasSubstr("\b")));
}

}  // namespace
}  // namespace velkor::testing
