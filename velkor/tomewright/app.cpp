// TomewrightApp: the manual pipeline, one pass per invocation.
#include "brantel/console.hpp"
#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "brantel/settings.hpp"
#include "brantel/text.hpp"
#include "velkor/augurline/augurline.hpp"
#include "velkor/cli/configured.hpp"
#include "velkor/tomewright/tomewright.hpp"

namespace velkor::tomewright {

using brantel::Result;

// The logger is looked up on the first call only; the reference is then cached in a function-local
// static.
brantel::Logger& log() {
    static brantel::Logger& logger = brantel::lazy_logger("Tomewright");
    return logger;
}

// Holds the default configuration text handed to the command. The constructor reads output_dir and
// default_model from this section; it does not read backup_model.
const std::string_view DEFAULT_YAML_CONTENT =
    "config:\n"
    "  output_dir: \"./gen-docs\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n";

// Each entry gives a label, goal file, skill file, template file and save-name format with a
// {module_name} placeholder. The two flow kinds share one goal and one skill file and differ only
// in template and file name. settle_metadata picks its branch by index through kCFlowIndex and
// kPythonFlowIndex, so the order of these entries must stay in step with those constants.
const std::vector<ManualKind>& manual_configs() {
    static const std::vector<ManualKind> kinds = {
        {"AI 導向 Python API 手冊 (AI Python API)", "_agy/goal/pyapi-ai-manual.yaml",
         "_agy/skill/pyapi-ai-manual-expert.yaml", "template/python_api_manual_ai_oriented_template.md",
         "Python_API_Manual_{module_name}_ai.md"},
        {"Python API 手冊 (Python API)", "_agy/goal/pyapi-manual.yaml", "_agy/skill/pyapi-manual-expert.yaml",
         "template/python_api_manual_template.md", "Python_API_Manual_{module_name}.md"},
        {"Python 使用手冊 (Python User Manual)", "_agy/goal/pyuser-manual.yaml",
         "_agy/skill/pyuser-manual-expert.yaml", "template/python_user_manual_template.md",
         "Python_User_Manual_{module_name}.md"},
        {"Python 程式流程說明手冊 (Python Flow Manual)", "_agy/goal/flow-manual.yaml",
         "_agy/skill/flow-manual-expert.yaml", "template/python_code_flow_template.md",
         "pyFlow_Manual_{module_name}.md"},
        {"C程式流程說明手冊 (C Flow Manual)", "_agy/goal/flow-manual.yaml", "_agy/skill/flow-manual-expert.yaml",
         "template/c_code_flow_template.md", "cFlow_Manual_{module_name}.md"},
    };
    return kinds;
}

// Only an exact label match selects a kind; any other text, including an empty answer, falls back
// to kDefaultKindIndex.
size_t kind_index_for_choice(std::string_view choice) {
    const auto& kinds = manual_configs();
    for (size_t i = 0; i < kinds.size(); ++i)
        if (choice == kinds[i].label) return i;
    return kDefaultKindIndex;
}

// These are the name prefixes searched for existing manuals to refactor. The list also holds
// prefixes that no entry's save format produces, so manuals under those names can still be picked.
const std::vector<std::string>& manual_prefixes() {
    static const std::vector<std::string> prefixes = {"ApiManual_",    "Python_API_Manual_", "UserManual_",
                                                      "Python_User_Manual_", "FlowManual_", "cFlow_Manual_",
                                                      "pyFlow_Manual_"};
    return prefixes;
}

// Only output_dir and the model come from configuration; choose_kind sets the goal, skill and
// template paths later for each run.
TomewrightApp::TomewrightApp(const YAML::Node& config_dict) {
    config = cli::app_config_section(config_dict);
    output_dir = cli::section_strict_text(config, "output_dir", "./gen-docs");
    default_model = cli::section_model(config, "default_model", "gemini-3.5-flash-m");
}

namespace {

// Used when the agent succeeds but hands back empty text.
constexpr const char* kDefaultFailure = "❌ AI 生成或重構 API 文件失敗，請檢查 API 設定。";

// The values one run passes from stage to stage.
struct RunState {
    // choose_kind resets this to the table label of the kind actually used.
    std::string choice;
    // An index into manual_configs(); the kind-specific branches compare against it.
    size_t kind = kDefaultKindIndex;
    // One prompt line that references the template; it stays empty when no template file exists.
    std::string template_ref;
    // True when the user picked an existing manual; out_path then names that manual instead of a
    // new file.
    bool refactor = false;
    std::string out_path;
    // Pairs of path and name; the first pair's name becomes module_name and its path becomes the
    // request's file_path.
    brantel::Selection selected_info;
    std::string module_name;
    std::string project_name;
    std::string version;
    std::string author;
    std::string current_date;
    // Loaded only in refactor mode, to show the old-versus-new diff.
    std::string current_content;
    std::string user_req;
    // The goal file's stem with "-refactor" or "-gen" appended.
    std::string goal_name;
    std::string prompt;
};

bool exists(const std::string& path) { return brantel::path_exists(path); }

// ---- manual kind and resource files ---------------------------------------

std::optional<Result> choose_kind(TomewrightApp& app, RunState& st) {
    // Returning a Result ends the run, and nullopt continues it. The paths this stage sets on
    // `app` are read by every later stage.
    auto& lg = log();
    lg.info("🚀 開始 RuVadeve API Manual 程序。目標資料夾：" + app.output_dir);
    // Checked before anything is asked or made: the manual goes there.
    if (auto refused = augurline::check_output_folder_before_job(app.output_dir, "API 手冊", lg)) return refused;
    // The folder is prepared only after the check above passed.
    brantel::setup_output_dir(app.output_dir, &lg);

    const auto& kinds = manual_configs();
    std::vector<std::string> options;
    for (const auto& k : kinds) options.push_back(k.label);
    st.choice = brantel::select_option("💬 請輸入編號", options, "2", "💬 請選擇輸出 API 手冊類型");
    st.kind = kind_index_for_choice(st.choice);
    // An answer that names no kind runs as the fallback kind, and says so.
    st.choice = kinds[st.kind].label;
    const ManualKind& kind = kinds[st.kind];

    // These overwrite the app's paths with the chosen kind's files, so the prompt and the agent
    // request use them.
    app.goal_path = kind.goal;
    app.skill_path = kind.skill;
    app.template_path = kind.tmpl;

    // A goal or skill file that cannot be made available ends the run with that result.
    if (auto missing = augurline::ensure_goal_and_skill(app.goal_path, app.skill_path, lg)) return missing;

    // The template is fetched from the base URL plus its file name. When the fetch fails,
    // template_path is reset and the run goes on without a template.
    const std::string template_name = brantel::path_name(*app.template_path);
    if (!augurline::fetch_optional_template(*app.template_path, brantel::template_base_url() + template_name,
                                            "手冊範本", lg))
        app.template_path.reset();

    st.template_ref.clear();
    // The reference line is added only when the template file is really on disk.
    if (app.template_path && exists(*app.template_path)) {
        st.template_ref = "- 參考輸出範本 (請務必嚴格依照此範本結構與風格輸出)：" + file_ref(*app.template_path) + "\n";
        lg.info("✅ 已載入輸出範本：" + template_name);
    }
    return std::nullopt;
}

// ---- sources and the manual to refactor ------------------------------------

std::optional<Result> choose_sources(const TomewrightApp& app, RunState& st) {
    auto& lg = log();
    brantel::ScanOptions scan;
    // Only .py and .c files are offered; __init__ files and virtual-env, build, dist and cache
    // folders are skipped.
    scan.extensions = {".py", ".c"};
    scan.exclude_names = {"__init__"};
    scan.exclude_paths = {".venv", "build", "dist", "__pycache__"};
    scan.label = "目標原始碼檔案";
    scan.logger = &lg;
    st.selected_info = brantel::scan_and_select_files("./", scan);
    // Everything later reads selected_info.front(), so an empty selection must end the run here.
    if (st.selected_info.empty()) return Result::failure("❌ 未選取任何檔案或掃描失敗。");

    st.module_name = st.selected_info.front().second;
    lg.debug("🔍 偵測到的模組名稱 module_name: " + st.module_name);

    brantel::FindOptions find;
    find.extensions = {".md"};
    find.recursive = true;
    find.prefixes = manual_prefixes();
    find.logger = &lg;
    // Searches output_dir recursively for .md files whose names start with one of
    // manual_prefixes().
    const brantel::FileList manuals = brantel::find_files_with_extensions(app.output_dir, find);

    std::string selected_doc;
    if (!manuals.empty()) {
        brantel::echo("\n--- 📝 偵測到現有手冊，您可以選擇一個進行重構 (直接按 Enter 跳過並生成新手冊) ---");
        const brantel::Selection picked = brantel::interactive_select_files(manuals.paths, manuals.names, ".md");
        // Only the first picked manual is used; pressing Enter picks nothing and leads to
        // generation mode.
        if (!picked.empty()) selected_doc = picked.front().first;
    }

    if (!selected_doc.empty()) {
        st.refactor = true;
        st.out_path = selected_doc;
        lg.info("✅ 🔄 已選取檔案，進入重構模式：" + st.out_path);
    } else {
        // With module "parser" and the Python API kind, the format gives
        // "Python_API_Manual_parser.md", which setup_output_file places under output_dir.
        const std::string save_filename =
            brantel::replace_all(manual_configs()[st.kind].save_fmt, "{module_name}", st.module_name);
        st.out_path = brantel::setup_output_file(app.output_dir, save_filename, &lg);
        lg.info("🆕 將進入生成模式。預計產出：" + st.out_path);
    }
    return std::nullopt;
}

// ---- metadata ---------------------------------------------------------------

std::string ask(const std::string& text, const std::optional<std::string>& default_value = std::nullopt) {
    return brantel::trim(brantel::prompt(text, default_value));
}

void settle_metadata(RunState& st) {
    auto& lg = log();
    // "unknown" marks a missing name or version. An author of "unknown" is cleared, so for the
    // author an empty string means missing.
    const brantel::PackageInfo pkg = brantel::get_package_name_version();
    st.project_name = pkg.name;
    st.version = pkg.version;
    st.author = pkg.author.value_or("");
    if (st.author == "unknown") st.author.clear();

    // Header read errors, such as invalid UTF-8, are only logged at debug level, and the package
    // values stay in use.
    if (st.refactor && exists(st.out_path)) {
        try {
            const ManualHeader header = parse_manual_header(brantel::read_file_bytes(st.out_path));
            // The manual's author wins; a version from the package wins.
            if (header.author) st.author = *header.author;
            if (st.version == "unknown" && header.version) st.version = *header.version;
        } catch (const std::exception& e) {
            lg.debug(std::string("無法從現有手冊讀取資訊: ") + e.what());
        }
    }

    const std::string name_manual = "💬 未偵測到專案名稱，請手動輸入專案/系統名稱 (Project/Package Name)";
    const std::string version_manual = "💬 未偵測到版本號，請手動輸入 Version (例如 0.1.0)";
    const std::string author_manual = "💬 未偵測到作者，請手動輸入作者 (Author)";
    // The C flow kind always asks for all three values with no defaults and ignores what was
    // detected.
    if (st.kind == kCFlowIndex) {
        st.project_name = ask("💬 請手動輸入專案/系統名稱 (Project/Package Name)");
        st.version = ask("💬 請手動輸入 Version (例如 0.1.0)");
        st.author = ask("💬 請手動輸入作者 (Author)");
    } else if (st.kind == kPythonFlowIndex) {
        st.project_name = st.project_name != "unknown"
                              ? ask("💬 請確認專案/系統名稱 (Project/Package Name)", st.project_name)
                              : ask(name_manual);
        st.version = st.version != "unknown" ? ask("💬 請確認 Version (例如 0.1.0)", st.version) : ask(version_manual);
        st.author = !st.author.empty() ? ask("💬 請確認作者 (Author)", st.author)
                                       : ask(author_manual, brantel::default_author());
    } else {
        if (st.project_name == "unknown") st.project_name = ask(name_manual);
        if (st.version == "unknown") st.version = ask(version_manual);
        if (st.author.empty()) st.author = ask(author_manual, brantel::default_author());
    }

    // The leading letter is dropped after all answers, so "v1.2.0", whether typed or detected,
    // becomes "1.2.0".
    st.version = drop_leading_v(st.version);
    st.current_date = brantel::local_date();
    lg.info("✅ 使用專案/系統名稱 (Project/Package Name): " + st.project_name + ", version: " + st.version +
            ", author: " + st.author);
}

// ---- requirements and references --------------------------------------------

void gather_requirements(const TomewrightApp& app, RunState& st) {
    auto& lg = log();
    // For "_agy/goal/pyapi-manual.yaml" the stem is "pyapi-manual", so the goal name becomes
    // "pyapi-manual-refactor" or "pyapi-manual-gen".
    const std::string goal_stem = brantel::path_stem(app.goal_path);
    if (st.refactor) {
        st.current_content = brantel::load_local_file_content(st.out_path, "現有 " + st.choice + " 內容", &lg);

        brantel::FindOptions find;
        find.extensions = {".diff"};
        find.logger = &lg;
        const brantel::FileList diffs = brantel::find_files_with_extensions("./_ref", find);
        std::vector<std::string> diff_lines;
        std::vector<std::string> diff_refs;
        if (!diffs.empty()) {
            brantel::echo("\n--- 🔍 偵測到現有 Diff 變更檔案，請選擇是否作為重構參考 ---");
            const brantel::Selection picked = brantel::interactive_select_files(diffs.paths, diffs.names, ".diff");
            // Each picked diff adds one instruction line to the requirement and one reference to
            // the editor's marker text.
            for (const auto& [path, name] : picked) {
                diff_lines.push_back("請參考 " + file_ref(path) + " 更新現有文件。");
                diff_refs.push_back(file_ref(path));
            }
            if (!picked.empty()) lg.info("✅ 已選取 " + std::to_string(picked.size()) + " 個 Diff 參考");
        }
        const std::string diff_ref = brantel::join(diff_lines, "\n");

        std::string marker =
            "# 請在此輸入 " + st.choice + " 修改需求 (例如: 補充特定邏輯或參數說明)。存檔並關閉編輯器以繼續。\n";
        if (!diff_ref.empty()) {
            marker += "# 目前已包含參考diff_file:" + brantel::join(diff_refs, ", ") + " ，您可以在下方繼續輸入追加需求。\n";
        }
        const std::string additional_req = brantel::get_user_input_via_editor(marker, st.choice + " 修改需求", &lg);
        // With one diff and typed text "add X", the requirement is the diff line, a newline, then
        // "add X". Text of blanks only counts as nothing typed.
        st.user_req = refactor_requirement(diff_ref, additional_req);
        if (st.user_req.empty()) {
            st.user_req = kDefaultRefactorRequirement;
            lg.info(std::string("💬 未輸入需求，將使用預設需求：") + kDefaultRefactorRequirement);
        }
        lg.info("⏳ 正在根據需求重構 " + st.choice + " 內容...");
        st.goal_name = goal_stem + "-refactor";
    } else {
        const std::string marker = "# 請在此輸入 " + st.choice +
                                   " 生成需求 (例如: 著重說明特定模組，直接按 Enter 留空即可)。存檔並關閉編輯器以繼續。\n";
        // An empty generation requirement is allowed; the prompt then relies on the default rules.
        st.user_req = brantel::trim(brantel::get_user_input_via_editor(marker, st.choice + " 生成需求", &lg));
        if (!st.user_req.empty()) {
            lg.info("✅ 已輸入生成需求：" + st.user_req);
        } else {
            lg.info("💬 未輸入額外需求，將使用預設規則生成。");
        }
        st.goal_name = goal_stem + "-gen";
    }
}

// ---- the prompt -------------------------------------------------------------

std::string prompt_for(const TomewrightApp& app, const RunState& st) {
    PromptValues v;
    // The prompt family depends on the goal file and on whether a template is still set after the
    // fetch.
    v.family = prompt_family(app.goal_path, app.template_path);
    v.refactor = st.refactor;
    v.choice = st.choice;
    v.goal_path = brantel::absolute_path(app.goal_path);
    v.goal_name = st.goal_name;
    v.skill_path = brantel::absolute_path(app.skill_path);
    v.project_name = st.project_name;
    v.module_name = st.module_name;
    v.version = st.version;
    v.current_date = st.current_date;
    v.author = st.author;
    // The existing manual is referenced only in refactor mode.
    if (st.refactor) v.manual_path = brantel::absolute_path(st.out_path);
    v.template_ref = st.template_ref;
    std::vector<std::string> refs;
    // One "- <ref>" line for each selected source file.
    for (const auto& [path, name] : st.selected_info) refs.push_back("- " + file_ref(path));
    v.file_refs = brantel::join(refs, "\n");
    v.user_req = st.user_req;
    // The absolute path is where the agent must write its answer; the same path is read back in
    // write_manual.
    v.hand_back_path = brantel::absolute_path(kHandBackPath);
    return build_prompt(v);
}

// ---- agent run, review and saving ---------------------------------------------

Result write_manual(const TomewrightApp& app, const RunState& st) {
    auto& lg = log();
    augurline::AgyRequest request;
    request.file_path = st.selected_info.front().first;
    request.prompt = st.prompt;
    request.goal_path = app.goal_path;
    request.skill_path = app.skill_path;
    request.default_model = app.default_model;
    request.output_dir = brantel::path_text(app.output_dir);
    request.add_dot_dir = true;
    // A manual left by an earlier run never passes for this run's answer.
    // Whatever the agent wrote before failing stays for inspection; the next
    // run removes it first. After the agent's run the answer is removed
    // however the run ends, except where it is the only copy of a manual that
    // could not be saved.
    augurline::HandBackFile hand_back(kHandBackPath);
    // On success, the answer's message carries the text the agent wrote.
    const Result answer = hand_back.run_agent(request, "AI 產出的手冊內容", &lg);
    if (!answer.ok) return answer;
    const std::string& doc_content = answer.message;
    if (doc_content.empty()) return Result::failure(kDefaultFailure);

    const std::string manual_name = brantel::path_name(st.out_path);
    // In refactor mode, the old and new text are shown as a diff before the save is offered.
    if (st.refactor) {
        augurline::display_content_diff(st.current_content, doc_content, manual_name + " (Old)",
                                        manual_name + " (New)");
    }

    const Result saved =
        augurline::save_output_offering_overwrite(st.out_path, app.output_dir, doc_content, "API 手冊", lg).first;
    // settle decides from the save result whether the hand-back file stays; a failure it returns
    // replaces the save result.
    if (auto failed = hand_back.settle(saved)) return *failed;
    return saved;
}

}  // namespace

Result TomewrightApp::run() {
    // The stages run in this order because each one reads what the earlier ones put into st and
    // into the app's paths. Only the first two stages can end the run early.
    RunState st;
    if (auto ended = choose_kind(*this, st)) return *ended;
    if (auto ended = choose_sources(*this, st)) return *ended;
    settle_metadata(st);
    gather_requirements(*this, st);
    st.prompt = prompt_for(*this, st);
    return write_manual(*this, st);
}

}  // namespace velkor::tomewright
