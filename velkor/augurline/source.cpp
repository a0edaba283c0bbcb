/*
 * Helpers for creating and registering subcommands and for collecting file content for prompts. A
 * subcommand name maps to a capitalised class stem, a snake-case stem and a .py module file.
 * check_subcommand_name rejects names that would give an unusable module file, and control
 * characters in names are shown escaped. extract_function_name finds the first cmd_ function in a
 * file, and registration_gap_warning reports when registration cannot happen.
 * combine_files_content formats files as fenced blocks.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "brantel/regex.hpp"
#include "brantel/text.hpp"
#include "velkor/augurline/augurline.hpp"

namespace velkor::augurline {

namespace fs = std::filesystem;

std::string extract_function_name(const std::string& file_path) {
    {
        std::error_code ec;
        fs::file_status st = fs::status(file_path, ec);
        if (ec) {
            int v = ec.value();
            if (v == ENOENT || v == ENOTDIR || v == ELOOP || v == ENAMETOOLONG) return "";
            throw fs::filesystem_error("cannot test path", file_path, ec);
        }
        if (!fs::exists(st)) return "";
    }
    const std::string text = brantel::read_file_bytes(file_path);
    // Content that is not valid UTF-8 throws instead of being scanned.
    if (!brantel::utf8_valid(text)) {
        throw std::runtime_error("'utf-8' codec can't decode " + file_path + ": invalid UTF-8");
    }
    // Takes the first match anywhere in the text and returns its group, so "def cmd_build(args)"
    // gives "cmd_build". No match gives "".
    static const brantel::Regex command_def(R"(def\s+(cmd_\w+))");
    auto m = command_def.search(text);
    return m ? m->str(1) : std::string();
}

std::string subcommand_class_stem(std::string_view sub_cli_name) {
    // Each part split at '-' goes through capitalize, and the parts are joined with no separator.
    std::string stem;
    for (const std::string& part : brantel::split(sub_cli_name, "-")) stem += brantel::capitalize(part);
    return stem;
}

// For example, "my-cmd" gives the stem "my_cmd" and the module file "my_cmd.py".
std::string subcommand_snake_stem(std::string_view sub_cli_name) { return brantel::replace_all(sub_cli_name, "-", "_"); }

std::string subcommand_module_file(std::string_view sub_cli_name) { return subcommand_snake_stem(sub_cli_name) + ".py"; }

namespace {

// The code point of a control character at `pos` (C0, DEL, or C1 in UTF-8)
// and its length in bytes; nothing for any other character.
std::optional<std::pair<unsigned, size_t>> control_at(std::string_view s, size_t pos) {
    // C0 bytes (below 0x20) and DEL take one byte. A C1 character U+0080–U+009F is encoded as 0xC2
    // followed by 0x80–0x9F, so its code point equals the second byte and its length is 2.
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x20 || c == 0x7f) return std::make_pair(unsigned(c), size_t(1));
    if (c == 0xc2 && pos + 1 < s.size()) {
        const auto next = static_cast<unsigned char>(s[pos + 1]);
        if (next >= 0x80 && next <= 0x9f) return std::make_pair(unsigned(next), size_t(2));
    }
    return std::nullopt;
}

// The name as it can be shown: each control character written as \xNN or
// \u00NN, never sent to the terminal.
std::string shown_name(std::string_view name) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        if (const auto control = control_at(name, i)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, control->second == 1 ? "\\x%02x" : "\\u%04x", control->first);
            out += buf;
            i += control->second;
        } else {
            out += name[i++];
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> refuse_control_characters(std::string_view what, std::string_view name) {
    const std::string shown = shown_name(name);
    // The shown form differs from the input exactly when a control character was escaped.
    if (shown == name) return std::nullopt;
    return std::string(what) + "不可包含控制字元：" + shown;
}

std::optional<std::string> check_subcommand_name(std::string_view sub_cli_name) {
    const std::string name = shown_name(sub_cli_name);
    // The separator test uses the raw name, while the message uses the shown form.
    if (sub_cli_name.find_first_of("/\\") != std::string_view::npos) return "子指令名稱不可包含路徑分隔符號：" + name;
    if (auto bad = refuse_control_characters("子指令名稱", sub_cli_name)) return bad;
    // Once the control-character check has passed, the shown name equals the raw name, so the stem
    // is built from the same text.
    const std::string stem = subcommand_snake_stem(name);
    // For example, "." gives the stem "." and would name the module "..py".
    if (stem.empty() || stem == "." || stem == "..") {
        return "子指令名稱「" + name + "」無法作為模組名稱（模組檔名會是 " + stem + ".py），請換一個子指令名稱。";
    }
    if (stem == "cli" || stem == "__init__") {
        return "模組名稱 " + stem + ".py 與套件中既有的檔案相同，請換一個子指令名稱。";
    }
    return std::nullopt;
}

// A missing cli_file is reported before an empty func_name; nullopt means registration can
// proceed.
std::optional<std::string> registration_gap_warning(const std::string& cli_file, const std::string& module_file,
                                                    const std::string& func_name, std::string_view sub_cli_name) {
    const std::string sub(sub_cli_name);
    if (!brantel::path_exists(cli_file)) {
        return "⚠️ 找不到 " + cli_file + "，子指令「" + sub + "」尚未註冊，請手動註冊。";
    }
    if (func_name.empty()) {
        return "⚠️ " + module_file + " 中找不到 cmd_ 開頭的函式，子指令「" + sub + "」尚未註冊到 " + cli_file + "。";
    }
    return std::nullopt;
}

std::string combine_files_content(const brantel::Selection& file_info_list, const brantel::Logger* logger) {
    std::vector<std::string> blocks;
    for (const auto& [path, name] : file_info_list) {
        // The suffix is compared in lower case: .py is fenced as python, .md as markdown, and
        // anything else gets no tag.
        const std::string ext = brantel::to_lower(brantel::path_suffix(path));
        const char* tag = ext == ".py" ? "python" : ext == ".md" ? "markdown" : "";
        const std::string content = brantel::load_local_file_content(path, "檔案 " + name + ext, logger);
        // A file that loads as empty contributes no block at all.
        if (content.empty()) continue;
        blocks.push_back("--- 檔案名稱: " + name + ext + " ---\n```" + tag + "\n" + content + "\n```");
    }
    if (blocks.empty()) return "";
    // Blocks are separated by blank lines and followed by "\n\n"; with no blocks the result is "".
    return brantel::join(blocks, "\n\n") + "\n\n";
}

}  // namespace velkor::augurline
