/*
 * Runs graftling in five stages. It gets and checks a subcommand name and description, picks a
 * package folder in the current directory, places the Python CLI template there as file_name, lets
 * an agent rewrite it into the feature, then has an agent register it in the package's cli.py.
 * Each stage returns a Result to stop the run or nullopt to go on. run() keeps this order because
 * later stages rely on prj_folder and on the naming vars set earlier. The prompt builders point
 * the agent at absolute paths of the goal, skill, target and hand-back files.
 */
#include "brantel/console.hpp"
#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "brantel/settings.hpp"
#include "brantel/text.hpp"
#include "velkor/augurline/augurline.hpp"
#include "velkor/graftling/graftling.hpp"

namespace velkor::graftling {

namespace {

using brantel::Result;

// The new module is written under the subcommand's name: a name that would
// put it outside the package, or over the package's own files, ends the run
// before anything is touched.
std::optional<Result> refuse_unfit_name(const std::string& name) {
    // check_subcommand_name yields text only for a refused name, and that text is both logged and
    // returned as the failure message.
    const auto refused = augurline::check_subcommand_name(name);
    if (!refused) return std::nullopt;
    log().error("❌ " + *refused);
    return Result::failure(*refused);
}

// Prompts embed absolute paths, so the references do not depend on the folder the agent works in.
std::string abs(const std::string& path) { return brantel::absolute_path(path); }

// Both jobs see the goal, the skill, the chosen package and the project.
augurline::AgyRequest agent_request(const GraftlingApp& app, std::string prompt) {
    augurline::AgyRequest request;
    request.prompt = std::move(prompt);
    request.default_model = app.default_model;
    request.goal_path = app.goal_path;
    request.skill_path = app.skill_path;
    // Dereferences prj_folder, so this is valid only after choose_package has set it; run keeps
    // that order.
    request.prj_folder = *app.prj_folder;
    request.add_dot_dir = true;
    return request;
}

}  // namespace

// cls fills the app name, the class name (with an `App` suffix) and the logger name. cmd fills the
// function name and the config prefix, and sub builds the default folders. For example,
// sub_cli_name `my-feature` gives ./my-feature-gen and _agy/goal/my-feature-goal.yaml.
std::string build_feature_prompt(const GraftlingApp& app, const std::string& target_path, const std::string& cli_name) {
    const std::string& cls = app.class_name;
    const std::string& sub = app.sub_cli_name;
    const std::string& cmd = app.cmd_name;
    return "根據 @[" + abs(app.goal_path) + "] 裡的 `dezez-feature` 指示與 @[" + abs(app.skill_path) +
           "] 技能，\n利用以下參數將包含花括號佔位符的範本檔案 @[" + abs(target_path) +
           "] 重構為新的功能模組。\n"
           "請依據功能描述將代碼重構，並嚴格將範本中的所有佔位符變數替換為以下新參數值：\n"
           "【重構參數與佔位符對應關係】:\n"
           "- app_name (替換 {{app_name}}): " + cls +
           "\n- app_class_name (替換 {{app_class_name}}): " + cls +
           "App\n- app_logger_name (替換 {{app_logger_name}}): " + cls +
           "\n- cli_name (替換 {{cli_name}}): " + cli_name +
           "\n- sub_cli_name (替換 {{sub_cli_name}}): " + sub +
           "\n- cli_func_name (替換 {{cli_func_name}}): " + cmd +
           "\n- config_filename_prefix (替換 {{config_filename_prefix}}): " + cmd +
           "\n- default_output_dir (替換 {{default_output_dir}}): ./" + sub +
           "-gen\n- default_goal_path (替換 {{default_goal_path}}): _agy/goal/" + sub +
           "-goal.yaml\n- default_skill_path (替換 {{default_skill_path}}): _agy/skill/" + sub +
           "-expert.yaml\n\n【其他變數與需求描述】:\n- feature_desc: " + app.feature_desc +
           "\n- template_code: @[" + abs(target_path) +
           "]\n\n請注意：\n"
           "1. 請根據 `feature_desc` 功能描述，推導決定該功能合適的目標副檔名 {{target_file_extension}}"
           "（如 Python 檔使用 .py，Markdown 使用 .md）與對應名稱 {{file_label}}"
           "（如 Python 檔案 或 Markdown 檔案）並進行替換。\n" +
           augurline::hand_back_instruction("程式碼", abs(kFeatureHandBack));
}

// cli.py is given both as the file to edit and as cli_code, alongside the module file name and the
// function found in the generated module.
std::string build_register_prompt(const GraftlingApp& app, const std::string& cli_file, const std::string& func_name) {
    return "根據 @[" + abs(app.goal_path) + "] 裡的 `dezez-register` 指示與 @[" + abs(app.skill_path) +
           "] 技能，\n在主進入點檔案 @[" + abs(cli_file) + "] 中註冊新子指令，變數如下：\n- sub_cli_name: " +
           app.sub_cli_name + "\n- file_name: " + app.file_name + "\n- func_name: " + func_name +
           "\n- cli_code: @[" + abs(cli_file) + "]\n\n" +
           augurline::hand_back_instruction("程式碼", abs(augurline::kRegisterHandBackPath));
}

Result GraftlingApp::run() {
    if (auto ended = request_feature()) return *ended;
    if (auto ended = choose_package()) return *ended;
    // file_name was set by update_naming_vars, either in the constructor or after the prompt, so
    // the module goes directly inside the chosen package.
    const std::string target_path = brantel::path_join(*prj_folder, file_name);
    if (auto ended = place_template(target_path)) return *ended;
    if (auto ended = fill_feature(target_path)) return *ended;
    return register_feature(target_path);
}

std::optional<Result> GraftlingApp::request_feature() {
    // A configured name: no question and no editor.
    if (!sub_cli_name.empty()) return refuse_unfit_name(sub_cli_name);

    sub_cli_name = brantel::trim(brantel::prompt("💬 請輸入新的子指令名稱 (kebab-case, 例如: my-feature)"));
    if (sub_cli_name.empty()) {
        log().warning("⚠️ 未輸入子指令名稱，程序結束。");
        return Result::failure("未輸入子指令名稱。");
    }
    // The check runs before update_naming_vars, so a refused name never yields class or file
    // names.
    if (auto refused = refuse_unfit_name(sub_cli_name)) return refused;
    update_naming_vars();

    const std::string marker = "# 請在此輸入功能描述，未輸入就使用目前設定。存檔並關閉編輯器以繼續。\n# 目前設定: " +
                               feature_desc + "\n";
    // An empty result keeps the configured feature_desc. Any other text replaces it after
    // trimming.
    const std::string user_input_desc = brantel::get_user_input_via_editor(marker, "功能描述", &log());
    if (!user_input_desc.empty()) feature_desc = brantel::trim(user_input_desc);
    return std::nullopt;
}

std::optional<Result> GraftlingApp::choose_package() {
    log().info("✅ 🔍 正在掃描目前目錄以選取專案...");
    brantel::DirectoryListOptions listing;
    listing.root_path = ".";
    // Hidden and underscore-prefixed folders, such as _agy, are skipped, as are build output and
    // egg-info metadata.
    listing.exclude_prefixes = {".", "_"};
    // The feature template's own folder is never a package.
    listing.exclude_names = {"build", "docs-gen", "dist", "template"};
    listing.exclude_suffixes = {".egg-info"};
    const brantel::FileList folders = brantel::get_directory_list(listing);
    if (folders.empty()) {
        log().error("❌ 目前目錄下找不到任何符合條件的專案資料夾。");
        return Result::failure("找不到符合條件的專案資料夾。");
    }

    log().info("✅ 💡 提示：請選取一個專案資料夾作為目標");
    // Only the first selected entry is used, and its path becomes prj_folder.
    const brantel::Selection selected = brantel::interactive_select_files(folders.paths, folders.names, " (資料夾)");
    if (selected.empty()) {
        log().warning("⚠️ 未選取目標資料夾，程序中斷。");
        return Result::failure("未選取目標資料夾。");
    }
    prj_folder = selected.front().first;
    log().info("✅ 已選取目標專案：" + *prj_folder);
    log().info("✅ 🚀 開始 Graftling 開發程序。子指令：" + sub_cli_name);
    return std::nullopt;
}

std::optional<Result> GraftlingApp::place_template(const std::string& target_path) {
    // The parent folders are created first, so a missing goal or skill file can be saved once
    // downloaded.
    brantel::setup_output_dir(brantel::path_parent(goal_path));
    brantel::setup_output_dir(brantel::path_parent(skill_path));
    brantel::load_or_download_content(goal_path, brantel::goal_base_url() + brantel::path_name(goal_path),
                                      "Goal 設定檔", &log());
    brantel::load_or_download_content(skill_path, brantel::skill_base_url() + brantel::path_name(skill_path),
                                      "Skill 設定檔", &log());
    // The load results are not checked. The run goes on only if both files exist afterwards, so a
    // failed download stops it before the template is written.
    if (!brantel::path_exists(goal_path) || !brantel::path_exists(skill_path)) {
        log().error("❌ 錯誤：找不到必要的 Goal 或 Skill 設定檔，停止生成。");
        return Result::failure("❌ 缺少必要的 Goal 或 Skill 設定檔");
    }

    const std::string template_content = brantel::load_or_download_content(
        kTemplatePath, brantel::template_base_url() + "python_agy_cli_template.py", "Python CLI 範本", &log());
    // Only empty template text counts as a failed load.
    if (template_content.empty()) {
        log().error("❌ 無法獲取範本程式碼。");
        return Result::failure("範本載入失敗。");
    }

    // A module of the same name is the user's work: replaced only on a yes.
    if (brantel::path_exists(target_path) &&
        !brantel::confirm("💬 " + target_path + " 已存在，是否以範本覆寫？", false)) {
        log().warning("⚠️ 已保留既有的 " + target_path + "，程序中斷。");
        return Result::failure(target_path + " 已存在，未覆寫。");
    }
    // A failed save keeps only its message in the returned failure.
    const Result saved = brantel::save_user_file_content(target_path, template_content, "範本檔案", &log());
    if (!saved.ok) return Result::failure(saved.message);
    return std::nullopt;
}

std::optional<Result> GraftlingApp::fill_feature(const std::string& target_path) {
    // prj_folder is a folder directly under the current directory, so setup.py is looked for in
    // that directory.
    const std::string cli_name =
        brantel::get_cli_name(brantel::path_join(brantel::path_parent(*prj_folder), "setup.py"), "velkor");
    const std::string prompt = build_feature_prompt(*this, target_path, cli_name);
    log().debug("🔍 Agy Prompt: " + prompt);

    // A returned Result means the agent job failed. Nothing returned means the target now holds
    // the agent's code.
    if (auto failed = augurline::rewrite_file_by_agent(agent_request(*this, prompt), kFeatureHandBack,
                                                       "AI 產出的特徵碼", target_path, &log())) {
        return failed;
    }
    log().info("✅ agy 程式碼重構完成！");
    return std::nullopt;
}

Result GraftlingApp::register_feature(const std::string& target_path) {
    // The function name is read from the rewritten module, so this step must come after
    // fill_feature.
    const std::string func_name = augurline::extract_function_name(target_path);
    const std::string cli_file = brantel::path_join(*prj_folder, "cli.py");
    // Built first so the early return and the final return carry the same message.
    Result done = Result::success("🎉 Graftling 功能開發完成！路徑: " + target_path);
    // When a gap warning is returned, the run still succeeds with the warning appended, and no
    // agent is run on cli.py.
    if (auto gap = augurline::registration_gap_warning(cli_file, target_path, func_name, sub_cli_name)) {
        done.message += "\n" + *gap;
        return done;
    }

    log().info("✅ ⏳ 正在透過 agy 向 cli.py 註冊新子指令...");
    const augurline::AgyRequest request = agent_request(*this, build_register_prompt(*this, cli_file, func_name));
    // An empty answer never replaces cli.py.
    auto not_registered = [](const Result& answer) {
        // An ok answer reaching this handler means the agent wrote nothing, so the fixed
        // empty-hand-back reason is logged. Otherwise the agent's own message is logged.
        const std::string reason = answer.ok ? augurline::kEmptyHandBackReason : answer.message;
        log().error("❌ agy 註冊失敗: " + reason);
        // Only the empty-answer failure repeats the reason. An agent failure returns a generic
        // message after logging its details.
        return Result::failure(answer.ok ? "agy 註冊至 cli.py 失敗: " + reason : "agy 註冊至 cli.py 失敗");
    };
    if (auto failed = augurline::rewrite_file_by_agent(request, augurline::kRegisterHandBackPath, "AI 產出的 CLI 碼",
                                                       cli_file, &log(), not_registered))
        return *failed;
    log().info("🎉 已成功將功能註冊到 cli.py");
    return done;
}

}  // namespace velkor::graftling
