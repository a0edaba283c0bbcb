/*
 * Implements the shared flow of configured commands and the helpers their Apps use to read the
 * `config` section. run_configured is the handler body. It turns on debugging, runs an optional
 * precheck, then either writes a template or picks and loads a configuration, applies command-line
 * overrides, runs the App and maps its Result to an exit status. agent_command and
 * agent_command_with_output_dir wrap a ConfiguredCommand into a Command whose handler owns it. The
 * section readers and overrides work on yaml-cpp node handles, so writes through config_section
 * land in the loaded document.
 */
#include "velkor/cli/configured.hpp"

#include <cstdlib>
#include <stdexcept>

#include "brantel/console.hpp"
#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "brantel/yaml.hpp"
#include "velkor/augurline/augurline.hpp"

namespace velkor::cli {

// The variable is read before it is set, so a "1" inherited from a parent process turns debugging
// on without --debug. Any other value, such as "true", counts as off unless the flag is given.
bool apply_debug_switch(bool debug_flag) {
    const char* env = std::getenv("DEZEZ_DEBUG");
    const bool on = debug_flag || (env && std::string(env) == "1");
    if (on) {
        ::setenv("DEZEZ_DEBUG", "1", 1);
        brantel::setup_logging("Velkor", true, std::nullopt);
    }
    return on;
}

namespace {
constexpr const char* kTopLevelNotMap = "設定檔的最上層必須是 mapping";
constexpr const char* kSectionNotMap = "設定檔的 config 必須是 mapping";
}  // namespace

YAML::Node config_section(YAML::Node& cfg) {
    if (!cfg.IsMap()) throw std::invalid_argument(kTopLevelNotMap);
    // The assignment adds an empty mapping, so a document without `config` gains one and the
    // section returned below stays attached to cfg.
    if (!cfg["config"]) cfg["config"] = YAML::Node(YAML::NodeType::Map);
    YAML::Node section = cfg["config"];
    if (!section.IsMap()) throw std::invalid_argument(kSectionNotMap);
    return section;
}

YAML::Node app_config_section(const YAML::Node& config_dict) {
    if (!config_dict.IsMap()) throw std::invalid_argument(kTopLevelNotMap);
    const YAML::Node section = config_dict["config"];
    // Read-only lookup: a missing `config` gives a detached empty mapping, so nothing written into
    // it reaches the document, unlike config_section.
    if (!section.IsDefined()) return YAML::Node(YAML::NodeType::Map);
    if (!section.IsMap()) throw std::invalid_argument(kSectionNotMap);
    return section;
}

std::string section_path(const YAML::Node& section, const char* key, const char* fallback) {
    const YAML::Node value = section[key];
    // The fallback also goes through path_text, so a missing key and a key holding the same text
    // come out alike.
    if (!value.IsDefined()) return brantel::path_text(fallback);
    if (!brantel::yaml_is_text(value)) throw std::invalid_argument(std::string("config.") + key + " 必須是文字路徑");
    return brantel::path_text(value.Scalar());
}

std::string section_text(const YAML::Node& section, const char* key, std::string_view fallback) {
    const YAML::Node value = section[key];
    if (!value.IsDefined()) return std::string(fallback);
    // A key written with no value, or as ~, is null in YAML and yields "" rather than the
    // fallback.
    if (value.IsNull()) return "";
    if (!value.IsScalar()) throw std::invalid_argument(std::string("config.") + key + " 必須是文字");
    return value.Scalar();
}

std::string section_strict_text(const YAML::Node& section, const char* key, const char* fallback) {
    const YAML::Node value = section[key];
    if (!value.IsDefined()) return fallback;
    if (!brantel::yaml_is_text(value)) throw std::invalid_argument(std::string("config.") + key + " 必須是文字");
    return value.Scalar();
}

YAML::Node section_models(const YAML::Node& section, const char* key, const YAML::Node& fallback) {
    const YAML::Node value = section[key];
    // The fallback passes through resolve_model_name just like a configured value.
    return augurline::resolve_model_name(value.IsDefined() ? value : fallback);
}

YAML::Node model_list(const char* name) {
    YAML::Node list(YAML::NodeType::Sequence);
    list.push_back(name);
    return list;
}

std::string section_model(const YAML::Node& section, const char* key, const char* fallback) {
    // The fallback is wrapped as a scalar node; anything resolve_model_name returns that is not
    // text throws below.
    const YAML::Node model = section_models(section, key, YAML::Node(fallback));
    if (!brantel::yaml_is_text(model)) throw std::invalid_argument(std::string("config.") + key + " 必須是文字");
    return model.Scalar();
}

void override_model(YAML::Node& cfg, const std::optional<std::string>& model, const brantel::Logger& log) {
    // An empty -m value is treated like no -m at all, so the configured default_model stays.
    if (!model || model->empty()) return;
    const std::string mapped = augurline::resolve_model_name(*model);
    // config_section runs only after the early return, so an absent -m never adds an empty
    // `config` mapping to the document.
    YAML::Node section = config_section(cfg);
    section["default_model"] = mapped;
    log.info("✅ 已手動指定 AI 模型：" + mapped);
}

void override_output_dir(YAML::Node& cfg, const std::optional<std::string>& output_dir, const brantel::Logger& log) {
    if (!output_dir || output_dir->empty()) return;
    YAML::Node section = config_section(cfg);
    section["output_dir"] = *output_dir;
    log.info("✅ 已手動指定輸出目錄：" + *output_dir);
}

namespace {

// Any path kind other than Missing passes, so a folder named by -c still reaches the loader.
bool exists(const std::string& path) { return brantel::get_path_type(path) != brantel::PathType::Missing; }

}  // namespace

// --generate-config returns before any configuration is looked at, so "-c file --generate-config"
// only writes the template.
int run_configured(const ConfiguredCommand& command, const Args& args) {
    // 1. Debug switch.
    apply_debug_switch(args.flag("debug"));

    if (command.precheck) {
        // Any status from the precheck, zero included, ends the command here.
        if (auto status = command.precheck(args)) return *status;
    }

    // 2. Template generation.
    if (args.flag("generate-config")) {
        // The file name is built from the command name, e.g. config_frontleaf_template.yaml; the
        // path save_yaml_template returns is what gets printed.
        const std::string out_path =
            brantel::save_yaml_template(command.default_yaml, "config_" + command.name + "_template.yaml");
        brantel::echo(command.template_success_prefix + out_path);
        return 0;
    }

    // 3. Configuration choice and loading.
    std::optional<YAML::Node> loaded;
    ConfigSource source;
    std::optional<std::string> config = args.value("config");
    try {
        // No -c at all runs on the built-in text and leaves source.path empty; only a named or
        // picked file sets it.
        if (!config) {
            loaded = brantel::load_yaml_string(command.default_yaml, "預設設定");
        } else {
            // A bare -c arrives as "" (OptionalText) and starts the search in the current folder:
            // not recursive, names beginning with "config" and ending .yaml or .yml.
            if (config->empty()) {
                brantel::FindOptions find;
                find.extensions = {".yaml", ".yml"};
                find.recursive = false;
                find.prefixes = {"config"};
                const brantel::FileList files = brantel::find_files_with_extensions("./", find);
                if (!files.empty()) {
                    // Exactly one candidate with auto_select_single_candidate set is taken
                    // silently; otherwise even a single candidate is offered in the menu.
                    if (command.auto_select_single_candidate && files.paths.size() == 1) {
                        config = files.paths.front();
                        if (command.log) command.log->info("💬 偵測到僅有單一設定檔，已自動選用：" + *config);
                    } else {
                        brantel::echo("\n--- 💬 偵測到現有設定檔，請選擇一個使用 (直接按 Enter 取消) ---");
                        const brantel::Selection selected =
                            brantel::interactive_select_files(files.paths, files.names, "");
                        if (!selected.empty()) config = selected.front().first;
                    }
                }
                // Still "" when no candidate was found or the menu was left with Enter; both end
                // with status 1.
                if (config->empty()) {
                    brantel::echo("❌ Error: No configuration file selected or found.", true);
                    return 1;
                }
            }
            if (!exists(*config)) {
                brantel::echo("❌ Error: Config file '" + *config + "' does not exist.", true);
                return 1;
            }
            source.path = *config;
            loaded = brantel::load_yaml_config(*config);
        }
    } catch (const brantel::ConfigError& e) {
        brantel::echo(std::string("❌ Error: ") + e.what(), true);
        return 1;
    }

    // 4. Absent configuration: nothing to do.
    if (!loaded) return 0;

    // 5. Command-line overrides.
    if (command.apply_overrides) command.apply_overrides(*loaded, args);

    // 6. Application run, 7. result report.
    const brantel::Result result = command.run(*loaded, args, source);
    // The App's message follows done_prefix or error_prefix; ok maps to 0, anything else to 1.
    if (result.ok) {
        brantel::echo(command.done_prefix + result.message);
        return 0;
    }
    brantel::echo(command.error_prefix + result.message, true);
    return 1;
}

// A ConfiguredCommand with its own apply_overrides keeps it; only when none is set does -m become
// the sole override.
Command agent_command(std::string help, std::string epilog, ConfiguredCommand configured) {
    if (!configured.apply_overrides) {
        const brantel::Logger* log = configured.log;
        // Only the logger pointer is captured; a null one falls back to augurline::log() each time
        // the override runs.
        configured.apply_overrides = [log](YAML::Node& cfg, const Args& args) {
            override_model(cfg, args.value("model"), log ? *log : augurline::log());
        };
    }
    Command c;
    c.name = configured.name;
    c.help = std::move(help);
    c.epilog = std::move(epilog);
    c.options = {
        config_option("Specify the YAML config file path. If -c is provided without arguments, it will trigger "
                      "interactive config selection."),
        generate_config_option(configured.name),
        debug_option(),
        model_option(),
    };
    // The lambda owns the moved ConfiguredCommand, so every copy of the returned Command carries
    // its own copy of it.
    c.handler = [configured = std::move(configured)](const Args& args) { return run_configured(configured, args); };
    return c;
}

Command agent_command_with_output_dir(std::string help, std::string epilog, ConfiguredCommand configured,
                                      std::string output_dir_help) {
    // Setting the -m and -o override first means agent_command finds apply_overrides set and keeps
    // this one.
    if (!configured.apply_overrides) {
        const brantel::Logger* log = configured.log;
        configured.apply_overrides = [log](YAML::Node& cfg, const Args& args) {
            const brantel::Logger& logger = log ? *log : augurline::log();
            override_model(cfg, args.value("model"), logger);
            override_output_dir(cfg, args.value("output-dir"), logger);
        };
    }
    Command c = agent_command(std::move(help), std::move(epilog), std::move(configured));
    // Appended after agent_command's four options, so -o is listed last in help.
    c.options.push_back(output_dir_option(std::move(output_dir_help)));
    return c;
}

Option config_option(std::string help) {
    // Aggregate order is long name, short name, kind, help, choices; an empty choice list accepts
    // any value.
    return {"--config", "-c", OptionKind::OptionalText, std::move(help), {}};
}

Option generate_config_option(const std::string& command_name) {
    return {"--generate-config", "", OptionKind::Flag, "Generate config_" + command_name + "_template.yaml", {}};
}

Option debug_option() { return {"--debug", "", OptionKind::Flag, "Enable debug mode", {}}; }

Option model_option() { return {"--model", "-m", OptionKind::Text, "Specify the Gemini model to use", {}}; }

Option output_dir_option(std::string help) {
    return {"--output-dir", "-o", OptionKind::Text, std::move(help), {}};
}

Option skip_editor_option() {
    return {"--skip-editor", "-s", OptionKind::Flag, "Skip the editor prompt for custom requirements.", {}};
}

}  // namespace velkor::cli
