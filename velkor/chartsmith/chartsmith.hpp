#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "brantel/app_logging.hpp"
#include "brantel/file_io.hpp"
#include "brantel/result.hpp"

namespace velkor::chartsmith {

// The module logger, "Chartsmith".
brantel::Logger& log();

extern const std::string_view DEFAULT_YAML_CONTENT;

inline constexpr const char* kHandBackPath = "_agy/generated-mmd.md";
// The one layout wrapper of every diagram document.
inline constexpr std::string_view kOpenTag = R"(<div style="margin: 0px 60px; width: 40%;" markdown="1">)";
inline constexpr std::string_view kCloseTag = "</div>";

// One diagram style: its menu text, its template under template/mmd/ and the
// pattern of its output file name ("{module_name}" stands for the module).
struct MmdConfig {
    std::string menu;
    std::string template_name;
    std::string save_fmt;
};
// The four styles in menu order.
std::vector<MmdConfig> mmd_configs();

// The agent's answer without the wrappers it may have added around it,
// inside exactly one wrapper of the document's own.
std::string wrap_document(std::string_view answer);

// What the diagram prompt is made of.
struct DiagramInputs {
    std::string goal_path;
    std::string skill_path;
    std::string template_path;  // "" without a template
    std::string module_name;
    brantel::Selection sources;
    std::string user_req;
};
std::string build_prompt(const DiagramInputs& in);

class ChartsmithApp {
public:
    // Throws std::invalid_argument when the document or its `config` entry is
    // not a mapping, or a folder, path or model value is present but not text.
    explicit ChartsmithApp(const YAML::Node& config_dict, bool skip_editor = false);

    // The whole diagram job.
    brantel::Result run();

    YAML::Node config;
    bool skip_editor = false;
    std::string output_dir;  // as configured
    std::string goal_path;
    std::string skill_path;
    std::string default_model;
    YAML::Node backup_model;
    std::string template_path;  // set by run; "" without a template

private:
    // The extra requirements, or the pair that ends the run.
    std::optional<brantel::Result> ask_requirements(const std::string& choice, bool has_sources,
                                                    std::string& user_req);
    brantel::Result draw_and_save(const DiagramInputs& in, const std::string& out_path);
};

}  // namespace velkor::chartsmith
