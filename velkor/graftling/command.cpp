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

cli::ConfiguredCommand configured() {
    cli::ConfiguredCommand c;
    c.name = "graftling";
    c.default_yaml = DEFAULT_YAML_CONTENT;
    c.log = &log();
    c.done_prefix = "✅ Done: ";
    c.error_prefix = "❌ Error: ";
    c.apply_overrides = [](YAML::Node& cfg, const cli::Args& args) {
        cli::override_model(cfg, args.value("model"), log());
    };
    c.run = [](YAML::Node& cfg, const cli::Args&, const cli::ConfigSource&) { return GraftlingApp(cfg).run(); };
    return c;
}

}  // namespace

cli::Command command() {
    cli::Command c;
    c.name = "graftling";
    c.help = kHelp;
    c.epilog = kEpilog;
    c.options = {
        cli::config_option("Specify the YAML config file path. If -c is provided without arguments, it will "
                           "trigger interactive config selection."),
        cli::generate_config_option("graftling"),
        cli::debug_option(),
        cli::model_option(),
    };
    c.handler = [](const cli::Args& args) { return cli::run_configured(configured(), args); };
    return c;
}

}  // namespace velkor::graftling
