#include <stdexcept>

#include "brantel/paths.hpp"
#include "brantel/yaml.hpp"
#include "velkor/augurline/augurline.hpp"
#include "velkor/sendwell/sendwell.hpp"

namespace velkor::sendwell {

brantel::Logger& log() {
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

bool is_text(const YAML::Node& node) { return node.IsScalar() && brantel::yaml_plain_is_text(node); }

namespace {

std::string path_key(const YAML::Node& section, const char* key, const char* fallback) {
    const YAML::Node value = section[key];
    if (!value.IsDefined()) return brantel::path_text(fallback);
    if (!is_text(value)) throw std::invalid_argument(std::string("config.") + key + " 必須是文字路徑");
    return brantel::path_text(value.Scalar());
}

YAML::Node value_or(const YAML::Node& section, const char* key, const YAML::Node& fallback) {
    const YAML::Node value = section[key];
    return value.IsDefined() ? value : fallback;
}

}  // namespace

SendwellApp::SendwellApp(const YAML::Node& config_dict) {
    if (!config_dict.IsMap()) throw std::invalid_argument("設定檔的最上層必須是 mapping");
    const YAML::Node section = config_dict["config"];
    if (!section.IsDefined()) {
        config = YAML::Node(YAML::NodeType::Map);
    } else if (section.IsMap()) {
        config = section;
    } else {
        throw std::invalid_argument("設定檔的 config 必須是 mapping");
    }
    const YAML::Node& cfg = config;

    goal_path = path_key(cfg, "goal_path", "_agy/goal/sendwell-goal.yaml");
    skill_path = path_key(cfg, "skill_path", "_agy/skill/sendwell-expert.yaml");

    default_model = augurline::resolve_model_name(value_or(cfg, "default_model", YAML::Node("gemini-3.5-flash-m")));
    YAML::Node backup_fallback(YAML::NodeType::Sequence);
    backup_fallback.push_back("gemini-3.5-flash-l");
    backup_model = augurline::resolve_model_name(value_or(cfg, "backup_model", backup_fallback));
}

}  // namespace velkor::sendwell
