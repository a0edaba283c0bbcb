// Text rewrites made before cmark-gfm parses a page: markdown="1" blocks
// opened for Markdown, and link destinations with spaces put in angle
// brackets. Both leave code alone: a line scanner follows the block structure
// (block quotes, list items, fences, indented code, HTML blocks) closely
// enough to tell which lines cmark-gfm will read as code.
#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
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

// One "](" of a text line, and what lies after it: the ")" that closes its
// "(" (a backslash takes the character after it) and, when white space no
// backslash takes stands between, the destination's body with its title.
struct LinkCandidate {
    size_t k;                                // the "]"
    size_t close = std::string_view::npos;   // the ")", npos: none on the line
    bool rewrite = false;                    // a destination with white space inside
    size_t a = 0, b = 0;                     // the body, trimmed: [a, b]
    size_t title = std::string_view::npos;   // where the title opens in the body
};

// Every "](" of the line [start, end) with what lies after it, in one walk:
// the parentheses matched with a stack, white space, and the places where a
// title may open ("\"", "'" or "(" after white space) counted as the walk
// goes. Each "](" is then looked at without a walk of its own, so a line of
// "[a](" costs one walk, not one per candidate.
std::vector<LinkCandidate> link_candidates(std::string_view text, size_t start, size_t end) {
    std::vector<LinkCandidate> out;
    struct Open {
        size_t pos;
        size_t candidate;  // index into out, npos: not after a "]"
        size_t spaces, turns;
    };
    // A place where a title may open: its position, and `turns` there.
    struct Opening {
        size_t pos = std::string_view::npos, turns = 0;
    };
    std::vector<Open> stack;
    size_t spaces = 0;  // white space no backslash takes, so far
    size_t turns = 0;   // characters other than white space right after white space, so far
    Opening last[3][2];  // per opening character: the last two places
    bool escaped = false;
    for (size_t p = start; p < end; ++p) {
        const char c = text[p];
        if (escaped) {
            escaped = false;
        } else if (c == '\\' && p + 1 < end) {
            escaped = true;
        } else if (c == '(') {
            size_t candidate = std::string_view::npos;
            if (p > start && text[p - 1] == ']') {
                candidate = out.size();
                out.push_back({p - 1});
            }
            stack.push_back({p, candidate, spaces, turns});
        } else if (c == ')' && !stack.empty()) {
            const Open o = stack.back();
            stack.pop_back();
            if (o.candidate != std::string_view::npos) {
                LinkCandidate& l = out[o.candidate];
                l.close = p;
                if (spaces > o.spaces) {
                    // The body: the text between, less white space around it.
                    size_t a = o.pos + 1, b = p;
                    while (a < b && is_space_or_tab(text[a])) ++a;
                    while (b > a && is_space_or_tab(text[b - 1])) --b;
                    if (a < b && text[a] != '<') {
                        --b;
                        // A title after the destination stays as it is: the last
                        // place in the body where it may open, short of its end.
                        const char e = text[b];
                        const int kind = e == '"' ? 0 : e == '\'' ? 1 : e == ')' ? 2 : -1;
                        Opening title;
                        if (kind >= 0) {
                            title = last[kind][last[kind][0].pos == b ? 1 : 0];
                            if (title.pos == std::string_view::npos || title.pos <= a) title = Opening{};
                        }
                        // White space inside the destination: a character
                        // other than white space after white space, past the
                        // first character.
                        const size_t turns_at_a = o.turns + (a > o.pos + 1 ? 1 : 0);
                        const size_t turns_at_end = title.pos != std::string_view::npos ? title.turns : turns;
                        l.rewrite = turns_at_end > turns_at_a;
                        l.a = a;
                        l.b = b;
                        l.title = title.pos;
                    }
                }
            }
        } else if (is_space_or_tab(c)) {
            ++spaces;
        }
        if (p > start && !is_space_or_tab(c) && is_space_or_tab(text[p - 1])) {
            const int kind = c == '"' ? 0 : c == '\'' ? 1 : c == '(' ? 2 : -1;
            if (kind >= 0) {
                last[kind][1] = last[kind][0];
                last[kind][0] = Opening{p, turns};
            }
            ++turns;
        }
    }
    return out;
}

// Where a link destination with white space gets angle brackets: at "](" in
// a text line, with a "[" before it on the line that no "]" closes.
void destination_edits(std::string_view text, size_t start, size_t end, std::vector<Edit>& edits,
                       std::deque<std::string>& store) {
    size_t open_brackets = 0, counted = start;
    size_t next = start;
    for (const LinkCandidate& l : link_candidates(text, start, end)) {
        if (l.k < next) continue;
        next = l.k + 2;
        for (; counted < l.k; ++counted) {
            if (text[counted] == '[') {
                ++open_brackets;
            } else if (text[counted] == ']' && open_brackets > 0) {
                --open_brackets;
            }
        }
        if (open_brackets == 0 || l.close == std::string_view::npos || !l.rewrite) continue;
        size_t e = l.title == std::string_view::npos ? l.b + 1 : l.title;
        while (is_space_or_tab(text[e - 1])) --e;
        std::string bracketed = "<";
        for (char c : text.substr(l.a, e - l.a)) {
            if (c == '<' || c == '>') bracketed += '\\';
            bracketed += c;
        }
        bracketed += '>';
        edits.push_back({l.a, e - l.a, store.emplace_back(std::move(bracketed))});
        next = l.close + 2;
    }
}

}  // namespace

std::optional<std::string> rewrite_markdown_source(std::string_view text) {
    const bool has_markdown = find_ci(text, "markdown") != std::string_view::npos;
    const bool has_links = text.find("](") != std::string_view::npos;
    if (!has_markdown && !has_links) return std::nullopt;

    std::vector<Edit> edits;
    std::deque<std::string> store;
    BlockScanner blocks(text);
    // Cursors that only move forward: a line without a tag or a link costs
    // no search past its end.
    scan::NextFind next_gt(text, ">"), next_lt(text, "<"), next_link(text, "](");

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
        size_t next = end + 1;
        if (kind == LineKind::Code) {
            pos = next;
            continue;
        }
        if (kind == LineKind::Text && has_links && next_link.at_or_after(pos) < end) {
            destination_edits(text, pos, end, edits, store);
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
        if (restart) blocks.reset();
        pos = next;
    }
    if (edits.empty()) return std::nullopt;
    join_adjacent_tags(text, edits);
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
