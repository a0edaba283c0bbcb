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

cli::ConfiguredCommand configured() {
    cli::ConfiguredCommand c;
    c.name = "runecast";
    c.default_yaml = DEFAULT_YAML_CONTENT;
    c.log = &log();
    c.done_prefix = "✅ Done: ";
    c.error_prefix = "❌ Error: ";
    c.apply_overrides = [](YAML::Node& cfg, const cli::Args& args) {
        cli::override_model(cfg, args.value("model"), log());
        cli::override_output_dir(cfg, args.value("output-dir"), log());
    };
    c.run = [](YAML::Node& cfg, const cli::Args&, const cli::ConfigSource&) { return RunecastApp(cfg).run(); };
    return c;
}

}  // namespace

cli::Command command() {
    cli::Command c;
    c.name = "runecast";
    c.help = kHelp;
    c.epilog = kEpilog;
    c.options = {
        cli::config_option("Specify the YAML config file path. If -c is provided without arguments, it will "
                           "trigger interactive config selection."),
        cli::generate_config_option("runecast"),
        cli::debug_option(),
        cli::model_option(),
        cli::output_dir_option("Specify the output directory for generated script."),
    };
    c.handler = [](const cli::Args& args) { return cli::run_configured(configured(), args); };
    return c;
}

}  // namespace velkor::runecast
