#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "brantel/text.hpp"
#include "velkor/augurline/augurline.hpp"

namespace velkor::augurline {

HandBackFile::HandBackFile(std::string path)
    : path_(std::move(path)), guard_([p = path_] { brantel::remove_file(p); }) {
    brantel::remove_file(path_);
}

std::string HandBackFile::read(std::string_view label, const brantel::Logger* logger) const {
    return brantel::trim(brantel::load_local_file_content(path_, label, logger));
}

brantel::Result HandBackFile::run_agent(const AgyRequest& request, std::string_view label,
                                        const brantel::Logger* logger) {
    const brantel::Result agy = run_agy(request);
    if (!agy.ok) {
        keep();
        return agy;
    }
    return brantel::Result::success(read(label, logger));
}

std::string HandBackFile::keep_after_failed_save(std::string_view reason) {
    keep();
    return std::string(reason) + "（AI 產出的內容保留於 " + path_ + "）";
}

HandBack run_agy_and_read_hand_back(const AgyRequest& request, const std::string& handback_path,
                                    std::string_view label, const brantel::Logger* logger) {
    HandBackFile hand_back(handback_path);
    const brantel::Result answer = hand_back.run_agent(request, label, logger);
    return {answer.ok, answer.message};
}

std::optional<brantel::Result> rewrite_file_by_agent(const AgyRequest& request, const std::string& handback_path,
                                                     std::string_view label, const std::string& target,
                                                     const brantel::Logger* logger) {
    const HandBack answer = run_agy_and_read_hand_back(request, handback_path, label, logger);
    const std::string name = brantel::path_name(target);
    if (!answer.ok) return brantel::Result::failure("AI 重構 " + name + " 失敗: " + answer.text);
    if (answer.text.empty()) return brantel::Result::failure("AI 重構 " + name + " 失敗: " + kEmptyHandBackReason);
    const brantel::Result saved = brantel::save_user_file_content(target, answer.text, name, logger);
    if (!saved.ok) return brantel::Result::failure(saved.message);
    return std::nullopt;
}

}  // namespace velkor::augurline
