/*
 * Describes the shelfmark subcommand for the command-line layer: its help text, its options, and a
 * handler that runs a ShelfmarkApp on the YAML configuration loaded by cli::run_configured. The
 * default YAML below is handed to that runner. It uses the key layout entries.cpp reads: numbered
 * documentN_title, documentN_file and documentN_description keys, plus download_link. log()
 * returns the module's named logger, which the handler also passes to the runner.
 */
#include "velkor/shelfmark/command.hpp"

#include "velkor/cli/configured.hpp"
#include "velkor/shelfmark/shelfmark.hpp"

namespace velkor::shelfmark {

// Each documentN_file value is later resolved by update_docs_to_latest_versions against the files
// found in the working directory, and an entry that matches none is dropped from the index.
const std::string_view kDefaultYamlContent =
    "document_title: \"[Project Name] Documentation\"\n"
    "document_description: \"Welcome to the [Project Name] documentation. Please select a document below to "
    "explore the details.\"\n"
    "download_link: \"package.zip\"\n"
    "\n"
    "document1_title: \"[template_doc]\"\n"
    "document1_file: \"template_doc.html\"\n"
    "document1_description: \"[Brief description of the document's purpose and contents.]\"\n"
    "\n"
    "document2_title: \"[template_flow_chart]\"\n"
    "document2_file: \"template_flow_chart.html\"\n"
    "document2_description: \"[Brief description of the document's purpose and contents.]\"\n"
    "\n"
    "document3_title: \"[log text file]\"\n"
    "document3_file: \"log.txt\"\n"
    "document3_description: \"Brief description of the log text purpose and contents.\"\n"
    "\n"
    "document4_title: \"log zip file\"\n"
    "document4_file: \"log.zip\"\n"
    "document4_description: \"Brief description of the log zip file purpose and contents.\"\n"
    "\n"
    "document5_title: \"download from R2\"\n"
    "document5_file: \"download/hello.txt\"\n"
    "document5_description: \"Brief description of the document3 purpose and contents.\"\n";

namespace {

// A line holding only U+0008 keeps the next paragraph's line breaks in the help.
constexpr const char* kEpilog =
    "\b\n"
    "Examples:\n"
    "  1. Generate config template:\n"
    "     velkor shelfmark --generate-config\n"
    "\b\n"
    "  2. Run with configuration:\n"
    "     velkor shelfmark -c config.yaml\n"
    "\b\n"
    "  3. Run with default settings (Default mode):\n"
    "     velkor shelfmark\n"
    "\b\n"
    "  4. Interactive config selection (when -c is provided without arguments):\n"
    "     velkor shelfmark -c\n";

}  // namespace

// Every call returns the logger that brantel::lazy_logger keeps under this name, so all shelfmark
// code logs under one name.
brantel::Logger& log() {
    return brantel::lazy_logger("Shelfmark");
}

cli::Command command() {
    cli::Command c;
    c.name = "shelfmark";
    c.help = "Generate an HTML index page from a YAML configuration file.";
    c.epilog = kEpilog;
    c.options = {
        cli::config_option("Specify the YAML config file path. If -c is provided without arguments, it will trigger "
                           "interactive config selection."),
        cli::generate_config_option("shelfmark"),
        cli::debug_option(),
    };
    // Lets -c and --config stand without a value, which the help text describes as interactive
    // config selection.
    c.bare_value_options = {"-c", "--config"};
    c.handler = [](const cli::Args& args) {
        cli::ConfiguredCommand cmd;
        cmd.name = "shelfmark";
        cmd.default_yaml = kDefaultYamlContent;
        cmd.log = &log();
        cmd.auto_select_single_candidate = true;
        // The app is built anew for each run from the loaded YAML and the path it came from, and
        // its run() result becomes the command's result.
        cmd.run = [](YAML::Node& cfg, const cli::Args&, const cli::ConfigSource& source) {
            ShelfmarkApp app(cfg, source.path);
            return app.run();
        };
        return cli::run_configured(cmd, args);
    };
    return c;
}

}  // namespace velkor::shelfmark
