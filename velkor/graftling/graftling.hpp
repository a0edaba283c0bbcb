#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

#include "brantel/app_logging.hpp"
#include "brantel/result.hpp"
#include "velkor/cli/command.hpp"

namespace velkor::graftling {

// The module logger, "Graftling".
brantel::Logger& log();

extern const std::string_view DEFAULT_YAML_CONTENT;

inline constexpr const char* kTemplatePath = "template/python_agy_cli_template.py";
inline constexpr const char* kFeatureHandBack = "_agy/generated-dezez-feature.txt";

class GraftlingApp {
public:
    // Throws std::invalid_argument when the document or its `config` entry is
    // not a mapping, or a key holds a value of the wrong kind.
    explicit GraftlingApp(const YAML::Node& config_dict);

    // The class, file and snake names of the current sub_cli_name; nothing
    // changes while it is empty.
    void update_naming_vars();

    // Adds the subcommand to a package of the project in the current folder
    // and registers it in that package's cli.py.
    brantel::Result run();

    YAML::Node config;
    std::optional<std::string> prj_folder;  // the package picked in run
    std::string sub_cli_name;
    std::string class_name;
    std::string file_name;
    std::string cmd_name;
    std::string feature_desc;
    std::string goal_path;
    std::string skill_path;
    std::string default_model;
    YAML::Node backup_model;
    YAML::Node debug;  // kept as read; debug output follows --debug and DEZEZ_DEBUG only

private:
    // Each stage ends the run with its pair, or gives nothing to go on.
    std::optional<brantel::Result> request_feature();
    std::optional<brantel::Result> choose_package();
    std::optional<brantel::Result> place_template(const std::string& target_path);
    std::optional<brantel::Result> fill_feature(const std::string& target_path);
    brantel::Result register_feature(const std::string& target_path);
};

// The prompts of the two agent jobs.
std::string build_feature_prompt(const GraftlingApp& app, const std::string& target_path, const std::string& cli_name);
std::string build_register_prompt(const GraftlingApp& app, const std::string& cli_file, const std::string& func_name);

cli::Command command();

}  // namespace velkor::graftling
