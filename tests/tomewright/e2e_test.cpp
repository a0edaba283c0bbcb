// `velkor tomewright` through the built binary: a fake agy, a fake editor and
// goal, skill and template files served from a file:// download base.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "brantel/text.hpp"
#include "tests/support/sandbox.hpp"

namespace velkor::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Path, relative to the project, that every prompt tells the agent to write its manual into. The
// tests expect it removed once a manual is saved or a run ends without one, and kept when the
// agent fails or the save fails.
const std::string kHandBack = "_agy/generated-ruvadeve.md";
// Text that follows "Error: " when the agent leaves nothing usable. The blank_answer case
// (whitespace only) and stale_answer_is_never_taken (nothing written during the run) both end with
// it.
const std::string kEmptyAnswer = "❌ AI 生成或重構 API 文件失敗，請檢查 API 設定。";

// Package script giving name, version and author. Questions that offer defaults then show them, as
// in the Python flow test: [mypkg], [0.3.0], [Ann].
const std::string kSetupPy =
    "from setuptools import setup\n"
    "setup(name=\"mypkg\", version=\"0.3.0\", author=\"Ann\")\n";
// Same package without an author, so the run asks for one and offers Developer as the default.
const std::string kSetupPyNoAuthor =
    "from setuptools import setup\n"
    "setup(name=\"mypkg\", version=\"0.3.0\")\n";

// A project whose goal, skill and template files can all be fetched.
class TomeSandbox : public Sandbox {
public:
    // Serves every goal, skill and template that the five kinds fetch, so any kind can run; a test
    // that needs one missing calls unserve afterwards. setup.py and app.py make app.py the only
    // source the picker offers by default.
    TomeSandbox() {
        // Each goal name serves a goal file and a skill file named NAME-expert. Their bodies name
        // the goal, so a test can read the fetched copy and tell which was downloaded.
        for (const char* goal : {"pyapi-ai-manual", "pyapi-manual", "pyuser-manual", "flow-manual"}) {
            serve(std::string("_agy/goal/") + goal + ".yaml", std::string("goal: ") + goal + "\n");
            serve(std::string("_agy/skill/") + goal + "-expert.yaml", std::string("skill: ") + goal + "\n");
        }
        // One template per kind, with two flow templates: python_code_flow_template and
        // c_code_flow_template. Each body is "# NAME", which the tests compare against the kept
        // copy.
        for (const char* tmpl : {"python_api_manual_ai_oriented_template", "python_api_manual_template",
                                 "python_user_manual_template", "python_code_flow_template", "c_code_flow_template"}) {
            serve(std::string("template/") + tmpl + ".md", std::string("# ") + tmpl + "\n");
        }
        write("setup.py", kSetupPy);
        write("app.py", "def main():\n    pass\n");
    }

    // Returns the single recorded agent call. Any other count is a non-fatal failure. With no call
    // it returns a default AgyCall, so later checks fail on its fields instead of reading front()
    // of an empty list.
    AgyCall only_call() const {
        const auto calls = agy_calls();
        EXPECT_EQ(calls.size(), 1u);
        return calls.empty() ? AgyCall{} : calls.front();
    }
};

// ---- a new Python API manual ---------------------------------------------------

TEST(TomewrightGenerate, PythonApiManualWithItsArgvPromptAndName) {
    // Generate mode, because gen-docs holds no manual. The prompt, add-dirs and saved name all
    // follow the first source picked, pkg/core.py.
    TomeSandbox sb;
    // No author in the package, so the author question appears with Developer as its default.
    sb.write("setup.py", kSetupPyNoAuthor);
    // __init__.py, files under .venv and build are never listed; the only_excluded_files case
    // shows the same rule. The picker therefore lists app.py then pkg/core.py, and "2 1" picks
    // core.py first.
    sb.write("pkg/core.py", "class Core: ...\n");
    sb.write("pkg/__init__.py", "");
    sb.write(".venv/site.py", "");
    sb.write("build/gen.c", "");
    // A non-manual file in the output folder: it brings up no manual picker and stays untouched.
    sb.write("gen-docs/notes.md", "not a manual\n");
    // Spaces around the typed requirement are dropped; both the prompt and the log show "著重說明 X".
    sb.editor_text("  著重說明 X \n");
    // The first field is what the fake agent leaves in the hand-back file, and the last is its
    // exit code. The saved manual below loses the leading blank lines and the final newline.
    sb.agy_replies({{"\n\n# core API\n\nbody\n", "agent chatter", "", 0}});

    // Enter keeps the Python API kind; sources app.py, pkg/core.py picked
    // second first; Enter takes the default author.
    const RunResult r = sb.run({"tomewright"}, "\n2 1\n\n");

    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Traced through the prompt: the module name is core, from the first pick; sources appear in
    // picked order; version 0.3.0 becomes v0.3.0; the author is the default Developer.
    const std::string p = sb.project();
    const std::string prompt =
        "根據 @[" + p + "/_agy/goal/pyapi-manual.yaml] 裡的 `pyapi-manual-gen` 指示與 @[" + p +
        "/_agy/skill/pyapi-manual-expert.yaml] 技能：\n"
        "請仔細解析以下提供的原始碼，並根據指示生成一份專業的 Python API 手冊 (Python API)：\n"
        "\n"
        "【特定任務設定】:\n"
        "- 專案名稱 (project_name)：mypkg\n"
        "- 目標模組 (module_name)：core\n"
        "- 專案版本 (version)：v0.3.0\n"
        "- 生成日期 (date)：" + today() + "\n"
        "- 作者 (author)：Developer\n"
        "- 參考輸出範本 (請務必嚴格依照此範本結構與風格輸出)：@[" + p + "/template/python_api_manual_template.md]\n"
        "- 參考原始碼清單 (請自行讀取檔案內容)：\n"
        "- @[" + p + "/pkg/core.py]\n"
        "- @[" + p + "/app.py]\n"
        "\n"
        "- API 生成需求：\n"
        "著重說明 X\n"
        "\n"
        "【輸出要求】：\n"
        "請務必使用 `write_to_file` 工具，將生成的手冊內容\n"
        "直接寫入到絕對路徑：`" + p + "/_agy/generated-ruvadeve.md` 檔案中。\n";
    // The expected add-dirs list is: goal and skill folders, the output folder, then the folder of
    // each picked source (pkg and "." for app.py). The model is the default, kMedium.
    const AgyCall call = sb.only_call();
    EXPECT_EQ(call.argv, agy_argv({"_agy/goal", "_agy/skill", "gen-docs", "pkg", "."}, kMedium, prompt));
    EXPECT_EQ(call.cwd, p);

    // The saved text is the reply trimmed: "\n\n# core API\n\nbody\n" becomes "# core
    // API\n\nbody".
    EXPECT_EQ(sb.read("gen-docs/Python_API_Manual_core.md"), "# core API\n\nbody");
    EXPECT_THAT(r.out, EndsWith("Done: ✅ 已儲存 API 手冊: gen-docs/Python_API_Manual_core.md\n"));
    EXPECT_FALSE(sb.exists(kHandBack));
    // A successful save removes only the hand-back file and leaves other files in the output
    // folder as they were.
    EXPECT_EQ(sb.read("gen-docs/notes.md"), "not a manual\n");

    // Fetched once, kept for later runs.
    EXPECT_EQ(sb.read("_agy/goal/pyapi-manual.yaml"), "goal: pyapi-manual\n");
    // The fetched template stays in the project after the run, as the goal file does.
    EXPECT_EQ(sb.read("template/python_api_manual_template.md"), "# python_api_manual_template\n");

    // The editor is opened once, and its starting text is a single comment line that names the
    // chosen kind.
    EXPECT_EQ(sb.editor_inputs(),
              std::vector<std::string>{"# 請在此輸入 Python API 手冊 (Python API) 生成需求 (例如: "
                                       "著重說明特定模組，直接按 Enter 留空即可)。存檔並關閉編輯器以繼續。\n"});
    // The kind menu lists five kinds and offers 2 as the default, which is why a bare Enter picks
    // the Python API kind.
    EXPECT_THAT(r.out, HasSubstr("💬 請選擇輸出 API 手冊類型\n"
                                 "  1. AI 導向 Python API 手冊 (AI Python API)\n"
                                 "  2. Python API 手冊 (Python API)\n"
                                 "  3. Python 使用手冊 (Python User Manual)\n"
                                 "  4. Python 程式流程說明手冊 (Python Flow Manual)\n"
                                 "  5. C程式流程說明手冊 (C Flow Manual)\n"
                                 "💬 請輸入編號 [2]: "));
    EXPECT_THAT(r.out, HasSubstr("💬 未偵測到作者，請手動輸入作者 (Author) [Developer]: "));
    // Only the author was missing; no manual in the output folder, so no picker.
    EXPECT_THAT(r.out, Not(HasSubstr("請手動輸入專案")));
    // Neither the manual picker nor excluded sources appear anywhere in standard output.
    EXPECT_THAT(r.out, Not(HasSubstr("偵測到現有手冊")));
    EXPECT_THAT(r.out, Not(HasSubstr("site.py")));
    EXPECT_THAT(r.out, Not(HasSubstr("gen.c")));
    // Progress lines go to standard error, and the Done line goes to standard output.
    EXPECT_THAT(r.err, HasSubstr("🚀 開始 RuVadeve API Manual 程序。目標資料夾：./gen-docs\n"));
    EXPECT_THAT(r.err, HasSubstr("🆕 將進入生成模式。預計產出：gen-docs/Python_API_Manual_core.md\n"));
    EXPECT_THAT(r.err, HasSubstr("✅ 已輸入生成需求：著重說明 X\n"));
    // The log shows the version as the package gives it (0.3.0), while the prompt shows v0.3.0.
    EXPECT_THAT(r.err, HasSubstr("✅ 使用專案/系統名稱 (Project/Package Name): mypkg, version: 0.3.0, author: Developer\n"));
}

// velkor-tomewright runs the same road with the same options, without the
// subcommand word.
TEST(TomewrightStandalone, RunsTheCommandAsItsOwnProgram) {
    // -m takes a short model id, and the agent call shows its display name. -o "./my-docs" saves
    // under my-docs, and the Done line has no leading "./".
    const std::vector<std::string> options = {"-o", "./my-docs", "-m", "gemini-3.1-pro-h"};
    const std::string input = "\n1\n\n";  // Python API kind, app.py, the default author
    // Builds the same run for either program: the standalone binary alone, or the main binary plus
    // the subcommand word, then the same options and input.
    auto run_in = [&](TomeSandbox& sb, bool standalone) {
        sb.editor_text("著重說明 X\n");
        sb.agy_replies({{"# app API\n", "", "", 0}});
        std::vector<std::string> argv{standalone ? standalone_binary("tomewright") : velkor_binary()};
        if (!standalone) argv.push_back("tomewright");
        argv.insert(argv.end(), options.begin(), options.end());
        return sb.exec(argv, input);
    };
    // A separate sandbox for each run. In a shared one, the second run would find the first run's
    // manual, bring up the manual picker, and the same input would mean something else.
    TomeSandbox own_sb;
    TomeSandbox group_sb;
    const RunResult own = run_in(own_sb, true);
    const RunResult group = run_in(group_sb, false);

    ASSERT_EQ(own.status, 0) << own.out << own.err;
    EXPECT_THAT(own.out, EndsWith("Done: ✅ 已儲存 API 手冊: my-docs/Python_API_Manual_app.md\n"));
    EXPECT_EQ(own_sb.read("my-docs/Python_API_Manual_app.md"), "# app API");
    EXPECT_FALSE(own_sb.exists(kHandBack));
    const AgyCall call = own_sb.only_call();
    // app.py sits at the project root, so "." is the only source folder after the goal, skill and
    // output folders.
    EXPECT_EQ(call.add_dirs(), (std::vector<std::string>{"_agy/goal", "_agy/skill", "my-docs", "."}));
    EXPECT_EQ(call.model(), "Gemini 3.1 Pro (High)");
    EXPECT_THAT(call.prompt(), HasSubstr("- @[" + own_sb.project() + "/app.py]\n"));
    EXPECT_EQ(own_sb.editor_inputs().size(), 1u);

    // Word for word what the subcommand says and asks, each in its own sandbox.
    auto in_sandbox = [](const std::string& text, const Sandbox& sb) {
        // Each sandbox has its own root, and paths in the output contain it. Replacing the root
        // with one placeholder lets the two outputs be compared word for word.
        return brantel::replace_all(text, sb.root(), "<sandbox>");
    };
    EXPECT_EQ(own.status, group.status);
    EXPECT_EQ(in_sandbox(own.out, own_sb), in_sandbox(group.out, group_sb));
    EXPECT_EQ(in_sandbox(own.err, own_sb), in_sandbox(group.err, group_sb));
    EXPECT_EQ(group_sb.read("my-docs/Python_API_Manual_app.md"), "# app API");
}

// For the AI kind the new name gets an _ai suffix. A file already there with that name is asked
// about, and Enter at the picker still means a new manual.
TEST(TomewrightGenerate, ExistingFileOfTheNewNameIsOverwrittenOnEnter) {
    TomeSandbox sb;
    sb.write("gen-docs/Python_API_Manual_app_ai.md", "old\n");
    sb.agy_replies({{"new manual\n", "", "", 0}});

    // AI kind; Enter at the manual picker keeps generate mode; Enter overwrites.
    const RunResult r = sb.run({"tomewright"}, "1\n1\n\n\n");

    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("💬 檔案 Python_API_Manual_app_ai.md 已存在，是否直接蓋寫？ [Y/n]: "));
    EXPECT_EQ(sb.read("gen-docs/Python_API_Manual_app_ai.md"), "new manual");
    // On overwrite no numbered name such as _1 is made.
    EXPECT_FALSE(sb.exists("gen-docs/Python_API_Manual_app_ai_1.md"));
    // Generate mode shows no diff.
    EXPECT_THAT(r.out, Not(HasSubstr("變更差異比對")));
    EXPECT_THAT(sb.only_call().prompt(), HasSubstr("`pyapi-ai-manual-gen`"));
}

// ---- refactoring a manual ------------------------------------------------------

const std::string kOldManual =
    "# app API\n"
    "\n"
    "**Author:** Ann Lee\n"
    "**Version:** `V1.4.2`\n"
    "\n"
    "old body\n";

// The old manual with a new body and no final newline, which is the form a saved answer takes once
// trimmed. Replies padded with blank lines are saved equal to it.
const std::string kNewManual =
    "# app API\n"
    "\n"
    "**Author:** Ann Lee\n"
    "**Version:** `V1.4.2`\n"
    "\n"
    "new body";

// This package gives only a name, so version and author come from the manual header: "V1.4.2"
// becomes v1.4.2 in the prompt, and the author is "Ann Lee".
TEST(TomewrightRefactor, TwoDiffReferencesAndTheOverwriteDeclined) {
    TomeSandbox sb;
    sb.write("setup.py", "from setuptools import setup\nsetup(name=\"mypkg\")\n");
    sb.write("gen-docs/Python_API_Manual_app.md", kOldManual);
    sb.write("_ref/a.diff", "-a\n+b\n");
    sb.write("_ref/b.diff", "-c\n+d\n");
    sb.agy_replies({{"\n" + kNewManual + "\n\n", "", "", 0}});

    // Kind 2; source 1; manual 1; diffs b then a; the editor adds nothing;
    // the overwrite is declined.
    const RunResult r = sb.run({"tomewright"}, "\n1\n1\n2,1\nn\n");

    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string p = sb.project();
    // Declining keeps the picked manual and saves the answer under the same name with _1 added.
    EXPECT_EQ(sb.read("gen-docs/Python_API_Manual_app.md"), kOldManual);
    EXPECT_EQ(sb.read("gen-docs/Python_API_Manual_app_1.md"), kNewManual);
    EXPECT_THAT(r.out, EndsWith("Done: ✅ 已儲存 API 手冊: gen-docs/Python_API_Manual_app_1.md\n"));
    EXPECT_THAT(r.err, HasSubstr("✅ 將改為另存新檔：Python_API_Manual_app_1.md\n"));
    EXPECT_FALSE(sb.exists(kHandBack));

    // In refactor mode the existing manual is added to the prompt, followed by a blank line. Each
    // picked diff adds one line under the requirement, in picked order (b then a), after the
    // editor's empty text.
    const std::string prompt =
        "根據 @[" + p + "/_agy/goal/pyapi-manual.yaml] 裡的 `pyapi-manual-refactor` 指示與 @[" + p +
        "/_agy/skill/pyapi-manual-expert.yaml] 技能：\n"
        "請根據指示，對現有的 Python API 手冊 (Python API) 進行 API 規格與參數說明的重構：\n"
        "\n"
        "【特定任務設定】:\n"
        "- 專案名稱 (project_name)：mypkg\n"
        "- 目標模組 (module_name)：app\n"
        "- 專案版本 (version)：v1.4.2\n"
        "- 生成日期 (date)：" + today() + "\n"
        "- 作者 (author)：Ann Lee\n"
        "- 現有手冊檔案 (請自行讀取內容)：@[" + p + "/gen-docs/Python_API_Manual_app.md]\n"
        "\n"
        "- 參考輸出範本 (請務必嚴格依照此範本結構與風格輸出)：@[" + p + "/template/python_api_manual_template.md]\n"
        "- 參考原始碼清單 (請自行讀取檔案內容)：\n"
        "- @[" + p + "/app.py]\n"
        "\n"
        "- API 修改需求：\n"
        "請參考 @[" + p + "/_ref/b.diff] 更新現有文件。\n"
        "請參考 @[" + p + "/_ref/a.diff] 更新現有文件。\n"
        "\n"
        "【輸出要求】：\n"
        "請務必使用 `write_to_file` 工具，將生成的手冊內容\n"
        "直接寫入到絕對路徑：`" + p + "/_agy/generated-ruvadeve.md` 檔案中。\n";
    EXPECT_EQ(sb.only_call().prompt(), prompt);

    // The editor hint lists the picked diffs in the order chosen, so further requirements can be
    // typed below them.
    EXPECT_EQ(sb.editor_inputs(),
              std::vector<std::string>{"# 請在此輸入 Python API 手冊 (Python API) 修改需求 (例如: "
                                       "補充特定邏輯或參數說明)。存檔並關閉編輯器以繼續。\n"
                                       "# 目前已包含參考diff_file:@[" + p + "/_ref/b.diff], @[" + p +
                                       "/_ref/a.diff] ，您可以在下方繼續輸入追加需求。\n"});

    EXPECT_THAT(r.out, HasSubstr("\n--- 📝 偵測到現有手冊，您可以選擇一個進行重構 (直接按 Enter 跳過並生成新手冊) ---\n"
                                 "  1. Python_API_Manual_app.md\n"));
    // Diff files are listed by name (a before b), whatever order they are picked in.
    EXPECT_THAT(r.out, HasSubstr("\n--- 🔍 偵測到現有 Diff 變更檔案，請選擇是否作為重構參考 ---\n"
                                 "  1. a.diff\n  2. b.diff\n"));
    // The diff names the manual as Old and New. Only the changed body line appears as a removal
    // and an addition.
    EXPECT_THAT(r.out, HasSubstr("\n--- 🔍 變更差異比對 (Diff: Python_API_Manual_app.md (Old) -> "
                                 "Python_API_Manual_app.md (New)) ---\n"
                                 "--- Python_API_Manual_app.md (Old)\n"
                                 "+++ Python_API_Manual_app.md (New)\n"));
    EXPECT_THAT(r.out, HasSubstr("\n-old body\n+new body\n"));
    EXPECT_THAT(r.out, HasSubstr("💬 檔案 Python_API_Manual_app.md 已存在，是否直接蓋寫？ [Y/n]: "));
    // Name from the package, version and author from the manual: nothing asked.
    EXPECT_THAT(r.out, Not(HasSubstr("請手動輸入")));
    // The count of picked diffs is logged. Because diffs were picked, the default requirement is
    // not used even though the editor text stayed empty.
    EXPECT_THAT(r.err, HasSubstr("✅ 🔄 已選取檔案，進入重構模式：gen-docs/Python_API_Manual_app.md\n"));
    EXPECT_THAT(r.err, HasSubstr("✅ 已選取 2 個 Diff 參考\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("未輸入需求")));
}

// One overwrite scenario: where the picked manual lies, the answer typed, and where the answer
// must land.
struct OverwriteCase {
    const char* name;
    std::string manual;  // the picked manual, under the output folder
    std::string answer;  // at the overwrite question
    std::string saved;   // where the new manual lands
    // Whether the picked manual must still hold the old text afterwards.
    bool old_kept;
    bool diff_offered;  // a diff in _ref that the user passes over with Enter
};
// Gives gtest the case name, so failure messages name the case instead of dumping bytes.
void PrintTo(const OverwriteCase& c, std::ostream* os) { *os << c.name; }

class TomewrightOverwrite : public ::testing::TestWithParam<OverwriteCase> {};

// Kind 3, one source, manual 1. An extra Enter passes over the diff picker when a diff exists, and
// the answer to the overwrite question comes last.
TEST_P(TomewrightOverwrite, KeepsOrReplacesTheManual) {
    const auto& c = GetParam();
    TomeSandbox sb;
    // The picked manual need not carry the kind's name, and may sit in a sub-folder of the output
    // folder.
    sb.write(c.manual, kOldManual);
    if (c.diff_offered) sb.write("_ref/x.diff", "-a\n+b\n");
    sb.agy_replies({{kNewManual, "", "", 0}});

    // Kind 3 (user manual): the manual's kind does not have to match.
    const RunResult r = sb.run({"tomewright"}, "3\n1\n1\n" + std::string(c.diff_offered ? "\n" : "") + c.answer);

    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // With Enter the new text replaces the picked manual at its own path, so saved and manual are
    // the same file. When declined, the kind's own name in the output folder is free, so no number
    // is added.
    EXPECT_EQ(sb.read(c.saved), kNewManual);
    if (c.old_kept) { EXPECT_EQ(sb.read(c.manual), kOldManual); }
    EXPECT_THAT(r.out, EndsWith("Done: ✅ 已儲存 API 手冊: " + c.saved + "\n"));
    // No diff references and nothing typed: the default requirement.
    EXPECT_THAT(r.err, HasSubstr("💬 未輸入需求，將使用預設需求：請依照更新的部分 更新文件\n"
                                 "⏳ 正在根據需求重構 Python 使用手冊 (Python User Manual) 內容...\n"));
    EXPECT_THAT(sb.only_call().prompt(), HasSubstr("\n\n- 手冊修改需求：\n請依照更新的部分 更新文件\n\n【輸出要求】"));
    EXPECT_EQ(sb.editor_inputs(), std::vector<std::string>{"# 請在此輸入 Python 使用手冊 (Python User Manual) 修改需求 "
                                                           "(例如: 補充特定邏輯或參數說明)。存檔並關閉編輯器以繼續。\n"});
    // The diff picker appears exactly when a diff file exists.
    EXPECT_EQ(r.out.find("偵測到現有 Diff 變更檔案") != std::string::npos, c.diff_offered);
}

// The name lambda turns each case's name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Tomewright, TomewrightOverwrite,
    ::testing::Values(
        OverwriteCase{"enter_overwrites", "gen-docs/UserManual_app.md", "\n", "gen-docs/UserManual_app.md", false,
                      true},
        // The new file goes into the output folder itself, not the sub-folder.
        OverwriteCase{"declined_in_a_sub_folder", "gen-docs/old/Python_User_Manual_app.md", "no\n",
                      "gen-docs/Python_User_Manual_app.md", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- metadata from the package and the manual ---------------------------------------

struct MetadataCase {
    const char* name;
    std::string setup_py;
    std::string manual;
    std::string answers;  // to the metadata questions
    // Empty means the questions are not checked, for cases where nothing is asked.
    std::string asked;    // in standard output ("" for nothing to check)
    std::string values;   // name, version and author as logged
};
void PrintTo(const MetadataCase& c, std::ostream* os) { *os << c.name; }

class TomewrightMetadata : public ::testing::TestWithParam<MetadataCase> {};

// API kind, source 1, refactor of the manual, then the case's answers, and finally "y" to the
// overwrite question. Only the logged name, version and author line is checked.
TEST_P(TomewrightMetadata, SettlesNameVersionAndAuthor) {
    const auto& c = GetParam();
    TomeSandbox sb;
    sb.write("setup.py", c.setup_py);
    // ApiManual_app.md is still offered by the picker, though it does not carry the kind's name.
    sb.write("gen-docs/ApiManual_app.md", c.manual);
    sb.agy_replies({{kNewManual, "", "", 0}});

    // API kind, refactor of the manual, the metadata answers, then overwrite.
    const RunResult r = sb.run({"tomewright"}, "\n1\n1\n" + c.answers + "y\n");

    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Only cases that expect a question check standard output.
    if (!c.asked.empty()) { EXPECT_THAT(r.out, HasSubstr(c.asked)); }
    EXPECT_THAT(r.err, HasSubstr("✅ 使用專案/系統名稱 (Project/Package Name): " + c.values + "\n"));
}

// The package's version beats the manual's (0.3.0 over 0.2.0), while the manual's author beats the
// package's; "Bob & Co" is logged as "Bob".
INSTANTIATE_TEST_SUITE_P(
    Tomewright, TomewrightMetadata,
    ::testing::Values(
        MetadataCase{"package_version_and_manual_author_win", kSetupPy,
                     "**Author:** Bob & Co\n**Version:** `0.2.0`\n", "", "", "mypkg, version: 0.3.0, author: Bob"},
        // An empty author line never takes the next line as the author.
        MetadataCase{"empty_author_line", kSetupPyNoAuthor, "**Author:**\nBob\n", "\n",
                     "💬 未偵測到作者，請手動輸入作者 (Author) [Developer]: ", "mypkg, version: 0.3.0, author: Developer"},
        MetadataCase{"manual_not_utf8_is_passed_over", "from setuptools import setup\nsetup(name=\"mypkg\")\n",
                     "\xff**Author:** Bob\n**Version:** 2.0\n", " V9.1 \n Cy \n",
                     "💬 未偵測到版本號，請手動輸入 Version (例如 0.1.0): 💬 未偵測到作者，請手動輸入作者 (Author) [Developer]: ",
                     "mypkg, version: 9.1, author: Cy"},
        MetadataCase{"no_package", "", "# manual\n", "Demo\n1.0\n\n",
                     "💬 未偵測到專案名稱，請手動輸入專案/系統名稱 (Project/Package Name): "
                     "💬 未偵測到版本號，請手動輸入 Version (例如 0.1.0): ",
                     "Demo, version: 1.0, author: Developer"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- how a run ends ------------------------------------------------------------

struct EndCase {
    const char* name;
    std::function<void(TomeSandbox&)> setup;
    std::vector<AgyReply> replies;
    std::string input;
    int status;
    std::string err;  // in standard error
    std::function<void(const TomeSandbox&, const RunResult&)> check;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class TomewrightEnds : public ::testing::TestWithParam<EndCase> {};

// The existing manual is kept whatever each case does. Cases add files, hide agy or unserve a goal
// before the run, then check the status and the standard error line.
TEST_P(TomewrightEnds, EndWithTheirMessageAndStatus) {
    const auto& c = GetParam();
    TomeSandbox sb;
    sb.write("gen-docs/Python_API_Manual_app.md", kOldManual);
    if (c.setup) c.setup(sb);
    sb.agy_replies(c.replies);

    const RunResult r = sb.run({"tomewright"}, c.input);

    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err));
    // Nothing but a saved answer ever touches the manual.
    EXPECT_EQ(sb.read("gen-docs/Python_API_Manual_app.md"), kOldManual);
    // Failed runs never fall back to a numbered file name.
    EXPECT_FALSE(sb.exists("gen-docs/Python_API_Manual_app_1.md"));
    if (c.check) c.check(sb, r);
}

// Refactor the existing manual; the overwrite question would come last.
const std::string kRefactorInput = "\n1\n1\n";

// Check for cases where any hand-back file must be gone after the run, including one left by an
// earlier run.
void no_hand_back(const TomeSandbox& sb, const RunResult&) { EXPECT_FALSE(sb.exists(kHandBack)); }

// Exit code 3 with text on standard error: the run ends with status 1 and an "Error:" line holding
// that text. It never reaches the overwrite question.
INSTANTIATE_TEST_SUITE_P(
    Tomewright, TomewrightEnds,
    ::testing::Values(
        EndCase{"agent_fails_with_stderr", nullptr, {{"partial", "out text", "quota exceeded\n", 3}},
                kRefactorInput, 1, "Error: quota exceeded\n",
                [](const TomeSandbox& sb, const RunResult& r) {
                    EXPECT_THAT(r.err, HasSubstr("❌ agy 執行失敗 (Exit Code: 3)"));
                    // What the agent wrote before failing is left for a look.
                    EXPECT_EQ(sb.read(kHandBack), "partial");
                    // The run stops before the overwrite question when agy fails.
                    EXPECT_THAT(r.out, Not(HasSubstr("已存在")));
                }},
        EndCase{"agent_fails_silently", nullptr, {{std::nullopt, "", "", 1}}, kRefactorInput, 1,
                "Error: agy 執行期間發生錯誤 (無輸出)\n", nullptr},
        EndCase{"blank_answer", nullptr, {{"\n  \n\t\n", "", "", 0}}, kRefactorInput, 1, "Error: " + kEmptyAnswer + "\n",
                [](const TomeSandbox& sb, const RunResult& r) {
                    // A whitespace-only answer counts as none: no diff is shown and the hand-back
                    // file is removed.
                    no_hand_back(sb, r);
                    EXPECT_THAT(r.out, Not(HasSubstr("變更差異比對")));
                }},
        EndCase{"stale_answer_is_never_taken",
                [](TomeSandbox& sb) { sb.write(kHandBack, "stale manual from an earlier run\n"); },
                {{std::nullopt, "", "", 0}}, kRefactorInput, 1, "Error: " + kEmptyAnswer + "\n", no_hand_back},
        EndCase{"no_agy_on_path", [](TomeSandbox& sb) { sb.hide_agy(); }, {}, kRefactorInput, 1,
                "Error: 系統中找不到 `agy` 指令\n", nullptr},
        EndCase{"end_of_input_at_the_overwrite_question", nullptr, {{kNewManual, "", "", 0}}, kRefactorInput, 1,
                "Aborted!\n", no_hand_back},
        EndCase{"goal_cannot_be_fetched",
                [](TomeSandbox& sb) { sb.unserve("_agy/goal/pyapi-manual.yaml"); }, {}, "\n", 1,
                "Error: ❌ 缺少必要的 Goal 或 Skill 設定檔\n",
                [](const TomeSandbox& sb, const RunResult& r) {
                    // The goal is unserved but the skill fetch still runs. The run stops before
                    // any template fetch or agent call.
                    EXPECT_THAT(r.err, HasSubstr("❌ 錯誤：找不到必要的 Goal 或 Skill 設定檔，停止生成。"));
                    // Both fetches ran; the template was not tried.
                    EXPECT_TRUE(sb.exists("_agy/skill/pyapi-manual-expert.yaml"));
                    EXPECT_FALSE(sb.exists("template"));
                    EXPECT_TRUE(sb.agy_calls().empty());
                }}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder stands where the new manual would be saved, so the manual picker finds no manual. The
// input is kind, source, then "y" to overwrite; the rename fails.
TEST(TomewrightEnds, AFailedSaveKeepsTheAnswerAndNamesWhere) {
    TomeSandbox sb;
    // A folder where the new manual would go: the save cannot replace it.
    sb.write("gen-docs/Python_API_Manual_app.md/.keep", "");
    sb.agy_replies({{kNewManual, "", "", 0}});

    const RunResult r = sb.run({"tomewright"}, "\n1\ny\n");

    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("Error: ❌ 儲存 API 手冊 失敗: "));
    // The error tells where the agent's answer was kept, and the file holds it unchanged.
    EXPECT_THAT(r.err, EndsWith("（AI 產出的內容保留於 _agy/generated-ruvadeve.md）\n"));
    EXPECT_EQ(sb.read(kHandBack), kNewManual);
    EXPECT_TRUE(fs::is_directory(sb.path("gen-docs/Python_API_Manual_app.md")));
}

// An output folder that leads out of the project is refused before anything
// is asked, and before the agent's work is spent on a manual that could not
// be saved there.
TEST(TomewrightEnds, OutputFolderLinkedOutOfTheProjectIsRefusedFirst) {
    // gen-docs is a link to a folder beside the project, outside it.
    TomeSandbox sb;
    const std::string outside = sb.root() + "/outside-docs";
    fs::create_directories(outside);
    fs::create_symlink(outside, sb.path("gen-docs"));
    sb.agy_replies({{kNewManual, "", "", 0}});

    const RunResult r = sb.run({"tomewright"}, "\n1\ny\n");

    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.err, EndsWith("Error: ❌ 儲存 API 手冊 失敗: 資料夾 './gen-docs' 經由符號連結指向專案資料夾之外的 '" +
                                outside + "'，拒絕寫入\n"));
    // Nothing reaches standard output, not even the kind menu. Since _agy is never made, no goal
    // fetch ran either.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(sb.agy_calls().empty());
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(sb.exists("_agy"));
}

// ---- no source file --------------------------------------------------------------

struct NoSourceCase {
    const char* name;
    std::function<void(TomeSandbox&)> setup;
    std::string input;
};
void PrintTo(const NoSourceCase& c, std::ostream* os) { *os << c.name; }

class TomewrightNoSource : public ::testing::TestWithParam<NoSourceCase> {};

// Every case ends with the same error before the editor, the agent or any metadata question.
TEST_P(TomewrightNoSource, EndsBeforeAnythingIsAskedOrWritten) {
    const auto& c = GetParam();
    TomeSandbox sb;
    c.setup(sb);

    const RunResult r = sb.run({"tomewright"}, c.input);

    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.err, EndsWith("Error: ❌ 未選取任何檔案或掃描失敗。\n"));
    EXPECT_TRUE(sb.agy_calls().empty());
    EXPECT_TRUE(sb.editor_inputs().empty());
    EXPECT_THAT(r.out, Not(HasSubstr("💬 未偵測到")));
    // fs::is_empty throws on a missing path, so this also needs gen-docs to exist.
    EXPECT_TRUE(fs::is_empty(sb.path("gen-docs")));
}

// Every file here is left out: __init__.py, anything under .venv, build, dist or __pycache__, and
// a .txt file. Removing setup.py and app.py leaves no source to offer.
INSTANTIATE_TEST_SUITE_P(
    Tomewright, TomewrightNoSource,
    ::testing::Values(NoSourceCase{"only_excluded_files",
                                   [](TomeSandbox& sb) {
                                       sb.remove("app.py");
                                       sb.remove("setup.py");
                                       for (const char* f : {"pkg/__init__.py", ".venv/lib.py", "build/x.c",
                                                             "dist/y.py", "src/__pycache__/z.py", "notes.txt"})
                                           sb.write(f, "");
                                   },
                                   "\n"},
                      NoSourceCase{"enter_at_the_picker", [](TomeSandbox&) {}, "\n\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty scan also warns, naming the folder it searched.
TEST(TomewrightNoSource, WarnsWhenTheProjectHasNone) {
    TomeSandbox sb;
    sb.remove("app.py");
    sb.remove("setup.py");
    const RunResult r = sb.run({"tomewright"}, "\n");
    EXPECT_THAT(r.err, HasSubstr("⚠️ 在 ./ 中找不到任何目標原始碼檔案"));
}

// ---- the two flow kinds ------------------------------------------------------------

TEST(TomewrightFlow, CFlowAsksAllThreeValuesEvenWhenThePackageHasThem) {
    // The picker lists app.py before main.c, so "2" picks main.c. The C flow kind asks all three
    // values with no defaults, and trims typed values: " Blinky " gives Blinky, "V2.0" gives v2.0.
    TomeSandbox sb;
    sb.write("main.c", "int main(void) { return 0; }\n");
    sb.agy_replies({{"# flow\n", "", "", 0}});

    const RunResult r = sb.run({"tomewright"}, "5\n2\n Blinky \nV2.0\n Bo \n");

    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("💬 請手動輸入專案/系統名稱 (Project/Package Name): "
                                 "💬 請手動輸入 Version (例如 0.1.0): "
                                 "💬 請手動輸入作者 (Author): "));
    // The C flow kind saves under cFlow_Manual_ plus the module name.
    EXPECT_EQ(sb.read("gen-docs/cFlow_Manual_main.md"), "# flow");
    const std::string prompt = sb.only_call().prompt();
    EXPECT_THAT(prompt, HasSubstr("`flow-manual-gen` 指示"));
    EXPECT_THAT(prompt, HasSubstr("生成一份完整的 C程式流程說明手冊 (C Flow Manual)：\n"));
    // Each value in the flow prompt is followed by the template placeholder it replaces.
    EXPECT_THAT(prompt, HasSubstr("- 專案名稱 (project_name)：Blinky (請替換範本中的 `{project_name}`)\n"
                                  "- 目標模組 (module_name)：main (請替換範本中的 `{target_module}`)\n"
                                  "- 專案版本 (version)：v2.0 (請替換範本中的 `{version}`)\n"));
    EXPECT_THAT(prompt, HasSubstr("- 作者 (author)：Bo (請替換範本中的 `{author}`)\n"
                                  "- 原始碼路徑：(請使用所分析之檔案相對於專案目錄的相對路徑，替換範本中的 "
                                  "`{c_source_filepath}`)\n"));
    EXPECT_THAT(prompt, HasSubstr("/template/c_code_flow_template.md]\n"));
    EXPECT_THAT(prompt, Not(HasSubstr("Python 專屬")));
}

// The Python flow kind asks to confirm each package value, offering it as the default; Enter keeps
// it.
TEST(TomewrightFlow, PythonFlowWithTheTemplateMissingOnlyWarns) {
    TomeSandbox sb;
    sb.unserve("template/python_code_flow_template.md");
    sb.agy_replies({{"# flow\n", "", "", 0}});

    // Each confirmation keeps the package's value.
    const RunResult r = sb.run({"tomewright"}, "4\n1\n\n\n\n");

    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("💬 請確認專案/系統名稱 (Project/Package Name) [mypkg]: "
                                 "💬 請確認 Version (例如 0.1.0) [0.3.0]: "
                                 "💬 請確認作者 (Author) [Ann]: "));
    // A template that cannot be fetched is a warning, not an error, and the run continues without
    // one.
    EXPECT_THAT(r.err, HasSubstr("⚠️ 無法取得範本檔案 python_code_flow_template.md，將繼續執行但不套用範本。\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("已載入輸出範本")));
    EXPECT_EQ(sb.read("gen-docs/pyFlow_Manual_app.md"), "# flow");
    // Without its template the Python flow kind gets the C-flow prompt.
    const std::string prompt = sb.only_call().prompt();
    EXPECT_THAT(prompt, HasSubstr("生成一份完整的 Python 程式流程說明手冊 (Python Flow Manual)：\n"));
    EXPECT_THAT(prompt, HasSubstr("`{c_source_filepath}`"));
    EXPECT_THAT(prompt, Not(HasSubstr("參考輸出範本")));
    EXPECT_THAT(prompt, Not(HasSubstr("Python 專屬")));
    // Without the template line, the algorithm line is followed straight by the source list after
    // a blank line.
    EXPECT_THAT(prompt, HasSubstr("- 演算法/功能名稱：(請分析後自行決定，並替換範本中的 `{algorithm_or_feature_name}`)\n"
                                  "\n- 參考原始碼清單"));
}

// ---- configuration -----------------------------------------------------------------

struct ConfigCase {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;
    std::string input;
    int status;
    // Empty when agy must not be called at all.
    std::string model;  // "" when agy must not run
    std::string saved;  // the manual written
    std::string out;
    std::string err;
    std::vector<std::string> not_err = {};
    // When set, the run must print nothing on either stream.
    bool silent = false;
};
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class TomewrightConfig : public ::testing::TestWithParam<ConfigCase> {};

// Kind 2, source app.py; the package names everything, so nothing else is asked.
const std::string kRunInput = "\n1\n";

TEST_P(TomewrightConfig, LoadsOverridesAndRuns) {
    const auto& c = GetParam();
    TomeSandbox sb;
    // Each case writes its own files. confdir always exists, for the case that names a folder as
    // the config file.
    for (const auto& [rel, text] : c.files) sb.write(rel, text);
    fs::create_directories(sb.path("confdir"));
    sb.agy_replies({{"manual\n", "", "", 0}});

    const RunResult r = sb.run(c.args, c.input);

    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const auto calls = sb.agy_calls();
    if (c.model.empty()) {
        EXPECT_TRUE(calls.empty());
    } else {
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].model(), c.model);
    }
    // When a saved path is given, the file must hold the trimmed reply and the Done line must name
    // it.
    if (!c.saved.empty()) {
        EXPECT_EQ(sb.read(c.saved), "manual");
        EXPECT_THAT(r.out, EndsWith("Done: ✅ 已儲存 API 手冊: " + c.saved + "\n"));
    }
    if (!c.out.empty()) { EXPECT_THAT(r.out, HasSubstr(c.out)); }
    if (!c.err.empty()) { EXPECT_THAT(r.err, HasSubstr(c.err)); }
    for (const auto& text : c.not_err) { EXPECT_THAT(r.err, Not(HasSubstr(text))); }
    if (c.silent) { EXPECT_EQ(r.out + r.err, ""); }
}

// Files a bare -c may offer. Only config.yaml sets an output folder and a model, so the folder in
// use shows which file was read.
const std::map<std::string, std::string> kCandidates = {
    {"config.yaml", "config:\n  output_dir: \"./docs-a\"\n  default_model: claude-opus-4.6-t\n"},
    {"config-b.yml", "config:\n  default_model: gemini-3.1-pro-l\n"},
    {"myconfig.yaml", "config: {}\n"},
    {"sub/config.yaml", "config: {}\n"}};

// Without -c none of these files is read: the default model and gen-docs are used, and no override
// line is logged.
INSTANTIATE_TEST_SUITE_P(
    Tomewright, TomewrightConfig,
    ::testing::Values(
        ConfigCase{"absent_uses_the_built_in_text", {"tomewright"}, kCandidates, kRunInput, 0, kMedium,
                   "gen-docs/Python_API_Manual_app.md", "", "", {"已手動指定"}},
        ConfigCase{"bare_c_picks_the_first_number_typed", {"tomewright", "-c"}, kCandidates, "2,1\n" + kRunInput, 0,
                   "Claude Opus 4.6 (Thinking)", "docs-a/Python_API_Manual_app.md",
                   "\n--- 💬 偵測到現有設定檔，請選擇一個使用 (直接按 Enter 取消) ---\n",
                   "🚀 開始 RuVadeve API Manual 程序。目標資料夾：./docs-a\n"},
        ConfigCase{"bare_c_enter_only", {"tomewright", "--config"}, kCandidates, "\n", 1, "", "", "",
                   "❌ Error: No configuration file selected or found.\n"},
        ConfigCase{"bare_c_without_candidates", {"tomewright", "-c"}, {}, "", 1, "", "", "",
                   "❌ Error: No configuration file selected or found.\n"},
        ConfigCase{"missing_file", {"tomewright", "-c", "missing.yaml"}, {}, "", 1, "", "", "",
                   "❌ Error: Config file 'missing.yaml' does not exist.\n"},
        ConfigCase{"a_folder", {"tomewright", "-c", "confdir"}, {}, "", 1, "", "", "",
                   "❌ Error: 'confdir' 是資料夾，不是設定檔\n"},
        ConfigCase{"empty_document_ends_silently", {"tomewright", "-c", "empty.yaml", "-m", "gemini-3.1-pro-h", "-o", "x"},
                   {{"empty.yaml", ""}}, "", 0, "", "", "", "", {}, true},
        ConfigCase{"config_entry_not_a_mapping", {"tomewright", "-c", "null.yaml"}, {{"null.yaml", "config:\n"}}, "",
                   1, "", "", "", "❌ Error: 設定檔的 config 必須是 mapping\n"},
        ConfigCase{"output_dir_not_a_text", {"tomewright", "-c", "list.yaml"},
                   {{"list.yaml", "config:\n  output_dir: [a, b]\n"}}, "", 1, "", "", "",
                   "❌ Error: config.output_dir 必須是文字\n"},
        ConfigCase{"model_option", {"tomewright", "-m", "gemini-3.1-pro-h"}, {}, kRunInput, 0, "Gemini 3.1 Pro (High)",
                   "gen-docs/Python_API_Manual_app.md", "", "✅ 已手動指定 AI 模型：Gemini 3.1 Pro (High)\n"},
        ConfigCase{"model_into_a_file_without_config", {"tomewright", "-c", "plain.yaml", "-m", "claude-opus-4.6-t"},
                   {{"plain.yaml", "other: 1\n"}}, kRunInput, 0, "Claude Opus 4.6 (Thinking)",
                   "gen-docs/Python_API_Manual_app.md", "", ""},
        ConfigCase{"unknown_model_in_the_file", {"tomewright", "-c", "conf.yaml"},
                   {{"conf.yaml", "config:\n  default_model: mystery\n  backup_model: 42\n"}}, kRunInput, 0, kMedium,
                   "gen-docs/Python_API_Manual_app.md", "",
                   "⚠️ 無法識別的模型名稱：'mystery'，已自動變更為 'Gemini 3.5 Flash (Medium)'"},
        ConfigCase{"output_option_kept_as_typed", {"tomewright", "-o", "./my-docs/"}, {}, kRunInput, 0, kMedium,
                   "my-docs/Python_API_Manual_app.md", "",
                   "✅ 已手動指定輸出目錄：./my-docs/\n🚀 開始 RuVadeve API Manual 程序。目標資料夾：./my-docs/\n"},
        ConfigCase{"bare_output_option_changes_nothing", {"tomewright", "-o"}, {}, kRunInput, 0, kMedium,
                   "gen-docs/Python_API_Manual_app.md", "", "", {"已手動指定輸出目錄"}}),
    [](const auto& info) { return std::string(info.param.name); });

// -c naming a missing file does not matter here: the template is written into the working folder
// and the run succeeds with nothing on standard error.
TEST(TomewrightConfig, GenerateConfigWritesTheBuiltInText) {
    TomeSandbox sb;
    const RunResult r = sb.run({"tomewright", "--generate-config", "-c", "missing.yaml"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.read("config_tomewright_template.yaml"),
              "config:\n"
              "  output_dir: \"./gen-docs\"\n"
              "  default_model: \"gemini-3.5-flash-m\"\n"
              "  backup_model:\n"
              "    - \"gemini-3.5-flash-l\"\n");
    EXPECT_THAT(r.out, StartsWith("Success! Template file created at: "));
    EXPECT_THAT(r.out, EndsWith("/config_tomewright_template.yaml\n"));
    EXPECT_EQ(r.err, "");
}

// The help text shows the option table followed by the examples and features epilog, as written.
TEST(TomewrightHelp, ShowsTheOptionsAndTheEpilogAsWritten) {
    TomeSandbox sb;
    const RunResult r = sb.run({"tomewright", "--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Generate API Manual for scripts."));
    EXPECT_THAT(r.out, HasSubstr("-o,--output-dir TEXT        Specify the output directory for generated manual.\n"
                                 "  -h,--help                   Print this help message and exit\n"
                                 "\nExamples:\n"));
    EXPECT_THAT(r.out, HasSubstr("Examples:\n"
                                 "  1. Generate config template:\n"
                                 "     velkor tomewright --generate-config\n"
                                 "\n"
                                 "  2. Run API documentation generation with configuration:\n"
                                 "     velkor tomewright -c config.yaml\n"
                                 "\n"
                                 "  3. Run with default settings (Default mode):\n"
                                 "     velkor tomewright\n"
                                 "\n"
                                 "  4. Run with default settings and specify a model:\n"
                                 "     velkor tomewright --model \"gemini-3.5-flash-m\"\n"
                                 "\n"
                                 "  5. Interactive config selection (when -c is provided without arguments):\n"
                                 "     velkor tomewright -c\n"
                                 "\n"
                                 "  6. Specify the output directory:\n"
                                 "     velkor tomewright -o ./my-docs\n"
                                 "\n"
                                 "Features: Generates API manuals and markdown documentation for source files.\n"
                                 "  - Analyzes functions, classes, and comments in files.\n"
                                 "  - Automatically structures output into markdown documentation.\n"
                                 "  - Dynamically downloads required manual goals and skills.\n"));
}

}  // namespace
}  // namespace velkor::testing
