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

// Case-blind occurrences of a lower-case word, at or after positions that
// only grow (from `from` on). Each letter case of its first character has a
// cursor of its own that only moves forward, so no stretch of the text is
// read twice however often the other case is missing.
class CaseBlindFind {
public:
    CaseBlindFind(std::string_view s, std::string_view word, size_t from = 0)
        : s_(s), word_(word), lo_(word.empty() ? '\0' : word[0]), up_(upper(lo_)) {
        lo_at_ = s_.find(lo_, from);
        up_at_ = up_ == lo_ ? std::string_view::npos : s_.find(up_, from);
    }

    size_t at_or_after(size_t pos) {
        if (word_.empty()) return pos <= s_.size() ? pos : std::string_view::npos;
        while (true) {
            if (lo_at_ < pos) lo_at_ = s_.find(lo_, pos);
            if (up_at_ < pos) up_at_ = s_.find(up_, pos);
            const size_t i = std::min(lo_at_, up_at_);
            if (i == std::string_view::npos || i + word_.size() > s_.size()) return std::string_view::npos;
            if (starts_with_ci(s_, i, word_)) return i;
            pos = i + 1;
        }
    }

private:
    static char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

    std::string_view s_, word_;
    char lo_, up_;
    size_t lo_at_, up_at_;  // the next occurrence of each case, npos: none left
};

inline size_t find_ci(std::string_view s, std::string_view word, size_t pos = 0) {
    return CaseBlindFind(s, word, pos).at_or_after(pos);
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

// White space inside an HTML tag.
inline bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The end of the open or closing tag whose "<" is at lt, as cmark-gfm's
// grammar for raw HTML has it, or npos. `quote_end(q)`: the quote that
// closes the attribute value opened by the quote at q, or npos.
template <typename QuoteEnd>
size_t html_tag_end(std::string_view s, size_t lt, QuoteEnd&& quote_end) {
    constexpr size_t npos = std::string_view::npos;
    const size_t n = s.size();
    auto skip_spaces = [&](size_t k) {
        while (k < n && is_tag_space(s[k])) ++k;
        return k;
    };
    size_t j = lt + 1;
    const bool closing = j < n && s[j] == '/';
    if (closing) ++j;
    if (j >= n || !is_alpha(s[j])) return npos;
    while (j < n && (is_alpha(s[j]) || is_digit(s[j]) || s[j] == '-')) ++j;
    if (closing) {
        j = skip_spaces(j);
        return j < n && s[j] == '>' ? j + 1 : npos;
    }
    while (true) {
        const size_t spaces = j;
        j = skip_spaces(j);
        if (j == spaces || j >= n || !(is_alpha(s[j]) || s[j] == '_' || s[j] == ':')) break;
        ++j;
        while (j < n && (is_alpha(s[j]) || is_digit(s[j]) || s[j] == '_' || s[j] == ':' || s[j] == '.' || s[j] == '-')) {
            ++j;
        }
        size_t v = skip_spaces(j);
        if (v >= n || s[v] != '=') continue;
        v = skip_spaces(v + 1);
        if (v >= n) return npos;
        if (s[v] == '"' || s[v] == '\'') {
            const size_t q = quote_end(v);
            if (q == npos) return npos;
            j = q + 1;
        } else {
            size_t w = v;
            while (w < n && !is_tag_space(s[w]) && std::string_view("\"'=<>`").find(s[w]) == npos) ++w;
            if (w == v) return npos;
            j = w;
        }
    }
    if (j < n && s[j] == '/') ++j;
    return j < n && s[j] == '>' ? j + 1 : npos;
}

// "#" to "######" at the start, then white space or the end of the line.
inline bool is_atx_heading(std::string_view text, size_t start, size_t end) {
    size_t i = start;
    while (i < end && text[i] == '#' && i - start < 7) ++i;
    if (i == start || i - start > 6) return false;
    return i == end || is_space_or_tab(text[i]) || text[i] == '\r';
}

enum class LineKind { Text, Code, Html };

// What a text line gives the inline parser.
enum class InlineText {
    None,       // nothing (a blank line, a thematic break, an underline)
    Paragraph,  // the first line of a paragraph
    Continued,  // a further line of the open paragraph
    Heading,    // an ATX heading: the line alone
    TableRow,   // a row of a table: each cell alone
    TableStart  // a delimiter row: the paragraph's last line was the table's header row
};

// What a line of code, or of an HTML comment block, is to its block.
enum class CodeRole {
    None,
    FenceOpen,
    FenceBody,
    FenceClose,
    IndentedOpen,
    IndentedBody,
    IndentedBlank,
    CommentOpen,
    CommentBody,
    CommentClose
};

// Follows the block structure line by line, as far as telling code from the
// rest needs. Columns are counted as cmark-gfm counts them: a tab runs to the
// next multiple of four, and a tab that a container or an indentation takes
// only part of leaves the rest of its columns as spaces.
class BlockScanner {
public:
    explicit BlockScanner(std::string_view text) : text_(text) {}

    // Kind of the line [start, end); lines are given in order. The line
    // break is not part of the line (a "\r" before a "\n" may be).
    LineKind line(size_t start, size_t end) {
        ls_ = start;
        le_ = end;
        p_ = start;
        col_ = 0;
        partial_ = false;
        role_ = CodeRole::None;
        inline_ = InlineText::None;
        defined_ = {};
        size_t matched = match_containers();
        if (table_ && matched < table_depth_) table_ = false;
        // Only a line that reaches the paragraph's container interrupts it
        // (list items that may not, setext underlines, tables).
        interrupts_ = paragraph_ && matched == containers_.size();

        if (fence_) {
            if (matched >= fence_->depth) {
                if (closes_fence()) {
                    fence_.reset();
                    role_ = CodeRole::FenceClose;
                } else {
                    for (size_t i = fence_->offset; i > 0 && p_ < le_ && is_space_or_tab(text_[p_]); --i) {
                        advance_columns(1);
                    }
                    role_ = CodeRole::FenceBody;
                }
                mark_children();
                return LineKind::Code;
            }
            fence_.reset();
        } else if (html_end_) {
            if (matched >= html_depth_) {
                const bool comment = html_end_ == 2;
                if (ends_html_block()) html_end_ = 0;
                if (comment) role_ = html_end_ ? CodeRole::CommentBody : CodeRole::CommentClose;
                if (!blank()) mark_children();
                return LineKind::Html;
            }
            html_end_ = 0;
        } else if (indented_) {
            if (matched >= indented_depth_ && (blank() || indent_reaches(4))) {
                if (blank()) {
                    // cmark-gfm keeps what lies beyond the indentation of a
                    // blank line; blank lines at the end are dropped.
                    if (indent_reaches(4)) {
                        advance_columns(4);
                    } else {
                        skip_indent(indent());
                    }
                    role_ = CodeRole::IndentedBlank;
                } else {
                    advance_columns(4);
                    role_ = CodeRole::IndentedBody;
                    mark_children();
                }
                return LineKind::Code;
            }
            indented_ = false;
        }

        if (matched < containers_.size()) {
            if (paragraph_ && !blank() && !starts_block()) {  // lazy continuation
                continue_paragraph(true);
                inline_ = InlineText::Continued;
                return LineKind::Text;
            }
            containers_.resize(matched);
        }
        const size_t before = containers_.size();
        open_containers();
        if (containers_.size() != before) table_ = false;

        if (blank()) {
            // A list item that holds only reference definitions is empty.
            if (paragraph_ && only_references() && para_sole_child_ && para_depth_ == containers_.size() &&
                !containers_.empty()) {
                containers_.back().has_child = false;
            }
            paragraph_ = false;
            table_ = false;
            return LineKind::Text;
        }
        const bool had_child = !containers_.empty() && containers_.back().has_child;
        mark_children();
        if (indent_reaches(4) && !paragraph_) {
            indented_ = true;
            indented_depth_ = containers_.size();
            table_ = false;
            block_start_ = p_;
            block_pad_ = partial_ ? col_ - column_of(p_) : 0;
            advance_columns(4);
            role_ = CodeRole::IndentedOpen;
            return LineKind::Code;
        }
        const size_t content = p_;
        const size_t content_pad = partial_ ? col_ - column_of(p_) : 0;
        skip_indent(3);
        if (p_ < le_ && is_space_or_tab(text_[p_])) {
            // Four columns in with a paragraph open: it goes on.
            continue_paragraph();
            inline_ = InlineText::Continued;
            return LineKind::Text;
        }
        if (auto f = fence_open()) {
            f->offset = p_ - content;
            fence_pos_ = p_;
            block_start_ = content;
            block_pad_ = content_pad;
            fence_ = f;
            paragraph_ = false;
            table_ = false;
            role_ = CodeRole::FenceOpen;
            return LineKind::Code;
        }
        if (int type = html_start()) {
            paragraph_ = false;
            table_ = false;
            html_depth_ = containers_.size();
            html_end_ = type;
            if (type == 2) {
                block_start_ = p_;
                role_ = CodeRole::CommentOpen;
            }
            if (type <= 5 && ends_html_block()) html_end_ = 0;
            return LineKind::Html;
        }
        if (interrupts_ && only_references() && setext_underline()) {
            // cmark-gfm keeps an underline below reference definitions as text.
            continue_paragraph();
            inline_ = InlineText::Continued;
        } else if (is_atx_heading(text_, p_, le_) || thematic_break()) {
            if (!thematic_break()) inline_ = InlineText::Heading;
            paragraph_ = false;
            table_ = false;
        } else if (table_ && !lone_pipe()) {
            // A row of the table: no paragraph for the next line to continue.
            inline_ = InlineText::TableRow;
        } else if (interrupts_ && (setext_underline() || starts_table())) {
            if (table_) inline_ = InlineText::TableStart;
            paragraph_ = false;
        } else {
            table_ = false;  // a line without a cell ends it
            inline_ = paragraph_ ? InlineText::Continued : InlineText::Paragraph;
            if (!paragraph_) {
                refs_ = Refs::Done;  // its first line must open a definition
                para_sole_child_ = !had_child;
                para_depth_ = containers_.size();
            }
            paragraph_ = true;
            continue_paragraph();
        }
        return LineKind::Text;
    }

    // The last line's text for the inline parser, and where that text starts:
    // Paragraph, Continued: the paragraph's line; Heading, TableRow: the line
    // after its containers and indentation.
    InlineText inline_text() const { return inline_; }
    // The label of a link reference definition that the last line completes
    // (its destination stands on it), or nothing.
    std::string_view defined_label() const { return defined_; }
    // Whether the open paragraph holds link reference definitions and
    // nothing else so far (the parser takes them out of its text).
    bool paragraph_of_references() const { return paragraph_ && only_references(); }
    size_t inline_start() const {
        return inline_ == InlineText::Paragraph || inline_ == InlineText::Continued ? para_start_ : p_;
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
        table_ = false;
    }

    // The fence opened on the last line is text after all (its backticks
    // were taken by something that ended there): the line goes on a
    // paragraph of the top level.
    void drop_fence() {
        fence_.reset();
        containers_.clear();
        table_ = false;
        paragraph_ = true;
        refs_ = Refs::No;
        para_start_ = para_end_ = le_;
    }

    // ---- the last line, as code ----
    CodeRole role() const { return role_; }
    // FenceOpen, IndentedOpen: where the block starts (where its first
    // line's indentation starts, after its containers), and the columns of
    // a tab there that its containers take: text put in the block's place
    // needs as many spaces before it to stay in them.
    size_t block_start() const { return block_start_; }
    size_t block_pad() const { return block_pad_; }
    // FenceOpen: the fence and its info string, trimmed.
    size_t fence_pos() const { return fence_pos_; }
    char fence_char() const { return fence_->c; }
    size_t fence_length() const { return fence_->len; }
    size_t fence_depth() const { return fence_->depth; }
    std::string_view info() const {
        size_t a = fence_pos_ + fence_->len, b = le_;
        while (a < b && (is_space_or_tab(text_[a]) || text_[a] == '\r')) ++a;
        while (b > a && (is_space_or_tab(text_[b - 1]) || text_[b - 1] == '\r')) --b;
        return text_.substr(a, b - a);
    }
    // FenceClose: the end of the closing fence.
    size_t fence_end() const { return fence_end_; }
    // CommentOpen: whether the comment ends on its first line.
    bool comment_closed() const { return html_end_ == 0; }
    // FenceBody, IndentedOpen, IndentedBody, IndentedBlank, CommentBody,
    // CommentClose: the line's code is code_pad() spaces, then the text from
    // code_start() to the line's end.
    size_t code_pad() const { return partial_ ? tab_end(col_) - col_ : 0; }
    size_t code_start() const { return partial_ ? p_ + 1 : p_; }

private:
    struct Container {
        bool quote;
        size_t width;    // list item: the columns of its marker and indentation
        bool has_child;  // list item: a blank line ends it while it is empty
    };
    struct Fence {
        char c;
        size_t len;
        size_t depth;
        size_t offset = 0;  // bytes of indentation before the fence
    };

    static size_t tab_end(size_t col) { return (col / 4 + 1) * 4; }

    // The column at which the byte at q stands on the line.
    size_t column_of(size_t q) const {
        size_t col = 0;
        for (size_t k = ls_; k < q; ++k) col = text_[k] == '\t' ? tab_end(col) : col + 1;
        return col;
    }

    // Spaces and tabs from p_ as columns, without consuming them.
    size_t indent() const {
        size_t col = col_;
        for (size_t q = p_; q < le_ && is_space_or_tab(text_[q]); ++q) col = text_[q] == '\t' ? tab_end(col) : col + 1;
        return col - col_;
    }
    // Whether the spaces and tabs from p_ reach n columns: read only as far
    // as that takes (a line may be deep in containers, each asking).
    bool indent_reaches(size_t n) const {
        size_t col = col_;
        for (size_t q = p_; q < le_ && col - col_ < n && is_space_or_tab(text_[q]); ++q) {
            col = text_[q] == '\t' ? tab_end(col) : col + 1;
        }
        return col - col_ >= n;
    }
    // Whole spaces and tabs, up to max_cols columns.
    void skip_indent(size_t max_cols) {
        size_t start = col_;
        while (p_ < le_ && is_space_or_tab(text_[p_])) {
            size_t next = text_[p_] == '\t' ? tab_end(col_) : col_ + 1;
            if (next - start > max_cols) break;
            col_ = next;
            ++p_;
            partial_ = false;
        }
    }
    // Exactly n columns of white space (as far as there is some), taking
    // part of a tab where it reaches further.
    void advance_columns(size_t n) {
        while (n > 0 && p_ < le_ && is_space_or_tab(text_[p_])) {
            if (text_[p_] == ' ') {
                ++p_;
                ++col_;
                --n;
                continue;
            }
            const size_t width = tab_end(col_) - col_;
            if (width <= n) {
                ++p_;
                col_ += width;
                n -= width;
                partial_ = false;
            } else {
                col_ += n;
                n = 0;
                partial_ = true;
            }
        }
    }
    bool blank() const {
        for (size_t q = p_; q < le_; ++q) {
            if (!is_space_or_tab(text_[q]) && text_[q] != '\r') return false;
        }
        return true;
    }
    void mark_children() {
        for (Container& k : containers_) k.has_child = true;
    }

    size_t match_containers() {
        size_t matched = 0;
        for (const Container& k : containers_) {
            if (k.quote) {
                size_t save_p = p_, save_col = col_;
                bool save_partial = partial_;
                skip_indent(3);
                if (p_ < le_ && text_[p_] == '>') {
                    ++p_;
                    ++col_;
                    advance_columns(1);
                } else {
                    p_ = save_p;
                    col_ = save_col;
                    partial_ = save_partial;
                    break;
                }
            } else if (indent_reaches(k.width)) {
                advance_columns(k.width);
            } else if (blank() && k.has_child) {
                skip_indent(indent());
            } else {
                break;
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
        // Each list marker of a line asks ("- - - - a"): what an earlier
        // marker's walk found answers for the markers up to where it stopped.
        if (no_break_.start == ls_ && no_break_.c == c && q >= no_break_.from && q < no_break_.stop) return false;
        size_t n = 0;
        for (size_t r = q; r < le_; ++r) {
            if (text_[r] == c) {
                ++n;
            } else if (!is_space_or_tab(text_[r]) && text_[r] != '\r') {
                no_break_ = {ls_, c, q, r};
                return false;
            }
        }
        return n >= 3;
    }

    // A line of the open paragraph, from p_. The paragraph keeps the white
    // space that starts a lazy line, which a table's header row then has.
    void continue_paragraph(bool lazy = false) {
        const Refs before = refs_;
        std::string_view label;
        refs_ = reference_line(refs_, label);
        if (!label.empty() || refs_ == Refs::NeedLabelEnd) ref_label_ = label;
        if ((refs_ == Refs::MayTitle || refs_ == Refs::Done) &&
            (before == Refs::NeedLabelEnd || before == Refs::NeedDestination || !label.empty())) {
            defined_ = ref_label_;
        }
        para_start_ = p_;
        if (!lazy) {
            while (para_start_ < le_ && is_space_or_tab(text_[para_start_])) ++para_start_;
        }
        para_end_ = le_;
    }
    // The paragraph holds link reference definitions and nothing else.
    bool only_references() const { return refs_ == Refs::Done || refs_ == Refs::MayTitle; }

    // Where a paragraph of link reference definitions stands after the line
    // from p_: "[label]:", a destination and an optional title, each of
    // which may start the next line (the label may go on over lines).
    enum class Refs { No, Done, NeedDestination, MayTitle, NeedLabelEnd };
    // `label`: the label of a definition that the line opens (so far, when
    // it goes on over the next line).
    Refs reference_line(Refs before, std::string_view& label) const {
        size_t q = p_;
        while (q < le_ && is_space_or_tab(text_[q])) ++q;
        auto line_end = [&](size_t k) {
            while (k < le_ && is_space_or_tab(text_[k])) ++k;
            return k >= le_ || text_[k] == '\r';
        };
        if (before == Refs::No) return Refs::No;
        if (before == Refs::MayTitle) {
            const size_t t = title_end(q);
            if (t != std::string_view::npos && line_end(t)) return Refs::Done;
        }
        if (before != Refs::NeedDestination) {
            size_t start = 0;
            if (before == Refs::NeedLabelEnd) {
                start = static_cast<size_t>(ref_label_.data() - text_.data());
            } else {
                if (q >= le_ || text_[q] != '[') return Refs::No;
                start = ++q;
            }
            while (q < le_ && text_[q] != ']' && text_[q] != '[') q += text_[q] == '\\' ? 2 : 1;
            if (q >= le_ && q - start < 999) {
                label = text_.substr(start, le_ - start);
                return Refs::NeedLabelEnd;
            }
            if (q + 1 >= le_ || text_[q] != ']' || text_[q + 1] != ':' || q == start || q - start > 999) return Refs::No;
            label = text_.substr(start, q - start);
            q += 2;
            if (line_end(q)) return Refs::NeedDestination;
            while (is_space_or_tab(text_[q])) ++q;
        }
        const size_t dest_end = destination_end(q);
        if (dest_end == std::string_view::npos) return Refs::No;
        if (line_end(dest_end)) return Refs::MayTitle;
        q = dest_end;
        while (q < le_ && is_space_or_tab(text_[q])) ++q;
        if (q == dest_end) return Refs::No;
        const size_t t = title_end(q);
        return t != std::string_view::npos && line_end(t) ? Refs::Done : Refs::No;
    }

    // The end of a link destination at q, or npos.
    size_t destination_end(size_t q) const {
        if (q >= le_ || text_[q] == '\r') return std::string_view::npos;
        if (text_[q] == '<') {
            for (++q; q < le_ && text_[q] != '>'; ++q) {
                if (text_[q] == '<') return std::string_view::npos;
                if (text_[q] == '\\' && q + 1 < le_) ++q;
            }
            return q < le_ ? q + 1 : std::string_view::npos;
        }
        // Parentheses balance; an unbalanced ")" ends the destination.
        const size_t start = q;
        int depth = 0;
        for (; q < le_ && !is_space_or_tab(text_[q]) && text_[q] != '\r'; ++q) {
            if (text_[q] == '\\' && q + 1 < le_ && !is_space_or_tab(text_[q + 1])) {
                ++q;
            } else if (text_[q] == '(') {
                if (++depth > 32) return std::string_view::npos;
            } else if (text_[q] == ')') {
                if (depth == 0) break;
                --depth;
            }
        }
        return depth != 0 || q == start ? std::string_view::npos : q;
    }

    // The end of a title at q ("...", '...' or (...)) on this line, or npos.
    size_t title_end(size_t q) const {
        if (q >= le_ || (text_[q] != '"' && text_[q] != '\'' && text_[q] != '(')) return std::string_view::npos;
        const char close = text_[q] == '(' ? ')' : text_[q];
        for (++q; q < le_ && text_[q] != close; ++q) {
            if (text_[q] == '\\') {
                ++q;
            } else if (close == ')' && text_[q] == '(') {
                return std::string_view::npos;
            }
        }
        return q < le_ ? q + 1 : std::string_view::npos;
    }

    // The underline of a setext heading: the paragraph above ends.
    bool setext_underline() const {
        size_t q = p_;
        const char c = q < le_ ? text_[q] : '\n';
        if (c != '=' && c != '-') return false;
        while (q < le_ && text_[q] == c) ++q;
        if (q == p_) return false;
        for (; q < le_; ++q) {
            if (!is_space_or_tab(text_[q]) && text_[q] != '\r') return false;
        }
        return true;
    }

    // Cells of a table row in [a, b): split at pipes without a backslash
    // before them, a pipe at a and a trailing pipe taken off. `delimiter`:
    // every cell must be hyphens with optional colons; 0 when one is not.
    size_t row_cells(size_t a, size_t b, bool delimiter) const {
        while (b > a && (is_space_or_tab(text_[b - 1]) || text_[b - 1] == '\r')) --b;
        if (a < b && text_[a] == '|') ++a;
        if (a == b) return 0;  // a lone pipe holds no cell
        if (b > a && text_[b - 1] == '|' && (b - 1 == a || text_[b - 2] != '\\')) --b;
        size_t cells = 1;
        size_t cell = a;
        for (size_t q = a; q <= b; ++q) {
            // A backslash right before a pipe escapes it, whatever stands before.
            if (q < b && (text_[q] != '|' || (q > a && text_[q - 1] == '\\'))) continue;
            if (delimiter) {
                size_t x = cell, y = q;
                while (x < y && is_space_or_tab(text_[x])) ++x;
                while (y > x && is_space_or_tab(text_[y - 1])) --y;
                if (x < y && text_[x] == ':') ++x;
                if (y > x && text_[y - 1] == ':') --y;
                if (x == y) return 0;
                for (size_t r = x; r < y; ++r) {
                    if (text_[r] != '-') return 0;
                }
            }
            if (q < b) ++cells;
            cell = q + 1;
        }
        return cells;
    }

    // A line of nothing but a pipe: a row without a cell.
    bool lone_pipe() const {
        size_t b = le_;
        while (b > p_ && (is_space_or_tab(text_[b - 1]) || text_[b - 1] == '\r')) --b;
        return b == p_ + 1 && text_[p_] == '|';
    }

    // A delimiter row under a header row of as many cells: the paragraph's
    // last line becomes a table.
    bool starts_table() {
        if (p_ >= le_ || (text_[p_] != '|' && text_[p_] != ':' && text_[p_] != '-')) return false;
        // Without a pipe or a colon the line is a setext underline.
        if (text_.substr(p_, le_ - p_).find_first_of("|:") == std::string_view::npos) return false;
        const size_t n = row_cells(p_, le_, true);
        if (n == 0 || row_cells(para_start_, para_end_, false) != n) return false;
        table_ = true;
        table_depth_ = containers_.size();
        return true;
    }

    // List marker at p_ (after up to three spaces): where its content
    // starts, as a position, a column and whether a tab there is taken in
    // part.
    struct Marker {
        size_t pos, col;
        bool partial;
    };
    std::optional<Marker> list_marker() const {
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
        size_t spaces = 0;
        size_t r = q;
        while (r < le_ && is_space_or_tab(text_[r])) {
            spaces += text_[r] == '\t' ? 4 - (col + spaces) % 4 : 1;
            ++r;
        }
        const bool rest_blank = r >= le_ || text_[r] == '\r';
        // A paragraph is interrupted only by a non-empty item, ordered ones from 1.
        if (interrupts_ && (rest_blank || !empty_start_one)) return std::nullopt;
        if (eol) return Marker{q, col + 1, false};
        if (rest_blank || spaces >= 5) {
            // One column of the white space; a tab gives the rest of its
            // columns to the content.
            const bool tab = text_[q] == '\t' && tab_end(col) - col > 1;
            return Marker{tab ? q : q + 1, col + 1, tab};
        }
        return Marker{r, col + spaces, false};
    }

    bool starts_block() {
        size_t save_p = p_, save_col = col_;
        bool save_partial = partial_;
        const bool shallow = !indent_reaches(4);
        skip_indent(3);
        bool starts = shallow && p_ < le_ &&
                      (text_[p_] == '>' || is_atx_heading(text_, p_, le_) || list_marker() || fence_open() ||
                       html_start() || thematic_break());
        p_ = save_p;
        col_ = save_col;
        partial_ = save_partial;
        return starts;
    }

    void push_container(Container k) {
        if (!containers_.empty()) containers_.back().has_child = true;
        containers_.push_back(k);
        paragraph_ = interrupts_ = false;
    }

    void open_containers() {
        while (true) {
            size_t save_p = p_, save_col = col_;
            bool save_partial = partial_;
            skip_indent(3);
            if (indent_reaches(4) || p_ >= le_) {
                p_ = save_p;
                col_ = save_col;
                partial_ = save_partial;
                return;
            }
            if (text_[p_] == '>') {
                ++p_;
                ++col_;
                advance_columns(1);
                push_container({true, 0, false});
                continue;
            }
            if (auto m = list_marker()) {
                p_ = m->pos;
                col_ = m->col;
                partial_ = m->partial;
                push_container({false, m->col - save_col, false});
                continue;
            }
            p_ = save_p;
            col_ = save_col;
            partial_ = save_partial;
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
        size_t q = p_;
        size_t col = col_;
        while (q < le_ && is_space_or_tab(text_[q]) && col - col_ < 4) {
            col = text_[q] == '\t' ? tab_end(col) : col + 1;
            ++q;
        }
        if (col - col_ >= 4) return false;
        const size_t fence = q;
        while (q < le_ && text_[q] == fence_->c) ++q;
        if (q - fence < fence_->len) return false;
        fence_end_ = q;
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
        if (interrupts_) return 0;
        const size_t end = html_tag_end(s, 0, [&](size_t q) { return s.find(s[q], q + 1); });
        if (end == std::string_view::npos) return 0;
        for (size_t q = end; q < s.size(); ++q) {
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
    bool partial_ = false;  // the tab at p_ is taken up to col_
    std::vector<Container> containers_;
    std::optional<Fence> fence_;
    int html_end_ = 0;
    size_t html_depth_ = 0;
    bool indented_ = false;
    size_t indented_depth_ = 0;
    bool paragraph_ = false;
    bool interrupts_ = false;  // the line may interrupt the open paragraph
    Refs refs_ = Refs::No;     // the paragraph's reference definitions so far
    bool para_sole_child_ = false;  // nothing came before it in its container
    size_t para_depth_ = 0;
    size_t para_start_ = 0, para_end_ = 0;  // the paragraph's last line
    bool table_ = false;
    size_t table_depth_ = 0;
    CodeRole role_ = CodeRole::None;
    // On the line that starts at `start`, no thematic break of `c` starts in
    // [from, stop): only `c` and white space lie there, and not `c` at stop.
    struct NoBreak {
        size_t start = std::string_view::npos;
        char c = 0;
        size_t from = 0, stop = 0;
    };
    mutable NoBreak no_break_;
    InlineText inline_ = InlineText::None;
    std::string_view ref_label_, defined_;  // the open definition's label; the one the line completed
    size_t block_start_ = 0;
    size_t fence_pos_ = 0;
    size_t block_pad_ = 0;
    size_t fence_end_ = 0;
};

inline bool is_blank_line(std::string_view text, size_t start, size_t end) {
    for (size_t i = start; i < end; ++i) {
        if (!is_space_or_tab(text[i]) && text[i] != '\r') return false;
    }
    return true;
}

// Whether the page may hold a link reference definition, read widely: a
// "]:" on a line of a run of non-blank lines one of which, up to that line,
// opens with "[" after white space and quote or list markers. A definition
// opens a paragraph or follows one on the next line, and its label may go on
// over lines up to a blank one. Lines end as the parser ends them: at "\n",
// "\r\n" or "\r".
inline bool may_hold_definition(std::string_view text) {
    size_t colon = text.find("]:");
    if (colon == std::string_view::npos) return false;
    bool bracket = false;  // a line of the run so far opens with "["
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = pos;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
        size_t i = pos;
        while (i < end && std::string_view(" \t>-*+.)0123456789").find(text[i]) != std::string_view::npos) ++i;
        if (i < end && text[i] == '[') bracket = true;
        if (is_blank_line(text, pos, end)) bracket = false;
        if (colon < end) {
            if (bracket) return true;
            colon = text.find("]:", end);
            if (colon == std::string_view::npos) return false;
        }
        pos = end;
        if (pos < text.size() && text[pos] == '\r') ++pos;
        if (pos < text.size() && text[pos] == '\n' && (pos == end || text[end] == '\r')) ++pos;
    }
    return false;
}

// A code block of the page as cmark-gfm reads it, or an HTML comment that
// opens a block (raw text to the parser).
struct CodeBlock {
    size_t start = 0;  // the indentation of its first line, after any containers;
                       // a comment: its "<!--"
    size_t end = 0;    // the end of the closing fence or "-->", else of the last line
    bool fenced = false;
    bool comment = false;
    size_t lead_pad = 0;      // columns of a tab at `start` that the containers take
    std::string_view info;    // fenced: the info string
    std::string code;         // the code, when asked for: fenced as written,
                              // indented and comments as cmark-gfm gives them
};

// The code blocks of a page in order, read only as far as asked: before a
// block is taken, something that ends on its opening fence may turn that
// line back into text.
class CodeBlockFinder {
public:
    explicit CodeBlockFinder(std::string_view text)
        : text_(text), scanner_(text), has_cr_(text.find('\r') != std::string_view::npos) {}

    // The start of the next block, or npos.
    size_t peek() {
        while (!pending_ && pos_ < text_.size()) {
            if (opens(read_line())) pend();
        }
        return pending_ ? pending_->start : std::string_view::npos;
    }

    // Whether the next block is a fence at the very start of a top-level
    // line that no later line closes: it would run to the end of the page.
    bool next_runs_to_end() {
        if (!pending_ || !pending_->fenced || pending_->depth != 0 || pending_->fence_pos != pending_->line_start) {
            return false;
        }
        if (!closers_built_) build_closers();
        auto it = std::upper_bound(closers_.begin(), closers_.end(), pending_->line_start,
                                   [](size_t pos, const Closer& c) { return pos < c.line_start; });
        if (it == closers_.end()) return true;
        const size_t i = static_cast<size_t>(it - closers_.begin());
        const size_t longest = pending_->fence_char == '`' ? longest_backticks_[i] : longest_tildes_[i];
        return longest < pending_->fence_length;
    }

    // The next block's opening line is text: reading goes on after it.
    void drop() {
        scanner_.drop_fence();
        pending_.reset();
    }

    // Takes the next block (peek() must have found one).
    CodeBlock take(bool with_code) {
        CodeBlock b;
        const Pending open = *pending_;
        pending_.reset();
        b.start = open.start;
        b.fenced = open.fenced;
        b.comment = open.comment;
        b.lead_pad = open.lead_pad;
        b.info = open.info;
        b.end = line_end_;
        if (open.comment) {
            // Lines end in "\n"; the last one ends after its "-->".
            b.end = comment_end(open.start + 2);
            if (with_code) b.code.append(text_.substr(open.start, b.end - open.start));
            if (open.closed) return b;
            while (pos_ < text_.size()) {
                const CodeRole role = read_line();
                if (role == CodeRole::CommentBody || role == CodeRole::CommentClose) {
                    b.end = role == CodeRole::CommentClose ? comment_end(scanner_.code_start()) : line_end_;
                    if (with_code) {
                        b.code += '\n';
                        b.code.append(scanner_.code_pad(), ' ');
                        const size_t a = scanner_.code_start();
                        if (a < b.end) b.code.append(text_.substr(a, b.end - a));
                    }
                    if (role == CodeRole::CommentClose) break;
                    continue;
                }
                if (opens(role)) pend();
                break;
            }
            return b;
        }
        if (open.fenced) {
            bool first = true;
            std::string_view prev_break;
            while (pos_ < text_.size()) {
                const CodeRole role = read_line();
                if (role == CodeRole::FenceBody) {
                    if (with_code) {
                        if (!first) b.code.append(prev_break);
                        append_line(b.code);
                    }
                    first = false;
                    prev_break = line_break_;
                    b.end = line_end_;
                    continue;
                }
                if (role == CodeRole::FenceClose) {
                    b.end = scanner_.fence_end();
                } else if (opens(role)) {
                    pend();
                }
                break;
            }
            return b;
        }
        // Lines end in "\n"; blank lines belong to the block only when code
        // follows them.
        if (with_code) append_line(b.code);
        std::string blanks;
        while (pos_ < text_.size()) {
            const CodeRole role = read_line();
            if (role == CodeRole::IndentedBlank) {
                if (with_code) {
                    blanks += '\n';
                    append_line(blanks);
                }
                continue;
            }
            if (role == CodeRole::IndentedBody) {
                if (with_code) {
                    b.code.append(blanks).append(1, '\n');
                    append_line(b.code);
                    blanks.clear();
                }
                b.end = line_end_;
                continue;
            }
            if (opens(role)) pend();
            break;
        }
        if (with_code) b.code += '\n';
        return b;
    }

private:
    struct Pending {
        size_t start, line_start, fence_pos;
        bool fenced, comment, closed;
        size_t lead_pad;
        std::string_view info;
        char fence_char;
        size_t fence_length, depth;
    };
    struct Closer {
        size_t line_start;
        char c;
        size_t len;
    };

    // Reads the next line: its role as code.
    CodeRole read_line() {
        const size_t s = pos_;
        size_t e = has_cr_ ? find_line_end(s) : text_.find('\n', s);
        if (e == std::string_view::npos) e = text_.size();
        size_t next = e;
        if (next < text_.size() && text_[next] == '\r') ++next;
        if (next < text_.size() && text_[next] == '\n' && (next == e || text_[e] == '\r')) ++next;
        line_start_ = s;
        line_end_ = e;
        line_break_ = text_.substr(e, next - e);
        pos_ = next;
        scanner_.line(s, e);
        return scanner_.role();
    }

    size_t find_line_end(size_t s) const {
        for (size_t i = s; i < text_.size(); ++i) {
            if (text_[i] == '\n' || text_[i] == '\r') return i;
        }
        return std::string_view::npos;
    }

    static bool opens(CodeRole role) {
        return role == CodeRole::FenceOpen || role == CodeRole::IndentedOpen || role == CodeRole::CommentOpen;
    }

    // The end of the first "-->" of the line just read at or after `from`;
    // the line's end when it has none there.
    size_t comment_end(size_t from) const {
        const size_t close = text_.substr(0, line_end_).find("-->", from);
        return close == std::string_view::npos ? line_end_ : close + 3;
    }

    void pend() {
        const bool fenced = scanner_.role() == CodeRole::FenceOpen;
        const bool comment = scanner_.role() == CodeRole::CommentOpen;
        pending_ = Pending{scanner_.block_start(), line_start_, fenced ? scanner_.fence_pos() : 0, fenced, comment,
                           comment && scanner_.comment_closed(), comment ? 0 : scanner_.block_pad(),
                           fenced ? scanner_.info() : std::string_view(), fenced ? scanner_.fence_char() : '\0',
                           fenced ? scanner_.fence_length() : 0, fenced ? scanner_.fence_depth() : 0};
    }

    // The code of the line just read.
    void append_line(std::string& out) const {
        out.append(scanner_.code_pad(), ' ');
        const size_t a = scanner_.code_start();
        if (a < line_end_) out.append(text_.substr(a, line_end_ - a));
    }

    // Every line that could close a fence of the top level, and the
    // longest such fence from each on.
    void build_closers() {
        closers_built_ = true;
        for (size_t s = 0; s < text_.size();) {
            size_t e = has_cr_ ? find_line_end(s) : text_.find('\n', s);
            if (e == std::string_view::npos) e = text_.size();
            size_t q = s;
            while (q < e && q - s < 3 && text_[q] == ' ') ++q;
            if (q < e && (text_[q] == '`' || text_[q] == '~')) {
                const char c = text_[q];
                size_t r = q;
                while (r < e && text_[r] == c) ++r;
                const size_t len = r - q;
                while (r < e && is_space_or_tab(text_[r])) ++r;
                if (len >= 3 && r == e) closers_.push_back({s, c, len});
            }
            s = e + 1;
            if (s < text_.size() && text_[s - 1] == '\r' && text_[s] == '\n') ++s;
        }
        longest_backticks_.assign(closers_.size(), 0);
        longest_tildes_.assign(closers_.size(), 0);
        size_t backticks = 0, tildes = 0;
        for (size_t i = closers_.size(); i-- > 0;) {
            size_t& longest = closers_[i].c == '`' ? backticks : tildes;
            longest = std::max(longest, closers_[i].len);
            longest_backticks_[i] = backticks;
            longest_tildes_[i] = tildes;
        }
    }

    std::string_view text_;
    BlockScanner scanner_;
    bool has_cr_;
    size_t pos_ = 0;
    size_t line_start_ = 0, line_end_ = 0;
    std::string_view line_break_;
    std::optional<Pending> pending_;
    bool closers_built_ = false;
    std::vector<Closer> closers_;
    std::vector<size_t> longest_backticks_, longest_tildes_;
};

}  // namespace velkor::pagewright::blocks
