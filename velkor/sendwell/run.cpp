/*
 * Runs the commit-and-push job. It collects the working tree's diff, writes it to a file under
 * _agy for an agent, and reads back the message the agent writes to the hand-back file. It then
 * shows that message, asks for confirmation, and stages, commits and pushes. run calls
 * generate_message first and calls confirm_and_push only when that phase returns no result. The
 * untracked_declined_ flag, set in the first phase, chooses in the second phase between staging
 * everything and staging tracked files only.
 */
#include <filesystem>
#include <stdexcept>

#include "brantel/console.hpp"
#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "brantel/process.hpp"
#include "brantel/scope_guard.hpp"
#include "brantel/text.hpp"
#include "velkor/augurline/augurline.hpp"
#include "velkor/rigwork/rigwork.hpp"
#include "velkor/sendwell/sendwell.hpp"

namespace velkor::sendwell {

namespace fs = std::filesystem;

namespace {

// A git step whose exit status had to be 0.
class GitCommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using rigwork::run_git;

// git's own reason on one line: its captured error output, each line trimmed,
// without empty lines and git's advice ("hint: ...").
std::string one_line(const std::string& err) {
    // Invalid UTF-8 is dropped before the lines are split. Each line is compared after trimming,
    // so "  hint: use --force" is skipped as well. Example: "error: rejected\nhint: pull first\n"
    // gives "error: rejected".
    std::vector<std::string> lines;
    for (const auto& line : brantel::split_lines(brantel::utf8_drop_invalid(err)))
        if (std::string t = brantel::trim(line); !t.empty() && t.rfind("hint:", 0) != 0) lines.push_back(std::move(t));
    return brantel::join(lines, "; ");
}

// "git <args> (exit status N)", then git's reason when its error output was captured.
std::string describe(const std::vector<std::string>& args, const brantel::ProcessResult& result) {
    std::string line = "git";
    // Each argument is shell-quoted, so an argument containing spaces stays one visible word in
    // the message.
    for (const auto& a : args) line += " " + brantel::shell_quote(a);
    // A negative status is read as a signal number: -9 gives "(killed by signal 9)".
    if (result.status < 0) {
        line += " (killed by signal " + std::to_string(-result.status) + ")";
    } else {
        line += " (exit status " + std::to_string(result.status) + ")";
    }
    if (std::string reason = one_line(result.err); !reason.empty()) line += ": " + reason;
    return line;
}

// Any non-zero status becomes a GitCommandError carrying the described command, so callers never
// check the status themselves. in_text is passed through to run_git.
brantel::ProcessResult run_git_checked(const std::vector<std::string>& args, brantel::Stream out, brantel::Stream err,
                                       const std::optional<std::string>& in_text = std::nullopt) {
    auto result = run_git(args, out, err, "", in_text);
    if (result.status != 0) throw GitCommandError(describe(args, result));
    return result;
}

// Throws instead of dropping bytes. It is used where the output is compared or reused as a name:
// the work-tree check and the branch name.
std::string strict_text(const std::string& bytes) {
    if (!brantel::utf8_valid(bytes)) throw std::runtime_error("git 的輸出不是有效的 UTF-8");
    return bytes;
}

// A number, boolean, null or sequence throws. The attempt loop in generate_message has no catch,
// so the exception leaves run.
std::string model_argument(const YAML::Node& model) {
    if (!is_text(model)) throw std::invalid_argument("run_agy() 的 default_model 必須是文字");
    return model.Scalar();
}

// False whenever either node is not text, so a sequence default never counts as equal to the
// candidate.
bool same_text(const YAML::Node& a, const YAML::Node& b) {
    return is_text(a) && is_text(b) && a.Scalar() == b.Scalar();
}

// Creates the parent folders of `path`; returns those that were missing,
// outermost first.
std::vector<fs::path> make_parent(const std::string& path) {
    std::vector<fs::path> missing;
    const fs::path parent = fs::path(path).parent_path();
    std::error_code ec;
    // The climb goes up from the parent while the component is absent. symlink_status makes a
    // dangling link count as present. Example: for "_agy/goal/x.yaml" with no _agy folder, the
    // result is ["_agy", "_agy/goal"].
    for (fs::path p = parent; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
        missing.insert(missing.begin(), p);
        // The parent of a root path is itself; without this stop the loop would never end.
        if (p == p.parent_path()) break;
    }
    // This overload throws on failure. The exception is not caught in generate_message.
    if (!parent.empty()) fs::create_directories(parent);
    return missing;
}

// Removes the folders (innermost first) that are still empty.
void remove_empty_folders(const std::vector<fs::path>& folders) {
    // Innermost first, so a parent is checked only after its emptied child is gone. symlink_status
    // keeps a link from being followed, and errors are ignored.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(*it, ec)) && fs::is_empty(*it, ec)) fs::remove(*it, ec);
    }
}

}  // namespace

std::vector<YAML::Node> models_to_try(const YAML::Node& default_model, const YAML::Node& backup_model) {
    YAML::Node candidate;
    // The candidate is the first backup entry, else the backup itself when it is text. Otherwise,
    // including an empty sequence, it is the resolved built-in backup name.
    if (backup_model.IsSequence() && backup_model.size() > 0) {
        candidate = backup_model[0];
    } else if (is_text(backup_model)) {
        candidate = backup_model;
    } else {
        candidate = YAML::Node(augurline::resolve_model_name("gemini-3.5-flash-l"));
    }
    // Only an equal candidate is swapped. Low becomes the resolved built-in default name and
    // Medium the resolved built-in backup name. Any other equal name stays, so both attempts may
    // use one model.
    if (same_text(candidate, default_model)) {
        const std::string name = candidate.Scalar();
        if (name.find("Low") != std::string::npos) {
            candidate = YAML::Node(augurline::resolve_model_name("gemini-3.5-flash-m"));
        } else if (name.find("Medium") != std::string::npos) {
            candidate = YAML::Node(augurline::resolve_model_name("gemini-3.5-flash-l"));
        }
    }
    // There are always two entries, default first. A non-text default is only rejected later, by
    // model_argument.
    return {default_model, candidate};
}

// Each path goes through absolute_path, so the prompt does not depend on where the agent resolves
// relative paths.
std::string build_prompt(const std::string& goal_path, const std::string& skill_path) {
    return "根據 @[" + brantel::absolute_path(goal_path) + "] 與 @[" + brantel::absolute_path(skill_path) + "]：\n" +
           "分析 @[" + brantel::absolute_path(kDiffPath) + "] 並生成 5 行內 commit 訊息。\n" +
           "使用 `write_to_file` 寫入：`" + brantel::absolute_path(kHandBackPath) + "`。\n" +
           "禁止解釋或 markdown，僅執行工具。";
}

// A returned Result ends the job: a failure, a missing goal or skill file, or no changes.
// Otherwise commit_msg holds a non-empty message.
brantel::Result SendwellApp::run() {
    std::string commit_msg;
    if (auto ended = generate_message(commit_msg)) return *ended;
    return confirm_and_push(commit_msg);
}

std::optional<brantel::Result> SendwellApp::generate_message(std::string& commit_msg) {
    log().info("✅ 🚀 開始 Sendwell 產出程序。");

    // Goal and skill files: fetched only when missing, then required. A
    // folder made for them that stays empty (nothing could be fetched) goes.
    std::vector<fs::path> made = make_parent(goal_path);
    for (auto& folder : make_parent(skill_path)) made.push_back(std::move(folder));
    // The guard holds its own copy of the list and acts on every exit, including a thrown
    // exception.
    brantel::ScopeGuard drop_empty_folders([made] { remove_empty_folders(made); });
    // When the goal or skill file cannot be provided, its result ends the job as it stands.
    if (auto missing = augurline::ensure_goal_and_skill(goal_path, skill_path, log())) return missing;

    std::string diff_content;
    try {
        const auto work_tree = run_git({"rev-parse", "--is-inside-work-tree"});
        // The output must be valid UTF-8 and exactly "true" after trimming. strict_text throws
        // otherwise, and the catch below reports that.
        if (work_tree.status != 0 || brantel::trim(strict_text(work_tree.out)) != "true") {
            log().error("❌ 錯誤：當前目錄不是有效的 Git 工作區。");
            return brantel::Result::failure("當前目錄不是有效的 Git 工作區");
        }

        std::vector<std::string> untracked_files;
        const auto status = run_git({"status", "--porcelain"});
        for (const auto& line : brantel::split_lines(brantel::utf8_drop_invalid(status.out))) {
            if (line.rfind("?? ", 0) == 0) untracked_files.push_back(brantel::trim(line.substr(3)));
        }

        if (!untracked_files.empty()) {
            brantel::echo("\n⚠️ 偵測到有未追蹤的檔案 (untracked files):");
            for (const auto& f : untracked_files) brantel::echo("  - " + f);
            // The default answer is yes. The git add exit status is not checked.
            if (brantel::confirm("💬 是否要將這些檔案加入追蹤並進行處理 (git add .)?", true)) {
                log().info("✅ 正在將檔案加入追蹤 (git add .) ...");
                run_git({"add", "."}, brantel::Stream::Inherit, brantel::Stream::Inherit);
            } else {
                untracked_declined_ = true;
            }
        }

        log().info("✅ 正在獲取 git diff 變更...");
        // Without a first commit HEAD does not exist: diff what is staged
        // against the empty tree instead.
        const bool has_head = run_git({"rev-parse", "--verify", "--quiet", "HEAD"}).status == 0;
        const auto diff = has_head ? run_git({"diff", "HEAD"}) : run_git({"diff", "--cached"});
        // The diff is trimmed with invalid bytes dropped. An empty result ends the job below.
        diff_content = brantel::trim(brantel::utf8_drop_invalid(diff.out));
    } catch (const std::exception& e) {
        log().error(std::string("❌ 執行 git diff 時發生錯誤: ") + e.what());
        return brantel::Result::failure(std::string("執行 git diff 失敗: ") + e.what());
    }

    // No changes counts as success: the job ends with nothing committed.
    if (diff_content.empty()) {
        log().warning("⚠️ 偵測到目前沒有任何 git 變更 (git diff HEAD 為空)。");
        return brantel::Result::success("沒有偵測到任何 git 變更");
    }

    log().info("✅ 🤖 正在請求 AI 生成 commit 訊息 ⏳...");
    // The exchange and hand-back files go however this phase ends.
    brantel::ScopeGuard exchange_files([] {
        brantel::remove_file(kDiffPath);
        brantel::remove_file(kHandBackPath);
    });
    // A failed write ends the phase; the guard above still removes anything left behind.
    const brantel::Result saved = brantel::save_local_file_content(kDiffPath, diff_content, "current-diff", &log());
    if (!saved.ok) return brantel::Result::failure("寫入暫存檔案失敗: " + saved.message);

    const std::string prompt = build_prompt(goal_path, skill_path);
    log().debug(std::string("🔍 Agy Prompt (已將 diff 寫入 ") + kDiffPath + ")");

    // At most two attempts; the loop stops early on a usable message or a NUL.
    const std::vector<YAML::Node> models = models_to_try(default_model, backup_model);
    bool nul_in_answer = false;
    for (size_t attempt = 0; attempt < models.size(); ++attempt) {
        const YAML::Node& model = models[attempt];
        // A non-scalar model shows as an empty name in the log lines.
        const std::string shown = model.IsScalar() ? model.Scalar() : "";
        if (attempt > 0) {
            // The retry count is the attempt index, so the second model is logged as retry 1.
            log().info("🔄 進行第 " + std::to_string(attempt) + " 次 Retry，切換 Model 為: " + shown + "...");
        }
        augurline::AgyRequest request;
        request.prompt = prompt;
        request.goal_path = goal_path;
        request.skill_path = skill_path;
        request.default_model = model_argument(model);
        request.add_dot_dir = true;
        // Each attempt gets its own hand-back object for the same path.
        augurline::HandBackFile hand_back(kHandBackPath);
        const brantel::Result agy = hand_back.run_agent(request, "AI 產出的 commit 訊息", &log());
        if (!agy.ok) {
            // A hand-back that cannot be made ready stops the run: no model would do better.
            if (!hand_back.job_ran()) return brantel::Result::failure(agy.message);
            // A failed agent run that did execute moves on to the next model.
            log().warning("⚠️ AI 執行失敗 (" + shown + "): " + agy.message);
            continue;
        }

        const std::string& answer = agy.message;
        // git would cut the message at a NUL: what is shown must be what is committed.
        if (answer.find('\0') != std::string::npos) {
            nul_in_answer = true;
            break;
        }
        // Terminal control sequences are removed before trimming, so the text shown for
        // confirmation is the text that is committed.
        commit_msg = brantel::trim(brantel::strip_terminal_controls(answer));
        // A message that is empty after cleaning moves on to the next model with a warning.
        if (!commit_msg.empty()) {
            log().info(std::string("✅ 成功從 ") + kHandBackPath + " 讀取 Commit 訊息！(使用 Model: " + shown + ")");
            break;
        }
        log().warning("⚠️ 無法取得 commit 訊息 (" + shown + ")，準備 Retry...");
    }

    // The guard's action runs here rather than at scope exit, so the exchange files are gone
    // before the outcome is reported.
    exchange_files.run();

    // The NUL case is tested first; it ends the phase without trying the remaining model.
    if (nul_in_answer) {
        log().error("❌ AI 產出的 commit 訊息含有 NUL 字元，取消操作。");
        return brantel::Result::failure("commit 訊息含有 NUL 字元，已取消操作");
    }
    if (commit_msg.empty()) {
        log().error("❌ 所有嘗試皆無法取得 commit 訊息，取消操作。");
        return brantel::Result::failure("無法取得 commit 訊息，已取消操作");
    }
    // No result means success: commit_msg is set and confirm_and_push may run.
    return std::nullopt;
}

namespace {

// The y/n question; other answers ask again, an empty answer means "n".
std::string ask_commit_and_push() {
    const std::string question = "💬 請輸入是否要進行 commit & push (y/n) (y, n) [n]: ";
    while (true) {
        const std::string answer = brantel::read_line(question);
        if (answer.empty()) return "n";
        const std::string lower = brantel::to_lower(answer);
        // Matching ignores case, so "Y" counts as yes.
        if (lower == "y" || lower == "n") return lower;
        brantel::echo("Error: '" + answer + "' is not one of 'y', 'n'.", true);
    }
}

}  // namespace

brantel::Result SendwellApp::confirm_and_push(const std::string& commit_msg) {
    brantel::echo("\n--- 📝 AI 生成的 Commit 訊息 ---");
    brantel::echo(commit_msg);
    brantel::echo(std::string(32, '-') + "\n");

    // Any answer other than yes cancels, and cancelling is reported as success.
    if (ask_commit_and_push() != "y") {
        log().info("⚠️ 已取消 commit & push 操作。");
        return brantel::Result::success("使用者已取消操作");
    }

    try {
        // With -A, deletions and any untracked files are staged as well; the files the user
        // accepted were already added above.
        if (untracked_declined_) {
            // The user refused the untracked files: they must not be committed.
            log().info("✅ 正在將已追蹤檔案的變更加入暫存區 (git add -u)...");
            run_git_checked({"add", "-u"}, brantel::Stream::Inherit, brantel::Stream::Inherit);
        } else {
            log().info("✅ 正在將所有變更加入暫存區 (git add -A)...");
            run_git_checked({"add", "-A"}, brantel::Stream::Inherit, brantel::Stream::Inherit);
        }

        log().info("✅ 正在進行 git commit...");
        // The message goes in whole through standard input, exactly as shown
        // (no argument-length limit, no clean-up by git). Judged by the exit
        // status; the captured output is shown only as the reason of a failure.
        run_git_checked({"commit", "--cleanup=verbatim", "-F", "-"}, brantel::Stream::Capture,
                        brantel::Stream::Capture, commit_msg + "\n");
        log().info("🎉 git commit 成功！");

        log().info("✅ 正在進行 git push...");
        // The first push's exit status only chooses the fallback; its output is not captured.
        if (run_git({"push"}).status != 0) {
            log().warning("⚠️ git push 失敗，嘗試使用當前分支推送...");
            const auto branch = run_git({"branch", "--show-current"});
            const std::string branch_name = brantel::trim(strict_text(branch.out));
            // An empty branch name, as in a detached HEAD, throws and is reported by the generic
            // catch.
            if (branch_name.empty()) throw std::runtime_error("無法取得當前分支名稱");
            // git's report is kept for the error line, and shown when it worked.
            const auto pushed = run_git_checked({"push", "--set-upstream", "--end-of-options", "origin", branch_name},
                                                brantel::Stream::Inherit, brantel::Stream::Capture);
            brantel::write_out(pushed.err, true);
        }
        log().info("🎉 git push 成功！");

        // Its result is ignored; the job is already reported as done.
        rigwork::run_alias_cmd_via_bash_interactive({"git-log-status"}, "git-log-status", &log());
        return brantel::Result::success("Commit & Push 成功完成");
    } catch (const GitCommandError& e) {
        log().error(std::string("❌ 執行 Git 指令失敗: ") + e.what());
        return brantel::Result::failure(std::string("Git 指令執行失敗: ") + e.what());
    } catch (const std::exception& e) {
        log().error(std::string("❌ 發生未知錯誤: ") + e.what());
        return brantel::Result::failure(e.what());
    }
}

}  // namespace velkor::sendwell
