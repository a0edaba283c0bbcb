/*
 * Builds the quillrun subcommand. A ConfiguredCommand carries the name, the default YAML and the
 * logger, and its run callback builds QuillrunApp from the loaded config plus the skip-editor
 * flag, then runs it. agent_command_with_output_dir wraps this with the help text, the epilog and
 * an output-directory option. The skip-editor option is appended afterwards, which is where the
 * flag read by the callback comes from.
 */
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

}  // namespace

cli::Command command() {
    cli::ConfiguredCommand c;
    c.name = "quillrun";
    c.default_yaml = DEFAULT_YAML_CONTENT;
    c.log = &log();
    // The config source argument is unused; only the YAML node and one flag reach the app.
    c.run = [](YAML::Node& cfg, const cli::Args& args, const cli::ConfigSource&) {
        return QuillrunApp(cfg, args.flag("skip-editor")).run();
    };
    cli::Command command = cli::agent_command_with_output_dir(kHelp, kEpilog, std::move(c),
                                                              "Specify the output directory for generated files.");
    // Added after the wrapper returns, so it comes after the options the wrapper puts in.
    command.options.push_back(cli::skip_editor_option());
    return command;
}

}  // namespace velkor::quillrun
