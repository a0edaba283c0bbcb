/*
 * Runs the document tool. The constructor reads the `config` section into members and builds a
 * menu table that pairs each label with a member function. run shows that menu, checks and
 * prepares output_dir, then calls the matching handler. Both handlers end in
 * execute_document_pipeline, which fetches the goal file, lets the user pick a Markdown source,
 * checks the output target, can collect extra requirements in an editor, builds the prompt through
 * the given PromptBuilder and sends one agent request. The answer comes back through the hand-back
 * file at kHandBackPath, is saved in output_dir, and only then is the hand-back file settled.
 */
#include <filesystem>

#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "brantel/settings.hpp"
#include "brantel/text.hpp"
#include "velkor/augurline/augurline.hpp"
#include "velkor/cli/configured.hpp"
#include "velkor/quillrun/quillrun.hpp"

namespace velkor::quillrun {

// The function-local static makes the logger on the first call, and every later call returns that
// same object.
brantel::Logger& log() {
    static brantel::Logger& logger = brantel::lazy_logger("Quillrun");
    return logger;
}

// Given to the command as its default YAML; backup_model is written as a one-item list.
const std::string_view DEFAULT_YAML_CONTENT =
    "config:\n"
    "  output_dir: \"./quillrun-gen\"\n"
    "  goal_path: \"_agy/goal/translate-i18n.yaml\"\n"
    "  skill_path: \"_agy/skill/quillrun-expert.yaml\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n";

// Drops each line whose first non-blank character is '#', joins the rest and trims the whole.
// Example: "# head\n  fix tables\n\n# note\nkeep code\n" keeps "  fix tables", "", "keep code" and
// a trailing "", and the trim gives "fix tables\n\nkeep code". Newlines are normalized first so
// that "\r\n" input splits the same way.
std::string clean_custom_requirements(std::string_view text) {
    std::vector<std::string> kept;
    for (auto& line : brantel::split(brantel::normalize_newlines(text), "\n")) {
        // rfind with position 0 only looks at index 0, so this is a starts-with test on the
        // left-trimmed line; the untrimmed line is what gets kept.
        if (brantel::trim_left(line).rfind('#', 0) == 0) continue;
        kept.push_back(std::move(line));
    }
    return brantel::trim(brantel::join(kept, "\n"));
}

QuillrunApp::QuillrunApp(const YAML::Node& config_dict, bool skip_editor_flag) {
    config = cli::app_config_section(config_dict);
    skip_editor = skip_editor_flag;
    output_dir = cli::section_text(config, "output_dir", "./quillrun-gen");
    goal_path = cli::section_path(config, "goal_path", "_agy/goal/quillrun-goal.yaml");
    skill_path = cli::section_path(config, "skill_path", "_agy/skill/quillrun-expert.yaml");
    default_model = cli::section_model(config, "default_model", "gemini-3.5-flash-m");
    backup_model = cli::section_models(config, "backup_model", YAML::Node("gemini-3.5-flash-l"));
    // The order here is the menu order, and run matches the user's choice against these exact
    // label strings, so a label change alters both the menu and the match.
    FUNCTION_REGISTRY = {
        {"1. 翻譯功能 (中英對照翻譯)", &QuillrunApp::run_translation},
        {"2. Markdown 技術文件排版 (格式美化)", &QuillrunApp::run_md_formatting},
    };
}

brantel::Result QuillrunApp::run() {
    std::vector<std::string> options;
    for (const auto& entry : FUNCTION_REGISTRY) options.push_back(entry.first);
    const std::string choice = brantel::select_option("💬 請選擇功能編號", options, "1", "💬 請選擇要執行的功能分類");
    // The folder check comes after the menu and before the handler, so a refused folder ends the
    // run before any file pick or editor.
    if (auto refused = augurline::check_output_folder_before_job(output_dir, "產出檔案", log())) return *refused;
    brantel::setup_output_dir(output_dir, &log());
    // A choice that equals no label falls through to the failure below.
    for (const auto& [text, handler] : FUNCTION_REGISTRY) {
        if (text == choice) return (this->*handler)();
    }
    log().error("❌ 錯誤：未知的執行功能：" + choice);
    return brantel::Result::failure("未知的執行功能: " + choice);
}

brantel::Result QuillrunApp::execute_document_pipeline(const std::string& goal_file, const std::string& goal_name,
                                                       const std::string& editor_label,
                                                       const PromptBuilder& prompt_builder,
                                                       const std::string& suffix) {
    // Overwrites the member goal_path with a path under _agy/goal/ built from goal_file, so the
    // configured goal_path is not used here; the directory is made first so the loaded file has a
    // place to go.
    goal_path = "_agy/goal/" + goal_file;
    std::filesystem::create_directories(brantel::path_parent(goal_path));
    brantel::load_or_download_content(goal_path, brantel::goal_base_url() + goal_file, "Goal 設定檔", &log());
    // The loader's return value is ignored, and the file's existence is checked afterwards, so a
    // load that leaves no file ends the run here.
    if (brantel::get_path_type(goal_path) == brantel::PathType::Missing) {
        log().error("❌ 錯誤：找不到必要的 " + goal_file + " 設定檔，停止執行。");
        return brantel::Result::failure("❌ 缺少 Goal 設定檔: " + goal_file);
    }

    brantel::ScanOptions scan;
    scan.extensions = {".md"};
    scan.label = "來源 Markdown 檔案";
    scan.logger = &log();
    const brantel::Selection selected = brantel::scan_and_select_files("./", scan);
    if (selected.empty()) {
        log().warning("⚠️ 未選取任何 Markdown 檔案作為來源。");
        return brantel::Result::failure("未選取來源檔案。");
    }
    // Only the first entry of the selection is used.
    const std::string src_file_path = selected.front().first;

    // Where the result goes is known now: a place the save would refuse ends
    // the run before the user's request and the agent's work are spent on it.
    const std::string save_filename = brantel::path_stem(src_file_path) + "_" + suffix + ".md";
    const std::string out_file_path = brantel::setup_output_file(output_dir, save_filename, &log());
    if (auto refused = augurline::refuse_save_before_job(brantel::check_owned_file_target(out_file_path), "產出檔案",
                                                         &log()))
        return *refused;

    std::string custom_req;
    // With skip_editor set, custom_req stays empty and the prompt builders leave out the user
    // block.
    if (!skip_editor) {
        // The marker is a '#' comment block framed by rules of 57 '=' signs, so
        // clean_custom_requirements strips it from whatever the user saves.
        const std::string rule = "# " + std::string(57, '=') + "\n";
        const std::string marker = rule + "# [" + editor_label + " (選填)]\n" +
                                   "# 如果有額外的自訂要求或特定格式規範，請在下方輸入 (存檔並關閉編輯器以繼續)：\n" + rule;
        custom_req = clean_custom_requirements(brantel::get_user_input_via_editor(marker, editor_label, &log()));
    }

    // Arguments follow the PromptBuilder order (goal, block name, source, requirements, hand-back
    // path), all paths made absolute for the @[...] references.
    const std::string prompt = prompt_builder(brantel::absolute_path(goal_path), goal_name,
                                              brantel::absolute_path(src_file_path), custom_req,
                                              brantel::absolute_path(kHandBackPath));

    log().info("⏳ 正在請求 AI 執行處理中...");
    augurline::AgyRequest request;
    request.file_path = goal_path;
    request.prompt = prompt;
    request.goal_path = goal_path;
    request.default_model = default_model;
    request.output_dir = brantel::path_text(output_dir);
    request.add_dot_dir = true;
    augurline::HandBackFile hand_back(kHandBackPath);
    const brantel::Result answer = hand_back.run_agent(request, "產出結果", &log());
    // After a failure the hand-back file stays as the agent left it; the next run removes it first.
    if (!answer.ok) return answer;
    // On success the message carries the agent's text; an empty text still counts as a failure and
    // nothing is saved.
    const std::string& processed_content = answer.message;
    if (processed_content.empty()) return brantel::Result::failure("❌ AI 處理失敗，產出內容為空。");

    const brantel::Result saved = brantel::save_local_file_content(out_file_path, processed_content, "產出檔案", &log());
    // The answer stays, and is named, until a copy of it is saved.
    if (auto failed = hand_back.settle(saved)) return *failed;

    log().info("🎉 處理完成！檔案已儲存：" + out_file_path);
    return brantel::Result::success("成功產出: " + brantel::path_name(out_file_path));
}

}  // namespace velkor::quillrun
