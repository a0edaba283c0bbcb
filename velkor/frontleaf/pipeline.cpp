/*
 * Runs the interactive README pipeline of Frontleaf::run as a chain of steps that share one
 * RunState. Checks on the Git tree and README.md come first, before any question. Then the user
 * picks a README type, which overwrites the App's goal, skill and template paths, followed by the
 * version, the metadata and the source folder. From the editor on, context goes into exchange
 * files, a prompt is built with absolute paths, the agent runs, and its answer replaces README.md
 * before publish_stage. Each step that can stop returns a Result, and run returns the first one.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brantel/console.hpp"
#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "brantel/process.hpp"
#include "brantel/scope_guard.hpp"
#include "brantel/settings.hpp"
#include "brantel/text.hpp"
#include "velkor/augurline/augurline.hpp"
#include "velkor/frontleaf/frontleaf.hpp"
#include "velkor/frontleaf/pipeline_parts.hpp"
#include "velkor/rigwork/rigwork.hpp"

namespace velkor::frontleaf {

namespace {

namespace fs = std::filesystem;
using brantel::Result;
using namespace pipeline;

// The error_code form does not throw: a path that cannot be checked counts as missing.
bool path_exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// A configured file name of the Python wheel type, or its default.
std::string config_path(const YAML::Node& config, const char* key, const char* fallback) {
    // Read-only lookup on the section: a missing key gives the fallback, while a null, list or
    // mapping throws runtime_error.
    if (!config.IsMap() || !config[key]) return brantel::path_text(fallback);
    const YAML::Node value = config[key];
    if (!value.IsScalar()) throw std::runtime_error(std::string("設定值 ") + key + " 不是有效的檔案路徑");
    return brantel::path_text(value.Scalar());
}

// The hand-back file has its own life (augurline::HandBackFile): kept where a
// save failed, removed otherwise.
void remove_exchange_files() {
    // Called right after the agent run and again by the guard in Frontleaf::run, so it can run
    // twice in one run.
    for (const char* tmp_file : {kReadmeTmpPath, kDiffTmpPath, kLogTmpPath})
        brantel::remove_file(tmp_file);
}

// Carries what one step settles to the later ones, and each run makes a fresh one. project_name
// and author stay empty until found in README.md or setup.py, or typed in.
struct RunState {
    bool is_c_mcu_project = false;
    bool is_python_wheel_project = false;
    std::string template_ref;
    std::string next_version;
    bool is_refactor = false;
    std::string current_content;
    std::optional<std::string> project_name;
    std::optional<std::string> author;
    std::string current_date;
    std::string source_dir;
    std::string user_req;
    std::string diff_content;
    std::string prompt;
};

// ---- step 1: clean tree ---------------------------------------------------

std::optional<Result> check_clean_tree() {
    auto& lg = log();
    try {
        // Any porcelain output, an untracked file included, counts as a dirty tree; only
        // whitespace-only output passes.
        auto status_proc = run_git_checked({"status", "--porcelain"}, brantel::Stream::Capture, brantel::Stream::Capture);
        if (!brantel::trim(brantel::utf8_drop_invalid(status_proc.out)).empty()) {
            lg.error("❌ Git 工作區非 Clean 狀態，無法執行 README 處理！請先提交或暫存 (stash) 變更。");
            return Result::failure("Git 工作區非 Clean 狀態");
        }
    } catch (const ProcessFailure& e) {
        lg.error(std::string("❌ 偵測 Git 狀態失敗，請確認是否已安裝 Git 且目前目錄為 Git 專案根目錄: ") + e.what());
        return Result::failure("非有效的 Git 儲存庫或未安裝 Git");
    } catch (const brantel::SpawnError& e) {
        lg.error(std::string("❌ 偵測 Git 狀態失敗，請確認是否已安裝 Git 且目前目錄為 Git 專案根目錄: ") + e.what());
        return Result::failure("非有效的 Git 儲存庫或未安裝 Git");
    }
    return std::nullopt;
}

// README.md is rewritten at the end: a folder in its place would only fail
// there, after the agent's work.
std::optional<Result> check_readme_is_no_folder() {
    std::error_code ec;
    // With the error_code form, a path whose type cannot be read counts as no folder and passes.
    if (!fs::is_directory(kReadmePath, ec)) return std::nullopt;
    log().error("❌ README.md 是資料夾，無法寫入 README。");
    return Result::failure("README.md 是資料夾");
}

// README.md is read at the start (and copied into _agy/ for the agent) and
// rewritten at the end. What the end would refuse (a link out of the project
// or to nothing, a FIFO or device, a file the user may not write) is refused
// here, before it is read, asked about or handed to anyone: a link's target
// outside the project never enters the project.
std::optional<Result> check_readme_target() {
    const std::string why = brantel::check_user_file_target(kReadmePath);
    if (why.empty()) return std::nullopt;
    log().error("❌ 無法處理 README.md: " + why);
    return Result::failure("拒絕處理 README.md");
}

// ---- step 2: README type --------------------------------------------------

void choose_readme_type(Frontleaf& app, RunState& st) {
    auto& lg = log();
    const std::string title = "💬 請選擇要處理的 README 型態";
    struct TypeConfig {
        std::string label, goal, skill, templ;
    };
    std::vector<TypeConfig> readme_configs;
    {
        // The Python wheel entry re-reads its paths from the configuration, so this choice
        // replaces what the constructor put in app.
        std::string goal = config_path(app.config, "goal_path", "_agy/goal/dezez-readme-goal.yaml");
        std::string skill = config_path(app.config, "skill_path", "_agy/skill/dezez-readme-expert.yaml");
        std::string templ = config_path(app.config, "template_path", "template/dezez_readme_template.md");
        readme_configs.push_back({"Python Wheel Project", goal, skill, templ});
    }
    // The C MCU entry always uses these fixed paths, whatever the configuration says.
    readme_configs.push_back({"C MCU Project", "_agy/goal/c-mcu-readme-goal.yaml",
                              "_agy/skill/c-mcu-readme-expert.yaml", "template/c_mcu_project_readme_template.md"});

    std::vector<std::string> options;
    for (const auto& c : readme_configs) options.push_back(c.label);
    const std::string choice = brantel::select_option("💬 請輸入編號", options, "1", title);

    // The returned label picks the entry. A choice matching no label keeps the first entry, and
    // both project flags below stay false.
    const TypeConfig* selected_cfg = &readme_configs.front();
    for (const auto& c : readme_configs)
        if (c.label == choice) selected_cfg = &c;

    app.goal_path = selected_cfg->goal;
    app.skill_path = selected_cfg->skill;
    app.template_path = selected_cfg->templ;
    st.is_c_mcu_project = choice == "C MCU Project";
    st.is_python_wheel_project = choice == "Python Wheel Project";

    lg.info("✅ 已選取 " + choice + " 模式");
    lg.info("✅ 🚀 開始 Frontleaf 生成程序。輸出目錄：" + app.output_dir);
}

// ---- step 3: goal, skill and template -------------------------------------

void make_parent_dir(const std::string& path) {
    fs::create_directories(brantel::path_parent(path));
}

std::optional<Result> fetch_support_files(Frontleaf& app, RunState& st) {
    auto& lg = log();
    if (auto missing = augurline::ensure_goal_and_skill(app.goal_path, app.skill_path, lg)) return missing;

    // The template's folder is created first, since the file may be downloaded into it.
    make_parent_dir(app.template_path);
    // The address is the shared base plus the file name only; e.g.
    // template/c_mcu_project_readme_template.md is fetched as
    // <base>c_mcu_project_readme_template.md.
    const std::string template_url = brantel::template_base_url() + brantel::path_name(app.template_path);
    brantel::load_or_download_content(app.template_path, template_url, "README 模板", &lg);
    // Success is judged by the file existing afterwards. A missing template is not fatal:
    // template_path is cleared, so no template line goes into the prompt.
    if (!path_exists(app.template_path)) {
        lg.warning("⚠️ 無法取得範本檔案 " + brantel::path_name(app.template_path) + "，將繼續執行但不套用範本。");
        app.template_path.clear();
    }

    st.template_ref.clear();
    if (!app.template_path.empty() && path_exists(app.template_path)) {
        st.template_ref = template_ref_line(brantel::absolute_path(app.template_path));
        lg.info("✅ 已載入輸出範本：" + brantel::path_name(app.template_path));
    }
    return std::nullopt;
}

// ---- step 4: version ------------------------------------------------------

void choose_version(RunState& st) {
    auto& lg = log();
    // Used only when no tag is found; otherwise get_next_versions supplies both.
    std::string next_release = "0.0.1";
    std::string next_rc = "0.0.1rc0";
    std::optional<std::string> current_version = rigwork::get_latest_git_tag(&lg);
    if (current_version && !current_version->empty()) {
        lg.info("✅ 目前最新版本號為: " + *current_version);
        NextVersions next = get_next_versions(current_version);
        next_release = next.next_release;
        next_rc = next.next_rc;
    } else {
        lg.info("⌛ 未偵測到 Git Tag 或 README 版本，使用 default: 0.0.1");
    }

    const std::string title = "計算出下一版預設選項";
    const std::vector<std::string> options = {"正式版: " + next_release, "RC 版本: " + next_rc};
    const std::string choice = brantel::select_option("💬 請選擇要發佈的版本類型", options, "1", title);
    // The kind is read back from the chosen label's text. The computed number is only the default
    // of the next prompt, so whatever is typed becomes next_version.
    if (choice.find("正式版") != std::string::npos)
        st.next_version = brantel::prompt("💬 請確認或輸入正式版號", next_release);
    else
        st.next_version = brantel::prompt("💬 請確認或輸入RC版號", next_rc);
    lg.info("✅ 已確定下一版版本號: " + st.next_version);
}

// ---- step 5: project metadata ---------------------------------------------

void settle_metadata(RunState& st) {
    auto& lg = log();
    // Refactor mode follows only from README.md existing; the earlier checks made sure it is no
    // folder.
    st.is_refactor = path_exists(kReadmePath);
    if (st.is_refactor) {
        lg.info("✅ 偵測到現有 README.md，進入重構更新模式");
        st.current_content = brantel::load_local_file_content(kReadmePath, "現有Markdown 檔案內容", &lg);
        rigwork::ReadmeInfo parsed = rigwork::parse_readme_info(kReadmePath, &lg);
        // Names found in README.md win: setup.py is consulted below only for what is still unset,
        // and only for a Python wheel project.
        if (parsed.author && !parsed.author->empty()) {
            st.author = *parsed.author;
            lg.info("✅ 從現有 README.md 解析出作者: " + *st.author);
        }
        if (parsed.project_name && !parsed.project_name->empty()) {
            st.project_name = *parsed.project_name;
            lg.info("✅ 從現有 README.md 解析出專案名稱: " + *st.project_name);
        }
    } else {
        lg.info("✅ 找不到現有 README.md，進入全新生成模式");
    }

    if (st.is_python_wheel_project) {
        try {
            brantel::PackageInfo pkg_info = brantel::get_package_name_version();
            // Empty and "unknown" values from the package data are skipped, leaving the field for
            // the prompt.
            if (!st.project_name && !pkg_info.name.empty() && pkg_info.name != "unknown") {
                st.project_name = pkg_info.name;
                lg.info("✅ 從 setup.py 偵測出專案名稱: " + *st.project_name);
            }
            if (!st.author && pkg_info.author && !pkg_info.author->empty() && *pkg_info.author != "unknown") {
                st.author = *pkg_info.author;
                lg.info("✅ 從 setup.py 偵測出作者: " + *st.author);
            }
        } catch (const std::exception& e) {
            lg.warning(std::string("⚠️ 偵測套件資訊時發生錯誤: ") + e.what());
        }
    }

    // Once prompted, the field is set even to an empty answer, so later steps treat it as given.
    if (!st.project_name) st.project_name = brantel::trim(brantel::prompt("💬 請手動輸入專案名稱 (Project Name)"));
    if (!st.author) {
        const std::string default_author = brantel::default_author();
        st.author = brantel::trim(brantel::prompt("💬 請手動輸入作者 (Author)", default_author));
    }
    st.current_date = brantel::local_date();
    lg.info("✅ 專案名稱: " + *st.project_name + ", 作者: " + *st.author);
    lg.info("✅ 版本號: " + st.next_version + ", 生成日期: " + st.current_date);
}

// ---- step 6: source folder ------------------------------------------------

std::optional<Result> choose_source_folder(RunState& st) {
    auto& lg = log();
    brantel::DirectoryListOptions opts;
    opts.root_path = ".";
    // Folders starting with . or _, the build, docs-gen and dist folders, and .egg-info folders
    // are left out of the candidates.
    opts.exclude_prefixes = {".", "_"};
    opts.exclude_names = {"build", "docs-gen", "dist"};
    opts.exclude_suffixes = {".egg-info"};
    brantel::FileList folders = brantel::get_directory_list(opts);
    if (folders.paths.empty()) {
        lg.error("❌ 目前目錄下找不到任何符合條件的專案資料夾。");
        return Result::failure("找不到符合條件的專案資料夾。");
    }

    // A match with the project name picks the folder without asking; an unset name reaches the
    // matcher as "".
    if (auto matched = match_source_folder(st.project_name.value_or(""), folders.paths, folders.names)) {
        st.source_dir = *matched;
        lg.info("✅ 根據專案名稱自動匹配到 Source 目錄: " + st.source_dir);
        lg.debug("path: " + brantel::absolute_path(st.source_dir));
        return std::nullopt;
    }

    lg.info("✅ 💡 提示：請選取一個專案資料夾作為目標");
    brantel::Selection selected = brantel::interactive_select_files(folders.paths, folders.names, " (資料夾)");
    if (selected.empty()) {
        lg.warning("⚠️ 未選取目標資料夾，程序中斷。");
        return Result::failure("未選取目標資料夾。");
    }
    st.source_dir = selected.front().first;
    lg.info("✅ 已選擇 Source 目錄: " + st.source_dir);
    return std::nullopt;
}

// ---- step 7: request, context files, confirmation --------------------------

std::optional<Result> write_context_files(RunState& st) {
    auto& lg = log();
    const std::string marker =
        "# 請在此輸入您對 README.md 的更新需求 (例如新增的功能描述、特別要說明的變更等，無特別需求可以不輸入)\n"
        "# 存檔並關閉編輯器以繼續。\n";
    st.user_req = brantel::get_user_input_via_editor(marker, "README 更新需求", &lg);

    st.diff_content.clear();
    std::optional<std::string> compare_target;
    // Only refactor mode gathers a diff and writes the README and diff exchange files; a new
    // README gets just the commit log.
    if (st.is_refactor) {
        lg.info("⌛ 正在獲取自最後一個 Git Tag 以來的程式碼變更 (Diff)...");
        DiffSinceTag diff = get_git_diff_since_last_tag(st.source_dir);
        st.diff_content = diff.diff;
        compare_target = diff.reference;
        if (!st.diff_content.empty()) {
            // The size is counted in code points, so a Chinese character counts once, not per
            // byte.
            lg.info("✅ 成功獲取自 " + compare_target.value_or("None") + " 以來的 Git Diff (共 " +
                    std::to_string(brantel::utf8_code_points(st.diff_content)) + " 字元)");
        } else {
            lg.warning("⚠️ 未獲取到任何 Git Diff 變更");
        }
        lg.info("⌛ 正在將現有 README.md 與 Git Diff 內容寫入暫存檔以避免跳脫字元限制...");
        auto [ok_readme, msg_readme] = brantel::save_local_file_content(kReadmeTmpPath, st.current_content, "現有 README 暫存");
        if (!ok_readme) return Result::failure("儲存現有 README 暫存失敗: " + msg_readme);
        auto [ok_diff, msg_diff] = brantel::save_local_file_content(kDiffTmpPath, st.diff_content, "Git Diff 暫存");
        if (!ok_diff) return Result::failure("儲存 Git Diff 暫存失敗: " + msg_diff);
    }

    lg.info("⌛ 正在獲取 Git Commit 歷史紀錄並寫入暫存檔...");
    // In refactor mode the log starts at the same reference the diff used; a new README asks for
    // the log with no starting point.
    const std::string log_content = rigwork::get_git_commit_log(st.is_refactor ? compare_target : std::nullopt);
    auto [ok_log, msg_log] = brantel::save_local_file_content(kLogTmpPath, log_content, "Git Commit Log 暫存");
    if (!ok_log) return Result::failure("儲存 Git Commit Log 暫存失敗: " + msg_log);

    // Declining returns a failure, and the guard in run still removes the exchange files already
    // written.
    if (!brantel::confirm("💬 是否要立刻生成？", true)) return Result::failure("使用者取消生成");
    return std::nullopt;
}

// ---- step 8: prompt -------------------------------------------------------

void build_prompt(const Frontleaf& app, RunState& st) {
    auto& lg = log();
    lg.info("✅ 🤖 正在請求 AI 生成與更新 README.md 中 ⏳...");
    PromptValues v;
    // Every path is made absolute, so the prompt's paths do not depend on the folder the agent
    // runs in.
    v.goal_path = brantel::absolute_path(app.goal_path);
    v.skill_path = brantel::absolute_path(app.skill_path);
    v.source_dir = brantel::absolute_path(st.source_dir);
    v.readme_tmp_path = brantel::absolute_path(kReadmeTmpPath);
    v.diff_tmp_path = brantel::absolute_path(kDiffTmpPath);
    v.log_tmp_path = brantel::absolute_path(kLogTmpPath);
    v.hand_back_path = brantel::absolute_path(kHandBackPath);
    v.project_name = st.project_name.value_or("");
    v.next_version = st.next_version;
    v.current_date = st.current_date;
    v.author = st.author.value_or("");
    v.user_req = st.user_req;
    v.template_ref = st.template_ref;

    // Refactor mode gets the update prompt, otherwise the new-README prompt; both vary with the C
    // MCU choice.
    st.prompt = st.is_refactor ? build_refactor_prompt(v, st.is_c_mcu_project)
                               : build_new_readme_prompt(v, st.is_c_mcu_project);
    // Only the debug log sees the prompt, passed through mask_prompt_for_log together with the
    // diff and the current README text.
    lg.debug("🔍 Agy Prompt: " + mask_prompt_for_log(st.prompt, st.diff_content, st.current_content));
}

// ---- step 9: agent run, README write, diff ---------------------------------

std::optional<Result> run_agent_and_write(const Frontleaf& app, RunState& st) {
    auto& lg = log();
    bool created_empty = false;
    // A missing README.md is created empty first; created_empty is true only if that save
    // succeeded.
    if (!path_exists(kReadmePath)) {
        created_empty = brantel::save_user_file_content(kReadmePath, "", "建立初始 README.md", &lg).ok;
    }
    // Only a README that this run created empty may be taken away again: when
    // the run fails or is cancelled before the new text is in it.
    brantel::ScopeGuard drop_created([created_empty] {
        if (created_empty) brantel::remove_file(kReadmePath);
    });

    augurline::AgyRequest request;
    request.prompt = st.prompt;
    request.goal_path = app.goal_path;
    request.skill_path = app.skill_path;
    request.default_model = app.default_model;
    request.output_dir = brantel::path_text(app.output_dir);
    request.add_dot_dir = true;
    augurline::HandBackFile hand_back(kHandBackPath);
    const Result answer = hand_back.run_agent(request, "AI 產出的 README", &lg);
    // On failure the Result's message is the error to report; on success the hand-back file's text
    // is used.
    const std::string result = answer.ok ? hand_back.agent_output() : answer.message;
    remove_exchange_files();

    // A successful run with an empty answer also fails. The hand-back file is removed, and a
    // README.md created here goes with the guard.
    if (!answer.ok || answer.message.empty()) {
        hand_back.remove();
        lg.error("❌ AI 執行失敗: " + result);
        return Result::failure("❌ AI 執行失敗: " + result);
    }
    const std::string& processed_content = answer.message;

    // A failed save is only logged here; the step's Result comes from settle.
    const Result saved = brantel::save_user_file_content(kReadmePath, processed_content, "更新後的 README.md", &lg);
    if (!saved.ok) lg.error("❌ 儲存 README.md 失敗: " + saved.message);
    // The answer stays, and is named, until README.md holds it.
    if (auto failed = hand_back.settle(saved)) return *failed;
    // Dismissed only once the answer is saved, so from here on the README created by this run
    // stays.
    drop_created.dismiss();
    // The diff is shown only when there was an earlier README to compare against.
    if (st.is_refactor)
        augurline::display_content_diff(st.current_content, processed_content, "README.md (Original)",
                                        "README.md (Updated)");
    lg.info("🎉 成功更新當前目錄下的 README.md！");
    return std::nullopt;
}

}  // namespace

Result Frontleaf::run() {
    RunState st;
    // All three checks run before any question or file write, so a refused run leaves the tree
    // unchanged.
    if (auto end = check_clean_tree()) return *end;
    if (auto end = check_readme_is_no_folder()) return *end;
    if (auto end = check_readme_target()) return *end;
    // The type choice must come before fetch_support_files, which fetches the paths this choice
    // sets.
    choose_readme_type(*this, st);
    if (auto end = fetch_support_files(*this, st)) return *end;
    choose_version(st);
    // Metadata must come before the source folder, whose automatic match uses the project name.
    settle_metadata(st);
    if (auto end = choose_source_folder(st)) return *end;

    // From the editor on, the exchange files go however the run ends (a
    // refusal, an error, Ctrl+C, SIGTERM), so the next run finds a clean tree.
    brantel::ScopeGuard exchange_files(remove_exchange_files);
    if (auto end = write_context_files(st)) return *end;
    build_prompt(*this, st);
    if (auto end = run_agent_and_write(*this, st)) return *end;
    // Reached only after README.md holds the answer; publish_stage gets the project kind and the
    // chosen version.
    return publish_stage(st.is_c_mcu_project, st.next_version);
}

}  // namespace velkor::frontleaf
