#pragma once
// A line scanner that follows the block structure of a Markdown page (block
// quotes, list items, fences, indented code, HTML blocks) closely enough to
// tell which lines cmark-gfm reads as code or raw HTML. Used by the rewrites
// made before parsing and to find where a page may be cut into pieces.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor::pagewright::blocks {

inline bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }
inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool starts_with_ci(std::string_view s, size_t pos, std::string_view word) {
    if (pos + word.size() > s.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (lower(s[pos + i]) != word[i]) return false;
    }
    return true;
}

inline size_t find_ci(std::string_view s, std::string_view word, size_t pos = 0) {
    for (size_t i = pos; i + word.size() <= s.size(); ++i) {
        const char c = lower(s[i]);
        if (c == word[0] && starts_with_ci(s, i, word)) return i;
        if (c != word[0]) {
            // Jump to the next candidate first letter in either case.
            size_t a = s.find(word[0], i + 1);
            size_t b = s.find(static_cast<char>(word[0] - 'a' + 'A'), i + 1);
            size_t next = std::min(a, b);
            if (next == std::string_view::npos) return std::string_view::npos;
            i = next - 1;
        }
    }
    return std::string_view::npos;
}

// Block containers whose content may be Markdown.
inline bool is_container_tag(std::string_view lowered) {
    static constexpr std::string_view tags[] = {"address", "article", "aside",  "blockquote", "details", "dialog",
                                                "div",     "fieldset", "figcaption", "figure", "footer",  "form",
                                                "header",  "main",     "nav",    "section"};
    return std::find(std::begin(tags), std::end(tags), lowered) != std::end(tags);
}

// Tag names that open an HTML block ending at a blank line.
inline bool is_html_block_tag(std::string_view lowered) {
    static constexpr std::string_view tags[] = {
        "address", "article", "aside", "base", "basefont", "blockquote", "body", "caption", "center", "col",
        "colgroup", "dd", "details", "dialog", "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure",
        "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head", "header", "hr", "html",
        "iframe", "legend", "li", "link", "main", "menu", "menuitem", "nav", "noframes", "ol", "optgroup", "option",
        "p", "param", "section", "source", "summary", "table", "tbody", "td", "tfoot", "th", "thead", "title", "tr",
        "track", "ul"};
    return std::find(std::begin(tags), std::end(tags), lowered) != std::end(tags);
}

enum class LineKind { Text, Code, Html };

// Follows the block structure line by line, as far as telling code from the
// rest needs.
class BlockScanner {
public:
    explicit BlockScanner(std::string_view text) : text_(text) {}

    // Kind of the line [start, end); lines are given in order.
    LineKind line(size_t start, size_t end) {
        ls_ = start;
        le_ = end;
        p_ = start;
        col_ = 0;
        size_t matched = match_containers();

        if (fence_) {
            if (matched >= fence_->depth) {
                if (closes_fence()) fence_.reset();
                return LineKind::Code;
            }
            fence_.reset();
        } else if (html_end_) {
            if (matched >= html_depth_) {
                if (ends_html_block()) html_end_ = 0;
                return LineKind::Html;
            }
            html_end_ = 0;
        } else if (indented_) {
            if (matched >= indented_depth_ && (blank() || indent() >= 4)) return LineKind::Code;
            indented_ = false;
        }

        if (matched < containers_.size()) {
            if (paragraph_ && !blank() && !starts_block()) return LineKind::Text;  // lazy continuation
            containers_.resize(matched);
        }
        open_containers();

        if (blank()) {
            paragraph_ = false;
            return LineKind::Text;
        }
        if (indent() >= 4 && !paragraph_) {
            indented_ = true;
            indented_depth_ = containers_.size();
            return LineKind::Code;
        }
        skip_indent(3);
        if (auto f = fence_open()) {
            fence_ = f;
            paragraph_ = false;
            return LineKind::Code;
        }
        if (int type = html_start()) {
            paragraph_ = false;
            html_depth_ = containers_.size();
            html_end_ = type;
            if (type <= 5 && ends_html_block()) html_end_ = 0;
            return LineKind::Html;
        }
        const char c = p_ < le_ ? text_[p_] : '\n';
        paragraph_ = !(c == '#' || thematic_break());
        return LineKind::Text;
    }

    // Whether a fence or an HTML block of the top level is open: the next
    // line may belong to it.
    bool top_level_block_open() const {
        return (fence_ && fence_->depth == 0) || (html_end_ != 0 && html_depth_ == 0);
    }

    // After a rewritten tag: what follows starts afresh at the top level.
    void reset() {
        containers_.clear();
        fence_.reset();
        html_end_ = 0;
        indented_ = false;
        paragraph_ = false;
    }

private:
    struct Container {
        bool quote;
        size_t col;  // list item: the column its content starts at
    };
    struct Fence {
        char c;
        size_t len;
        size_t depth;
    };

    // Spaces and tabs from p_ as columns, without consuming them.
    size_t indent() const {
        size_t col = col_;
        for (size_t q = p_; q < le_ && is_space_or_tab(text_[q]); ++q) col = text_[q] == '\t' ? (col / 4 + 1) * 4 : col + 1;
        return col - col_;
    }
    void skip_indent(size_t max_cols) {
        size_t start = col_;
        while (p_ < le_ && is_space_or_tab(text_[p_])) {
            size_t next = text_[p_] == '\t' ? (col_ / 4 + 1) * 4 : col_ + 1;
            if (next - start > max_cols) break;
            col_ = next;
            ++p_;
        }
    }
    bool blank() const {
        for (size_t q = p_; q < le_; ++q) {
            if (!is_space_or_tab(text_[q]) && text_[q] != '\r') return false;
        }
        return true;
    }

    size_t match_containers() {
        size_t matched = 0;
        for (const Container& k : containers_) {
            if (k.quote) {
                size_t save_p = p_, save_col = col_;
                skip_indent(3);
                if (p_ < le_ && text_[p_] == '>') {
                    ++p_;
                    ++col_;
                    if (p_ < le_ && is_space_or_tab(text_[p_])) {
                        ++p_;
                        ++col_;
                    }
                } else {
                    p_ = save_p;
                    col_ = save_col;
                    break;
                }
            } else if (!blank()) {
                if (col_ + indent() < k.col) break;
                skip_indent(k.col - col_);
            }
            ++matched;
        }
        return matched;
    }

    bool thematic_break() const {
        size_t q = p_;
        while (q < le_ && is_space_or_tab(text_[q])) ++q;
        if (q >= le_ || (text_[q] != '-' && text_[q] != '*' && text_[q] != '_')) return false;
        const char c = text_[q];
        size_t n = 0;
        for (; q < le_; ++q) {
            if (text_[q] == c) {
                ++n;
            } else if (!is_space_or_tab(text_[q]) && text_[q] != '\r') {
                return false;
            }
        }
        return n >= 3;
    }

    // List marker at p_ (after up to three spaces): the column of the content.
    std::optional<std::pair<size_t, size_t>> list_marker() const {
        size_t q = p_;
        size_t col = col_;
        const char c = q < le_ ? text_[q] : '\n';
        bool empty_start_one = true;
        if (c == '-' || c == '+' || c == '*') {
            if (thematic_break()) return std::nullopt;
            ++q;
        } else if (is_digit(c)) {
            size_t d = q;
            while (q < le_ && is_digit(text_[q]) && q - d < 9) ++q;
            if (q >= le_ || (text_[q] != '.' && text_[q] != ')')) return std::nullopt;
            empty_start_one = text_.substr(d, q - d) == "1";
            ++q;
        } else {
            return std::nullopt;
        }
        col += q - p_;
        const bool eol = q >= le_ || text_[q] == '\r';
        if (!eol && !is_space_or_tab(text_[q])) return std::nullopt;
        // A paragraph is interrupted only by a non-empty item, ordered ones from 1.
        if (paragraph_ && (eol || !empty_start_one)) return std::nullopt;
        size_t spaces = 0;
        size_t r = q;
        while (r < le_ && is_space_or_tab(text_[r])) {
            spaces += text_[r] == '\t' ? 4 - (col + spaces) % 4 : 1;
            ++r;
        }
        const bool rest_blank = r >= le_ || text_[r] == '\r';
        if (eol || rest_blank || spaces >= 5) return std::make_pair(q + (eol ? 0 : 1), col + 1);
        return std::make_pair(r, col + spaces);
    }

    bool starts_block() {
        size_t save_p = p_, save_col = col_;
        skip_indent(3);
        bool starts = indent() < 4 && p_ < le_ &&
                      (text_[p_] == '>' || text_[p_] == '#' || list_marker() || fence_open() || html_start() ||
                       thematic_break());
        p_ = save_p;
        col_ = save_col;
        return starts;
    }

    void open_containers() {
        while (true) {
            size_t save_p = p_, save_col = col_;
            skip_indent(3);
            if (indent() >= 4 || p_ >= le_) {
                p_ = save_p;
                col_ = save_col;
                return;
            }
            if (text_[p_] == '>') {
                ++p_;
                ++col_;
                if (p_ < le_ && is_space_or_tab(text_[p_])) {
                    ++p_;
                    ++col_;
                }
                containers_.push_back({true, 0});
                paragraph_ = false;
                continue;
            }
            if (auto m = list_marker()) {
                col_ += m->first - p_;  // tabs after the marker are counted in m->second
                p_ = m->first;
                col_ = m->second;
                containers_.push_back({false, m->second});
                paragraph_ = false;
                continue;
            }
            p_ = save_p;
            col_ = save_col;
            return;
        }
    }

    std::optional<Fence> fence_open() const {
        if (p_ >= le_ || (text_[p_] != '`' && text_[p_] != '~')) return std::nullopt;
        const char c = text_[p_];
        size_t q = p_;
        while (q < le_ && text_[q] == c) ++q;
        if (q - p_ < 3) return std::nullopt;
        if (c == '`' && text_.substr(q, le_ - q).find('`') != std::string_view::npos) return std::nullopt;
        return Fence{c, q - p_, containers_.size()};
    }

    bool closes_fence() {
        skip_indent(3);
        if (indent() >= 4) return false;
        size_t q = p_;
        while (q < le_ && text_[q] == fence_->c) ++q;
        if (q - p_ < fence_->len) return false;
        for (; q < le_; ++q) {
            if (!is_space_or_tab(text_[q]) && text_[q] != '\r') return false;
        }
        return true;
    }

    // The kind (1 to 7) of HTML block that starts at p_, or 0.
    int html_start() const {
        std::string_view s = text_.substr(p_, le_ - p_);
        if (s.empty() || s[0] != '<') return 0;
        for (std::string_view name : {"script", "pre", "style", "textarea"}) {
            if (s.size() > 1 && lower(s[1]) == name[0] && starts_with_ci(s, 1, name)) {
                size_t k = 1 + name.size();
                if (k >= s.size() || is_space_or_tab(s[k]) || s[k] == '>' || s[k] == '\r') return 1;
            }
        }
        if (s.starts_with("<!--")) return 2;
        if (s.starts_with("<?")) return 3;
        if (s.size() > 2 && s[1] == '!' && is_alpha(s[2])) return 4;
        if (s.starts_with("<![CDATA[")) return 5;
        size_t k = s.size() > 1 && s[1] == '/' ? 2 : 1;
        const size_t name_start = k;
        char name[12];
        size_t len = 0;
        while (k < s.size() && (is_alpha(s[k]) || is_digit(s[k]))) {
            if (len < sizeof name) name[len] = lower(s[k]);
            ++len;
            ++k;
        }
        if (len == 0 || !is_alpha(s[name_start])) return 0;
        if (len <= sizeof name && is_html_block_tag(std::string_view(name, len)) &&
            (k >= s.size() || is_space_or_tab(s[k]) || s[k] == '>' || s[k] == '\r' || s.substr(k).starts_with("/>"))) {
            return 6;
        }
        // A complete tag alone on its line (it cannot interrupt a paragraph).
        if (paragraph_) return 0;
        size_t gt = s.find('>');
        if (gt == std::string_view::npos) return 0;
        for (size_t q = gt + 1; q < s.size(); ++q) {
            if (!is_space_or_tab(s[q]) && s[q] != '\r') return 0;
        }
        return 7;
    }

    bool ends_html_block() const {
        std::string_view s = text_.substr(ls_, le_ - ls_);
        switch (html_end_) {
            case 1:
                return find_ci(s, "</script>") != std::string_view::npos || find_ci(s, "</pre>") != std::string_view::npos ||
                       find_ci(s, "</style>") != std::string_view::npos ||
                       find_ci(s, "</textarea>") != std::string_view::npos;
            case 2: return s.find("-->") != std::string_view::npos;
            case 3: return s.find("?>") != std::string_view::npos;
            case 4: return s.find('>') != std::string_view::npos;
            case 5: return s.find("]]>") != std::string_view::npos;
            default: return blank();
        }
    }

    std::string_view text_;
    size_t ls_ = 0, le_ = 0, p_ = 0, col_ = 0;
    std::vector<Container> containers_;
    std::optional<Fence> fence_;
    int html_end_ = 0;
    size_t html_depth_ = 0;
    bool indented_ = false;
    size_t indented_depth_ = 0;
    bool paragraph_ = false;
};

// Replaces [pos, pos + erase) by `insert`, which points into static text or
// into the rewritten open tags (kept alive until the edits are applied).

inline bool is_blank_line(std::string_view text, size_t start, size_t end) {
    for (size_t i = start; i < end; ++i) {
        if (!is_space_or_tab(text[i]) && text[i] != '\r') return false;
    }
    return true;
}

// "#" to "######" at the start, then white space or the end of the line.
inline bool is_atx_heading(std::string_view text, size_t start, size_t end) {
    size_t i = start;
    while (i < end && text[i] == '#' && i - start < 7) ++i;
    if (i == start || i - start > 6) return false;
    return i == end || is_space_or_tab(text[i]) || text[i] == '\r';
}

// A line that may hold a link reference definition ("[label]:" after
// quote or list markers): such definitions reach across the whole page.
inline bool may_define_reference(std::string_view text, size_t start, size_t end) {
    size_t i = start;
    while (i < end && std::string_view(" \t>-*+.)0123456789").find(text[i]) != std::string_view::npos) ++i;
    if (i >= end || text[i] != '[') return false;
    size_t close = text.find("]:", i);
    return close != std::string_view::npos && close < end;
}

}  // namespace velkor::pagewright::blocks
