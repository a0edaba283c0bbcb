#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "brantel/app_logging.hpp"
#include "brantel/result.hpp"

namespace velkor::sendwell {

// The module logger, "Sendwell".
brantel::Logger& log();

extern const std::string_view DEFAULT_YAML_CONTENT;

inline constexpr const char* kDiffPath = "_agy/current-diff.txt";
inline constexpr const char* kHandBackPath = "_agy/generated-commit.txt";

// A configuration value that is a text (quoted, plain text, or made in code);
// numbers, booleans and null are not.
bool is_text(const YAML::Node& node);

// The models of the two attempts: the default first, then the backup
// candidate, swapped Low <-> Medium when it equals the default.
std::vector<YAML::Node> models_to_try(const YAML::Node& default_model, const YAML::Node& backup_model);

// The four-line instruction that points the agent at the goal, the skill, the
// diff and the hand-back file, all by absolute path.
std::string build_prompt(const std::string& goal_path, const std::string& skill_path);

class SendwellApp {
public:
    // Throws std::invalid_argument when the document or its `config` entry is
    // not a mapping, or a path key is present but not a text.
    explicit SendwellApp(const YAML::Node& config_dict);

    // The whole commit-and-push job.
    brantel::Result run();

    YAML::Node config;
    std::string goal_path;
    std::string skill_path;
    YAML::Node default_model;
    YAML::Node backup_model;

private:
    // First phase: the agent's message, or the pair that ends the job.
    std::optional<brantel::Result> generate_message(std::string& commit_msg);
    brantel::Result confirm_and_push(const std::string& commit_msg);

    // The user refused to track the untracked files: stage tracked files only.
    bool untracked_declined_ = false;
};

}  // namespace velkor::sendwell
