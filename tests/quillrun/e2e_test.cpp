// `velkor quillrun` through the built binary: served goal files, Markdown
// sources in the project, the fake editor and the fake agy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/support/sandbox.hpp"

namespace velkor::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Goal file for the translation function. The sandbox serves it so the program can fetch it, and
// the prompt refers to it by its absolute path inside the project.
const char* kTranslateGoal = "_agy/goal/translate-i18n.yaml";
// Goal file for formatting. When it is unserved, the run stops before any agent call.
const char* kFormatGoal = "_agy/goal/md-formatting.yaml";
// The file the agent is told to write its answer into. After the job the program saves its content
// under the output name and removes it. It is left in place when the agent fails or the save
// fails, and a copy from an earlier run is never read.
const char* kHandBack = "_agy/pipeline-result.md";
// Exact top-level menu text up to the prompt. The labels carry their own numbers, so each row
// shows two. The default is 1, so an empty input line picks translation.
const std::string kTopMenu =
    "💬 請選擇要執行的功能分類\n"
    "  1. 1. 翻譯功能 (中英對照翻譯)\n"
    "  2. 2. Markdown 技術文件排版 (格式美化)\n"
    "💬 請選擇功能編號 [1]: ";
// Shown only after translation is chosen. From the cases, 1 and 2 are technical text (zh→en,
// en→zh) and 3 and 4 are report mail (zh→en, en→zh). For example, "1\n4\n2\n" picks
// translate-en-to-zh-gen with mode report_email, and the source is entry 2 of the picker.
const std::string kSubMenu =
    "💬 請選擇翻譯子功能\n"
    "  1. 1. 技術文件中翻英\n"
    "  2. 2. 技術文件英翻中\n"
    "  3. 3. Report Mail 中翻英\n"
    "  4. 4. Report Mail 英翻中\n"
    "💬 請選擇編號 [1]: ";
// The picker shows file names only: entry 2 is guide.md, but the prompt names docs/guide.md. The
// count of 2 shows that the stale hand-back file and .git/notes.md are not offered.
const std::string kPicker = "💬 請選擇來源 Markdown 檔案 (共 2 個):\n  1. README.md\n  2. guide.md\n";

// The text the editor opens with: "# " followed by 57 '=' characters as a rule, the label marked
// optional, an instruction line, and the rule again. When the editor opens, editor_inputs must
// hold exactly one such text.
std::string marker(const std::string& label) {
    const std::string rule = "# " + std::string(57, '=') + "\n";
    return rule + "# [" + label + " (選填)]\n" +
           "# 如果有額外的自訂要求或特定格式規範，請在下方輸入 (存檔並關閉編輯器以繼續)：\n" + rule;
}

// Every test starts from this project: both goal files are served, with one Markdown source at the
// top and one nested under docs.
class QuillrunSandbox : public Sandbox {
public:
    QuillrunSandbox() {
        serve(kTranslateGoal, "goal: translate\n");
        serve(kFormatGoal, "goal: format\n");
        write("README.md", "# 專案\n");
        write("docs/guide.md", "# 指南\n");
    }
};

// Expected translation prompt. It is built from the sandbox's absolute project path so that every
// @[...] reference matches. When custom is empty, the requirements block is left out, so a skipped
// editor and an empty editor give the same prompt.
std::string translation_prompt(const std::string& cwd, const std::string& goal_name, const std::string& mode,
                               const std::string& source, const std::string& custom) {
    std::string p = "根據 @[" + cwd + "/" + kTranslateGoal + "] 裡的 `" + goal_name + "` 指示：\n" +
                    "請將以下原始內容進行翻譯：\n" + "\n" + "【翻譯模式設定】:\n" + "- 模式：" + mode + "\n" + "\n" +
                    "【原始內容 (請自行讀取檔案內容)】:\n" + "- @[" + cwd + "/" + source + "]\n" + "\n";
    if (!custom.empty()) p += "【使用者自訂要求】:\n" + custom + "\n\n";
    return p + "【輸出要求】:\n" + "請務必使用 `write_to_file` 工具，將翻譯產出的內容\n" + "直接寫入到絕對路徑：`" + cwd +
           "/" + kHandBack + "` 檔案中。\n";
}

// Expected formatting prompt. The goal name md-formatting-gen and the metadata are fixed, and the
// date comes from today() at test time, so the expected text matches on any day.
std::string formatting_prompt(const std::string& cwd, const std::string& source, const std::string& custom) {
    std::string p = "根據 @[" + cwd + "/" + kFormatGoal + "] 裡的 `md-formatting-gen` 指示：\n" +
                    "請對以下 Markdown 檔案進行排版優化：\n" + "\n" + "【元數據設定 (Metadata)】:\n" +
                    "- author_name：Dezez Lin\n" + "- date：" + today() + "\n" + "- version：v0.0.1\n" + "\n" +
                    "【原始內容 (請自行讀取檔案內容)】:\n" + "- @[" + cwd + "/" + source + "]\n" + "\n";
    if (!custom.empty()) p += "【使用者自訂排版要求】:\n" + custom + "\n\n";
    return p + "【輸出要求】:\n" + "請務必使用 `write_to_file` 工具，將排版產出的內容\n" + "直接寫入到絕對路徑：`" + cwd +
           "/" + kHandBack + "` 檔案中。\n";
}

// ---- translation and formatting ----------------------------------------

struct RunCase {
    const char* name;
    // Arguments after the binary name.
    std::vector<std::string> args;
    // Standard input, one line for each menu answer and for the picker choice.
    std::string input;
    std::string editor;                  // what the user types; "" leaves the editor's text alone
    // Built from the project path, which is known only once the sandbox exists.
    std::function<std::string(const std::string& cwd)> prompt;
    std::string menus;                   // the menus shown, in order, up to the picker
    std::string editor_label;            // "" when the editor must not open
    // The second directory added for the agent. "./out/docs" reaches it as "out/docs".
    std::string output_dir;              // as the agent gets it
    // The display name the agent is given. kMedium is the default when neither -m nor a config
    // file names a model.
    std::string model;
    std::string saved;                   // the output file
};
// Lets gtest name a failing parameter by its case name instead of dumping the struct.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class QuillrunRun : public ::testing::TestWithParam<RunCase> {};

// The fake agent writes its answer wrapped in blank lines. The saved file holds it trimmed at both
// ends with no final newline: "\n\n# Guide\n\nTranslated.\n\n" becomes "# Guide\n\nTranslated.".
TEST_P(QuillrunRun, AgentsResultSavedUnderTheSourcesStem) {
    const auto& c = GetParam();
    QuillrunSandbox sb;
    // Left unset, the fake editor keeps the marker text, which then yields no custom requirement.
    if (!c.editor.empty()) sb.editor_text(c.editor);
    // A result left by an earlier run: never offered as a source, never read.
    sb.write(kHandBack, "stale result\n");
    // A Markdown file under .git must not reach the picker either.
    sb.write(".git/notes.md", "git's own\n");
    // Only fields borne out by the cases: the first is what the fake agent writes into the
    // hand-back file (nullopt writes none), the third is its standard error, and the last is its
    // exit status.
    sb.agy_replies({{"\n\n# Guide\n\nTranslated.\n\n", "", "", 0}});

    const RunResult r = sb.run(c.args, c.input);

    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The menus and the picker must appear back to back in standard output, in this order.
    EXPECT_THAT(r.out, HasSubstr(c.menus + kPicker));
    EXPECT_THAT(r.out, EndsWith("Done: 成功產出: " + fs::path(c.saved).filename().string() + "\n"));
    EXPECT_EQ(sb.read(c.saved), "# Guide\n\nTranslated.");
    // The hand-back file is gone after a successful save, including the stale copy written before
    // the run.
    EXPECT_FALSE(sb.exists(kHandBack));
    EXPECT_EQ(sb.read("docs/guide.md"), "# 指南\n");

    if (c.editor_label.empty()) {
        // The editor must not open with -s or --skip-editor.
        EXPECT_TRUE(sb.editor_inputs().empty());
    } else {
        EXPECT_EQ(sb.editor_inputs(), std::vector<std::string>{marker(c.editor_label)});
    }
    const auto calls = sb.agy_calls();
    ASSERT_EQ(calls.size(), 1u);
    // The agent gets three added directories: the goal folder, the output folder and the project.
    // It also gets the model and the prompt for this case.
    EXPECT_EQ(calls[0].argv, agy_argv({"_agy/goal", c.output_dir, "."}, c.model, c.prompt(sb.project())));
    EXPECT_THAT(r.err, HasSubstr("⏳ 正在請求 AI 執行處理中..."));
    EXPECT_THAT(r.err, HasSubstr("🎉 處理完成！檔案已儲存：" + c.saved));
}

const std::string kTranslationMenus = kTopMenu + kSubMenu;

INSTANTIATE_TEST_SUITE_P(
    Quillrun, QuillrunRun,
    ::testing::Values(
        RunCase{"technical_zh_to_en_by_default",
                {"quillrun"}, "\n\n2\n", "  # 註解\n保留專有名詞\n\n  程式碼不翻  \n",
                [](const std::string& cwd) {
                    // Both empty lines take the defaults: translation, then technical zh→en. In
                    // the editor text, lines starting with "#" are dropped even when indented, and
                    // the result is trimmed at its ends, while the inner line keeps its leading
                    // spaces. So "  # 註解\n保留專有名詞\n\n  程式碼不翻  \n" becomes "保留專有名詞\n\n  程式碼不翻".
                    return translation_prompt(cwd, "translate-zh-to-en-gen", "technical", "docs/guide.md",
                                              "保留專有名詞\n\n  程式碼不翻");
                },
                kTranslationMenus, "翻譯自訂要求", "quillrun-gen", kMedium, "quillrun-gen/guide_ZH_to_EN.md"},
        RunCase{"report_mail_en_to_zh_skip_editor",
                {"quillrun", "-s"}, "1\n4\n2\n", "",
                [](const std::string& cwd) {
                    // Report mail en→zh. With -s the custom block is absent.
                    return translation_prompt(cwd, "translate-en-to-zh-gen", "report_email", "docs/guide.md", "");
                },
                kTranslationMenus, "", "quillrun-gen", kMedium, "quillrun-gen/guide_EN_to_ZH.md"},
        RunCase{"output_folder_and_model_options",
                {"quillrun", "-o", "./out/docs", "-m", "claude-opus-4.6-t", "--skip-editor"}, "1\n2\n2\n", "",
                [](const std::string& cwd) {
                    // The -m value is a short id that the agent receives as a display name. The
                    // output goes to the -o folder with the "./" dropped.
                    return translation_prompt(cwd, "translate-en-to-zh-gen", "technical", "docs/guide.md", "");
                },
                kTranslationMenus, "", "out/docs", "Claude Opus 4.6 (Thinking)", "out/docs/guide_EN_to_ZH.md"},
        RunCase{"formatting_with_requirements",
                {"quillrun"}, "2\n1\n", "表格置中\n",
                [](const std::string& cwd) { return formatting_prompt(cwd, "README.md", "表格置中"); },
                kTopMenu, "排版自訂規則", "quillrun-gen", kMedium, "quillrun-gen/README_formatted.md"},
        RunCase{"formatting_nothing_typed", {"quillrun", "-o", "fmt"}, "2\n1\n", "",
                [](const std::string& cwd) { return formatting_prompt(cwd, "README.md", ""); }, kTopMenu,
                "排版自訂規則", "fmt", kMedium, "fmt/README_formatted.md"}),
    [](const auto& info) { return std::string(info.param.name); });

// An output file that already exists is overwritten. "1\n3\n2\n" picks report mail zh→en for the
// guide, and the trailing newline of the reply is trimmed on save.
TEST(QuillrunRun, SubMenuShownAndAnExistingOutputReplaced) {
    QuillrunSandbox sb;
    sb.write("quillrun-gen/guide_ZH_to_EN.md", "older translation\n");
    sb.agy_replies({{"report\n", "", "", 0}});
    const RunResult r = sb.run({"quillrun", "-s"}, "1\n3\n2\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(kTranslationMenus));
    EXPECT_THAT(r.err, HasSubstr("🚀 開始執行翻譯功能..."));
    EXPECT_EQ(sb.read("quillrun-gen/guide_ZH_to_EN.md"), "report");
    EXPECT_EQ(sb.agy_calls().at(0).prompt(),
              translation_prompt(sb.project(), "translate-zh-to-en-gen", "report_email", "docs/guide.md", ""));
}

// ---- failures -------------------------------------------------------------

struct EndCase {
    const char* name;
    // Runs before the fake agent's replies are set, to unserve a goal, remove sources or hide agy.
    std::function<void(QuillrunSandbox&)> setup;
    // Empty when the run must end before the agent.
    std::vector<AgyReply> replies;
    std::string input;
    std::string err;  // the end of standard error
    // Extra checks for the case; may be null.
    std::function<void(const QuillrunSandbox&, const RunResult&)> check;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class QuillrunEnds : public ::testing::TestWithParam<EndCase> {};

// Every case runs with -s and must exit 1, print no Done line and leave nothing in the default
// output folder.
TEST_P(QuillrunEnds, FailsWithItsMessageAndSavesNothing) {
    const auto& c = GetParam();
    QuillrunSandbox sb;
    if (c.setup) c.setup(sb);
    sb.agy_replies(c.replies);

    const RunResult r = sb.run({"quillrun", "-s"}, c.input);

    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.err, EndsWith(c.err));
    EXPECT_THAT(r.out, Not(HasSubstr("Done")));
    EXPECT_EQ(sb.listing("quillrun-gen"), std::vector<std::string>{});
    if (c.check) c.check(sb, r);
}

// Shared check for cases that must stop before any agent call.
void no_agent(const QuillrunSandbox& sb, const RunResult&) { EXPECT_TRUE(sb.agy_calls().empty()); }

INSTANTIATE_TEST_SUITE_P(
    Quillrun, QuillrunEnds,
    ::testing::Values(
        EndCase{"goal_not_fetchable", [](QuillrunSandbox& sb) { sb.unserve(kFormatGoal); }, {},
                "2\n", "❌ 錯誤：找不到必要的 md-formatting.yaml 設定檔，停止執行。\nError: ❌ 缺少 Goal 設定檔: md-formatting.yaml\n",
                [](const QuillrunSandbox& sb, const RunResult& r) {
                    // The goal cannot be fetched, so no agent call is made. The output folder
                    // exists but stays empty.
                    no_agent(sb, r);
                    // The output folder is ready before the function runs.
                    EXPECT_TRUE(sb.exists("quillrun-gen"));
                }},
        EndCase{"no_source_chosen", nullptr, {}, "1\n1\n\n",
                "⚠️ 未選取任何 Markdown 檔案作為來源。\nError: 未選取來源檔案。\n", no_agent},
        EndCase{"no_markdown_in_the_project",
                [](QuillrunSandbox& sb) {
                    // With no Markdown left in the project, "1\n1\n" gets through both menus and
                    // the run ends without a picker answer.
                    sb.remove("README.md");
                    sb.remove("docs");
                },
                {}, "1\n1\n", "Error: 未選取來源檔案。\n", no_agent},
        EndCase{"end_of_input_at_the_menu", nullptr, {}, "", "Aborted!\n",
                [](const QuillrunSandbox& sb, const RunResult& r) {
                    // When input ends at the first menu, the run aborts before the output folder
                    // is created, unlike the failed goal fetch.
                    no_agent(sb, r);
                    EXPECT_FALSE(sb.exists("quillrun-gen"));
                }},
        EndCase{"end_of_input_at_the_picker", nullptr, {}, "2\n", "Aborted!\n", no_agent},
        EndCase{"agent_fails", nullptr, {{"half\n", "", "rate limited\n", 1}}, "2\n1\n", "Error: rate limited\n",
                [](const QuillrunSandbox& sb, const RunResult&) { EXPECT_EQ(sb.read(kHandBack), "half\n"); }},
        EndCase{"no_agy_on_path", [](QuillrunSandbox& sb) { sb.hide_agy(); }, {}, "2\n1\n",
                "Error: 系統中找不到 `agy` 指令\n", nullptr},
        EndCase{"agent_writes_blanks", nullptr, {{"\n  \n", "", "", 0}}, "2\n1\n",
                "Error: ❌ AI 處理失敗，產出內容為空。\n",
                [](const QuillrunSandbox& sb, const RunResult&) { EXPECT_FALSE(sb.exists(kHandBack)); }},
        // Where the result would go is known before the job: a name too long to
        // be saved there spends no agent run.
        EndCase{"result_name_too_long_is_refused_before_the_job",
                [](QuillrunSandbox& sb) { sb.write(std::string(245, 'b') + ".md", "# long\n"); }, {}, "2\n2\n",
                "Error: ❌ 儲存 產出檔案 失敗: 'quillrun-gen/" + std::string(245, 'b') +
                    "_formatted.md': File name too long\n",
                no_agent},
        EndCase{"agent_writes_nothing_and_a_stale_result_is_not_read",
                [](QuillrunSandbox& sb) { sb.write(kHandBack, "stale\n"); }, {{std::nullopt, "", "", 0}}, "2\n1\n",
                "Error: ❌ AI 處理失敗，產出內容為空。\n",
                [](const QuillrunSandbox& sb, const RunResult&) { EXPECT_FALSE(sb.exists(kHandBack)); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A save that fails after the job keeps the agent's answer and says where.
TEST(QuillrunEnds, AFailedSaveKeepsTheAnswerAndNamesWhere) {
    // Going by the expected error, the save target is a folder by the time the save runs, after
    // the agent has answered.
    QuillrunSandbox sb;
    sb.break_after_agent_run("quillrun-gen/README_formatted.md");
    sb.agy_replies({{"# 格式化\n", "", "", 0}});

    const RunResult r = sb.run({"quillrun", "-s"}, "2\n1\n");

    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The error names the target and where the answer is kept, and the hand-back file still holds
    // the agent's text.
    EXPECT_THAT(r.err, EndsWith("Error: ❌ 儲存 產出檔案 失敗: 'quillrun-gen/README_formatted.md' 是資料夾"
                                "（AI 產出的內容保留於 _agy/pipeline-result.md）\n"));
    EXPECT_EQ(sb.read(kHandBack), "# 格式化\n");
}

// ---- configuration and help ---------------------------------------------

const std::string kTemplateYaml =
    "config:\n"
    "  output_dir: \"./quillrun-gen\"\n"
    "  goal_path: \"_agy/goal/translate-i18n.yaml\"\n"
    "  skill_path: \"_agy/skill/quillrun-expert.yaml\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n";

// --generate-config writes the template into the working directory and exits 0. The missing -c
// file and the other options are neither read nor reported.
TEST(QuillrunConfig, GenerateConfigWritesTheBuiltInTextAndLooksAtNothingElse) {
    QuillrunSandbox sb;
    const RunResult r = sb.run({"quillrun", "--generate-config", "-c", "missing.yaml", "-m", "x", "-o", "o", "-s"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.read("config_quillrun_template.yaml"), kTemplateYaml);
    // Pins the byte count, so an added space or trailing line in the built-in text fails the test.
    EXPECT_EQ(kTemplateYaml.size(), 213u);
    // The reported path is absolute: sb.path gives the file's full location in the sandbox.
    EXPECT_EQ(r.out, "✅ Success! Template file created at: " + sb.path("config_quillrun_template.yaml") + "\n");
}

struct ConfigCase {
    const char* name;
    std::vector<std::string> args;
    // Files written into the sandbox before the run, as relative path to content.
    std::map<std::string, std::string> files;
    // Expected exit status.
    int status;
    std::string saved;  // "" when no agent runs
    std::string model;
    std::string err;    // in standard error
};
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class QuillrunConfigTable : public ::testing::TestWithParam<ConfigCase> {};

// Every case answers "2\n1\n", which means formatting README.md.
TEST_P(QuillrunConfigTable, LoadsOverridesAndRuns) {
    const auto& c = GetParam();
    QuillrunSandbox sb;
    for (const auto& [rel, text] : c.files) sb.write(rel, text);
    sb.agy_replies({{"done\n", "", "", 0}});

    const RunResult r = sb.run(c.args, "2\n1\n");

    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err));
    const auto calls = sb.agy_calls();
    // When no save is expected, the agent must never have run, and the remaining checks do not
    // apply.
    if (c.saved.empty()) {
        EXPECT_TRUE(calls.empty());
        return;
    }
    EXPECT_EQ(sb.read(c.saved), "done");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].model(), c.model);
}

// -m matches regardless of case. An unknown backup_model only warns, and the run uses
// default_model. A file without a config key falls back to the defaults. An empty file ends the
// run with status 0 and no agent call. A missing file ends it with status 1.
INSTANTIATE_TEST_SUITE_P(
    Quillrun, QuillrunConfigTable,
    ::testing::Values(
        ConfigCase{"model_then_output_folder", {"quillrun", "-s", "-o", "./x", "-m", "GEMINI-3.1-PRO-H"}, {}, 0,
                   "x/README_formatted.md", "Gemini 3.1 Pro (High)",
                   "✅ 已手動指定 AI 模型：Gemini 3.1 Pro (High)\n✅ 已手動指定輸出目錄：./x\n"},
        ConfigCase{"configured_goal_and_skill_never_reach_the_agent", {"quillrun", "-s", "-c", "config.yaml"},
                   {{"config.yaml",
                     "config:\n  output_dir: cfg-out\n  goal_path: _agy/goal/custom.yaml\n"
                     "  skill_path: _agy/skill/custom.yaml\n  default_model: gpt-oss-120b-m\n"
                     "  backup_model: no-such-model\n"}},
                   0, "cfg-out/README_formatted.md", "GPT-OSS 120B (Medium)",
                   "⚠️ 無法識別的模型名稱：'no-such-model'"},
        ConfigCase{"file_without_config_key", {"quillrun", "-s", "-c", "plain.yaml", "-m", "claude-sonnet-4.6-t"},
                   {{"plain.yaml", "other: 1\n"}}, 0, "quillrun-gen/README_formatted.md",
                   "Claude Sonnet 4.6 (Thinking)", ""},
        ConfigCase{"missing_file", {"quillrun", "-c", "nope.yaml"}, {}, 1, "", "",
                   "❌ Error: Config file 'nope.yaml' does not exist.\n"},
        ConfigCase{"empty_file_ends_silently", {"quillrun", "-c", "empty.yaml"}, {{"empty.yaml", ""}}, 0, "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// goal_path and skill_path from the config file change nothing: the added directories stay fixed,
// and the prompt still names the built-in formatting goal.
TEST(QuillrunConfig, ConfiguredGoalAndSkillFilesAreNotUsed) {
    QuillrunSandbox sb;
    sb.write("config.yaml", "config:\n  goal_path: _agy/goal/custom.yaml\n  skill_path: _agy/skill/custom.yaml\n");
    sb.agy_replies({{"done\n", "", "", 0}});
    const RunResult r = sb.run({"quillrun", "-s", "-c", "config.yaml"}, "2\n1\n");
    EXPECT_EQ(r.status, 0) << r.err;
    const auto dirs = sb.agy_calls().at(0).add_dirs();
    EXPECT_EQ(dirs, (std::vector<std::string>{"_agy/goal", "quillrun-gen", "."}));
    EXPECT_THAT(sb.agy_calls().at(0).prompt(), HasSubstr("/_agy/goal/md-formatting.yaml]"));
    EXPECT_THAT(sb.agy_calls().at(0).prompt(), Not(HasSubstr("custom.yaml")));
}

// The help text must end with the options, the numbered examples and the features block exactly as
// written.
TEST(QuillrunHelp, EpilogPrintedAsWritten) {
    QuillrunSandbox sb;
    const RunResult r = sb.run({"quillrun", "--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("技術文件處理工具 (翻譯與格式排版，基於 Agy Agent)"));
    EXPECT_THAT(r.out, HasSubstr("Skip the editor prompt for custom requirements."));
    EXPECT_THAT(r.out, EndsWith("Skip the editor prompt for custom requirements.\n"
                                "  -h,--help                   Print this help message and exit\n\n"
                                "Examples:\n"
                                "  1. Generate config template:\n"
                                "     velkor quillrun --generate-config\n"
                                "\n"
                                "  2. Run with configuration:\n"
                                "     velkor quillrun -c config.yaml\n"
                                "\n"
                                "  3. Run with default settings (Default mode):\n"
                                "     velkor quillrun\n"
                                "\n"
                                "  4. Run with default settings and specify a model:\n"
                                "     velkor quillrun --model \"Gemini 3.5 Flash (Medium)\"\n"
                                "\n"
                                "  5. Interactive config selection (when -c is provided without arguments):\n"
                                "     velkor quillrun -c\n"
                                "\n"
                                "  6. Specify the output directory:\n"
                                "     velkor quillrun -o ./my-outputs\n"
                                "\n"
                                "  7. Skip editor prompts for custom requirements (Run automatically):\n"
                                "     velkor quillrun -s\n"
                                "Features: 技術文件處理工具 (中英對照翻譯與 Markdown 格式排版美化)。\n"
                                "  - 支援多種中英雙向翻譯文體與排版優化功能。\n"
                                "  - 自動下載並載入遠端儲存庫的 Goal 與格式規範設定檔。\n"
                                "  - 支援自訂 AI 模型選擇。\n"));
}

}  // namespace
}  // namespace velkor::testing
