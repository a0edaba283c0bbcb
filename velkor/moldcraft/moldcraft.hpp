#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "brantel/app_logging.hpp"
#include "brantel/result.hpp"

namespace velkor::moldcraft {

// The module logger, "Moldcraft".
brantel::Logger& log();

extern const std::string_view DEFAULT_YAML_CONTENT;

inline constexpr const char* kGoalPath = "_agy/goal/moldcraft.yaml";
inline constexpr const char* kSkillPath = "_agy/skill/template-expert.yaml";
inline constexpr const char* kHandBackPath = "_agy/generated-template.txt";

// The file kinds of the menu, in menu order.
const std::vector<std::string>& kind_options();

// What a menu answer stands for: the extension to scan for (nothing for all
// files) and the label used in messages and the prompt.
struct FileKind {
    std::optional<std::string> ext;
    std::string label;
};
FileKind file_kind(std::string_view choice);

// The name the agent proposes on a "filename:" line among the first ten
// lines of its text; nothing without one, or for "." and "..".
std::optional<std::string> proposed_file_name(std::string_view doc_content);

class MoldcraftApp {
public:
    // Throws std::invalid_argument when the document or its `config` entry is
    // not a mapping, or a key holds a value of the wrong kind.
    explicit MoldcraftApp(const YAML::Node& config_dict);

    // The whole job: kind, reference files, description, agent, and the
    // template saved under a name where nothing exists yet.
    brantel::Result run();

    YAML::Node config;
    std::string output_dir;
    std::string default_model;
};

}  // namespace velkor::moldcraft
