#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <yaml-cpp/yaml.h>

#include "brantel/app_logging.hpp"
#include "brantel/result.hpp"
#include "velkor/cli/command.hpp"

namespace velkor::frontleaf {

// The module logger, "Frontleaf".
brantel::Logger& log();

extern const std::string_view DEFAULT_YAML_CONTENT;

// ---- versions -------------------------------------------------------------

struct ParsedVersion {
    std::optional<std::string> base_version;  // X.Y.Z as written
    std::optional<unsigned long long> rc_num;
};
ParsedVersion parse_version(const std::optional<std::string>& version_str);

struct NextVersions {
    std::string next_release;
    std::string next_rc;
};
NextVersions get_next_versions(const std::optional<std::string>& current_version);

// ---- diff since the last tag ----------------------------------------------

struct DiffSinceTag {
    std::string diff;
    std::optional<std::string> reference;
};
DiffSinceTag get_git_diff_since_last_tag(const std::string& source_dir);

// ---- the application ------------------------------------------------------

class Frontleaf {
public:
    explicit Frontleaf(const YAML::Node& config_dict);

    // The interactive README pipeline.
    brantel::Result run();

    YAML::Node config;  // the `config` section (the same node), or a new empty map
    std::string output_dir;
    std::string goal_path;
    std::string skill_path;
    std::string template_path;
    std::string default_model;
    YAML::Node backup_model;
};

cli::Command command();

}  // namespace velkor::frontleaf
