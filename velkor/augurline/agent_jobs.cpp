#include <filesystem>

#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "brantel/settings.hpp"
#include "velkor/augurline/augurline.hpp"

namespace velkor::augurline {

namespace {

void make_parent(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
}

bool exists(const std::string& path) { return brantel::get_path_type(path) != brantel::PathType::Missing; }

}  // namespace

std::optional<brantel::Result> ensure_goal_and_skill(const AgentFile& goal, const AgentFile& skill,
                                                     const brantel::Logger& log) {
    make_parent(goal.path);
    make_parent(skill.path);
    brantel::load_or_download_content(goal.path, goal.url, goal.label, &log);
    brantel::load_or_download_content(skill.path, skill.url, skill.label, &log);
    if (exists(goal.path) && exists(skill.path)) return std::nullopt;
    log.error("❌ 錯誤：找不到必要的 Goal 或 Skill 設定檔，停止生成。");
    return brantel::Result::failure("❌ 缺少必要的 Goal 或 Skill 設定檔");
}

std::optional<brantel::Result> ensure_goal_and_skill(const std::string& goal_path, const std::string& skill_path,
                                                     const brantel::Logger& log) {
    return ensure_goal_and_skill({goal_path, brantel::goal_base_url() + brantel::path_name(goal_path), "Goal 設定檔"},
                                 {skill_path, brantel::skill_base_url() + brantel::path_name(skill_path), "Skill 設定檔"},
                                 log);
}

brantel::Result run_agy_for_hand_back(const AgyRequest& request, const std::string& hand_back_path) {
    HandBackFile hand_back(hand_back_path);
    brantel::Result result = run_agy(request);
    hand_back.keep();
    return result;
}

}  // namespace velkor::augurline
