/*
 * Reads the graftling settings from the `config` section of a YAML document into a GraftlingApp,
 * using the same fallbacks that DEFAULT_YAML_CONTENT writes out. It also derives the class,
 * module-file and snake names from the subcommand name. The derived names change only through
 * update_naming_vars, so it must run again whenever sub_cli_name is set.
 */
#include "brantel/text.hpp"
#include "velkor/augurline/augurline.hpp"
#include "velkor/cli/configured.hpp"
#include "velkor/graftling/graftling.hpp"

namespace velkor::graftling {

brantel::Logger& log() {
    // The function-local static binds the reference once, on the first call, so every caller gets
    // the same logger.
    static brantel::Logger& logger = brantel::lazy_logger("Graftling");
    return logger;
}

// The values here match the constructor's fallbacks, so a generated file and a missing key give
// the same settings.
const std::string_view DEFAULT_YAML_CONTENT =
    "config:\n"
    "  sub_cli_name: \"\"\n"
    "  feature_desc: \"功能維持不變\"\n"
    "  goal_path: \"_agy/goal/dezez-feature.yaml\"\n"
    "  skill_path: \"_agy/skill/dezez-expert.yaml\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n"
    "  debug: false\n";

GraftlingApp::GraftlingApp(const YAML::Node& config_dict) {
    config = cli::app_config_section(config_dict);
    const YAML::Node& cfg = config;

    // Trimming makes a name of only spaces count as empty. That leaves the naming vars unset and
    // makes request_feature ask for a name.
    sub_cli_name = brantel::trim(cli::section_strict_text(cfg, "sub_cli_name", ""));
    update_naming_vars();

    feature_desc = cli::section_text(cfg, "feature_desc", "功能維持不變");
    goal_path = cli::section_path(cfg, "goal_path", "_agy/goal/dezez-feature.yaml");
    skill_path = cli::section_path(cfg, "skill_path", "_agy/skill/dezez-expert.yaml");
    default_model = cli::section_model(cfg, "default_model", "gemini-3.5-flash-m");
    backup_model = cli::section_models(cfg, "backup_model", cli::model_list("gemini-3.5-flash-l"));
    // debug stays a YAML node as read, and becomes false only when the key is absent.
    debug = cfg["debug"].IsDefined() ? YAML::Node(cfg["debug"]) : YAML::Node(false);
}

void GraftlingApp::update_naming_vars() {
    if (sub_cli_name.empty()) return;
    class_name = augurline::subcommand_class_stem(sub_cli_name);
    file_name = augurline::subcommand_module_file(sub_cli_name);
    cmd_name = augurline::subcommand_snake_stem(sub_cli_name);
}

}  // namespace velkor::graftling
