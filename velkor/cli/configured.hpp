#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

#include "brantel/app_logging.hpp"
#include "brantel/result.hpp"
#include "velkor/cli/command.hpp"

namespace velkor::cli {

// Where the loaded configuration came from.
struct ConfigSource {
    std::optional<std::string> path;  // nothing for the built-in text
};

// The differences of one configured command; everything else is shared.
// Options read from Args: "config", "generate-config", "debug".
struct ConfiguredCommand {
    std::string name;               // template file: config_<name>_template.yaml
    std::string_view default_yaml;  // built-in configuration text
    brantel::Logger* log = nullptr;

    std::string template_success_prefix = "✅ Success! Template file created at: ";
    std::string done_prefix = "Done: ";
    std::string error_prefix = "Error: ";
    // Take a single configuration candidate without asking.
    bool auto_select_single_candidate = false;

    // Runs before template generation (after the debug switch); a status ends
    // the command with it.
    std::function<std::optional<int>(const Args&)> precheck;
    // Command-line overrides of the loaded mapping (model, output folder, flags).
    std::function<void(YAML::Node& cfg, const Args& args)> apply_overrides;
    // Builds the App from the mapping and runs it.
    std::function<brantel::Result(YAML::Node& cfg, const Args& args, const ConfigSource& source)> run;
};

// The seven steps: debug switch, template generation, configuration choice and
// loading, absent configuration, overrides, application run, result report.
// Returns the exit status. A configuration that exists but cannot be read or
// parsed prints "❌ Error: " and the reason and gives 1.
int run_configured(const ConfiguredCommand& command, const Args& args);

// Debugging is on with --debug or DEZEZ_DEBUG exactly "1"; when on, sets
// DEZEZ_DEBUG=1 for children and turns on debug logging. Returns whether on.
bool apply_debug_switch(bool debug_flag);

// The `config` mapping of a loaded configuration, created empty when missing.
// yaml-cpp nodes are handles: changes through the result change `cfg`.
YAML::Node config_section(YAML::Node& cfg);

// What an App constructor reads: the `config` mapping (the same node), or a
// new empty mapping when the key is missing. A document or entry that is not
// a mapping throws std::invalid_argument.
YAML::Node app_config_section(const YAML::Node& config_dict);

// A path key of an App's section in its text form; the fallback when the key
// is missing; a present value that is not text (null included) throws.
std::string section_path(const YAML::Node& section, const char* key, const char* fallback);

// A text key of an App's section: the fallback when the key is missing; a
// present scalar as written (a number or a boolean in its own text), null as
// ""; a list or a mapping throws.
std::string section_text(const YAML::Node& section, const char* key, std::string_view fallback);

// A text key that must be a text when present (null, a number, a boolean, a
// list or a mapping throws); the fallback when missing.
std::string section_strict_text(const YAML::Node& section, const char* key, const char* fallback);

// A model key resolved to its display name(s); the fallback when missing.
YAML::Node section_models(const YAML::Node& section, const char* key, const YAML::Node& fallback);
// A list holding the one model `name`, the usual fallback of `backup_model`.
YAML::Node model_list(const char* name);
// The model the agent runs with: resolved, and it must come out as a text
// (the agent runner takes nothing else), else throws.
std::string section_model(const YAML::Node& section, const char* key, const char* fallback);

// -m override: resolves the name, sets config.default_model and logs
// "✅ 已手動指定 AI 模型：<name>". Nothing for an absent or empty model.
void override_model(YAML::Node& cfg, const std::optional<std::string>& model, const brantel::Logger& log);

// -o override: sets config.output_dir to the text as typed (not resolved, no
// folder created) and logs "✅ 已手動指定輸出目錄：<dir>". Nothing for an
// absent or empty value.
void override_output_dir(YAML::Node& cfg, const std::optional<std::string>& output_dir, const brantel::Logger& log);

// The command of an agent App with the usual options (-c, bare -c to pick,
// --generate-config, --debug, -m) run through run_configured; -m overrides
// config.default_model unless `configured` states its own overrides.
Command agent_command(std::string help, std::string epilog, ConfiguredCommand configured);
// The same followed by "-o,--output-dir" (`output_dir_help`): -m and -o
// override config.default_model and config.output_dir unless `configured`
// states its own overrides.
Command agent_command_with_output_dir(std::string help, std::string epilog, ConfiguredCommand configured,
                                      std::string output_dir_help);

// The options every configured command with a model declares, in help order.
Option config_option(std::string help);
Option generate_config_option(const std::string& command_name);
Option debug_option();
Option model_option();
// "-o,--output-dir" taking a folder text.
Option output_dir_option(std::string help);
// "-s,--skip-editor": no editor for the optional custom requirements.
Option skip_editor_option();

}  // namespace velkor::cli
