/*
 * Builds the runecast subcommand. A ConfiguredCommand carries the name, the default YAML, the
 * logger and the done and error message prefixes. Its run callback builds RunecastApp from the
 * loaded config alone and ignores the parsed arguments and the config source.
 * agent_command_with_output_dir adds the help text, the epilog and the output-directory option. No
 * skip-editor option is added, since the app always opens the editor.
 */
#include "velkor/runecast/command.hpp"

#include "velkor/cli/configured.hpp"
#include "velkor/runecast/runecast.hpp"

namespace velkor::runecast {

namespace {

constexpr const char* kHelp = "CLI application for managing and executing bash scripts.";

// Lines holding only U+0008 keep their paragraph's line breaks in the help.
constexpr const char* kEpilog =
    "\b\n"
    "Examples:\n"
    "  1. Generate config template:\n"
    "     velkor runecast --generate-config\n"
    "\b\n"
    "  2. Run template generation with configuration:\n"
    "     velkor runecast -c config.yaml\n"
    "\b\n"
    "  3. Run with default settings (Default mode):\n"
    "     velkor runecast\n"
    "\b\n"
    "  4. Run with default settings and specify a model:\n"
    "     velkor runecast --model \"gemini-3.5-flash-m\"\n"
    "\b\n"
    "  5. Interactive config selection (when -c is provided without arguments):\n"
    "     velkor runecast -c\n"
    "\b\n"
    "  6. Specify the output directory:\n"
    "     velkor runecast -o ./my-scripts\n"
    "\n"
    "\b\n"
    "Features: Manages and executes automated bash scripts using Gemini AI.\n"
    "  - Generates customized bash scripts based on user goals.\n"
    "  - Automatically grants executable permissions (chmod +x).\n"
    "  - Supports Agy goals and skill configurations.\n";

}  // namespace

cli::Command command() {
    cli::ConfiguredCommand c;
    c.name = "runecast";
    c.default_yaml = DEFAULT_YAML_CONTENT;
    c.log = &log();
    // Both prefixes are set only for this command; quillrun leaves them at their defaults.
    c.done_prefix = "✅ Done: ";
    c.error_prefix = "❌ Error: ";
    // RunecastApp takes only the config, so no command-line flag reaches it.
    c.run = [](YAML::Node& cfg, const cli::Args&, const cli::ConfigSource&) { return RunecastApp(cfg).run(); };
    return cli::agent_command_with_output_dir(kHelp, kEpilog, std::move(c),
                                              "Specify the output directory for generated script.");
}

}  // namespace velkor::runecast
