/*
 * Builds the `graftling` command from help text, an examples epilog and a ConfiguredCommand. The
 * command's run callback builds a GraftlingApp from the loaded config and runs it. The default
 * YAML, the module logger and the done and error prefixes go to cli::agent_command along with the
 * help and epilog.
 */
#include "velkor/cli/configured.hpp"
#include "velkor/graftling/graftling.hpp"

namespace velkor::graftling {

namespace {

constexpr const char* kHelp = "Specialized CLI feature generator for DeZEZ.";

// A line holding only U+0008 keeps the next paragraph's line breaks in the help.
constexpr const char* kEpilog =
    "\b\n"
    "Examples:\n"
    "  1. Generate config template:\n"
    "     velkor graftling --generate-config\n"
    "\b\n"
    "  2. Run template generation with configuration:\n"
    "     velkor graftling -c config.yaml\n"
    "\b\n"
    "  3. Run with default settings (Default mode):\n"
    "     velkor graftling\n"
    "\b\n"
    "  4. Run with default settings and specify a model:\n"
    "     velkor graftling --model \"gemini-3.5-flash-m\"\n"
    "\b\n"
    "  5. Interactive config selection (when -c is provided without arguments):\n"
    "     velkor graftling -c\n"
    "\n"
    "\b\n"
    "Features: Generates new sub-commands and features for DeZEZ application.\n"
    "  - Updates file structures and creates Click command entry points.\n"
    "  - Standardizes naming variables and directories automatically.\n"
    "  - Prompts for user feature descriptions in default editor.\n";

}  // namespace

cli::Command command() {
    cli::ConfiguredCommand c;
    c.name = "graftling";
    c.default_yaml = DEFAULT_YAML_CONTENT;
    c.log = &log();
    c.done_prefix = "✅ Done: ";
    c.error_prefix = "❌ Error: ";
    // A new GraftlingApp is built on each run, so an invalid_argument thrown by its constructor
    // for a malformed config comes out of this callback. The args and the config source are
    // ignored.
    c.run = [](YAML::Node& cfg, const cli::Args&, const cli::ConfigSource&) { return GraftlingApp(cfg).run(); };
    return cli::agent_command(kHelp, kEpilog, std::move(c));
}

}  // namespace velkor::graftling
