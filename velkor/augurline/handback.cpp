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

std::optional<brantel::Result> HandBackFile::settle(const brantel::Result& saved) {
    if (saved.ok) {
        remove();
        return std::nullopt;
    }
    keep();
    return brantel::Result::failure(saved.message + "（AI 產出的內容保留於 " + path_ + "）");
}

std::string hand_back_instruction(std::string_view product, std::string_view absolute_path) {
    return "【輸出要求】：\n請務必使用 `write_to_file` 工具，將生成的" + std::string(product) + "\n直接寫入到絕對路徑：`" +
           std::string(absolute_path) + "` 檔案中。\n";
}

std::optional<brantel::Result> rewrite_file_by_agent(const AgyRequest& request, const std::string& handback_path,
                                                     std::string_view label, const std::string& target,
                                                     const brantel::Logger* logger, const NoAnswer& no_answer) {
    const std::string name = brantel::path_name(target);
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
