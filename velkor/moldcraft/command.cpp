/*
 * Builds the moldcraft command as a configured command that carries the default YAML, the module
 * logger and the done and error prefixes. Its run callback builds a MoldcraftApp from the loaded
 * config and runs it. agent_command then joins this with the help and the epilog.
 */
#include "velkor/moldcraft/command.hpp"

#include "velkor/cli/configured.hpp"
#include "velkor/moldcraft/moldcraft.hpp"

namespace velkor::moldcraft {

namespace {

constexpr const char* kHelp = "Generate code or document templates based on reference files and descriptions.";

// Lines holding only U+0008 keep their paragraph's line breaks in the help.
constexpr const char* kEpilog =
    "\b\n"
    "Examples:\n"
    "  1. Generate config template:\n"
    "     velkor moldcraft --generate-config\n"
    "\b\n"
    "  2. Run template generation with configuration:\n"
    "     velkor moldcraft -c config.yaml\n"
    "\b\n"
    "  3. Run with default settings (Default mode):\n"
    "     velkor moldcraft\n"
    "\b\n"
    "  4. Run with default settings and specify a model:\n"
    "     velkor moldcraft --model \"gemini-3.5-flash-m\"\n"
    "\b\n"
    "  5. Interactive config selection (when -c is provided without arguments):\n"
    "     velkor moldcraft -c\n"
    "\n"
    "\b\n"
    "Features: Generates customized templates from reference files using Gemini AI.\n"
    "  - Supports Markdown, C, and Python formats.\n"
    "  - Scans and selects reference files interactively.\n"
    "  - Automatically downloads required configurations.\n";

}  // namespace

cli::Command command() {
    cli::ConfiguredCommand c;
    c.name = "moldcraft";
    c.default_yaml = DEFAULT_YAML_CONTENT;
    c.log = &log();
    c.done_prefix = "✅ Done: ";
    c.error_prefix = "❌ Error: ";
    // A fresh app is built on each run from the loaded config alone; the args and the config
    // source are not used. Its constructor is declared to throw on a malformed config.
    c.run = [](YAML::Node& cfg, const cli::Args&, const cli::ConfigSource&) { return MoldcraftApp(cfg).run(); };
    return cli::agent_command(kHelp, kEpilog, std::move(c));
}

}  // namespace velkor::moldcraft
