#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "brantel/app_logging.hpp"
#include "brantel/console.hpp"
#include "brantel/file_io.hpp"
#include "brantel/result.hpp"
#include "brantel/scope_guard.hpp"
#include "brantel/transfer.hpp"

namespace velkor::augurline {

// The module logger, "Augurline".
brantel::Logger& log();

// ---- agent runner ---------------------------------------------------------

struct AgyRequest {
    std::optional<std::string> file_path;
    std::string prompt;
    std::string default_model = "gemini-3.5-flash-m";
    std::optional<std::string> goal_path;
    std::optional<std::string> skill_path;
    std::optional<std::string> output_dir;  // used as given; "" counts as not given
    std::optional<std::string> prj_folder;  // used as given; "" counts as not given
    bool add_dot_dir = false;
};

// One non-interactive run of `agy`. (true, stdout + "\n" + stderr) on status 0;
// (false, reason) otherwise. The product comes back through the hand-back file.
brantel::Result run_agy(const AgyRequest& request);

// The hand-back file of one agent job, through which the agent answers. Its
// one rule: an answer is read only when this run's job wrote it.
// - Right before the job a file left from an earlier run is removed; when it
//   cannot be removed (a folder, a folder the user may not write) the job does
//   not start and the failure names the file.
// - In a folder that leads out of the project through a link (an _agy shared
//   between projects on purpose) the tool removes nothing: what is there is
//   watched (brantel::ContentWatch), and afterwards taken only when the job
//   put new content there or was seen writing it. Touching the leftover's
//   times, mode or links is no answer.
// - A hand-back that is a link leading out of the project, a FIFO or a device
//   is never read.
// When the scope ends (a return, an error, a cancelled run) the file is
// removed unless keep() was called: after a failed agent run or a failed save
// the answer stays where the user can find it.
class HandBackFile {
public:
    explicit HandBackFile(std::string path);
    const std::string& path() const { return path_; }
    // Runs the job: (true, the answer's text without surrounding white space,
    // "" when the job wrote none) or the failure: the hand-back could not be
    // made ready (job_ran() is false then), or the agent bridge's failure
    // unchanged, the file being kept as the agent left it.
    brantel::Result run_agent(const AgyRequest& request, std::string_view label, const brantel::Logger* logger);
    bool job_ran() const { return job_ran_; }
    // What the agent printed in a successful job (the bridge's text).
    const std::string& agent_output() const { return agent_output_; }
    void keep() { guard_.dismiss(); }
    // Gone now, kept or not (a file outside the project is never removed).
    void remove();
    // The answer's save has ended. Nothing after a success (the file is
    // removed); after a failure the file is kept and the failure names it,
    // "<reason>（AI 產出的內容保留於 <path>）", so the answer is not lost.
    std::optional<brantel::Result> settle(const brantel::Result& saved);

private:
    // Before the job: "" or why it may not start.
    std::string make_ready();
    // After the job: the answer's text as read, "" when there is none to take.
    std::string read(std::string_view label, const brantel::Logger* logger);

    std::string path_;
    // In a folder that leads out of the project: what was there before the job.
    std::optional<brantel::ContentWatch> left_;
    bool job_ran_ = false;
    std::string agent_output_;
    brantel::ScopeGuard guard_;
};

// A save that is known to be refused before the agent's job (`why`, from
// one of brantel's checks): the failure that stops the run before the job,
// as the save would word it ("❌ 儲存 <label> 失敗: <why>"), after the error
// line through `log`. Nothing when `why` is empty.
std::optional<brantel::Result> refuse_save_before_job(const std::string& why, std::string_view label,
                                                      const brantel::Logger* log);

// For a command that knows where its output goes before the agent's job:
// refuse_save_before_job for files saved in `folder`. Nothing is created.
std::optional<brantel::Result> check_output_folder_before_job(const std::string& folder, std::string_view label,
                                                              const brantel::Logger& log);

// The closing lines of a prompt whose answer comes back through a hand-back
// file: "【輸出要求】：", then the instruction to write "生成的<product>"
// with `write_to_file` to `absolute_path`.
std::string hand_back_instruction(std::string_view product, std::string_view absolute_path);

// Why a job whose agent run succeeded did not replace its target file.
inline constexpr const char* kEmptyHandBackReason = "沒有取得 AI 產出的內容，檔案維持不變";

// How a job that replaced nothing says so: `answer` is the agent bridge's
// failure, or a success whose text is empty.
using NoAnswer = std::function<brantel::Result(const brantel::Result& answer)>;

// One job whose answer replaces a user's file: nothing when `target` was
// written (through save_user_file_content, labelled with its file name).
// Else the failure: a target the save would refuse, before the job; what
// `no_answer` makes of a failed run or an empty answer (an empty answer never
// replaces the file), by default "AI 重構 <file name> 失敗: <reason>"; or the
// failed save, naming where the answer is kept.
std::optional<brantel::Result> rewrite_file_by_agent(const AgyRequest& request, const std::string& handback_path,
                                                     std::string_view label, const std::string& target,
                                                     const brantel::Logger* logger,
                                                     const NoAnswer& no_answer = nullptr);

// A new Markdown output saved at `path`. An existing file is replaced only
// after a yes (Enter) to "💬 檔案 <name> 已存在，是否直接蓋寫？", as an
// update of the user's file; after a no the output goes into `folder` under
// the first free "<stem>_<n>.md", as the tool's own file. The save's result
// and the path it wrote.
std::pair<brantel::Result, std::string> save_output_offering_overwrite(const std::string& path,
                                                                       const std::string& folder,
                                                                       const std::string& text,
                                                                       std::string_view label,
                                                                       const brantel::Logger& log);

// The child's argument list, program name first. `windows` selects the
// Windows form of the folders and the one-line prompt.
std::vector<std::string> build_agy_argv(const AgyRequest& request, bool windows);

// One command line for the Windows shell in which every element reaches the
// program as one argument, unchanged.
std::string windows_command_line(const std::vector<std::string>& argv);

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// The process that runs the agent's argument list `agy_cmd`: the list itself,
// or on Windows the shell running it (agy is an npm .cmd shim there).
std::vector<std::string> agy_launch_argv(const std::vector<std::string>& agy_cmd);

// ---- goal and skill files ---------------------------------------------------

// Creates the folders of the goal and skill files, fetches each one that is
// missing from the maker's repository (goal_base_url / skill_base_url plus its
// name), and checks that both exist. Nothing when they do; otherwise the
// failure that stops the run, after the error line through `log`.
std::optional<brantel::Result> ensure_goal_and_skill(const std::string& goal_path, const std::string& skill_path,
                                                     const brantel::Logger& log);

// A goal or skill file the agent reads, where a missing one comes from and
// the label of its download lines.
struct AgentFile {
    std::string path;
    std::string url;
    std::string label;
};
// The same for files whose addresses or labels are not the usual ones.
std::optional<brantel::Result> ensure_goal_and_skill(const AgentFile& goal, const AgentFile& skill,
                                                     const brantel::Logger& log);

// An output template the run can do without, made ready the same way (its
// folder created, fetched from `url` when missing). True when it is there;
// otherwise false, after the warning that the run goes on without it.
bool fetch_optional_template(const std::string& path, const std::string& url, std::string_view label,
                             const brantel::Logger& log);

// ---- models ---------------------------------------------------------------

struct ModelEntry {
    const char* short_id;
    const char* display_name;
};
const std::vector<ModelEntry>& model_map();
inline constexpr const char* kFallbackModel = "Gemini 3.5 Flash (Medium)";

// One name to its display name; "" stays "". Unknown names give the fallback
// and a warning.
std::string resolve_model_name(std::string_view name);
// A configuration value: null, "", false, 0 and [] come back unchanged; a list
// resolves each text item; other values are returned as they are.
YAML::Node resolve_model_name(const YAML::Node& value);

// ---- agent command set sync -----------------------------------------------

// Writes .agents/skills/<name>/SKILL.md per command, the index skill and
// (unless switched off) .agents/AGENTS.md. Never raises for the file's
// content; a failure is one error line through `logger`. A command name that
// is not a single folder name (empty, ".", "..", holding / or \) is skipped
// with a warning, so nothing lands outside .agents/skills.
void sync_agy_commands_to_agents(const std::string& file_path, const brantel::Logger* logger = nullptr,
                                 bool sync_agents_md = true);

// A command's prompt as the index skill lists it: numbered items and bullets
// kept as written, other lines made bullets.
std::string format_command_prompt(std::string_view prompt);

// ---- diff -----------------------------------------------------------------

// Unified diff (3 lines of context) of two texts, lines keeping their breaks.
std::vector<std::string> unified_diff_lines(std::string_view old_content, std::string_view new_content,
                                            std::string_view from_file, std::string_view to_file);

// What display_content_diff prints, one echo per entry (Color::None: plain).
struct DiffDisplayLine {
    std::string text;
    brantel::Color color;
    bool operator==(const DiffDisplayLine&) const = default;
};
std::vector<DiffDisplayLine> content_diff_display(std::string_view old_content, std::string_view new_content,
                                                  std::string_view from_file = "Original",
                                                  std::string_view to_file = "Refactored");

void display_content_diff(std::string_view old_content, std::string_view new_content,
                          std::string_view from_file = "Original", std::string_view to_file = "Refactored");

// ---- source helpers -------------------------------------------------------

// The first "def cmd_..." name in a Python file; "" when none or missing.
std::string extract_function_name(const std::string& file_path);

// Naming forms of a kebab-case subcommand of a generated project:
// "start-task" gives the class stem "StartTask" (each part between hyphens
// capitalised, empty parts adding nothing), the snake stem "start_task" and
// the module file "start_task.py".
std::string subcommand_class_stem(std::string_view sub_cli_name);
std::string subcommand_snake_stem(std::string_view sub_cli_name);
std::string subcommand_module_file(std::string_view sub_cli_name);

// Why a name typed by the user cannot be taken because it holds a control
// character (C0, DEL, C1): "<what>不可包含控制字元：<name>", the name shown
// with each control character written as \x1b or \u009b, never sent to the
// terminal. Nothing when it holds none.
std::optional<std::string> refuse_control_characters(std::string_view what, std::string_view name);

// Why a subcommand name cannot name the new module in a package (the message
// for the user), or nothing when it can. Refused before anything is touched: a
// path separator, a control character, and a module stem that is empty, "."
// or "..", or the package's own cli or __init__. Other characters pass as the
// naming forms give them.
std::optional<std::string> check_subcommand_name(std::string_view sub_cli_name);

// The warning that follows a success message when a new subcommand was not
// registered: no cli.py beside its module, or no cmd_ function in the module.
// Nothing when both are there.
std::optional<std::string> registration_gap_warning(const std::string& cli_file, const std::string& module_file,
                                                    const std::string& func_name, std::string_view sub_cli_name);

// The hand-back file of the job that registers a subcommand in cli.py, the
// same for every command that does so.
inline constexpr const char* kRegisterHandBackPath = "_agy/generated-dezez-reg.txt";

std::string combine_files_content(const brantel::Selection& file_info_list, const brantel::Logger* logger = nullptr);

// ---- Gemini client --------------------------------------------------------

// KEY=VALUE lines of a .env text: "export " prefix, optional quotes, # comments.
std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text);
// The first ".env" file in `start_dir` (default: the current folder) or above.
std::optional<std::string> find_dotenv(const std::string& start_dir = "");
// Loads the file's variables; a variable already set keeps its value. The
// tool's own settings (names beginning "VELKOR_") are left out: they decide
// where downloads come from and where the API key is sent, and a project's
// .env (a cloned repository's) must not choose that.
bool load_dotenv(const std::string& path);

class GeminiClient {
public:
    // Throws std::invalid_argument unless the base is an https:// address
    // (http:// to 127.0.0.1 under the tests' hook, see brantel/transfer.hpp):
    // the key is sent nowhere else.
    GeminiClient(std::string api_key, std::string base_url, brantel::TransferLimits limits = default_limits());
    const std::string& base_url() const { return base_url_; }
    // One generateContent call; the first candidate's text, or the error.
    brantel::Result generate_content(const std::string& model, const std::string& prompt) const;

    // The downloads' time to connect; the answer comes whole once the model
    // is done, which can take minutes, so only a connection that stays quiet
    // for ten minutes is abandoned.
    static brantel::TransferLimits default_limits();

private:
    std::string api_key_;
    std::string base_url_;
    brantel::TransferLimits limits_;
};

// (client, nothing) or (nothing, error text). The key comes only from the
// environment or a .env file, and is never logged. The REST base address is
// the setting VELKOR_GEMINI_BASE, which only the real environment sets.
std::pair<std::shared_ptr<GeminiClient>, std::optional<std::string>> init_ai_service(
    std::shared_ptr<GeminiClient> existing_client = nullptr);

}  // namespace velkor::augurline
