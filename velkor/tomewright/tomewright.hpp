#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "brantel/app_logging.hpp"
#include "brantel/result.hpp"
#include "velkor/cli/command.hpp"

namespace velkor::tomewright {

// The module logger, "Tomewright".
brantel::Logger& log();

extern const std::string_view DEFAULT_YAML_CONTENT;

// Where the agent writes the manual; read back and removed by the run.
inline constexpr const char* kHandBackPath = "_agy/generated-ruvadeve.md";

// ---- manual kinds ---------------------------------------------------------

struct ManualKind {
    const char* label;     // the menu line, also how later steps tell kinds apart
    const char* goal;      // goal file, relative to the project root
    const char* skill;     // skill file
    const char* tmpl;      // output template
    const char* save_fmt;  // output file name with "{module_name}"
};

// The five kinds in menu order.
const std::vector<ManualKind>& manual_configs();
inline constexpr size_t kDefaultKindIndex = 1;  // Python API
inline constexpr size_t kPythonFlowIndex = 3;
inline constexpr size_t kCFlowIndex = 4;

// The index of the kind whose label equals the menu's answer; the Python API
// kind for any other answer.
size_t kind_index_for_choice(std::string_view choice);

// Name prefixes of the manuals offered for refactoring.
const std::vector<std::string>& manual_prefixes();

// ---- manual metadata ------------------------------------------------------

// Author and version as an existing manual's header gives them (stripped).
// Text that is not valid UTF-8 throws std::runtime_error.
struct ManualHeader {
    std::optional<std::string> author;
    std::optional<std::string> version;
};
ManualHeader parse_manual_header(std::string_view content);

// One leading "v" or "V" dropped.
std::string drop_leading_v(std::string_view version);

// ---- requirements ---------------------------------------------------------

// The refactor requirement: the diff reference lines (may be ""), then the
// user's text; "" when there are no diffs and the text is empty or blank (the
// run then uses kDefaultRefactorRequirement).
std::string refactor_requirement(std::string_view diff_ref, std::string_view additional_req);
inline constexpr const char* kDefaultRefactorRequirement = "請依照更新的部分 更新文件";

// "@[<absolute path>]"
std::string file_ref(std::string_view path);

// ---- prompts --------------------------------------------------------------

enum class PromptFamily { PythonFlow, CFlow, User, Api };

// By the goal file's name ("flow", then "user", else API); a flow kind is the
// Python one only with a template whose name contains "python".
PromptFamily prompt_family(std::string_view goal_path, const std::optional<std::string>& template_path);

// Everything a prompt inserts, paths already in their absolute form.
struct PromptValues {
    PromptFamily family = PromptFamily::Api;
    bool refactor = false;
    std::string choice;
    std::string goal_path;  // absolute
    std::string goal_name;
    std::string skill_path;  // absolute
    std::string project_name;
    std::string module_name;
    std::string version;
    std::string current_date;
    std::string author;
    std::string manual_path;   // absolute; refactor prompts only
    std::string template_ref;  // "" or one line ending in "\n"
    std::string file_refs;     // one "- @[...]" line per source, joined with "\n"
    std::string user_req;
    std::string hand_back_path;  // absolute
};

std::string build_prompt(const PromptValues& v);

// ---- the application ------------------------------------------------------

class TomewrightApp {
public:
    // Throws std::invalid_argument when the document or its `config` entry is
    // not a mapping, or output_dir / default_model is present but not a text.
    explicit TomewrightApp(const YAML::Node& config_dict);

    // The manual pipeline, once.
    brantel::Result run();

    YAML::Node config;
    std::string output_dir;  // as configured, not normalised
    std::string default_model;
    std::string goal_path;
    std::string skill_path;
    std::optional<std::string> template_path;
};

cli::Command command();

}  // namespace velkor::tomewright
