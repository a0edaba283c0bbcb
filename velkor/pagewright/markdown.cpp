// Markdown to HTML with cmark-gfm. cmark-gfm knows no heading ids, no [TOC]
// and no markdown="1"; those are added around it (text pre-pass, AST rewrite).
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <sched.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>
#include <span>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <thread>
#include <stdexcept>
#include <system_error>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "brantel/text.hpp"
#include "velkor/pagewright/pagewright.hpp"
#include "brantel/regex.hpp"
#include "velkor/pagewright/block_scan.hpp"
#include "velkor/pagewright/scan.hpp"

namespace velkor::pagewright {

using brantel::Regex;

namespace {

constexpr int kOptions = CMARK_OPT_UNSAFE | CMARK_OPT_HARDBREAKS;

bool is_ascii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// ---- comments -------------------------------------------------------------------

// A comment at the start of a line would open an HTML block and split its
// paragraph; comments are therefore replaced by inert tokens before parsing
// and put back afterwards (into code nodes of the tree as the Markdown they
// stood for, everywhere else into the rendered page). Left to cmark-gfm as
// HTML blocks are the placeholders of the blocks the parser reads (code
// blocks and comment blocks, which stand where their blocks stood, after
// any quote or list markers), and comments alone on their line that are the
// author's own or a block placeholder of the protection's own forms.
//
// The characters U+E000 to U+E00F mark the pipeline's own tokens and
// markers in the parsed text and the rendered page. What the author wrote in
// that range never reaches them as such: such a character becomes U+E00F and
// a letter ("a" for U+E000, ...), a letter to the emphasis rules as the
// character is, and a character reference that the parser would read as one
// becomes a token of its own.
constexpr std::string_view kTokenDot = "\xC2\xB7";        // U+00B7, before and after a token
constexpr std::string_view kTokenClose = "\xEE\x80\x81";  // U+E001
constexpr std::string_view kEscapeMark = "\xEE\x80\x8F";  // U+E00F

// Whether a character of the pipeline's own range starts at `i`.
bool own_char_at(std::string_view s, size_t i) {
    return i + 2 < s.size() && s[i] == '\xEE' && s[i + 1] == '\x80' && static_cast<unsigned char>(s[i + 2]) >= 0x80 &&
           static_cast<unsigned char>(s[i + 2]) <= 0x8F;
}

size_t find_own_char(std::string_view s, size_t from) {
    for (size_t i = s.find('\xEE', from); i != std::string_view::npos; i = s.find('\xEE', i + 1)) {
        if (own_char_at(s, i)) return i;
    }
    return std::string_view::npos;
}

// `s` with the characters of the pipeline's own range written as escapes.
void append_escaping(std::string& out, std::string_view s) {
    size_t copied = 0;
    for (size_t i = find_own_char(s, 0); i != std::string_view::npos; i = find_own_char(s, i + 3)) {
        out.append(s.substr(copied, i - copied)).append(kEscapeMark);
        out += static_cast<char>('a' + (static_cast<unsigned char>(s[i + 2]) - 0x80));
        copied = i + 3;
    }
    out.append(s.substr(copied));
}

// An escape at `i`: the end of it; npos when there is none.
size_t escape_end(std::string_view s, size_t i) {
    if (s.compare(i, kEscapeMark.size(), kEscapeMark) != 0 || i + 3 >= s.size()) return std::string_view::npos;
    const char letter = s[i + 3];
    return letter >= 'a' && letter <= 'p' ? i + 4 : std::string_view::npos;
}

// Appends the character that the escape at `i` stands for.
void append_unescaped(std::string& out, std::string_view s, size_t i) {
    out.append("\xEE\x80", 2);
    out += static_cast<char>(0x80 + (s[i + 3] - 'a'));
}

// A numeric character reference at `i` ("&#" digits ";" or "&#x" hex
// digits ";", up to eight digits, as cmark-gfm reads them) that stands for
// a character of the pipeline's own range: its end, or npos.
size_t own_reference_end(std::string_view s, size_t i) {
    size_t k = i + 2;
    const bool hex = k < s.size() && (s[k] == 'x' || s[k] == 'X');
    if (hex) ++k;
    const size_t digits = k;
    unsigned long value = 0;
    while (k < s.size() && k - digits < 8) {
        const char c = s[k];
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            d = (c | 0x20) - 'a' + 10;
        } else {
            break;
        }
        value = value * (hex ? 16 : 10) + static_cast<unsigned long>(d);
        ++k;
    }
    if (k == digits || k >= s.size() || s[k] != ';') return std::string_view::npos;
    return value >= 0xE000 && value <= 0xE00F ? k + 1 : std::string_view::npos;
}

struct TokenAt {
    size_t index;  // of its comment
    size_t start;  // of its leading dot
    size_t end;    // after its trailing dot
};

class Comments {
public:
    Comments(const std::vector<CodeEntry>& code, const std::vector<MathEntry>& math) : code_(code), math_(math) {}

    // The text with the comments as tokens and the author's characters of
    // the pipeline's own range escaped; nothing when there is nothing to
    // change (the text is parsed as it is, without a copy).
    std::optional<std::string> tokenize(std::string_view text) {
        size_t open = scan::find(text, "<!--");
        const bool own_chars = find_own_char(text, 0) != std::string_view::npos;
        const bool references = scan::find(text, "&#") != std::string_view::npos;
        if (open == std::string_view::npos && !own_chars && !references) return std::nullopt;
        // What becomes a token (the comments, as a rule the placeholders,
        // and the references), as views into the text, in text order.
        std::vector<std::string_view> spans;
        spans.reserve(code_.size() + math_.size());
        for (; open != std::string_view::npos; open = scan::find(text, "<!--", open)) {
            std::string_view after = text.substr(open + 4);
            if (after.starts_with(">") || after.starts_with("->")) {
                open += 4;
                continue;
            }
            size_t close = text.find("-->", open + 4);
            if (close == std::string_view::npos) break;
            size_t end = close + 3;
            auto e = lookup(text.substr(open, end - open));
            // A code block the parser reads stands where its fence stood,
            // after any quote or list markers.
            if ((e && e->opens_block) || (alone_on_line(text, open, end) && (!e || e->block))) {
                open = end;
                continue;
            }
            spans.push_back(text.substr(open, end - open));
            open = end;
        }
        if (references) add_references(text, spans);
        if (spans.empty() && !own_chars) return std::nullopt;
        const size_t first = originals_.size();
        if (text.find("]:") != std::string_view::npos) {
            share_tokens(spans);
        } else if (originals_.empty()) {
            originals_ = std::move(spans);  // each its own token: the views are the originals
        } else {
            originals_.insert(originals_.end(), spans.begin(), spans.end());
        }
        // The comments in text order.
        const std::span<const std::string_view> found =
            token_of_.empty() ? std::span<const std::string_view>(originals_).subspan(first) : spans;

        std::string out;
        out.reserve(text.size() + found.size() * (2 * kTokenDot.size() + 2));
        size_t copied = 0;
        for (size_t i = 0; i < found.size(); ++i) {
            const std::string_view c = found[i];
            const size_t at = static_cast<size_t>(c.data() - text.data());
            if (own_chars) {
                append_escaping(out, text.substr(copied, at - copied));
            } else {
                out.append(text.substr(copied, at - copied));
            }
            out.append(kTokenDot).append(kTokenOpen);
            if (token_of_.empty()) {
                append_number(out, first + i);
            } else {
                const Token t = token_of_[i];
                append_number(out, t.first);
                for (size_t bit = t.width; bit-- > 0;) out += (t.variant >> bit) & 1 ? 'A' : 'a';
            }
            out.append(kTokenClose).append(kTokenDot);
            copied = at + c.size();
        }
        append_escaping(out, text.substr(copied));
        token_of_.clear();
        return out;
    }

    // After the text has been rewritten: a token that now stands alone on
    // its line for a comment that is left to the parser there (the author's
    // own, or a block placeholder) becomes that comment again. Nothing when
    // there is none.
    std::optional<std::string> settle(std::string_view s) const {
        std::string out;
        size_t copied = 0;
        for (size_t a = s.find(kTokenOpen); a != std::string_view::npos; a = s.find(kTokenOpen, a + 1)) {
            auto t = token_at(s, a);
            if (!t || (t->start > 0 && s[t->start - 1] != '\n' && s[t->start - 1] != ' ' && s[t->start - 1] != '\t') ||
                !alone_on_line(s, t->start, t->end)) {
                continue;
            }
            const std::string_view c = originals_[t->index];
            auto e = lookup(c);
            if (!c.starts_with("<!--") || (e && !e->block)) continue;
            if (out.empty()) out.reserve(s.size());
            out.append(s.substr(copied, t->start - copied));
            append_escaping(out, c);
            copied = t->end;
        }
        if (copied == 0) return std::nullopt;
        out.append(s.substr(copied));
        return out;
    }

    bool empty() const { return originals_.empty(); }

    // Tokens back into comments; in code (`as_source`) placeholders become
    // the Markdown they stood for, as the author wrote it. The author's
    // characters of the pipeline's own range come out escaped.
    std::string untokenize(std::string_view s, bool as_source) const {
        std::string out;
        out.reserve(s.size() + s.size() / 8);
        size_t pos = 0;
        for (size_t a = s.find(kTokenOpen); a != std::string_view::npos; a = s.find(kTokenOpen, a + 1)) {
            auto t = token_at(s, a);
            if (!t || t->start < pos) continue;
            out.append(s.substr(pos, t->start - pos));
            if (as_source) {
                append_escaping(out, source_of(originals_[t->index]));
            } else {
                append_escaping(out, originals_[t->index]);
            }
            pos = t->end;
        }
        out.append(s.substr(pos));
        if (as_source && out.find("_PLACEHOLDER_") != std::string::npos) out = placeholders_as_source(out);
        return out;
    }

    // Plain text for heading ids: placeholders give their code or math as
    // written, other comments nothing; escapes their character.
    std::string plain_of(std::string_view comment) const {
        auto e = lookup(comment);
        return e ? std::string(e->plain) : std::string();
    }
    std::string plain_text_of(std::string_view s) const {
        std::string out;
        size_t pos = 0;
        for (size_t a = s.find('\xEE'); a != std::string_view::npos; a = s.find('\xEE', a + 1)) {
            if (auto t = token_at(s, a); t && t->start >= pos) {
                out.append(s.substr(pos, t->start - pos)).append(plain_of(originals_[t->index]));
                pos = t->end;
            } else if (const size_t e = escape_end(s, a); e != std::string_view::npos) {
                out.append(s.substr(pos, a - pos));
                append_unescaped(out, s, a);
                pos = e;
            }
        }
        out.append(s.substr(pos));
        return out;
    }

private:
    struct Info {
        bool block;
        bool opens_block;
        std::string_view source;
        std::string_view plain;
    };

    std::optional<Info> lookup(std::string_view c) const {
        static constexpr std::string_view code_p = "<!--CODE_PLACEHOLDER_", math_p = "<!--MATH_PLACEHOLDER_";
        bool is_code = c.starts_with(code_p);
        if (!is_code && !c.starts_with(math_p)) return std::nullopt;
        std::string_view digits = c.substr(code_p.size());
        if (!digits.ends_with("-->")) return std::nullopt;
        digits.remove_suffix(3);
        if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
        size_t n = 0;
        for (char ch : digits) {
            if (ch < '0' || ch > '9') return std::nullopt;
            n = n * 10 + static_cast<size_t>(ch - '0');
        }
        if (is_code) {
            if (n >= code_.size() || code_[n].placeholder != c) return std::nullopt;
            return Info{code_[n].block, code_[n].opens_block, code_[n].source, code_[n].code};
        }
        // The digits are read as written in a placeholder (no leading zero):
        // the comment is the placeholder of entry n.
        if (n >= math_.size()) return std::nullopt;
        return Info{math_[n].is_block, false, math_[n].source, math_[n].content()};
    }

    // Placeholders (any run of digits) become their Markdown source.
    std::string placeholders_as_source(std::string_view s) const {
        std::string out;
        size_t pos = 0;
        for (size_t a = s.find("<!--"); a != std::string_view::npos; a = s.find("<!--", a + 1)) {
            size_t d = a + 4;
            if (s.compare(d, 5, "CODE_") != 0 && s.compare(d, 5, "MATH_") != 0) continue;
            d += 5;
            if (s.compare(d, 12, "PLACEHOLDER_") != 0) continue;
            d += 12;
            size_t e = d;
            while (e < s.size() && s[e] >= '0' && s[e] <= '9') ++e;
            if (e == d || s.compare(e, 3, "-->") != 0) continue;
            out.append(s.substr(pos, a - pos));
            append_escaping(out, source_of(s.substr(a, e + 3 - a)));
            pos = e + 3;
            a = pos - 1;
        }
        out.append(s.substr(pos));
        return out;
    }

    // The numeric references to characters of the pipeline's own range
    // that lie outside the comments in `spans`, merged into them.
    static void add_references(std::string_view text, std::vector<std::string_view>& spans) {
        std::vector<std::string_view> refs;
        size_t c = 0;  // the first comment that does not end before the reference
        for (size_t a = scan::find(text, "&#"); a != std::string_view::npos; a = scan::find(text, "&#", a + 1)) {
            const size_t e = own_reference_end(text, a);
            if (e == std::string_view::npos) continue;
            while (c < spans.size() && static_cast<size_t>(spans[c].data() - text.data()) + spans[c].size() <= a) ++c;
            if (c < spans.size() && static_cast<size_t>(spans[c].data() - text.data()) <= a) continue;
            refs.push_back(text.substr(a, e - a));
        }
        if (refs.empty()) return;
        std::vector<std::string_view> merged;
        merged.reserve(spans.size() + refs.size());
        std::merge(spans.begin(), spans.end(), refs.begin(), refs.end(), std::back_inserter(merged),
                   [](std::string_view x, std::string_view y) { return x.data() < y.data(); });
        spans = std::move(merged);
    }

public:
    std::string_view original(size_t n) const { return originals_[n]; }

private:
    std::string source_of(std::string_view comment) const {
        auto e = lookup(comment);
        return e ? std::string(e->source) : std::string(comment);
    }

public:
    // The token whose U+E000 is at `a`.
    std::optional<TokenAt> token_at(std::string_view s, size_t a) const {
        if (a < kTokenDot.size() || s.compare(a - kTokenDot.size(), kTokenDot.size(), kTokenDot) != 0 ||
            s.compare(a, kTokenOpen.size(), kTokenOpen) != 0) {
            return std::nullopt;
        }
        size_t d = a + kTokenOpen.size();
        size_t e = d;
        size_t n = 0;
        while (e < s.size() && e - d < 10 && s[e] >= '0' && s[e] <= '9') n = n * 10 + static_cast<size_t>(s[e++] - '0');
        if (e == d || n >= originals_.size()) return std::nullopt;
        size_t variant = 0;
        const size_t letters = e;
        while (e < s.size() && e - letters < 64 && (s[e] == 'a' || s[e] == 'A')) {
            variant = variant * 2 + (s[e++] == 'A');
        }
        if (s.compare(e, kTokenClose.size(), kTokenClose) != 0) return std::nullopt;
        e += kTokenClose.size();
        if (s.compare(e, kTokenDot.size(), kTokenDot) != 0) return std::nullopt;
        if (e - kTokenClose.size() > letters) {
            if (n >= variants_.size() || variant >= variants_[n].size()) return std::nullopt;
            n = variants_[n][variant];
        }
        return TokenAt{n, a - kTokenDot.size(), e + kTokenDot.size()};
    }

private:
    static bool alone_on_line(std::string_view text, size_t start, size_t end) {
        for (size_t i = start; i > 0 && text[i - 1] != '\n'; --i) {
            if (text[i - 1] != ' ' && text[i - 1] != '\t') return false;
        }
        for (size_t i = end; i < text.size() && text[i] != '\n'; ++i) {
            if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r') return false;
        }
        return true;
    }

    static void append_number(std::string& out, size_t n) {
        char digits[24];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
        (void)ec;
        out.append(digits, end);
    }

    // A link label matches its definition when the two are equal once
    // letter case is folded and white space collapsed; comments in them
    // (code and math above all) must keep that. Equal comments share a
    // token, and comments whose Markdown differs only so share its digits:
    // each gets its own pattern of "a" and "A" after them, which cmark-gfm
    // folds away when it compares labels.
    void share_tokens(const std::vector<std::string_view>& spans) {
        std::unordered_map<std::string_view, size_t> index;  // comment -> original
        std::unordered_map<std::string, size_t> groups;      // folded Markdown -> group
        std::vector<std::vector<size_t>> members;            // group -> originals
        std::vector<std::pair<size_t, size_t>> place;        // original -> (group, variant)
        token_of_.reserve(spans.size());
        for (const std::string_view c : spans) {
            auto [it, fresh] = index.try_emplace(c, originals_.size());
            if (fresh) {
                originals_.push_back(c);
                auto [g, new_group] = groups.try_emplace(link_label_key(source_of(c)), members.size());
                if (new_group) members.emplace_back();
                place.emplace_back(g->second, members[g->second].size());
                members[g->second].push_back(it->second);
            }
            token_of_.push_back({it->second, 0, 0});
        }
        variants_.resize(originals_.size());
        for (Token& t : token_of_) {
            const auto [g, variant] = place[t.first];
            const std::vector<size_t>& m = members[g];
            t.first = m.front();
            t.variant = variant;
            t.width = static_cast<size_t>(std::bit_width(m.size() - 1));
            if (t.width > 0 && variants_[t.first].empty()) variants_[t.first] = m;
        }
    }

    struct Token {
        size_t first;    // the original whose index the token carries
        size_t variant;  // which comment of its group
        size_t width;    // letters that carry the variant
    };

    const std::vector<CodeEntry>& code_;
    const std::vector<MathEntry>& math_;
    std::vector<std::string_view> originals_;  // into the text given to tokenize()
    std::vector<std::vector<size_t>> variants_;  // first original of a group -> its originals
    std::vector<Token> token_of_;                // while tokenizing: each span's token
};

// The text cmark-gfm parses: the comments as tokens first, then the
// source rewrites, which so read each line as the parser will (a line that
// opens with code or math is no HTML block). The comments' text points into
// `protected_text`.
struct ParseText {
    std::optional<std::string> tokenized, rewritten;
    std::string_view text;
};

ParseText parse_text(std::string_view protected_text, Comments& comments) {
    ParseText p;
    p.tokenized = comments.tokenize(protected_text);
    p.text = p.tokenized ? std::string_view(*p.tokenized) : protected_text;
    p.rewritten = rewrite_markdown_source(p.text);
    if (p.rewritten) {
        if (auto settled = comments.settle(*p.rewritten)) *p.rewritten = std::move(*settled);
        if (p.tokenized) std::string().swap(*p.tokenized);
        p.text = *p.rewritten;
    }
    return p;
}

// ---- cmark-gfm ------------------------------------------------------------------

struct ParserDeleter {
    void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
    void operator()(cmark_node* n) const { cmark_node_free(n); }
};
using NodePtr = std::unique_ptr<cmark_node, NodeDeleter>;

cmark_node* make_node(cmark_node_type type) {
    // Every piece's tree uses the default allocator: nodes move between
    // trees only when their allocators agree.
    cmark_node* n = cmark_node_new_with_mem(type, cmark_get_default_mem_allocator());
    if (!n) throw std::bad_alloc();
    return n;
}

cmark_node* new_node(cmark_node_type type, const std::string& literal) {
    cmark_node* n = make_node(type);
    cmark_node_set_literal(n, literal.c_str());
    return n;
}

std::string literal_of(cmark_node* n) {
    const char* s = cmark_node_get_literal(n);
    return s ? s : "";
}

// Calls fn(node) for every node of the subtree in document order, with an
// iterator (the nesting depth is the input's to choose); fn returns false
// to pass over the node's children.
template <typename Fn>
void walk_nodes(cmark_node* root, Fn&& fn) {
    std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> it(cmark_iter_new(root), &cmark_iter_free);
    if (!it) throw std::bad_alloc();
    cmark_event_type ev;
    while ((ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE) {
        if (ev != CMARK_EVENT_ENTER) continue;
        cmark_node* n = cmark_iter_get_node(it.get());
        if (!fn(n)) cmark_iter_reset(it.get(), n, CMARK_EVENT_EXIT);
    }
}

// ---- headings and the table of contents ---------------------------------------

struct Heading {
    int level;
    std::string id;
    std::string_view inner_html;  // into the piece's heading
};

// Lower-cased words joined by "-"; letters of every script are kept.
// ASCII text takes a path of its own; other text goes through the Unicode
// classes and, where a character changes, Unicode lower-casing.
std::string slugify(std::string_view text) {
    if (is_ascii(text)) {
        std::string kept;
        kept.reserve(text.size());
        for (char c : text) {
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || is_ascii_space(c)) kept += c;
        }
        size_t a = 0, b = kept.size();
        while (a < b && is_ascii_space(kept[a])) ++a;
        while (b > a && is_ascii_space(kept[b - 1])) --b;
        std::string out;
        out.reserve(b - a);
        for (size_t i = a; i < b; ++i) {
            char c = kept[i];
            if (c == '-' || is_ascii_space(c)) {
                if (out.empty() || out.back() != '-' || (i > a && !(kept[i - 1] == '-' || is_ascii_space(kept[i - 1])))) {
                    out += '-';
                }
                continue;
            }
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return out;
    }
    static const Regex drop_re(R"([^\w\s-])");
    static const Regex sep_re(R"([-\s]+)");
    std::string s = brantel::trim(drop_re.replace_literal(text, ""));
    // Unicode lower-casing only where a character changes (a heading in a
    // script without case keeps its text as it is).
    for (size_t pos = 0; pos < s.size();) {
        const char32_t cp = brantel::utf8_next(s, pos);
        if (u_tolower(static_cast<UChar32>(cp)) != static_cast<UChar32>(cp)) {
            s = brantel::to_lower(s);
            break;
        }
    }
    return sep_re.replace_literal(s, "-");
}

class IdRegistry {
public:
    explicit IdRegistry(size_t expected) {
        used_.reserve(expected);
        next_.reserve(expected / 8 + 1);
    }

    std::string unique(std::string id) {
        if (!id.empty() && used_.insert(id).second) return id;
        // A trailing "_N" counts on from N.
        std::string base = id;
        size_t n = 0;
        size_t us = id.rfind('_');
        if (us != std::string::npos && id.size() - us - 1 >= 1 && id.size() - us - 1 <= 9 &&
            id.find_first_not_of("0123456789", us + 1) == std::string::npos) {
            base = id.substr(0, us);
            n = std::stoul(id.substr(us + 1));
        }
        size_t& next = next_[base];
        next = std::max(next, n + 1);
        while (true) {
            std::string candidate = base + "_" + std::to_string(next++);
            if (used_.insert(candidate).second) return candidate;
        }
    }

private:
    std::unordered_set<std::string> used_;
    std::unordered_map<std::string, size_t> next_;
};

void plain_text(cmark_node* node, const Comments& comments, std::string& out) {
    walk_nodes(node, [&](cmark_node* c) {
        switch (cmark_node_get_type(c)) {
            case CMARK_NODE_TEXT: out += comments.plain_text_of(literal_of(c)); break;
            case CMARK_NODE_CODE: out += comments.plain_text_of(literal_of(c)); break;
            case CMARK_NODE_HTML_INLINE: out += comments.plain_of(literal_of(c)); break;
            case CMARK_NODE_SOFTBREAK:
            case CMARK_NODE_LINEBREAK: out += ' '; break;
            default: break;
        }
        return true;
    });
}

// The heading's HTML less its link tags (the pattern </?a\b[^>]*>, in any
// case): an entry of the contents is a link itself.
void append_without_anchors(std::string& out, std::string_view html) {
    size_t copied = 0;
    for (size_t lt = html.find('<'); lt != std::string_view::npos; lt = html.find('<', lt + 1)) {
        size_t k = lt + 1;
        if (k < html.size() && html[k] == '/') ++k;
        if (k >= html.size() || (html[k] != 'a' && html[k] != 'A')) continue;
        ++k;
        if (k < html.size()) {
            const auto c = static_cast<unsigned char>(html[k]);
            if (std::isalnum(c) || c == '_' || c >= 0x80) continue;  // "\b": the name goes on
        }
        size_t gt = html.find('>', k);
        if (gt == std::string_view::npos) break;
        out.append(html.substr(copied, lt - copied));
        copied = gt + 1;
        lt = gt;
    }
    out.append(html.substr(copied));
}

// Nested lists: a heading deeper than the one before opens a list inside it.
std::string toc_html(const std::vector<Heading>& headings) {
    struct Entry {
        const Heading* heading;
        std::vector<size_t> children;
    };
    std::vector<Entry> entries;
    std::vector<size_t> roots, open;
    entries.reserve(headings.size());
    for (const Heading& h : headings) {
        while (!open.empty() && entries[open.back()].heading->level >= h.level) open.pop_back();
        size_t i = entries.size();
        entries.push_back({&h, {}});
        (open.empty() ? roots : entries[open.back()].children).push_back(i);
        open.push_back(i);
    }
    std::string out = "<div class=\"toc\">\n";
    auto render = [&](auto&& self, const std::vector<size_t>& list) -> void {
        out += "<ul>\n";
        for (size_t i : list) {
            const Heading& h = *entries[i].heading;
            out.append("<li><a href=\"#").append(h.id).append("\">");
            append_without_anchors(out, h.inner_html);
            out += "</a>";
            if (!entries[i].children.empty()) {
                out += "\n";
                self(self, entries[i].children);
            }
            out += "</li>\n";
        }
        out += "</ul>\n";
    };
    render(render, roots);
    out += "</div>";
    return out;
}

// Whether a paragraph is "[TOC]" (cmark-gfm splits it into "[", "TOC" and
// "]"). Only a paragraph of at most 16 text nodes can be: the others are
// told apart by their nodes' kinds, without reading a literal.
bool is_toc_paragraph(cmark_node* para) {
    size_t children = 0;
    for (cmark_node* c = cmark_node_first_child(para); c; c = cmark_node_next(c)) {
        if (cmark_node_get_type(c) != CMARK_NODE_TEXT || ++children > 16) return false;
    }
    char text[16];
    size_t len = 0;
    for (cmark_node* c = cmark_node_first_child(para); c; c = cmark_node_next(c)) {
        if (cmark_node_get_type(c) != CMARK_NODE_TEXT) return false;
        const char* lit = cmark_node_get_literal(c);
        size_t n = lit ? std::strlen(lit) : 0;
        if (len + n > sizeof text) return false;
        std::memcpy(text + len, lit, n);
        len += n;
    }
    return brantel::trim(std::string_view(text, len)) == "[TOC]";
}

// Which lines of a piece hold something its inline nodes must be looked at
// for: a token can stand in a code span (a backtick is left after
// protection) or in a link destination, and a link's address may need
// rendering of its own. Links come from "](" and autolinks ("<scheme:");
// reference definitions ("]:") make every line count. Lines are numbered
// as cmark-gfm numbers them (from 1; "\n", "\r\n" and "\r" end a line).
// What counts is decided for the whole page: a piece looks at a node
// exactly when the page parsed whole would.
class InlineLines {
public:
    // `page_all`: the page holds "]:"; `page_none`: whether no line of it
    // counts (nothing: the page is this text).
    InlineLines(std::string_view text, const Comments& comments, bool page_all, std::optional<bool> page_none)
        : all_(page_all), none_(!page_all && page_none.value_or(false)) {
        if (all_ || none_) return;
        std::vector<size_t> hits;
        for_each_hit(text, !comments.empty(), [&](size_t p) {
            hits.push_back(p);
            return true;
        });
        if (hits.empty()) {
            if (!page_none) none_ = true;
            return;
        }
        std::sort(hits.begin(), hits.end());
        // Positions to line numbers, in one walk over the line ends.
        const bool has_cr = text.find('\r') != std::string_view::npos;
        size_t line = 1, at = 0;
        for (size_t h : hits) {
            if (!has_cr) {
                line += static_cast<size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(at),
                                                       text.begin() + static_cast<std::ptrdiff_t>(h), '\n'));
                at = h;
            } else {
                while (true) {
                    const size_t e = scan::find_any(text, at, "\r\n");
                    if (e == std::string_view::npos || e >= h) break;
                    at = (text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n') ? e + 2 : e + 1;
                    ++line;
                }
            }
            if (lines_.empty() || lines_.back() != line) lines_.push_back(line);
        }
        if (!page_none) none_ = lines_.empty();
    }

    // Whether no line of the page counts: the page holds no "]:" and nothing
    // that makes a line count.
    static bool none_in_page(std::string_view text, const Comments& comments) {
        if (text.find("]:") != std::string_view::npos) return false;
        bool any = false;
        for_each_hit(text, !comments.empty(), [&](size_t) {
            any = true;
            return false;
        });
        return !any;
    }

    bool none() const { return none_; }
    // Whether a line in [first, last] counts.
    bool any(int first, int last) const {
        if (all_) return true;
        auto it = std::lower_bound(lines_.begin(), lines_.end(), static_cast<size_t>(std::max(first, 1)));
        return it != lines_.end() && *it <= static_cast<size_t>(std::max(last, first));
    }

private:
    // fn(position) for each needle that makes its line count, as long as fn
    // returns true; needles of one kind after another.
    template <typename Fn>
    static void for_each_hit(std::string_view text, bool code_spans, Fn&& fn) {
        auto each = [&](std::string_view needle) {
            for (size_t p = scan::find(text, needle); p != std::string_view::npos; p = scan::find(text, needle, p + 1)) {
                if (!fn(p)) return false;
            }
            return true;
        };
        if (code_spans && !each("`")) return;
        if (!each("](")) return;
        for (size_t p = text.find('<'); p != std::string_view::npos; p = text.find('<', p + 1)) {
            size_t q = p + 1;
            while (q < text.size() && q - p <= 33 &&
                   (std::isalnum(static_cast<unsigned char>(text[q])) || text[q] == '+' || text[q] == '.' ||
                    text[q] == '-')) {
                ++q;
            }
            if (q - p >= 3 && q < text.size() && text[q] == ':' && !fn(p)) return;
        }
    }

    bool all_ = false;
    bool none_ = false;
    std::vector<size_t> lines_;
};

// Attribute values as the reference converter writes them: only &, <, >
// and " escaped, the address otherwise as the author wrote it.
void append_attr(std::string& out, std::string_view v) {
    for (char c : v) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
}

// Whether cmark-gfm writes the address unchanged (it percent-encodes or
// entity-escapes every other character).
bool address_kept_by_cmark(std::string_view url) {
    for (char c : url) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u)) continue;
        if (std::string_view("-_.+!*(),%#@?=;:/$~").find(c) == std::string_view::npos) return false;
    }
    return true;
}

// A link or an image with its tags written out: one custom inline node in
// place of it, or, where its holder takes no custom node (a table cell),
// the tags as raw HTML around its text.
void replace_by_rendered_link(cmark_node* n) {
    const bool image = cmark_node_get_type(n) == CMARK_NODE_IMAGE;
    const char* url = cmark_node_get_url(n);
    const char* title = cmark_node_get_title(n);
    std::string open = image ? "<img src=\"" : "<a href=\"";
    append_attr(open, url ? url : "");
    if (image) {
        // The alt text is the plain text of the description.
        open += "\" alt=\"";
        walk_nodes(n, [&](cmark_node* c) {
            switch (cmark_node_get_type(c)) {
                case CMARK_NODE_TEXT:
                case CMARK_NODE_CODE:
                case CMARK_NODE_HTML_INLINE: append_attr(open, literal_of(c)); break;
                case CMARK_NODE_LINEBREAK:
                case CMARK_NODE_SOFTBREAK: open += ' '; break;
                default: break;
            }
            return true;
        });
    }
    open += '"';
    if (title && *title) {
        open += " title=\"";
        append_attr(open, title);
        open += '"';
    }
    open += image ? " />" : ">";
    cmark_node* tags = cmark_node_new(CMARK_NODE_CUSTOM_INLINE);
    if (!tags) throw std::bad_alloc();
    cmark_node_set_on_enter(tags, open.c_str());
    cmark_node_set_on_exit(tags, image ? "" : "</a>");
    if (cmark_node_insert_before(n, tags)) {
        if (!image) {
            while (cmark_node* c = cmark_node_first_child(n)) {
                cmark_node_unlink(c);
                cmark_node_append_child(tags, c);
            }
        }
    } else {
        cmark_node_free(tags);
        cmark_node_insert_before(n, new_node(CMARK_NODE_HTML_INLINE, open));
        if (!image) {
            while (cmark_node* c = cmark_node_first_child(n)) {
                cmark_node_unlink(c);
                cmark_node_insert_before(n, c);
            }
            cmark_node_insert_before(n, new_node(CMARK_NODE_HTML_INLINE, "</a>"));
        }
    }
    cmark_node_unlink(n);
}

// Drops a marker from an HTML block's text; whether it was there.
bool strip_mark(cmark_node* n, std::string_view mark) {
    std::string lit = literal_of(n);
    size_t at = lit.find(mark);
    if (at == std::string::npos) return false;
    lit.erase(at, mark.size());
    cmark_node_set_literal(n, lit.c_str());
    return true;
}

cmark_llist* table_extension(cmark_parser* parser) {
    static std::once_flag once;
    std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
    cmark_syntax_extension* table = cmark_find_syntax_extension("table");
    if (!table) throw std::runtime_error("cmark-gfm table extension is missing");
    cmark_parser_attach_syntax_extension(parser, table);
    return cmark_parser_get_syntax_extensions(parser);
}

constexpr std::string_view kTocMarker = "\xEE\x80\x82TOC\xEE\x80\x83";  // U+E002 TOC U+E003

// ---- one piece of the page ----------------------------------------------------

// A run of whole top-level blocks of the tokenized text, parsed, rewritten
// and rendered on its own.
struct Piece {
    std::string_view text;
    NodePtr doc;
    std::vector<NodePtr> graveyard;  // replaced nodes: their text may still be pointed to
    struct HeadingNode {
        cmark_node* inline_tags;
        int level;
        std::string plain;
        std::string inner_html;  // for the contents
    };
    std::vector<HeadingNode> headings;
    bool has_toc = false;
    // The last block of the top level reached the end of the text still
    // open (a fence or an HTML block): it may hold the next piece's lines.
    bool open_at_end = false;
    // Span blocks across the end: the first block of the top level that
    // holds a span block's close tag (the end of a walk coming in), and
    // whether a walk of the top level went on past the last block.
    cmark_node* first_span_close = nullptr;
    bool span_runs_on = false;
    char* html = nullptr;  // rendered, malloc'ed by cmark-gfm
    size_t html_len = 0;
    std::string body;  // tokens, contents and placeholders expanded

    Piece() = default;
    Piece(Piece&&) = default;
    ~Piece() { std::free(html); }
    std::string_view rendered() const { return {html, html_len}; }
};

// What the whole page decides for each of its pieces.
struct PageFacts {
    bool has_span;
    bool want_contents;
    bool has_label_colon;                 // "]:" anywhere
    std::optional<bool> no_inline_lines;  // nothing: the page is one piece
};

// Whether the text's last block of the top level is still open at its end
// in the tree parsed from it: a fence or an HTML block that no line closed
// ends on the document's last line (a closed one ends before the blank line
// that ends a piece). A list or indented code open there ends at any line
// that starts at the margin without a marker.
bool last_block_open(cmark_node* doc) {
    cmark_node* last = cmark_node_last_child(doc);
    if (!last || cmark_node_get_end_line(last) < cmark_node_get_end_line(doc)) return false;
    switch (cmark_node_get_type(last)) {
        case CMARK_NODE_LIST: return false;
        case CMARK_NODE_CODE_BLOCK: {
            int length = 0, offset = 0;
            char c = 0;
            return cmark_node_get_fenced(last, &length, &offset, &c) != 0;
        }
        default: return true;
    }
}

// A paragraph of a span block loses its <p>.
void strip_paragraph(Piece& piece, cmark_node* c) {
    cmark_node* bare = make_node(CMARK_NODE_CUSTOM_BLOCK);
    cmark_node_set_on_enter(bare, "");
    cmark_node_set_on_exit(bare, "");
    while (cmark_node* k = cmark_node_first_child(c)) {
        cmark_node_unlink(k);
        cmark_node_append_child(bare, k);
    }
    cmark_node_replace(c, bare);
    piece.graveyard.emplace_back(c);
}

bool holds_span_close(cmark_node* n) {
    return cmark_node_get_type(n) == CMARK_NODE_HTML_BLOCK &&
           std::string_view(cmark_node_get_literal(n)).find(kSpanCloseMark) != std::string_view::npos;
}

// Parses the piece and rewrites its tree, in one walk: code and addresses
// get back what protection cut out, addresses are written as the author
// wrote them, headings become blocks whose tags are filled in once the ids
// are known, "[TOC]" paragraphs become markers, and the paragraphs of
// "span" blocks lose their <p>.
void parse_piece(Piece& piece, const Comments& comments, const PageFacts& page) {
    const bool has_span = page.has_span;
    const bool want_contents = page.want_contents;
    std::unique_ptr<cmark_parser, ParserDeleter> parser(
        cmark_parser_new_with_mem(kOptions, cmark_get_default_mem_allocator()));
    if (!parser) throw std::bad_alloc();
    cmark_llist* extensions = table_extension(parser.get());
    // cmark-gfm drops a byte-order mark that begins its first line. The
    // page's own went when the page was read: one left here is text (a
    // second mark), kept by a blank first line; the lines move down by one.
    const int line_shift = piece.text.starts_with(kByteOrderMark) ? 1 : 0;
    if (line_shift) cmark_parser_feed(parser.get(), "\n", 1);
    cmark_parser_feed(parser.get(), piece.text.data(), piece.text.size());
    piece.doc.reset(cmark_parser_finish(parser.get()));
    if (!piece.doc) throw std::runtime_error("cmark-gfm parsing failed");
    piece.open_at_end = last_block_open(piece.doc.get());

    std::vector<cmark_node*> links, headings, toc_paragraphs, span_marks;
    // Inline nodes are many; they matter only where a code span or a link
    // can stand.
    const InlineLines inline_lines(piece.text, comments, page.has_label_colon, page.no_inline_lines);
    walk_nodes(piece.doc.get(), [&](cmark_node* n) {
        switch (cmark_node_get_type(n)) {
            case CMARK_NODE_CODE:
            case CMARK_NODE_CODE_BLOCK: {
                // In code, what protection cut out goes back as the author wrote it.
                const char* lit = cmark_node_get_literal(n);
                std::string_view v = lit ? lit : "";
                if (v.find(kTokenOpen) != std::string_view::npos || v.find("_PLACEHOLDER_") != std::string_view::npos) {
                    cmark_node_set_literal(n, comments.untokenize(v, true).c_str());
                }
                break;
            }
            case CMARK_NODE_LINK:
            case CMARK_NODE_IMAGE: links.push_back(n); break;
            case CMARK_NODE_HEADING: headings.push_back(n); break;
            case CMARK_NODE_PARAGRAPH:
                if (is_toc_paragraph(n)) toc_paragraphs.push_back(n);
                break;
            case CMARK_NODE_HTML_BLOCK:
                if (has_span && std::strstr(cmark_node_get_literal(n), "\xEE\x80")) span_marks.push_back(n);
                break;
            default: break;
        }
        cmark_node* first = cmark_node_first_child(n);
        if (first && (cmark_node_get_type(first) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE) {
            // Paragraphs and headings by the lines they stand on; other
            // holders of inline text whenever a line counts.
            const cmark_node_type t = cmark_node_get_type(n);
            // (A paragraph that a table took lines from has no position.)
            const int first_line = cmark_node_get_start_line(n) - line_shift;
            const bool look = (t == CMARK_NODE_PARAGRAPH || t == CMARK_NODE_HEADING) && first_line > 0
                                  ? inline_lines.any(first_line, cmark_node_get_end_line(n) - line_shift)
                                  : !inline_lines.none();
            return look;
        }
        return true;
    });

    for (cmark_node* n : links) {
        for (bool url : {true, false}) {
            const char* v = url ? cmark_node_get_url(n) : cmark_node_get_title(n);
            if (!v || std::string_view(v).find(kTokenOpen) == std::string_view::npos) continue;
            std::string fixed = comments.untokenize(v, true);
            if (url) {
                cmark_node_set_url(n, fixed.c_str());
            } else {
                cmark_node_set_title(n, fixed.c_str());
            }
        }
    }
    // Images first: an image's alt text is read from its nodes as they came.
    std::stable_partition(links.begin(), links.end(),
                          [](cmark_node* n) { return cmark_node_get_type(n) == CMARK_NODE_IMAGE; });
    for (cmark_node* n : links) {
        const char* url = cmark_node_get_url(n);
        if (address_kept_by_cmark(url ? url : "")) continue;
        replace_by_rendered_link(n);
        piece.graveyard.emplace_back(n);
    }

    // Headings become custom blocks: an empty block (for the line breaks
    // around it) holding an inline node with the tags.
    piece.headings.reserve(headings.size());
    for (cmark_node* n : headings) {
        Piece::HeadingNode h{nullptr, cmark_node_get_heading_level(n), {}, {}};
        plain_text(n, comments, h.plain);
        cmark_node* block = make_node(CMARK_NODE_CUSTOM_BLOCK);
        h.inline_tags = make_node(CMARK_NODE_CUSTOM_INLINE);
        cmark_node_set_on_enter(block, "");
        cmark_node_set_on_exit(block, "");
        while (cmark_node* c = cmark_node_first_child(n)) {
            cmark_node_unlink(c);
            cmark_node_append_child(h.inline_tags, c);
        }
        cmark_node_append_child(block, h.inline_tags);
        cmark_node_replace(n, block);
        piece.graveyard.emplace_back(n);
        if (want_contents) {
            // The heading's HTML as the page will hold it, up to the first
            // closing tag of its level.
            std::unique_ptr<char, decltype(&std::free)> inner(cmark_render_html(h.inline_tags, kOptions, extensions),
                                                              &std::free);
            if (!inner) throw std::runtime_error("cmark-gfm rendering failed");
            h.inner_html = inner.get();
            const char close[] = {'<', '/', 'h', static_cast<char>('0' + h.level), '>'};
            size_t cut = h.inner_html.find(std::string_view(close, sizeof close));
            if (cut != std::string::npos) h.inner_html.resize(cut);
        }
        piece.headings.push_back(std::move(h));
    }

    // Each "[TOC]" paragraph becomes a marker, replaced by the contents once
    // every heading is rendered.
    for (cmark_node* n : toc_paragraphs) {
        cmark_node_replace(n, new_node(CMARK_NODE_HTML_BLOCK, std::string(kTocMarker)));
        piece.graveyard.emplace_back(n);
        piece.has_toc = true;
    }

    // Paragraphs of a "span" block, between its marked open and close tags,
    // lose their <p>. An open tag that an earlier open tag's walk passed
    // (nested blocks) ends at the same close tag: its paragraphs are done.
    // A walk of the top level goes on into the next piece (see
    // span_walks_in).
    cmark_node* const doc = piece.doc.get();
    for (cmark_node* n : span_marks) {
        if (cmark_node_parent(n) == doc && holds_span_close(n)) {
            piece.first_span_close = n;
            break;
        }
    }
    std::unordered_set<cmark_node*> walked;
    for (cmark_node* n : span_marks) {
        if (!strip_mark(n, kSpanOpenMark)) {
            strip_mark(n, kSpanCloseMark);
            continue;
        }
        if (walked.contains(n)) continue;
        cmark_node* c = cmark_node_next(n);
        while (c) {
            cmark_node* next = cmark_node_next(c);
            if (cmark_node_get_type(c) == CMARK_NODE_HTML_BLOCK) {
                if (holds_span_close(c)) break;
                walked.insert(c);
            }
            if (cmark_node_get_type(c) == CMARK_NODE_PARAGRAPH) strip_paragraph(piece, c);
            c = next;
        }
        if (!c && cmark_node_parent(n) == doc) piece.span_runs_on = true;
    }
}

// A span block's walk that ran past the end of a piece goes on at the
// start of the next, up to the first block of its top level that holds a
// close tag, as it would in the page parsed whole. Open tags passed on the
// way started walks of their own in their piece that end at that same
// block: nothing else changes. `incoming`: pieces that a walk enters.
std::vector<bool> span_walks_in(const std::vector<Piece>& pieces) {
    std::vector<bool> incoming(pieces.size(), false);
    for (size_t i = 1; i < pieces.size(); ++i) {
        const Piece& before = pieces[i - 1];
        incoming[i] = before.span_runs_on || (incoming[i - 1] && !before.first_span_close);
    }
    return incoming;
}

void walk_span_in(Piece& piece) {
    for (cmark_node* c = cmark_node_first_child(piece.doc.get()); c && c != piece.first_span_close;) {
        cmark_node* next = cmark_node_next(c);
        if (cmark_node_get_type(c) == CMARK_NODE_PARAGRAPH) strip_paragraph(piece, c);
        c = next;
    }
}

void render_piece(Piece& piece, bool free_memory) {
    cmark_llist* extensions = nullptr;
    {
        std::unique_ptr<cmark_parser, ParserDeleter> parser(
            cmark_parser_new_with_mem(kOptions, cmark_get_default_mem_allocator()));
        if (!parser) throw std::bad_alloc();
        extensions = table_extension(parser.get());
        char* html = cmark_render_html(piece.doc.get(), kOptions, extensions);
        if (!html) throw std::runtime_error("cmark-gfm rendering failed");
        piece.html = html;
        piece.html_len = std::strlen(html);
    }
    if (free_memory) {
        piece.doc.reset();
        piece.graveyard.clear();
    } else {
        // The process ends after this page: freeing node by node is wasted.
        (void)piece.doc.release();
        for (NodePtr& n : piece.graveyard) (void)n.release();
    }
}

// The one pass over a rendered piece: tokens become the comments they stand
// for, markers the table of contents, and placeholders their code and math.
class Finisher {
public:
    Finisher(const Comments& comments, const std::vector<CodeEntry>& code, const std::vector<MathEntry>& math,
             std::string_view toc)
        : comments_(comments), restorer_(code, math), toc_(toc) {}

    void emit(std::string_view s, std::string& out) {
        size_t copied = 0;
        size_t pos = 0;
        size_t bang = 0;  // the next "!" at or after pos, npos: none left
        bool bang_known = false;
        size_t ee = 0;  // the next private-use lead byte at or after pos, or the end
        bool ee_known = false;
        while (pos < s.size()) {
            // The next comment ("<!--": "!" is rare in HTML, "<" is not) or
            // private-use lead byte.
            if (!ee_known || ee < pos) {
                ee_known = true;
                const char* p = static_cast<const char*>(std::memchr(s.data() + pos, '\xEE', s.size() - pos));
                ee = p ? static_cast<size_t>(p - s.data()) : s.size();
            }
            if (!bang_known || (bang != std::string_view::npos && bang < pos + 1)) {
                bang = s.find('!', pos + 1);
                bang_known = true;
            }
            if (bang != std::string_view::npos && bang - 1 < ee) {
                const size_t lt = bang - 1;
                if (s[lt] == '<') {
                    if (auto ref = placeholder_at(s, lt)) {
                        out.append(s.substr(copied, lt - copied));
                        restorer_.expand(s.substr(lt, ref->end - lt), out);
                        copied = pos = ref->end;
                        continue;
                    }
                }
                pos = bang;
                continue;
            }
            if (ee == s.size()) break;
            if (s.compare(ee, kTokenOpen.size(), kTokenOpen) == 0) {
                if (auto t = comments_.token_at(s, ee); t && t->start >= copied) {
                    out.append(s.substr(copied, t->start - copied));
                    restorer_.expand(comments_.original(t->index), out);
                    copied = pos = t->end;
                    continue;
                }
            } else if (const size_t e = escape_end(s, ee); e != std::string_view::npos) {
                out.append(s.substr(copied, ee - copied));
                append_unescaped(out, s, ee);
                copied = pos = e;
                continue;
            } else if (s.compare(ee, kTocMarker.size(), kTocMarker) == 0) {
                out.append(s.substr(copied, ee - copied));
                emit(toc_, out);
                copied = pos = ee + kTocMarker.size();
                continue;
            }
            pos = ee + 1;
        }
        out.append(s.substr(copied));
    }

private:
    const Comments& comments_;
    Restorer restorer_;
    std::string_view toc_;
};

// Where the tokenized text may be cut into pieces parsed apart: before a
// level 1 to 6 heading that starts a line after a blank line, when no fence
// or HTML block of the top level seems open. Such a heading closes every
// quote, list item, paragraph, table and indented code block, so the text
// after it is parsed as it would be on its own; whether an open fence or
// HTML block holds it is checked again on the tree of the piece before it
// (see last_block_open). Nothing when the page may hold link reference
// definitions: they reach across the whole page.
std::vector<size_t> cut_points(std::string_view text, size_t pieces) {
    std::vector<size_t> cuts;
    if (pieces < 2 || blocks::may_hold_definition(text)) return cuts;
    const size_t target = text.size() / pieces;
    size_t next_target = target;
    blocks::BlockScanner scanner(text);
    size_t pos = 0;
    bool blank_before = false;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        if (pos >= next_target && blank_before && text[pos] == '#' && !scanner.top_level_block_open() &&
            blocks::is_atx_heading(text, pos, end)) {
            cuts.push_back(pos);
            next_target = pos + target;
        }
        const blocks::LineKind kind = scanner.line(pos, end);
        blank_before = kind != blocks::LineKind::Code && blocks::is_blank_line(text, pos, end);
        pos = end + 1;
    }
    return cuts;
}

// Threads kept for the phases of one page: each phase runs fn(i) for every
// piece i, the calling thread working too; the first error of a phase is
// passed on once all its pieces are done.
class Workers {
public:
    explicit Workers(size_t threads) {
        for (size_t t = 1; t < threads; ++t) {
            try {
                helpers_.emplace_back([this] { serve(); });
            } catch (const std::system_error&) {
                break;  // no more threads to be had: the page is parsed on fewer
            }
        }
    }
    ~Workers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : helpers_) t.join();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void run(size_t n, const std::function<void(size_t)>& fn) {
        if (helpers_.empty() || n <= 1) {
            for (size_t i = 0; i < n; ++i) fn(i);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = &fn;
            count_ = n;
            next_ = 0;
            busy_ = helpers_.size();
            error_ = nullptr;
            ++generation_;
        }
        wake_.notify_all();
        work();
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return busy_ == 0; });
        job_ = nullptr;
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    }

private:
    void work() {
        for (size_t i; (i = next_.fetch_add(1)) < count_;) {
            try {
                (*job_)(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!error_) error_ = std::current_exception();
            }
        }
    }

    void serve() {
        size_t seen = 0;
        while (true) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
            }
            work();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                --busy_;
            }
            done_.notify_one();
        }
    }

    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(size_t)>* job_ = nullptr;
    size_t count_ = 0;
    std::atomic<size_t> next_{0};
    size_t busy_ = 0;
    size_t generation_ = 0;
    bool stop_ = false;
    std::exception_ptr error_;
};

// Below this size a page is parsed on one thread: the cut and the threads
// would cost more than they save.
constexpr size_t kMinParallelBytes = 256 * 1024;
constexpr size_t kMinPieceBytes = 64 * 1024;

}  // namespace

// Letter case folded and white space runs made one space, as link labels
// are compared.
std::string link_label_key(std::string_view s) {
    std::string folded;
    if (is_ascii(s)) {
        folded.assign(s);
        for (char& c : folded) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else {
        icu::UnicodeString u =
            icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
        u.foldCase();
        u.toUTF8String(folded);
    }
    std::string key;
    key.reserve(folded.size());
    for (char c : folded) {
        if (is_ascii_space(c)) {
            if (!key.empty() && key.back() != ' ') key += ' ';
        } else {
            key += c;
        }
    }
    if (!key.empty() && key.back() == ' ') key.pop_back();
    return key;
}

size_t parse_threads() {
    if (const char* v = std::getenv("VELKOR_PAGEWRIGHT_THREADS")) {
        char* end = nullptr;
        unsigned long n = std::strtoul(v, &end, 10);
        if (end != v && *end == '\0' && n > 0) return std::min<unsigned long>(n, 256);
    }
    // The cores this process may run on (taskset, cgroups), not all of them.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

std::string markdown_to_html(std::string protected_text, const std::vector<CodeEntry>& code,
                             const std::vector<MathEntry>& math, bool free_memory, size_t threads,
                             size_t* pieces_used) {
    if (!code.empty() || !math.empty()) {
        log().info("✅ 還原 " + code_and_math_counts(code, math));
    }
    Comments comments(code, math);
    // The comments' text points into `protected_text`, which lives to the end.
    ParseText prepared = parse_text(protected_text, comments);
    if (comments.empty() && (prepared.tokenized || prepared.rewritten)) std::string().swap(protected_text);
    const std::string_view text = prepared.text;
    const bool has_span = text.find(kSpanOpenMark) != std::string_view::npos;

    // The pieces: one, or cut at safe points when the page is large enough.
    size_t wanted = 1;
    if (threads > 1 && text.size() >= kMinParallelBytes) {
        wanted = std::min(threads * 2, text.size() / kMinPieceBytes);
    }
    std::vector<Piece> pieces;
    {
        std::vector<size_t> cuts = cut_points(text, wanted);
        size_t start = 0;
        pieces.reserve(cuts.size() + 1);
        for (size_t cut : cuts) {
            pieces.emplace_back().text = std::string_view(text).substr(start, cut - start);
            start = cut;
        }
        pieces.emplace_back().text = std::string_view(text).substr(start);
    }
    Workers workers(pieces.size() > 1 ? std::min(threads, pieces.size()) : 1);

    PageFacts page{has_span, text.find("[TOC]") != std::string_view::npos,
                   text.find("]:") != std::string_view::npos, std::nullopt};
    if (pieces.size() > 1) page.no_inline_lines = InlineLines::none_in_page(text, comments);
    workers.run(pieces.size(), [&](size_t i) { parse_piece(pieces[i], comments, page); });
    // A piece whose last block was left open may hold the lines after it:
    // from there on the text is parsed as one piece.
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (!pieces[i].open_at_end) continue;
        const std::string_view rest(pieces[i].text.data(), static_cast<size_t>(text.data() + text.size() -
                                                                                pieces[i].text.data()));
        pieces.resize(i);
        pieces.emplace_back().text = rest;
        parse_piece(pieces.back(), comments, page);
        break;
    }
    if (has_span && pieces.size() > 1) {
        const std::vector<bool> incoming = span_walks_in(pieces);
        workers.run(pieces.size(), [&](size_t i) {
            if (incoming[i]) walk_span_in(pieces[i]);
        });
    }
    if (pieces_used) *pieces_used = pieces.size();
    // The trees hold their own copies of the text; the source is needed
    // only by the comments.
    for (Piece& p : pieces) p.text = {};
    if (prepared.tokenized) std::string().swap(*prepared.tokenized);
    if (prepared.rewritten) std::string().swap(*prepared.rewritten);
    if (comments.empty()) std::string().swap(protected_text);

    // Ids in document order, then the tags of every heading.
    size_t heading_count = 0;
    for (const Piece& p : pieces) heading_count += p.headings.size();
    std::vector<Heading> toc;
    toc.reserve(heading_count);
    {
        IdRegistry ids(heading_count);
        for (Piece& p : pieces) {
            for (Piece::HeadingNode& h : p.headings) {
                std::string id = ids.unique(slugify(h.plain));
                std::string tag = "h" + std::to_string(h.level);
                cmark_node_set_on_enter(h.inline_tags, ("<" + tag + " id=\"" + id + "\">").c_str());
                cmark_node_set_on_exit(h.inline_tags, ("</" + tag + ">").c_str());
                toc.push_back({h.level, std::move(id), h.inner_html});
            }
        }
        if (!free_memory) (void)new IdRegistry(std::move(ids));  // left to the end of the process
    }

    workers.run(pieces.size(), [&](size_t i) { render_piece(pieces[i], free_memory); });

    bool has_toc = false;
    std::string contents;
    {
        for (Piece& p : pieces) has_toc = has_toc || p.has_toc;
        if (has_toc) contents = toc_html(toc);
    }

    // Each piece is finished apart; one piece is finished straight into
    // the body.
    std::string body;
    if (pieces.size() == 1) {
        body.reserve(pieces[0].html_len + pieces[0].html_len / 8 + kPageRoom);
        Finisher(comments, code, math, contents).emit(pieces[0].rendered(), body);
    } else {
        workers.run(pieces.size(), [&](size_t i) {
            Piece& p = pieces[i];
            p.body.reserve(p.html_len + p.html_len / 8);
            Finisher(comments, code, math, contents).emit(p.rendered(), p.body);
            std::free(p.html);
            p.html = nullptr;
        });
        size_t total = 0;
        for (const Piece& p : pieces) total += p.body.size();
        body.reserve(total + kPageRoom);
        for (Piece& p : pieces) {
            body.append(p.body);
            std::string().swap(p.body);
        }
    }
    return body;
}

std::string convert_markdown(std::string_view md) {
    std::string text(md);
    take_in_page(text);
    Protected p = protect_markdown_code_and_math(std::move(text));
    return markdown_to_html(p.text, p.code_placeholders, p.math_placeholders);
}

}  // namespace velkor::pagewright
