#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "brantel/app_logging.hpp"
#include "brantel/file_io.hpp"
#include "brantel/result.hpp"

namespace velkor::kilnwork {

// The module logger, "KilnworkApp".
brantel::Logger& log();

extern const std::string_view DEFAULT_YAML_CONTENT;

inline constexpr const char* kHandBackPath = "_agy/generated-kilnwork.txt";

// The utility library's API manuals offered for download into the reference folder.
std::vector<brantel::RegistryEntry> manual_registry();

// What the refactor prompt is made of; paths as the pickers returned them.
struct RefactorInputs {
    std::string goal_path;
    std::string skill_path;
    std::vector<std::string> paths_md;
    std::vector<std::string> paths_py_ref;
    std::string target_path;
    std::string arch_path;  // "" without a reference file
    std::string cli_name;
    std::string refactor_desc;
};
std::string build_refactor_prompt(const RefactorInputs& in);

// The registration prompt for the cli.py beside `target_path`.
std::string build_registration_prompt(const std::string& goal_path, const std::string& skill_path,
                                      const std::string& target_path, const std::string& cli_file,
                                      const std::string& func_name);

class KilnworkApp {
public:
    // Throws std::invalid_argument when the document or its `config` entry is
    // not a mapping, or a folder, path or model value is present but not text.
    explicit KilnworkApp(const YAML::Node& config_dict);

    // The whole refactor job.
    brantel::Result run();

    YAML::Node config;
    std::string output_dir;  // the reference folder, as configured
    std::string goal_path;
    std::string skill_path;
    std::string default_model;
    YAML::Node backup_model;

private:
    // The pair that ends the run, or nothing once the target was rewritten.
    std::optional<brantel::Result> refactor(const brantel::Selection& target_selection, const brantel::Selection& arch_selection,
                             const std::vector<std::string>& paths_md, const std::vector<std::string>& paths_py_ref,
                             const std::string& cli_name, const std::string& refactor_desc);
    brantel::Result register_in_cli(const std::string& target_path);
};

}  // namespace velkor::kilnwork
