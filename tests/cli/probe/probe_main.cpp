// The velkor group plus "probe", a configured command whose run prints what it
// was handed, so tests can watch every step of the shared handler.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/group.hpp"
#include "brantel/console.hpp"
#include "brantel/scope_guard.hpp"
#include "brantel/yaml.hpp"
#include "velkor/cli/configured.hpp"

namespace {

// Must stay identical to kProbeYaml in handler_test.cpp, which compares the generated template
// against it.
constexpr std::string_view kProbeYaml =
    "config:\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  note: \"built-in\"\n";

// The "\b\n" lines print as empty lines in the help, as HelpAndUsageErrors checks.
constexpr const char* kEpilog =
    "\b\n"
    "Examples:\n"
    "  1. Probe:\n"
    "     velkor probe\n"
    "\b\n"
    "  2. Probe with configuration:\n"
    "     velkor probe -c config.yaml\n";

velkor::cli::Command probe_command() {
    using namespace velkor::cli;
    Command c;
    c.name = "probe";
    c.help = "Test-only command.";
    c.epilog = kEpilog;
    c.options = {config_option("Specify the YAML config file path."), generate_config_option("probe"),
                 debug_option(), model_option()};
    c.handler = [](const Args& args) {
        ConfiguredCommand cc;
        cc.name = "probe";
        cc.default_yaml = kProbeYaml;
        cc.log = &brantel::lazy_logger("Probe");
        // Captures cc by reference, which holds because run_configured uses cc only while the
        // handler's frame keeps it alive. override_model gets the -m value and the command's
        // logger.
        cc.apply_overrides = [&cc](YAML::Node& cfg, const Args& a) { override_model(cfg, a.value("model"), *cc.log); };
        cc.run = [](YAML::Node& cfg, const Args&, const ConfigSource& source) {
            // Reads the environment rather than the --debug option, so DebugSwitch sees what the
            // handler exported.
            const char* dbg = std::getenv("DEZEZ_DEBUG");
            brantel::echo("RUN source=" + source.path.value_or("<built-in>") +
                          " debug=" + (dbg ? dbg : "<unset>"));
            // The dump after the overrides is what ModelOverride and the picker tests search for.
            brantel::echo(brantel::dump_yaml(cfg));
            const YAML::Node section = cfg["config"];
            // Keys under config choose the outcome in this order: throw, then signal, then fail,
            // and otherwise success.
            if (section && section.IsMap() && section["throw"]) throw std::runtime_error("probe exploded");
            // A signal that comes in plain work while clean-up is due, and
            // no check point after it: the run's outcome is already decided.
            if (section && section.IsMap() && section["signal"]) {
                // The guard's clean-up does nothing. It only has to be pending while the process
                // signals itself.
                brantel::ScopeGuard pending_cleanup([] {});
                ::kill(::getpid(), section["signal"].as<int>());
            }
            if (section && section.IsMap() && section["fail"])
                return brantel::Result::failure(section["fail"].as<std::string>());
            return brantel::Result::success("probe finished");
        };
        return run_configured(cc, args);
    };
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    auto commands = velkor::app::all_commands();
    // Adds the probe to the real command set, so help and usage errors go through the same group
    // runner.
    commands.push_back(probe_command());
    return velkor::cli::run_group("velkor", velkor::app::kGroupHelp, commands, std::vector<std::string>(argv, argv + argc));
}
