/*
 * Defines the chartsmith subcommand as a configured command: its default YAML comes from
 * DEFAULT_YAML_CONTENT, and its run step builds a ChartsmithApp from the loaded config and the
 * skip-editor flag, then runs it. The shared agent-command builder adds the output-directory
 * option, and the skip-editor option is appended afterwards.
 */
#include "velkor/chartsmith/command.hpp"

#include "velkor/chartsmith/chartsmith.hpp"
#include "velkor/cli/configured.hpp"

namespace velkor::chartsmith {

namespace {

constexpr const char* kHelp = "CLI application generated from template.";

// Shown as the footer of the subcommand's help.
constexpr const char* kEpilog =
    "Examples:\n"
    "  1. Generate config template:\n"
    "     velkor chartsmith --generate-config\n"
    "\n"
    "  2. Run with configuration:\n"
    "     velkor chartsmith -c config.yaml\n"
    "\n"
    "  3. Run with default settings (Default mode):\n"
    "     velkor chartsmith\n"
    "\n"
    "  4. Run with default settings and specify a model:\n"
    "     velkor chartsmith --model \"Gemini 3.5 Flash (Medium)\"\n"
    "\n"
    "  5. Interactive config selection (when -c is provided without arguments):\n"
    "     velkor chartsmith -c\n"
    "\n"
    "  6. Specify the output directory:\n"
    "     velkor chartsmith -o ./my-outputs\n"
    "\n"
    "  7. Skip editor prompts for custom requirements (Run automatically):\n"
    "     velkor chartsmith -s\n"
    "\n"
    "Features: CLI application generated from template.\n"
    "  - Automatically loads and downloads goals and skills from remote repository.\n"
    "  - Supports custom model selection.\n"
    "  - Supports Agy goals and skill configurations.";

}  // namespace

cli::Command command() {
    cli::ConfiguredCommand c;
    c.name = "chartsmith";
    c.default_yaml = DEFAULT_YAML_CONTENT;
    c.log = &log();
    // The config source is not used; the constructor can throw std::invalid_argument when a config
    // value has the wrong shape.
    c.run = [](YAML::Node& cfg, const cli::Args& a, const cli::ConfigSource&) {
        return ChartsmithApp(cfg, a.flag("skip-editor")).run();
    };
    cli::Command command = cli::agent_command_with_output_dir(kHelp, kEpilog, std::move(c),
                                                              "Specify the output directory for generated files.");
    // Appended after the builder returns, so it is declared after the builder's own options.
    command.options.push_back(cli::skip_editor_option());
    return command;
}

}  // namespace velkor::chartsmith
