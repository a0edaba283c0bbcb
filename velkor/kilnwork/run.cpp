/*
 * Runs the kilnwork refactor. It prepares the reference folder and offers API manuals for it,
 * collects its .md and .py files, and has the user pick a target .py file and an optional
 * architecture example. It then makes sure the goal and skill files exist, takes a free-text
 * request, has an agent rewrite the target, and registers it in a cli.py beside the target.
 * refactor returns nothing only once the target was rewritten, and only then does register_in_cli
 * run. The prompt builders turn paths into @[absolute path] references and end with the hand-back
 * instruction.
 */
#include <optional>

#include "brantel/console.hpp"
#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "brantel/settings.hpp"
#include "brantel/text.hpp"
#include "velkor/augurline/augurline.hpp"
#include "velkor/kilnwork/kilnwork.hpp"

namespace velkor::kilnwork {

namespace {

constexpr const char* kDefaultRequest = "根據重構目標指示進行一般程式碼重構與優化。";
// Used in the registration prompt when no entry function was extracted, so the agent is asked to
// find the click entry point itself.
constexpr const char* kNoCommandFunction =
    "（請從 target_file 中自行解析被 @click.command 或 @click.group 裝飾的進入點函式名稱，例如 cmd_xxxx 或 main）";

std::string file_ref(const std::string& path) { return "@[" + brantel::absolute_path(path) + "]"; }

// "@[a], @[b]" or "無".
std::string file_refs(const std::vector<std::string>& paths) {
    // An empty list renders as the placeholder, so with no .md files the API manual line still has
    // a value.
    if (paths.empty()) return "無";
    std::vector<std::string> refs;
    for (const auto& p : paths) refs.push_back(file_ref(p));
    return brantel::join(refs, ", ");
}

}  // namespace

std::string build_refactor_prompt(const RefactorInputs& in) {
    const std::string target_ref = file_ref(in.target_path);
    // Without an architecture pick, the same placeholder is used as for an empty list.
    const std::string arch_ref = in.arch_path.empty() ? "無" : file_ref(in.arch_path);
    std::string p;
    p += "根據 @[" + brantel::absolute_path(in.goal_path) + "] 指示與 @[" + brantel::absolute_path(in.skill_path) +
         "] 技能，\n";
    p += "請根據指示與以下資源，將目標檔案 " + target_ref + " 進行程式碼重構：\n";
    p += "\n";
    p += "【可用資源清單】\n";
    p += "- API 手冊列表: " + file_refs(in.paths_md) + "\n";
    p += "- 參考原始碼列表: " + file_refs(in.paths_py_ref) + "\n";
    p += "\n";
    p += "【特定任務設定】\n";
    p += "- 目標重構檔案 (Target File): " + target_ref + "\n";
    p += "- 主要架構參考 (Reference Architecture): " + arch_ref + "\n";
    p += "- 主指令名稱 (CLI Name): " + in.cli_name + "\n";
    p += "- 具體重構需求: " + in.refactor_desc + "\n";
    p += "\n";
    p += augurline::hand_back_instruction("程式碼", brantel::absolute_path(kHandBackPath));
    return p;
}

std::string build_registration_prompt(const std::string& goal_path, const std::string& skill_path,
                                      const std::string& target_path, const std::string& cli_file,
                                      const std::string& func_name) {
    const std::string cli_abs = brantel::absolute_path(cli_file);
    // The subcommand name is the module stem with underscores turned into dashes; for example,
    // pkg/my_tool.py gives my-tool.
    const std::string sub_cli_name = brantel::replace_all(brantel::path_stem(target_path), "_", "-");
    std::string p;
    p += "根據 @[" + brantel::absolute_path(goal_path) + "] 裡的 `kilnwork-cli` 指示與 @[" +
         brantel::absolute_path(skill_path) + "] 技能，\n";
    p += "在主進入點檔案 @[" + cli_abs + "] 中檢查並註冊子指令，變數如下：\n";
    p += "- sub_cli_name: " + sub_cli_name + "\n";
    p += "- target_file: " + brantel::path_name(target_path) + "\n";
    p += "- func_name: " + (func_name.empty() ? std::string(kNoCommandFunction) : func_name) + "\n";
    p += "- cli_code: @[" + cli_abs + "]\n";
    p += "\n";
    p += augurline::hand_back_instruction("程式碼", brantel::absolute_path(augurline::kRegisterHandBackPath));
    return p;
}

brantel::Result KilnworkApp::run() {
    // Reference folder and the offer of the API manuals.
    log().info("✅ 開始 Velkor kilnwork 程序。目標資料夾：" + output_dir);
    // Created before the download so that fetched manuals have a folder to go into.
    brantel::setup_output_dir(output_dir, &log());
    brantel::download_and_save_from_registry(manual_registry(), output_dir,
                                             "💬 請選擇需要下載的 API 參考手冊 (以供 AGY 參考)", "API手冊：",
                                             &log());

    brantel::FindOptions find;
    find.recursive = true;
    find.logger = &log();
    find.extensions = {".md"};
    // Both searches run after the download, so newly fetched files are included. The same options
    // are reused with only the extension changed.
    const std::vector<std::string> paths_md = brantel::find_files_with_extensions(output_dir, find).paths;
    find.extensions = {".py"};
    const std::vector<std::string> paths_py_ref = brantel::find_files_with_extensions(output_dir, find).paths;

    // The file to refactor, from the project less the reference folder.
    brantel::echo("\n--- 步驟 1: 💬 請選擇 [重構目標檔案 (Target File)] ---");
    brantel::ScanOptions target_scan;
    target_scan.extensions = {".py"};
    target_scan.exclude_names = {"__init__"};
    // A path from the project root: a bare name ("refs") would leave out
    // every folder of that name, not only the reference folder.
    target_scan.exclude_paths = {brantel::path_join("./", output_dir)};
    target_scan.label = "重構目標檔案";
    target_scan.logger = &log();
    // The scan starts at ./, so the chosen path is relative to the project root.
    const brantel::Selection target_selection = brantel::scan_and_select_files("./", target_scan);
    // Cancelling here ends the run before goal and skill files are fetched or the editor opens.
    if (target_selection.empty()) return brantel::Result::failure("未選取目標檔案，程序結束。");
    log().info("✅ 已選取重構目標：" + target_selection.front().second + ".py");

    // An optional example from the reference folder.
    brantel::echo("\n--- 步驟 2: 💬 請選擇 [主架構參考範例 (Reference Architecture)] ---");
    brantel::ScanOptions arch_scan;
    arch_scan.extensions = {".py"};
    arch_scan.exclude_names = {"__init__"};
    arch_scan.label = "架構參考範例";
    arch_scan.logger = &log();
    // The example is optional. Leaving it out only puts the placeholder in the prompt.
    const brantel::Selection arch_selection = brantel::scan_and_select_files(output_dir, arch_scan);
    if (!arch_selection.empty()) {
        log().info("✅ 已選取架構參考: " + arch_selection.front().second + ".py");
    } else {
        log().warning("⚠️ 未選取架構參考，將採用一般重構模式。");
    }

    // Goal and skill files: a missing one comes from the default file's
    // address, whatever name it is configured under.
    if (auto missing = augurline::ensure_goal_and_skill(
            {goal_path, brantel::goal_base_url() + "kilnwork.yaml", "Refactor Prompt"},
            {skill_path, brantel::skill_base_url() + "dezez-expert.yaml", "Skill Prompt"}, log()))
        return *missing;

    std::string refactor_desc = brantel::get_user_input_via_editor(
        "# 請在此輸入具體的重構需求（例如：優化錯誤處理、重構輸入為 editor、加上型別提示等）。存檔並關閉以繼續。\n",
        "重構需求描述", &log());
    // An empty editor result falls back to kDefaultRequest, so the prompt always carries a
    // request.
    if (refactor_desc.empty()) {
        log().warning("⚠️ 未輸入具體重構需求，將採用預設重構規則。");
        refactor_desc = kDefaultRequest;
    }

    // setup.py is looked for in the current folder.
    const std::string cli_name = brantel::get_cli_name("setup.py", "velkor");

    if (auto ended = refactor(target_selection, arch_selection, paths_md, paths_py_ref, cli_name, refactor_desc))
        return *ended;
    // Registration uses the same selected path that the refactor rewrote.
    return register_in_cli(target_selection.front().first);
}

std::optional<brantel::Result> KilnworkApp::refactor(const brantel::Selection& target_selection,
                                      const brantel::Selection& arch_selection,
                                      const std::vector<std::string>& paths_md,
                                      const std::vector<std::string>& paths_py_ref, const std::string& cli_name,
                                      const std::string& refactor_desc) {
    RefactorInputs in;
    in.goal_path = goal_path;
    in.skill_path = skill_path;
    in.paths_md = paths_md;
    in.paths_py_ref = paths_py_ref;
    // run has already returned on an empty target selection, so front() has an entry here.
    in.target_path = target_selection.front().first;
    in.arch_path = arch_selection.empty() ? "" : arch_selection.front().first;
    in.cli_name = cli_name;
    in.refactor_desc = refactor_desc;
    const std::string prompt = build_refactor_prompt(in);
    log().debug("Prompt:\n" + prompt);
    const std::string& target_path = in.target_path;

    // End of input here cancels the run before anything is removed or written.
    if (!brantel::confirm("\n❓ 是否確認開始進行程式碼重構？", true)) {
        log().warning("⚠️ 使用者已取消重構程序。");
        return brantel::Result::failure("使用者已取消重構");
    }

    augurline::AgyRequest request;
    request.prompt = prompt;
    request.goal_path = goal_path;
    request.skill_path = skill_path;
    request.default_model = default_model;
    // This job gets the reference folder as output_dir, while the registration job gets the
    // target's folder as prj_folder.
    request.output_dir = output_dir;
    request.add_dot_dir = true;
    // An empty answer never replaces the user's file.
    auto no_answer = [&](const brantel::Result& answer) {
        // Agent failures pass through unchanged. Only an ok answer with nothing written becomes a
        // failure naming the unchanged target.
        if (!answer.ok) return answer;
        log().error(std::string("❌ AI 未寫入任何重構碼至 ") + kHandBackPath + "，目標檔案未變更。");
        return brantel::Result::failure("AI 未產出重構碼，目標檔案未變更: " + brantel::path_text(target_path));
    };
    return augurline::rewrite_file_by_agent(request, kHandBackPath, "AI 產出的重構碼", target_path, &log(), no_answer);
}

brantel::Result KilnworkApp::register_in_cli(const std::string& target_path) {
    const std::string target_text = brantel::path_text(target_path);
    const std::string func_name = augurline::extract_function_name(target_path);
    // cli.py is looked for in the target's own folder, not in the project root.
    const std::string cli_file = brantel::path_text(brantel::path_join(brantel::path_parent(target_path), "cli.py"));
    const std::string cli_name = brantel::path_name(cli_file);
    auto finished = [&] {
        log().info("🎉 成功完成重構！檔案已更新：" + target_text);
        return brantel::Result::success("重構完成並已更新檔案: " + target_text);
    };

    // Without a cli.py the refactor still counts as a success, and no agent is run.
    if (!brantel::path_exists(cli_file)) {
        log().warning("⚠️ 未在同目錄下找到 " + cli_name + "，跳過自動註冊子指令的檢查。");
        return finished();
    }

    log().info("✅ ⏳ 正在向 " + cli_name + " 檢查與更新子指令註冊...");
    augurline::AgyRequest request;
    request.prompt = build_registration_prompt(goal_path, skill_path, target_path, cli_file, func_name);
    request.default_model = default_model;
    request.goal_path = goal_path;
    request.skill_path = skill_path;
    request.prj_folder = brantel::path_parent(target_path);
    request.add_dot_dir = true;
    // An empty answer never replaces cli.py; the refactor itself stays.
    auto not_registered = [&](const brantel::Result& answer) {
        // The returned failure always includes the reason, whether the agent failed or wrote
        // nothing.
        const std::string reason =
            answer.ok ? std::string("AI 未寫入任何內容至 ") + augurline::kRegisterHandBackPath + "，" + cli_name + " 未變更"
                      : answer.message;
        log().error("❌ agy 註冊/檢查失敗: " + reason);
        return brantel::Result::failure("agy 註冊或檢查至 cli.py 失敗: " + reason);
    };
    if (auto failed = augurline::rewrite_file_by_agent(request, augurline::kRegisterHandBackPath, "AI 產出的 CLI 碼",
                                                       cli_file, &log(), not_registered))
        return *failed;
    log().info("🎉 已成功將功能註冊至 " + cli_name);
    // finished is shared, so both successful paths log and return the same message.
    return finished();
}

}  // namespace velkor::kilnwork
