#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "brantel/scope_guard.hpp"
#include "brantel/text.hpp"
#include "velkor/augurline/augurline.hpp"

namespace velkor::augurline {

HandBack run_agy_and_read_hand_back(const AgyRequest& request, const std::string& handback_path,
                                    std::string_view label, const brantel::Logger* logger) {
    brantel::remove_file(handback_path);
    brantel::ScopeGuard cleanup([&] { brantel::remove_file(handback_path); });
    const brantel::Result agy = run_agy(request);
    if (!agy.ok) {
        cleanup.dismiss();
        return {false, agy.message};
    }
    std::string text = brantel::trim(brantel::load_local_file_content(handback_path, label, logger));
    cleanup.run();
    return {true, std::move(text)};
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
