/*
 * Holds kilnwork's logger, its default YAML template and the list of API manuals offered for
 * download. It also holds the constructor, which reads the `config` section using fallbacks that
 * match the template.
 */
#include "brantel/settings.hpp"
#include "velkor/cli/configured.hpp"
#include "velkor/kilnwork/kilnwork.hpp"

namespace velkor::kilnwork {

brantel::Logger& log() {
    static brantel::Logger& logger = brantel::lazy_logger("KilnworkApp");
    return logger;
}

const std::string_view DEFAULT_YAML_CONTENT =
    "config:\n"
    "  output_dir: \"./_ref\"\n"
    "  goal_path: \"_agy/goal/kilnwork.yaml\"\n"
    "  skill_path: \"_agy/skill/dezez-expert.yaml\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n";

// The base address is read on each call rather than stored.
std::vector<brantel::RegistryEntry> manual_registry() {
    const std::string base = brantel::api_manual_base_url();
    return {
        {"fileIO (檔案操作工具)", base + "fileIO_api_for_ai.md"},
        {"app_logging (日誌工具)", base + "app_logging_api_for_ai.md"},
    };
}

KilnworkApp::KilnworkApp(const YAML::Node& config_dict) {
    config = cli::app_config_section(config_dict);
    const YAML::Node& cfg = config;

    output_dir = cli::section_text(cfg, "output_dir", "./_ref");
    // `system_prompt_path` is the older name of the goal key.
    goal_path = cfg["goal_path"].IsDefined()
                    ? cli::section_path(cfg, "goal_path", "")
                    : cli::section_path(cfg, "system_prompt_path", "_agy/goal/kilnwork.yaml");
    skill_path = cli::section_path(cfg, "skill_path", "_agy/skill/dezez-expert.yaml");
    default_model = cli::section_model(cfg, "default_model", "gemini-3.5-flash-m");
    backup_model = cli::section_models(cfg, "backup_model", cli::model_list("gemini-3.5-flash-l"));
}

}  // namespace velkor::kilnwork
