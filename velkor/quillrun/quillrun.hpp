#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "brantel/app_logging.hpp"
#include "brantel/result.hpp"

namespace velkor::quillrun {

// The module logger, "Quillrun".
brantel::Logger& log();

extern const std::string_view DEFAULT_YAML_CONTENT;

inline constexpr const char* kHandBackPath = "_agy/pipeline-result.md";

// Writes the agent prompt from, in this order: the goal file's absolute path,
// the instruction block's name, the source's absolute path, the user's extra
// requirements ("" for none) and the hand-back file's absolute path.
using PromptBuilder = std::function<std::string(const std::string& goal_path_str, const std::string& g_name,
                                                const std::string& source_path_str, const std::string& custom,
                                                const std::string& out_tmp)>;

PromptBuilder translation_prompt_builder(std::string translate_mode);
PromptBuilder formatting_prompt_builder(std::string author_name, std::string current_date, std::string version);

// The editor's answer without comment lines (a "#" after leading blanks),
// trimmed at both ends; blank lines and indentation inside are kept.
std::string clean_custom_requirements(std::string_view text);

class QuillrunApp {
public:
    // Throws std::invalid_argument when the document or its `config` entry is
    // not a mapping, or a key holds a value of the wrong kind.
    QuillrunApp(const YAML::Node& config_dict, bool skip_editor = false);

    // The function menu, then the chosen document function.
    brantel::Result run();

    brantel::Result run_translation();
    brantel::Result run_md_formatting();

    // Goal file, source pick, optional requirements, one agent run and the
    // result saved as <source stem>_<suffix>.md in output_dir.
    brantel::Result execute_document_pipeline(const std::string& goal_file, const std::string& goal_name,
                                              const std::string& editor_label, const PromptBuilder& prompt_builder,
                                              const std::string& suffix);

    YAML::Node config;
    bool skip_editor = false;
    std::string output_dir;
    std::string goal_path;
    std::string skill_path;  // read, never given to the agent
    std::string default_model;
    YAML::Node backup_model;  // resolved, not used
    std::vector<std::pair<std::string, brantel::Result (QuillrunApp::*)()>> FUNCTION_REGISTRY;
};

}  // namespace velkor::quillrun
