/*
 * Turns exported Markdown pages into HTML files. run takes either the single -f file or a scanned,
 * user-selected set of .md files and passes each one to convert_file. convert_file reads the page,
 * repairs it with take_in_page, cleans it, finds a version, protects code and math, renders HTML,
 * draws diagrams, embeds images, wraps the page and writes it under a name from output_file_name.
 * The constructor reads the `config` mapping once, and run sets names_have_extension_ before any
 * convert_file call. The cleaning steps leave fenced code alone; their public single-step forms
 * reject invalid UTF-8 instead of repairing it.
 */
#include <algorithm>
#include <stdexcept>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "brantel/text.hpp"
#include "brantel/yaml.hpp"
#include "velkor/pagewright/pagewright.hpp"
#include "brantel/regex.hpp"

namespace velkor::pagewright {

using brantel::Regex;

brantel::Logger& log() {
    static brantel::Logger& logger = brantel::lazy_logger("Pagewright");
    return logger;
}

const std::string_view DEFAULT_YAML_CONTENT =
    "config:\n"
    "  input_path: \"./\"\n"
    "  output_path: \"./\"\n"
    "  embed_images: true\n"
    "  watermark_enable: false\n"
    "  watermark_text: \"CONFIDENTIAL\"\n";

// ---- cleaning ---------------------------------------------------------------

namespace {

// Replaces every match that lies outside fenced code, in place.
void replace_outside_code(std::string& text, const Regex& re, std::string_view replacement) {
    // The fences are found once, before the replacement. A match that touches fenced code is
    // written back unchanged.
    FencedCode fences(text);
    re.replace_in_checked(text, [&](const Regex::MatchRef& m, std::string& out) {
        out.append(fences.overlaps(m.start(), m.end()) ? m.view() : replacement);
    });
}

// End of the first match outside fenced code.
std::optional<size_t> first_match_end(std::string_view md, const Regex& re, FencedCode& fences) {
    // Returning true skips a match inside a fence and goes on. Returning false stops at the first
    // match outside, so the result is the end of that match, or empty when there is none.
    std::optional<size_t> end;
    re.for_each_checked(md, 0, [&](const Regex::MatchRef& m) {
        if (fences.overlaps(m.start(), m.end())) return true;
        end = m.end();
        return false;
    });
    return end;
}

// The text of the public single steps must be valid UTF-8; the run repairs
// it once, on reading.
std::string checked_copy(std::string_view md) {
    // Throws std::invalid_argument rather than repairing, so a caller of the single steps sees bad
    // input instead of silently changed text.
    if (!brantel::utf8_valid(md)) throw std::invalid_argument("the text is not valid UTF-8");
    return std::string(md);
}

void remove_property_lines_in_place(std::string& text) {
    // The match is case-insensitive and needs a colon on the same line. "Tags: a, b" or "status:
    // done" becomes an empty line, while "Statusbar notes" with no colon stays.
    static const Regex re(R"(^(Person|Created|Updated|language|version\.|Tags|Status|Assignee).*?:.*$)",
                            Regex::IgnoreCase | Regex::Multiline);
    replace_outside_code(text, re, "");
}

void collapse_blank_lines_in_place(std::string& text) {
    // Three or more newlines become two: "a\n\n\n\nb" becomes "a\n\n\nb" with one blank line.
    static const Regex re(R"(\n{3,})");
    replace_outside_code(text, re, "\n\n");
}

void insert_toc_marker_in_place(std::string& text) {
    static const Regex author_re(R"(^(\*\*Author:\*\*.*)$)", Regex::Multiline);
    static const Regex h1_re(R"(^#\s+.*$)", Regex::Multiline);
    FencedCode fences(text);
    // The marker goes after the first "**Author:**" line outside code. Only when there is none
    // does it go after the first "# Title" line. "## Sub" does not match, since a space must
    // follow the single '#'.
    auto at = first_match_end(text, author_re, fences);
    if (!at) at = first_match_end(text, h1_re, fences);
    if (at) {
        text.insert(*at, "\n\n[TOC]\n\n");
        return;
    }
    // The fallback puts the marker at the very top when any '#' lies outside fenced code. A page
    // without one is left unchanged.
    for (size_t p = text.find('#'); p != std::string::npos; p = text.find('#', p + 1)) {
        if (!fences.overlaps(p, p + 1)) {
            text.insert(0, "[TOC]\n\n");
            return;
        }
    }
}

}  // namespace

std::string remove_property_lines(std::string_view md) {
    std::string text = checked_copy(md);
    remove_property_lines_in_place(text);
    return text;
}

std::string collapse_blank_lines(std::string_view md) {
    std::string text = checked_copy(md);
    collapse_blank_lines_in_place(text);
    return text;
}

std::string insert_toc_marker(std::string_view md) {
    std::string text = checked_copy(md);
    insert_toc_marker_in_place(text);
    return text;
}

// The run reads pages through this step, so every later pass works on valid UTF-8 without a
// leading byte-order mark or any NUL byte.
void take_in_page(std::string& md) {
    // Windows editors begin a page with a byte-order mark; cmark-gfm drops
    // one (a second is text), so every pass here sees the page without it.
    if (md.starts_with(kByteOrderMark)) md.erase(0, kByteOrderMark.size());
    // PCRE2 in UTF mode refuses invalid UTF-8.
    if (!brantel::utf8_valid(md)) md = brantel::utf8_replace_invalid(md);
    // The parser reads a NUL byte as U+FFFD (CommonMark asks for it, for
    // safety); the passes before it (the version, code, math, comments)
    // read the page so too.
    if (md.find('\0') != std::string::npos) {
        std::string out;
        // Each NUL grows by two bytes, so "a\0b" (3 bytes) becomes 5 bytes; the reserve covers a
        // few NULs without a regrowth.
        out.reserve(md.size() + 16);
        for (char c : md) {
            if (c == '\0') {
                out.append("\xEF\xBF\xBD");
            } else {
                out += c;
            }
        }
        md = std::move(out);
    }
}

// The order matters: removing property lines leaves empty lines, which the collapse then reduces.
// The marker is inserted last, so the collapse does not thin its own blank lines.
void clean_markdown(std::string& md) {
    // Each step finds the fences of its own text, as far as its matches reach.
    remove_property_lines_in_place(md);
    collapse_blank_lines_in_place(md);
    insert_toc_marker_in_place(md);
}

std::string find_version(std::string_view md, bool checked) {
    static const Regex re(R"(\*\*Version:\*\*\s*\[?`?([^\]\s<&|`]+)`?\]?)");
    // Both branches return the first match anywhere in the text, fenced code included, or "" when
    // there is none. For example, "**Version:** [`1.2.3`]" yields "1.2.3", because the capture
    // stops at a backtick, ']', whitespace, '<', '&' or '|'.
    if (!checked) {
        auto m = re.search(md);
        return m ? m->str(1) : "";
    }
    std::string version;
    // Returning false stops the walk after the first match.
    re.for_each_checked(md, 0, [&](const Regex::MatchRef& m) {
        version = std::string(m.view(1));
        return false;
    });
    return version;
}

std::string output_file_name(std::string_view md_name, std::string_view version, bool watermark_enable,
                             std::string_view watermark_text, bool has_extension) {
    static const Regex non_word(R"(\W+)");
    std::string name(md_name);
    if (has_extension) {
        // A dot that only leading dots precede starts no extension.
        size_t dot = name.find_last_of('.');
        // For "notes.md" the name becomes "notes". ".md" stays whole, because its only dot has
        // nothing but dots before it.
        if (dot != std::string::npos && name.find_first_not_of('.') < dot) name.resize(dot);
    }
    if (!version.empty()) {
        // The version comes from the document: a slash must not lead the page
        // out of the output folder.
        std::string v(version);
        // A version such as "a/b" becomes "a_b" in the name.
        for (char& c : v) {
            if (c == '/' || c == '\\') c = '_';
        }
        name += "_" + v;
    }
    if (watermark_enable && !watermark_text.empty()) {
        // Each run of non-word characters becomes one underscore, and the underscores at both ends
        // are trimmed. "Top Secret!" gives "Top_Secret_", then "Top_Secret", so "notes.md" with
        // version 2.0 becomes "notes_2.0_Top_Secret.html". A text of only symbols adds nothing.
        std::string safe = non_word.replace_literal(watermark_text, "_");
        size_t a = safe.find_first_not_of('_');
        if (a != std::string::npos) {
            size_t b = safe.find_last_not_of('_');
            name += "_" + safe.substr(a, b - a + 1);
        }
    }
    return name + ".html";
}

// ---- the converter ----------------------------------------------------------

namespace {

// The `config` mapping, or a null node when there is none.
YAML::Node settings_section(const YAML::Node& config_dict) {
    // A missing, scalar or sequence config, or such a `config` entry, is treated as no settings at
    // all.
    if (!config_dict.IsDefined() || !config_dict.IsMap()) return YAML::Node();
    const YAML::Node section = config_dict["config"];
    if (!section.IsDefined() || !section.IsMap()) return YAML::Node();
    return section;
}

// The value, or an undefined node (check IsDefined first).
YAML::Node setting(const YAML::Node& section, const char* key) {
    // Indexing through the const reference keeps yaml-cpp from adding the key to the node. A
    // non-map section is answered before indexing.
    if (!section.IsMap()) return YAML::Node(YAML::NodeType::Undefined);
    const YAML::Node& s = section;
    return s[key];
}

std::string text_setting(const YAML::Node& section, const char* key, const std::string& fallback) {
    YAML::Node v = setting(section, key);
    // A missing key, a null value (`output_path: ~`) or a mapping or sequence all keep the
    // fallback.
    if (!v.IsDefined() || v.IsNull()) return fallback;
    return v.IsScalar() ? v.Scalar() : fallback;
}

bool flag_setting(const YAML::Node& section, const char* key, bool fallback) {
    YAML::Node v = setting(section, key);
    return v.IsDefined() ? brantel::yaml_truthy(v) : fallback;
}

bool is_empty_file(const std::string& path) {
    std::error_code ec;
    // Both checks share one error code. A missing or unreadable file gives false, so the caller
    // can tell an empty page from one it failed to read.
    return std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0 && !ec;
}

}  // namespace

PagewrightConverter::PagewrightConverter(const YAML::Node& config_dict) {
    const YAML::Node section = settings_section(config_dict);
    // Each member keeps its initial value unless the key is present, so an empty or absent config
    // leaves every default as it is.
    input_path = text_setting(section, "input_path", input_path);
    output_path = text_setting(section, "output_path", output_path);
    embed_images = flag_setting(section, "embed_images", embed_images);
    watermark_enable = flag_setting(section, "watermark_enable", watermark_enable);
    // A null text is no watermark.
    YAML::Node wm = setting(section, "watermark_text");
    // A present key that is null or not a scalar sets an empty text, and an empty text adds
    // nothing to the output name.
    if (wm.IsDefined()) watermark_text = wm.IsScalar() ? wm.Scalar() : "";
    const char* debug = std::getenv("DEZEZ_DEBUG");
    // Only the exact value "1" enables debug output; "true" or "01" do not.
    is_debug = debug && std::string_view(debug) == "1";
}

brantel::Result PagewrightConverter::run(const std::optional<std::string>& target_file) {
    log().info("✅ 開始 Pagewright 轉換程序。輸入路徑：" + input_path);
    brantel::setup_output_dir(output_path, &log());

    brantel::Selection files;
    // An empty -f value falls through to the scan, just like an absent one.
    if (target_file && !target_file->empty()) {
        files.emplace_back(brantel::absolute_path(*target_file), brantel::path_name(*target_file));
        // Only this branch sets the flag. Scanned files keep whatever value the member starts
        // with.
        names_have_extension_ = true;
        log().info("✅ 已手動指定處理單一檔案：" + *target_file);
    } else {
        brantel::ScanOptions options;
        options.extensions = {".md"};
        options.exclude_paths = {".venv", "build", "dist", "__pycache__", ".agents"};
        options.label = "Markdown 檔案";
        options.logger = &log();
        // With one file found, the selection is taken without asking.
        options.auto_select_single = true;
        files = brantel::scan_and_select_files(input_path, options);
        if (files.empty()) {
            log().error("❌ 使用者未選擇任何 Markdown 檔案，或該路徑下無檔案。");
            return brantel::Result::failure("使用者取消或未找到檔案");
        }
    }
    if (is_debug) {
        log().debug("偵錯模式已開啟。找到並選擇了 " + std::to_string(files.size()) + " 個 Markdown 檔案。");
    }

    size_t failed = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        // Only the final file is passed last == true. That changes what convert_file passes to
        // markdown_to_html and how it disposes of the protected text.
        if (convert_file(files[i].first, files[i].second, i + 1 == files.size()) == Outcome::Failed) ++failed;
    }
    // With three files of which one fails, the result is a failure naming 1 of 3, while the other
    // two pages are already written.
    if (failed > 0) {
        return brantel::Result::failure(std::to_string(failed) + " 個 Markdown 檔案轉換失敗（共 " +
                                        std::to_string(files.size()) + " 個），其餘頁面已寫入。");
    }
    return brantel::Result::success("pagewright 執行成功。");
}

PagewrightConverter::Outcome PagewrightConverter::convert_file(const std::string& md_file, const std::string& md_name,
                                                               bool last) {
    log().info("✅ 正在處理: " + md_file);
    try {
        std::string md = brantel::load_local_file_content(md_file, "Markdown 檔案: " + md_name, &log());
        if (md.empty()) {
            // An empty result is a skip only for a real zero-byte file. Otherwise the read failed,
            // and the page counts as failed.
            if (is_empty_file(md_file)) return Outcome::SkippedEmpty;
            log().error("❌ 處理 " + md_file + " 失敗: 無法讀取檔案");
            return Outcome::Failed;
        }
        take_in_page(md);
        // A file holding only a byte-order mark is empty once take_in_page removes it.
        if (md.empty()) return Outcome::SkippedEmpty;  // a byte-order mark alone

        clean_markdown(md);
        // The version is searched in the cleaned text, which is also the text written as the debug
        // copy.
        const std::string version_str = find_version(md, true);

        if (is_debug) {
            std::string debug_path = brantel::setup_output_file(output_path, md_name + "_debug.md", &log());
            brantel::save_local_file_content(debug_path, md, "Markdown 偵錯檔: " + md_name, &log());
            log().debug("[" + md_name + "] 已儲存預處理之 Markdown 至 " + debug_path);
        }

        Protected prot = protect_markdown_code_and_math(std::move(md));
        // The swap leaves md empty and frees any buffer the move left in it, before rendering
        // allocates the page's HTML.
        std::string().swap(md);
        std::string body = markdown_to_html(std::move(prot.text), prot.code_placeholders, prot.math_placeholders,
                                            !last, parse_threads());
        if (last) {
            (void)new Protected(std::move(prot));  // left to the end of the process
        } else {
            // For every page but the last, the placeholders are freed here, before the diagram and
            // image passes allocate more.
            prot = Protected();
        }

        body = process_diagrams(std::move(body));
        // Images are embedded relative to the Markdown file's folder, so md_file rather than
        // md_name is passed.
        if (embed_images) body = embed_images_in_html(std::move(body), md_file, encode_image_base64, is_debug);

        // The watermark text reaches the page only when enabled; otherwise the page gets an empty
        // one.
        const std::string watermark = watermark_enable ? watermark_text : "";
        std::string page = generate_final_html(md_name, std::move(body), watermark);

        if (!version_str.empty()) {
            log().info("✅ 成功找到版本號碼: " + version_str);
        } else {
            log().info("🔍 未在 Markdown 中找到版本號碼");
        }

        std::string out_name =
            output_file_name(md_name, version_str, watermark_enable, watermark_text, names_have_extension_);
        std::string out_path = brantel::setup_output_file(output_path, out_name);
        brantel::Result saved = brantel::save_local_file_content(out_path, page, "HTML 頁面:");
        // A failed save marks the page failed without throwing, and run goes on to the next file.
        if (!saved.ok) {
            log().error("❌ 處理 " + md_file + " 失敗: " + saved.message);
            return Outcome::Failed;
        }
        return Outcome::Written;
    } catch (const std::exception& e) {
        log().error("❌ 處理 " + md_file + " 失敗: " + e.what());
        return Outcome::Failed;
    }
}

}  // namespace velkor::pagewright
