#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

#include "brantel/app_logging.hpp"
#include "brantel/result.hpp"
#include "brantel/scope_guard.hpp"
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
// One folder name: no control character, no separator, not "." or "..", and
// not ".git" in any letter case (the folder would become a repository's own
// data).
std::optional<std::string> check_project_name(std::string_view name);
// Letters, digits, "-" and "_"; `what` names the value in the message.
std::optional<std::string> check_command_name(std::string_view what, std::string_view name);

// A folder this run made and has not finished (the clone, then the new
// project): removed when the run fails or is cancelled, so that nothing
// half-made is left unnamed or blocks the next run under the same name.
class UnfinishedFolder {
public:
    // `made` names what it is in the sentences: "下載的資料夾", ...; `left`
    // what stays when it cannot be removed: "下載的內容", ...
    UnfinishedFolder(std::string folder, std::string made, std::string left);
    // Not finished nor dropped: the run was cancelled or broke off with an
    // error. It is removed, and the warning line says so or names it.
    ~UnfinishedFolder();
    UnfinishedFolder(const UnfinishedFolder&) = delete;
    UnfinishedFolder& operator=(const UnfinishedFolder&) = delete;

    // It has moved (the clone renamed to the project's name).
    void moved_to(std::string folder) { folder_ = std::move(folder); }
    // Finished: it stays.
    void finish();
    // Removed now, after a failure: "已移除本次<made>「<folder>」。", or when
    // that fails "本次<left>留在「<folder>」，請自行檢查後移除。".
    std::string drop();

private:
    std::string drop_now() const;

    std::string folder_, made_, left_;
    brantel::ScopeGuard guard_;
};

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
