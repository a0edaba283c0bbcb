// `velkor moldcraft` through the built binary: served goal and skill files,
// reference files in the project, the fake editor and the fake agy.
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

// Runs `velkor moldcraft` through the built binary in a MoldcraftSandbox. Each test feeds answers
// to the kind menu and the file picker on standard input, sets the editor's text, and scripts the
// agent's reply. The agent's answer comes back through the hand-back file. Tests check the
// template saved under the output folder, whose name comes from a name line in the answer or from
// a fallback. They also check the exact prompt and arguments agy got, and confirm that failures
// save nothing while keeping or removing the hand-back as each case requires. Further tables cover
// -c, -m, --generate-config and the help epilog.
const char* kGoal = "_agy/goal/moldcraft.yaml";
const char* kSkill = "_agy/skill/template-expert.yaml";
// The file the agent is told to write. It is removed after a successful save and kept when the
// save fails or the agent fails.
const char* kHandBack = "_agy/generated-template.txt";
// The text the editor is opened with. Each full run must open the editor exactly once with exactly
// this text.
const std::string kMarker =
    "# 請在此輸入您的 template 生成需求 (例如：定義一個通用的 C 語言測試框架)\n"
    "# 存檔並關閉編輯器以繼續。\n";
const std::string kDesc = "一個通用的測試框架";
// The kind menu and the heading that follows it. The prompt's default is 3, so an empty line picks
// Python.
const std::string kMenu =
    "💬 請選擇目標檔案與輸出樣板的類型\n"
    "  1. Markdown 檔案 (.md)\n"
    "  2. C 語言檔案 (.c)\n"
    "  3. Python 檔案 (.py)\n"
    "  4. 其他類型 (所有檔案)\n"
    "💬 請輸入編號 [3]: \n"
    "--- 💬 請選擇範本資料來源 ---\n";

// A project with one file of each kind, plus files in folders that the
// all-files scan leaves out.
class MoldcraftSandbox : public Sandbox {
public:
    // Makefile, guide.md, main.c and tool.py are the four files the all-files picker lists. The
    // files under .git, build, gen-template and node/_agy sit in folders the scan leaves out.
    MoldcraftSandbox() {
        serve(kGoal, "goal: moldcraft\n");
        serve(kSkill, "skill: template\n");
        // The description the editor hands back. It appears as user_description in the prompt.
        editor_text(kDesc + "\n");
        write("Makefile", "all:\n");
        write("docs/guide.md", "# Guide\n");
        write("src/main.c", "int main(void) { return 0; }\n");
        write("tool.py", "print('hi')\n");
        write(".git/config", "[core]\n");
        write("build/out.o", "obj");
        // Must survive every run, which shows that saving adds files to the output folder and
        // never clears it.
        write("gen-template/old.txt", "earlier output\n");
        write("node/_agy/x.txt", "nested exchange folder\n");
    }
};

// The agent's text as it is saved: trimmed at both ends.
std::string trimmed(const std::string& s) {
    // Returns "" when every character is blank. Example: "\n# API\n\nFileName: api_doc\n\nbody\n"
    // becomes "# API\n\nFileName: api_doc\n\nbody".
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The full prompt, using absolute paths for the goal, the skill, every reference and the
// hand-back. refs become one @[...] line each, in the order they were typed.
std::string expected_prompt(const std::string& cwd, const std::string& goal_name, const std::string& label,
                            const std::vector<std::string>& refs) {
    std::string ref_lines;
    for (const auto& r : refs) ref_lines += "@[" + cwd + "/" + r + "]\n";
    return "根據 @[" + cwd + "/" + kGoal + "] 裡的 `" + goal_name + "` 指示與 @[" + cwd + "/" + kSkill + "] 技能：\n" +
           "請根據指示，針對以下參考檔案與自訂描述生成樣板內容：\n" + "\n" + "【特定任務設定】:\n" +
           "- file_type: " + label + "\n" + "- user_description: " + kDesc + "\n" +
           "- 參考檔案清單 (請自行讀取檔案內容)：\n" + ref_lines + "\n" + "【輸出要求】：\n" +
           "請務必使用 `write_to_file` 工具，將生成的樣板內容\n" + "直接寫入到絕對路徑：`" + cwd + "/" + kHandBack +
           "` 檔案中。\n";
}

// ---- each file kind --------------------------------------------------------

struct KindCase {
    const char* name;
    std::string input;               // kind menu, then the picker
    std::string picker;              // the picker's entries
    std::string label;
    std::string goal_name;
    std::vector<std::string> refs;   // in the order typed
    // The agent's text as written to the hand-back.
    std::string answer;
    std::string saved;               // in gen-template
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class MoldcraftKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(MoldcraftKinds, TemplateSavedUnderTheProposedOrFallbackName) {
    const auto& c = GetParam();
    MoldcraftSandbox sb;
    // A stale hand-back is written first, so each case shows that the name comes from the new
    // answer and not from "stale.txt".
    sb.write(kHandBack, "filename: stale.txt\n");
    sb.agy_replies({{c.answer, "", "", 0}});

    const RunResult r = sb.run({"moldcraft"}, c.input);

    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The menu is followed directly by this kind's picker entries and then the next prompt.
    EXPECT_THAT(r.out, HasSubstr(kMenu + c.picker + "💬"));
    EXPECT_THAT(r.out, EndsWith("✅ Done: 範本檔案成功產出：" + c.saved + "\n"));
    // The saved file holds the trimmed answer, including its name line. In the c case it begins
    // with "filename: unit_test_template.c".
    EXPECT_EQ(sb.read("gen-template/" + c.saved), trimmed(c.answer));
    EXPECT_EQ(sb.read("gen-template/old.txt"), "earlier output\n");
    EXPECT_FALSE(sb.exists(kHandBack));
    EXPECT_EQ(sb.editor_inputs(), std::vector<std::string>{kMarker});

    const auto calls = sb.agy_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, agy_argv({"_agy/goal", "_agy/skill", "gen-template", "."}, kMedium,
                                      expected_prompt(sb.project(), c.goal_name, c.label, c.refs)));
    // The count in this message is the number of picked references: 2 for "3,1", otherwise 1.
    EXPECT_THAT(r.err, HasSubstr("⏳ 正在透過 agy 請求 AI 生成範本檔案 (共 " + std::to_string(c.refs.size()) +
                                 " 個來源檔案) ..."));
    EXPECT_THAT(r.err, HasSubstr("🆕 產出範本檔案路徑已確定：gen-template/" + c.saved));
    EXPECT_THAT(r.err, HasSubstr("🎉 範本檔案成功產出並儲存至：gen-template/" + c.saved));
}

// Entries appear without their extensions; Makefile has none.
const std::string kAllFilesPicker = "  1. Makefile\n  2. guide\n  3. main\n  4. tool\n";

// python_by_default: an empty line picks 3, and with no name line the fallback custom_template
// gets .py. python_other_extension_kept_in_the_stem: readme.md gets .py appended.
// extension_test_is_case_sensitive: .MD does not count as .md.
// any_file_extension_of_the_first_typed: "3,1" types main.c first, so the fallback takes .c.
// dot_dot_proposed_counts_as_no_name: ".." falls back to custom_template.
INSTANTIATE_TEST_SUITE_P(
    Moldcraft, MoldcraftKinds,
    ::testing::Values(
        KindCase{"markdown", "1\n1\n", "  1. guide.md\n", "Markdown", "moldcraft-doc", {"docs/guide.md"},
                 "\n# API\n\nFileName: api_doc\n\nbody\n", "api_doc.md"},
        KindCase{"c", "2\n1\n", "  1. main.c\n", "C", "moldcraft-code", {"src/main.c"},
                 "filename: unit_test_template.c\nint test(void);\n", "unit_test_template.c"},
        KindCase{"python_by_default", "\n1\n", "  1. tool.py\n", "Python", "moldcraft-code", {"tool.py"},
                 "def template():\n    pass\n", "custom_template.py"},
        KindCase{"python_other_extension_kept_in_the_stem", "3\n1\n", "  1. tool.py\n", "Python", "moldcraft-code",
                 {"tool.py"}, "# x\nfilename: readme.md\n", "readme.md.py"},
        KindCase{"extension_test_is_case_sensitive", "1\n1\n", "  1. guide.md\n", "Markdown", "moldcraft-doc",
                 {"docs/guide.md"}, "filename: tpl.MD\n", "tpl.MD.md"},
        KindCase{"any_file_without_extension", "4\n1\n", kAllFilesPicker, "所有", "moldcraft-code", {"Makefile"},
                 "filename: build_rules\nall: build\n", "build_rules"},
        KindCase{"any_file_extension_of_the_first_typed", "4\n3,1\n", kAllFilesPicker, "所有", "moldcraft-code",
                 {"src/main.c", "Makefile"}, "int x;\n", "custom_template.c"},
        KindCase{"any_file_markdown_picked_still_code_block", "4\n2\n", kAllFilesPicker, "所有", "moldcraft-code",
                 {"docs/guide.md"}, "# T\n", "custom_template.md"},
        KindCase{"dot_dot_proposed_counts_as_no_name", "4\n1\n", kAllFilesPicker, "所有", "moldcraft-code",
                 {"Makefile"}, "filename: ..\nall:\n", "custom_template"}),
    [](const auto& info) { return std::string(info.param.name); });

// The second run proposes the same name, so it is saved as api_doc_1.md and the first file keeps
// its content.
TEST(MoldcraftRun, SameNameTwiceNeverOverwrites) {
    MoldcraftSandbox sb;
    sb.agy_default({"filename: api_doc.md\n# one\n", "", "", 0});
    ASSERT_EQ(sb.run({"moldcraft"}, "1\n1\n").status, 0);
    sb.agy_default({"filename: api_doc.md\n# two\n", "", "", 0});
    const RunResult r = sb.run({"moldcraft"}, "1\n1\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, EndsWith("✅ Done: 範本檔案成功產出：api_doc_1.md\n"));
    EXPECT_EQ(sb.read("gen-template/api_doc.md"), "filename: api_doc.md\n# one");
    EXPECT_EQ(sb.read("gen-template/api_doc_1.md"), "filename: api_doc.md\n# two");
}

// ---- edge cases and failures ---------------------------------------------

struct EndCase {
    const char* name;
    std::function<void(MoldcraftSandbox&)> setup;
    std::vector<AgyReply> replies;
    std::string input;
    std::string err;  // the end of standard error
    std::function<void(const MoldcraftSandbox&, const RunResult&)> check;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class MoldcraftEnds : public ::testing::TestWithParam<EndCase> {};

// Every case exits 1 and reports no Done. The output folder still holds only old.txt; check adds
// any checks specific to the case.
TEST_P(MoldcraftEnds, FailsWithItsMessageAndSavesNothing) {
    const auto& c = GetParam();
    MoldcraftSandbox sb;
    if (c.setup) c.setup(sb);
    sb.agy_replies(c.replies);

    const RunResult r = sb.run({"moldcraft"}, c.input);

    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.err, EndsWith(c.err));
    EXPECT_THAT(r.out, Not(HasSubstr("Done")));
    EXPECT_EQ(sb.listing("gen-template"), std::vector<std::string>{"old.txt"});
    if (c.check) c.check(sb, r);
}

// The run ends before the agent would start, so agy is never called.
void no_agent(const MoldcraftSandbox& sb, const RunResult&) { EXPECT_TRUE(sb.agy_calls().empty()); }

INSTANTIATE_TEST_SUITE_P(
    Moldcraft, MoldcraftEnds,
    ::testing::Values(
        EndCase{"goal_not_fetchable", [](MoldcraftSandbox& sb) { sb.unserve(kGoal); }, {}, "",
                "❌ 錯誤：找不到必要的 Goal 或 Skill 設定檔，停止生成。\n❌ Error: ❌ 缺少必要的 Goal 或 Skill 設定檔\n",
                no_agent},
        EndCase{"no_file_of_the_kind", [](MoldcraftSandbox& sb) { sb.remove("src"); }, {}, "2\n",
                "❌ 在 ./ 中找不到任何 C 檔案。\n❌ Error: ❌ 未選取任何檔案或掃描失敗。\n",
                [](const MoldcraftSandbox& sb, const RunResult& r) {
                    no_agent(sb, r);
                    // The scan fails before the description is asked for, so the editor is never
                    // opened.
                    EXPECT_TRUE(sb.editor_inputs().empty());
                }},
        EndCase{"nothing_picked", nullptr, {}, "1\n\n",
                "⚠️ 未選取任何有效 Markdown 檔案，程序結束。\n❌ Error: ❌ 未選取任何檔案或掃描失敗。\n", no_agent},
        EndCase{"no_description_touches_no_hand_back",
                [](MoldcraftSandbox& sb) {
                    sb.editor_text("# nothing\n");
                    // A hand-back left over from an earlier run must survive a run that ends for
                    // lack of a description.
                    sb.write(kHandBack, "from before\n");
                },
                {}, "1\n1\n", "❌ Error: ❌ 未輸入任何需求，停止生成。\n",
                [](const MoldcraftSandbox& sb, const RunResult& r) {
                    no_agent(sb, r);
                    EXPECT_EQ(sb.read(kHandBack), "from before\n");
                }},
        EndCase{"end_of_input_at_the_kind_menu", nullptr, {}, "", "Aborted!\n",
                [](const MoldcraftSandbox& sb, const RunResult& r) {
                    no_agent(sb, r);
                    // End of input at the first prompt aborts before the editor is reached.
                    EXPECT_TRUE(sb.editor_inputs().empty());
                }},
        EndCase{"end_of_input_at_the_picker", nullptr, {}, "1\n", "Aborted!\n", no_agent},
        EndCase{"agent_fails", nullptr, {{"filename: half.md\n", "", "model overloaded\n", 2}}, "1\n1\n",
                "❌ Error: model overloaded\n",
                [](const MoldcraftSandbox& sb, const RunResult&) {
                    // The failing agent's partial hand-back is kept but never saved, and its
                    // stderr text becomes the error.
                    EXPECT_EQ(sb.read(kHandBack), "filename: half.md\n");
                }},
        // Nothing worth keeping: removed as every command does.
        EndCase{"agent_writes_only_blanks", nullptr, {{"\n \n", "", "", 0}}, "1\n1\n",
                "🆕 產出範本檔案路徑已確定：gen-template/custom_template.md\n"
                "❌ Error: ❌ AI 生成範本失敗，請檢查 API 設定。\n",
                [](const MoldcraftSandbox& sb, const RunResult&) { EXPECT_FALSE(sb.exists(kHandBack)); }},
        EndCase{"agent_writes_nothing_and_a_stale_answer_is_not_read",
                [](MoldcraftSandbox& sb) { sb.write(kHandBack, "filename: stale.md\nold\n"); },
                {{std::nullopt, "", "", 0}}, "1\n1\n", "❌ Error: ❌ AI 生成範本失敗，請檢查 API 設定。\n",
                [](const MoldcraftSandbox& sb, const RunResult&) { EXPECT_FALSE(sb.exists(kHandBack)); }},
        EndCase{"save_fails_and_the_hand_back_stays", nullptr,
                {{"filename: " + std::string(300, 'n') + "\nbody\n", "", "", 0}}, "1\n1\n",
                "File name too long（AI 產出的內容保留於 _agy/generated-template.txt）\n",
                [](const MoldcraftSandbox& sb, const RunResult& r) {
                    EXPECT_THAT(r.err, HasSubstr("❌ Error: ❌ 儲存 範本檔案 失敗: "));
                    // The 300-character name is longer than a file name may be, so the save fails
                    // with "File name too long". The hand-back is kept byte for byte.
                    EXPECT_EQ(sb.read(kHandBack), "filename: " + std::string(300, 'n') + "\nbody\n");
                }}),
    [](const auto& info) { return std::string(info.param.name); });

// Making the output folder is part of the save: a folder that has become a
// file by the time the save comes fails the save, and the answer is kept and
// named.
TEST(MoldcraftEnds, AnOutputFolderThatCannotBeMadeAtTheSaveKeepsTheAnswer) {
    MoldcraftSandbox sb;
    // Turns gen-template into a file once the agent has run, so creating the folder during the
    // save fails with "Not a directory".
    sb.break_after_agent_run("gen-template", 1, true);
    sb.agy_replies({{"filename: suite.md\n# Suite\n", "", "", 0}});

    const RunResult r = sb.run({"moldcraft"}, "1\n1\n");

    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.err, EndsWith("\n❌ Error: ❌ 儲存 範本檔案 失敗: 無法建立資料夾 'gen-template': Not a directory"
                                "（AI 產出的內容保留於 _agy/generated-template.txt）\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("Done")));
    EXPECT_EQ(sb.read(kHandBack), "filename: suite.md\n# Suite\n");
    // The file that took the folder's place stays empty, so nothing was written into it.
    EXPECT_EQ(sb.read("gen-template"), "");
}

TEST(MoldcraftEnds, AFailedAgentCreatesNoOutputFolder) {
    MoldcraftSandbox sb;
    // The folder is removed first, so its absence afterwards shows that the failed agent run did
    // not create it.
    sb.remove("gen-template");
    sb.agy_replies({{std::nullopt, "", "boom\n", 1}});
    const RunResult r = sb.run({"moldcraft"}, "1\n1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(sb.exists("gen-template"));
}

// ---- configuration and help ---------------------------------------------

const std::string kTemplateYaml =
    "config:\n"
    "  output_dir: \"./gen-template\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n";

TEST(MoldcraftConfig, GenerateConfigWritesTheBuiltInTextAndLooksAtNothingElse) {
    MoldcraftSandbox sb;
    // -c names a missing file and -m an unknown model, yet --generate-config succeeds without
    // reading or checking either.
    const RunResult r = sb.run({"moldcraft", "--generate-config", "-c", "missing.yaml", "-m", "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.read("config_moldcraft_template.yaml"), kTemplateYaml);
    // Pins the template's exact byte count (120), so any added or lost character fails here.
    EXPECT_EQ(kTemplateYaml.size(), 120u);
    EXPECT_EQ(r.out, "✅ Success! Template file created at: " + sb.path("config_moldcraft_template.yaml") + "\n");
}

struct ConfigCase {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;
    int status;
    std::string saved;  // "" when no agent runs
    std::string model;
    std::string add_dir;  // the output folder as the agent gets it
    std::string err;      // in standard error
};
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class MoldcraftConfigTable : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(MoldcraftConfigTable, LoadsOverridesAndRuns) {
    const auto& c = GetParam();
    MoldcraftSandbox sb;
    // Maps relative paths to texts, written into the project before the run.
    for (const auto& [rel, text] : c.files) sb.write(rel, text);
    sb.agy_replies({{"filename: cfg.md\nx\n", "", "", 0}});

    const RunResult r = sb.run(c.args, "1\n1\n");

    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err));
    const auto calls = sb.agy_calls();
    // When no agent run is expected, only the status and standard error are checked.
    if (c.saved.empty()) {
        EXPECT_TRUE(calls.empty());
        return;
    }
    EXPECT_TRUE(sb.exists(c.saved));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].model(), c.model);
    // The third --add-dir is the output folder, after the goal and skill folders. at() throws if
    // there are fewer than three.
    EXPECT_EQ(calls[0].add_dirs().at(2), c.add_dir);
}

// file_output_folder: a nonsense backup_model does not fail the run, and the default model is
// used. no_output_option: -o is unknown, so the usage error gives 2. default_model_not_text: a
// number for default_model fails with 1 before any agent runs.
INSTANTIATE_TEST_SUITE_P(
    Moldcraft, MoldcraftConfigTable,
    ::testing::Values(
        ConfigCase{"model_option", {"moldcraft", "-m", "gemini-3.1-pro-h"}, {}, 0, "gen-template/cfg.md",
                   "Gemini 3.1 Pro (High)", "gen-template", "✅ 已手動指定 AI 模型：Gemini 3.1 Pro (High)"},
        ConfigCase{"file_output_folder", {"moldcraft", "-c", "config.yaml"},
                   {{"config.yaml", "config:\n  output_dir: ./tpl/out\n  backup_model: [nonsense]\n"}}, 0,
                   "tpl/out/cfg.md", "Gemini 3.5 Flash (Medium)", "tpl/out", ""},
        ConfigCase{"file_without_config_key", {"moldcraft", "-c", "plain.yaml", "-m", "claude-opus-4.6-t"},
                   {{"plain.yaml", "other: 1\n"}}, 0, "gen-template/cfg.md", "Claude Opus 4.6 (Thinking)",
                   "gen-template", ""},
        ConfigCase{"empty_mapping_uses_the_defaults", {"moldcraft", "-c", "config.yml"}, {{"config.yml", "{}\n"}}, 0,
                   "gen-template/cfg.md", "Gemini 3.5 Flash (Medium)", "gen-template", ""},
        ConfigCase{"no_output_option", {"moldcraft", "-o", "x"}, {}, 2, "", "", "", "Try 'velkor moldcraft --help'"},
        ConfigCase{"missing_file", {"moldcraft", "-c", "nope.yaml"}, {}, 1, "", "", "",
                   "❌ Error: Config file 'nope.yaml' does not exist.\n"},
        ConfigCase{"default_model_not_text", {"moldcraft", "-c", "bad.yaml"},
                   {{"bad.yaml", "config:\n  default_model: 3\n"}}, 1, "", "", "",
                   "❌ Error: config.default_model 必須是文字\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MoldcraftHelp, EpilogPrintedAsWritten) {
    MoldcraftSandbox sb;
    const RunResult r = sb.run({"moldcraft", "--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Generate code or document templates based on reference files and descriptions."));
    // The output folder is set only through the config file, so help lists no option for it.
    EXPECT_THAT(r.out, Not(HasSubstr("--output-dir")));
    EXPECT_THAT(r.out, EndsWith("Specify the Gemini model to use\n"
                                "  -h,--help                   Print this help message and exit\n\n"
                                "Examples:\n"
                                "  1. Generate config template:\n"
                                "     velkor moldcraft --generate-config\n"
                                "\n"
                                "  2. Run template generation with configuration:\n"
                                "     velkor moldcraft -c config.yaml\n"
                                "\n"
                                "  3. Run with default settings (Default mode):\n"
                                "     velkor moldcraft\n"
                                "\n"
                                "  4. Run with default settings and specify a model:\n"
                                "     velkor moldcraft --model \"gemini-3.5-flash-m\"\n"
                                "\n"
                                "  5. Interactive config selection (when -c is provided without arguments):\n"
                                "     velkor moldcraft -c\n"
                                "\n"
                                "Features: Generates customized templates from reference files using Gemini AI.\n"
                                "  - Supports Markdown, C, and Python formats.\n"
                                "  - Scans and selects reference files interactively.\n"
                                "  - Automatically downloads required configurations.\n"));
}

}  // namespace
}  // namespace velkor::testing
