/*
 * Generates one template file with an agent. MoldcraftApp takes output_dir and default_model from
 * the config section, and run() then checks the output folder and the goal and skill files. Next
 * it asks for a file kind, lets the user pick reference files from a recursive scan of ./, and
 * reads a description from an editor. It builds a prompt that names the goal, the skill, the picks
 * and the hand-back file by absolute path, and runs the agent through HandBackFile. The answer is
 * saved under a name it proposes, or a default, at a path not yet taken, and only then is the
 * hand-back settled.
 */
#include <algorithm>

#include "brantel/console.hpp"
#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "brantel/regex.hpp"
#include "brantel/text.hpp"
#include "velkor/augurline/augurline.hpp"
#include "velkor/cli/configured.hpp"
#include "velkor/moldcraft/moldcraft.hpp"

namespace velkor::moldcraft {

brantel::Logger& log() {
    static brantel::Logger& logger = brantel::lazy_logger("Moldcraft");
    return logger;
}

// Its values match the fallbacks the constructor uses when a key is absent.
const std::string_view DEFAULT_YAML_CONTENT =
    "config:\n"
    "  output_dir: \"./gen-template\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n";

namespace {

constexpr const char* kEditorMarker =
    "# 請在此輸入您的 template 生成需求 (例如：定義一個通用的 C 語言測試框架)\n"
    "# 存檔並關閉編輯器以繼續。\n";

// Folders the all-files scan never enters (the output folder is added).
const std::vector<std::string> kExcludedFolders{".venv", ".agents", "__pycache__", "build", "dist",
                                                "velkor.egg-info"};

// This message is shared by every case where pick_references returns nothing.
constexpr const char* kNothingPicked = "❌ 未選取任何檔案或掃描失敗。";

// The reference files arrive as one "@[absolute path]" line each. The prompt ends with the
// hand-back instruction, which names the hand-back file's absolute path.
std::string build_prompt(const std::string& goal_name, const std::string& label, const std::string& user_desc,
                         const std::string& file_refs) {
    return "根據 @[" + brantel::absolute_path(kGoalPath) + "] 裡的 `" + goal_name + "` 指示與 @[" +
           brantel::absolute_path(kSkillPath) + "] 技能：\n" + "請根據指示，針對以下參考檔案與自訂描述生成樣板內容：\n" +
           "\n" + "【特定任務設定】:\n" + "- file_type: " + label + "\n" + "- user_description: " + user_desc + "\n" +
           "- 參考檔案清單 (請自行讀取檔案內容)：\n" + file_refs + "\n" + "\n" +
           augurline::hand_back_instruction("樣板內容", brantel::absolute_path(kHandBackPath));
}

// The reference files the user picks; empty when there is nothing to pick or
// nothing was picked (each logged).
brantel::Selection pick_references(const FileKind& kind, const std::string& output_dir) {
    // The folder is checked before any scan, so a missing folder is logged as such rather than as
    // "no files found".
    if (brantel::get_path_type("./", &log()) != brantel::PathType::Directory) {
        log().error("❌ 來源資料夾不存在或無效：./");
        return {};
    }
    brantel::FindOptions find;
    find.recursive = true;
    find.logger = &log();
    // With an extension, only matching files are listed. For all files, the fixed folders and the
    // output folder are skipped instead.
    if (kind.ext) {
        find.extensions = {*kind.ext};
    } else {
        find.exclude_paths = kExcludedFolders;
        // "./gen-template" yields "gen-template", which keeps earlier templates out of the picks.
        // Empty, "." and ".." name no single folder and are not added.
        const std::string out_dir_name = brantel::path_name(brantel::path_text(output_dir));
        if (!out_dir_name.empty() && out_dir_name != "." && out_dir_name != "..")
            find.exclude_paths.push_back(out_dir_name);
    }
    const brantel::FileList files = brantel::find_files_with_extensions("./", find);
    if (files.empty()) {
        log().error("❌ 在 ./ 中找不到任何 " + kind.label + " 檔案。");
        return {};
    }
    // All files passes "" as the extension.
    brantel::Selection selected = brantel::interactive_select_files(files.paths, files.names, kind.ext.value_or(""));
    if (selected.empty()) log().warning("⚠️ 未選取任何有效 " + kind.label + " 檔案，程序結束。");
    return selected;
}

}  // namespace

const std::vector<std::string>& kind_options() {
    static const std::vector<std::string> options{"Markdown 檔案 (.md)", "C 語言檔案 (.c)", "Python 檔案 (.py)",
                                                  "其他類型 (所有檔案)"};
    return options;
}

// The first substring that matches decides the kind, so "C 語言檔案 (.c)" gives {".c", "C"}. Any
// unmatched text, including the fourth option, gives all files with no extension.
FileKind file_kind(std::string_view choice) {
    if (choice.find("Markdown") != std::string_view::npos) return {".md", "Markdown"};
    if (choice.find("C 語言") != std::string_view::npos) return {".c", "C"};
    if (choice.find("Python") != std::string_view::npos) return {".py", "Python"};
    return {std::nullopt, "所有"};
}

std::optional<std::string> proposed_file_name(std::string_view doc_content) {
    // The match is case-blind and takes word characters, ".", "_" and "-" after "filename:", so
    // "Filename: my_tpl.c" yields "my_tpl.c".
    static const brantel::Regex pattern(R"(filename:\s*([\w_.-]+))", brantel::Regex::IgnoreCase);
    // Bytes that are not UTF-8 cannot be part of a name; they must not stop the search.
    const std::string text = brantel::utf8_replace_invalid(doc_content);
    const std::vector<std::string> lines = brantel::split_lines(text);
    // Only the first ten lines are searched, and the first match wins.
    for (size_t i = 0; i < lines.size() && i < 10; ++i) {
        const auto match = pattern.search(lines[i]);
        if (!match) continue;
        std::string name = brantel::trim(match->str(1));
        // A name that is only a folder reference would put the output outside its folder.
        if (name == "." || name == "..") return std::nullopt;
        return name;
    }
    return std::nullopt;
}

MoldcraftApp::MoldcraftApp(const YAML::Node& config_dict) {
    config = cli::app_config_section(config_dict);
    output_dir = cli::section_text(config, "output_dir", "./gen-template");
    default_model = cli::section_model(config, "default_model", "gemini-3.5-flash-m");
}

brantel::Result MoldcraftApp::run() {
    log().info("🚀 開始 Moldcraft 範本生成程序。目標資料夾：./");
    // The template's name comes with the answer; where it goes is known now.
    if (auto refused = augurline::check_output_folder_before_job(output_dir, "範本檔案", log())) return *refused;
    // Both checks run before any question is asked, so a refused folder or a missing file costs
    // the user no input.
    if (auto missing = augurline::ensure_goal_and_skill(kGoalPath, kSkillPath, log())) return *missing;

    const std::string choice = brantel::select_option("💬 請輸入編號", kind_options(), "3",
                                                      "💬 請選擇目標檔案與輸出樣板的類型");
    const FileKind kind = file_kind(choice);

    brantel::echo("\n--- 💬 請選擇範本資料來源 ---");
    const brantel::Selection selected = pick_references(kind, output_dir);
    if (selected.empty()) return brantel::Result::failure(kNothingPicked);

    const std::string user_desc = brantel::get_user_input_via_editor(kEditorMarker, "範本生成需求", &log());
    // An empty description stops the job before the agent runs.
    if (user_desc.empty()) return brantel::Result::failure("❌ 未輸入任何需求，停止生成。");

    std::vector<std::string> refs;
    for (const auto& [path, name] : selected) refs.push_back("@[" + brantel::absolute_path(path) + "]");
    // Only Markdown uses the document goal. An absent extension compares unequal to ".md", so all
    // files use the code goal.
    const std::string goal_name = kind.ext == ".md" ? "moldcraft-doc" : "moldcraft-code";

    log().info("⏳ 正在透過 agy 請求 AI 生成範本檔案 (共 " + std::to_string(selected.size()) + " 個來源檔案) ...");
    const std::string prompt = build_prompt(goal_name, kind.label, user_desc, brantel::join(refs, "\n"));
    log().debug("🔍 顯示 prompt 內容：\n" + prompt);

    augurline::AgyRequest request;
    request.prompt = prompt;
    request.goal_path = kGoalPath;
    request.skill_path = kSkillPath;
    request.default_model = default_model;
    request.output_dir = brantel::path_text(output_dir);
    request.add_dot_dir = true;
    augurline::HandBackFile hand_back(kHandBackPath);
    const brantel::Result answer = hand_back.run_agent(request, "AI 產出的樣板內容", &log());
    // An agent failure is returned unchanged.
    if (!answer.ok) return answer;
    const std::string& doc_content = answer.message;

    // For all files, the first picked file's suffix is used, so picking "notes.txt" first gives
    // ".txt".
    const std::string ext = kind.ext ? *kind.ext : brantel::path_suffix(brantel::path_name(selected.front().first));
    const std::string filename = proposed_file_name(doc_content).value_or("custom_template" + ext);
    std::string base_name = filename;
    // The suffix comes off only when it equals ext, so it is not doubled when get_unique_path adds
    // ext back: "my_tpl.c" with ".c" gives "my_tpl".
    if (!ext.empty() && filename.size() >= ext.size() && filename.compare(filename.size() - ext.size(), ext.size(), ext) == 0)
        base_name = filename.substr(0, filename.size() - ext.size());

    // The save makes the output folder: one that cannot be made is a failed
    // save, and the answer is kept.
    const std::string out_path = brantel::get_unique_path(output_dir, base_name, ext);
    log().info("🆕 產出範本檔案路徑已確定：" + out_path);

    // An empty answer fails here, after the path is chosen but before anything is written.
    if (doc_content.empty()) return brantel::Result::failure("❌ AI 生成範本失敗，請檢查 API 設定。");

    const brantel::Result saved = brantel::save_local_file_content(out_path, doc_content, "範本檔案", &log());
    // The answer stays, and is named, until a copy of it is saved.
    if (auto failed = hand_back.settle(saved)) return *failed;
    log().info("🎉 範本檔案成功產出並儲存至：" + out_path);
    // The success message carries only the file name, while the log line above has the full path.
    return brantel::Result::success("範本檔案成功產出：" + brantel::path_name(out_path));
}

}  // namespace velkor::moldcraft
