// The eight agent prompts: flow (Python or C), user and API manuals, each for
// a new manual or a refactored one.
#include "brantel/paths.hpp"
#include "brantel/text.hpp"
#include "velkor/augurline/augurline.hpp"
#include "velkor/tomewright/tomewright.hpp"

namespace velkor::tomewright {

namespace {

// True when part occurs anywhere in text; an empty part always matches.
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string instruction_header(const PromptValues& v) {
    // Paths are inserted as given, so the caller must pass them already absolute, as PromptValues
    // expects.
    return "根據 @[" + v.goal_path + "] 裡的 `" + v.goal_name + "` 指示與 @[" + v.skill_path + "] 技能：\n";
}

std::string existing_manual_line(const PromptValues& v) {
    return "- 現有手冊檔案 (請自行讀取內容)：@[" + v.manual_path + "]";
}

std::string source_list(const PromptValues& v) { return "- 參考原始碼清單 (請自行讀取檔案內容)：\n" + v.file_refs; }

std::string output_requirement(const PromptValues& v) {
    return augurline::hand_back_instruction("手冊內容", v.hand_back_path);
}

constexpr const char* kPythonFlowBlock =
    "【Python 專屬開發與流程要求】:\n"
    "- 關注 Python 特有的非同步處理 (async/await)、事件循環與執行緒生命週期。\n"
    "- 解析類別設計 (Classes)、資料模型 (Dataclasses / Pydantic Models)、裝飾器 (@decorator) 的控制流。\n"
    "- 針對 Python 專屬的 Exception Handling 進行流程與錯誤追蹤說明。\n\n";

// The settings lines shared by both flow variants, up to the source-path rule.
std::string flow_settings(const PromptValues& v, bool python) {
    // Starts directly with the project name because each caller has just appended the project_name
    // field label; each value line also names the template placeholder it replaces.
    std::string p = v.project_name + " (請替換範本中的 `{project_name}`)\n- 目標模組 (module_name)：" + v.module_name +
                    " (請替換範本中的 `{target_module}`)\n- 專案版本 (version)：v" + v.version +
                    " (請替換範本中的 `{version}`)\n- 生成日期 (date)：" + v.current_date +
                    " (請替換範本中的 `{date}`)\n- 作者 (author)：" + v.author + " (請替換範本中的 `{author}`)\n";
    // The Python variant asks for the analysed file's absolute path under
    // `{python_source_filepath}`, while the C variant asks for a project-relative path under
    // `{c_source_filepath}`.
    p += python ? "- 原始碼路徑：(請使用所分析之檔案的絕對路徑，替換範本中的 `{python_source_filepath}`)\n"
                : "- 原始碼路徑：(請使用所分析之檔案相對於專案目錄的相對路徑，替換範本中的 `{c_source_filepath}`)\n";
    return p;
}

constexpr const char* kAlgorithmRule = "- 演算法/功能名稱：(請分析後自行決定，並替換範本中的 `{algorithm_or_feature_name}`)\n";

std::string flow_prompt(const PromptValues& v, bool python) {
    std::string p = instruction_header(v);
    // New and refactor variants differ in three ways: the opening sentence, the existing-manual
    // line (refactor only), and whether the requirement section is optional.
    if (!v.refactor) {
        p += "請仔細解析以下提供的原始碼，並根據指示生成一份完整的 " + v.choice +
             "：\n\n【特定任務設定與範本欄位對照】:\n- 專案名稱 (project_name)：";
        p += flow_settings(v, python) + kAlgorithmRule + "\n";
        p += v.template_ref + source_list(v) + "\n\n";
        // A new flow manual omits the requirement section when the user gave none; the refactor
        // branch below always emits it.
        if (!v.user_req.empty()) p += "- 流程生成需求：\n" + v.user_req + "\n\n";
    } else {
        p += "請仔細研讀原始碼，並對現有的 " + v.choice +
             " 進行邏輯重構與補充：\n\n【特定任務設定與範本欄位對照】:\n- 專案名稱 (project_name)：";
        p += flow_settings(v, python) + kAlgorithmRule + existing_manual_line(v) + "\n\n";
        p += v.template_ref + source_list(v) + "\n\n- 流程修改需求：\n" + v.user_req + "\n\n";
    }
    // The Python-specific guidance goes after the requirements and before the hand-back
    // instruction, in both variants.
    if (python) p += kPythonFlowBlock;
    return p + output_requirement(v);
}

// The five settings lines of the user and API prompts, without a final break.
std::string manual_settings(const PromptValues& v) {
    // Like flow_settings, this continues a line whose label the caller already wrote, and leaves
    // the closing newline to the caller.
    return v.project_name + "\n- 目標模組 (module_name)：" + v.module_name + "\n- 專案版本 (version)：v" + v.version +
           "\n- 生成日期 (date)：" + v.current_date + "\n- 作者 (author)：" + v.author;
}

std::string manual_prompt(const PromptValues& v, bool user) {
    // The user-manual label carries no `(project_name)` key, unlike the API and flow prompts.
    const std::string project_field = user ? "- 套件/專案名稱：" : "- 專案名稱 (project_name)：";
    std::string p = instruction_header(v);
    if (v.refactor) {
        p += user ? "請根據使用者需求，對現有的 " : "請根據指示，對現有的 ";
        p += v.choice + (user ? " 進行功能說明更新與重構" : " 進行 API 規格與參數說明的重構");
        p += "：\n\n【特定任務設定】:\n" + project_field + manual_settings(v) + "\n" + existing_manual_line(v) + "\n\n";
        p += v.template_ref + source_list(v);
        p += user ? "\n\n- 手冊修改需求：\n" : "\n\n- API 修改需求：\n";
        p += v.user_req + "\n\n";
        return p + output_requirement(v);
    }
    p += user ? "請解析以下提供的原始碼，並根據指示撰寫一份易讀的 " : "請仔細解析以下提供的原始碼，並根據指示生成一份專業的 ";
    p += v.choice + "：\n\n【特定任務設定】:\n" + project_field + manual_settings(v) + "\n";
    p += v.template_ref + source_list(v) + "\n\n";
    // The requirement header wording follows the family; the section is skipped entirely when
    // user_req is empty.
    if (!v.user_req.empty()) p += (user ? "- 手冊生成需求：\n" : "- API 生成需求：\n") + v.user_req + "\n\n";
    return p + output_requirement(v);
}

}  // namespace

PromptFamily prompt_family(std::string_view goal_path, const std::optional<std::string>& template_path) {
    // Only the lowercased file name is tested, so directory names never count;
    // "goals/User_Flow.md" gives "user_flow.md", which matches "flow" first and becomes a flow
    // family despite containing "user".
    const std::string goal_name = brantel::to_lower(brantel::path_name(goal_path));
    if (contains(goal_name, "flow")) {
        // With no template path, a flow goal is always the C flow family.
        const bool python =
            template_path && contains(brantel::to_lower(brantel::path_name(*template_path)), "python");
        return python ? PromptFamily::PythonFlow : PromptFamily::CFlow;
    }
    // Any goal name without "flow" or "user", such as "api.md", falls to the API family.
    return contains(goal_name, "user") ? PromptFamily::User : PromptFamily::Api;
}

std::string build_prompt(const PromptValues& v) {
    switch (v.family) {
        case PromptFamily::PythonFlow: return flow_prompt(v, true);
        case PromptFamily::CFlow: return flow_prompt(v, false);
        case PromptFamily::User: return manual_prompt(v, true);
        // Api leaves the switch so the shared return below also covers any value outside the four
        // enumerators.
        case PromptFamily::Api: break;
    }
    return manual_prompt(v, false);
}

// Produces the same "@[...]" form the prompts use for goal, skill and manual paths.
std::string file_ref(std::string_view path) { return "@[" + brantel::absolute_path(path) + "]"; }

}  // namespace velkor::tomewright
