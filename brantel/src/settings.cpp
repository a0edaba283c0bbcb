/*
 * Settings that an environment variable may override. setting() takes the variable when it is set
 * and non-empty, else the built-in value. Each URL base is given a trailing slash before paths are
 * joined to it.
 */
#include "brantel/settings.hpp"

#include <cstdlib>

namespace brantel {

std::string setting(const char* env_var, std::string_view built_in) {
    const char* v = std::getenv(env_var);
    if (v && *v) return v;
    return std::string(built_in);
}

std::string maker_repo_base() {
    std::string base = setting("VELKOR_REPO_BASE", "https://raw.githubusercontent.com/dezez-tools/velkor-assets/main/");
    // Never empty here, since an empty variable falls back to the built-in value.
    if (base.back() != '/') base.push_back('/');
    return base;
}

std::string goal_base_url() { return maker_repo_base() + "_agy/goal/"; }
std::string skill_base_url() { return maker_repo_base() + "_agy/skill/"; }
std::string template_base_url() { return maker_repo_base() + "template/"; }

std::string api_manual_base_url() {
    std::string base = setting("VELKOR_MANUAL_BASE", maker_repo_base() + "docs/brantel/");
    if (base.back() != '/') base.push_back('/');
    return base;
}

std::string default_author() { return setting("VELKOR_DEFAULT_AUTHOR", "Developer"); }

}  // namespace brantel
