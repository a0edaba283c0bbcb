#pragma once
#include <string>
#include <string_view>

namespace brantel {

// A setting: the environment variable when it is set and not empty, else the
// built-in default.
std::string setting(const char* env_var, std::string_view built_in);

// The maker's public repository, ending in a slash. Goal files lie under
// "_agy/goal/", skill files under "_agy/skill/", templates under "template/".
std::string maker_repo_base();      // VELKOR_REPO_BASE
std::string goal_base_url();        // maker_repo_base() + "_agy/goal/"
std::string skill_base_url();       // maker_repo_base() + "_agy/skill/"
std::string template_base_url();    // maker_repo_base() + "template/"

// Where the utility library's API manuals for the agent are kept, ending in a
// slash: VELKOR_MANUAL_BASE, else maker_repo_base() + "docs/brantel/".
std::string api_manual_base_url();

// The author offered when a project names none.
std::string default_author();       // VELKOR_DEFAULT_AUTHOR

}  // namespace brantel
