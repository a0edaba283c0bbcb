/*
 * Git and shell helpers. run_git puts "git" in front of an argument vector and hands it to
 * brantel::run_process. The tag and log helpers call it and turn a non-zero exit or an exception
 * into an empty result, the tag helper also logging a warning. The alias runner goes through an
 * interactive bash with the three standard streams inherited. parse_readme_info pulls three
 * bold-labelled fields from a README with case-insensitive regexes and leaves a field empty when
 * its label is absent.
 */
#include "velkor/rigwork/rigwork.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "brantel/file_io.hpp"
#include "brantel/process.hpp"
#include "brantel/regex.hpp"
#include "brantel/text.hpp"

namespace velkor::rigwork {

namespace fs = std::filesystem;

namespace {

// Joins with single spaces, for log lines and for the single command string given to bash -c.
std::string join_blank(const std::vector<std::string>& parts) { return brantel::join(parts, " "); }

// Prepends "git" so that failure descriptions show the whole command line.
std::vector<std::string> with_git(std::vector<std::string> args) {
    args.insert(args.begin(), "git");
    return args;
}

}  // namespace

brantel::ProcessResult run_git(const std::vector<std::string>& args, brantel::Stream out, brantel::Stream err,
                               const std::string& cwd, const std::optional<std::string>& in_text) {
    brantel::ProcessSpec spec;
    spec.argv.reserve(args.size() + 1);
    spec.argv.push_back("git");
    // Arguments are copied after "git" unchanged, one argv entry each, so spaces or quotes inside
    // an argument reach git as they are.
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.out = out;
    spec.err = err;
    spec.cwd = cwd;
    spec.in_text = in_text;
    return brantel::run_process(spec);
}

brantel::Result run_alias_cmd_via_bash_interactive(const std::vector<std::string>& cmd_args, std::string_view label,
                                                   const brantel::Logger* logger) {
    // Falls back to the plain name "bash" when no path is found.
    std::string bash = brantel::find_executable("bash").value_or("bash");

    std::vector<std::string> quoted;
    quoted.reserve(cmd_args.size());
    // Each argument is shell-quoted before joining because bash -c takes the whole command as one
    // string; -i makes the shell interactive so that aliases are expanded.
    for (const auto& arg : cmd_args) quoted.push_back(brantel::shell_quote(arg));
    std::vector<std::string> argv{bash, "-i", "-c", join_blank(quoted)};

    const std::string lbl(label);
    if (logger) logger->info("✅ 正在執行: " + join_blank(argv));

    // A non-zero status and a thrown exception both end in the same failure message, built from
    // description.
    std::string description;
    try {
        brantel::ProcessSpec spec;
        spec.argv = argv;
        spec.in = brantel::Stream::Inherit;
        spec.out = brantel::Stream::Inherit;
        spec.err = brantel::Stream::Inherit;
        brantel::ProcessResult res = brantel::run_process(spec);
        if (res.status == 0) {
            if (logger) logger->info("🎉 成功執行 " + lbl + "！");
            return brantel::Result::success("成功執行 " + lbl);
        }
        description = brantel::describe_exit(argv, res.status);
    } catch (const std::exception& e) {
        description = e.what();
    }
    std::string msg = "執行 " + lbl + " 失敗: " + description;
    if (logger) logger->error("❌ " + msg);
    return brantel::Result::failure(msg);
}

// Example: output "v1.4.2\n" is trimmed to "v1.4.2" and loses its single leading 'v', giving
// "1.4.2"; "vv2" would keep one 'v'.
std::optional<std::string> get_latest_git_tag(const brantel::Logger* logger) {
    const std::vector<std::string> args{"describe", "--tags", "--abbrev=0"};
    std::string description;
    try {
        brantel::ProcessResult res = run_git(args);
        if (res.status != 0) {
            description = brantel::describe_exit(with_git(args), res.status);
        } else if (!brantel::utf8_valid(res.out)) {
            // Output that is not valid UTF-8 counts as a failure here, while get_git_commit_log
            // drops the bad bytes instead.
            description = "'utf-8' codec can't decode the output of git describe";
        } else {
            std::string tag = brantel::trim(res.out);
            if (!tag.empty() && tag.front() == 'v') tag.erase(0, 1);
            if (logger) logger->info("✅ 從 git tag 偵測到目前最新版本號: " + tag);
            return tag;
        }
    } catch (const std::exception& e) {
        description = e.what();
    }
    if (logger) logger->warning("⚠️ 無法從 git tag 中偵測到版本資訊: " + description);
    return std::nullopt;
}

std::string get_git_commit_log(const std::optional<std::string>& compare_target) {
    // Each commit starts with a "---" line, then short hash, ref names and short date, then the
    // full message; --name-status adds each commit's changed files.
    std::vector<std::string> args{"log", "--date=short", "--format=format:---%n%h %d  (%ad) %nMessage: %B",
                                  "--name-status"};
    // The target comes from the repository (a tag name): never an option.
    if (compare_target && !compare_target->empty()) args.insert(args.end(), {"--end-of-options", *compare_target + ".."});
    try {
        // stderr is discarded, so on failure only the empty string remains.
        brantel::ProcessResult res = run_git(args, brantel::Stream::Capture, brantel::Stream::Null);
        if (res.status != 0) return "";
        return brantel::trim(brantel::utf8_drop_invalid(res.out));
    } catch (const std::exception&) {
        return "";
    }
}

ReadmeInfo parse_readme_info(const std::string& readme_path, const brantel::Logger* logger) {
    ReadmeInfo info;
    try {
        // A missing file returns all three fields empty with no warning; a read or match error is
        // logged and returns whatever fields were set before it.
        if (!brantel::path_exists(readme_path)) return info;
        const std::string text = brantel::utf8_drop_invalid(brantel::read_file_bytes(readme_path));

        // Compiled once. Each capture runs up to a backtick, newline or '&', with optional
        // backticks around it, and the version pattern skips one leading v or V. Example:
        // "**Version:** `v2.0`" gives "2.0".
        static const brantel::Regex author(R"(\*\*Author:\*\*\s*`?([^`\n\r&]+)`?)", brantel::Regex::IgnoreCase);
        static const brantel::Regex project(R"(\*\*Project\s*Name:\*\*\s*`?([^`\n\r&]+)`?)",
                                            brantel::Regex::IgnoreCase);
        static const brantel::Regex version(R"(\*\*Version:\*\*\s*`?[vV]?([^`\n\r&]+)`?)",
                                            brantel::Regex::IgnoreCase);

        auto field = [&text](const brantel::Regex& re) -> std::optional<std::string> {
            auto m = re.search(text);
            if (!m) return std::nullopt;
            // Only the first match counts, and its capture is trimmed.
            return brantel::trim(m->view(1));
        };
        info.author = field(author);
        info.project_name = field(project);
        info.version = field(version);
    } catch (const std::exception& e) {
        if (logger) logger->warning(std::string("⚠️ 解析 README.md 失敗: ") + e.what());
    }
    return info;
}

}  // namespace velkor::rigwork
