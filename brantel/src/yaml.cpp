/*
 * Loads YAML configuration through yaml-cpp with results matched to Python's YAML 1.1 loader, and
 * writes nodes back as block-style text. Loading first scans the parser's events to refuse
 * documents whose aliases would expand far beyond the text. It then loads, rejects more than one
 * document, and rebuilds any map holding a duplicate key so the later value wins. Plain scalars
 * carry the tag "?" and are typed by resolve_plain's 1.1 rules, source-quoted ones carry "!", and
 * scalars made in code have no tag. yaml_kind and yaml_truthy read types from these tags, and
 * Writer uses them to keep a plain scalar unquoted only when it reads back as the same type.
 */
#include "brantel/yaml.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "brantel/paths.hpp"
#include "brantel/regex.hpp"
#include "brantel/text.hpp"
#include "file_internal.hpp"

namespace fs = std::filesystem;

namespace brantel {

namespace {

// Scalars whose tag starts with this prefix are written as "!!suffix" and typed in yaml_kind by
// the suffix.
constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

// ---- plain scalar resolution (YAML 1.1, as Python's loader reads it) -----

const Regex& bool_re() {
    // The \A and \z anchors make contains a whole-string match; only these exact spellings are
    // booleans, so "tRUE" stays text.
    static const Regex re(R"(\A(?:yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)\z)");
    return re;
}
const Regex& int_re() {
    // Binary, octal with a leading 0, decimal and hex, underscores allowed, plus base 60 such as
    // "1:30"; "0o17" does not match and is left to other_reader_re.
    static const Regex re(
        R"(\A(?:[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+)"
        R"(|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+)\z)");
    return re;
}
const Regex& float_re() {
    // A 1.1 float needs a dot, so "1.5" and "1." match but "1e3" does not; "1e3" resolves to text
    // here and is quoted only because other_reader_re matches it.
    static const Regex re(
        R"(\A(?:[-+]?(?:[0-9][0-9_]*)\.[0-9_]*(?:[eE][-+][0-9]+)?|\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?)"
        R"(|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\.[0-9_]*|[-+]?\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN))\z)");
    return re;
}
const Regex& timestamp_re() {
    // A bare date of four, two and two digits, or a date with time, optional fraction and optional
    // zone offset.
    static const Regex re(
        R"(\A(?:[0-9]{4}-[0-9]{2}-[0-9]{2}|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}(?:[Tt]|[ \t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2})"
        R"((?:\.[0-9]*)?(?:[ \t]*(?:Z|[-+][0-9]{1,2}(?::[0-9]{2})?))?)\z)");
    return re;
}
// Forms that other YAML readers (1.2 core, yaml-cpp) take for something other
// than text; quoted as well so that no reader changes the value's type.
const Regex& other_reader_re() {
    static const Regex re(
        R"(\A(?:y|Y|n|N|~|null|Null|NULL|<<|=|0o[0-7]+|[-+]?(?:\.[0-9]+|[0-9]+(?:\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?)"
        R"(|[-+]?\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN))\z)");
    return re;
}

// An empty plain scalar also resolves to null.
bool is_null_word(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// Null words are checked first, then bool, int, float and timestamp; anything unmatched is text.
YamlKind resolve_plain(std::string_view s) {
    if (is_null_word(s)) return YamlKind::Null;
    if (bool_re().contains(s)) return YamlKind::Bool;
    if (int_re().contains(s)) return YamlKind::Int;
    if (float_re().contains(s)) return YamlKind::Float;
    if (timestamp_re().contains(s)) return YamlKind::Timestamp;
    return YamlKind::Text;
}

bool reads_as_other_type(std::string_view s) {
    return resolve_plain(s) != YamlKind::Text || other_reader_re().contains(s);
}

// ---- character classes ----------------------------------------------------

// Printable in YAML and not a line break of YAML 1.1 (NEL, LS, PS) or a BOM.
bool printable(char32_t cp) {
    if (cp == 0x09) return true;
    if (cp >= 0x20 && cp <= 0x7E) return true;
    if (cp == 0x85 || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
    if (cp >= 0xA0 && cp <= 0xD7FF) return true;
    if (cp >= 0xE000 && cp <= 0xFFFD) return true;
    return cp >= 0x10000 && cp <= 0x10FFFF;
}

// Every character printable (tab and, when allowed, line feed included) and
// the bytes valid UTF-8.
bool all_printable(std::string_view s, bool allow_newline) {
    // Validating first matters because utf8_next turns bad bytes into U+FFFD, which printable
    // accepts; invalid UTF-8 therefore fails here.
    if (!utf8_valid(s)) return false;
    size_t pos = 0;
    while (pos < s.size()) {
        const char32_t cp = utf8_next(s, pos);
        if (cp == '\n' && allow_newline) continue;
        if (!printable(cp)) return false;
    }
    return true;
}

// Can stand unquoted in block context (also as a key at column 0).
bool plain_safe(std::string_view s) {
    // An empty plain scalar reads back as null, so empty text is never plain.
    if (s.empty()) return false;
    // Tabs are refused here even though printable allows them.
    if (!all_printable(s, false) || s.find('\t') != std::string_view::npos) return false;
    const char first = s.front();
    if (first == ' ' || s.back() == ' ') return false;
    static constexpr std::string_view indicators = ",[]{}#&*!|>'\"%@`";
    if (indicators.find(first) != std::string_view::npos) return false;
    // '-', '?' and ':' act as indicators only before a space or flow character, so "-x" stays
    // plain while "- x" and a lone "-" do not.
    if (first == '-' || first == '?' || first == ':') {
        if (s.size() == 1) return false;
        const char next = s[1];
        if (next == ' ' || std::string_view(",[]{}").find(next) != std::string_view::npos) return false;
    }
    // Text that starts with a document marker, ends in ':' or contains ": " or " #" would read
    // back as a marker, a key or a comment.
    if (s.rfind("---", 0) == 0 || s.rfind("...", 0) == 0) return false;
    if (s.back() == ':') return false;
    if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
    return true;
}

std::string double_quoted(std::string_view s) {
    std::string out = "\"";
    size_t pos = 0;
    while (pos < s.size()) {
        const char32_t cp = utf8_next(s, pos);
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\0': out += "\\0"; continue;
            case '\a': out += "\\a"; continue;
            case '\b': out += "\\b"; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\v': out += "\\v"; continue;
            case '\f': out += "\\f"; continue;
            case '\r': out += "\\r"; continue;
            case 0x1B: out += "\\e"; continue;
            case 0x2028: out += "\\L"; continue;
            case 0x2029: out += "\\P"; continue;
            default: break;
        }
        if (cp != '\t' && !printable(cp)) {
            char buf[16];
            if (cp <= 0xFF) {
                std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(cp));
            } else if (cp <= 0xFFFF) {
                std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
            } else {
                std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(cp));
            }
            out += buf;
        } else {
            utf8_append(out, cp);
        }
    }
    out += '"';
    return out;
}

// A multi-line text that a literal block ("|") can carry exactly.
bool literal_ok(std::string_view s) {
    // Line feed is the only break allowed; a CR or other control sends the text to double quotes
    // instead.
    if (s.find('\n') == std::string_view::npos) return false;
    if (!all_printable(s, true)) return false;
    // The first line with content decides the indentation: it must not begin
    // with white space, or the block would need an indentation indicator.
    const size_t first = s.find_first_not_of('\n');
    // Text made only of line feeds has no content line to set the indentation, so it is quoted.
    if (first == std::string_view::npos) return false;
    return s[first] != ' ' && s[first] != '\t';
}

// The chomping indicator follows the count of trailing line feeds: none gives "|-", one "|", more
// "|+". For "a\n\n\n" at indent 2 the result is "|+", "\n  a" and two more line feeds; the
// caller's final line feed makes the third kept break.
std::string literal_block(std::string_view s, int content_indent) {
    size_t trailing = 0;
    while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
    std::string out = trailing == 0 ? "|-" : trailing == 1 ? "|" : "|+";
    const std::string_view body = s.substr(0, s.size() - trailing);
    const std::string pad(static_cast<size_t>(content_indent), ' ');
    size_t start = 0;
    for (;;) {
        const size_t nl = body.find('\n', start);
        const std::string_view line = body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        out += '\n';
        // Empty lines get no padding, so no trailing spaces are written.
        if (!line.empty()) {
            out += pad;
            out += line;
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    // Kept line breaks after the last line stand as empty lines.
    for (size_t i = 1; i < trailing; ++i) out += '\n';
    return out;
}

// "?" (plain) and "!" (quoted) print nothing. A core tag such as tag:yaml.org,2002:int prints
// "!!int ", a local "!x" prints as itself, and any other tag uses the verbatim "!<...>" form; a
// non-empty result ends in a space.
std::string tag_prefix(const std::string& tag) {
    if (tag.empty() || tag == "?" || tag == "!") return "";
    if (tag.rfind(kCoreTag, 0) == 0) return "!!" + tag.substr(kCoreTag.size()) + " ";
    if (tag.front() == '!') return tag + " ";
    return "!<" + tag + "> ";
}

// The scalar as written after "key: " or "- ". A literal block's lines are
// indented by `content_indent`.
std::string scalar_text(const YAML::Node& node, int content_indent, bool allow_block) {
    const std::string& s = node.Scalar();
    const std::string& tag = node.Tag();
    const std::string prefix = tag_prefix(tag);
    if (tag == "?") {
        // Plain in the source (or made plain on purpose): keep its type.
        if (plain_safe(s)) return s;
    } else if (tag.empty()) {
        // Text made in code: plain only when it reads back as the same text.
        if (plain_safe(s) && !reads_as_other_type(s)) return s;
    } else if (tag != "!") {
        if (plain_safe(s)) return prefix + s;
    }
    // A scalar quoted in the source ("!") never takes the plain path and keeps reading as text.
    // Keys pass allow_block false, so a multi-line key is double quoted.
    if (allow_block && literal_ok(s)) return prefix + literal_block(s, content_indent);
    return prefix + double_quoted(s);
}

// Keeps a collection used as a key on the single "? " line.
std::string flow_text(const YAML::Node& node) {
    YAML::Emitter em;
    em.SetMapFormat(YAML::Flow);
    em.SetSeqFormat(YAML::Flow);
    em << node;
    return em.c_str();
}

// Builds block-style YAML in out. document is the entry point; value, map and seq recurse with the
// column of the current line, and each nested level sits two spaces deeper.
class Writer {
public:
    std::string out;

    void document(const YAML::Node& node) {
        // An undefined or null root writes null, an empty collection writes its flow form with any
        // tag, and a root scalar indents a literal block by two.
        if (!node.IsDefined() || node.IsNull()) {
            out += "null\n";
        } else if (node.IsMap()) {
            if (node.size() == 0) {
                out += collection_prefix(node) + "{}\n";
            } else {
                map(node, 0, false);
            }
        } else if (node.IsSequence()) {
            if (node.size() == 0) {
                out += collection_prefix(node) + "[]\n";
            } else {
                seq(node, 0, false);
            }
        } else {
            out += scalar_text(node, 2, true) + "\n";
        }
    }

private:
    // Only explicit tags are shown on collections; the non-specific ones would add nothing.
    static std::string collection_prefix(const YAML::Node& node) {
        const std::string& tag = node.Tag();
        if (tag.empty() || tag == "?" || tag == "!") return "";
        return tag_prefix(tag);
    }

    void indent(int n) { out.append(static_cast<size_t>(n), ' '); }

    // What follows "key:" or "-" for a value whose line starts at `col`.
    void value(const YAML::Node& node, int col) {
        if (!node.IsDefined() || node.IsNull()) {
            out += " null\n";
        } else if (node.IsScalar()) {
            out += ' ';
            out += scalar_text(node, col + 2, true);
            out += '\n';
        } else if (node.IsMap() && node.size() == 0) {
            out += " " + collection_prefix(node) + "{}\n";
        } else if (node.IsSequence() && node.size() == 0) {
            out += " " + collection_prefix(node) + "[]\n";
        } else {
            const std::string tag = collection_prefix(node);
            // Drops the space that tag_prefix ends with, since the line ends right after the tag.
            if (!tag.empty()) out += " " + tag.substr(0, tag.size() - 1);
            out += '\n';
            if (node.IsMap()) {
                map(node, col + 2, false);
            } else {
                seq(node, col + 2, false);
            }
        }
    }

    // With first_inline, the first key continues the line that a parent "- " began, and later keys
    // align under it at col.
    void map(const YAML::Node& node, int col, bool first_inline) {
        bool first = true;
        for (const auto& kv : node) {
            if (!(first && first_inline)) indent(col);
            first = false;
            const YAML::Node& key = kv.first;
            if (!key.IsDefined() || key.IsNull()) {
                out += "null:";
            } else if (key.IsScalar()) {
                out += scalar_text(key, col + 2, false);
                out += ':';
            } else {
                // A collection key becomes an explicit "? " entry in flow style, with its ':' on
                // the next line at the same indentation.
                out += "? " + flow_text(key) + "\n";
                indent(col);
                out += ':';
            }
            value(kv.second, col);
        }
    }

    void seq(const YAML::Node& node, int col, bool first_inline) {
        bool first = true;
        for (const auto& item : node) {
            if (!(first && first_inline)) indent(col);
            first = false;
            out += '-';
            // A non-empty untagged collection starts on the dash line, so [{a: 1, b: 2}] at col 0
            // writes "- a: 1" then "  b: 2". Tagged or empty items go through value, so the tag,
            // {} or [] follows the dash.
            const bool nested = (item.IsMap() || item.IsSequence()) && item.size() > 0 &&
                                collection_prefix(item).empty();
            if (!nested) {
                value(item, col);
            } else if (item.IsMap()) {
                out += ' ';
                map(item, col + 2, true);
            } else {
                out += ' ';
                seq(item, col + 2, true);
            }
        }
    }
};

// ---- loading --------------------------------------------------------------

// Python's loader lets a later duplicate key win; yaml-cpp would answer a
// lookup with the first one. Rebuild only the maps that hold duplicates (and
// their parents).
YAML::Node without_duplicate_keys(const YAML::Node& node, bool& changed) {
    // changed reports whether a new node was built, so each parent knows to rebuild as well.
    changed = false;
    if (node.IsMap()) {
        std::vector<std::pair<YAML::Node, YAML::Node>> entries;
        entries.reserve(node.size());
        // Views into the keys' own text, which lives as long as `node`.
        std::unordered_map<std::string_view, size_t> index;
        index.reserve(node.size());
        bool any = false;
        for (const auto& kv : node) {
            bool child_changed = false;
            YAML::Node value = without_duplicate_keys(kv.second, child_changed);
            any = any || child_changed;
            if (kv.first.IsScalar()) {
                // Only scalar keys are compared, by text alone, so keys with the same text count
                // as duplicates whatever their tags. The later value replaces the earlier one at
                // the first key's position.
                const auto [it, inserted] = index.emplace(kv.first.Scalar(), entries.size());
                if (!inserted) {
                    entries[it->second].second = value;
                    any = true;
                    continue;
                }
            }
            entries.emplace_back(kv.first, value);
        }
        // Subtrees without duplicates are returned as the same node.
        if (!any) return node;
        YAML::Node rebuilt(YAML::NodeType::Map);
        if (!node.Tag().empty()) rebuilt.SetTag(node.Tag());
        // force_insert adds each pair without a key lookup; the keys are already unique.
        for (auto& [k, v] : entries) rebuilt.force_insert(k, v);
        changed = true;
        return rebuilt;
    }
    if (node.IsSequence()) {
        std::vector<YAML::Node> items;
        bool any = false;
        for (const auto& item : node) {
            bool child_changed = false;
            items.push_back(without_duplicate_keys(item, child_changed));
            any = any || child_changed;
        }
        if (!any) return node;
        YAML::Node rebuilt(YAML::NodeType::Sequence);
        if (!node.Tag().empty()) rebuilt.SetTag(node.Tag());
        for (auto& item : items) rebuilt.push_back(item);
        changed = true;
        return rebuilt;
    }
    return node;
}

std::string syntax_error(const YAML::Exception& e, const std::string& what) {
    std::string where;
    // The mark holds zero-based line and column; the message shows them one-based.
    if (!e.mark.is_null()) {
        where = " (第 " + std::to_string(e.mark.line + 1) + " 行第 " + std::to_string(e.mark.column + 1) + " 欄)";
    }
    return what + " 不是有效的 YAML" + where + ": " + e.msg;
}

// yaml-cpp makes an alias share its anchor's node, so loading stays linear;
// but every walk over the document (the duplicate-key pass, writing it back,
// a command's own loops) visits a shared node once per reference. Ten levels
// of ten aliases in a few hundred bytes would be ten billion visits. This pass
// counts, from the parser's events, how many nodes the document has once
// every alias is expanded, without expanding anything.
class AliasCount : public YAML::EventHandler {
public:
    // Nodes written plus nodes reached through aliases.
    uint64_t expanded = 0;
    // Events seen: proportional to the text.
    uint64_t events = 0;
    // Set when an alias names an anchor with no recorded size, that is, one whose collection has
    // not closed yet.
    bool cyclic = false;

    // Anchors belong to one document, so sizes are forgotten at each start, while expanded and
    // events keep adding up across documents.
    void OnDocumentStart(const YAML::Mark&) override { size_.clear(); }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { leaf(anchor); }
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, const std::string&) override {
        leaf(anchor);
    }
    void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
        ++events;
        const auto it = size_.find(anchor);
        // An alias to a collection still open refers to itself.
        if (it == size_.end()) {
            cyclic = true;
            return;
        }
        add(it->second);
    }
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        open(anchor);
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
        open(anchor);
    }
    void OnMapEnd() override { close(); }

private:
    // With n also capped at 2^62, expanded + n stays below 2^64 and never overflows.
    static constexpr uint64_t kCap = uint64_t{1} << 62;

    void add(uint64_t n) { expanded = std::min(kCap, expanded + n); }
    void leaf(YAML::anchor_t anchor) {
        ++events;
        add(1);
        if (anchor != YAML::NullAnchor) size_[anchor] = 1;
    }
    void open(YAML::anchor_t anchor) {
        ++events;
        add(1);
        // Stores the count before this node so that close includes the collection itself: &a [1,
        // 2] opens at 0 and ends at 3, so size_[a] is 3 and each *a adds 3.
        open_.push_back({anchor, expanded - 1});
    }
    void close() {
        // An end event with no open collection is ignored.
        if (open_.empty()) return;
        const auto [anchor, start] = open_.back();
        open_.pop_back();
        if (anchor != YAML::NullAnchor) size_[anchor] = expanded - start;
    }

    // Expanded size of each finished anchored node; open_ below holds the anchor and starting
    // count of each collection still open.
    std::map<YAML::anchor_t, uint64_t> size_;
    std::vector<std::pair<YAML::anchor_t, uint64_t>> open_;
};

// Refuses a document whose aliases would make it far larger than its text
// (or make it refer to itself): every later walk stays proportional to the
// file. Ordinary use of anchors, a shared block of defaults, passes.
void check_aliases(std::string_view text, const std::string& what) {
    // Without "*" there is no alias.
    if (text.find('*') == std::string_view::npos) return;
    // A separate event pass over a copy of the text; it builds no nodes.
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    AliasCount count;
    try {
        while (parser.HandleNextDocument(count)) {
            if (count.cyclic) throw ConfigError(what + " 的 YAML 別名 (alias) 指向自己所在的節點，無法載入");
        }
    } catch (const YAML::Exception& e) {
        throw ConfigError(syntax_error(e, what));
    }
    constexpr uint64_t kFloor = 10000;
    constexpr uint64_t kRatio = 100;
    // The allowance grows with the text: 500 events allow 10000 + 100 × 500 = 60000 expanded
    // nodes, so a shared block passes while nested aliases that multiply fail.
    if (count.expanded > kFloor + kRatio * count.events) {
        throw ConfigError(what + " 的 YAML 別名 (alias) 展開後超過 " + std::to_string(kFloor + kRatio * count.events) +
                          " 個節點 (原文只有 " + std::to_string(count.events) + " 個)，拒絕載入");
    }
}

std::optional<YAML::Node> parse_document(std::string_view text, const std::string& what) {
    // The alias check runs before loading, so no later walk ever sees a document it would refuse.
    check_aliases(text, what);
    std::vector<YAML::Node> docs;
    try {
        docs = YAML::LoadAll(std::string(text));
    } catch (const YAML::Exception& e) {
        throw ConfigError(syntax_error(e, what));
    }
    // An empty stream, or a document holding only null, gives no value rather than an error.
    if (docs.empty()) return std::nullopt;
    if (docs.size() > 1) throw ConfigError(what + " 含有多份 YAML 文件，只能有一份");
    const YAML::Node& doc = docs.front();
    if (!doc.IsDefined() || doc.IsNull()) return std::nullopt;
    bool changed = false;
    return without_duplicate_keys(doc, changed);
}

// Strips a sign and a 0b or 0x prefix; any remaining character other than 0, _ or ':' makes it
// true. "-0x0" and "0_0" are false, "0:30" is true, and octal's leading 0 is skipped like any
// zero.
bool int_truthy(std::string_view s) {
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    if (s.size() > 1 && s[0] == '0' && (s[1] == 'b' || s[1] == 'x')) s.remove_prefix(2);
    for (char c : s) {
        if (c != '0' && c != '_' && c != ':') return true;
    }
    return false;
}

// NaN and infinity count as true; otherwise only nonzero digits in the mantissa decide, so "0.0e5"
// is false and "0.5" true, without parsing the number.
bool float_truthy(std::string_view s) {
    if (s.find("nan") != std::string_view::npos || s.find("NaN") != std::string_view::npos ||
        s.find("NAN") != std::string_view::npos) {
        return true;
    }
    if (s.find_first_of("iI") != std::string_view::npos) return true;  // .inf
    const size_t e = s.find_first_of("eE");
    const std::string_view mantissa = s.substr(0, e);
    for (char c : mantissa) {
        if (c >= '1' && c <= '9') return true;
    }
    return false;
}

}  // namespace

// The label names the source in error messages; a generic label is used when none is given.
std::optional<YAML::Node> load_yaml_string(std::string_view text, std::string_view label) {
    return parse_document(text, label.empty() ? std::string("YAML 文字") : std::string(label));
}

std::optional<YAML::Node> load_yaml_config(const std::string& path) {
    std::error_code ec;
    // The error_code overload keeps status from throwing; a failed lookup leaves a status that
    // fails exists and gets the not-found message.
    const fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st)) throw ConfigError("找不到設定檔 '" + path + "'");
    if (fs::is_directory(st)) throw ConfigError("'" + path + "' 是資料夾，不是設定檔");
    std::string text;
    std::string reason;
    if (!detail::read_file(path, text, reason)) {
        throw ConfigError("無法讀取設定檔 '" + path + "': " + reason);
    }
    return parse_document(text, "設定檔 '" + path + "'");
}

// Writes content as given without parsing it and returns the absolute path; failure throws
// runtime_error instead of returning a Result.
std::string save_yaml_template(std::string_view content, const std::string& file_name) {
    if (std::string err = detail::write_file_atomic(file_name, content); !err.empty()) {
        throw std::runtime_error("無法寫入設定範本 '" + file_name + "': " + err);
    }
    return absolute_path(file_name);
}

std::string dump_yaml(const YAML::Node& node) {
    Writer writer;
    writer.document(node);
    return writer.out;
}

// Reports failure through the returned Result and the optional logger instead of throwing; logger
// may be null.
Result save_yaml_config(const std::string& path, const YAML::Node& node, const Logger* logger) {
    const std::string text = dump_yaml(node);
    // A list or configuration the user keeps: a link is followed only inside the project.
    if (std::string err = detail::write_file_atomic(path, text, detail::Owner::User); !err.empty()) {
        Result r = Result::failure("❌ 儲存 YAML 設定檔失敗: " + path + ": " + err);
        if (logger) logger->error(r.message);
        return r;
    }
    Result r = Result::success("✅ 已儲存 YAML 設定檔: " + path);
    if (logger) logger->info(r.message);
    return r;
}

YamlKind yaml_kind(const YAML::Node& node) {
    if (!node.IsDefined()) return YamlKind::Undefined;
    if (node.IsNull()) return YamlKind::Null;
    if (node.IsSequence()) return YamlKind::Sequence;
    if (node.IsMap()) return YamlKind::Map;
    if (!node.IsScalar()) return YamlKind::Other;
    const std::string& tag = node.Tag();
    // A scalar made in code (empty tag) or quoted in the source ("!") is text. A plain one is
    // typed by resolve_plain and a core tag by its suffix; any other tag, or an unlisted core
    // suffix, gives Other.
    if (tag.empty() || tag == "!") return YamlKind::Text;
    if (tag == "?") return resolve_plain(node.Scalar());
    if (tag.rfind(kCoreTag, 0) == 0) {
        const std::string_view kind = std::string_view(tag).substr(kCoreTag.size());
        if (kind == "str") return YamlKind::Text;
        if (kind == "int") return YamlKind::Int;
        if (kind == "float") return YamlKind::Float;
        if (kind == "bool") return YamlKind::Bool;
        if (kind == "null") return YamlKind::Null;
        if (kind == "timestamp") return YamlKind::Timestamp;
    }
    return YamlKind::Other;
}

bool is_quoted_scalar(const YAML::Node& node) {
    return node.IsDefined() && node.IsScalar() && node.Tag() == "!";
}

bool yaml_plain_is_text(const YAML::Node& node) { return yaml_kind(node) == YamlKind::Text; }

// Empty text or collections, the false words, zero numbers and null are false; timestamps and
// other types are true.
bool yaml_truthy(const YAML::Node& node) {
    switch (yaml_kind(node)) {
        case YamlKind::Undefined:
        case YamlKind::Null:
            return false;
        case YamlKind::Sequence:
        case YamlKind::Map:
            return node.size() > 0;
        case YamlKind::Text:
            return !node.Scalar().empty();
        // Only the true spellings accepted by bool_re are listed; every other Bool scalar is a
        // false word.
        case YamlKind::Bool: {
            const std::string& s = node.Scalar();
            return s == "yes" || s == "Yes" || s == "YES" || s == "true" || s == "True" || s == "TRUE" ||
                   s == "on" || s == "On" || s == "ON";
        }
        case YamlKind::Int:
            return int_truthy(node.Scalar());
        case YamlKind::Float:
            return float_truthy(node.Scalar());
        case YamlKind::Timestamp:
        case YamlKind::Other:
            return true;
    }
    return true;
}

// Marks the text as plain, so yaml_kind types it by the 1.1 rules and the writer leaves it
// unquoted when it can: yaml_plain("true") is a Bool and is written back as true.
YAML::Node yaml_plain(std::string_view text) {
    YAML::Node node{std::string(text)};
    node.SetTag("?");
    return node;
}

}  // namespace brantel
