/*
 * Builds the tomewright command: a configured command with the default YAML, the module logger, a
 * success line for template creation, and a run callback. The callback builds a TomewrightApp from
 * the loaded configuration and runs one pass. The command is then wrapped with the help text, the
 * examples epilog and an output-directory option.
 */
#include "velkor/cli/configured.hpp"
#include "velkor/tomewright/tomewright.hpp"

namespace velkor::tomewright {

namespace {

// The one-line help shown for the command; kEpilog adds the usage examples below it.
constexpr const char* kHelp = "Generate API Manual for scripts.";

// Lines holding only "\b" keep the block after them as written.
constexpr const char* kEpilog =
    "\b\n"
    "Examples:\n"
    "  1. Generate config template:\n"
    "     velkor tomewright --generate-config\n"
    "\b\n"
    "  2. Run API documentation generation with configuration:\n"
    "     velkor tomewright -c config.yaml\n"
    "\b\n"
    "  3. Run with default settings (Default mode):\n"
    "     velkor tomewright\n"
    "\b\n"
    "  4. Run with default settings and specify a model:\n"
    "     velkor tomewright --model \"gemini-3.5-flash-m\"\n"
    "\b\n"
    "  5. Interactive config selection (when -c is provided without arguments):\n"
    "     velkor tomewright -c\n"
    "\b\n"
    "  6. Specify the output directory:\n"
    "     velkor tomewright -o ./my-docs\n"
    "\n"
    "\b\n"
    "Features: Generates API manuals and markdown documentation for source files.\n"
    "  - Analyzes functions, classes, and comments in files.\n"
    "  - Automatically structures output into markdown documentation.\n"
    "  - Dynamically downloads required manual goals and skills.\n";

}  // namespace

cli::Command command() {
    cli::ConfiguredCommand c;
    c.name = "tomewright";
    c.default_yaml = DEFAULT_YAML_CONTENT;
    c.log = &log();
    c.template_success_prefix = "Success! Template file created at: ";
    // Each invocation builds a fresh app from the loaded configuration; the parsed arguments and
    // the config source are not used here.
    c.run = [](YAML::Node& cfg, const cli::Args&, const cli::ConfigSource&) { return TomewrightApp(cfg).run(); };
    // Adds the output-directory option with this description around the configured command.
    return cli::agent_command_with_output_dir(kHelp, kEpilog, std::move(c),
                                              "Specify the output directory for generated manual.");
}

}  // namespace velkor::tomewright
