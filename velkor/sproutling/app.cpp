/*
 * Sets up the sproutling command's side: a named logger created on first use, the built-in YAML
 * template, and checks on project and command names. The constructor reads the app's config
 * section into fields, using built-in defaults for any key that is missing. The order inside the
 * constructor matters. The goal and skill paths are read first, then their parent folders are set
 * up, and only then are the two files loaded or fetched from the goal and skill base addresses.
 * The model, description and debug settings come last.
 */
#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "brantel/settings.hpp"
#include "brantel/text.hpp"
#include "velkor/augurline/augurline.hpp"
#include "velkor/cli/configured.hpp"
#include "velkor/sproutling/sproutling.hpp"

namespace velkor::sproutling {

brantel::Logger& log() {
    // The reference is bound on the first call; later calls reuse the same logger.
    static brantel::Logger& logger = brantel::lazy_logger("Sproutling");
    return logger;
}

// Handed to the command as its default_yaml. Each key here is one that the constructor below
// reads.
const std::string_view DEFAULT_YAML_CONTENT =
    "config:\n"
    "  template_repo: \"https://github.com/dezez-tools/AshGrove.git\"\n"
    "  goal_path: \"_agy/goal/sproutling.yaml\"\n"
    "  skill_path: \"_agy/skill/dezez-expert.yaml\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n"
    "  project_desc: \"\"\n"
    "  debug: false\n";

std::optional<std::string> check_project_name(std::string_view name) {
    // First, so that no message below shows such a character as it is.
    if (auto bad = augurline::refuse_control_characters("專案名稱", name)) return bad;
    // The three-byte view keeps the NUL in the search set; a plain literal would end the set at
    // the NUL.
    const bool separator = name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
    // For example, "a/b", "", "." and ".." are all refused here.
    if (separator || name.empty() || name == "." || name == "..") {
        return "專案名稱必須是單一資料夾名稱 (不可含路徑分隔符號，也不可為 . 或 ..)：" + std::string(name);
    }
    // Compared in lowercase, so ".GIT" is refused as well.
    if (brantel::to_lower(name) == ".git") return "專案名稱不可為 .git (git 儲存庫自身的資料夾名稱)：" + std::string(name);
    return std::nullopt;
}

std::optional<std::string> check_command_name(std::string_view what, std::string_view name) {
    if (auto bad = augurline::refuse_control_characters(what, name)) return bad;
    // ASCII letters, digits, '-' and '_' only, and the name must not be empty: "my-cli" passes,
    // while "my cli" and "" fail.
    const bool fit = !name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                             "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                             "0123456789-_") == std::string_view::npos;
    if (fit) return std::nullopt;
    return std::string(what) + "只能包含英文字母、數字、- 與 _：" + std::string(name);
}

SproutlingApp::SproutlingApp(const YAML::Node& config_dict) {
    // The lookups below go through cfg, a reference to this selected section.
    config = cli::app_config_section(config_dict);
    const YAML::Node& cfg = config;

    template_repo = cli::section_text(cfg, "template_repo", kTemplateRepoSsh);
    goal_path = cli::section_path(cfg, "goal_path", "_agy/goal/sproutling.yaml");
    skill_path = cli::section_path(cfg, "skill_path", "_agy/skill/dezez-expert.yaml");

    // A configured path that names another file is filled with the default
    // file's content.
    brantel::setup_output_dir(brantel::path_parent(goal_path));
    // The parent folders exist before the goal and skill files are loaded or fetched into place.
    brantel::setup_output_dir(brantel::path_parent(skill_path));
    brantel::load_or_download_content(goal_path, brantel::goal_base_url() + "sproutling.yaml", "Goal 設定檔", &log());
    brantel::load_or_download_content(skill_path, brantel::skill_base_url() + "dezez-expert.yaml", "Skill 設定檔",
                                      &log());

    default_model = cli::section_model(cfg, "default_model", "gemini-3.5-flash-m");
    backup_model = cli::section_models(cfg, "backup_model", cli::model_list("gemini-3.5-flash-l"));
    project_desc = cli::section_text(cfg, "project_desc", "");
    // Keeps the configured node as written, or false when the key is absent.
    debug = cfg["debug"].IsDefined() ? YAML::Node(cfg["debug"]) : YAML::Node(false);
}

}  // namespace velkor::sproutling
