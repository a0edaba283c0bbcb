#include "velkor/quillrun/command.hpp"

#include "velkor/cli/configured.hpp"
#include "velkor/quillrun/quillrun.hpp"

namespace velkor::quillrun {

namespace {

constexpr const char* kHelp = "技術文件處理工具 (翻譯與格式排版，基於 Agy Agent)";

// Lines holding only U+0008 keep their paragraph's line breaks in the help.
constexpr const char* kEpilog =
    "\b\n"
    "Examples:\n"
    "  1. Generate config template:\n"
    "     velkor quillrun --generate-config\n"
    "\b\n"
    "  2. Run with configuration:\n"
    "     velkor quillrun -c config.yaml\n"
    "\b\n"
    "  3. Run with default settings (Default mode):\n"
    "     velkor quillrun\n"
    "\b\n"
    "  4. Run with default settings and specify a model:\n"
    "     velkor quillrun --model \"Gemini 3.5 Flash (Medium)\"\n"
    "\b\n"
    "  5. Interactive config selection (when -c is provided without arguments):\n"
    "     velkor quillrun -c\n"
    "\b\n"
    "  6. Specify the output directory:\n"
    "     velkor quillrun -o ./my-outputs\n"
    "\b\n"
    "  7. Skip editor prompts for custom requirements (Run automatically):\n"
    "     velkor quillrun -s\n"
    "Features: 技術文件處理工具 (中英對照翻譯與 Markdown 格式排版美化)。\n"
    "  - 支援多種中英雙向翻譯文體與排版優化功能。\n"
    "  - 自動下載並載入遠端儲存庫的 Goal 與格式規範設定檔。\n"
    "  - 支援自訂 AI 模型選擇。\n";

cli::ConfiguredCommand configured() {
    cli::ConfiguredCommand c;
    c.name = "quillrun";
    c.default_yaml = DEFAULT_YAML_CONTENT;
    c.log = &log();
    c.apply_overrides = [](YAML::Node& cfg, const cli::Args& args) {
        cli::override_model(cfg, args.value("model"), log());
        cli::override_output_dir(cfg, args.value("output-dir"), log());
    };
    c.run = [](YAML::Node& cfg, const cli::Args& args, const cli::ConfigSource&) {
        return QuillrunApp(cfg, args.flag("skip-editor")).run();
    };
    return c;
}

}  // namespace

cli::Command command() {
    cli::Command c;
    c.name = "quillrun";
    c.help = kHelp;
    c.epilog = kEpilog;
    c.options = {
        cli::config_option("Specify the YAML config file path. If -c is provided without arguments, it will "
                           "trigger interactive config selection."),
        cli::generate_config_option("quillrun"),
        cli::debug_option(),
        cli::model_option(),
        cli::output_dir_option("Specify the output directory for generated files."),
        {"--skip-editor", "-s", cli::OptionKind::Flag, "Skip the editor prompt for custom requirements.", {}},
    };
    c.handler = [](const cli::Args& args) { return cli::run_configured(configured(), args); };
    return c;
}

}  // namespace velkor::quillrun
