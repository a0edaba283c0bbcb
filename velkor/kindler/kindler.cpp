/*
 * Runs the `start` subcommand, which finds the agy executable and fetches or reloads the command
 * set YAML. It syncs that set into the agents' skills and rules, then launches agy's interactive
 * UI with fixed folders, an optional model, an optional permission switch and, when the set
 * exists, an opening `/goal` prompt. The UI inherits the terminal, and its exit status becomes the
 * command's result. `command()` maps the parsed options onto `cmd_kindler`.
 */
#include <filesystem>

#include "brantel/console.hpp"
#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "brantel/process.hpp"
#include "brantel/settings.hpp"
#include "brantel/text.hpp"
#include "velkor/augurline/augurline.hpp"
#include "velkor/cli/configured.hpp"
#include "velkor/kindler/command.hpp"

namespace velkor::kindler {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHelp = "Find and start Agy TUI with preconfigured goals and skills.";

// The first line, holding only U+0008, keeps the example lines' breaks in the help.
constexpr const char* kEpilog =
    "\b\n"
    "Examples:\n"
    "  1. Start Agy TUI:\n"
    "     velkor start\n";

// Any type other than Missing counts, so a folder at the path also passes.
bool exists(const std::string& path) { return brantel::get_path_type(path) != brantel::PathType::Missing; }

// ['a', 'b'] as the debug line shows the argument list.
std::string list_text(const std::vector<std::string>& items) {
    std::vector<std::string> quoted;
    for (const auto& item : items) {
        // Backslashes are doubled first so that the backslash added before each quote is not
        // doubled too: a'b becomes 'a\'b'.
        std::string escaped = brantel::replace_all(item, "\\", "\\\\");
        quoted.push_back("'" + brantel::replace_all(escaped, "'", "\\'") + "'");
    }
    // An empty list gives "[]".
    return "[" + brantel::join(quoted, ", ") + "]";
}

}  // namespace

brantel::Logger& log() {
    // The static reference is bound on the first call only, and every later call returns that same
    // logger.
    static brantel::Logger& logger = brantel::lazy_logger("Kindler");
    return logger;
}

int cmd_kindler(bool debug, const std::optional<std::string>& model, bool skip_permissions) {
    if (cli::apply_debug_switch(debug)) log().debug("Debug mode is ON.");

    // Without agy on the search path, no file is touched and the status is 1.
    const std::optional<std::string> agy_path = brantel::find_executable("agy");
    if (!agy_path) {
        brantel::echo("❌ 錯誤：找不到 agy CLI，請先執行 npm install -g @google/antigravity-cli", true);
        return 1;
    }

    // The parent folder is made first so the loaded or downloaded set has a place to be written.
    fs::create_directories(brantel::path_parent(kCommandSetPath));
    brantel::load_or_download_content(kCommandSetPath, brantel::skill_base_url() + "agy-commands.yaml",
                                      "Agy 快速指令設定", &log());
    // On every start, so the generated skills and rules follow the current set.
    if (exists(kCommandSetPath)) augurline::sync_agy_commands_to_agents(kCommandSetPath, &log());

    // This is checked on disk after the load and the sync. Without the file, agy starts with no
    // opening prompt.
    const bool has_commands = exists(kCommandSetPath);
    const std::string abs_cmd_path = brantel::absolute_path(kCommandSetPath);
    if (!has_commands) log().warning("⚠️ 警告：找不到 agy-commands.yaml 檔案，將不使用 init_prompt 啟動 Agy。");
    // The absolute path lets the `@[...]` reference name the file whatever agy's working folder
    // is. The prompt is built in every case but is used only when has_commands is true.
    const std::string init_prompt =
        "載入 @[" + abs_cmd_path + "] 並強制中文回覆。確認已讀取該設定且更新 @.agents 設定。";

    std::vector<std::string> base_cmd{*agy_path,      "--add-dir", "./_agy/goal", "--add-dir",
                                      "./_agy/skill", "--add-dir", "./",          "--sandbox"};
    // An empty model string counts as no model. A given name goes through resolve_model_name
    // before it reaches `--model`.
    if (model && !model->empty()) {
        const std::string mapped_model = augurline::resolve_model_name(*model);
        base_cmd.push_back("--model");
        base_cmd.push_back(mapped_model);
        log().info("✅ 已手動指定 AI 模型：" + mapped_model);
    }
    if (skip_permissions) base_cmd.push_back("--dangerously-skip-permissions");
    if (has_commands) {
        base_cmd.push_back("--prompt-interactive");
        base_cmd.push_back("/goal " + init_prompt);
    }
    log().debug("base_cmd: " + list_text(base_cmd));

    const char* platform_name = augurline::kWindows ? "Windows" : "Linux/macOS";
    log().info(std::string("✅ 正在為您配置 [") + platform_name + "] 環境並啟動 Agy TUI...");
    log().info(std::string("✅ 權限設定 (skip_permissions): ") + (skip_permissions ? "True" : "False"));

    brantel::ProcessSpec spec;
    // agy_launch_argv builds the final argv from base_cmd, so the debug line shows base_cmd and
    // not what is actually run.
    spec.argv = augurline::agy_launch_argv(base_cmd);
    // The agent's UI owns the terminal, the keyboard and Ctrl+C until the user leaves it.
    spec.in = brantel::Stream::Inherit;
    spec.out = brantel::Stream::Inherit;
    spec.err = brantel::Stream::Inherit;
    spec.interactive = true;
    brantel::ProcessResult result;
    // A launch that throws is reported and gives status 1, the same as a missing agy.
    try {
        result = brantel::run_process(spec);
    } catch (const std::exception& e) {
        brantel::echo(std::string("❌ 啟動 Agy TUI 失敗: ") + e.what(), true);
        return 1;
    }
    // The agent's own outcome: a failed agent is not reported as success.
    return result.status >= 0 ? result.status : 128 - result.status;
}

cli::Command command() {
    cli::Command c;
    c.name = "start";
    c.help = kHelp;
    c.epilog = kEpilog;
    c.options = {
        cli::debug_option(),
        cli::model_option(),
        {"--skip-permissions", "", cli::OptionKind::FlagPair, "Skip permissions", {}},
    };
    // The keys "debug", "model" and "skip-permissions" match the options listed above.
    c.handler = [](const cli::Args& args) {
        return cmd_kindler(args.flag("debug"), args.value("model"), args.flag("skip-permissions"));
    };
    return c;
}

}  // namespace velkor::kindler
