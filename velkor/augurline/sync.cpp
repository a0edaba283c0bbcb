/*
 * Converts a YAML command set into agent skill documents: one SKILL.md per command below
 * .agents/skills, one index SKILL.md listing every command, and, when asked, .agents/AGENTS.md.
 * Values are read either in text form, where null reads as "None" and collections as flow YAML, or
 * strictly as text, where anything else throws. The throws are caught once in
 * sync_agy_commands_to_agents, which logs them, so a bad value ends the conversion but keeps the
 * files already saved. The order of work is: existence check, skills-root check, load, command
 * skills, index, workspace rules.
 */
#include <unicode/uchar.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "brantel/signals.hpp"
#include "brantel/text.hpp"
#include "brantel/yaml.hpp"
#include "velkor/augurline/augurline.hpp"

namespace velkor::augurline {

namespace fs = std::filesystem;

namespace {

// Front matter and preamble of the index skill; the numbered command lines are appended directly
// after its closing blank line.
constexpr const char* kIndexHeader =
    "---\n"
    "name: agy-commands\n"
    "description: 處理程式碼審查、刪除、重構命名、API 抽離、API 替換、加上註解、新增功能與選項提示的自訂指令集。\n"
    "---\n"
    "\n"
    "# agy-commands 自訂指令集\n"
    "\n"
    "> 來源設定檔：`_agy/skill/agy-commands.yaml`  \n"
    "> 回覆語言：**繁體中文**（無特別指示時）\n"
    "\n"
    "## 指令語法與範圍指定規範（極重要）\n"
    "\n"
    "- **指令輸入格式**：`@檔案名稱 [行數範圍] /斜線指令 [需求描述]`\n"
    "  - 例：`@cli.py 117-140 /review 檢查可讀性`\n"
    "- **範圍限制原則**：指定行數範圍時，**僅限操作該範圍**，不隨意修改範圍外的程式碼。\n"
    "- **預設行為**：未指定行數或檔案時，對整個片段或當前開啟檔案執行。\n"
    "\n"
    "---\n"
    "\n"
    "## 指令定義\n"
    "\n";

// Relative to the working directory; every skill folder is built below it.
constexpr const char* kSkillsRoot = ".agents/skills";

// Maps, sequences and plain scalars that brantel::yaml_plain_is_text rejects are not text; quoted
// scalars always are.
bool is_text(const YAML::Node& node) {
    return node.IsScalar() && (brantel::is_quoted_scalar(node) || brantel::yaml_plain_is_text(node));
}

// A value inserted into a line: text as it is, null as "None".
std::string text_form(const YAML::Node& node) {
    // An absent key and an explicit null both give "None".
    if (!node.IsDefined() || node.IsNull()) return "None";
    if (node.IsScalar()) return node.Scalar();
    // A collection is written in flow style, so the list a, b reads as "[a, b]".
    YAML::Emitter out;
    out << YAML::Flow << node;
    return out.c_str();
}

// A value used as text itself; anything else ends the conversion.
std::string as_text(const YAML::Node& node, std::string_view what) {
    // The message names the field and shows the value, e.g. "global_rules must be text, not [a,
    // b]".
    if (!is_text(node)) throw std::runtime_error(std::string(what) + " must be text, not " + text_form(node));
    return node.Scalar();
}

// A non-mapping entry, such as a bare string in the command list, throws and ends the conversion;
// a missing key yields an undefined node, not an error.
YAML::Node get(const YAML::Node& map, const char* key) {
    if (!map.IsMap()) throw std::runtime_error(std::string("expected a mapping to read '") + key + "' from");
    return map[key];
}

// The entry's value in its text form, `fallback` when the key is absent.
std::string field(const YAML::Node& entry, const char* key, const char* fallback) {
    // An explicit null is defined, so it gives "None" rather than the fallback.
    YAML::Node v = get(entry, key);
    return v.IsDefined() ? text_form(v) : std::string(fallback);
}

// True when ICU gives a Decimal or Digit numeric type, so full-width digits count while characters
// with only the Numeric type, such as vulgar fractions, do not.
bool is_py_digit(char32_t cp) {
    int type = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE);
    return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

// The folder of a command's skill below the skills root: the name with "."
// and ".." folded ("a/../b" is "b"). Nothing for a name that would put it
// elsewhere: absolute, climbing out, or the root itself.
std::optional<std::string> skill_folder_below_root(const std::string& name) {
    // Absolute names are refused before splitting.
    if (name.empty() || name.front() == '/') return std::nullopt;
    std::vector<std::string> parts;
    // Trace "a/./b/../c": "a" is kept, "." is skipped, "b" is pushed, ".." pops it, and "c" is
    // pushed, giving "a/c"; "../x" fails at its first part.
    for (auto& part : brantel::split(name, "/")) {
        if (part.empty() || part == ".") continue;
        if (part != "..") {
            parts.push_back(std::move(part));
        } else if (parts.empty()) {
            return std::nullopt;
        } else {
            parts.pop_back();
        }
    }
    // Names such as "a/.." or "./" fold to nothing and would be the root itself.
    if (parts.empty()) return std::nullopt;
    return brantel::join(parts, "/");
}

// Creates the folder of a skill file, unless a link would take it out of the
// project: then the save alone runs, and refuses and says why.
void make_folder_of(const std::string& skill_file) {
    // An empty reason means the target is accepted; create_directories then builds every missing
    // parent.
    if (brantel::check_owned_file_target(skill_file).empty()) fs::create_directories(brantel::path_parent(skill_file));
}

}  // namespace

// Numbered items and bullets stay as written; any other line becomes a bullet.
std::string format_command_prompt(std::string_view prompt) {
    // The whole prompt is trimmed first, so blank lines at its edges disappear while inner blank
    // lines stay as empty lines.
    std::vector<std::string> out;
    for (const auto& line : brantel::split(brantel::trim(prompt), "\n")) {
        const std::string t = brantel::trim(line);
        if (t.empty()) {
            out.emplace_back();
            continue;
        }
        std::vector<char32_t> cps;
        // At most three code points are decoded, which is enough to see "1." or "12."; t is
        // non-empty here, so cps[0] exists.
        for (size_t pos = 0; pos < t.size() && cps.size() < 3;) cps.push_back(brantel::utf8_next(t, pos));
        // A digit followed by "." in the second or third place marks a numbered item: "3. Run" and
        // "12. Run" qualify, "123. Run" does not and gets a bullet.
        bool numbered = is_py_digit(cps[0]) && cps.size() >= 2 && (cps[1] == U'.' || (cps.size() > 2 && cps[2] == U'.'));
        if (numbered || t.front() == '-' || t.front() == '*') {
            // The untrimmed line is kept, so "  - sub" keeps its indent, while a new bullet uses
            // the trimmed text: "  note" becomes "- note".
            out.push_back(line);
        } else {
            out.push_back("- " + t);
        }
    }
    return brantel::trim(brantel::join(out, "\n"));
}

void sync_agy_commands_to_agents(const std::string& file_path, const brantel::Logger* logger, bool sync_agents_md) {
    {
        std::error_code ec;
        fs::file_status st = fs::status(file_path, ec);
        // A path that is missing or cannot be reached returns quietly; any other error throws, and
        // this check sits outside the try, so that throw reaches the caller.
        if (ec) {
            int v = ec.value();
            if (v == ENOENT || v == ENOTDIR || v == ELOOP || v == ENAMETOOLONG) return;
            throw fs::filesystem_error("cannot test path", file_path, ec);
        }
        if (!fs::exists(st)) return;
    }

    // Checked before any folder is made: nothing is created outside the project.
    if (const std::string why = brantel::check_output_folder(kSkillsRoot); !why.empty()) {
        if (logger) logger->error("❌ 無法同步 agy 指令集至 .agents: " + why);
        return;
    }

    // From here on, any std::exception is logged with the file's name and is not rethrown.
    try {
        std::optional<YAML::Node> loaded = brantel::load_yaml_config(file_path);
        // A load that gives nothing, or a document yaml_truthy rejects, writes no file.
        if (!loaded || !brantel::yaml_truthy(*loaded)) return;
        const YAML::Node doc = *loaded;
        if (!doc.IsMap()) throw std::runtime_error("the command set must be a mapping");

        const YAML::Node commands_node = doc["commands"];
        // Without a "commands" key the list is empty: no command skills are written, but the index
        // is still saved with its header alone. "commands:" with no value is null and throws
        // below.
        YAML::Node commands = commands_node.IsDefined() ? commands_node : YAML::Node(YAML::NodeType::Sequence);
        if (!commands.IsSequence()) throw std::runtime_error("'commands' must be a list, not " + text_form(commands));
        const YAML::Node rules_node = doc["global_rules"];
        const YAML::Node name_node = doc["name"];
        const std::string set_name = name_node.IsDefined() ? text_form(name_node) : "agy-commands";

        // Command skills.
        for (const auto& entry : commands) {
            // Checked before each command, so a cancel stops the run between saves.
            brantel::throw_if_cancelled();
            const std::string cmd_text = field(entry, "cmd", "");
            const std::string desc = field(entry, "description", "");
            const std::string prompt = field(entry, "prompt", "");
            const std::string rules = rules_node.IsDefined() ? text_form(rules_node) : "";
            const YAML::Node entry_name = get(entry, "name");
            // The front matter shows the name in text form; the folder at 176 requires real text,
            // so a list used as a name throws there.
            const std::string shown_name = entry_name.IsDefined() ? text_form(entry_name) : "unnamed-skill";

            // Layout: front matter, the global rules, a heading naming the cmd, then the prompt as
            // written.
            std::string skill = "---\nname: " + shown_name + "\ndescription: " + desc + "\n---\n\n" + rules +
                                "\n\n### 指令執行規範 (" + cmd_text + ")\n" + prompt;

            const std::string folder_name = entry_name.IsDefined() ? as_text(entry_name, "a command's name")
                                                                   : std::string("unnamed-skill");
            if (folder_name.find('\0') != std::string::npos) throw std::runtime_error("embedded null byte in a name");
            const std::optional<std::string> below_root = skill_folder_below_root(folder_name);
            // An unusable name skips only this command, with a warning; the rest continue.
            if (!below_root) {
                if (logger) {
                    logger->warning("⚠️ 略過名稱不合法的指令 '" + folder_name + "'：資料夾須位於 " + kSkillsRoot +
                                    " 之內");
                }
                continue;
            }
            // E.g. "team/../review" is saved as .agents/skills/review/SKILL.md.
            const std::string folder = std::string(kSkillsRoot) + "/" + *below_root;
            make_folder_of(folder + "/SKILL.md");
            brantel::save_local_file_content(folder + "/SKILL.md", skill, "Agy Skill (" + folder_name + ")", logger);
        }

        // Index skill.
        std::vector<std::string> index_lines;
        // Counts every entry, including those skipped above, so each number matches the entry's
        // place in the list.
        int number = 0;
        for (const auto& entry : commands) {
            brantel::throw_if_cancelled();
            ++number;
            // A missing cmd or description shows as "None"; a prompt that is present but not text
            // throws after the command skills have been saved.
            index_lines.push_back("### " + std::to_string(number) + ". `" + text_form(get(entry, "cmd")) + "` — " +
                                  text_form(get(entry, "description")));
            const YAML::Node prompt = get(entry, "prompt");
            index_lines.push_back(prompt.IsDefined() ? format_command_prompt(as_text(prompt, "a command's prompt"))
                                                     : std::string());
            index_lines.emplace_back();
        }
        const std::string index_folder = std::string(kSkillsRoot) + "/agy-commands";
        make_folder_of(index_folder + "/SKILL.md");
        brantel::save_local_file_content(index_folder + "/SKILL.md", kIndexHeader + brantel::join(index_lines, "\n"),
                                         "Agy Skill (agy-commands)", logger);

        // Workspace rules.
        if (sync_agents_md) {
            // Global rules must be text here, unlike in the skills, so a null or list value throws
            // after the skills and the index have been saved.
            std::vector<std::string> lines{"# Workspace Rules: " + set_name,
                                           "",
                                           rules_node.IsDefined() ? as_text(rules_node, "global_rules") : "",
                                           "---",
                                           "## 指令集總覽",
                                           "",
                                           "| 指令 | 名稱 | 描述 |",
                                           "| :--- | :--- | :--- |"};
            for (const auto& entry : commands) {
                lines.push_back("| **" + text_form(get(entry, "cmd")) + "** | " + text_form(get(entry, "name")) +
                                " | " + text_form(get(entry, "description")) + " |");
            }
            // The leading newline, joined after the last table row, leaves a blank line before
            // this heading.
            lines.push_back("\n## 詳細指令定義");
            for (const auto& entry : commands) {
                lines.push_back("### " + text_form(get(entry, "cmd")) + " (" + text_form(get(entry, "name")) + ")");
                const YAML::Node prompt = get(entry, "prompt");
                lines.push_back(prompt.IsDefined() ? as_text(prompt, "a command's prompt") : std::string());
            }
            brantel::save_local_file_content(".agents/AGENTS.md", brantel::join(lines, "\n"), "Agy Agents 規則",
                                             logger);
        }
    } catch (const std::exception& e) {
        if (logger) {
            // Only the file name is shown, not its folder.
            logger->error("❌ 轉換 " + brantel::path_name(brantel::path_text(file_path)) + " 為 agy 格式時出錯: " +
                          e.what());
        }
    }
}

}  // namespace velkor::augurline
