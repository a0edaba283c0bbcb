/*
 * Asks the user for a project name, an entry command and a first subcommand, and refuses empty or
 * unfit names before anything is made. It then has generate_project clone and rename the template,
 * and puts the new folder under an UnfinishedFolder guard. Two agent jobs follow in a fixed order:
 * the first rewrites the subcommand's module, and the second rewrites cli.py to register it. The
 * second job needs the function name read from the first job's output. Any agent failure drops the
 * folder through broke_off, and each successful exit calls finish so the folder stays.
 */
#include "brantel/console.hpp"
#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "brantel/text.hpp"
#include "velkor/augurline/augurline.hpp"
#include "velkor/sproutling/sproutling.hpp"

namespace velkor::sproutling {

namespace {

// One agent job whose answer replaces `target`.
std::optional<brantel::Result> run_job(const SproutlingApp& app, const std::string& prompt,
                                       const std::string& handback, std::string_view label,
                                       const std::string& target) {
    // Fills an agent request from the app's model, goal and skill paths. The agent writes its
    // answer to `handback`, and that answer replaces `target`. As the callers use it, an engaged
    // result is a failure and an empty one means the job succeeded.
    augurline::AgyRequest request;
    request.prompt = prompt;
    request.default_model = app.default_model;
    request.goal_path = app.goal_path;
    request.skill_path = app.skill_path;
    request.add_dot_dir = true;
    return augurline::rewrite_file_by_agent(request, handback, label, target, &log());
}

std::string job_prompt(const std::string& goal_path, const std::string& second_line, const std::string& prj,
                       const std::string& cli, const std::string& sub, const std::string& line7,
                       const std::string& line8, const std::string& handback) {
    return "根據 @[" + brantel::absolute_path(goal_path) + "]：\n" + second_line + "\n" + "【參數設定】\n" +
           "- 專案名稱: " + prj + "\n" + "- 指令名稱: " + cli + "\n" + "- 子指令名稱: " + sub + "\n" + line7 + "\n" +
           line8 + "\n" + "使用 `write_to_file` 寫入：`" + brantel::absolute_path(handback) + "`。\n" +
           "禁止解釋或 markdown，僅執行工具。";
}

}  // namespace

brantel::Result SproutlingApp::run() {
    // Both files are checked before any question is asked, so a missing file stops the run with
    // nothing prompted or created.
    if (!brantel::path_exists(goal_path) || !brantel::path_exists(skill_path)) {
        log().error("❌ 錯誤：找不到必要的 Goal 或 Skill 設定檔，停止生成。");
        return brantel::Result::failure("❌ 缺少必要的 Goal 或 Skill 設定檔");
    }
    const std::string desc = project_desc;

    brantel::echo("\n--- 手動輸入模式 ---");
    const std::string selected_prj = brantel::trim(brantel::prompt("💬 請輸入專案名稱 (PascalCase, 例如: MyProject)"));
    const std::string selected_cli =
        brantel::trim(brantel::prompt("💬 請輸入『主進入點指令』 (Main Entry Point, 例如: my-cli)"));
    const std::string selected_sub_cli =
        brantel::trim(brantel::prompt("💬 請輸入『初始子指令』名稱 (kebab-case, 例如: start-task)"));
    // These are derived before the emptiness check; when the subcommand is empty, the check at the
    // next step discards them.
    const std::string selected_class = augurline::subcommand_class_stem(selected_sub_cli);
    const std::string selected_file = augurline::subcommand_module_file(selected_sub_cli);

    // The names are checked after trimming, so an answer of blanks only counts as empty.
    if (selected_prj.empty() || selected_cli.empty() || selected_sub_cli.empty()) {
        return brantel::Result::failure("專案名稱、指令名稱與子指令名稱皆不能為空。");
    }
    // Names that would reach outside the working folder, or replace a
    // template file, are refused before anything is touched.
    for (const auto& bad : {check_project_name(selected_prj), check_command_name("指令名稱", selected_cli),
                            check_command_name("子指令名稱", selected_sub_cli),
                            augurline::check_subcommand_name(selected_sub_cli)}) {
        if (bad) return brantel::Result::failure(*bad);
    }
    log().info("✅ 已確認命名設定：專案=" + selected_prj + " / 指令=" + selected_cli + " / 子指令=" + selected_sub_cli);

    // No guard exists yet, so a failed generation returns its own result and this code removes
    // nothing.
    brantel::Result generated = generate_project(selected_prj, selected_cli, selected_file);
    if (!generated.ok) return generated;
    // Until the agent's jobs are done the project still holds the template's
    // code: a failed or cancelled run takes it away.
    UnfinishedFolder project(selected_prj, "建立的專案資料夾", "建立的專案");
    // Drops the project and appends drop's sentence to the failure message. That sentence says the
    // folder was removed or where it was left.
    auto broke_off = [&project](brantel::Result failed) {
        failed.message += "\n" + project.drop();
        return failed;
    };

    // For "MyProject" this gives the package folder "MyProject/myproject" and the module
    // "MyProject/myproject/<selected_file>".
    const std::string pkg_name = brantel::to_lower(selected_prj);
    const std::string target_dir = brantel::path_join(selected_prj, pkg_name);
    const std::string main_logic_file = brantel::path_join(target_dir, selected_file);
    const std::string cli_file = brantel::path_join(target_dir, "cli.py");
    // When the expected layout is missing, the project is kept as generated, both agent jobs are
    // skipped, and the run counts as a success.
    if (!brantel::path_exists(target_dir) || !brantel::path_exists(main_logic_file)) {
        project.finish();
        return generated;
    }

    const std::string prompt = job_prompt(
        goal_path, "將 @[" + brantel::absolute_path(main_logic_file) + "] 重構為核心模組。", selected_prj, selected_cli,
        selected_sub_cli, "- 類別名稱: " + selected_class, "- 功能描述: " + desc, kNewCodeHandBack);
    if (auto failed = run_job(*this, prompt, kNewCodeHandBack, "AI 產出的新專案程式碼", main_logic_file))
        return broke_off(*failed);

    // The function name is read from the file the first job just rewrote, so this step must come
    // after that job.
    const std::string func_name = augurline::extract_function_name(main_logic_file);
    // A registration gap keeps the project and skips the second job; the warning is added to the
    // success message.
    if (auto gap = augurline::registration_gap_warning(cli_file, main_logic_file, func_name, selected_sub_cli)) {
        project.finish();
        generated.message += "\n" + *gap;
        return generated;
    }

    const std::string prompt_reg =
        job_prompt(goal_path, "重構 @[" + brantel::absolute_path(cli_file) + "] 註冊子指令。", selected_prj,
                   selected_cli, selected_sub_cli, "- 檔案名稱: " + selected_file, "- 函式名稱: " + func_name,
                   augurline::kRegisterHandBackPath);
    if (auto failed = run_job(*this, prompt_reg, augurline::kRegisterHandBackPath, "AI 產出的 CLI 碼", cli_file))
        return broke_off(*failed);

    // Without finish, the guard's destructor would remove the finished project.
    project.finish();
    return generated;
}

}  // namespace velkor::sproutling
