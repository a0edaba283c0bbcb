/*
 * Prepares the files an agent job reads, and saves what it produces. Goal, skill and template
 * files each get their parent folders created first. They are then passed to
 * load_or_download_content, and their existence is checked only afterwards. A missing goal or
 * skill file stops the run with a failure, while a missing template only logs a warning. The
 * path-only overload builds each download address and hands off to the AgentFile overload.
 */
#include <filesystem>

#include "brantel/console.hpp"
#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "brantel/settings.hpp"
#include "velkor/augurline/augurline.hpp"

namespace velkor::augurline {

namespace {

// A bare file name has an empty parent, so nothing is created for it.
void make_parent(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
}

// Any path type other than Missing counts, so a folder at the path also passes.
bool exists(const std::string& path) { return brantel::get_path_type(path) != brantel::PathType::Missing; }

}  // namespace

std::optional<brantel::Result> ensure_goal_and_skill(const AgentFile& goal, const AgentFile& skill,
                                                     const brantel::Logger& log) {
    make_parent(goal.path);
    make_parent(skill.path);
    brantel::load_or_download_content(goal.path, goal.url, goal.label, &log);
    brantel::load_or_download_content(skill.path, skill.url, skill.label, &log);
    // The check comes after both fetch attempts, so either file still missing stops the run.
    if (exists(goal.path) && exists(skill.path)) return std::nullopt;
    log.error("❌ 錯誤：找不到必要的 Goal 或 Skill 設定檔，停止生成。");
    return brantel::Result::failure("❌ 缺少必要的 Goal 或 Skill 設定檔");
}

std::pair<brantel::Result, std::string> save_output_offering_overwrite(const std::string& path,
                                                                       const std::string& folder,
                                                                       const std::string& text,
                                                                       std::string_view label,
                                                                       const brantel::Logger& log) {
    std::string out_path = path;
    bool overwrite = false;
    if (brantel::path_exists(out_path)) {
        overwrite = brantel::confirm("💬 檔案 " + brantel::path_name(out_path) + " 已存在，是否直接蓋寫？", true);
        // After a no, the output goes to a fresh .md name in folder built from the same stem.
        if (!overwrite) {
            const std::string unique = brantel::get_unique_path(folder, brantel::path_stem(out_path), ".md");
            out_path = brantel::setup_output_file(folder, brantel::path_name(unique), &log);
            log.info("✅ 將改為另存新檔：" + brantel::path_name(out_path));
        }
    }
    // A confirmed overwrite saves as the user's file; a new or renamed file is saved as the tool's
    // own.
    brantel::Result saved = overwrite ? brantel::save_user_file_content(out_path, text, label, &log)
                                      : brantel::save_local_file_content(out_path, text, label, &log);
    // The written path is returned because after a no it differs from path.
    return {std::move(saved), std::move(out_path)};
}

bool fetch_optional_template(const std::string& path, const std::string& url, std::string_view label,
                             const brantel::Logger& log) {
    make_parent(path);
    brantel::load_or_download_content(path, url, label, &log);
    if (brantel::path_exists(path)) return true;
    log.warning("⚠️ 無法取得範本檔案 " + brantel::path_name(path) + "，將繼續執行但不套用範本。");
    return false;
}

std::optional<brantel::Result> ensure_goal_and_skill(const std::string& goal_path, const std::string& skill_path,
                                                     const brantel::Logger& log) {
    // Download address is the base URL plus the bare file name, e.g. "cfg/g.md" gives
    // goal_base_url() + "g.md".
    return ensure_goal_and_skill({goal_path, brantel::goal_base_url() + brantel::path_name(goal_path), "Goal 設定檔"},
                                 {skill_path, brantel::skill_base_url() + brantel::path_name(skill_path), "Skill 設定檔"},
                                 log);
}

}  // namespace velkor::augurline
