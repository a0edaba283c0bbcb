#pragma once
// The Markdown-to-HTML converter behind `velkor pagewright`: every step of one
// page, exposed for the tests.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "brantel/app_logging.hpp"
#include "brantel/result.hpp"

namespace velkor::pagewright {

// The module logger, "Pagewright".
brantel::Logger& log();

// The built-in configuration (six lines) and the template file name.
extern const std::string_view DEFAULT_YAML_CONTENT;
inline constexpr const char* TEMPLATE_FILE = "config_pagewright_template.yaml";

// ---- cleaning ---------------------------------------------------------------

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";  // U+FEFF in UTF-8

// The page's text as every later step reads it, in place: one leading
// byte-order mark dropped, invalid UTF-8 repaired and NUL bytes made U+FFFD,
// as cmark-gfm reads a page.
void take_in_page(std::string& md);

// The fenced code blocks that protection takes (the parser's fences, and the
// protection's own fenced form around them), found only as far as asked.
class FencedCode {
public:
    explicit FencedCode(std::string_view md);  // the text must outlive this
    ~FencedCode();
    // Whether [a, b) touches one (an empty span: whether one holds a).
    bool overlaps(std::size_t a, std::size_t b);

private:
    struct Walk;
    std::string_view text_;
    std::unique_ptr<Walk> walk_;
    std::vector<std::pair<std::size_t, std::size_t>> ranges_;
    std::size_t reached_ = 0;  // every block that starts before this is known
};

// Empties exported property lines ("Status: Done", ...), outside fenced code.
std::string remove_property_lines(std::string_view md);
// Runs of three or more line feeds become two, outside fenced code.
std::string collapse_blank_lines(std::string_view md);
// Inserts the "[TOC]" marker after the author line, else the first level-1
// heading, else at the start when there is a "#"; fenced code is not searched.
std::string insert_toc_marker(std::string_view md);
// The three steps above in one, in place. The text must be valid UTF-8
// (checked once by the caller for the whole page).
void clean_markdown(std::string& md);
// The "**Version:**" value, or "". `checked`: the caller has checked the
// text's UTF-8.
std::string find_version(std::string_view md, bool checked = false);

// ---- code and math protection -------------------------------------------------

struct CodeEntry {
    std::string placeholder;  // <!--CODE_PLACEHOLDER_n-->
    std::string html_code;    // the finished, escaped HTML
    std::string source;       // the Markdown it stood for
    std::string code;         // the code itself, unescaped
    bool block = false;       // a block of code
    bool opens_block = false; // a block the parser reads: its placeholder opens a block of the page
    bool comment = false;     // not code: an HTML comment block with code or math inside, kept as written
};

// Its placeholder, <!--MATH_PLACEHOLDER_n-->, is told by its place n in the
// table and not kept: math is plain text to the parser, and a page may hold
// hundreds of thousands of short spans.
struct MathEntry {
    std::string source;       // the Markdown it stood for
    size_t content_at = 0;    // the source between the delimiters, as written:
    size_t content_size = 0;  // where it lies in `source`
    bool is_block = false;    // display math or an environment
    std::string_view content() const { return std::string_view(source).substr(content_at, content_size); }
};

struct Protected {
    std::string text;
    std::vector<CodeEntry> code_placeholders;
    std::vector<MathEntry> math_placeholders;
};

// The text is taken: a page without code or math is passed on, not copied.
Protected protect_markdown_code_and_math(std::string md_content);

// "<n> 個程式碼區塊與 <m> 個數學公式。" for the progress messages: the
// entries that stand for code (comment blocks kept as written are none) and
// the math.
std::string code_and_math_counts(const std::vector<CodeEntry>& code, const std::vector<MathEntry>& math);

// A placeholder at `pos`: which table, which entry, and where it ends.
struct PlaceholderRef {
    bool is_code;
    unsigned long long index;
    size_t end;
};
std::optional<PlaceholderRef> placeholder_at(std::string_view s, size_t pos);

// Puts math (escaped, in MathJax delimiters) and code back in place of their
// placeholders, recursively, so math inside math is never lost; a
// placeholder met again while it is being expanded, or one without an entry,
// is dropped.
class Restorer {
public:
    Restorer(const std::vector<CodeEntry>& code, const std::vector<MathEntry>& math);
    // Appends `text` to `out` with its placeholders expanded.
    void expand(std::string_view text, std::string& out);

private:
    void expand(std::string_view text, bool escape_text, std::string& out, int depth);
    static void append(std::string_view s, bool escape_text, std::string& out);
    void expand_one(bool is_code, unsigned long long n, std::string& out, int depth);

    const std::vector<CodeEntry>& code_;
    const std::vector<MathEntry>& math_;
    std::vector<bool> code_busy_, math_busy_;
};

// Puts math (escaped, in MathJax delimiters) and code back until no
// placeholder is left; placeholders without an entry are dropped.
std::string restore_markdown_code_and_math(std::string_view html_body, const std::vector<CodeEntry>& code,
                                           const std::vector<MathEntry>& math);

// ---- Markdown conversion ----------------------------------------------------

// cmark-gfm with the table extension, hard breaks and raw HTML, plus heading
// ids, the "[TOC]" table of contents and markdown="1" blocks; the code and
// math of the tables are put back in the same pass. A large page is cut
// into pieces parsed on up to `threads` threads (1: one thread, the same
// page). `free_memory` false leaves the trees to the end of the process (the
// last page of a run). `pieces_used`, when given, gets the number of pieces.
std::string markdown_to_html(std::string protected_text, const std::vector<CodeEntry>& code = {},
                             const std::vector<MathEntry>& math = {}, bool free_memory = true,
                             size_t threads = 1, size_t* pieces_used = nullptr);
// The cores the process may run on, or VELKOR_PAGEWRIGHT_THREADS when set to a
// positive number (1 forces the single-threaded path).
size_t parse_threads();

// Before parsing: markdown="1" / "block" / "span" blocks get their tags on
// lines of their own (the content between is Markdown), and link
// destinations with white space get angle brackets; code is never touched.
// Nothing when there is nothing to change.
std::optional<std::string> rewrite_markdown_source(std::string_view text);
// A link label as cmark-gfm compares labels: letter case folded, runs of
// white space made one space, trimmed.
std::string link_label_key(std::string_view label);
// While a page is parsed, a comment that stands inside a line (a code or
// math placeholder above all) is a token: U+00B7, U+E000, its number, U+E001,
// U+00B7. The dots are punctuation to the emphasis rules, as the "`", "$",
// "<" and ">" at the ends of what the token stands for are.
inline constexpr std::string_view kTokenOpen = "\xEE\x80\x80";  // U+E000
// Set after the open tag and the close tag of a "span" block: the paragraphs
// between them lose their <p>.
inline constexpr std::string_view kSpanOpenMark = "\xEE\x80\x84";   // U+E004
inline constexpr std::string_view kSpanCloseMark = "\xEE\x80\x85";  // U+E005

// Protection, conversion and restoration of one text: the HTML body.
std::string convert_markdown(std::string_view md);

// ---- diagrams -----------------------------------------------------------------

// HTML5 character references (named, decimal, hexadecimal), one pass.
std::string html_unescape(std::string_view text);

std::string process_mermaid_charts(std::string_view html_body);
std::string process_wavedrom_charts(std::string_view html_body);
// The Mermaid pass and then the WaveDrom pass, in one walk where that gives
// the same page.
std::string process_diagrams(std::string html_body);

// ---- images -----------------------------------------------------------------

// "%XX" bytes decoded, then invalid UTF-8 repaired to U+FFFD; "+" stays.
std::string percent_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);
// By the extension of the last path component; "image/png" by default.
std::string image_mime_type(std::string_view path);

// Largest image that is embedded.
inline constexpr std::size_t MAX_IMAGE_BYTES = 20u * 1024u * 1024u;

// A data URI of a regular file up to MAX_IMAGE_BYTES; nothing otherwise.
std::optional<std::string> encode_image_base64(const std::string& img_path);

using ImageEncoder = std::function<std::optional<std::string>(const std::string&)>;
std::string embed_images_in_html(std::string html_body, const std::string& md_file,
                                 const ImageEncoder& encode_image_fn, bool is_debug = false);

// ---- page -------------------------------------------------------------------

// The CDN addresses the page loads its scripts from.
inline constexpr const char* MERMAID_URL = "https://cdn.jsdelivr.net/npm/mermaid@10.9.1/dist/mermaid.esm.min.mjs";
inline constexpr const char* MATHJAX_URL = "https://cdn.jsdelivr.net/npm/mathjax@3/es5/tex-mml-chtml.js";
inline constexpr const char* WAVEDROM_SKIN_DEFAULT_URL = "https://cdn.jsdelivr.net/npm/wavedrom@3.5.0/skins/default.js";
inline constexpr const char* WAVEDROM_SKIN_NARROW_URL = "https://cdn.jsdelivr.net/npm/wavedrom@3.5.0/skins/narrow.js";
inline constexpr const char* WAVEDROM_URL = "https://cdn.jsdelivr.net/npm/wavedrom@3.5.0/wavedrom.min.js";

// The watermark's CSS rule ("" for an empty text).
std::string watermark_css(std::string_view watermark_text);
// The page is built in the body's own buffer when it has room (reserve
// kPageRoom more than the body).
std::string generate_final_html(std::string_view md_name, std::string html_body,
                                std::string_view watermark_text = "");
inline constexpr std::size_t kPageRoom = 64 * 1024;

// stem + version + safe watermark, joined by "_". The stem is the name less
// its last extension when it has one (a name given with -f); a name from the
// picker already has none and is kept whole.
std::string output_file_name(std::string_view md_name, std::string_view version, bool watermark_enable,
                             std::string_view watermark_text, bool has_extension);

// ---- the run ----------------------------------------------------------------

class PagewrightConverter {
public:
    // The whole loaded configuration; its `config` mapping holds the settings.
    explicit PagewrightConverter(const YAML::Node& config_dict);

    // Converts the file given, or the files the user picks from input_path.
    brantel::Result run(const std::optional<std::string>& target_file = std::nullopt);

    std::string input_path = "./";
    std::string output_path = "./";
    bool embed_images = true;
    bool watermark_enable = false;
    std::string watermark_text = "CONFIDENTIAL";
    bool is_debug = false;

private:
    enum class Outcome { Written, SkippedEmpty, Failed };
    bool names_have_extension_ = false;
    // `last`: the process ends after this file, so its memory is not freed.
    Outcome convert_file(const std::string& md_file, const std::string& md_name, bool last);
};

}  // namespace velkor::pagewright
