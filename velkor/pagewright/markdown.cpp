// Markdown to HTML with cmark-gfm. cmark-gfm knows no heading ids, no [TOC]
// and no markdown="1"; those are added around it (text pre-pass, AST rewrite).
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "brantel/text.hpp"
#include "velkor/pagewright/pagewright.hpp"
#include "brantel/regex.hpp"

namespace velkor::pagewright {

using brantel::Regex;
using Match = Regex::Match;

namespace {

constexpr int kOptions = CMARK_OPT_UNSAFE | CMARK_OPT_HARDBREAKS;

// ---- comments -------------------------------------------------------------------

// A comment at the start of a line would open an HTML block and split its
// paragraph; comments are therefore replaced by inert tokens before parsing
// and put back afterwards (into code nodes of the tree as the Markdown they
// stood for, everywhere else into the rendered page). Only a comment that
// stands alone on its line and is either the author's own or a block
// placeholder (fenced code, display math) is left to cmark-gfm as an HTML
// block.
constexpr std::string_view kTokenOpen = "\xEE\x80\x80";   // U+E000
constexpr std::string_view kTokenClose = "\xEE\x80\x81";  // U+E001

class Comments {
public:
    Comments(const std::vector<CodeEntry>& code, const std::vector<MathEntry>& math) : code_(code), math_(math) {}

    std::string tokenize(std::string_view text) {
        size_t open = text.find("<!--");
        if (open == std::string_view::npos) return std::string(text);
        std::string out;
        out.reserve(text.size());
        size_t copied = 0;
        for (; open != std::string_view::npos; open = text.find("<!--", open)) {
            std::string_view after = text.substr(open + 4);
            if (after.starts_with(">") || after.starts_with("->")) {
                open += 4;
                continue;
            }
            size_t close = text.find("-->", open + 4);
            if (close == std::string_view::npos) break;
            size_t end = close + 3;
            std::string_view c = text.substr(open, end - open);
            if (alone_on_line(text, open, end)) {
                auto e = lookup(c);
                if (!e || e->block) {
                    open = end;
                    continue;
                }
            }
            out.append(text.substr(copied, open - copied));
            char digits[24];
            auto [end_digits, ec] = std::to_chars(digits, digits + sizeof digits, originals_.size());
            (void)ec;
            out.append(kTokenOpen).append(digits, end_digits).append(kTokenClose);
            originals_.push_back(c);
            copied = open = end;
        }
        out.append(text.substr(copied));
        return out;
    }

    bool empty() const { return originals_.empty(); }

    // Tokens back into comments; in code (`as_source`) placeholders become
    // the Markdown they stood for, as the author wrote it.
    std::string untokenize(std::string_view s, bool as_source) const {
        std::string out;
        out.reserve(s.size() + s.size() / 8);
        size_t pos = 0;
        while (true) {
            size_t a = s.find(kTokenOpen, pos);
            if (a == std::string_view::npos) break;
            auto n = token_at(s, a);
            if (!n) {
                out.append(s.substr(pos, a + kTokenOpen.size() - pos));
                pos = a + kTokenOpen.size();
                continue;
            }
            out.append(s.substr(pos, a - pos));
            if (as_source) {
                out.append(source_of(originals_[n->first]));
            } else {
                out.append(originals_[n->first]);
            }
            pos = n->second;
        }
        out.append(s.substr(pos));
        if (as_source && out.find("_PLACEHOLDER_") != std::string::npos) {
            static const Regex ph_re(R"(<!--(?:CODE|MATH)_PLACEHOLDER_\d+-->)");
            out = ph_re.replace(out, [&](const Match& m) { return source_of(m.view()); });
        }
        return out;
    }

    // Plain text for heading ids: placeholders give their code or math as
    // written, other comments nothing.
    std::string plain_of(std::string_view comment) const {
        auto e = lookup(comment);
        return e ? std::string(e->plain) : std::string();
    }
    std::string plain_text_of(std::string_view s) const {
        std::string out;
        size_t pos = 0;
        for (size_t a = s.find(kTokenOpen); a != std::string_view::npos; a = s.find(kTokenOpen, pos)) {
            auto n = token_at(s, a);
            if (!n) {
                out.append(s.substr(pos, a + kTokenOpen.size() - pos));
                pos = a + kTokenOpen.size();
                continue;
            }
            out.append(s.substr(pos, a - pos)).append(plain_of(originals_[n->first]));
            pos = n->second;
        }
        out.append(s.substr(pos));
        return out;
    }

private:
    struct Info {
        bool block;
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
            return Info{code_[n].block, code_[n].source, code_[n].code};
        }
        if (n >= math_.size() || math_[n].placeholder != c) return std::nullopt;
        return Info{math_[n].is_block, math_[n].source, math_[n].content};
    }

    std::string source_of(std::string_view comment) const {
        auto e = lookup(comment);
        return e ? std::string(e->source) : std::string(comment);
    }

    // The token at `a`: (index, end offset).
    std::optional<std::pair<size_t, size_t>> token_at(std::string_view s, size_t a) const {
        size_t d = a + kTokenOpen.size();
        size_t e = d;
        size_t n = 0;
        while (e < s.size() && e - d < 10 && s[e] >= '0' && s[e] <= '9') n = n * 10 + static_cast<size_t>(s[e++] - '0');
        if (e == d || s.substr(e, kTokenClose.size()) != kTokenClose) return std::nullopt;
        if (n >= originals_.size()) return std::nullopt;
        return std::make_pair(n, e + kTokenClose.size());
    }

    static bool alone_on_line(std::string_view text, size_t start, size_t end) {
        for (size_t i = start; i > 0 && text[i - 1] != '\n'; --i) {
            if (text[i - 1] != ' ' && text[i - 1] != '\t') return false;
        }
        for (size_t i = end; i < text.size() && text[i] != '\n'; ++i) {
            if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r') return false;
        }
        return true;
    }

    const std::vector<CodeEntry>& code_;
    const std::vector<MathEntry>& math_;
    std::vector<std::string_view> originals_;  // into the text given to tokenize()
};

// ---- cmark-gfm ------------------------------------------------------------------

struct ParserDeleter {
    void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
    void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct CharDeleter {
    void operator()(char* s) const { free(s); }
};
using NodePtr = std::unique_ptr<cmark_node, NodeDeleter>;

cmark_node* new_node(cmark_node_type type, const std::string& literal) {
    cmark_node* n = cmark_node_new(type);
    if (!n) throw std::bad_alloc();
    cmark_node_set_literal(n, literal.c_str());
    return n;
}

std::string literal_of(cmark_node* n) {
    const char* s = cmark_node_get_literal(n);
    return s ? s : "";
}

// ---- headings and the table of contents ---------------------------------------

struct Heading {
    int level;
    std::string id;
    std::string_view inner_html;  // into the rendered page
};

// Lower-cased words joined by "-"; letters of every script are kept.
std::string slugify(std::string_view text) {
    static const Regex drop_re(R"([^\w\s-])");
    static const Regex sep_re(R"([-\s]+)");
    std::string s = brantel::to_lower(brantel::trim(drop_re.replace_literal(text, "")));
    return sep_re.replace_literal(s, "-");
}

class IdRegistry {
public:
    std::string unique(std::string id) {
        if (!id.empty() && used_.insert(id).second) return id;
        static const Regex count_re(R"(^([\s\S]*)_([0-9]{1,9})$)");
        std::string base = id;
        size_t n = 0;
        if (auto m = count_re.search(id)) {
            base = m->str(1);
            n = std::stoul(m->str(2));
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

// Walked with an iterator: the nesting depth is the input's to choose.
void plain_text(cmark_node* node, const Comments& comments, std::string& out) {
    cmark_iter* it = cmark_iter_new(node);
    if (!it) throw std::bad_alloc();
    cmark_event_type ev;
    while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
        if (ev != CMARK_EVENT_ENTER) continue;
        cmark_node* c = cmark_iter_get_node(it);
        switch (cmark_node_get_type(c)) {
            case CMARK_NODE_TEXT: out += comments.plain_text_of(literal_of(c)); break;
            case CMARK_NODE_CODE: out += literal_of(c); break;
            case CMARK_NODE_HTML_INLINE: out += comments.plain_of(literal_of(c)); break;
            case CMARK_NODE_SOFTBREAK:
            case CMARK_NODE_LINEBREAK: out += ' '; break;
            default: break;
        }
    }
    cmark_iter_free(it);
}

// Nested lists: a heading deeper than the one before opens a list inside it.
std::string toc_html(const std::vector<Heading>& headings) {
    static const Regex anchor_re(R"(</?a\b[^>]*>)", Regex::IgnoreCase);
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
            out += "<li><a href=\"#" + h.id + "\">" + anchor_re.replace_literal(h.inner_html, "") + "</a>";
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

bool is_toc_paragraph(cmark_node* para) {
    // cmark-gfm splits "[TOC]" into "[", "TOC" and "]".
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

// Whether inline nodes need a look: a token can stand in a code span (a
// backtick is left after protection) or in a link destination, and a link's
// address may need rendering of its own. Links come from "](", reference
// definitions ("]:") and autolinks ("<scheme:").
bool need_inline_walk(std::string_view text, const Comments& comments) {
    if (!comments.empty() && text.find('`') != std::string_view::npos) return true;
    if (text.find("](") != std::string_view::npos || text.find("]:") != std::string_view::npos) return true;
    for (size_t p = text.find('<'); p != std::string_view::npos; p = text.find('<', p + 1)) {
        size_t q = p + 1;
        while (q < text.size() && q - p <= 33 &&
               (std::isalnum(static_cast<unsigned char>(text[q])) || text[q] == '+' || text[q] == '.' || text[q] == '-')) {
            ++q;
        }
        if (q - p >= 3 && q < text.size() && text[q] == ':') return true;
    }
    return false;
}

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

// A link or an image as one custom inline node with the tags written out.
cmark_node* rendered_link(cmark_node* n) {
    const bool image = cmark_node_get_type(n) == CMARK_NODE_IMAGE;
    const char* url = cmark_node_get_url(n);
    const char* title = cmark_node_get_title(n);
    std::string open = image ? "<img src=\"" : "<a href=\"";
    append_attr(open, url ? url : "");
    if (image) {
        // The alt text is the plain text of the description.
        open += "\" alt=\"";
        cmark_iter* it = cmark_iter_new(n);
        if (!it) throw std::bad_alloc();
        cmark_event_type ev;
        while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
            if (ev != CMARK_EVENT_ENTER) continue;
            cmark_node* c = cmark_iter_get_node(it);
            switch (cmark_node_get_type(c)) {
                case CMARK_NODE_TEXT:
                case CMARK_NODE_CODE:
                case CMARK_NODE_HTML_INLINE: append_attr(open, literal_of(c)); break;
                case CMARK_NODE_LINEBREAK:
                case CMARK_NODE_SOFTBREAK: open += ' '; break;
                default: break;
            }
        }
        cmark_iter_free(it);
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
    if (!image) {
        while (cmark_node* c = cmark_node_first_child(n)) {
            cmark_node_unlink(c);
            cmark_node_append_child(tags, c);
        }
    }
    return tags;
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

constexpr std::string_view kTocMarker = "\xEE\x80\x82TOC\xEE\x80\x83";  // U+E002 TOC U+E003

// The headings' inner HTML, read back from the rendered page in order, and
// the contents put in place of each marker.
std::string insert_toc(std::string_view html, std::vector<Heading>& headings) {
    size_t pos = 0;
    for (Heading& h : headings) {
        std::string open = "<h" + std::to_string(h.level) + " id=\"" + h.id + "\">";
        size_t a = html.find(open, pos);
        if (a == std::string_view::npos) continue;
        a += open.size();
        size_t b = html.find("</h" + std::to_string(h.level) + ">", a);
        if (b == std::string_view::npos) continue;
        h.inner_html = html.substr(a, b - a);
        pos = b;
    }
    std::string contents = toc_html(headings);
    std::string out;
    out.reserve(html.size() + contents.size());
    size_t copied = 0;
    for (size_t m = html.find(kTocMarker); m != std::string_view::npos; m = html.find(kTocMarker, copied)) {
        out.append(html.substr(copied, m - copied)).append(contents);
        copied = m + kTocMarker.size();
    }
    out.append(html.substr(copied));
    return out;
}

cmark_llist* table_extension(cmark_parser* parser) {
    static std::once_flag once;
    std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
    cmark_syntax_extension* table = cmark_find_syntax_extension("table");
    if (!table) throw std::runtime_error("cmark-gfm table extension is missing");
    cmark_parser_attach_syntax_extension(parser, table);
    return cmark_parser_get_syntax_extensions(parser);
}

}  // namespace

std::string markdown_to_html(std::string_view protected_text, const std::vector<CodeEntry>& code,
                             const std::vector<MathEntry>& math, bool free_memory) {
    Comments comments(code, math);
    // The comments' text points into `source`, which lives to the end.
    const std::optional<std::string> expanded = rewrite_markdown_source(protected_text);
    const std::string_view source = expanded ? std::string_view(*expanded) : protected_text;
    std::string text = comments.tokenize(source);

    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(kOptions));
    if (!parser) throw std::bad_alloc();
    cmark_llist* extensions = table_extension(parser.get());
    cmark_parser_feed(parser.get(), text.data(), text.size());
    NodePtr doc(cmark_parser_finish(parser.get()));
    if (!doc) throw std::runtime_error("cmark-gfm parsing failed");

    // Replaced nodes stay alive until rendering is done: the text of their
    // children may point into their buffers.
    std::vector<NodePtr> graveyard;
    std::vector<cmark_node*> code_nodes, links, headings, paragraphs, span_marks;
    const bool has_span = source.find(kSpanOpenMark) != std::string_view::npos;
    {
        // Inline nodes are many; they matter only where a code span or a
        // link destination can hold a token.
        const bool walk_inlines = need_inline_walk(text, comments);
        cmark_iter* it = cmark_iter_new(doc.get());
        cmark_event_type ev;
        while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
            if (ev != CMARK_EVENT_ENTER) continue;
            cmark_node* n = cmark_iter_get_node(it);
            switch (cmark_node_get_type(n)) {
                case CMARK_NODE_CODE:
                case CMARK_NODE_CODE_BLOCK: code_nodes.push_back(n); break;
                case CMARK_NODE_LINK:
                case CMARK_NODE_IMAGE: links.push_back(n); break;
                case CMARK_NODE_HEADING: headings.push_back(n); break;
                case CMARK_NODE_PARAGRAPH: paragraphs.push_back(n); break;
                case CMARK_NODE_HTML_BLOCK:
                    if (has_span && std::strstr(cmark_node_get_literal(n), "\xEE\x80")) span_marks.push_back(n);
                    break;
                default: break;
            }
            cmark_node* first = cmark_node_first_child(n);
            if (!walk_inlines && first && (cmark_node_get_type(first) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE) {
                cmark_iter_reset(it, n, CMARK_EVENT_EXIT);
            }
        }
        cmark_iter_free(it);
    }

    // In code, what protection cut out goes back as the author wrote it.
    for (cmark_node* n : code_nodes) {
        const char* lit = cmark_node_get_literal(n);
        if (!lit) continue;
        std::string_view v(lit);
        if (v.find(kTokenOpen) != std::string_view::npos || v.find("_PLACEHOLDER_") != std::string_view::npos) {
            cmark_node_set_literal(n, comments.untokenize(v, true).c_str());
        }
    }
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
        cmark_node_replace(n, rendered_link(n));
        graveyard.emplace_back(n);
    }

    std::string().swap(text);

    // Headings become custom blocks with ids: an empty block (for the line
    // breaks around it) holding an inline node with the tags.
    IdRegistry ids;
    std::vector<Heading> toc;
    toc.reserve(headings.size());
    for (cmark_node* n : headings) {
        int level = cmark_node_get_heading_level(n);
        std::string plain;
        plain_text(n, comments, plain);
        std::string id = ids.unique(slugify(plain));
        std::string tag = "h" + std::to_string(level);
        cmark_node* block = cmark_node_new(CMARK_NODE_CUSTOM_BLOCK);
        cmark_node* inline_tags = cmark_node_new(CMARK_NODE_CUSTOM_INLINE);
        if (!block || !inline_tags) throw std::bad_alloc();
        cmark_node_set_on_enter(block, "");
        cmark_node_set_on_exit(block, "");
        cmark_node_set_on_enter(inline_tags, ("<" + tag + " id=\"" + id + "\">").c_str());
        cmark_node_set_on_exit(inline_tags, ("</" + tag + ">").c_str());
        while (cmark_node* c = cmark_node_first_child(n)) {
            cmark_node_unlink(c);
            cmark_node_append_child(inline_tags, c);
        }
        cmark_node_append_child(block, inline_tags);
        cmark_node_replace(n, block);
        graveyard.emplace_back(n);
        toc.push_back({level, std::move(id), {}});
    }

    // Each "[TOC]" paragraph becomes a marker, replaced by the contents once
    // the headings are rendered.
    bool has_toc = false;
    for (cmark_node* n : paragraphs) {
        if (!is_toc_paragraph(n)) continue;
        cmark_node_replace(n, new_node(CMARK_NODE_HTML_BLOCK, std::string(kTocMarker)));
        graveyard.emplace_back(n);
        has_toc = true;
    }

    // Paragraphs of a "span" block, between its marked open and close tags,
    // lose their <p>.
    for (cmark_node* n : span_marks) {
        if (!strip_mark(n, kSpanOpenMark)) {
            strip_mark(n, kSpanCloseMark);
            continue;
        }
        for (cmark_node* c = cmark_node_next(n); c;) {
            cmark_node* next = cmark_node_next(c);
            if (cmark_node_get_type(c) == CMARK_NODE_HTML_BLOCK &&
                std::string_view(cmark_node_get_literal(c)).find(kSpanCloseMark) != std::string_view::npos) {
                break;
            }
            if (cmark_node_get_type(c) == CMARK_NODE_PARAGRAPH) {
                cmark_node* bare = cmark_node_new(CMARK_NODE_CUSTOM_BLOCK);
                if (!bare) throw std::bad_alloc();
                cmark_node_set_on_enter(bare, "");
                cmark_node_set_on_exit(bare, "");
                while (cmark_node* k = cmark_node_first_child(c)) {
                    cmark_node_unlink(k);
                    cmark_node_append_child(bare, k);
                }
                cmark_node_replace(c, bare);
                graveyard.emplace_back(c);
            }
            c = next;
        }
    }

    std::unique_ptr<char, CharDeleter> rendered(cmark_render_html(doc.get(), kOptions, extensions));
    if (!rendered) throw std::runtime_error("cmark-gfm rendering failed");
    if (free_memory) {
        doc.reset();
        graveyard.clear();
    } else {
        // The process ends after this page: freeing node by node is wasted.
        (void)doc.release();
        for (NodePtr& n : graveyard) (void)n.release();
    }
    std::string_view html = rendered.get();
    std::string with_toc;
    if (has_toc) html = with_toc = insert_toc(html, toc);
    // Everywhere else (text, raw HTML, headings and the contents) the
    // tokens become the comments again.
    return comments.empty() ? std::string(html) : comments.untokenize(html, false);
}

std::string convert_markdown(std::string_view md) {
    Protected p = protect_markdown_code_and_math(md);
    std::string html = markdown_to_html(p.text, p.code_placeholders, p.math_placeholders);
    return restore_markdown_code_and_math(html, p.code_placeholders, p.math_placeholders);
}

}  // namespace velkor::pagewright
