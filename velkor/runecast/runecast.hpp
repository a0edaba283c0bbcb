#pragma once
#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

#include "brantel/app_logging.hpp"
#include "brantel/result.hpp"

namespace velkor::runecast {

// The module logger, "Runecast".
brantel::Logger& log();

extern const std::string_view DEFAULT_YAML_CONTENT;

inline constexpr const char* kHandBackPath = "_agy/generated-bash.sh";

// The output file's stem: the first "Script Name:" tag of the script (its
// value without the last extension), else `fallback`.
std::string script_stem(std::string_view script_content, const std::string& fallback);

// The two prompts; paths absolute with forward slashes.
std::string build_generate_prompt(const std::string& goal_path, const std::string& skill_path,
                                  const std::string& template_path, const std::string& user_req);
std::string build_refactor_prompt(const std::string& goal_path, const std::string& skill_path,
                                  const std::string& template_path, const std::string& user_req,
                                  const std::string& target_name, const std::string& target_path);

class RunecastApp {
public:
    // Throws std::invalid_argument when the document or its `config` entry is
    // not a mapping, or a key holds a value of the wrong kind.
    explicit RunecastApp(const YAML::Node& config_dict);

    // The whole job: a new script from requirements, or a refactored copy of
    // a chosen one, saved executable under a new name in output_dir.
    brantel::Result run();

    YAML::Node config;
    std::string output_dir;
    std::string goal_path;
    std::string skill_path;
    std::string template_path;
    std::string default_model;
    YAML::Node backup_model;  // resolved, not used
};

}  // namespace velkor::runecast
