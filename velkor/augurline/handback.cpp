/*
 * Manages a file that an agent run is told to write its result into. make_ready clears any old
 * copy before the run, read takes the content afterwards, and settle removes the file once the
 * result is saved, or keeps it and names it in the error when saving fails. guard_ removes the
 * file on destruction unless dismissed; remove() dismisses it and deletes the file at once.
 * rewrite_file_by_agent chains these steps for one target file, checking the target before the
 * agent runs.
 */
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "brantel/text.hpp"
#include "velkor/augurline/augurline.hpp"

namespace velkor::augurline {

HandBackFile::HandBackFile(std::string path)
    : path_(std::move(path)), guard_([p = path_] { brantel::remove_file(p); }) {}

// Returns "" when the run may go ahead, and a refusal message otherwise. When check_output_folder
// reports a problem with the parent folder, nothing is removed; left_ is set from the path
// instead, and read later consults it through written_since.
std::string HandBackFile::make_ready() {
    // A folder the user linked out of the project is not the tool's to clean:
    // whatever is there is only watched.
    if (!brantel::check_output_folder(brantel::path_parent(path_)).empty()) {
        left_.emplace(path_);
        return "";
    }
    struct stat left {};
    // Any lstat failure, such as no file at the path, counts as ready.
    if (::lstat(path_.c_str(), &left) != 0) return "";
    std::string reason;
    // lstat does not follow links, so a symlink is removed itself rather than its target. A
    // directory is refused instead of deleted.
    if (S_ISDIR(left.st_mode)) {
        reason = "是資料夾";
    } else {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        if (ec) reason = ec.message();
    }
    // The second lstat confirms the removal; a file still present is refused, so old content
    // cannot be read as the new answer.
    if (reason.empty() && ::lstat(path_.c_str(), &left) == 0) reason = "移除後仍然存在";
    if (reason.empty()) return "";
    return "無法移除先前留下的 AI 產出檔案 '" + path_ + "' (" + reason + ")，為免誤用舊的內容，未執行 AI";
}

// An existing file that check_file_source objects to is not read, and "" is returned.
std::string HandBackFile::read(std::string_view label, const brantel::Logger* logger) {
    struct stat now {};
    const bool present = ::lstat(path_.c_str(), &now) == 0;
    if (present) {
        if (const std::string why = brantel::check_file_source(path_); !why.empty()) {
            if (logger) logger->warning("⚠️ 不讀取 " + std::string(label) + ": " + why);
            return "";
        }
    }
    const std::string text = brantel::load_local_file_content(path_, label, logger);
    // When make_ready left the file in place, content that written_since does not accept is
    // rejected.
    if (present && left_ && !left_->written_since(text)) {
        if (logger) logger->warning("⚠️ " + path_ + " 不是這次 AI 執行寫入的，不予採用");
        return "";
    }
    return brantel::trim(text);
}

// A refusal keeps the file and returns before job_ran_ is set. An agy failure also keeps it, so
// the destructor does not remove it.
brantel::Result HandBackFile::run_agent(const AgyRequest& request, std::string_view label,
                                        const brantel::Logger* logger) {
    if (const std::string refusal = make_ready(); !refusal.empty()) {
        // Not ours to remove at the end either.
        keep();
        if (logger) logger->error("❌ " + refusal);
        return brantel::Result::failure(refusal);
    }
    job_ran_ = true;
    const brantel::Result agy = run_agy(request);
    if (!agy.ok) {
        keep();
        return agy;
    }
    // agent_output_ holds agy's combined output, while the result message is the trimmed hand-back
    // content, which may be empty.
    agent_output_ = agy.message;
    return brantel::Result::success(read(label, logger));
}

void HandBackFile::remove() {
    guard_.dismiss();
    brantel::remove_file(path_);
}

// On success the file is removed and nullopt means there is nothing more to report. On failure the
// file is kept and its path is appended to the message.
std::optional<brantel::Result> HandBackFile::settle(const brantel::Result& saved) {
    if (saved.ok) {
        remove();
        return std::nullopt;
    }
    keep();
    return brantel::Result::failure(saved.message + "（AI 產出的內容保留於 " + path_ + "）");
}

// An empty reason means no refusal. Otherwise the message is logged, when a logger is given, and
// returned as a failure.
std::optional<brantel::Result> refuse_save_before_job(const std::string& why, std::string_view label,
                                                      const brantel::Logger* log) {
    if (why.empty()) return std::nullopt;
    const std::string message = "❌ 儲存 " + std::string(label) + " 失敗: " + why;
    if (log) log->error(message);
    return brantel::Result::failure(message);
}

std::optional<brantel::Result> check_output_folder_before_job(const std::string& folder, std::string_view label,
                                                              const brantel::Logger& log) {
    return refuse_save_before_job(brantel::check_output_folder(folder), label, &log);
}

std::string hand_back_instruction(std::string_view product, std::string_view absolute_path) {
    return "【輸出要求】：\n請務必使用 `write_to_file` 工具，將生成的" + std::string(product) + "\n直接寫入到絕對路徑：`" +
           std::string(absolute_path) + "` 檔案中。\n";
}

// The order is: check the target, run the agent, then save. For an ok but empty answer, no_answer
// decides the result when set; otherwise kEmptyHandBackReason is used. The guard is still armed in
// that case, so the file is removed when hand_back goes out of scope.
std::optional<brantel::Result> rewrite_file_by_agent(const AgyRequest& request, const std::string& handback_path,
                                                     std::string_view label, const std::string& target,
                                                     const brantel::Logger* logger, const NoAnswer& no_answer) {
    const std::string name = brantel::path_name(target);
    // A target the save would refuse is refused before the agent's work is spent on it.
    if (auto refused = refuse_save_before_job(brantel::check_user_file_target(target), name, logger)) return refused;
    HandBackFile hand_back(handback_path);
    const brantel::Result answer = hand_back.run_agent(request, label, logger);
    if (!answer.ok || answer.message.empty()) {
        if (no_answer) return no_answer(answer);
        return brantel::Result::failure("AI 重構 " + name + " 失敗: " +
                                        (answer.ok ? std::string(kEmptyHandBackReason) : answer.message));
    }
    return hand_back.settle(brantel::save_user_file_content(target, answer.message, name, logger));
}

}  // namespace velkor::augurline
