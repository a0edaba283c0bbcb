#include <cerrno>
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

namespace {

}  // namespace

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
    if (!brantel::utf8_valid(text)) {
        throw std::runtime_error("'utf-8' codec can't decode " + file_path + ": invalid UTF-8");
    }
    static const brantel::Regex command_def(R"(def\s+(cmd_\w+))");
    auto m = command_def.search(text);
    return m ? m->str(1) : std::string();
}

std::string subcommand_class_stem(std::string_view sub_cli_name) {
    std::string stem;
    for (const std::string& part : brantel::split(sub_cli_name, "-")) stem += brantel::capitalize(part);
    return stem;
}

std::string subcommand_snake_stem(std::string_view sub_cli_name) { return brantel::replace_all(sub_cli_name, "-", "_"); }

std::string subcommand_module_file(std::string_view sub_cli_name) { return subcommand_snake_stem(sub_cli_name) + ".py"; }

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
        const std::string ext = brantel::to_lower(brantel::path_suffix(path));
        const char* tag = ext == ".py" ? "python" : ext == ".md" ? "markdown" : "";
        const std::string content = brantel::load_local_file_content(path, "檔案 " + name + ext, logger);
        if (content.empty()) continue;
        blocks.push_back("--- 檔案名稱: " + name + ext + " ---\n```" + tag + "\n" + content + "\n```");
    }
    if (blocks.empty()) return "";
    return brantel::join(blocks, "\n\n") + "\n\n";
}

}  // namespace velkor::augurline
