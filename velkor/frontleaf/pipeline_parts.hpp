#pragma once
// Pieces of the README run that can be checked without a terminal: the
// folder matching, the agent prompts, the publishing command line and the
// setup.py version rewrite. Frontleaf::run strings them together.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "brantel/process.hpp"
#include "brantel/result.hpp"

namespace velkor::frontleaf::pipeline {

inline constexpr const char* kReadmePath = "./README.md";
inline constexpr const char* kReadmeTmpPath = "_agy/current-readme.md";
inline constexpr const char* kDiffTmpPath = "_agy/current-diff.txt";
inline constexpr const char* kLogTmpPath = "_agy/current-log.txt";
inline constexpr const char* kHandBackPath = "_agy/generated-readme.md";
inline constexpr const char* kSuccessMessage = "成功更新 README.md";

// ---- child processes ------------------------------------------------------

// A git step that ended with a non-zero status.
class ProcessFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs git with `args`; a non-zero exit throws ProcessFailure naming the
// command, its status and (when captured) its error output. SpawnError passes
// through.
brantel::ProcessResult run_git_checked(const std::vector<std::string>& args, brantel::Stream out,
                                       brantel::Stream err);

// ---- source folder --------------------------------------------------------

// Letters (Lu, Ll, Lt, Lm, Lo) and numeric characters of the name, in order,
// then lower-cased with the full Unicode mapping.
std::string normal_form(std::string_view name);

// The path of the first folder whose normal form has three or more characters
// and contains, or is contained in, the project name's normal form. An empty
// normal form of the project name matches nothing.
std::optional<std::string> match_source_folder(std::string_view project_name,
                                               const std::vector<std::string>& paths,
                                               const std::vector<std::string>& names);

// ---- prompts --------------------------------------------------------------

// Everything a README prompt inserts; paths already in their absolute form.
struct PromptValues {
    std::string goal_path;
    std::string skill_path;
    std::string source_dir;
    std::string readme_tmp_path;
    std::string diff_tmp_path;
    std::string log_tmp_path;
    std::string hand_back_path;
    std::string project_name;
    std::string next_version;
    std::string current_date;
    std::string author;
    std::string user_req;
    std::string template_ref;  // "" or one line ending in "\n"
};

std::string template_ref_line(std::string_view template_abs_path);
std::string build_refactor_prompt(const PromptValues& v, bool is_c_mcu_project);
std::string build_new_readme_prompt(const PromptValues& v, bool is_c_mcu_project);

// The prompt as logged: the diff, then the README text, replaced by markers.
std::string mask_prompt_for_log(std::string_view prompt, std::string_view diff_content,
                                std::string_view current_content);

// ---- publishing -----------------------------------------------------------

const std::vector<std::string>& publish_options();

// wheel-tool -v <version> plus the flags of the chosen option.
std::vector<std::string> publish_command(std::string_view choice, std::string_view next_version);

// ---- setup.py -------------------------------------------------------------

struct VersionRewrite {
    std::optional<std::string> current_version;  // first quoted version found
    std::string new_content;
    size_t replaced = 0;  // assignments rewritten
};

// Finds and rewrites the `version = "..."` assignments of a setup.py text.
// Only a whole-word `version` counts, so python_version= stays untouched.
VersionRewrite rewrite_setup_version(std::string_view setup_content, std::string_view next_version);

// The version-bump step of the publishing menu, in the current folder.
brantel::Result bump_setup_py_version(const std::string& next_version);

// The publishing stage: C MCU end, alias check, menu and the chosen action.
brantel::Result publish_stage(bool is_c_mcu_project, const std::string& next_version);

}  // namespace velkor::frontleaf::pipeline
