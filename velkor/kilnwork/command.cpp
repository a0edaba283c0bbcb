/*
 * Builds the `kilnwork` command from its help text, an examples epilog and a ConfiguredCommand
 * whose callback builds a KilnworkApp from the loaded config and runs it. It sets a prefix for the
 * message shown after a template is created, and no done or error prefixes. The default YAML and
 * module logger are passed on, and cli::agent_command builds the command.
 */
#include "velkor/kilnwork/command.hpp"

#include "velkor/cli/configured.hpp"
#include "velkor/kilnwork/kilnwork.hpp"

namespace velkor::kilnwork {

namespace {

constexpr const char* kHelp = "Generate DeZEZ-specific system prompts for Python source files.";

constexpr const char* kEpilog =
    "Examples:\n"
    "  1. Generate config template:\n"
    "     velkor kilnwork --generate-config\n"
    "\n"
    "  2. Run template generation with configuration:\n"
    "     velkor kilnwork -c config.yaml\n"
    "\n"
    "  3. Run with default settings (Default mode):\n"
    "     velkor kilnwork\n"
    "\n"
    "  4. Run with default settings and specify a model:\n"
    "     velkor kilnwork --model \"gemini-3.5-flash-m\"\n"
    "\n"
    "  5. Interactive config selection (when -c is provided without arguments):\n"
    "     velkor kilnwork -c\n"
    "\n"
    "Features: Generates system prompts and refactors code using Agy and API manuals.\n"
    "  - Resolves local/remote API manuals for AI context.\n"
    "  - Interactively triggers target script refactoring.\n"
    "  - Writes back the refactored code safely into target files.";

}  // namespace

cli::Command command() {
    cli::ConfiguredCommand c;
    c.name = "kilnwork";
    c.default_yaml = DEFAULT_YAML_CONTENT;
    c.log = &log();
    c.template_success_prefix = "Success! Template file created at: ";
    // The args and config source are unused. An invalid_argument thrown by the constructor comes
    // out of this callback.
    c.run = [](YAML::Node& cfg, const cli::Args&, const cli::ConfigSource&) { return KilnworkApp(cfg).run(); };
    return cli::agent_command(kHelp, kEpilog, std::move(c));
}

}  // namespace velkor::kilnwork
