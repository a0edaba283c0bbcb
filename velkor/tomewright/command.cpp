#include "velkor/cli/configured.hpp"
#include "velkor/tomewright/tomewright.hpp"

namespace velkor::tomewright {

namespace {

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

// -o: stored exactly as typed; an empty value changes nothing.
void override_output_dir(YAML::Node& cfg, const std::optional<std::string>& output_dir) {
    if (!output_dir || output_dir->empty()) return;
    cli::config_section(cfg)["output_dir"] = *output_dir;
    log().info("✅ 已手動指定輸出目錄：" + *output_dir);
}

cli::ConfiguredCommand configured() {
    cli::ConfiguredCommand c;
    c.name = "tomewright";
    c.default_yaml = DEFAULT_YAML_CONTENT;
    c.log = &log();
    c.template_success_prefix = "Success! Template file created at: ";
    c.apply_overrides = [](YAML::Node& cfg, const cli::Args& args) {
        cli::override_model(cfg, args.value("model"), log());
        override_output_dir(cfg, args.value("output-dir"));
    };
    c.run = [](YAML::Node& cfg, const cli::Args&, const cli::ConfigSource&) { return TomewrightApp(cfg).run(); };
    return c;
}

}  // namespace

cli::Command command() {
    cli::Command c;
    c.name = "tomewright";
    c.help = kHelp;
    c.epilog = kEpilog;
    c.options = {
        cli::config_option("Specify the YAML config file path. If -c is provided without arguments, it will "
                           "trigger interactive config selection."),
        cli::generate_config_option("tomewright"),
        cli::debug_option(),
        cli::model_option(),
        {"--output-dir", "-o", cli::OptionKind::Text, "Specify the output directory for generated manual.", {}},
    };
    c.handler = [](const cli::Args& args) { return cli::run_configured(configured(), args); };
    return c;
}

}  // namespace velkor::tomewright
