#include <filesystem>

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

std::optional<brantel::Result> ensure_goal_and_skill(const AgentFile& goal, const AgentFile& skill,
                                                     const brantel::Logger& logger) {
    for (const AgentFile* file : {&goal, &skill}) {
        std::filesystem::create_directories(brantel::path_parent(file->path));
        brantel::load_or_download_content(file->path, file->url, file->label, &logger);
    }
    if (brantel::path_exists(goal.path) && brantel::path_exists(skill.path)) return std::nullopt;
    logger.error("❌ 錯誤：找不到必要的 Goal 或 Skill 設定檔，停止生成。");
    return brantel::Result::failure("❌ 缺少必要的 Goal 或 Skill 設定檔");
}

}  // namespace velkor::augurline
