/*
 * Registers the pagewright subcommand. command() describes its options, help text and examples,
 * and hands control to cmd_pagewright. cmd_pagewright fills a cli::ConfiguredCommand with the
 * default YAML, the logger and two callbacks, and cli::run_configured drives them. Of those
 * callbacks, apply_output_dir copies an -o value into the loaded config. run_converter builds a
 * PagewrightConverter from that config and runs it on the optional -f file.
 */
#include "velkor/pagewright/command.hpp"

#include <string>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "velkor/cli/configured.hpp"
#include "velkor/pagewright/pagewright.hpp"

namespace velkor::pagewright {

namespace {

// Lines holding only U+0008 keep the next paragraph's line breaks in the help.
constexpr const char* kEpilog =
    "\b\n"
    "Examples:\n"
    "  1. Generate config template:\n"
    "     velkor pagewright --generate-config\n"
    "\b\n"
    "  2. Run with configuration:\n"
    "     velkor pagewright -c config.yaml\n"
    "\b\n"
    "  3. Run with default settings (Default mode):\n"
    "     velkor pagewright\n"
    "\b\n"
    "  4. Interactive config selection (when -c is provided without arguments):\n"
    "     velkor pagewright -c\n"
    "\b\n"
    "  5. Specify the output directory (when -o is provided without arguments, it defaults to current directory):\n"
    "     velkor pagewright -o\n"
    "\b\n"
    "  6. Specify a custom output directory:\n"
    "     velkor pagewright -o ./my-outputs\n"
    "\b\n"
    "  7. Process a specific Markdown file (skips interactive selection):\n"
    "     velkor pagewright -f my_document.md\n";

// An absent option leaves the config as loaded. A bare -o arrives as an empty value and becomes
// "./", so `-o` writes to the current directory and `-o ./out` writes to ./out.
void apply_output_dir(YAML::Node& cfg, const cli::Args& args) {
    std::optional<std::string> dir = args.value("output-dir");
    if (!dir) return;
    std::string folder = dir->empty() ? "./" : *dir;
    cli::config_section(cfg)["output_path"] = folder;
    log().info("✅ 已手動指定輸出目錄：" + folder);
}

brantel::Result run_converter(YAML::Node& cfg, const cli::Args& args, const cli::ConfigSource&) {
#ifdef __GLIBC__
    // A page passes through a dozen buffers of its own size; they are reused
    // instead of being mapped afresh (and faulted in again) for every step.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    // Free memory at the top of the heap is returned to the system only past 512 MiB, so the next
    // page's buffers can reuse what the last page freed.
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
#endif
    PagewrightConverter converter(cfg);
    // Without -f the optional is empty, and the converter then scans input_path and asks for a
    // selection instead.
    return converter.run(args.value("file"));
}

int cmd_pagewright(const cli::Args& args) {
    cli::ConfiguredCommand cc;
    cc.name = "pagewright";
    cc.default_yaml = DEFAULT_YAML_CONTENT;
    cc.log = &log();
    cc.apply_overrides = apply_output_dir;
    cc.run = run_converter;
    return cli::run_configured(cc, args);
}

}  // namespace

cli::Command command() {
    cli::Command c;
    c.name = "pagewright";
    c.help = "Convert Notion exported .md files to HTML pages.";
    c.epilog = kEpilog;
    c.options = {
        {"--config", "-c", cli::OptionKind::OptionalText,
         "Specify the YAML config file path. If -c is provided without arguments, it will trigger interactive config "
         "selection.",
         {}},
        {"--generate-config", "", cli::OptionKind::Flag, "Generate config_pagewright_template.yaml", {}},
        {"--debug", "", cli::OptionKind::Flag, "Enable debug mode", {}},
        {"--output-dir", "-o", cli::OptionKind::OptionalText, "Specify the output directory for generated files.", {}},
        {"--file", "-f", cli::OptionKind::ExistingFile,
         "Specify the Markdown file to process. If provided, skips interactive selection.",
         {}},
    };
    // These options may stand with no value; apply_output_dir shows that such an option then
    // arrives as an empty string rather than as a missing one.
    c.bare_value_options = {"-c", "--config", "-o", "--output-dir"};
    c.handler = cmd_pagewright;
    return c;
}

}  // namespace velkor::pagewright
