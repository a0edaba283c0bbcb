/*
 * Builds the sproutling CLI command by filling a ConfiguredCommand and wrapping it with
 * agent_command along with the help and epilog texts. The command carries the default YAML
 * template and the message shown after a template is written. It also holds a precheck that only
 * logs when debug is on. Its run callback builds a new SproutlingApp from the loaded config and
 * returns that app's result.
 */
#include <cstdlib>
#include <string>

#include "velkor/cli/configured.hpp"
#include "velkor/sproutling/sproutling.hpp"

namespace velkor::sproutling {

namespace {

constexpr const char* kHelp = "Automated Python CLI project generator based on Velkor architecture.";

// A line holding only U+0008 keeps the next paragraph's line breaks in the help.
constexpr const char* kEpilog =
    "\b\n"
    "Examples:\n"
    "  1. Generate config template:\n"
    "     velkor sproutling --generate-config\n"
    "\b\n"
    "  2. Run template generation with configuration:\n"
    "     velkor sproutling -c config.yaml\n"
    "\b\n"
    "  3. Run with default settings (Default mode):\n"
    "     velkor sproutling\n"
    "\b\n"
    "  4. Run with default settings and specify a model:\n"
    "     velkor sproutling --model \"gemini-3.5-flash-m\"\n"
    "\b\n"
    "  5. Interactive config selection (when -c is provided without arguments):\n"
    "     velkor sproutling -c\n"
    "\n"
    "\b\n"
    "Features: Creates new Python CLI projects using Velkor template repository.\n"
    "  - Downloads project templates and customizes project naming.\n"
    "  - Automatically cleans up and standardizes directory structures.\n"
    "  - Prompts for project details interactively via system editor.\n";

}  // namespace

cli::Command command() {
    cli::ConfiguredCommand c;
    c.name = "sproutling";
    c.default_yaml = DEFAULT_YAML_CONTENT;
    c.log = &log();
    c.template_success_prefix = "Success! Template file created at: ";
    c.precheck = [](const cli::Args&) -> std::optional<int> {
        // The debug switch has run: DEZEZ_DEBUG is "1" exactly when it is on.
        const char* env = std::getenv("DEZEZ_DEBUG");
        // Only the exact value "1" counts; "true" or "yes" leaves the message out.
        if (env && std::string(env) == "1") log().debug("Debug mode is ON.");
        // The precheck only logs; it never returns a value.
        return std::nullopt;
    };
    // A new app is built for each run; the args and the config source go unused here.
    c.run = [](YAML::Node& cfg, const cli::Args&, const cli::ConfigSource&) { return SproutlingApp(cfg).run(); };
    // The filled command is moved into agent_command together with the help and epilog texts.
    return cli::agent_command(kHelp, kEpilog, std::move(c));
}

}  // namespace velkor::sproutling
