#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brantel/app_logging.hpp"
#include "brantel/process.hpp"
#include "brantel/result.hpp"

namespace velkor::rigwork {

// The one way every command runs git: an argument list, never a shell.
// Revisions and paths that come from a repository or a user must follow
// "--end-of-options" or "--" in `args`, never stand where git reads options.
// A git that cannot be started throws brantel::SpawnError; a cancelled run
// (Ctrl+C while git runs) throws as every child does. `in_text`, when given,
// is git's standard input (a commit message for "commit -F -"); otherwise the
// input is inherited.
brantel::ProcessResult run_git(const std::vector<std::string>& args,
                               brantel::Stream out = brantel::Stream::Capture,
                               brantel::Stream err = brantel::Stream::Capture, const std::string& cwd = "",
                               const std::optional<std::string>& in_text = std::nullopt);

// Runs the command (as a rule one of the user's aliases) in `bash -i -c`, with
// the terminal handed over. (true, "成功執行 <label>") on status 0.
brantel::Result run_alias_cmd_via_bash_interactive(const std::vector<std::string>& cmd_args,
                                                   std::string_view label = "指令",
                                                   const brantel::Logger* logger = nullptr);

// The newest tag reachable from HEAD with one leading "v" removed; nothing
// when there is none.
std::optional<std::string> get_latest_git_tag(const brantel::Logger* logger = nullptr);

// `git log` (since `compare_target` when given) in the fixed format; "" when
// it cannot be taken.
std::string get_git_commit_log(const std::optional<std::string>& compare_target = std::nullopt);

struct ReadmeInfo {
    std::optional<std::string> author;
    std::optional<std::string> project_name;
    std::optional<std::string> version;
};

// Author, project name and version behind their bold labels in a README.
ReadmeInfo parse_readme_info(const std::string& readme_path, const brantel::Logger* logger = nullptr);

}  // namespace velkor::rigwork
