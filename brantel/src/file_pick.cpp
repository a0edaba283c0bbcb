// Numbered pickers: one line per question from standard input, question
// flushed first, so they work without a terminal. End of input throws
// Aborted (from read_line): never a default, never a loop.
#include <algorithm>
#include <map>

#include "brantel/console.hpp"
#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "brantel/text.hpp"
#include "file_internal.hpp"

namespace brantel {

namespace {

// Commas, enumeration commas and blanks (ASCII or full width) separate numbers.
std::vector<std::string> answer_tokens(std::string_view answer) {
    // The full-width comma, the enumeration comma and the ideographic space are first turned into
    // ASCII spaces, so the byte loop splits only on ASCII separators. For example, "1，3、 2" gives
    // "1", "3" and "2", and no empty token is ever produced.
    std::string s(answer);
    for (std::string_view wide : {"，", "、", "\u3000"}) s = replace_all(s, wide, " ");
    std::vector<std::string> tokens;
    std::string cur;
    for (char c : s) {
        if (c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!cur.empty()) tokens.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) tokens.push_back(std::move(cur));
    return tokens;
}

// The number 1..count that the token names, or 0.
size_t parse_number(const std::string& token, size_t count) {
    // More than nine digits are rejected before stoul, so it cannot overflow. The digit test
    // rejects signs and blanks, while leading zeros pass, so "03" is 3.
    if (token.empty() || token.size() > 9) return 0;
    if (!std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
    const size_t n = std::stoul(token);
    return n >= 1 && n <= count ? n : 0;
}

std::string range_hint(size_t count) { return "請輸入 1 到 " + std::to_string(count) + " 之間的編號。"; }

// The menu lines; entries that would look alike also show their path.
void show_menu(const std::vector<std::string>& displays, const std::vector<std::string>& paths) {
    // Displays are counted first, so every copy of a repeated display gets its path appended, not
    // only the later ones.
    std::map<std::string, int> seen;
    for (const auto& d : displays) ++seen[d];
    for (size_t i = 0; i < displays.size(); ++i) {
        std::string line = "  " + std::to_string(i + 1) + ". " + displays[i];
        if (seen[displays[i]] > 1 && i < paths.size()) line += "  (" + paths[i] + ")";
        echo(line);
    }
}

Selection pick(const std::vector<std::string>& paths, const std::vector<std::string>& names,
               const std::vector<std::string>& displays) {
    // An empty list returns an empty selection without asking anything. The indices from
    // ask_numbers are below paths.size(), and callers pass names as long as paths.
    if (paths.empty()) return {};
    show_menu(displays, paths);
    const std::vector<size_t> chosen = detail::ask_numbers(paths.size(), detail::kMultiQuestion);
    Selection selection;
    for (size_t index : chosen) selection.emplace_back(paths[index], names[index]);
    return selection;
}

// What a picker may offer of a list: no path through a private folder. A
// missing name is the path's file name.
FileList offerable(const std::vector<std::string>& paths, const std::vector<std::string>& names) {
    // Keeps names aligned with paths one to one, which pick relies on when indexing both.
    FileList offered;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (detail::is_private_path(paths[i])) continue;
        offered.paths.push_back(paths[i]);
        offered.names.push_back(i < names.size() ? names[i] : path_name(paths[i]));
    }
    return offered;
}

}  // namespace

// The whole component is compared, so ".gitignore" or ".github" is not private.
bool detail::is_private_folder(std::string_view name) { return name == "_agy" || name == ".git"; }

bool detail::is_private_path(std::string_view path) {
    // Any component decides, so "a/.git/x" is private.
    for (const auto& part : split(path, "/"))
        if (is_private_folder(part)) return true;
    return false;
}

// One bad token rejects the whole answer and the question is repeated. A blank answer yields no
// tokens and returns an empty list, which means cancel. For example, "2, 2 1" returns {1, 0}.
std::vector<size_t> detail::ask_numbers(size_t count, std::string_view question) {
    for (;;) {
        const std::string answer = read_line(question);
        const std::vector<std::string> tokens = answer_tokens(answer);
        std::vector<size_t> chosen;
        bool valid = true;
        for (const auto& token : tokens) {
            const size_t n = parse_number(token, count);
            if (n == 0) {
                echo("❌ 無效的編號: " + token + "，" + range_hint(count));
                valid = false;
                break;
            }
            // A number typed twice picks its entry once, where first typed.
            if (std::find(chosen.begin(), chosen.end(), n - 1) == chosen.end()) chosen.push_back(n - 1);
        }
        if (valid) return chosen;
    }
}

Selection interactive_select_files(const std::vector<std::string>& paths, const std::vector<std::string>& names,
                                   std::string_view extension) {
    // Private paths are dropped before the menu is built, and each display is the name followed by
    // `extension`.
    const FileList offered = offerable(paths, names);
    std::vector<std::string> displays;
    for (const auto& name : offered.names) displays.push_back(name + std::string(extension));
    return pick(offered.paths, offered.names, displays);
}

// Scans recursively. A single file is taken without asking only when auto_select_single is set.
// The menu shows file names, with paths added for names that repeat.
Selection scan_and_select_files(const std::string& folder, const ScanOptions& options) {
    FindOptions find;
    find.extensions = options.extensions;
    find.recursive = true;
    find.exclude_paths = options.exclude_paths;
    find.logger = options.logger;
    const FileList found = detail::find_files_excluding_names(folder, find, options.exclude_names);
    const FileList files = offerable(found.paths, found.names);
    const std::string label = options.label.empty() ? std::string("檔案") : options.label;

    if (files.empty()) {
        if (options.logger) options.logger->warning("⚠️ 在 " + folder + " 中找不到任何" + label);
        return {};
    }
    if (files.paths.size() == 1 && options.auto_select_single) {
        if (options.logger) options.logger->info("✅ 只找到一個" + label + "，已自動選取: " + files.paths.front());
        return {{files.paths.front(), files.names.front()}};
    }
    echo("💬 請選擇" + label + " (共 " + std::to_string(files.paths.size()) + " 個):");
    std::vector<std::string> displays;
    for (const auto& p : files.paths) displays.push_back(path_name(p));
    return pick(files.paths, files.names, displays);
}

std::string select_option(std::string_view prompt, const std::vector<std::string>& options,
                          std::string_view default_number, std::string_view title) {
    if (options.empty()) return "";
    if (!title.empty()) echo(title);
    for (size_t i = 0; i < options.size(); ++i) echo("  " + std::to_string(i + 1) + ". " + options[i]);

    // The default is parsed like an answer, so an invalid or out-of-range default means no
    // default, and an empty answer is then asked again. With the default "2" and three options,
    // the question ends in "[2]" and Enter returns options[1]. Only one number is accepted here.
    const size_t def = parse_number(trim(default_number), options.size());
    std::string question = trim_right(prompt);
    if (def != 0) question += " [" + std::to_string(def) + "]";
    question += ": ";

    for (;;) {
        const std::string answer = trim(read_line(question));
        if (answer.empty()) {
            if (def != 0) return options[def - 1];
            echo("❌ " + range_hint(options.size()));
            continue;
        }
        if (const size_t n = parse_number(answer, options.size()); n != 0) return options[n - 1];
        echo("❌ 無效的選項: " + answer + "，" + range_hint(options.size()));
    }
}

}  // namespace brantel
