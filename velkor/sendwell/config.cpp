/*
 * Supplies the module logger, the default YAML document and the constructor that reads the
 * `config` section into paths and model nodes. Each key falls back to the same value the default
 * document holds.
 */
#include "brantel/paths.hpp"
#include "brantel/yaml.hpp"
#include "velkor/cli/configured.hpp"
#include "velkor/sendwell/sendwell.hpp"

namespace velkor::sendwell {

brantel::Logger& log() {
    // The function-local static is bound on the first call only, so every caller shares one
    // logger.
    static brantel::Logger& logger = brantel::lazy_logger("Sendwell");
    return logger;
}

const std::string_view DEFAULT_YAML_CONTENT =
    "config:\n"
    "  goal_path: \"_agy/goal/sendwell-goal.yaml\"\n"
    "  skill_path: \"_agy/skill/sendwell-expert.yaml\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n";

bool is_text(const YAML::Node& node) { return brantel::yaml_is_text(node); }

SendwellApp::SendwellApp(const YAML::Node& config_dict) {
    config = cli::app_config_section(config_dict);
    const YAML::Node& cfg = config;

    goal_path = cli::section_path(cfg, "goal_path", "_agy/goal/sendwell-goal.yaml");
    skill_path = cli::section_path(cfg, "skill_path", "_agy/skill/sendwell-expert.yaml");

    // The models stay YAML nodes rather than strings, so a sequence or a non-text value reaches
    // models_to_try and model_argument unchanged.
    default_model = cli::section_models(cfg, "default_model", YAML::Node("gemini-3.5-flash-m"));
    backup_model = cli::section_models(cfg, "backup_model", cli::model_list("gemini-3.5-flash-l"));
}

}  // namespace velkor::sendwell
