// Text rewrites made before cmark-gfm parses a page: markdown="1" blocks
// opened for Markdown, and link destinations with spaces put in angle
// brackets. Both leave code alone: a line scanner follows the block structure
// (block quotes, list items, fences, indented code, HTML blocks) closely
// enough to tell which lines cmark-gfm will read as code.
#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "velkor/pagewright/pagewright.hpp"
#include "velkor/pagewright/block_scan.hpp"
#include "velkor/pagewright/scan.hpp"

namespace velkor::pagewright {

namespace {

using namespace blocks;

constexpr std::string_view kSpanCloseBreaks = "\xEE\x80\x85\n\n";
static_assert(kSpanCloseBreaks.starts_with(kSpanCloseMark));

struct Edit {
    size_t pos;
    size_t erase;
    std::string_view insert;
    // What the edit does around a block's tags (see join_adjacent_tags).
    enum Kind { Other, OpenTag, BeforeClose, AfterClose } kind = Other;
};

// Tags of markdown blocks that follow each other line by line ("<div>",
// "<div>", ..., "</div>", "</div>") would each become an HTML block of its
// own; without the blank lines between them they make one HTML block with
// the same text, rendered the same, and a page of nested blocks is parsed
// as fast as the page itself.
void join_adjacent_tags(std::string_view text, std::vector<Edit>& edits) {
    for (size_t i = 0; i + 1 < edits.size(); ++i) {
        Edit& a = edits[i];
        Edit& b = edits[i + 1];
        if (a.kind != Edit::OpenTag && a.kind != Edit::AfterClose) continue;
        if (b.kind != Edit::OpenTag && b.kind != Edit::BeforeClose) continue;
        // Each tag alone on its line: "<div>\n</div>\n".
        const size_t a_end = a.pos + a.erase;
        if (a_end >= text.size() || text[a_end] != '\n' || b.pos != a_end + 1) continue;
        const size_t a_start = a.kind == Edit::OpenTag ? a.pos : (i > 0 ? edits[i - 1].pos : a.pos);
        const size_t nl = a_start == 0 ? std::string_view::npos : text.rfind('\n', a_start - 1);
        const size_t a_line = nl == std::string_view::npos ? 0 : nl + 1;
        if (text.substr(a_line, a_start - a_line).find_first_not_of(' ') != std::string_view::npos) continue;
        const size_t b_gt = text.find('>', b.pos);
        if (b_gt == std::string_view::npos || (b_gt + 1 < text.size() && text[b_gt + 1] != '\n')) continue;
        if (!a.insert.ends_with("\n\n") || a.insert.ends_with(kSpanCloseBreaks) ||
            a.insert.find(kSpanOpenMark) != std::string_view::npos) {
            continue;
        }
        a.insert.remove_suffix(2);
        if (b.kind == Edit::BeforeClose) b.insert = {};
    }
}

// The value of a markdown attribute: "1", "block" or "span", quoted or not.
// Returns the end of the value and whether it asks for inline content.
std::optional<std::pair<size_t, bool>> markdown_value(std::string_view s, size_t pos, size_t gt) {
    for (std::string_view v : {"1", "block", "span"}) {
        for (char q : {'"', '\''}) {
            if (pos < gt && s[pos] == q && s.compare(pos + 1, v.size(), v) == 0 && pos + 1 + v.size() < gt &&
                s[pos + 1 + v.size()] == q) {
                return std::make_pair(pos + v.size() + 2, v == "span");
            }
        }
        if (s.compare(pos, v.size(), v) == 0) {
            size_t end = pos + v.size();
            if (end <= gt && (end == gt || scan::space_len(s, end) > 0 || s[end] == '/')) {
                return std::make_pair(end, v == "span");
            }
        }
    }
    return std::nullopt;
}

struct MarkdownAttr {
    size_t before_end;  // end of the attributes before it (white space excluded)
    size_t after;       // start of the attributes after its value
    bool span;
};

// The first markdown attribute inside the tag [name_end, gt).
std::optional<MarkdownAttr> find_markdown_attr(std::string_view s, size_t name_end, size_t gt) {
    CaseBlindFind words(s.substr(0, gt), "markdown", name_end);
    for (size_t k = words.at_or_after(name_end); k != std::string_view::npos; k = words.at_or_after(k + 1)) {
        if (k == name_end || !scan::space_before(s, k)) continue;
        size_t v = scan::skip_spaces(s, k + 8);
        if (v >= gt || s[v] != '=') continue;
        v = scan::skip_spaces(s, v + 1);
        auto value = markdown_value(s, v, gt);
        if (!value) continue;
        return MarkdownAttr{scan::space_run_start(s, k, name_end), value->first, value->second};
    }
    return std::nullopt;
}

// ---- link destinations with white space ------------------------------------
//
// cmark-gfm reads no destination with white space unless it stands in angle
// brackets; the brackets are added where the parser reads a link, and only
// there: the inline text of each paragraph, heading and table cell is read
// as cmark-gfm's inline parser reads brackets (backslash escapes, code spans,
// autolinks and raw HTML, which hide what they hold; a link makes the link
// openers before it inactive; reference links), and a destination gets its
// brackets only when the bracketed form is read as that link's destination,
// so that no added character reaches the page.

constexpr size_t npos = std::string_view::npos;
constexpr size_t kMaxLabel = 999;

bool is_ascii_punct(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
// White space as the inline parser counts it.
bool is_inline_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

size_t skip_inline_spaces(std::string_view s, size_t i) {
    while (i < s.size() && is_inline_space(s[i])) ++i;
    return i;
}

// The end of a link title at i ("...", '...' or (...)), or npos. Of the
// readings of a backslash before a closing delimiter, the longest title.
size_t link_title_end(std::string_view s, size_t i) {
    if (i >= s.size() || (s[i] != '"' && s[i] != '\'' && s[i] != '(')) return npos;
    const char open = s[i];
    const char close = open == '(' ? ')' : open;
    size_t last = npos;
    for (size_t k = i + 1; k < s.size() && s[k] != '\0'; ++k) {
        const bool after_backslash = k > i + 1 && s[k - 1] == '\\';
        if (s[k] == close) {
            if (!after_backslash) return k + 1;
            last = k + 1;
        } else if (open == '(' && s[k] == '(' && !after_backslash) {
            break;
        }
    }
    return last;
}

// How cmark-gfm reads an inline link's "(" at `open`: the end after its
// ")", or npos when it reads no link there.
size_t inline_link_end(std::string_view s, size_t open) {
    const size_t url = skip_inline_spaces(s, open + 1);
    size_t i = url;
    if (i < s.size() && s[i] == '<') {
        for (++i;;) {
            if (i >= s.size()) return npos;
            if (s[i] == '>') {
                ++i;
                break;
            }
            if (s[i] == '\\') {
                i += 2;
                continue;
            }
            if (s[i] == '\n' || s[i] == '<') return npos;
            ++i;
        }
    } else {
        int depth = 0;
        for (; i < s.size(); ++i) {
            const char c = s[i];
            if (c == '\\' && i + 1 < s.size() && is_ascii_punct(s[i + 1])) {
                ++i;
            } else if (c == '(') {
                if (++depth > 32) return npos;
            } else if (c == ')') {
                if (depth == 0) break;
                --depth;
            } else if (is_inline_space(c)) {
                if (i == url) return npos;
                break;
            }
        }
    }
    if (i >= s.size()) return npos;
    const size_t title = skip_inline_spaces(s, i);
    size_t after = title;
    if (title != i) {
        const size_t e = link_title_end(s, title);
        if (e != npos) after = e;
    }
    after = skip_inline_spaces(s, after);
    return after < s.size() && s[after] == ')' ? after + 1 : npos;
}

// "[label]" at i: the label and the end after its "]".
std::optional<std::pair<std::string_view, size_t>> link_label(std::string_view s, size_t i) {
    if (i >= s.size() || s[i] != '[') return std::nullopt;
    size_t k = i + 1;
    for (size_t length = 0; k < s.size() && s[k] != '[' && s[k] != ']'; ++length) {
        if (length >= kMaxLabel) return std::nullopt;
        k += s[k] == '\\' && k + 1 < s.size() && is_ascii_punct(s[k + 1]) ? 2 : 1;
    }
    if (k >= s.size() || s[k] != ']') return std::nullopt;
    std::string_view label = s.substr(i + 1, k - i - 1);
    while (!label.empty() && is_inline_space(label.front())) label.remove_prefix(1);
    while (!label.empty() && is_inline_space(label.back())) label.remove_suffix(1);
    return std::make_pair(label, k + 1);
}

// Where the code span that a run of backticks opens ends, found as
// cmark-gfm finds it: a scan forward to the next run of as many backticks,
// with its memory of the last run of each length seen (which, once a scan
// has reached the end, also turns later openers into plain backticks).
class Backticks {
public:
    explicit Backticks(std::string_view s) : s_(s) {}

    // `from`: just after the opening run of `len` backticks. The end of the
    // closing run, or npos.
    size_t closer(size_t from, size_t len) {
        if (len > kMaxRun) return npos;
        if (last_.empty()) last_.assign(kMaxRun + 1, 0);
        if (scanned_ && last_[len] <= from) return npos;
        for (size_t i = s_.find('`', from); i != npos; i = s_.find('`', i)) {
            size_t k = i;
            while (k < s_.size() && s_[k] == '`') ++k;
            if (k - i <= kMaxRun) last_[k - i] = i;
            if (k - i == len) return k;
            i = k;
        }
        scanned_ = true;
        return npos;
    }

private:
    static constexpr size_t kMaxRun = 1000;
    std::string_view s_;
    std::vector<size_t> last_;
    bool scanned_ = false;
};

struct DestinationEdit {
    size_t pos, len;  // the destination in the inline text
    std::string bracketed;
};

// One run of inline text (a paragraph's lines joined by "\n", a heading, a
// table cell) read as cmark-gfm's inline parser reads its brackets.
class InlineLinks {
public:
    using Labels = std::unordered_set<std::string>;

    InlineLinks(std::string_view s, const Labels& labels)
        : s_(s), labels_(labels), comment_end_(s, "-->"), pi_end_(s, "?>"), cdata_end_(s, "]]>"), gt_(s, ">"),
          dquote_(s, "\""), squote_(s, "'") {}

    std::vector<DestinationEdit> read() {
        Reader(*this, true).run();
        return std::move(edits_);
    }

private:
    // One reading of the text: with the brackets added where a link with
    // white space is read, or as the parser reads the text unchanged.
    class Reader {
    public:
        Reader(InlineLinks& links, bool bracket) : l_(links), s_(links.s_), bracket_(bracket), ticks_(links.s_) {}

        void run() {
            static constexpr auto special = [] {
                std::array<bool, 256> t{};
                for (unsigned char c : std::string_view("\\`<[]!")) t[c] = true;
                return t;
            }();
            const size_t n = s_.size();
            size_t i = 0;
            while (i < n) {
                if (!special[static_cast<unsigned char>(s_[i])]) {
                    ++i;
                    continue;
                }
                switch (s_[i]) {
                    case '\\': i += i + 1 < n && is_ascii_punct(s_[i + 1]) ? 2 : 1; break;
                    case '`': {
                        size_t k = i;
                        while (k < n && s_[k] == '`') ++k;
                        const size_t end = ticks_.closer(k, k - i);
                        i = end == npos ? k : end;
                        break;
                    }
                    case '<': {
                        const size_t end = l_.pointy_end(i);
                        i = end == npos ? i + 1 : end;
                        break;
                    }
                    case '!':
                        if (i + 1 < n && s_[i + 1] == '[') {
                            push(i + 1, true);
                            i += 2;
                        } else {
                            ++i;
                        }
                        break;
                    case '[': push(i++, false); break;
                    default: i = close_bracket(i); break;
                }
            }
        }

    private:
        struct Opener {
            size_t pos;  // its "["
            bool image;
            bool bracket_after;  // another opener came after it
        };

        void push(size_t pos, bool image) {
            if (!openers_.empty()) openers_.back().bracket_after = true;
            openers_.push_back({pos, image, false});
            active_links_ += !image;
        }
        bool active(size_t k) const { return openers_[k].image || k >= inactive_below_; }
        // Whether the opener at k is a link opener that may still open a link.
        bool active_link(size_t k) const { return !openers_[k].image && k >= inactive_below_; }
        void pop() {
            active_links_ -= active_link(openers_.size() - 1);
            openers_.pop_back();
            inactive_below_ = std::min(inactive_below_, openers_.size());
        }
        // A link from the opener on top to `end` was read: no link opener
        // before it opens a link any more.
        void link_read(size_t end) {
            const Opener o = openers_.back();
            pop();
            if (o.image) return;
            inactive_below_ = openers_.size();
            active_links_ = 0;
            if (!bracket_) l_.links_.emplace_back(o.pos, end);
        }

        // The "]" at i; returns where reading goes on.
        size_t close_bracket(size_t i) {
            if (openers_.empty()) return i + 1;
            const Opener o = openers_.back();
            if (!active(openers_.size() - 1)) {
                pop();
                return i + 1;
            }
            const size_t after = i + 1;
            if (after < s_.size() && s_[after] == '(') {
                size_t end = inline_link_end(s_, after);
                if (end == npos && bracket_ && may_bracket(i)) end = l_.bracketed_link(i);
                if (end != npos) {
                    link_read(end);
                    return end;
                }
            }
            // A reference link: "[text][label]", "[text][]" or "[text]".
            if (!l_.labels_.empty()) {
                auto label = link_label(s_, after);
                size_t end = label ? label->second : after;
                std::optional<std::string_view> key;
                if (label && !label->first.empty()) {
                    key = label->first;
                } else if (!o.bracket_after) {
                    key = s_.substr(o.pos + 1, i - o.pos - 1);
                }
                if (key && !key->empty() && key->size() <= kMaxLabel && l_.labels_.contains(link_label_key(*key))) {
                    link_read(end);
                    return end;
                }
            }
            pop();
            return after;
        }

        // Whether brackets may be added for the opener on top, closed at
        // i: a link opener before it that the parser closes as a link
        // after i (the new link would make it inactive) forbids them.
        bool may_bracket(size_t i) const {
            const bool below = active_links_ > (active_link(openers_.size() - 1) ? 1u : 0u);
            return !below || !l_.within_unchanged_link(openers_.back().pos, i);
        }

        InlineLinks& l_;
        std::string_view s_;
        bool bracket_;
        Backticks ticks_;
        std::vector<Opener> openers_;
        size_t inactive_below_ = 0;  // link openers below this index are inactive
        size_t active_links_ = 0;    // link openers from there on
    };

    // Whether i lies in a link that the parser reads in the text unchanged,
    // other than one opened at `opener`.
    bool within_unchanged_link(size_t opener, size_t i) {
        if (!links_read_) {
            links_read_ = true;
            Reader(*this, false).run();
            std::sort(links_.begin(), links_.end());
        }
        // Links do not hold links: at most the last one opened before i can.
        auto it = std::lower_bound(links_.begin(), links_.end(), std::make_pair(i, size_t{0}));
        if (it == links_.begin()) return false;
        --it;
        return it->first != opener && it->second > i;
    }

    // The link that the "(" after the "]" at `close_bracket` starts once
    // its destination, which holds white space, is put in angle brackets:
    // the end after its ")", or npos when even so no link is read there
    // (then nothing changes).
    size_t bracketed_link(size_t close_bracket) {
        const size_t open = close_bracket + 1;
        const size_t close = matching_paren(open);
        if (close == npos) return npos;
        // Nothing in the parentheses may start what reaches past them (code,
        // raw HTML, an autolink, a bracket), nor stand for code, math or a
        // comment (a token): the rest of the text is then read as it was.
        for (size_t k = open + 1; k < close; ++k) {
            if (s_[k] == '\\' && is_ascii_punct(s_[k + 1])) {
                ++k;
            } else if (s_[k] == '`' || s_[k] == '<' || s_[k] == '[' || s_[k] == ']' ||
                       s_.compare(k, kTokenOpen.size(), kTokenOpen) == 0) {
                return npos;
            }
        }
        const std::string_view inner = s_.substr(open + 1, close - open - 1);
        const size_t a = inner.find_first_not_of(" \t");
        if (a == npos) return npos;
        const std::string_view body = inner.substr(a, inner.find_last_not_of(" \t") + 1 - a);
        // A title after the destination stays as it is; a body that ends
        // like a title but holds none is no link.
        std::string_view dest = body;
        const char last = body.back();
        if (last == '"' || last == '\'' || last == ')') {
            const char open_char = last == ')' ? '(' : last;
            size_t t = body.size() - 1;
            while (t > 0 && !(body[t] == open_char && (body[t - 1] == ' ' || body[t - 1] == '\t'))) --t;
            if (t > 0 && link_title_end(body, t) == body.size()) {
                dest = body.substr(0, t);
                dest = dest.substr(0, dest.find_last_not_of(" \t") + 1);
            } else if (last != ')') {
                return npos;
            }
        }
        // Only white space that no backslash stands before asks for brackets.
        bool spaced = false;
        for (size_t k = 1; k < dest.size() && !spaced; ++k) {
            spaced = (dest[k] == ' ' || dest[k] == '\t') && dest[k - 1] != '\\';
        }
        if (!spaced) return npos;
        std::string bracketed = "<";
        for (size_t k = 0; k < dest.size(); ++k) {
            if (dest[k] == '\\' && k + 1 < dest.size() && is_ascii_punct(dest[k + 1])) {
                bracketed.append(dest.substr(k++, 2));
                continue;
            }
            if (dest[k] == '>') bracketed += '\\';
            bracketed += dest[k];
        }
        bracketed += '>';
        const size_t dest_pos = static_cast<size_t>(dest.data() - s_.data());
        std::string link = "(";
        link.append(s_.substr(open + 1, dest_pos - open - 1))
            .append(bracketed)
            .append(s_.substr(dest_pos + dest.size(), close + 1 - dest_pos - dest.size()));
        if (inline_link_end(link, 0) != link.size()) return npos;
        edits_.push_back({dest_pos, dest.size(), std::move(bracketed)});
        return close + 1;
    }

    // The ")" that closes the "(" at `open` on its line (parentheses
    // balanced, escaped ones passed over), or npos.
    size_t matching_paren(size_t open) {
        if (!parens_indexed_) {
            parens_indexed_ = true;
            std::vector<size_t> stack;
            for (size_t k = 0; k < s_.size(); ++k) {
                const char c = s_[k];
                if (c == '\\' && k + 1 < s_.size() && is_ascii_punct(s_[k + 1])) {
                    ++k;
                } else if (c == '(') {
                    stack.push_back(k);
                } else if (c == ')' && !stack.empty()) {
                    parens_.emplace_back(stack.back(), k);
                    stack.pop_back();
                } else if (c == '\n') {
                    stack.clear();
                }
            }
            std::sort(parens_.begin(), parens_.end());
        }
        auto it = std::lower_bound(parens_.begin(), parens_.end(), std::make_pair(open, size_t{0}));
        return it != parens_.end() && it->first == open ? it->second : npos;
    }

    // An autolink or raw HTML at the "<" at i: its end, or npos.
    size_t pointy_end(size_t i) {
        const std::string_view s = s_;
        const size_t n = s.size();
        const size_t k = i + 1;
        if (k >= n) return npos;
        // Autolink: a scheme of 2 to 32 characters, ":", no white space.
        if (is_alpha(s[k])) {
            size_t j = k + 1;
            while (j < n && j - k < 32 && (is_alnum(s[j]) || s[j] == '.' || s[j] == '+' || s[j] == '-')) ++j;
            if (j - k >= 2 && j < n && s[j] == ':') {
                size_t m = j + 1;
                while (m < n && static_cast<unsigned char>(s[m]) > 0x20 && s[m] != '<' && s[m] != '>') ++m;
                if (m < n && s[m] == '>') return m + 1;
            }
        }
        if (size_t e = email_end(k); e != npos) return e;
        if (is_alpha(s[k]) || s[k] == '/') {
            return html_tag_end(s, i, [&](size_t q) { return (s[q] == '"' ? dquote_ : squote_).at_or_after(q + 1); });
        }
        if (s[k] == '?') {
            const size_t e = pi_end_.at_or_after(k + 1);
            return e == npos ? npos : e + 2;
        }
        if (s[k] != '!') return npos;
        // Comments as the pipeline takes them (every "<!--" to the next "-->").
        if (s.compare(k, 3, "!--") == 0) {
            if (s.compare(k + 3, 1, ">") == 0 || s.compare(k + 3, 2, "->") == 0) return npos;
            const size_t e = comment_end_.at_or_after(k + 3);
            return e == npos ? npos : e + 3;
        }
        if (s.compare(k, 8, "![CDATA[") == 0) {
            const size_t e = cdata_end_.at_or_after(k + 8);
            return e == npos ? npos : e + 3;
        }
        size_t j = k + 1;
        while (j < n && s[j] >= 'A' && s[j] <= 'Z') ++j;
        if (j == k + 1 || j >= n || !is_inline_space(s[j])) return npos;
        const size_t e = gt_.at_or_after(j);
        return e == npos ? npos : e + 1;
    }

    size_t email_end(size_t k) const {
        const std::string_view s = s_;
        static constexpr std::string_view local_chars = ".!#$%&'*+/=?^_`{|}~-";
        size_t m = k;
        while (m < s.size() && (is_alnum(s[m]) || local_chars.find(s[m]) != npos)) ++m;
        if (m == k || m >= s.size() || s[m] != '@') return npos;
        for (size_t d = m + 1;;) {
            if (d >= s.size() || !is_alnum(s[d])) return npos;
            size_t e = d;
            while (e < s.size() && e - d < 63 && (is_alnum(s[e]) || s[e] == '-')) ++e;
            if (s[e - 1] == '-' || e >= s.size()) return npos;
            if (s[e] == '>') return e + 1;
            if (s[e] != '.') return npos;
            d = e + 1;
        }
    }

    std::string_view s_;
    const Labels& labels_;
    scan::NextFind comment_end_, pi_end_, cdata_end_, gt_, dquote_, squote_;
    bool parens_indexed_ = false;
    std::vector<std::pair<size_t, size_t>> parens_;
    bool links_read_ = false;
    std::vector<std::pair<size_t, size_t>> links_;  // (opener, end) of each link the unchanged text holds
    std::vector<DestinationEdit> edits_;
};

// Gathers the inline text of the page's blocks, line by line as the block
// scanner reads them, and the labels of its reference definitions; once
// the page is read (a definition may follow the links that use it), reads
// each run of inline text for links.
class LinkDestinations {
public:
    LinkDestinations(std::string_view text, std::vector<Edit>& edits, std::deque<std::string>& store)
        : text_(text), edits_(edits), store_(store) {}

    // After the scanner has read a line that ends at `end`.
    void line(const BlockScanner& blocks, size_t end) {
        if (end > blocks.inline_start() && text_[end - 1] == '\r') --end;
        switch (blocks.inline_text()) {
            case InlineText::None: flush(); break;
            case InlineText::Paragraph:
                flush();
                [[fallthrough]];
            case InlineText::Continued:
                lines_.emplace_back(blocks.inline_start(), end);
                if (blocks.paragraph_of_references()) references_ = lines_.size();
                if (!blocks.defined_label().empty()) defined_.push_back(blocks.defined_label());
                break;
            case InlineText::Heading:
                flush();
                lines_.emplace_back(blocks.inline_start(), end);
                flush();
                break;
            case InlineText::TableRow:
                flush();
                row(blocks.inline_start(), end);
                break;
            case InlineText::TableStart:
                if (!lines_.empty()) {
                    // What stood above the header row stays a paragraph,
                    // whose definitions the parser no longer takes out.
                    const auto header = lines_.back();
                    lines_.pop_back();
                    references_ = 0;
                    defined_.clear();
                    flush();
                    row(header.first, header.second);
                }
                break;
        }
    }

    // The run of lines gathered so far ends.
    void flush() {
        const auto text = lines_.begin() + static_cast<std::ptrdiff_t>(std::min(references_, lines_.size()));
        bool any = false;
        for (auto it = text; it != lines_.end() && !any; ++it) any = may_hold_spaced_link(*it);
        if (any) {
            runs_.push_back(static_cast<size_t>(lines_.end() - text));
            held_.insert(held_.end(), text, lines_.end());
        }
        lines_.clear();
        references_ = 0;
        for (std::string_view label : defined_) labels_.insert(link_label_key(label));
        defined_.clear();
    }

    // Reads every run held.
    void finish() {
        flush();
        size_t first = 0;
        for (size_t count : runs_) {
            read(std::span(held_).subspan(first, count));
            first += count;
        }
    }

private:
    using Line = std::pair<size_t, size_t>;

    // Whether a "](" on the line may start a destination with white space:
    // it starts no link on the line as it stands, and white space or a
    // parenthesis comes before its ")".
    bool may_hold_spaced_link(Line line) const {
        const std::string_view s = text_.substr(line.first, line.second - line.first);
        for (size_t k = s.find("]("); k != npos; k = s.find("](", k + 2)) {
            const size_t stop = scan::find_any(s, k + 2, "() \t");
            if (stop != npos && s[stop] != ')' && inline_link_end(s, k + 1) == npos) return true;
        }
        return false;
    }

    // Each cell of a table row on its own: cells end at pipes without a
    // backslash before them.
    void row(size_t start, size_t end) {
        size_t cell = start;
        for (size_t k = start; k <= end; ++k) {
            if (k < end && (text_[k] != '|' || (k > start && text_[k - 1] == '\\'))) continue;
            if (k > cell) {
                lines_.emplace_back(cell, k);
                flush();
            }
            cell = k + 1;
        }
    }

    void read(std::span<const Line> lines) {
        std::string joined;
        std::vector<size_t> starts;  // of each line in the joined text
        std::string_view s = text_.substr(lines[0].first, lines[0].second - lines[0].first);
        if (lines.size() > 1) {
            for (auto [a, b] : lines) {
                if (!starts.empty()) joined += '\n';
                starts.push_back(joined.size());
                if (a < b) joined.append(text_.substr(a, b - a));
            }
            s = joined;
        }
        for (DestinationEdit& e : InlineLinks(s, labels_).read()) {
            size_t line = 0;
            if (!starts.empty()) {
                line = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), e.pos) - starts.begin()) - 1;
            }
            const size_t at = lines[line].first + e.pos - (starts.empty() ? 0 : starts[line]);
            edits_.push_back({at, e.len, store_.emplace_back(std::move(e.bracketed))});
        }
    }

    std::string_view text_;
    std::vector<Edit>& edits_;
    std::deque<std::string>& store_;
    std::vector<Line> lines_;  // of the open run
    size_t references_ = 0;    // its first lines that are reference definitions
    std::vector<std::string_view> defined_;  // the labels they define
    std::vector<Line> held_;   // of the runs to read, one after the other
    std::vector<size_t> runs_;  // how many lines each run has
    std::unordered_set<std::string> labels_;
};

}  // namespace

std::optional<std::string> rewrite_markdown_source(std::string_view text) {
    const bool has_markdown = find_ci(text, "markdown") != std::string_view::npos;
    const bool has_links = text.find("](") != std::string_view::npos;
    if (!has_markdown && !has_links) return std::nullopt;

    std::vector<Edit> edits, link_edits;
    std::deque<std::string> store;
    BlockScanner blocks(text);
    LinkDestinations links(text, link_edits, store);
    // Cursors that only move forward: a line without a tag costs no search
    // past its end.
    scan::NextFind next_gt(text, ">"), next_lt(text, "<");

    // Open tags of each container name, innermost last; a markdown block
    // carries the rewrite of its open tag until its close tag is found.
    // A markdown block's open tag has a slot among the edits from the start,
    // so they stay in text order; it is filled when the block closes.
    struct Open {
        bool candidate;
        size_t slot;
        Edit open_edit;
        bool span;
    };
    std::vector<std::pair<std::string, std::vector<Open>>> open_tags;
    auto stack_of = [&](const std::string& name) -> std::vector<Open>& {
        for (auto& [n, stack] : open_tags) {
            if (n == name) return stack;
        }
        return open_tags.emplace_back(name, std::vector<Open>{}).second;
    };

    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const LineKind kind = blocks.line(pos, end);
        if (has_links) links.line(blocks, end);
        size_t next = end + 1;
        if (kind == LineKind::Code) {
            pos = next;
            continue;
        }
        if (!has_markdown) {
            pos = next;
            continue;
        }
        bool restart = false;
        for (size_t lt = next_lt.at_or_after(pos); lt != std::string_view::npos && lt < end;
             lt = next_lt.at_or_after(lt + 1)) {
            const bool closing = lt + 1 < text.size() && text[lt + 1] == '/';
            const size_t name_start = lt + (closing ? 2 : 1);
            size_t name_end = name_start;
            while (name_end < text.size() &&
                   (is_alpha(text[name_end]) || (name_end > name_start && is_digit(text[name_end])))) {
                ++name_end;
            }
            if (name_end == name_start || name_end >= text.size()) continue;
            std::string name;
            for (size_t i = name_start; i < name_end; ++i) name += lower(text[i]);
            if (!is_container_tag(name)) continue;
            const size_t gt = next_gt.at_or_after(name_end);
            if (gt == std::string_view::npos) break;
            const char after = text[name_end];
            const bool is_tag = scan::space_len(text, name_end) > 0 || after == '/' || after == '>';

            std::optional<MarkdownAttr> attr;
            if (!closing && lt - pos <= 3 && text.substr(pos, lt - pos).find_first_not_of(' ') == std::string_view::npos &&
                (pos == 0 || text[pos - 1] == '\n') && after != '_' && static_cast<unsigned char>(after) < 0x80) {
                attr = find_markdown_attr(text, name_end, gt);
            }
            if (attr) {
                std::string open_tag = "<";
                open_tag.append(text.substr(name_start, name_end - name_start))
                    .append(text.substr(name_end, attr->before_end - name_end))
                    .append(text.substr(attr->after, gt - attr->after))
                    .append(">");
                if (attr->span) open_tag.append(kSpanOpenMark);
                open_tag += "\n\n";
                stack_of(name).push_back(
                    {true, edits.size(), Edit{lt, gt + 1 - lt, store.emplace_back(std::move(open_tag)), Edit::OpenTag},
                     attr->span});
                edits.push_back({lt, 0, {}});
                restart = true;
            } else if (is_tag && !closing) {
                if (text[gt - 1] != '/') stack_of(name).push_back({false, 0, {}, false});
            } else if (is_tag && closing) {
                auto& stack = stack_of(name);
                if (!stack.empty()) {
                    Open& top = stack.back();
                    if (top.candidate) {
                        edits[top.slot] = top.open_edit;
                        edits.push_back({lt, 0, "\n\n", Edit::BeforeClose});
                        edits.push_back({gt + 1, 0, top.span ? kSpanCloseBreaks : "\n\n", Edit::AfterClose});
                        restart = true;
                    }
                    stack.pop_back();
                }
            }
            lt = gt;
            if (gt >= end) {
                next = gt + 1;
                break;
            }
            // What follows a block's tag starts a line of its own in the
            // rewritten text: a fence or a paragraph may open there. A tag
            // there is looked at on this line (it gets its own line too).
            if (restart) {
                size_t r = gt + 1;
                while (r < end && (text[r] == ' ' || text[r] == '\t')) ++r;
                if (r < end && text[r] != '<' && text[r] != '\r') {
                    next = gt + 1;
                    break;
                }
            }
        }
        if (restart) {
            blocks.reset();
            links.flush();
        }
        pos = next;
    }
    links.finish();
    join_adjacent_tags(text, edits);
    if (!link_edits.empty()) {
        std::vector<Edit> tags = std::move(edits);
        edits.clear();
        std::merge(tags.begin(), tags.end(), link_edits.begin(), link_edits.end(), std::back_inserter(edits),
                   [](const Edit& a, const Edit& b) { return a.pos < b.pos; });
    }
    if (edits.empty()) return std::nullopt;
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

}  // namespace velkor::pagewright
