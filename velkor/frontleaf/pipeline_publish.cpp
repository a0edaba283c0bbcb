/*
 * Runs the publishing stage that follows the README step. publish_stage returns at once for C MCU
 * projects; otherwise it probes for a wheel-tool alias, shows a seven-entry menu, and then skips,
 * bumps the setup.py version, or runs wheel-tool. Before wheel-tool runs, ensure_clean_tree checks
 * the git working tree and can commit everything. Every git call goes through run_git_checked,
 * which turns a non-zero exit into ProcessFailure. rewrite_setup_version is pure text work, and
 * bump_setup_py_version wraps it with reading, saving and committing setup.py.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "brantel/console.hpp"
#include "brantel/file_io.hpp"
#include "brantel/process.hpp"
#include "brantel/regex.hpp"
#include "brantel/text.hpp"
#include "velkor/frontleaf/frontleaf.hpp"
#include "velkor/frontleaf/pipeline_parts.hpp"
#include "velkor/rigwork/rigwork.hpp"

namespace velkor::frontleaf::pipeline {

namespace fs = std::filesystem;

// ---- child processes ------------------------------------------------------

brantel::ProcessResult run_git_checked(const std::vector<std::string>& args, brantel::Stream out,
                                       brantel::Stream err) {
    brantel::ProcessResult r = rigwork::run_git(args, out, err);
    // The message names the full command with "git" prepended. Error output, with invalid UTF-8
    // dropped and whitespace trimmed, is appended only when something is left.
    if (r.status != 0) {
        std::vector<std::string> argv = args;
        argv.insert(argv.begin(), "git");
        std::string msg = brantel::describe_exit(argv, r.status);
        std::string detail = brantel::trim(brantel::utf8_drop_invalid(r.err));
        if (!detail.empty()) msg += " " + detail;
        throw ProcessFailure(msg);
    }
    return r;
}

namespace {

brantel::ProcessResult git_on_terminal(const std::vector<std::string>& args) {
    return run_git_checked(args, brantel::Stream::Inherit, brantel::Stream::Inherit);
}

bool wheel_tool_defined() {
    brantel::ProcessSpec probe;
    // bash runs with -i so that aliases from its startup files are loaded, and `type` exits 0 for
    // a defined alias, function or command. All streams go to Null, so nothing is printed, and a
    // spawn exception counts as "not defined".
    probe.argv = {brantel::find_executable("bash").value_or("bash"), "-i", "-c", "type wheel-tool"};
    probe.in = probe.out = probe.err = brantel::Stream::Null;
    try {
        return brantel::run_process(probe).status == 0;
    } catch (const std::exception&) {
        return false;
    }
}

// Clean tree before publishing, committing everything when the user agrees.
// Returns a failure pair to end the run, or nothing to go on.
std::optional<brantel::Result> ensure_clean_tree(const std::string& next_version) {
    auto& lg = log();
    try {
        auto status = run_git_checked({"status", "--porcelain"}, brantel::Stream::Capture, brantel::Stream::Capture);
        // Empty porcelain output means the tree is clean, so publishing goes on without a prompt.
        if (brantel::trim(brantel::utf8_drop_invalid(status.out)).empty()) return std::nullopt;
        lg.warning("⚠️ 偵測到 Git 工作區有未提交的變更，wheel-tool 必須在 Clean 狀態下執行！");
        if (!brantel::confirm("💬 是否要立刻將所有變更進行 Git Commit？", true)) {
            lg.error("❌ Git 工作區非 Clean 狀態，拒絕執行發布！請先 commit 您的變更。");
            return brantel::Result::failure("Git 工作區非 Clean 狀態");
        }
        std::string commit_msg =
            brantel::prompt("💬 請輸入 Commit 訊息", "chore: bump version and update README for v" + next_version);
        // add -A stages every change, untracked files included. Both steps write to the terminal,
        // and any failure, even from the status check, is turned into a failure result by the
        // catch below.
        git_on_terminal({"add", "-A"});
        git_on_terminal({"commit", "-m", commit_msg});
        lg.info("🎉 成功將變更提交至 Git！");
        return std::nullopt;
    } catch (const std::exception& git_err) {
        lg.error(std::string("❌ 檢查或提交 Git 變更時發生錯誤: ") + git_err.what());
        return brantel::Result::failure(std::string("Git 處理失敗: ") + git_err.what());
    }
}

// Plain substring test. Menu entries are matched by their "N." prefixes this way.
bool contains(std::string_view text, std::string_view marker) {
    return text.find(marker) != std::string_view::npos;
}

}  // namespace

// ---- publishing -----------------------------------------------------------

const std::vector<std::string>& publish_options() {
    // The list is static, so the returned reference stays valid; the "N." prefixes are what
    // publish_command and publish_stage match on.
    static const std::vector<std::string> options = {
        "1. 發布至github",
        "2. 發布至github 並安裝editable mode",
        "3. 發布至github 並執行CICD",
        "4. 發布至github 並執行Local Build",
        "5. 發布至github 並執行CICD + Local Build",
        "6. 僅修改 setup.py version 資訊",
        "7. 跳過發布流程",
    };
    return options;
}

// Markers are tested in the order 2, 3, 4, 5, and option 1 or anything else adds no flag. For
// example, choice "5. ..." with version "1.2.3" gives wheel-tool -v 1.2.3 -cicd -lb.
std::vector<std::string> publish_command(std::string_view choice, std::string_view next_version) {
    std::vector<std::string> cmd_args = {"wheel-tool", "-v", std::string(next_version)};
    if (contains(choice, "2.")) {
        cmd_args.push_back("-e");
    } else if (contains(choice, "3.")) {
        cmd_args.push_back("-cicd");
    } else if (contains(choice, "4.")) {
        cmd_args.push_back("-lb");
    } else if (contains(choice, "5.")) {
        cmd_args.push_back("-cicd");
        cmd_args.push_back("-lb");
    }
    return cmd_args;
}

brantel::Result publish_stage(bool is_c_mcu_project, const std::string& next_version) {
    auto& lg = log();
    if (is_c_mcu_project) {
        lg.info("✅ MCU C Project 不需要執行 wheel-tool 發布流程。");
        return brantel::Result::success(kSuccessMessage);
    }

    // The probe runs before the menu so the warning shows up front. It only blocks options 1–5;
    // options 6 and 7 work without the alias.
    const bool has_wheel_tool = wheel_tool_defined();
    if (!has_wheel_tool) lg.warning("⚠️ 系統中尚未偵測到 wheel-tool 的別名 (alias) 設定！");

    // "7" is the default, which skips publishing.
    const std::string choice = brantel::select_option("💬 請選擇後續發布動作", publish_options(), "7", "發布與建置選項");

    bool publish = false;
    for (const char* marker : {"1.", "2.", "3.", "4.", "5."}) {
        if (contains(choice, marker)) {
            publish = true;
            break;
        }
    }
    if (!publish) {
        if (contains(choice, "6.")) return bump_setup_py_version(next_version);
        lg.info("✅ 已選擇跳過發布流程，結束程式。");
        return brantel::Result::success(kSuccessMessage);
    }

    if (!has_wheel_tool) {
        lg.error(
            "❌ 系統中未偵測到 wheel-tool 別名設定，拒絕執行發布！請先在您的 Shell 設定檔（例如 ~/.bashrc 或 "
            "~/.bash_profile）中加入 `alias wheel-tool=...`。");
        return brantel::Result::failure("未設定 wheel-tool 別名");
    }
    // The clean-tree check comes after the alias check, so no commit is made when publishing would
    // be refused anyway.
    if (auto refused = ensure_clean_tree(next_version)) return *refused;

    // The argument list is run through interactive bash with "wheel-tool" as the alias name. Its
    // message becomes the failure text.
    auto [success_exec, exec_msg] =
        rigwork::run_alias_cmd_via_bash_interactive(publish_command(choice, next_version), "wheel-tool", &lg);
    if (success_exec) return brantel::Result::success(kSuccessMessage);
    return brantel::Result::failure(exec_msg);
}

// ---- setup.py -------------------------------------------------------------

VersionRewrite rewrite_setup_version(std::string_view setup_content, std::string_view next_version) {
    // `\b` keeps python_version= and target_version= out of reach.
    static const brantel::Regex search(R"(\bversion\s*=\s*["']([^"']+)["'])");
    // The search pattern needs at least one character without quotes, but this lazy pattern stops
    // at the first closing quote of either kind and allows empty quotes. The count is taken before
    // replacing, and every match becomes version="<next>" with double quotes and no spaces; for
    // example, version = '1.0' becomes version="1.2.4".
    static const brantel::Regex replace(R"(\bversion\s*=\s*["'].*?["'])");
    VersionRewrite out;
    // Only the first assignment sets current_version.
    if (auto m = search.search(setup_content)) out.current_version = m->str(1);
    out.replaced = replace.find_all(setup_content).size();
    out.new_content = replace.replace_literal(setup_content, "version=\"" + std::string(next_version) + "\"");
    return out;
}

namespace {

// Tells an empty but readable file apart from one that cannot be opened: it must be a regular file
// that opens.
bool readable_file(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    return static_cast<bool>(in);
}

}  // namespace

brantel::Result bump_setup_py_version(const std::string& next_version) {
    auto& lg = log();
    const std::string setup_py_path = "./setup.py";
    std::error_code ec;
    // The error_code overload reports problems through ec instead of throwing, and an error counts
    // as "not found".
    if (!fs::exists(setup_py_path, ec)) {
        lg.error("❌ 找不到 setup.py 檔案，無法修改版本資訊。");
        return brantel::Result::failure("找不到 setup.py 檔案");
    }

    const std::string setup_content = brantel::load_local_file_content(setup_py_path, "setup.py 檔案", &lg);
    // The loader gives "" for an unreadable file: writing back would empty it.
    if (setup_content.empty() && !readable_file(setup_py_path)) {
        lg.error("❌ 無法讀取 setup.py 檔案，未修改版本資訊。");
        return brantel::Result::failure("無法讀取 setup.py 檔案");
    }

    VersionRewrite rw = rewrite_setup_version(setup_content, next_version);
    // This is checked before the replacement count, and only the first version found is compared.
    // When it already equals next_version, nothing is written or committed, even if later
    // assignments differ.
    if (rw.current_version && *rw.current_version == next_version) {
        lg.info("✅ setup.py 版本已是 " + next_version + "，無需修改。");
        return brantel::Result::success(kSuccessMessage);
    }
    if (rw.replaced == 0) {
        lg.error("❌ setup.py 中找不到版本資訊，未修改檔案。");
        return brantel::Result::failure("setup.py 中找不到版本資訊");
    }

    // "None" appears when replacements exist but the search found nothing. For example, version =
    // "" has no version for the search but one match for the replacement.
    lg.info("✅ 正在將 setup.py 中的版本從 " + rw.current_version.value_or("None") + " 修改為 " + next_version + "...");
    auto [saved, save_msg] = brantel::save_user_file_content(setup_py_path, rw.new_content, "更新 setup.py version", &lg);
    if (!saved) {
        lg.error("❌ 更新 setup.py 失敗: " + save_msg);
        return brantel::Result::failure("更新 setup.py 失敗: " + save_msg);
    }

    try {
        // Only setup.py is staged. A commit failure, such as nothing to commit, returns failure
        // even though the file is already saved.
        git_on_terminal({"add", "--", "setup.py"});
        git_on_terminal({"commit", "-m", "chore: bump version to " + next_version});
    } catch (const std::exception& e) {
        lg.warning(std::string("⚠️ git commit 失敗或沒有需要提交的變更: ") + e.what());
        return brantel::Result::failure(std::string("setup.py 版本提交失敗: ") + e.what());
    }
    lg.info("🎉 成功更新 setup.py 版本至 " + next_version + "，並完成 Git Commit。");
    return brantel::Result::success(kSuccessMessage);
}

}  // namespace velkor::frontleaf::pipeline
