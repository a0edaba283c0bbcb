/*
 * Holds chartsmith's fixed configuration: the module logger, the default YAML document, the four
 * diagram styles, and the constructor that reads the config section. The constructor's fallbacks
 * repeat the defaults in the YAML text, so a config that leaves out a key behaves as the default
 * document would.
 */
#include "velkor/chartsmith/chartsmith.hpp"
#include "velkor/cli/configured.hpp"

namespace velkor::chartsmith {

brantel::Logger& log() {
    // A function-local static, so the logger is fetched once, on the first call.
    static brantel::Logger& logger = brantel::lazy_logger("Chartsmith");
    return logger;
}

const std::string_view DEFAULT_YAML_CONTENT =
    "config:\n"
    "  output_dir: \"./chartsmith\"\n"
    "  goal_path: \"_agy/goal/mermaid-chart.yaml\"\n"
    "  skill_path: \"_agy/skill/mermaid-chart-expert.yaml\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n";

// run falls back to the first entry, so the order matters as well as the content.
std::vector<MmdConfig> mmd_configs() {
    return {
        {"單一模塊流程圖 (Flowchart One Block)", "flowchart_one_block_template.md",
         "Flowchart_OneBlock_{module_name}.md"},
        {"PPT 風格雙欄流程圖 (Flowchart PPT Style)", "flowchart_ppt_style_template.md",
         "Flowchart_PPTStyle_{module_name}.md"},
        {"軟體分層架構圖 (Software Layer Flowchart)", "flowchart_sw_layer_template.md",
         "Software_Layer_{module_name}.md"},
        {"狀態機/狀態轉移圖 (State Logic Diagram)", "state_logic_template.mmd", "State_Logic_{module_name}.md"},
    };
}

ChartsmithApp::ChartsmithApp(const YAML::Node& config_dict, bool skip_editor_flag) {
    config = cli::app_config_section(config_dict);
    const YAML::Node& cfg = config;

    skip_editor = skip_editor_flag;
    output_dir = cli::section_text(cfg, "output_dir", "./chartsmith");
    goal_path = cli::section_path(cfg, "goal_path", "_agy/goal/mermaid-chart.yaml");
    skill_path = cli::section_path(cfg, "skill_path", "_agy/skill/mermaid-chart-expert.yaml");
    default_model = cli::section_model(cfg, "default_model", "gemini-3.5-flash-m");
    // Kept as a YAML node; the fallback is a single scalar, while the default document gives a
    // one-item list.
    backup_model = cli::section_models(cfg, "backup_model", YAML::Node("gemini-3.5-flash-l"));
}

}  // namespace velkor::chartsmith
