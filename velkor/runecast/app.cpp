/*
 * Generates or refactors one Bash script through the agent. run checks and prepares the output
 * folder, makes sure the goal and skill files and a template are there, offers any .sh files found
 * under the working directory for refactoring, then takes the request from an editor. Both prompt
 * builders share an opening that names the goal and skill files, and both end with the hand-back
 * instruction; the refactor prompt also names the target file. The answer returns through the
 * hand-back file. A refactor shows a diff against the old file, and the script is saved under a
 * new name in output_dir with mode 0755.
 */
#include "brantel/console.hpp"
#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "brantel/regex.hpp"
#include "brantel/settings.hpp"
#include "brantel/text.hpp"
#include "velkor/augurline/augurline.hpp"
#include "velkor/cli/configured.hpp"
#include "velkor/runecast/runecast.hpp"

namespace velkor::runecast {

// Created on first call and cached in a function-local static, under its own name.
brantel::Logger& log() {
    static brantel::Logger& logger = brantel::lazy_logger("Runecast");
    return logger;
}

// Compared with quillrun, this adds template_path to the keys.
const std::string_view DEFAULT_YAML_CONTENT =
    "config:\n"
    "  output_dir: \"./gen-bash\"\n"
    "  goal_path: \"_agy/goal/runecast-automation.yaml\"\n"
    "  skill_path: \"_agy/skill/runecast-expert.yaml\"\n"
    "  template_path: \"template/runecast_template.sh\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n";

namespace {

constexpr const char* kEditorMarker = "# 請在此輸入您需要的 Bash 腳本功能或修改需求 (存檔並關閉編輯器以繼續)\n";

// A name without its last extension; a dot that is the first or the last
// character does not start one.
std::string stem_of(const std::string& name) {
    // Example: "sync.sh" gives "sync" and "a.b.sh" gives "a.b", while ".bashrc", "run." and "tool"
    // come back unchanged.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return name;
    return name.substr(0, dot);
}

// Shared opening of both prompts; both paths are made absolute for the @[...] references.
std::string task_header(const std::string& goal_path, const std::string& skill_path) {
    return "根據 @[" + brantel::absolute_path(goal_path) + "] 裡的 `runecast-automation` 指示與 @[" +
           brantel::absolute_path(skill_path) + "] 技能，\n";
}

std::string output_request() {
    return augurline::hand_back_instruction("腳本內容", brantel::absolute_path(kHandBackPath));
}

}  // namespace

// Example: an answer containing "Script Name: sync_backup.sh" yields "sync_backup". With no tag,
// the fallback is returned as given, without stemming. The capture takes word characters, '-' and
// '.', so it stops at the first space.
std::string script_stem(std::string_view script_content, const std::string& fallback) {
    static const brantel::Regex tag(R"(Script Name:\s*([\w\-\.]+))");
    // Bytes that are not UTF-8 cannot be part of a name; they must not stop the search.
    const std::string subject = brantel::utf8_replace_invalid(script_content);
    const auto match = tag.search(subject);
    if (!match) return fallback;
    const std::string name = match->str(1);
    log().info("✅ 📝 偵測到腳本名稱標籤：" + name);
    return stem_of(name);
}

// The user's text is placed as is after "requirements:", and the agent is asked to choose the
// script name itself.
std::string build_generate_prompt(const std::string& goal_path, const std::string& skill_path,
                                  const std::string& template_path, const std::string& user_req) {
    return task_header(goal_path, skill_path) +
           "請根據指示，根據模板與需求生成新的 Bash 腳本：\n"
           "\n"
           "【特定任務設定】:\n"
           "- script_name: [請根據 requirements 需求，為此腳本決定一個合適的英文腳本名稱，例如: sync_backup.sh]\n"
           "- requirements: " +
           user_req + "\n" + "- template_code: @[" + brantel::absolute_path(template_path) + "]\n" + "\n" +
           output_request();
}

// target_name is the picked file's name without ".sh", which is why the extension is added back
// here.
std::string build_refactor_prompt(const std::string& goal_path, const std::string& skill_path,
                                  const std::string& template_path, const std::string& user_req,
                                  const std::string& target_name, const std::string& target_path) {
    return task_header(goal_path, skill_path) +
           "請根據指示，對現有的腳本進行重構：\n"
           "\n"
           "【特定任務設定】:\n"
           "- script_name: " +
           target_name + ".sh\n" + "- requirements: " + user_req + "\n" + "- template_code: @[" +
           brantel::absolute_path(template_path) + "]\n" + "- target_code: @[" + brantel::absolute_path(target_path) +
           "]\n" + "\n" + output_request();
}

// The backup default is built with cli::model_list, and there is no skip-editor flag because this
// app always asks for a request.
RunecastApp::RunecastApp(const YAML::Node& config_dict) {
    config = cli::app_config_section(config_dict);
    output_dir = cli::section_text(config, "output_dir", "./gen-bash");
    goal_path = cli::section_path(config, "goal_path", "_agy/goal/runecast-automation.yaml");
    skill_path = cli::section_path(config, "skill_path", "_agy/skill/runecast-expert.yaml");
    template_path = cli::section_path(config, "template_path", "template/runecast_template.sh");
    default_model = cli::section_model(config, "default_model", "gemini-3.5-flash-m");
    backup_model = cli::section_models(config, "backup_model", cli::model_list("gemini-3.5-flash-l"));
}

brantel::Result RunecastApp::run() {
    log().info("✅ 🚀 開始 Runecast 生成程序。輸出目錄：" + output_dir);
    // The script's name comes with the answer; where it goes is known now.
    if (auto refused = augurline::check_output_folder_before_job(output_dir, "Bash 腳本", log())) return *refused;
    brantel::setup_output_dir(output_dir, &log());

    // Runs after the folder check, so a refused folder ends the run before any goal, skill or
    // template is loaded.
    if (auto missing = augurline::ensure_goal_and_skill(goal_path, skill_path, log())) return *missing;

    const std::string template_content = brantel::load_or_download_content(
        template_path, brantel::template_base_url() + brantel::path_name(template_path), "Bash 腳本模板", &log());
    // An empty result ends the run, whether the load failed or the file itself is empty.
    if (template_content.empty()) {
        log().error("❌ 無法取得必要的模板檔案。");
        return brantel::Result::failure("無法取得必要的模板檔案。");
    }

    bool is_refactor = false;
    std::string target_path;
    std::string target_name;
    std::string current_content;

    brantel::FindOptions find;
    find.extensions = {".sh"};
    find.recursive = true;
    find.logger = &log();
    // Searches recursively from the working directory; with no .sh files the choice is skipped and
    // a new script is generated.
    const brantel::FileList files = brantel::find_files_with_extensions("./", find);
    if (!files.empty()) {
        brantel::echo("\n--- 📝 偵測到現有腳本，您可以選擇一個進行重構 (直接按 Enter 跳過並生成新腳本) ---");
        const brantel::Selection selected = brantel::interactive_select_files(files.paths, files.names, ".sh");
        // An empty selection keeps generate mode, and only the first selected file is refactored.
        if (!selected.empty()) {
            target_path = selected.front().first;
            target_name = selected.front().second;
            log().info("✅ 🔄 已選取檔案，進入重構模式：" + target_name + ".sh");
            current_content = brantel::load_local_file_content(target_path, "現有腳本內容", &log());
            is_refactor = true;
        }
    }

    brantel::echo("\n--- 🐚 AI Bash Script 助手 ---");
    const std::string user_req = brantel::get_user_input_via_editor(kEditorMarker, "Bash 腳本需求", &log());
    // An empty request ends the run, since both prompts need requirements.
    if (user_req.empty()) {
        log().warning("⚠️ 未獲取到有效需求，程序結束。");
        return brantel::Result::failure("未獲取到有效需求，程序結束。");
    }

    log().info(std::string("✅ 🤖 正在請求 AI ") + (is_refactor ? "重構" : "根據模板生成") + "腳本 ⏳...");
    const std::string prompt =
        is_refactor ? build_refactor_prompt(goal_path, skill_path, template_path, user_req, target_name, target_path)
                    : build_generate_prompt(goal_path, skill_path, template_path, user_req);
    log().debug("Prompt:\n" + prompt);

    augurline::AgyRequest request;
    request.prompt = prompt;
    request.goal_path = goal_path;
    request.skill_path = skill_path;
    request.default_model = default_model;
    request.output_dir = brantel::path_text(output_dir);
    request.add_dot_dir = true;
    augurline::HandBackFile hand_back(kHandBackPath);
    const brantel::Result answer = hand_back.run_agent(request, "AI 產出的 Bash 腳本", &log());
    const char* mode = is_refactor ? "重構" : "生成";
    if (!answer.ok) {
        // The hand-back file stays as the agent left it; the next run removes it first.
        log().error(std::string("❌ AI ") + mode + "腳本失敗: " + answer.message);
        return brantel::Result::failure("AI 執行失敗: " + answer.message);
    }
    const std::string& script_content = answer.message;
    if (script_content.empty()) {
        log().error("❌ 無法讀取 AI 產出的腳本內容。");
        return brantel::Result::failure("無法讀取 AI 產出的腳本內容。");
    }

    // The diff is only shown; the original file is not written, because the result goes to a new
    // path in output_dir.
    if (is_refactor) {
        augurline::display_content_diff(current_content, script_content, target_name + ".sh (Original)",
                                        target_name + ".sh (Refactored)");
    }

    // A refactor with no name tag reuses the original's name, and a new script uses
    // "generated_script"; get_unique_path then picks the path in output_dir.
    const std::string file_stem = script_stem(script_content, is_refactor ? target_name : "generated_script");
    // The save makes the output folder again if it has gone since the start,
    // so that a folder that cannot be made is a failed save like any other.
    const std::string out_file_path = brantel::get_unique_path(output_dir, file_stem, ".sh");
    const std::string out_name = brantel::path_name(out_file_path);

    // Executable from the moment it appears, even in a run cancelled right after.
    const brantel::Result saved =
        brantel::save_local_file_content(out_file_path, script_content, "Bash 腳本", &log(), 0755);
    // A failed save is logged here and then passed to settle, whose result decides whether the run
    // stops.
    if (!saved.ok) log().error("❌ 儲存腳本失敗: " + saved.message);
    // The answer stays, and is named, until a copy of it is saved.
    if (auto failed = hand_back.settle(saved)) return *failed;
    log().info("✅ 已自動為腳本加上執行權限 (chmod +x)：" + out_name);

    log().info(std::string("🎉 成功完成") + mode + "！檔案已更新：" + out_file_path);
    return brantel::Result::success("成功產出: " + out_name);
}

}  // namespace velkor::runecast
