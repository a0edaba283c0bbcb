// Code and math are cut out before conversion (the converter would read their
// underscores, stars and backslashes as Markdown) and put back afterwards.
#include <algorithm>
#include <charconv>
#include <memory>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "velkor/pagewright/pagewright.hpp"
#include "brantel/text.hpp"
#include "velkor/pagewright/block_scan.hpp"
#include "velkor/pagewright/scan.hpp"

namespace velkor::pagewright {


namespace {

// One match of a math pass: the whole span and its group.
struct Hit {
    size_t start, end;
    size_t group_start, group_end;
};

bool is_lang_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '+';
}

// One piece of code, in text order: a code block as the parser reads it,
// or, around those, a fenced block or an inline span of the protection's
// own forms.
struct CodeHit {
    size_t start, end;
    enum Kind { Inline, Fence, Block } kind;
    size_t code_start = 0, code_end = 0;  // Inline: the span; Fence: the code
    size_t lang_end = 0;                  // Fence: the language word is [start + 3, lang_end)
    blocks::CodeBlock* block = nullptr;   // Block
};

// The protection's own forms, found left to right without overlap as the
// expression (```[a-zA-Z0-9_\-\+]*\r?\n[\s\S]*?\r?\n```)|(`[^`\r\n]+`) finds
// them, between the parser's code blocks: a match starts before the next
// block and does not run into it, except that a fenced one may end on the
// opening fence of a block that would run to the end of the page (the
// parser would lose the rest of the page to it).
class OwnForms {
public:
    explicit OwnForms(std::string_view text) : text_(text), ticks_(text, "`"), close_(text, "\n```") {}

    // The first match that starts in [pos, limit); `may_end_on_block` is
    // asked when a fenced match would end on the block at `limit`.
    template <typename EndsOnBlock>
    std::optional<CodeHit> next(size_t pos, size_t limit, EndsOnBlock&& may_end_on_block) {
        const std::string_view t = text_;
        for (size_t i = ticks_.at_or_after(pos); i < limit; i = ticks_.at_or_after(i + 1)) {
            if (auto h = fence_at(i, limit, may_end_on_block)) return h;
            if (i + 1 < t.size() && t[i + 1] != '`' && t[i + 1] != '\r' && t[i + 1] != '\n') {
                size_t k = scan::find_any(t, i + 1, "`\r\n");
                if (k != std::string_view::npos && t[k] == '`' && k < limit) {
                    return CodeHit{i, k + 1, CodeHit::Inline, i + 1, k};
                }
            }
        }
        return std::nullopt;
    }

private:
    template <typename EndsOnBlock>
    std::optional<CodeHit> fence_at(size_t i, size_t limit, EndsOnBlock&& may_end_on_block) {
        const std::string_view t = text_;
        if (t.compare(i, 3, "```") != 0) return std::nullopt;
        size_t j = i + 3;
        while (j < t.size() && is_lang_char(t[j])) ++j;
        const size_t lang_end = j;
        if (j + 1 < t.size() && t[j] == '\r' && t[j + 1] == '\n') {
            j += 2;
        } else if (j < t.size() && t[j] == '\n') {
            j += 1;
        } else {
            return std::nullopt;
        }
        const size_t body = j;
        const size_t q = close_.at_or_after(body);
        if (q == std::string_view::npos || q + 1 > limit) return std::nullopt;
        if (q + 1 == limit && !may_end_on_block()) return std::nullopt;
        const size_t code_end = (q > body && t[q - 1] == '\r') ? q - 1 : q;
        return CodeHit{i, q + 4, CodeHit::Fence, body, code_end, lang_end};
    }

    std::string_view text_;
    scan::NextFind ticks_, close_;
};

// Whether the text can hold anything for the code pass: a backtick, a
// tilde fence, the indentation of an indented block, or a comment.
bool may_hold_code(std::string_view text) {
    return text.find('`') != std::string_view::npos || text.find("~~~") != std::string_view::npos ||
           text.find('\t') != std::string_view::npos || text.find("    ") != std::string_view::npos ||
           text.find("<!--") != std::string_view::npos;
}

// Every piece of code in text order, and every comment block (which the
// protection's forms do not reach into either). `with_code`: the parser's
// blocks come with their text.
class CodeWalk {
public:
    CodeWalk(std::string_view text, bool with_code)
        : blocks_(text), own_(text), with_code_(with_code), done_(!may_hold_code(text)) {}

    // The next piece, or nothing; a block hit points into the walk until
    // the next call.
    std::optional<CodeHit> next() {
        if (done_) return std::nullopt;
        const size_t limit = blocks_.peek();
        auto hit = own_.next(pos_, limit, [&] {
            if (!blocks_.next_runs_to_end()) return false;
            blocks_.drop();
            return true;
        });
        if (hit) {
            pos_ = hit->end;
            return hit;
        }
        if (limit == std::string_view::npos) {
            done_ = true;
            return std::nullopt;
        }
        block_ = blocks_.take(with_code_);
        pos_ = block_.end;
        CodeHit h{block_.start, block_.end, CodeHit::Block};
        h.block = &block_;
        return h;
    }

private:
    blocks::CodeBlockFinder blocks_;
    OwnForms own_;
    bool with_code_;
    bool done_;
    size_t pos_ = 0;
    blocks::CodeBlock block_;
};

// The math passes are hand-written scanners with exactly the matches of
// these expressions, found left to right without overlap:
//   display  \$\$\s*([\s\S]*?)\s*\$\$
//   env      \$\r?\n\s*(\\begin\{[a-zA-Z0-9_*]+\}[\s\S]*?\\end\{[a-zA-Z0-9_*]+\})\r?\n\s*\$
//   inline   \$(?!\s)([^\$\r\n]+?)(?<!\s)\$
// A lazy search to the end of the text for each unclosed opener would make a
// page of openers quadratic; here each closing delimiter is looked for with
// a cursor that only moves forward, as the code pass does.
class DisplayMathScanner {
public:
    explicit DisplayMathScanner(std::string_view text) : text_(text), close_(text, "$$") {}

    std::optional<Hit> next(size_t pos) {
        const std::string_view t = text_;
        for (size_t i = t.find("$$", pos); i != std::string_view::npos; i = t.find("$$", i + 1)) {
            const size_t a = scan::skip_spaces(t, i + 2);
            const size_t j = close_.at_or_after(a);
            if (j == std::string_view::npos) continue;
            return Hit{i, j + 2, a, scan::space_run_start(t, j, a)};
        }
        return std::nullopt;
    }

private:
    std::string_view text_;
    scan::NextFind close_;
};

bool is_env_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '*';
}

// End of "{name}" at `pos`, or npos.
size_t env_name_end(std::string_view t, size_t pos) {
    if (pos >= t.size() || t[pos] != '{') return std::string_view::npos;
    size_t k = pos + 1;
    while (k < t.size() && is_env_name_char(t[k])) ++k;
    if (k == pos + 1 || k >= t.size() || t[k] != '}') return std::string_view::npos;
    return k + 1;
}

// A line break ("\r\n" or "\n") at `pos`: its end, or npos.
size_t line_break_end(std::string_view t, size_t pos) {
    if (pos + 1 < t.size() && t[pos] == '\r' && t[pos + 1] == '\n') return pos + 2;
    if (pos < t.size() && t[pos] == '\n') return pos + 1;
    return std::string_view::npos;
}

class EnvironmentScanner {
public:
    explicit EnvironmentScanner(std::string_view text) : text_(text) {}

    std::optional<Hit> next(size_t pos) {
        const std::string_view t = text_;
        for (size_t i = t.find('$', pos); i != std::string_view::npos; i = t.find('$', i + 1)) {
            size_t b = line_break_end(t, i + 1);
            if (b == std::string_view::npos) continue;
            b = scan::skip_spaces(t, b);
            if (t.compare(b, 7, "\\begin{") != 0) continue;
            const size_t body = env_name_end(t, b + 6);
            if (body == std::string_view::npos) continue;
            const auto closer = closer_at_or_after(body);
            if (!closer) continue;
            return Hit{i, closer->second, b, closer->first};
        }
        return std::nullopt;
    }

private:
    // The first "\end{name}" + line break + white space + "$" at or after
    // `pos`: (end of the "}", end of the "$").
    std::optional<std::pair<size_t, size_t>> closer_at_or_after(size_t pos) {
        if (searched_ && (!found_ || found_start_ >= pos)) return found_;
        const std::string_view t = text_;
        searched_ = true;
        found_.reset();
        for (size_t e = t.find("\\end{", pos); e != std::string_view::npos; e = t.find("\\end{", e + 1)) {
            const size_t name_end = env_name_end(t, e + 4);
            if (name_end == std::string_view::npos) continue;
            size_t k = line_break_end(t, name_end);
            if (k == std::string_view::npos) continue;
            k = scan::skip_spaces(t, k);
            if (k < t.size() && t[k] == '$') {
                found_start_ = e;
                found_ = std::make_pair(name_end, k + 1);
                break;
            }
        }
        return found_;
    }

    std::string_view text_;
    bool searched_ = false;
    size_t found_start_ = 0;
    std::optional<std::pair<size_t, size_t>> found_;
};

class InlineMathScanner {
public:
    explicit InlineMathScanner(std::string_view text) : text_(text) {}

    std::optional<Hit> next(size_t pos) {
        const std::string_view t = text_;
        for (size_t i = t.find('$', pos); i != std::string_view::npos; i = t.find('$', i + 1)) {
            const size_t c = i + 1;
            if (c >= t.size() || t[c] == '$' || scan::space_len(t, c) > 0) continue;
            const size_t k = scan::find_any(t, c, "$\r\n");
            if (k == std::string_view::npos || t[k] != '$' || scan::space_before(t, k)) continue;
            return Hit{i, k + 1, c, k};
        }
        return std::nullopt;
    }

private:
    std::string_view text_;
};

// The text with every hit of the scanner replaced by what `fn` appends;
// nothing when there is no hit. The hits are counted first: `room(count)`
// makes room for their entries and tells the most that `fn` appends for
// one, so that the text is built in one buffer of its size (a page of short
// spans would otherwise copy its buffers, and touch fresh memory, again and
// again as they grow).
template <typename Scanner, typename Room, typename Fn>
std::optional<std::string> replace_hits(std::string_view text, Room&& room, Fn&& fn) {
    size_t count = 0, taken = 0;
    {
        Scanner counter(text);
        for (auto hit = counter.next(0); hit; hit = counter.next(hit->end)) {
            ++count;
            taken += hit->end - hit->start;
        }
    }
    if (count == 0) return std::nullopt;
    const size_t each = room(count);
    Scanner scanner(text);
    std::string out;
    out.reserve(text.size() - taken + count * each);
    size_t copied = 0;
    for (auto hit = scanner.next(0); hit; hit = scanner.next(hit->end)) {
        out.append(text.substr(copied, hit->start - copied));
        fn(*hit, text, out);
        copied = hit->end;
    }
    out.append(text.substr(copied));
    return out;
}

// "&", "<" and ">" escaped, straight into `out`; `quotes`: '"' too, as
// cmark-gfm writes its own code blocks.
void append_escaped(std::string& out, std::string_view code, bool quotes = false) {
    size_t copied = 0;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c != '&' && c != '<' && c != '>' && (c != '"' || !quotes)) continue;
        out.append(code.substr(copied, i - copied));
        out.append(c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : "&quot;");
        copied = i + 1;
    }
    out.append(code.substr(copied));
}

// The class word of a fence: the info string's first word when it is made
// of language characters, else none.
std::string_view language_of(std::string_view info) {
    size_t n = 0;
    while (n < info.size() && is_lang_char(info[n])) ++n;
    if (n < info.size() && info[n] != ' ' && info[n] != '\t') return {};
    return info.substr(0, n);
}

constexpr std::string_view kCodePrefix = "<!--CODE_PLACEHOLDER_", kMathPrefix = "<!--MATH_PLACEHOLDER_";

void append_placeholder(std::string& out, std::string_view kind, size_t n) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    (void)ec;
    out.append(kind).append(digits, end).append("-->");
}
std::string code_placeholder(size_t n) {
    std::string p;
    p.reserve(kCodePrefix.size() + 24);
    append_placeholder(p, kCodePrefix, n);
    return p;
}

}  // namespace

std::optional<PlaceholderRef> placeholder_at(std::string_view s, size_t pos) {
    static constexpr std::string_view code_p = "<!--CODE_PLACEHOLDER_", math_p = "<!--MATH_PLACEHOLDER_";
    const bool is_code = s.compare(pos, code_p.size(), code_p) == 0;
    if (!is_code && s.compare(pos, math_p.size(), math_p) != 0) return std::nullopt;
    size_t d = pos + code_p.size();
    size_t e = d;
    unsigned long long n = 0;
    while (e < s.size() && e - d < 10 && s[e] >= '0' && s[e] <= '9') n = n * 10 + static_cast<unsigned>(s[e++] - '0');
    if (e == d || (s[d] == '0' && e - d > 1) || s.compare(e, 3, "-->") != 0) return std::nullopt;
    return PlaceholderRef{is_code, n, e + 3};
}

Restorer::Restorer(const std::vector<CodeEntry>& code, const std::vector<MathEntry>& math)
    : code_(code), math_(math), code_busy_(code.size(), false), math_busy_(math.size(), false) {}

void Restorer::expand(std::string_view text, std::string& out) { expand(text, false, out, 0); }

void Restorer::expand(std::string_view text, bool escape_text, std::string& out, int depth) {
    size_t pos = 0;
    for (size_t a = text.find("<!--"); a != std::string_view::npos; a = text.find("<!--", a + 1)) {
        auto ref = placeholder_at(text, a);
        if (!ref) continue;
        append(text.substr(pos, a - pos), escape_text, out);
        expand_one(ref->is_code, ref->index, out, depth);
        pos = ref->end;
        a = pos - 1;
    }
    append(text.substr(pos), escape_text, out);
}

void Restorer::append(std::string_view s, bool escape_text, std::string& out) {
    if (escape_text) {
        out += brantel::html_escape(s, false);
    } else {
        out.append(s);
    }
}

void Restorer::expand_one(bool is_code, unsigned long long n, std::string& out, int depth) {
    if (depth > 64) return;
    if (is_code) {
        if (n >= code_.size() || code_busy_[n]) return;
        code_busy_[n] = true;
        expand(code_[n].html_code, false, out, depth + 1);
        code_busy_[n] = false;
    } else {
        if (n >= math_.size() || math_busy_[n]) return;
        const MathEntry& e = math_[n];
        math_busy_[n] = true;
        out += e.is_block ? "$$" : "\\(";
        expand(e.content(), true, out, depth + 1);
        out += e.is_block ? "$$" : "\\)";
        math_busy_[n] = false;
    }
}

std::string code_and_math_counts(const std::vector<CodeEntry>& code, const std::vector<MathEntry>& math) {
    const auto blocks = std::count_if(code.begin(), code.end(), [](const CodeEntry& e) { return !e.comment; });
    return std::to_string(blocks) + " 個程式碼區塊與 " + std::to_string(math.size()) + " 個數學公式。";
}

struct FencedCode::Walk : CodeWalk {
    using CodeWalk::CodeWalk;
};

FencedCode::FencedCode(std::string_view md) : text_(md) {}
FencedCode::~FencedCode() = default;

bool FencedCode::overlaps(size_t a, size_t b) {
    const size_t until = std::max(b, a + 1);
    if (!walk_ && reached_ < until) {
        if (text_.find("```") == std::string_view::npos && text_.find("~~~") == std::string_view::npos) {
            reached_ = std::string_view::npos;
        } else {
            walk_ = std::make_unique<Walk>(text_, false);
        }
    }
    while (reached_ < until) {
        auto h = walk_->next();
        if (!h) {
            reached_ = std::string_view::npos;
            break;
        }
        reached_ = h->start;
        if (h->kind == CodeHit::Fence || (h->kind == CodeHit::Block && h->block->fenced)) {
            ranges_.emplace_back(h->start, h->end);
        }
    }
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), a,
                               [](size_t pos, const auto& r) { return pos < r.second; });
    return it != ranges_.end() && it->first < until;
}

Protected protect_markdown_code_and_math(std::string md_content) {
    const std::string_view md = md_content;
    Protected p;
    auto& code = p.code_placeholders;
    auto& math = p.math_placeholders;
    bool code_done = false;
    bool text_is_input = false;  // the text is still the input: no code, no math so far
    try {
        std::string out;
        size_t copied = 0;
        CodeWalk walk(md, true);
        while (const auto hit = walk.next()) {
            const CodeHit& h = *hit;
            const std::string_view t = md;
            if (out.capacity() < t.size()) out.reserve(t.size());
            out.append(t.substr(copied, h.start - copied));
            copied = h.end;
            const std::string_view source = t.substr(h.start, h.end - h.start);
            CodeEntry e;
            if (h.kind == CodeHit::Block && h.block->comment) {
                // The parser passes a comment block through untouched: what
                // the passes would take in it stays, and a placeholder's
                // "-->" never ends it early.
                if (source.find_first_of("`$") == std::string_view::npos) {
                    out.append(source);
                    continue;
                }
                e.html_code = h.block->code;
                e.code = std::move(h.block->code);
                e.block = e.opens_block = e.comment = true;
            } else if (h.kind == CodeHit::Inline) {
                e.code = std::string(t.substr(h.code_start, h.code_end - h.code_start));
                e.html_code.reserve(e.code.size() + 16);
                e.html_code = "<code>";
                append_escaped(e.html_code, e.code);
                e.html_code.append("</code>");
            } else {
                std::string_view lang;
                bool indented = false;
                if (h.kind == CodeHit::Fence) {
                    lang = t.substr(h.start + 3, h.lang_end - h.start - 3);
                    e.code = std::string(t.substr(h.code_start, h.code_end - h.code_start));
                } else {
                    if (h.block->fenced) {
                        lang = language_of(h.block->info);
                    } else {
                        indented = true;
                    }
                    e.code = std::move(h.block->code);
                    e.opens_block = true;
                    out.append(h.block->lead_pad, ' ');
                }
                e.html_code.reserve(e.code.size() + e.code.size() / 8 + lang.size() + 48);
                e.html_code = "<pre><code";
                if (!lang.empty()) e.html_code.append(" class=\"language-").append(lang).append("\"");
                e.html_code.append(">");
                append_escaped(e.html_code, e.code, indented);
                e.html_code.append("</code></pre>");
                e.block = true;
            }
            e.placeholder = code_placeholder(code.size());
            e.source = std::string(source);
            out.append(e.placeholder);
            code.push_back(std::move(e));
        }
        // Without code the math passes read the input itself, which becomes
        // the text when no pass changes it.
        text_is_input = code.empty();
        if (!text_is_input) {
            out.append(md.substr(copied));
            p.text = std::move(out);
        }
        code_done = true;
        auto math_pass = [&]<typename Scanner>(bool is_block) {
            auto room = [&](size_t count) {
                math.reserve(math.size() + count);
                return kMathPrefix.size() + std::to_string(math.size() + count).size() + 3;
            };
            auto add = [&](const Hit& h, std::string_view t, std::string& out) {
                append_placeholder(out, kMathPrefix, math.size());
                math.push_back({std::string(t.substr(h.start, h.end - h.start)), h.group_start - h.start,
                                h.group_end - h.group_start, is_block});
            };
            auto replaced = replace_hits<Scanner>(text_is_input ? md : std::string_view(p.text), room, add);
            if (replaced) {
                p.text = std::move(*replaced);
                text_is_input = false;
            }
        };
        math_pass.operator()<DisplayMathScanner>(true);
        math_pass.operator()<EnvironmentScanner>(true);
        math_pass.operator()<InlineMathScanner>(false);
        if (text_is_input) p.text = std::move(md_content);
        if (!code.empty() || !math.empty()) {
            log().info("✅ 成功保護 " + code_and_math_counts(code, math));
        }
    } catch (const std::exception& e) {
        log().warning(std::string("⚠️ 公式或程式碼預處理出錯: ") + e.what());
        if (!code_done || text_is_input) p.text = std::move(md_content);
    }
    return p;
}

std::string restore_markdown_code_and_math(std::string_view html_body, const std::vector<CodeEntry>& code,
                                           const std::vector<MathEntry>& math) {
    try {
        if (!code.empty() || !math.empty()) {
            log().info("✅ 還原 " + code_and_math_counts(code, math));
        }
        std::string out;
        out.reserve(html_body.size() + html_body.size() / 8);
        Restorer(code, math).expand(html_body, out);
        return out;
    } catch (const std::exception& e) {
        log().warning(std::string("⚠️ 公式或程式碼還原出錯: ") + e.what());
        return std::string(html_body);
    }
}

}  // namespace velkor::pagewright
