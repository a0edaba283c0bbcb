/*
 * Registers frontleaf as a configured command. The Command declares the usual four options, and
 * its handler builds a fresh ConfiguredCommand on every call and hands it to run_configured. The
 * overrides apply -m only, and run constructs a Frontleaf from the loaded mapping and runs its
 * pipeline.
 */
#include "velkor/cli/configured.hpp"
#include "velkor/frontleaf/frontleaf.hpp"

namespace velkor::frontleaf {

namespace {

constexpr const char* kHelp = "自動偵測版號、讀取 Git Diff 並透過 AI 生成與更新 README.md。";

constexpr const char* kEpilog =
    "Examples:\n"
    "  1. Generate config template:\n"
    "     velkor frontleaf --generate-config\n"
    "\n"
    "  2. Run with configuration:\n"
    "     velkor frontleaf -c config.yaml\n"
    "\n"
    "  3. Run with default settings (Default mode):\n"
    "     velkor frontleaf\n"
    "\n"
    "  4. Run with default settings and specify a model:\n"
    "     velkor frontleaf --model \"Gemini 3.5 Flash (Medium)\"\n"
    "\n"
    "  5. Interactive config selection (when -c is provided without arguments):\n"
    "     velkor frontleaf -c\n"
    "\n"
    "Features: README generation and updating assistant.\n"
    "  - Automatically scans setup.py to determine current version and calculate next release/RC version.\n"
    "  - Supports interactive selection of the source code directory.\n"
    "  - Retrieves git diff since the last tag within the selected source directory.\n"
    "  - Generates and updates README.md using AI, and displays diff.";

// auto_select_single_candidate stays false, so a bare -c with a single config*.yaml candidate
// still shows the menu.
cli::ConfiguredCommand configured() {
    cli::ConfiguredCommand c;
    c.name = "frontleaf";
    c.default_yaml = DEFAULT_YAML_CONTENT;
    c.log = &log();
    // Set explicitly so that -m is logged through the Frontleaf logger; there is no -o here.
    c.apply_overrides = [](YAML::Node& cfg, const cli::Args& args) {
        cli::override_model(cfg, args.value("model"), log());
    };
    c.run = [](YAML::Node& cfg, const cli::Args&, const cli::ConfigSource&) { return Frontleaf(cfg).run(); };
    return c;
}

}  // namespace

cli::Command command() {
    cli::Command c;
    c.name = "frontleaf";
    c.help = kHelp;
    c.epilog = kEpilog;
    c.options = {
        cli::config_option("Specify the YAML config file path"),
        cli::generate_config_option("frontleaf"),
        cli::debug_option(),
        cli::model_option(),
    };
    // configured() runs on each invocation, so nothing carries over between runs.
    c.handler = [](const cli::Args& args) { return cli::run_configured(configured(), args); };
    return c;
}

}  // namespace velkor::frontleaf
