#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

#include "brantel/app_logging.hpp"
#include "brantel/result.hpp"
#include "velkor/cli/command.hpp"

namespace velkor::sproutling {

// The module logger, "Sproutling".
brantel::Logger& log();

extern const std::string_view DEFAULT_YAML_CONTENT;

// The template repository: the address in the built-in configuration, and the
// one an App uses when its configuration names none.
inline constexpr const char* kTemplateRepoHttps = "https://github.com/dezez-tools/AshGrove.git";
inline constexpr const char* kTemplateRepoSsh = "git@github.com:dezez-tools/AshGrove.git";

// The folder git makes for the clone, and the template's names inside it.
inline constexpr const char* kTemplateFolder = "AshGrove";
inline constexpr const char* kTemplatePackage = "ashgrove";

inline constexpr const char* kNewCodeHandBack = "_agy/generated-dezez-new.txt";

// Checks made before anything is touched; each gives the message for the
// user, or nothing when the name is fit.
// One folder name: no separator, not "." or "..", and not ".git" in any
// letter case (the folder would become a repository's own data).
std::optional<std::string> check_project_name(std::string_view name);
// Letters, digits, "-" and "_"; `what` names the value in the message.
std::optional<std::string> check_command_name(std::string_view what, std::string_view name);

class SproutlingApp {
public:
    // Fetches missing goal and skill files. Throws std::invalid_argument when
    // the document or its `config` entry is not a mapping, or a key holds a
    // value of the wrong kind.
    explicit SproutlingApp(const YAML::Node& config_dict);

    // Clones the template repository into the current folder and renames it
    // to the user's names.
    brantel::Result generate_project(const std::string& prj_name, const std::string& cli_name,
                                     const std::string& file_name) const;

    // Asks for the names, generates the project and has the agent write the
    // first subcommand.
    brantel::Result run();

    YAML::Node config;
    std::string template_repo;
    std::string goal_path;
    std::string skill_path;
    std::string default_model;
    YAML::Node backup_model;
    std::string project_desc;
    YAML::Node debug;  // kept as read; debug output follows --debug and DEZEZ_DEBUG only
};

cli::Command command();

}  // namespace velkor::sproutling
