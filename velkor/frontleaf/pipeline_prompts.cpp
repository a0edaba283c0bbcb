/*
 * Builds the text prompts handed to an agent, either to refactor an existing README or to write a
 * new one, from a PromptValues record whose paths are already absolute. Both builders share the
 * same helpers: file_ref wraps each path in an @[...] reference, settings_block lists name,
 * version, date and author, and output_block appends the hand-back instruction, which always comes
 * last. The refactor prompt points at the temp files for the current README, diff and log. The
 * new-README prompt points only at the log and inserts template_ref as given.
 */
#include <string>
#include <string_view>

#include "brantel/text.hpp"
#include "velkor/augurline/augurline.hpp"
#include "velkor/frontleaf/pipeline_parts.hpp"

namespace velkor::frontleaf::pipeline {

namespace {

std::string file_ref(std::string_view abs_path) {
    return "@[" + std::string(abs_path) + "]";
}

std::string request_line(std::string_view user_req) {
    // An empty request is written as a fixed "nothing specified" phrase instead of being left
    // blank.
    return "- 使用者修改需求：" + std::string(user_req.empty() ? "無特別指定" : user_req) + "\n";
}

std::string settings_block(const PromptValues& v) {
    std::string s;
    s += "【特定任務設定】:\n";
    s += "- 專案名稱 (project_name)：" + v.project_name + "\n";
    // The "v" is added here, so next_version is expected without its own prefix; for example,
    // "1.2.4" prints as "v1.2.4".
    s += "- 專案版本：v" + v.next_version + "\n";
    s += "- 生成日期：" + v.current_date + "\n";
    s += "- 作者：" + v.author + "\n";
    return s;
}

std::string output_block(const PromptValues& v) {
    return augurline::hand_back_instruction(" Markdown 內容", v.hand_back_path);
}

}  // namespace

std::string template_ref_line(std::string_view template_abs_path) {
    return "- 參考輸出範本 (請務必嚴格依照此範本結構與風格輸出)：" + file_ref(template_abs_path) + "\n";
}

std::string build_refactor_prompt(const PromptValues& v, bool is_c_mcu_project) {
    std::string p;
    p += "根據 " + file_ref(v.goal_path) + " 裡的 `dezez-readme-refactor` 指示與 " + file_ref(v.skill_path) + " 技能，\n";
    p += is_c_mcu_project ? "請根據指示，對現有的 MCU C Project README.md 內容進行重構更新。\n"
                          : "請根據指示，對現有的 README.md 內容進行重構更新。\n";
    p += "\n";
    p += settings_block(v);
    // For a C MCU project the source folder becomes a required read of its .c/.h files. Otherwise
    // it is only an optional reference.
    if (is_c_mcu_project) {
        p += "- 原始碼目錄：請閱讀並參考原 " + file_ref(v.source_dir) +
             " 目錄下的原始 C 語言與標頭檔案（.c / .h），以獲取硬體周邊配置、功能實作等完整上下文。\n";
    } else {
        p += "- 原始碼目錄：有需要的時候可以參考原 " + file_ref(v.source_dir) + " 目錄下的原始檔案以獲取完整上下文。\n";
    }
    p += "\n";
    p += "【現有的 README.md 內容 (current_content)】:\n";
    p += "已寫入至暫存檔：" + file_ref(v.readme_tmp_path) + "\n";
    p += "\n";
    p += "【修改需求與程式碼變更 (user_req 與 Git Diff)】:\n";
    p += request_line(v.user_req);
    p += "- 自上次版本至今的程式碼變更已寫入至暫存檔：" + file_ref(v.diff_tmp_path) + "\n";
    p += "\n";
    p += "【Git Commit 歷史紀錄 (Git Commit Log)】:\n";
    p += "- Commit Log 已寫入至暫存檔：" + file_ref(v.log_tmp_path) + "\n";
    p += "\n";
    p += output_block(v);
    return p;
}

std::string build_new_readme_prompt(const PromptValues& v, bool is_c_mcu_project) {
    std::string p;
    p += "根據 " + file_ref(v.goal_path) + " 裡的 `dezez-frontleaf` 指示與 " + file_ref(v.skill_path) + " 技能，\n";
    p += is_c_mcu_project ? "請根據指示，針對 MCU C Project 原始碼內容生成 README.md 說明文件。\n"
                          : "請根據指示，針對專案原始碼內容生成 README.md 操作手冊。\n";
    p += "\n";
    if (is_c_mcu_project) {
        p += "【重要指示】：請閱讀原 " + file_ref(v.source_dir) +
             " 目錄下的原始 C 語言與標頭檔案（.c / .h），以了解專案的硬體架構、周邊配置（如 GPIO/SPI/I2C "
             "等）、選單選項與功能實作細節。\n";
    } else {
        p += "【重要指示】：請閱讀原 " + file_ref(v.source_dir) + " 目錄下的原始檔案，以了解專案的 CLI 實作與參數定義細節。\n";
    }
    p += "\n";
    p += settings_block(v);
    // The request typed in the editor would otherwise be lost for a new README;
    // it is carried in the refactor prompt's words, and only when given.
    if (!v.user_req.empty()) p += request_line(v.user_req);
    p += "\n";
    // template_ref_line supplies its own trailing newline. When template_ref is empty, the two
    // surrounding breaks simply leave an extra blank line.
    p += v.template_ref;
    p += "\n";
    p += "【Git Commit 歷史紀錄 (Git Commit Log)】:\n";
    p += "- 所有的 Commit Log 已寫入至暫存檔：" + file_ref(v.log_tmp_path) + "\n";
    p += "\n";
    p += output_block(v);
    return p;
}

std::string mask_prompt_for_log(std::string_view prompt, std::string_view diff_content,
                                std::string_view current_content) {
    std::string masked(prompt);
    // The diff is masked before the README text, and empty texts are skipped. The builders in this
    // file insert only file references, not contents, so masking changes only prompts that hold
    // these texts literally.
    if (!diff_content.empty()) masked = brantel::replace_all(masked, diff_content, "<diff_content_hidden>");
    if (!current_content.empty()) masked = brantel::replace_all(masked, current_content, "<current_content_hidden>");
    return masked;
}

}  // namespace velkor::frontleaf::pipeline
