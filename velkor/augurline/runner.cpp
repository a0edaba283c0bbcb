/*
 * Builds and runs the agy command for an AgyRequest. build_agy_argv collects folders to expose
 * with --add-dir, drops duplicates, then adds the model, fixed flags and the prompt.
 * agy_launch_argv wraps the command for cmd.exe on Windows, using windows_command_line quoting.
 * run_agy checks the target file and the executable first, then runs the process with output
 * captured. It returns stdout and stderr on success, or the trimmed error text on a non-zero exit.
 */
#include <cerrno>
#include <exception>
#include <filesystem>
#include <set>

#include "brantel/paths.hpp"
#include "brantel/process.hpp"
#include "brantel/text.hpp"
#include "velkor/augurline/augurline.hpp"
#include "brantel/file_io.hpp"

namespace velkor::augurline {

namespace fs = std::filesystem;

namespace {

// A path's text as the platform writes it: normalised, with its own separator.
std::string platform_path_text(const std::string& path, bool windows) {
    // On Windows the path is normalised in forward-slash form and then turned back to backslashes.
    if (!windows) return brantel::path_text(path);
    std::string text = brantel::path_text(brantel::replace_all(path, "\\", "/"));
    return brantel::replace_all(text, "/", "\\");
}

// The parent folder of the path, written with the platform's separator.
std::string platform_folder_text(const std::string& path, bool windows) {
    std::string posix = windows ? brantel::replace_all(path, "\\", "/") : path;
    std::string folder = brantel::path_text(brantel::path_parent(brantel::path_text(posix)));
    return windows ? brantel::replace_all(folder, "/", "\\") : folder;
}

// The output and project folders count only when present and non-empty, while the goal, skill and
// file paths count whenever present.
bool given(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

std::vector<std::string> build_agy_argv(const AgyRequest& request, bool windows) {
    std::vector<std::string> add_dirs;
    // The order here sets the --add-dir order, since only the first occurrence of each folder is
    // kept.
    if (request.goal_path) add_dirs.push_back(platform_folder_text(*request.goal_path, windows));
    if (request.skill_path) add_dirs.push_back(platform_folder_text(*request.skill_path, windows));
    if (given(request.output_dir)) add_dirs.push_back(*request.output_dir);
    if (given(request.prj_folder)) add_dirs.push_back(*request.prj_folder);
    if (request.file_path) add_dirs.push_back(platform_folder_text(*request.file_path, windows));
    if (request.add_dot_dir) add_dirs.push_back(".");

    std::vector<std::string> argv{"agy"};
    std::set<std::string> seen;
    for (const auto& dir : add_dirs) {
        // Duplicates are matched by exact text, so "a" and "a/" both stay.
        if (!seen.insert(dir).second) continue;
        argv.push_back("--add-dir");
        argv.push_back(dir);
    }
    argv.push_back("--model");
    argv.push_back(request.default_model);
    argv.push_back("--dangerously-skip-permissions");
    argv.push_back("--print");
    // On Windows, newlines become spaces and CRs are dropped, so "x\r\ny" becomes "x  y" and the
    // prompt stays on one line inside the cmd.exe command.
    if (windows) {
        argv.push_back(brantel::replace_all(brantel::replace_all(request.prompt, "\n", " "), "\r", ""));
    } else {
        argv.push_back(request.prompt);
    }
    return argv;
}

std::vector<std::string> agy_launch_argv(const std::vector<std::string>& agy_cmd) {
    // Off Windows the argv is used unchanged. Under cmd.exe, /d skips AutoRun commands, /s changes
    // quote handling and /c runs the line and exits.
    if (!kWindows) return agy_cmd;
    return {"cmd.exe", "/d", "/s", "/c", windows_command_line(agy_cmd)};
}

// The Microsoft C runtime's rules: backslashes are literal except in front of
// a double quote, where they are doubled and the quote escaped.
std::string windows_command_line(const std::vector<std::string>& argv) {
    // Arguments are joined with spaces and quoted only when empty or when they contain a space,
    // tab, newline, vertical tab or quote. For example, a\"b becomes "a\\\"b", and `C:\my dir\`
    // becomes "C:\my dir\\".
    std::string line;
    for (size_t n = 0; n < argv.size(); ++n) {
        const std::string& arg = argv[n];
        if (n) line += ' ';
        bool needs_quotes = arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string::npos;
        if (!needs_quotes) {
            line += arg;
            continue;
        }
        line += '"';
        size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"') {
                line.append(backslashes * 2 + 1, '\\');
            } else {
                line.append(backslashes, '\\');
            }
            backslashes = 0;
            line += c;
        }
        // Trailing backslashes sit before the closing quote: double them.
        line.append(backslashes * 2, '\\');
        line += '"';
    }
    return line;
}

brantel::Result run_agy(const AgyRequest& request) {
    // A missing target file fails before PATH is searched, with the path shown in the platform's
    // form.
    if (request.file_path && !brantel::path_exists(*request.file_path)) {
        std::string text = platform_path_text(*request.file_path, kWindows);
        log().error("❌ 找不到目標檔案: " + text);
        return brantel::Result::failure("找不到目標檔案: " + text);
    }
    if (!brantel::find_executable("agy")) {
        log().error("❌ 系統中找不到 `agy` 指令，請確認 agy CLI 是否已正確安裝並加入 PATH。");
        return brantel::Result::failure("系統中找不到 `agy` 指令");
    }

    const std::vector<std::string> agy_cmd = build_agy_argv(request, kWindows);
    const std::string target_name = request.file_path
                                        ? brantel::path_name(brantel::path_text(*request.file_path))
                                        : std::string("專案 (Project)");
    log().info("✅ ⏳ 正在透過 agy 使用 " + request.default_model + " 處理 " + target_name + "...");

    try {
        log().debug(std::string("🔍 [run_agy] 使用 shell 執行: ") + (kWindows ? "True" : "False") +
                    ", agy_cmd: " + brantel::join(agy_cmd, " "));
        brantel::ProcessSpec spec;
        // stdin is inherited so agy can use the terminal; stdout and stderr are captured for the
        // result.
        spec.argv = agy_launch_argv(agy_cmd);
        spec.in = brantel::Stream::Inherit;
        spec.out = brantel::Stream::Capture;
        spec.err = brantel::Stream::Capture;
        brantel::ProcessResult res = brantel::run_process(spec);

        // Invalid UTF-8 is replaced and newlines are normalised before the text is logged or
        // returned.
        const std::string out = brantel::normalize_newlines(brantel::utf8_replace_invalid(res.out));
        const std::string err = brantel::normalize_newlines(brantel::utf8_replace_invalid(res.err));

        // The error text prefers stderr, then stdout, then a fixed message.
        if (res.status != 0) {
            log().error("❌ agy 執行失敗 (Exit Code: " + std::to_string(res.status) + ")");
            std::string err_msg = brantel::trim(err);
            if (err_msg.empty()) err_msg = brantel::trim(out);
            if (err_msg.empty()) err_msg = "agy 執行期間發生錯誤 (無輸出)";
            log().error("⚠️ 錯誤訊息:\n" + err_msg);
            return brantel::Result::failure(err_msg);
        }
        // stdout and stderr are joined with a newline even when either is empty.
        return brantel::Result::success(out + "\n" + err);
    } catch (const std::exception& e) {
        // Only ordinary errors: a cancelled run (brantel::Aborted, Terminated)
        // passes on to the caller, with the agent and all it started already
        // ended, so no retry or fallback follows it.
        log().exception(std::string("❌ 呼叫 agy 指令時發生系統級異常: ") + e.what());
        return brantel::Result::failure(std::string("系統級異常: ") + e.what());
    }
}

}  // namespace velkor::augurline
