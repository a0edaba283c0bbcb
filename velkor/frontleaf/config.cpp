/*
 * Holds the Frontleaf logger, the built-in configuration text, and the constructor that reads the
 * `config` section into the App's fields. The constructor applies a default for each key left out
 * and throws std::invalid_argument for values of the wrong shape.
 */
#include <stdexcept>

#include "brantel/paths.hpp"
#include "brantel/yaml.hpp"
#include "velkor/augurline/augurline.hpp"
#include "velkor/cli/configured.hpp"
#include "velkor/frontleaf/frontleaf.hpp"

namespace velkor::frontleaf {

brantel::Logger& log() {
    // Bound once, on the first call; later calls return the same logger.
    static brantel::Logger& logger = brantel::lazy_logger("Frontleaf");
    return logger;
}

const std::string_view DEFAULT_YAML_CONTENT =
    "config:\n"
    "  output_dir: \"./\"\n"
    "  goal_path: \"_agy/goal/dezez-readme-goal.yaml\"\n"
    "  skill_path: \"_agy/skill/dezez-readme-expert.yaml\"\n"
    "  template_path: \"template/dezez_readme_template.md\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n";

Frontleaf::Frontleaf(const YAML::Node& config_dict) {
    config = cli::app_config_section(config_dict);
    const YAML::Node& cfg = config;

    // Kept as loaded: a present but null folder means "not given" to the agent runner.
    const YAML::Node out = cfg["output_dir"];
    // A missing key gives "./" and a scalar is kept as written, numbers included. Null leaves the
    // string empty, and a list or mapping throws.
    if (!out.IsDefined()) {
        output_dir = "./";
    } else if (out.IsScalar()) {
        output_dir = out.Scalar();
    } else if (!out.IsNull()) {
        throw std::invalid_argument("config.output_dir 必須是文字");
    }

    goal_path = cli::section_path(cfg, "goal_path", "_agy/goal/dezez-readme-goal.yaml");
    skill_path = cli::section_path(cfg, "skill_path", "_agy/skill/dezez-readme-expert.yaml");
    template_path = cli::section_path(cfg, "template_path", "template/dezez_readme_template.md");

    // A missing key resolves the fallback name instead; a present null is handed to
    // resolve_model_name as it is and must still come out as text.
    const YAML::Node raw_model = cfg["default_model"];
    const YAML::Node model =
        augurline::resolve_model_name(raw_model.IsDefined() ? raw_model : YAML::Node("Gemini 3.5 Flash (Medium)"));
    // The agent runner takes only a text as the model.
    if (!brantel::yaml_is_text(model)) throw std::invalid_argument("config.default_model 必須是模型名稱文字");
    default_model = model.Scalar();

    // Kept as a node with no text check, unlike default_model.
    backup_model = cli::section_models(cfg, "backup_model", YAML::Node("Gemini 3.5 Flash (Low)"));
}

}  // namespace velkor::frontleaf
