/*
 * Builds the sendwell command-line command. A configured command carries the default YAML
 * document, the module logger and a runner that builds a SendwellApp from the loaded configuration
 * and runs it. agent_command then wraps it with the help line and the usage examples shown by
 * help.
 */
#include "velkor/sendwell/command.hpp"

#include "velkor/cli/configured.hpp"
#include "velkor/sendwell/sendwell.hpp"

namespace velkor::sendwell {

namespace {

constexpr const char* kHelp = "自動化 commit & push CLI 工具。";

constexpr const char* kEpilog =
    "Examples:\n"
    "  1. Generate config template:\n"
    "     velkor sendwell --generate-config\n"
    "\n"
    "  2. Run template generation with configuration:\n"
    "     velkor sendwell -c config.yaml\n"
    "\n"
    "  3. Run with default settings (Default mode):\n"
    "     velkor sendwell\n"
    "\n"
    "  4. Run with default settings and specify a model:\n"
    "     velkor sendwell --model \"gemini-3.5-flash-m\"\n"
    "\n"
    "  5. Interactive config selection (when -c is provided without arguments):\n"
    "     velkor sendwell -c\n"
    "\n"
    "Features: Automates Git commit message generation and repository push.\n"
    "  - Generates concise commit messages based on git diff.\n"
    "  - Interactively prompts for confirmation before execution.\n"
    "  - Displays the latest Git log after successful push.";

}  // namespace

cli::Command command() {
    cli::ConfiguredCommand c;
    c.name = "sendwell";
    c.default_yaml = DEFAULT_YAML_CONTENT;
    c.log = &log();
    // The runner ignores the parsed arguments and the config source. The constructor's
    // std::invalid_argument for a malformed document is not caught here, so it reaches whatever
    // calls the runner.
    c.run = [](YAML::Node& cfg, const cli::Args&, const cli::ConfigSource&) { return SendwellApp(cfg).run(); };
    return cli::agent_command(kHelp, kEpilog, std::move(c));
}

}  // namespace velkor::sendwell
