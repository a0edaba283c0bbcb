/*
 * Supplies the two document handlers and the prompt text they send. run_translation shows a
 * sub-menu from a fixed table and turns the chosen row into a goal block name, a prompt mode and
 * the output file suffix. run_md_formatting fixes these values and adds author, date and version
 * metadata. Each handler passes execute_document_pipeline a PromptBuilder lambda that captures its
 * settings by value. Both lambdas end with the shared closing block, which asks the agent to write
 * its output to the hand-back path.
 */
#include <map>

#include "brantel/file_io.hpp"
#include "brantel/text.hpp"
#include "velkor/quillrun/quillrun.hpp"

namespace velkor::quillrun {

namespace {

// The author named in the metadata of every formatted document.
constexpr const char* kAuthorName = "Dezez Lin";
// Goes into the metadata after a 'v', giving "v0.0.1".
constexpr const char* kVersion = "0.0.1";

// One sub-menu row: the instruction block name inside the goal file, the mode text placed in the
// prompt, and the direction, which also becomes the output file suffix.
struct TranslationConfig {
    const char* goal_name;
    const char* translate_mode;
    const char* direction;
};

// The sub-menu, in menu order.
const std::vector<std::pair<std::string, TranslationConfig>>& translation_configs() {
    // Built once on first use. Rows 1 and 3, and rows 2 and 4, share a goal block and differ only
    // in mode.
    static const std::vector<std::pair<std::string, TranslationConfig>> configs{
        {"1. 技術文件中翻英", {"translate-zh-to-en-gen", "technical", "ZH_to_EN"}},
        {"2. 技術文件英翻中", {"translate-en-to-zh-gen", "technical", "EN_to_ZH"}},
        {"3. Report Mail 中翻英", {"translate-zh-to-en-gen", "report_email", "ZH_to_EN"}},
        {"4. Report Mail 英翻中", {"translate-en-to-zh-gen", "report_email", "EN_to_ZH"}},
    };
    return configs;
}

// The user's block, when there is one, then the output request.
std::string closing(const std::string& custom, const char* custom_heading, const char* product,
                    const std::string& out_tmp) {
    std::string text;
    // An empty custom string leaves out the heading too, so a skipped or blank editor adds nothing
    // here.
    if (!custom.empty()) text += std::string(custom_heading) + "\n" + custom + "\n\n";
    return text + "【輸出要求】:\n" + "請務必使用 `write_to_file` 工具，將" + product + "產出的內容\n" +
           "直接寫入到絕對路徑：`" + out_tmp + "` 檔案中。\n";
}

}  // namespace

// translate_mode is captured by copy, so the builder does not depend on the caller's string after
// it returns.
PromptBuilder translation_prompt_builder(std::string translate_mode) {
    return [translate_mode](const std::string& goal_path_str, const std::string& g_name,
                            const std::string& source_path_str, const std::string& custom,
                            const std::string& out_tmp) {
        return "根據 @[" + goal_path_str + "] 裡的 `" + g_name + "` 指示：\n" + "請將以下原始內容進行翻譯：\n" + "\n" +
               "【翻譯模式設定】:\n" + "- 模式：" + translate_mode + "\n" + "\n" +
               "【原始內容 (請自行讀取檔案內容)】:\n" + "- @[" + source_path_str + "]\n" + "\n" +
               closing(custom, "【使用者自訂要求】:", "翻譯", out_tmp);
    };
}

// The block name is fixed to md-formatting-gen, so the g_name argument is ignored. Date and
// version are fixed when the builder is made, not when the prompt is written.
PromptBuilder formatting_prompt_builder(std::string author_name, std::string current_date, std::string version) {
    return [author_name, current_date, version](const std::string& goal_path_str, const std::string&,
                                                const std::string& source_path_str, const std::string& custom,
                                                const std::string& out_tmp) {
        return "根據 @[" + goal_path_str + "] 裡的 `md-formatting-gen` 指示：\n" +
               "請對以下 Markdown 檔案進行排版優化：\n" + "\n" + "【元數據設定 (Metadata)】:\n" +
               "- author_name：" + author_name + "\n" + "- date：" + current_date + "\n" + "- version：v" +
               version + "\n" + "\n" + "【原始內容 (請自行讀取檔案內容)】:\n" + "- @[" + source_path_str + "]\n" +
               "\n" + closing(custom, "【使用者自訂排版要求】:", "排版", out_tmp);
    };
}

brantel::Result QuillrunApp::run_translation() {
    log().info("🚀 開始執行翻譯功能...");
    std::vector<std::string> options;
    for (const auto& entry : translation_configs()) options.push_back(entry.first);
    const std::string choice = brantel::select_option("💬 請選擇編號", options, "1", "💬 請選擇翻譯子功能");
    // Starting from the first row means a choice that matches no label falls back to row 1 instead
    // of leaving row unset.
    TranslationConfig row = translation_configs().front().second;
    for (const auto& [text, config] : translation_configs()) {
        if (text == choice) row = config;
    }
    // All four rows read the same goal file; the row's goal_name picks the block inside it.
    return execute_document_pipeline("translate-i18n.yaml", row.goal_name, "翻譯自訂要求",
                                     translation_prompt_builder(row.translate_mode), row.direction);
}

brantel::Result QuillrunApp::run_md_formatting() {
    log().info("🚀 開始執行 Markdown 技術文件排版優化功能...");
    return execute_document_pipeline("md-formatting.yaml", "md-formatting-gen", "排版自訂規則",
                                     formatting_prompt_builder(kAuthorName, brantel::local_date(), kVersion), "formatted");
}

}  // namespace velkor::quillrun
