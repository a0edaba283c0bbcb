// Markdown to HTML with cmark-gfm. cmark-gfm knows no heading ids, no [TOC]
// and no markdown="1"; those are added around it (text pre-pass, AST rewrite).
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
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

// ---- markdown="1" blocks ------------------------------------------------------

// Block containers whose content may be Markdown.
const std::unordered_set<std::string>& markdown_containers() {
    static const std::unordered_set<std::string> tags = {
        "address", "article", "aside", "blockquote", "details", "dialog", "div",    "fieldset",
        "figcaption", "figure", "footer", "form",   "header",  "main",   "nav",    "section"};
    return tags;
}

struct Edit {
    size_t pos;
    size_t erase;
    std::string insert;
};

// cmark-gfm ends an HTML block at the first blank line only, so the opening
// and closing tags are put into blocks of their own (blank lines around them)
// and the content between them is parsed as Markdown.
// Nothing when the text has no such block.
std::optional<std::string> expand_markdown_blocks(std::string_view text) {
    if (text.find("markdown") == std::string_view::npos) return std::nullopt;
    static const Regex open_re(
        R"(^[ ]{0,3}<([A-Za-z][A-Za-z0-9]*)(\b[^>]*?)\s+markdown\s*=\s*(?:"1"|'1'|1(?=[\s/>]))([^>]*)>)",
        Regex::Multiline);
    // The tag patterns, one per container name.
    static std::unordered_map<std::string, std::unique_ptr<Regex>> tag_patterns;
    std::vector<Edit> edits;
    if (!brantel::utf8_valid(text)) throw std::invalid_argument("the text is not valid UTF-8");
    size_t next_line = 0;  // lines before this one are done
    for (size_t hit = text.find("markdown"); hit != std::string_view::npos; hit = text.find("markdown", hit + 8)) {
        size_t line = text.rfind('\n', hit);
        line = line == std::string_view::npos ? 0 : line + 1;
        if (line < next_line) continue;
        auto m = open_re.match_at_checked(text, line);
        if (!m) continue;
        next_line = m->end();
        std::string tag = brantel::to_lower(m->view(1));
        if (!markdown_containers().count(tag)) continue;
        auto& tag_re = tag_patterns[tag];
        if (!tag_re) tag_re = std::make_unique<Regex>("<(/?)" + tag + R"((?=[\s/>])[^>]*>)", Regex::IgnoreCase);
        // The matching close tag, counting nested tags of the same name.
        size_t depth = 1;
        size_t scan = m->end();
        std::optional<Match> close;
        while (auto t = tag_re->search_checked(text, scan)) {
            scan = t->end();
            if (!t->view(1).empty()) {
                if (--depth == 0) {
                    close = t;
                    break;
                }
            } else if (!t->view().ends_with("/>")) {
                ++depth;
            }
        }
        if (!close) continue;
        std::string open_tag = "<";
        open_tag.append(m->view(1)).append(m->view(2)).append(m->view(3)).append(">\n\n");
        size_t lead = m->view().find('<');
        edits.push_back({m->start() + lead, m->end() - m->start() - lead, std::move(open_tag)});
        edits.push_back({close->start(), 0, "\n\n"});
        edits.push_back({close->end(), 0, "\n\n"});
    }
    if (edits.empty()) return std::nullopt;
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.pos < b.pos; });
    std::string out;
    out.reserve(text.size() + edits.size() * 4);
    size_t at = 0;
    for (const Edit& e : edits) {
        if (e.pos < at) continue;
        out.append(text.substr(at, e.pos - at)).append(e.insert);
        at = e.pos + e.erase;
    }
    out.append(text.substr(at));
    return out;
}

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

void plain_text(cmark_node* node, const Comments& comments, std::string& out) {
    for (cmark_node* c = cmark_node_first_child(node); c; c = cmark_node_next(c)) {
        switch (cmark_node_get_type(c)) {
            case CMARK_NODE_TEXT: out += comments.plain_text_of(literal_of(c)); break;
            case CMARK_NODE_CODE: out += literal_of(c); break;
            case CMARK_NODE_HTML_INLINE: out += comments.plain_of(literal_of(c)); break;
            case CMARK_NODE_SOFTBREAK:
            case CMARK_NODE_LINEBREAK: out += ' '; break;
            default: plain_text(c, comments, out);
        }
    }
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

// Whether a token can stand in a code span (a backtick is left after
// protection) or in a link destination ("](" with a token before its ")").
bool need_inline_walk(std::string_view text, const Comments& comments) {
    if (comments.empty()) return false;
    if (text.find('`') != std::string_view::npos) return true;
    for (size_t p = text.find("]("); p != std::string_view::npos; p = text.find("](", p + 2)) {
        size_t end = text.find_first_of(")\n", p + 2);
        if (text.substr(p + 2, end == std::string_view::npos ? end : end - p - 2).find(kTokenOpen) !=
            std::string_view::npos) {
            return true;
        }
    }
    return false;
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
                             const std::vector<MathEntry>& math) {
    Comments comments(code, math);
    // The comments' text points into `source`, which lives to the end.
    const std::optional<std::string> expanded = expand_markdown_blocks(protected_text);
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
    std::vector<cmark_node*> code_nodes, links, headings, paragraphs;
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

    std::unique_ptr<char, CharDeleter> rendered(cmark_render_html(doc.get(), kOptions, extensions));
    if (!rendered) throw std::runtime_error("cmark-gfm rendering failed");
    doc.reset();
    graveyard.clear();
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
