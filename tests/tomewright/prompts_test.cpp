// The eight agent prompts, checked whole against hand-written texts, and the
// choice among them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "velkor/tomewright/tomewright.hpp"

namespace velkor::tomewright {
namespace {

// The template line ends in its own newline, so setting template_ref to "" removes the whole line
// with nothing left behind.
const std::string kTemplateRef = "- 參考輸出範本 (請務必嚴格依照此範本結構與風格輸出)：@[/w/template/T.md]\n";

// Fills every field with a distinct marker so each can be found in the output. version is "1.4.2"
// but the prompts show "v1.4.2", so build_prompt adds the v. The author holds "{author}" to show
// braces pass through literally rather than being substituted. goal_name differs by mode so the
// header shows which goal was used.
PromptValues values(PromptFamily family, bool refactor) {
    PromptValues v;
    v.family = family;
    v.refactor = refactor;
    v.choice = "LABEL";
    v.goal_path = "/w/_agy/goal/G.yaml";
    v.goal_name = refactor ? "G-refactor" : "G-gen";
    v.skill_path = "/w/_agy/skill/S.yaml";
    v.project_name = "proj";
    v.module_name = "mod";
    v.version = "1.4.2";
    v.current_date = "2025-01-02";
    v.author = "Ann {author}";
    v.manual_path = "/w/gen-docs/M.md";
    v.template_ref = kTemplateRef;
    v.file_refs = "- @[/w/a.py]\n- @[/w/b.py]";
    v.user_req = "REQ line 1\nREQ line 2";
    v.hand_back_path = "/w/_agy/generated-ruvadeve.md";
    return v;
}

// Closing block shared by every expected prompt; it names hand_back_path as the file the agent
// must write.
const char* kOutput = R"P(【輸出要求】：
請務必使用 `write_to_file` 工具，將生成的手冊內容
直接寫入到絕對路徑：`/w/_agy/generated-ruvadeve.md` 檔案中。
)P";

// Appears only in PythonFlow prompts, between the requirement (or the sources) and kOutput; it
// carries its own trailing blank line.
const char* kPythonBlock = R"P(【Python 專屬開發與流程要求】:
- 關注 Python 特有的非同步處理 (async/await)、事件循環與執行緒生命週期。
- 解析類別設計 (Classes)、資料模型 (Dataclasses / Pydantic Models)、裝飾器 (@decorator) 的控制流。
- 針對 Python 專屬的 Exception Handling 進行流程與錯誤追蹤說明。

)P";

// One row: family and mode, whether the template line and the requirement are kept, and the full
// expected text.
struct PromptCase {
    const char* name;
    PromptFamily family;
    bool refactor;
    bool with_template;
    bool with_req;
    std::string expected;
};
void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

class Prompts : public ::testing::TestWithParam<PromptCase> {};

// The template and requirement are blanked per row, then the whole prompt is compared exactly, so
// any moved newline fails.
TEST_P(Prompts, IsTheTextByteForByte) {
    const auto& c = GetParam();
    PromptValues v = values(c.family, c.refactor);
    if (!c.with_template) v.template_ref = "";
    if (!c.with_req) v.user_req = "";
    EXPECT_EQ(build_prompt(v), c.expected);
}

// API generate prompt: the template line comes right after the author, and the requirement sits
// under its own label, followed by a blank line before kOutput.
const std::string kApiGenerate = std::string(R"P(根據 @[/w/_agy/goal/G.yaml] 裡的 `G-gen` 指示與 @[/w/_agy/skill/S.yaml] 技能：
請仔細解析以下提供的原始碼，並根據指示生成一份專業的 LABEL：

【特定任務設定】:
- 專案名稱 (project_name)：proj
- 目標模組 (module_name)：mod
- 專案版本 (version)：v1.4.2
- 生成日期 (date)：2025-01-02
- 作者 (author)：Ann {author}
- 參考輸出範本 (請務必嚴格依照此範本結構與風格輸出)：@[/w/template/T.md]
- 參考原始碼清單 (請自行讀取檔案內容)：
- @[/w/a.py]
- @[/w/b.py]

- API 生成需求：
REQ line 1
REQ line 2

)P") + kOutput;

// No template: the author line runs straight into the source list; with no
// requirement the blank line after it runs into the output requirement.
const std::string kUserGenerateHead = R"P(根據 @[/w/_agy/goal/G.yaml] 裡的 `G-gen` 指示與 @[/w/_agy/skill/S.yaml] 技能：
請解析以下提供的原始碼，並根據指示撰寫一份易讀的 LABEL：

【特定任務設定】:
- 套件/專案名稱：proj
- 目標模組 (module_name)：mod
- 專案版本 (version)：v1.4.2
- 生成日期 (date)：2025-01-02
- 作者 (author)：Ann {author}
- 參考原始碼清單 (請自行讀取檔案內容)：
- @[/w/a.py]
- @[/w/b.py]

)P";
// With neither template nor requirement, the blank line after the sources is followed directly by
// kOutput.
const std::string kUserGenerateBare = kUserGenerateHead + kOutput;
// The requirement block, with its label, two lines and a blank line, slots between the sources'
// blank line and kOutput.
const std::string kUserGenerateReq = kUserGenerateHead + "- 手冊生成需求：\nREQ line 1\nREQ line 2\n\n" + kOutput;

// API refactor without a template: the existing-manual line and a blank line come before the
// sources, and no template line appears.
const std::string kApiRefactorBare = std::string(R"P(根據 @[/w/_agy/goal/G.yaml] 裡的 `G-refactor` 指示與 @[/w/_agy/skill/S.yaml] 技能：
請根據指示，對現有的 LABEL 進行 API 規格與參數說明的重構：

【特定任務設定】:
- 專案名稱 (project_name)：proj
- 目標模組 (module_name)：mod
- 專案版本 (version)：v1.4.2
- 生成日期 (date)：2025-01-02
- 作者 (author)：Ann {author}
- 現有手冊檔案 (請自行讀取內容)：@[/w/gen-docs/M.md]

- 參考原始碼清單 (請自行讀取檔案內容)：
- @[/w/a.py]
- @[/w/b.py]

- API 修改需求：
REQ line 1
REQ line 2

)P") + kOutput;

// User refactor with a template: existing manual, blank line, template line, then sources, in that
// order.
const std::string kUserRefactor = std::string(R"P(根據 @[/w/_agy/goal/G.yaml] 裡的 `G-refactor` 指示與 @[/w/_agy/skill/S.yaml] 技能：
請根據使用者需求，對現有的 LABEL 進行功能說明更新與重構：

【特定任務設定】:
- 套件/專案名稱：proj
- 目標模組 (module_name)：mod
- 專案版本 (version)：v1.4.2
- 生成日期 (date)：2025-01-02
- 作者 (author)：Ann {author}
- 現有手冊檔案 (請自行讀取內容)：@[/w/gen-docs/M.md]

- 參考輸出範本 (請務必嚴格依照此範本結構與風格輸出)：@[/w/template/T.md]
- 參考原始碼清單 (請自行讀取檔案內容)：
- @[/w/a.py]
- @[/w/b.py]

- 手冊修改需求：
REQ line 1
REQ line 2

)P") + kOutput;

// Flow prompts follow each setting with the template placeholder it should replace.
const char* kFlowSettings = R"P(- 專案名稱 (project_name)：proj (請替換範本中的 `{project_name}`)
- 目標模組 (module_name)：mod (請替換範本中的 `{target_module}`)
- 專案版本 (version)：v1.4.2 (請替換範本中的 `{version}`)
- 生成日期 (date)：2025-01-02 (請替換範本中的 `{date}`)
- 作者 (author)：Ann {author} (請替換範本中的 `{author}`)
)P";
// The Python flow asks for absolute source paths.
const char* kPythonPathRule = "- 原始碼路徑：(請使用所分析之檔案的絕對路徑，替換範本中的 `{python_source_filepath}`)\n";
// The C flow asks for paths relative to the project directory; this is the only settings line
// where the two flows differ.
const char* kCPathRule = "- 原始碼路徑：(請使用所分析之檔案相對於專案目錄的相對路徑，替換範本中的 `{c_source_filepath}`)\n";
const char* kAlgorithm = "- 演算法/功能名稱：(請分析後自行決定，並替換範本中的 `{algorithm_or_feature_name}`)\n";
// Has no trailing newline; every caller appends "\n\n" itself.
const char* kSources = "- 參考原始碼清單 (請自行讀取檔案內容)：\n- @[/w/a.py]\n- @[/w/b.py]";

// Header for flow prompts in generate mode; it names the gen goal and opens the settings-to-field
// section.
const std::string kGenHeader =
    "根據 @[/w/_agy/goal/G.yaml] 裡的 `G-gen` 指示與 @[/w/_agy/skill/S.yaml] 技能：\n"
    "請仔細解析以下提供的原始碼，並根據指示生成一份完整的 LABEL：\n\n【特定任務設定與範本欄位對照】:\n";
// Header for flow prompts in refactor mode; it names the refactor goal and asks for a restructure
// of the existing manual.
const std::string kRefactorHeader =
    "根據 @[/w/_agy/goal/G.yaml] 裡的 `G-refactor` 指示與 @[/w/_agy/skill/S.yaml] 技能：\n"
    "請仔細研讀原始碼，並對現有的 LABEL 進行邏輯重構與補充：\n\n【特定任務設定與範本欄位對照】:\n";

// Python flow, empty requirement: the blank line after the sources is
// followed directly by the Python block.
const std::string kPythonFlowGenerate = kGenHeader + kFlowSettings + kPythonPathRule + kAlgorithm + "\n" +
                                        kTemplateRef + kSources + "\n\n" + kPythonBlock + kOutput;
// C flow generate: no template line and no Python block, and the requirement uses the
// flow-generation label.
const std::string kCFlowGenerate = kGenHeader + kFlowSettings + kCPathRule + kAlgorithm + "\n" + kSources +
                                   "\n\n- 流程生成需求：\nREQ line 1\nREQ line 2\n\n" + kOutput;
// In flow refactor prompts the existing-manual line sits inside the settings, after the algorithm
// line, and is followed by a blank line before the template line.
const std::string kPythonFlowRefactor =
    kRefactorHeader + kFlowSettings + kPythonPathRule + kAlgorithm +
    "- 現有手冊檔案 (請自行讀取內容)：@[/w/gen-docs/M.md]\n\n" + kTemplateRef + kSources +
    "\n\n- 流程修改需求：\nREQ line 1\nREQ line 2\n\n" + kPythonBlock + kOutput;
// C flow refactor: the same layout as the Python version, minus the template line and the Python
// block.
const std::string kCFlowRefactor = kRefactorHeader + kFlowSettings + kCPathRule + kAlgorithm +
                                   "- 現有手冊檔案 (請自行讀取內容)：@[/w/gen-docs/M.md]\n\n" + kSources +
                                   "\n\n- 流程修改需求：\nREQ line 1\nREQ line 2\n\n" + kOutput;

// Rows vary template and requirement presence, so every optional block is seen both present and
// absent across the families.
INSTANTIATE_TEST_SUITE_P(
    Tomewright, Prompts,
    ::testing::Values(PromptCase{"api_generate", PromptFamily::Api, false, true, true, kApiGenerate},
                      PromptCase{"api_refactor_no_template", PromptFamily::Api, true, false, true, kApiRefactorBare},
                      PromptCase{"user_generate_bare", PromptFamily::User, false, false, false, kUserGenerateBare},
                      PromptCase{"user_generate_requirement", PromptFamily::User, false, false, true,
                                 kUserGenerateReq},
                      PromptCase{"user_refactor", PromptFamily::User, true, true, true, kUserRefactor},
                      PromptCase{"python_flow_generate_no_requirement", PromptFamily::PythonFlow, false, true, false,
                                 kPythonFlowGenerate},
                      PromptCase{"c_flow_generate_no_template", PromptFamily::CFlow, false, false, true,
                                 kCFlowGenerate},
                      PromptCase{"python_flow_refactor", PromptFamily::PythonFlow, true, true, true,
                                 kPythonFlowRefactor},
                      PromptCase{"c_flow_refactor_no_template", PromptFamily::CFlow, true, false, true,
                                 kCFlowRefactor}),
    [](const auto& info) { return std::string(info.param.name); });

// One row: the goal path, an optional template path, and the family that should be picked.
struct FamilyCase {
    const char* name;
    std::string goal;
    std::optional<std::string> tmpl;
    PromptFamily family;
};
void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }

class Families : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(Families, FollowTheGoalAndTemplateNames) {
    const auto& c = GetParam();
    EXPECT_EQ(prompt_family(c.goal, c.tmpl), c.family);
}

// Rows show the choice. "flow" anywhere in the goal name, in any case, gives a flow family, even
// over "user". Such a flow is PythonFlow only when the template's file name (not its folder) holds
// "python", in any case; otherwise it is CFlow, including when there is no template. Without flow,
// "user" in the goal gives User, and everything else is Api.
INSTANTIATE_TEST_SUITE_P(
    Tomewright, Families,
    ::testing::Values(
        FamilyCase{"python_flow", "_agy/goal/flow-manual.yaml", "template/python_code_flow_template.md",
                   PromptFamily::PythonFlow},
        FamilyCase{"c_flow", "_agy/goal/flow-manual.yaml", "template/c_code_flow_template.md", PromptFamily::CFlow},
        FamilyCase{"python_flow_without_template", "_agy/goal/flow-manual.yaml", std::nullopt, PromptFamily::CFlow},
        FamilyCase{"python_only_in_the_folder_name", "_agy/goal/flow-manual.yaml", "python/c_flow.md",
                   PromptFamily::CFlow},
        FamilyCase{"flow_wins_over_user_any_case", "_agy/goal/My-User-FLOW.yaml", "template/PYTHON.md",
                   PromptFamily::PythonFlow},
        FamilyCase{"user", "_agy/goal/PyUser-manual.yaml", "template/python_user_manual_template.md",
                   PromptFamily::User},
        FamilyCase{"api", "_agy/goal/pyapi-manual.yaml", "template/python_api_manual_template.md",
                   PromptFamily::Api},
        FamilyCase{"ai_api", "_agy/goal/pyapi-ai-manual.yaml", std::nullopt, PromptFamily::Api}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkor::tomewright
